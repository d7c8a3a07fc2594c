/*
 * Polls the processor's block counter to tell whether audio is really flowing, and supplies the
 * text that explains its absence.
 */
#include "AudioWatch.h"

#include "LumMIDIProcessor.h"

#include <algorithm>

namespace lumui
{

bool AudioWatch::tick()
{
    JUCE_ASSERT_MESSAGE_THREAD

    const auto blocks = processor_.processedBlocks();
    // The cap keeps a long silence from overflowing the count.
    silentTicks_ = blocks != lastBlocks_ ? 0 : std::min (silentTicks_ + 1, silentTicksForStopped);
    lastBlocks_ = blocks;

    // A stalled counter overrides the processor's own flag, while a single new block clears the
    // stall at once.
    const auto running = processor_.isAudioRunning() && silentTicks_ < silentTicksForStopped;

    if (running == running_)
        return false;

    running_ = running;
    return true;
}

bool AudioWatch::setProblem (const juce::String& text)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (problem_ == text)
        return false;

    problem_ = text;
    return true;
}

juce::String AudioWatch::problemText() const
{
    // Setting an empty problem brings back the generic text below.
    if (problem_.isNotEmpty())
        return problem_;

    // In a plug-in host the host runs the audio; anywhere else (the application) a device does.
    const auto inHost = processor_.wrapperType != juce::AudioProcessor::wrapperType_Standalone
                        && processor_.wrapperType != juce::AudioProcessor::wrapperType_Undefined;
    return inHost ? noHostAudioText : noDeviceText;
}

} // namespace lumui
