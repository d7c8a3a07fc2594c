#pragma once

namespace lumrender
{

// How lummidi-render ends. Scripts rely on these numbers; --help lists them.
enum ExitCode : int
{
    exitSuccess = 0,
    exitFailure = 1,          // anything unexpected
    exitUsage = 2,            // bad command line or setting
    exitUnreadableInput = 3,  // input or state file missing, unreadable or unsupported
    exitEmptyInput = 4,       // input file empty or without samples
    exitUnwritableOutput = 5, // MIDI or listing could not be written; nothing replaced
    exitNoNotes = 6,          // rendered, but no note was detected: no MIDI file written
    exitTakeOverflow = 7,     // the take overflowed: the notes that fit were written
    exitInterrupted = 128     // plus the signal's number: a batch stopped by SIGINT (130) or SIGTERM (143)
};

} // namespace lumrender
