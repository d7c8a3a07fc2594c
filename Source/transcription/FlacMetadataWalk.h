#pragma once

#include "AudioPlan.h"

namespace lum::transcription
{

// The walk of a FLAC file's metadata blocks (after an ID3v2 tag, if one comes first).
//
// Each block is visited by its 4-byte header; STREAMINFO must come first with its 34 bytes, and
// every block must end inside the file (the audio frames follow the last one: a block that runs
// past the end leaves none to find). The view handed to the decoder is "fLaC", STREAMINFO marked
// as the last block, and the frames: no other block (comments, pictures, seek tables, cue sheets,
// application data) reaches a reader, whatever its sizes and counts say. Those whose counts do
// not fit in them (a VORBIS_COMMENT with more comments than bytes, a PICTURE whose lengths run
// past it, a SEEKTABLE that is not whole points, a CUESHEET with more tracks than fit) are noted
// in `skipped`.
//
// Plain function, any thread.
AudioPlan planFlac (ByteSource& file);

} // namespace lum::transcription
