#pragma once

#include "LumMIDIProcessor.h"
#include "TimedMessage.h"

#include <array>
#include <functional>
#include <vector>

namespace lumtest
{

// Runs audio through a real processor the way an audio device would: blocks of a chosen size,
// every input channel fed by its own generator (by default the same mono signal), every MIDI
// message collected with its absolute position and, when asked, the output audio kept per
// channel. The one processor driver of the tests.
class ProcessorDriver
{
public:
    explicit ProcessorDriver (LumMIDIProcessor& p, int channels = 2, int blockSize = 512);

    // prepareToPlay as a host does it, announcing `maxBlock` (default: the driver's block size).
    void prepare (double rate, int maxBlock = 0);

    // One block whose channel ch sample s is source (ch, s).
    std::vector<TimedMessage> block (int samples, const std::function<float (int, int)>& source);

    // A mono signal on every channel, in blocks of `blockSize` (default: the driver's).
    std::vector<TimedMessage> run (const std::vector<float>& signal, int blockSize = 0);

    // One block of `samples` samples of silence (0 gives a zero-length block).
    std::vector<TimedMessage> silence (int samples);
    std::vector<TimedMessage> runSilence (int samples) { return silence (samples); }

    void set (const char* id, float raw) { processor_.parameters.getRawParameterValue (id)->store (raw); }
    LumMIDIProcessor::TakeSnapshot snapshot() const { return processor_.snapshot(); }

    juce::AudioBuffer<float> audio;
    juce::MidiBuffer midi;
    long long position = 0;
    bool keepOutput = false;                  // collect the output audio in `output`
    std::array<std::vector<float>, 2> output; // the first two output channels, when kept
    std::function<void (bool)> onCallback;    // called around processBlock: true before, false after

private:
    LumMIDIProcessor& processor_;
    int channels_;
    int blockSize_;
};

std::vector<TimedMessage> messagesOf (const juce::MidiBuffer& midi, long long offset = 0);

} // namespace lumtest
