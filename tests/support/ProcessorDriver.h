#pragma once

#include "LumMIDIProcessor.h"

#include <vector>

namespace lumtest
{

// A MIDI message the processor produced, at its absolute sample position.
struct TimedMessage
{
    long long sample = 0;
    int status = 0;
    int data1 = 0;
    int data2 = 0;
};

// Runs audio through a real processor the way the audio device would: fixed-size blocks,
// every input channel carrying the signal, every MIDI message collected with its position.
class ProcessorDriver
{
public:
    explicit ProcessorDriver (LumMIDIProcessor& p, int channels = 2, int blockSize = 512);

    void prepare (double rate);

    // Processes `signal` (copied to every input channel); returns the messages it produced.
    std::vector<TimedMessage> run (const std::vector<float>& signal);

    // Processes one block of `samples` samples of silence (0 gives a zero-length block).
    std::vector<TimedMessage> runSilence (int samples);

    long long position() const { return position_; }
    const juce::AudioBuffer<float>& lastBlock() const { return buffer_; }

private:
    std::vector<TimedMessage> processBlock (const float* source, int samples);

    LumMIDIProcessor& processor_;
    int channels_;
    int blockSize_;
    long long position_ = 0;
    juce::AudioBuffer<float> buffer_;
    juce::MidiBuffer midi_;
};

} // namespace lumtest
