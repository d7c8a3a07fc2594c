/*
 * Translates the outcome of one input into what the rest of the program reports: an exit code, a
 * status word, a line of a batch, or the summary and messages of a run. The functions only read
 * the outcome and return a value; they print nothing and touch no file. Its `kind` selects the
 * wording or code, and the counts, times and paths fill in the details.
 */
#include "RenderOutcome.h"

#include "ExitCodes.h"
#include "HeldAudio.h"
#include "Messages.h"
#include "PathNames.h"
#include "Settings.h"
#include "TakeTypes.h"

namespace lumrender
{

// Only the kind and the reason are set. The paths and counts keep their defaults, so `reason` is
// what batchLine has to show for a refusal.
RenderOutcome RenderOutcome::refused (Kind kind, const juce::String& reason)
{
    RenderOutcome outcome;
    outcome.kind = kind;
    outcome.reason = reason;
    return outcome;
}

std::vector<juce::File> RenderOutcome::outputs() const
{
    // The MIDI file comes first when there is one, then the listings in their stored order. The
    // result is empty when the outcome names no file.
    std::vector<juce::File> files;
    if (midi != juce::File())
        files.push_back (midi);
    files.insert (files.end(), listings.begin(), listings.end());
    return files;
}

// The switch has no default label, so a compiler can warn when a new kind is not handled.
// `failure` leaves the switch and gets the general code at the end.
int exitCodeOf (RenderOutcome::Kind kind)
{
    using Kind = RenderOutcome::Kind;
    switch (kind)
    {
        case Kind::written:
        case Kind::skipped: return exitSuccess;
        case Kind::overflowed: return exitTakeOverflow;
        case Kind::noNotes: return exitNoNotes;
        case Kind::emptyInput: return exitEmptyInput;
        case Kind::unreadableInput: return exitUnreadableInput;
        case Kind::unwritableOutput: return exitUnwritableOutput;
        case Kind::badSetting: return exitUsage;
        case Kind::failure: break;
    }
    return exitFailure;
}

// Lists the kinds that are not refusals, so a new kind counts as a refusal until it is added here.
// These must stay the same four that have a status of their own in reportStatusOf.
bool isRefusal (RenderOutcome::Kind kind)
{
    using Kind = RenderOutcome::Kind;
    return kind != Kind::written && kind != Kind::overflowed && kind != Kind::noNotes && kind != Kind::skipped;
}

const char* reportStatusOf (RenderOutcome::Kind kind)
{
    using Kind = RenderOutcome::Kind;
    switch (kind)
    {
        case Kind::written: return "written";
        case Kind::overflowed: return "overflowed";
        case Kind::noNotes: return "no-notes";
        case Kind::skipped: return "skipped";
        case Kind::emptyInput:
        case Kind::unreadableInput:
        case Kind::unwritableOutput:
        case Kind::badSetting:
        case Kind::failure: break;
    }
    return "refused";
}

juce::String batchLine (const RenderOutcome& outcome)
{
    using Kind = RenderOutcome::Kind;
    const auto seconds = lum::transcription::clockText (outcome.audioSeconds);
    switch (outcome.kind)
    {
        case Kind::written:
        case Kind::overflowed:
        {
            const auto notes = juce::String (outcome.notes) + (outcome.notes == 1 ? " note" : " notes");
            auto line = "written " + linePath (outcome.midi.getFullPathName()) + " (" + notes + " from " + seconds
                        + " of audio";
            // Goes inside the parentheses, before the closing one, as in "(12 notes from 0:36 of
            // audio; the take overflowed ...)".
            if (outcome.kind == Kind::overflowed)
                line << "; the take overflowed and the notes that fit were kept";
            return line + ")";
        }
        case Kind::noNotes:
            return "no notes detected in " + seconds + " of audio, "
                   + (outcome.listings.empty() ? "nothing written" : "no MIDI file written (listings were)");
        case Kind::skipped: return "skipped: " + linePath (outcome.midi.getFullPathName()) + " is already there";
        case Kind::emptyInput:
        case Kind::unreadableInput:
        case Kind::unwritableOutput:
        case Kind::badSetting:
        case Kind::failure: break;
    }
    return "refused: " + outcome.reason;
}

juce::String summaryLine (const RenderOutcome& outcome)
{
    juce::String text;
    text << outcome.notes << (outcome.notes == 1 ? " note, " : " notes, ") << juce::String (outcome.lengthBeats, 2)
         << " beats at " << formatNumber ((float) outcome.tempo) << " BPM, from "
         << juce::String (outcome.audioSeconds, 2) << " s of audio in " << juce::String (outcome.elapsedSeconds, 3)
         << " s";
    // Guards the division when no elapsed time was measured. For example, 90 s of audio in 1.5 s
    // gives "60x real time".
    if (outcome.elapsedSeconds > 0.0)
        text << " (" << juce::roundToInt (outcome.audioSeconds / outcome.elapsedSeconds) << "x real time)";
    if (outcome.midi != juce::File())
        text << " -> " << linePath (outcome.midi.getFullPathName());
    return text;
}

// The second half appears only when a MIDI file was asked for; a run with listings alone has an
// empty `midi`.
juce::String noNotesError (const juce::File& input, const juce::File& midi)
{
    return "no notes were detected in " + quoted (input)
           + (midi != juce::File() ? "; " + quoted (midi) + " was not written" : juce::String());
}

// The limit comes from lum::maxTakeNotes, while outcome.notes is the number really kept, which can
// be lower when too many events at once caused the overflow.
juce::String overflowWarning (const RenderOutcome& outcome)
{
    return "the take overflowed (more than " + juce::String (lum::maxTakeNotes)
           + " notes, or too many events at once) and recording stopped there; the " + juce::String (outcome.notes)
           + " notes that fit were kept";
}

} // namespace lumrender
