#pragma once

#include "RenderOptions.h"

namespace lumrender
{

// Transcribes every input of `options` into options.outDir/<input name>.mid, on options.jobs
// worker threads (one per core when 0). Each input gets a processor of its own, set up from the
// state file and the settings of the command line, made and run on the worker that took the
// input; nothing musical is shared between inputs, so the result of an input does not depend
// on the others or on the number of jobs.
//
// Before any work it refuses (exit 2) two inputs that would write the same file and an output
// that would overwrite an input, and checks the state file and the settings once. Then one bad
// input never stops the others: each gets one line on standard output, "INPUT: written OUT
// (...)", "INPUT: no notes detected, nothing written" or "INPUT: refused: REASON" (only the
// last with --quiet), and the exit code is the worst of theirs (from best to worst: 0, 7, 6, 4, 3, 5, 1).
// Warnings about an input go to standard error, and a closing line there counts the inputs by
// how each ended. The progress bar counts the inputs done and the audio time done.
//
// Called on the main thread, which waits for the workers.
int renderBatch (const RenderOptions& options);

} // namespace lumrender
