#pragma once

#include "AudioPlan.h"

namespace lum::transcription
{

// The walks of the chunk lists of WAV (RIFF, RF64, BW64) and AIFF (AIFF, AIFC) files.
//
// Each chunk is visited by its header alone, from the first to the audio chunk ('data' or
// 'SSND') and on to the end of the file (or of the RIFF/FORM, once the audio is found), so the
// walk takes one small read per chunk and nothing a chunk claims is allocated. The view handed
// to the reader holds the file's header, the format chunk ('fmt ' and 'ds64', or 'COMM') copied
// once checked, and the audio chunk with everything after it; its RIFF/FORM size ends at the
// audio chunk's header, so the reader stops there and parses no chunk that follows.
//
//  - A chunk before the audio that runs past the end of the file leaves no audio to find: the
//    plan's error names it. One after the audio is left out with a note in `skipped`.
//  - A metadata chunk whose counts do not fit in it (MetadataChunkCheck) is left out like all
//    metadata, with a note in `skipped`.
//  - The audio chunk itself may run past the end or claim no size at all: HeldAudio measures
//    what it really holds, as it did before the walk.
//
// Plain functions, any thread.
AudioPlan planWav (ByteSource& file);
AudioPlan planAiff (ByteSource& file);

} // namespace lum::transcription
