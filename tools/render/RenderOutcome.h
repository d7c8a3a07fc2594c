#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace lumrender
{

// What became of one input of lummidi-render, in facts: how it ended, why when it was refused,
// what was written and what the take held. Both modes put it into words through the functions
// below and nowhere else: its exit code, its status in the report, its line in a batch and the
// closing lines of a single run.
//
// A plain record: made on the thread that rendered the input, read on any after that.
struct RenderOutcome
{
    enum class Kind
    {
        written,          // the MIDI file (when one was asked for) and the listings were written
        overflowed,       // written, but the take filled up: the notes that fit were kept
        noNotes,          // transcribed, nothing sung: no MIDI file (the listings were written)
        skipped,          // a resumed batch found every output of the input there already
        emptyInput,       // the input holds no sample
        unreadableInput,  // the input or the state file is missing, unreadable or not supported
        unwritableOutput, // an output could not be written (an existing file is left as it was)
        badSetting,       // a setting of the command line was refused
        failure           // anything unexpected
    };

    Kind kind = Kind::written;
    juce::String reason;              // a refused input's: why, one line
    juce::File midi;                  // the MIDI file written (skipped: the one there); none when not
    std::vector<juce::File> listings; // the listing files written, in writing order (skipped: the ones there)
    bool transcribed = false;         // the input went through the processor: the figures below hold
    int notes = 0;                    // of the take
    bool overflow = false;            // the take filled up
    double lengthBeats = 0.0;
    double tempo = 0.0;
    double audioSeconds = 0.0;   // of the input, run through the processor
    double elapsedSeconds = 0.0; // opening and running it

    static RenderOutcome refused (Kind kind, const juce::String& reason);

    // Every file of the outcome, the MIDI file first.
    std::vector<juce::File> outputs() const;
};

// The exit code of an input that ended so (ExitCodes.h).
int exitCodeOf (RenderOutcome::Kind kind);

// True for the kinds in which an input is refused: nothing, or not everything, was written.
bool isRefusal (RenderOutcome::Kind kind);

// The input's "status" in the report: "written", "overflowed", "no-notes", "skipped" or "refused".
const char* reportStatusOf (RenderOutcome::Kind kind);

// The input's line in a batch, after its path: "written OUT (3 notes from 0:12 of audio)", "no
// notes detected in 0:12 of audio, nothing written", "skipped: OUT is already there" or
// "refused: REASON".
juce::String batchLine (const RenderOutcome& outcome);

// A single run's closing line: "3 notes, 8.00 beats at 120 BPM, from 12.00 s of audio in 0.051 s
// (235x real time) -> OUT".
juce::String summaryLine (const RenderOutcome& outcome);

// A single run's error for a take without notes: "no notes were detected in 'IN'; 'OUT' was not
// written" (the second half only when a MIDI file was asked for).
juce::String noNotesError (const juce::File& input, const juce::File& midi);

// A single run's warning for a take that filled up.
juce::String overflowWarning (const RenderOutcome& outcome);

} // namespace lumrender
