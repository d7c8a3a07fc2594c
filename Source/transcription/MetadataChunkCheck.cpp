#include "MetadataChunkCheck.h"

#include "FileBytes.h"

#include <cstring>

namespace lum::transcription
{
namespace
{
using namespace bytes;

std::string quoted (const char* id)
{
    return "the '" + std::string (id, 4) + "' chunk";
}

// A list of fixed-size records after a count: 'cue ' (24-byte cue points after the count),
// 'smpl' (24-byte loops after 36 bytes of which the count is the 8th field).
std::string fixedRecordLie (ByteSource& file, const char* id, std::int64_t body, std::int64_t size,
                            std::int64_t countAt, std::int64_t recordsAt, const char* what)
{
    std::uint8_t count[4];
    if (size < recordsAt || ! file.readAt (body + countAt, count, 4))
        return size < recordsAt ? quoted (id) + " is too short for its header (" + std::to_string (size) + " bytes)"
                                : std::string();
    const auto declared = (std::int64_t) le32 (count);
    if (recordsAt + declared * 24 <= size)
        return {};
    return quoted (id) + " lists " + std::to_string (declared) + " " + what + " in " + std::to_string (size) + " bytes";
}

// The sub-chunks of a 'LIST' after its 4-byte type, each of which must end inside it.
std::string listLie (ByteSource& file, std::int64_t body, std::int64_t size)
{
    const auto end = body + size;
    for (auto position = body + 4; position + 8 <= end;)
    {
        std::uint8_t header[8];
        if (! file.readAt (position, header, 8))
            return {};
        const auto length = (std::int64_t) le32 (header + 4);
        if (position + 8 + length > end)
            return "a part of the 'LIST' chunk runs past the chunk's end";
        position += 8 + length + (length & 1);
    }
    return {};
}

// AIFF markers: an id (2), a position (4) and a Pascal string padded to an even length.
// Comments: a time (4), a marker id (2), a text length (2) and the text, padded to even.
template <typename EntrySize>
std::string countedEntriesLie (ByteSource& file, const char* id, std::int64_t body, std::int64_t size,
                               EntrySize entrySize, const char* what)
{
    std::uint8_t count[2];
    if (size < 2 || ! file.readAt (body, count, 2))
        return size < 2 ? quoted (id) + " is too short for its count" : std::string();
    const auto declared = be16 (count);
    const auto end = body + size;
    auto position = body + 2;
    for (std::uint32_t i = 0; i < declared; ++i)
    {
        const auto length = entrySize (position, end);
        if (length <= 0 || position + length > end)
            return quoted (id) + " lists " + std::to_string (declared) + " " + what + " in " + std::to_string (size)
                   + " bytes";
        position += length;
    }
    return {};
}

// The bytes of the entry at `position` (reading its length field), or 0 when that field is
// beyond `end`.
std::int64_t markerSize (ByteSource& file, std::int64_t position, std::int64_t end)
{
    std::uint8_t length = 0;
    if (position + 7 > end || ! file.readAt (position + 6, &length, 1))
        return 0;
    const auto text = 1 + (std::int64_t) length;
    return 6 + text + (text & 1);
}

std::int64_t commentSize (ByteSource& file, std::int64_t position, std::int64_t end)
{
    std::uint8_t length[2];
    if (position + 8 > end || ! file.readAt (position + 6, length, 2))
        return 0;
    const auto text = (std::int64_t) be16 (length);
    return 8 + text + (text & 1);
}
} // namespace

std::string describeMetadataLie (ByteSource& file, const char* id, std::int64_t body, std::int64_t size, bool bigEndian)
{
    const auto is = [id] (const char* name) { return std::memcmp (id, name, 4) == 0; };
    if (! bigEndian)
    {
        if (is ("cue "))
            return fixedRecordLie (file, id, body, size, 0, 4, "cue points");
        if (is ("smpl"))
            return fixedRecordLie (file, id, body, size, 28, 36, "loops");
        if (is ("LIST"))
            return size < 4 ? quoted (id) + " is too short for its type" : listLie (file, body, size);
        return {};
    }
    if (is ("MARK"))
        return countedEntriesLie (
            file, id, body, size, [&file] (std::int64_t p, std::int64_t e) { return markerSize (file, p, e); },
            "markers");
    if (is ("COMT"))
        return countedEntriesLie (
            file, id, body, size, [&file] (std::int64_t p, std::int64_t e) { return commentSize (file, p, e); },
            "comments");
    return {};
}

} // namespace lum::transcription
