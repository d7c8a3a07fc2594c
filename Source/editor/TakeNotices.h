#pragma once

#include <juce_core/juce_core.h>

namespace lumui
{

// What the helper line says about the take that is there: after New take, a loaded state or a
// reset, which take Ctrl+Z brings back; after a step back, which of the two takes is back and
// which one the next Ctrl+Z brings; when a recording over a take starts and ends (by Stop, or
// because audio stopped), what it holds and that the replaced take is one Ctrl+Z away; and, with
// the standalone application's input muted, why a recording hears nothing and how to unmute it.
// Takes are named by their note counts and by which of the two came first.
//
// Plain functions of their arguments, any thread (the window calls them on the message thread).
struct TakeNotices
{
    static constexpr const char* takeCleared = "Take cleared. Ctrl+Z brings it back.";
    static constexpr const char* takeReplaced = "Take replaced. Ctrl+Z brings it back.";
    static constexpr const char* inputMuted =
        "The input is muted, so LumMIDI hears nothing. To unmute it, click Settings... in the yellow bar above "
        "and switch off Mute audio input.";

    // "1 note", "12 notes".
    static juce::String notes (int count);

    // The take Ctrl+Z would bring back, as the step back keeps it.
    struct Kept
    {
        bool exists = false;
        int notes = 0;
        bool earlier = true; // the take that was replaced, not the newer one a step back replaced
    };

    // After a step back: `notesNow` in the take that is back, `kept` the one it replaced.
    static juce::String afterSwap (int notesNow, const Kept& kept);

    // When Record starts a recording over a take of `replacedNotes` notes (0: none).
    static juce::String recordingStarts (int replacedNotes, bool inputMuted);

    // When a recording ends. `notesNow`: what it holds; `audioStopped`: it ended because audio
    // stopped, not by Stop; `kept`: what Ctrl+Z brings back, when `canStepBack`. Empty when there
    // is nothing to say beyond the usual hint (a recording with notes over an empty take, ended by
    // Stop, with the input open).
    static juce::String recordingEnds (int notesNow, bool audioStopped, bool inputMuted, const Kept& kept,
                                       bool replacedATake, bool canStepBack);
};

} // namespace lumui
