#pragma once

#include "InputAudio.h"
#include "TakeTypes.h"

#include <atomic>
#include <functional>
#include <vector>

class LumMIDIProcessor;

namespace lum::transcription
{

// A MIDI message the processor sent, at its sample position counted from the start of the file.
struct RenderedEvent
{
    juce::int64 sample = 0;
    int status = 0;
    int data1 = 0;
    int data2 = 0;
};

struct RenderResult
{
    bool readOk = true;
    juce::int64 failedAt = 0;         // first sample of the read that failed
    juce::int64 samples = 0;          // samples of the file that went through the processor
    juce::int64 nonFiniteSamples = 0; // NaN or infinite samples, fed to the processor as silence
    bool cancelled = false;           // stopped by the cancel flag; the take holds what came before
    juce::int64 shrankAt = -1;        // the file shrank while it was read: the end of the last read
    TakeSnapshot take;
    std::vector<RenderedEvent> events; // only when asked for
};

// The block size of an offline run unless told otherwise: a common audio device buffer, so that
// a file gives the notes a live recording of it would.
constexpr int defaultBlockSize = 512;

// What the user should know about a run besides its notes, one line each: a read that failed
// part way, a file that shrank while it was read, and samples that were not numbers. Empty when the file read cleanly.
juce::StringArray readingWarnings (const RenderResult& result, double rate);

// Records one take from a file, driving the processor the way the app's audio device and
// Record button do:
//   prepareToPlay at the file's rate; one empty block, in which the processor takes over a
//   loaded state (as the app does while it runs before Record is pressed); startRecording();
//   the file in blocks of `blockSize` samples (the last one shorter); stopRecording() and one
//   block of silence in which the processor handles it; with "Align live MIDI" on, blocks of
//   silence covering its latency, so that every event it holds back is sent; releaseResources().
// The take is then read with snapshot(). A read that fails part way ends the file there; the
// blocks before it stay in the take. No audio device ever delivers a NaN or an infinity, so
// such samples of a file reach the processor as silence (and are counted).
// Runs on the thread that owns the processor, which is then both its audio thread (the blocks)
// and its control thread (the commands and the snapshot between them); the processor must not be
// running elsewhere. Each run is on one thread: a FileTranscription's own, a batch worker, or
// lummidi-render's main thread.
class Renderer
{
public:
    using Progress = std::function<void (juce::int64 samplesDone)>;

    Renderer (LumMIDIProcessor& processor, int blockSize, bool keepEvents);

    // Another thread may ask the run to stop early by setting `flag`; it is read before every
    // read of the file (32768 samples), so a run stops within a fraction of a second.
    void cancelWhen (const std::atomic<bool>& flag) noexcept { cancel_ = &flag; }

    RenderResult run (InputAudio& input, const Progress& progress = {});

private:
    void processBlock (juce::AudioBuffer<float>& block, juce::int64 position, RenderResult& result);
    static juce::int64 silenceNonFinite (juce::AudioBuffer<float>& audio, int channels, int samples);

    // The running thread's alone; only *cancel_ is set elsewhere, by whoever asks the run to stop.
    LumMIDIProcessor& processor_;
    int blockSize_;
    bool keepEvents_;
    const std::atomic<bool>* cancel_ = nullptr;
    juce::MidiBuffer midi_;
};

} // namespace lum::transcription
