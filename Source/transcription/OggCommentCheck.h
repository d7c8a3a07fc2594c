#pragma once

#include "AudioPlan.h"

namespace lum::transcription
{

// The check of an Ogg Vorbis file's comment header, the second packet of its first stream.
//
// The header gives a vendor string's length and a count of comments, each with its own length;
// a reader that trusted them would allocate and loop by them. The packet is put together from
// the file's pages (so it costs what the file holds) and every length and the count are checked
// against the packet's real size. A header that lies cannot be left out of an Ogg stream without
// rewriting its pages, so the plan's error says what is wrong and the file is refused. A good
// file is planned as it is.
//
// Plain function, any thread.
AudioPlan checkOggComments (ByteSource& file);

} // namespace lum::transcription
