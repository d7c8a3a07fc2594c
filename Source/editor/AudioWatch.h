#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

class LumMIDIProcessor;

namespace lumui
{

// Whether the window counts audio as running, and what it says while none runs. Audio runs while
// the processor is started and its block count keeps moving; a device that stops without saying
// so is caught by the count standing still for two seconds of ticks. The application may know
// why no audio runs (a device that went away); that reason replaces the general explanation.
//
// Message thread only: the editor ticks it from its 20 Hz timer; the processor is read through
// its lock-free counters.
class AudioWatch
{
public:
    // The texts shown while no audio runs, when the application gives no reason.
    static constexpr const char* noDeviceText = "No audio device. Choose one in Options > Audio/MIDI Settings.";
    static constexpr const char* noHostAudioText = "No audio from the host. Start its audio engine to record.";

    // Ticks without a new audio block after which audio counts as stopped although the device
    // never said so: two seconds, far longer than any block a device delivers.
    static constexpr int silentTicksForStopped = 40;

    explicit AudioWatch (const LumMIDIProcessor& processor) : processor_ (processor) {}

    // One timer tick. True when running or not changed with it.
    bool tick();

    bool isRunning() const noexcept { return running_; }

    // The application's reason; empty for the general explanation. True when it changed.
    bool setProblem (const juce::String& text);

    // What the window says while no audio runs.
    juce::String problemText() const;

private:
    const LumMIDIProcessor& processor_;
    std::uint32_t lastBlocks_ = 0;
    int silentTicks_ = 0;
    bool running_ = true;
    juce::String problem_;
};

} // namespace lumui
