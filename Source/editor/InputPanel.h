#pragma once

#include "TakeTypes.h"

#include <juce_gui_basics/juce_gui_basics.h>

class LumMIDIProcessor;

namespace lumui
{

// The input panel under the header: the microphone meter with its level, the window's status,
// the last captured note and the live sung pitch. It reads the processor's meters once a tick and
// draws into the editor's graphics, inside the panel the editor's chrome lays under it; it is
// not a component of its own, so the window's component tree stays what it was.
//
// Message thread only: measure() runs on the editor's timer, paint() in the editor's paint; the
// processor's meters are atomics.
class InputPanel
{
public:
    explicit InputPanel (const LumMIDIProcessor& processor) : processor_ (processor) {}

    // Reads the level and the live pitch for one tick; without audio neither is measured, as what
    // the meters last held is no longer true. True when what the panel shows of them (the level,
    // the live pitch, the sensitivity it is compared with) changed enough to be drawn again.
    bool measure (bool audioRunning);

    // The live sung note, rounded to the nearest (halfway to the even) note, once the pitch is as
    // certain as the user asked; -1 for none.
    float livePitch() const noexcept { return livePitch_; }

    // What the window is doing, most important first.
    juce::String statusText (const lum::TakeSnapshot& take, bool audioRunning, bool transcribing) const;

    void paint (juce::Graphics& g, juce::Rectangle<int> bounds, const lum::TakeSnapshot& take, bool audioRunning,
                bool transcribing) const;

    // The last note of the take, or -1.
    static int lastPitch (const lum::TakeSnapshot& take) { return take.notes.empty() ? -1 : take.notes.back().pitch; }

private:
    const LumMIDIProcessor& processor_;
    float inputDb_ = -120.0f;
    float livePitch_ = -1.0f;
    float lastThreshold_ = -120.0f;
};

} // namespace lumui
