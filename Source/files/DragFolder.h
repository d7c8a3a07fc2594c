#pragma once

#include <juce_core/juce_core.h>

namespace lum
{

// The folder of the drag files, "$TMPDIR/Orbelle Co/LumMIDI exports", created or tightened to
// owner-only access; an empty File when it is not a real directory of this user (another local
// user could have created it first, or planted a link there). Message thread.
juce::File privateDragFolder();

} // namespace lum
