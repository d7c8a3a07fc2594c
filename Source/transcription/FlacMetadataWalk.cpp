/*
 * Steps through a FLAC file's metadata from block header to block header and plans a view that
 * holds STREAMINFO as its only block, followed by the audio. A block that breaks the chain, by
 * running past the file or having the invalid type, ends the plan with an error. One whose inner
 * counts or lengths do not fit only adds a note to `skipped`, because the view leaves it out in
 * either case.
 */
#include "FlacMetadataWalk.h"

#include "FileBytes.h"

#include <cstring>

namespace lum::transcription
{
namespace
{
using namespace bytes;

enum BlockType : std::uint32_t
{
    streamInfo = 0,
    seekTable = 3,
    vorbisComment = 4,
    cueSheet = 5,
    picture = 6,
    invalidType = 127
};

constexpr std::int64_t streamInfoSize = 34;

// One metadata block, as readBlock decodes its header. `size` leaves out the 4 header bytes: a
// STREAMINFO at offset 4 has its body at 8 and ends at 42.
struct Block
{
    std::int64_t start = 0; // of the header
    std::uint32_t type = 0;
    std::int64_t size = 0;
    bool last = false;

    std::int64_t body() const noexcept { return start + 4; }
    std::int64_t end() const noexcept { return body() + size; }
};

std::string nameOf (std::uint32_t type)
{
    static const char* const names[] { "STREAMINFO",     "PADDING",  "APPLICATION", "SEEKTABLE",
                                       "VORBIS_COMMENT", "CUESHEET", "PICTURE" };
    // The table is indexed by type number, so its order matters; type 9 gives "type 9".
    return type < std::size (names) ? names[type] : "type " + std::to_string (type);
}

std::string theBlock (const Block& block)
{
    return "the FLAC " + nameOf (block.type) + " block";
}

// Where "fLaC" is: 0, or after an ID3v2 tag (10 bytes of header, a size in 7-bit bytes, and a
// 10-byte footer when its flag says so). -1 when neither.
std::int64_t flacStart (ByteSource& file)
{
    std::uint8_t head[10];
    if (! file.readAt (0, head, 10))
        return -1;
    if (std::memcmp (head, "fLaC", 4) == 0)
        return 0;
    if (std::memcmp (head, "ID3", 3) != 0)
        return -1;
    // Seven bits per byte: 00 00 02 01 is 2 * 128 + 1 = 257, which puts "fLaC" at 267, or at 277
    // with a footer.
    const auto tagSize = (std::int64_t) (head[6] & 0x7f) << 21 | (std::int64_t) (head[7] & 0x7f) << 14
                         | (std::int64_t) (head[8] & 0x7f) << 7 | (std::int64_t) (head[9] & 0x7f);
    const auto start = 10 + tagSize + ((head[5] & 0x10) != 0 ? 10 : 0);
    std::uint8_t magic[4];
    // A tag size pointing past the end of the file makes the read fail, which also gives -1.
    return file.readAt (start, magic, 4) && std::memcmp (magic, "fLaC", 4) == 0 ? start : -1;
}

bool readBlock (ByteSource& file, std::int64_t position, Block& block)
{
    std::uint8_t header[4];
    if (! file.readAt (position, header, 4))
        return false;
    block.start = position;
    // The top bit marks the last block and the other seven hold the type: 0x84 is a final
    // VORBIS_COMMENT.
    block.last = (header[0] & 0x80) != 0;
    block.type = header[0] & 0x7fu;
    block.size = (std::int64_t) be24 (header + 1);
    return true;
}

// A VORBIS_COMMENT block: a vendor string and a count of comments, each a 32-bit
// little-endian length and the text.
std::string vorbisCommentLie (ByteSource& file, const Block& block)
{
    auto position = block.body();
    std::uint8_t field[4];
    // Eight bytes is the least possible: an empty vendor string's length and a count of zero.
    if (block.size < 8 || ! file.readAt (position, field, 4))
        return theBlock (block) + " is too short for its vendor string";
    // Added in 64 bits, so a length near 0xffffffff cannot wrap round to a position inside the
    // block.
    position += 4 + (std::int64_t) le32 (field);
    if (position + 4 > block.end() || ! file.readAt (position, field, 4))
        return theBlock (block) + "'s vendor string runs past the block";
    const auto count = (std::int64_t) le32 (field);
    position += 4;
    // Each comment needs at least its 4-byte length, so this bounds the loop below by the block's
    // size. With 32 bytes left, 8 comments pass and 9 are reported.
    if (count * 4 > block.end() - position)
        return theBlock (block) + " lists " + std::to_string (count) + " comments in " + std::to_string (block.size)
               + " bytes";
    for (std::int64_t i = 0; i < count; ++i)
    {
        if (! file.readAt (position, field, 4))
            return {};
        position += 4 + (std::int64_t) le32 (field);
        // Also catches a length field that itself straddles the end of the block, since the
        // position has moved past it by now.
        if (position > block.end())
            return "a comment in " + theBlock (block) + " runs past the block";
    }
    return {};
}

// A PICTURE block: type, then a MIME type and a description (each a 32-bit big-endian length and
// its bytes), four 32-bit numbers, and the picture's data after its length.
std::string pictureLie (ByteSource& file, const Block& block)
{
    // Skips the 4-byte picture type.
    auto position = block.body() + 4;
    std::uint8_t field[4];
    // The first pass steps over the MIME type, the second over the description and the 16 bytes of
    // the four numbers after it.
    for (int skipAfter : { 0, 16 })
    {
        if (position + 4 > block.end() || ! file.readAt (position, field, 4))
            return theBlock (block) + " is cut short";
        position += 4 + (std::int64_t) be32 (field) + skipAfter;
        if (position > block.end())
            return "a length in " + theBlock (block) + " runs past the block";
    }
    if (position + 4 > block.end() || ! file.readAt (position, field, 4))
        return theBlock (block) + " is cut short";
    // Data ending exactly at the block's end is accepted.
    if (position + 4 + (std::int64_t) be32 (field) > block.end())
        return "the picture in " + theBlock (block) + " runs past the block";
    return {};
}

// A CUESHEET block: 396 bytes of header with the track count in its last byte, then tracks of at
// least 36 bytes each.
std::string cueSheetLie (ByteSource& file, const Block& block)
{
    std::uint8_t tracks = 0;
    if (block.size < 396 || ! file.readAt (block.body() + 395, &tracks, 1))
        return theBlock (block) + " is too short for its header";
    // Two tracks need at least 396 + 72 = 468 bytes.
    if (396 + 36 * (std::int64_t) tracks > block.size)
        return theBlock (block) + " lists " + std::to_string (tracks) + " tracks in " + std::to_string (block.size)
               + " bytes";
    return {};
}

// Returns what is wrong inside a block, or an empty string when nothing was found or the type has
// no check here.
std::string blockLie (ByteSource& file, const Block& block)
{
    switch (block.type)
    {
        case seekTable:
            // A seek point takes 18 bytes: 36 bytes pass as two points, 40 are reported, and an
            // empty table passes.
            return block.size % 18 == 0 ? std::string()
                                        : theBlock (block) + " is not a whole number of seek points ("
                                              + std::to_string (block.size) + " bytes)";
        case vorbisComment: return vorbisCommentLie (file, block);
        case cueSheet: return cueSheetLie (file, block);
        case picture: return pictureLie (file, block);
        // planFlac reads the first STREAMINFO before its loop, so one that arrives here is a
        // repeat.
        case streamInfo: return "a second FLAC STREAMINFO block";
        default: return {};
    }
}

void note (std::string& notes, const std::string& what)
{
    // An empty `what` adds nothing, so the result of blockLie can be passed in unconditionally.
    if (! what.empty())
        notes += (notes.empty() ? "" : "; ") + what;
}
} // namespace

AudioPlan planFlac (ByteSource& file)
{
    AudioPlan plan;
    const auto start = flacStart (file);
    if (start < 0)
        return plan; // not FLAC after all: no reader of ours takes it

    Block block;
    // The view is built around this block, so it must come first, have its exact size and lie
    // wholly inside the file.
    if (! readBlock (file, start + 4, block) || block.type != streamInfo || block.size != streamInfoSize
        || block.end() > file.size())
    {
        plan.error = "its FLAC STREAMINFO header cannot be trusted";
        return plan;
    }
    // Kept aside because the loop overwrites `block`.
    auto streamInfoBlock = block;

    while (! block.last)
    {
        // The old block's end is passed by value before `block` is refilled. Every step moves on
        // by at least the 4 header bytes, so the walk finishes even if no block is marked last.
        if (! readBlock (file, block.end(), block))
        {
            plan.error = "its FLAC metadata runs past the end of the file";
            return plan;
        }
        if (block.type == invalidType)
        {
            plan.error = "its FLAC metadata holds a block of the invalid type 127";
            return plan;
        }
        // Checked before blockLie, whose checks measure against the block's end and rely on that
        // lying within the file.
        if (block.end() > file.size())
        {
            plan.error = theBlock (block) + " runs past the end of the file";
            return plan;
        }
        note (plan.skipped, blockLie (file, block));
    }

    // Set only on success: a plan returned with an error keeps Format::unknown, as planAudioFile
    // adds no format for FLAC.
    plan.format = AudioPlan::Format::flac;
    // 0x80 is type 0 with the last-block bit set, whatever the file's own header said, so a reader
    // expects audio straight after STREAMINFO.
    std::vector<std::uint8_t> header { 'f', 'L', 'a', 'C', 0x80 };
    std::uint8_t size[3];
    file.readAt (streamInfoBlock.start + 1, size, 3);
    header.insert (header.end(), size, size + 3);
    plan.addBytes (std::move (header));
    plan.addFileRange (streamInfoBlock.body(), streamInfoSize);
    // `block` is now the last metadata block, so the audio starts at its end. In the view it
    // starts at 42: 4 bytes of signature, 4 of header and 34 of STREAMINFO.
    plan.addFileRange (block.end(), file.size() - block.end());
    return plan;
}

} // namespace lum::transcription
