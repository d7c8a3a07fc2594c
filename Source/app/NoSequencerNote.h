#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Where the system has no ALSA sequencer (containers, some minimal systems) no ALSA MIDI port
// can be chosen, and the Audio/MIDI Settings dialog's "MIDI Output:" list would hold only its
// empty choice. This says why instead: the empty choice reads noneText while the dialog shows,
// however often the dialog rebuilds the list.
//
// Message thread only: it looks for the dialog from a timer, five times a second.
class NoSequencerNote final : private juce::Timer
{
public:
    static constexpr const char* noneText = "<< none: this system has no ALSA sequencer >>";

    NoSequencerNote();
    ~NoSequencerNote() override;

private:
    void timerCallback() override;
};
