#pragma once

#include "TakeTypes.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace lumui
{

// The transport row: Record (Stop while recording or transcribing), Play (Stop while playing) and
// New take, which of them can act, and the two lines beside them: what the window is doing and the
// take's notes, beats and tempo. The editor adds the buttons to the window, lays them out, draws
// the lines inside its own paint and gives the buttons their actions.
//
// Message thread only, as every component.
class TransportBar
{
public:
    TransportBar();

    // Texts and enabled states for the take, whether audio runs and whether a recording is
    // being transcribed. Without audio only what needs no audio thread can act.
    void update (const lum::TakeSnapshot& take, bool audioRunning, bool transcribing);

    // The two lines in `bounds`. `problem` is what the window says while no audio runs; `narrow`
    // windows get the smaller detail line.
    static void paintInfo (juce::Graphics& g, juce::Rectangle<int> bounds, const lum::TakeSnapshot& take,
                           bool transcribing, bool audioRunning, const juce::String& problem, bool narrow);

    juce::TextButton record { "Record" };
    juce::TextButton play { "Play" };
    juce::TextButton clear { "New take" };

    JUCE_DECLARE_NON_COPYABLE (TransportBar)
};

} // namespace lumui
