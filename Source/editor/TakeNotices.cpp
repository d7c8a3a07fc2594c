/*
 * Builds the sentences that tell the user what happened to a take and what Ctrl+Z would bring
 * back. Each function works from its arguments alone and keeps no state, so the caller must pass
 * counts and flags that describe the same moment. An empty result means there is nothing to say.
 */
#include "TakeNotices.h"

namespace lumui
{

juce::String TakeNotices::notes (int count)
{
    return juce::String (count) + (count == 1 ? " note" : " notes");
}

juce::String TakeNotices::afterSwap (int notesNow, const Kept& kept)
{
    if (notesNow == 0)
        return "Back to the empty take. Ctrl+Z brings the last take back (" + notes (kept.notes) + ").";

    // The take that is back is the earlier one exactly when the one kept is the newer.
    const auto back = kept.earlier ? "The newer take is back: " : "The take you replaced is back: ";
    // The kept take is the one the next Ctrl+Z restores: 12 notes now with an earlier take of 1
    // kept gives "The newer take is back: 12 notes. Ctrl+Z brings the take you replaced back (1
    // note)."
    const auto next = kept.notes == 0 ? juce::String ("Ctrl+Z goes back to the empty take.")
                      : kept.earlier  ? "Ctrl+Z brings the take you replaced back (" + notes (kept.notes) + ")."
                                      : "Ctrl+Z brings the newer take back (" + notes (kept.notes) + ").";
    return back + notes (notesNow) + ". " + next;
}

juce::String TakeNotices::recordingStarts (int replacedNotes, bool muted)
{
    // Muting comes first, so a muted start over an existing take gives no replacement notice.
    if (muted)
        return inputMuted;

    if (replacedNotes > 0)
        return "Recording over the take of " + notes (replacedNotes) + ". After Stop, Ctrl+Z brings it back.";

    return {};
}

juce::String TakeNotices::recordingEnds (int notesNow, bool audioStopped, bool muted, const Kept& kept,
                                         bool replacedATake, bool canStepBack)
{
    juce::String what;

    // Order matters: stopped audio outranks muting, and muting outranks the plain "Nothing was
    // recorded."
    if (audioStopped)
        what = notesNow > 0 ? "Audio stopped, so the recording ended. It keeps " + notes (notesNow) + "."
                            : juce::String ("Audio stopped, so the recording ended. Nothing was recorded.");
    else if (notesNow == 0 && muted)
        what = "Nothing was recorded: the input is muted. Settings... in the yellow bar above unmutes it.";
    else if (notesNow == 0 && replacedATake)
        what = "Nothing was recorded.";
    else if (replacedATake)
        what = "Recorded " + notes (notesNow) + ".";

    if (what.isEmpty())
        return {};

    if (replacedATake && canStepBack && kept.exists && kept.notes > 0)
        what << " Ctrl+Z brings back the take you replaced (" << notes (kept.notes) << ").";

    return what;
}

} // namespace lumui
