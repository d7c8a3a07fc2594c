/*
 * Rebuilds the first two packets of an Ogg file's first stream in memory and checks the lengths
 * the second one claims against its real size. gather() has to run before either packet is looked
 * at. The identification packet then decides whether the file is Vorbis at all, and only after
 * that are the comments judged, from the copies alone, without going back to the file.
 */
#include "OggCommentCheck.h"

#include "FileBytes.h"

#include <cstring>

namespace lum::transcription
{
namespace
{
using namespace bytes;

// The fixed part of a page header. Its last byte, at 26, counts the entries of the lacing table
// that follows.
constexpr int pageHeaderSize = 27;

// The first two packets of the stream of the file's first page, put together from the pages'
// segments. Pages of other streams are passed over; the gathering stops at anything that is not
// a page.
class HeaderPackets
{
public:
    explicit HeaderPackets (ByteSource& file) : file_ (file) {}

    // False when the file ends (or stops being pages) before both packets are whole.
    bool gather()
    {
        std::uint32_t serial = 0;
        for (std::int64_t position = 0; position + pageHeaderSize <= file_.size();)
        {
            std::uint8_t header[pageHeaderSize];
            std::uint8_t lacing[255];
            if (! file_.readAt (position, header, pageHeaderSize) || std::memcmp (header, "OggS", 4) != 0)
                return false;
            const int segments = header[26];
            if (! file_.readAt (position + pageHeaderSize, lacing, (size_t) segments))
                return false;
            // The first page's serial number picks the stream to follow.
            if (position == 0)
                serial = le32 (header + 14);

            // The segments start after the lacing table: a page at 0 with 3 segments has its body
            // at 30.
            auto body = position + pageHeaderSize + segments;
            if (le32 (header + 14) == serial)
                for (int i = 0; i < segments; ++i)
                {
                    if (! addSegment (body, lacing[i]))
                        return false;
                    // Stopping in mid-page matters: any later segment would be appended to the
                    // comment packet.
                    if (packets_ == 2)
                        return true;
                    body += lacing[i];
                }
            else
                for (int i = 0; i < segments; ++i)
                    body += lacing[i];
            // Each round moves on by at least the 27 header bytes, so even a page without segments
            // cannot stall the loop.
            position = body;
        }
        return false;
    }

    const std::vector<std::uint8_t>& identification() const { return identification_; }
    const std::vector<std::uint8_t>& comments() const { return comments_; }

private:
    // Appends one segment to the packet being built. A segment shorter than 255 bytes ends its
    // packet: 600 bytes are laced 255, 255, 90, and 510 bytes as 255, 255, 0, so an empty segment
    // counts too. The state is in members, which lets a packet run on into the next page.
    bool addSegment (std::int64_t at, std::uint8_t length)
    {
        auto& packet = packets_ == 0 ? identification_ : comments_;
        const auto size = packet.size();
        packet.resize (size + length);
        if (length > 0 && ! file_.readAt (at, packet.data() + size, length))
            return false;
        if (length < 255)
            ++packets_;
        return true;
    }

    ByteSource& file_;
    std::vector<std::uint8_t> identification_, comments_;
    int packets_ = 0;
};

std::string commentHeaderLie (const std::vector<std::uint8_t>& packet)
{
    // In 64 bits, the 32-bit lengths from the file can be added and multiplied below without
    // wrapping.
    const auto size = (std::int64_t) packet.size();
    const std::string beyond = ", more than the header holds";
    if (size < 7 + 4 || packet[0] != 3 || std::memcmp (packet.data() + 1, "vorbis", 6) != 0)
        return "its Vorbis comment header is missing or cut short";

    const auto vendor = (std::int64_t) le32 (packet.data() + 7);
    // One type byte, "vorbis" and the 4-byte vendor length make 11. With a vendor string of 20
    // bytes the count sits at 31, and the packet needs at least 35 bytes.
    std::int64_t position = 11 + vendor;
    if (position + 4 > size)
        return "its Vorbis comment header claims a vendor string of " + std::to_string (vendor) + " bytes" + beyond;

    const auto count = (std::int64_t) le32 (packet.data() + position);
    position += 4;
    // Each comment needs at least its 4-byte length, so an absurd count is refused before the loop
    // runs.
    if (count * 4 > size - position)
        return "its Vorbis comment header lists " + std::to_string (count) + " comments" + beyond;
    for (std::int64_t i = 0; i < count; ++i)
    {
        if (position + 4 > size)
            return "its Vorbis comment header lists " + std::to_string (count) + " comments" + beyond;
        position += 4 + (std::int64_t) le32 (packet.data() + position);
        // Ending exactly at the packet's size is allowed.
        if (position > size)
            return "comment " + std::to_string (i + 1) + " of its Vorbis comment header runs past the header";
    }
    return {};
}
} // namespace

AudioPlan checkOggComments (ByteSource& file)
{
    AudioPlan plan;
    HeaderPackets packets (file);
    // Kept rather than acted on at once: the first packet may be whole although the second is not,
    // and such a file is still reported as Vorbis, with an error.
    const bool whole = packets.gather();
    const auto& id = packets.identification();
    if (id.size() < 7 || id[0] != 1 || std::memcmp (id.data() + 1, "vorbis", 6) != 0)
        return plan; // not Vorbis: no reader of ours takes it
    plan.format = AudioPlan::Format::oggVorbis;
    plan.error = whole ? commentHeaderLie (packets.comments()) : "its Vorbis comment header is missing or cut short";
    return plan;
}

} // namespace lum::transcription
