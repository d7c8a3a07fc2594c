#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace lumrender
{

// Removes what an earlier run, killed while it wrote, left of the outputs `outputs`: the hidden
// temporary files that lum::writeFileSafely writes beside each output (".NAME.HEX.tmp", renamed
// into place when whole), and for a name that is not UTF-8 its stand-in (see standInName) and
// the stand-in's temporary. Only files of those names of these outputs are touched, so runs of
// other shares writing into the same folders at the same time keep theirs. Each folder is read
// once. Returns the number of files removed.
//
// Called on the main thread before any work; it touches only the file system.
int removeStaleTemporaries (const std::vector<juce::File>& outputs);

} // namespace lumrender
