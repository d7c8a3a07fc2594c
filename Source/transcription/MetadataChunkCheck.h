#pragma once

#include "AudioPlan.h"

#include <string>

namespace lum::transcription
{

// Whether the counts inside a WAV or AIFF metadata chunk fit in the chunk: a cue list
// ('cue '), a loop list ('smpl'), the sub-chunks of a 'LIST' ('INFO' or 'adtl'), markers
// ('MARK') and comments ('COMT'). The chunk itself is known to fit in the file. These chunks
// are never handed to a reader; the check only tells the user what was skipped and why.
//
// Returns what is wrong ("the 'cue ' chunk lists 100000 cue points in 28 bytes"), or empty.
// Reads at most one small record per entry, so it takes time in proportion to the chunk's size.
// Plain function, any thread.
std::string describeMetadataLie (ByteSource& file, const char* id, std::int64_t body, std::int64_t size,
                                 bool bigEndian);

} // namespace lum::transcription
