#include "AudioChunkWalk.h"

#include "FileBytes.h"
#include "MetadataChunkCheck.h"
#include "SampleEncoding.h"

#include <algorithm>
#include <cstring>

namespace lum::transcription
{
namespace
{
using namespace bytes;

// A format chunk is tens of bytes; anything near this is not one a reader could use.
constexpr std::uint32_t largestFormatChunk = 4096;
// ds64 may carry a table of chunk sizes after its three sizes; a few entries at most.
constexpr std::uint32_t largestDs64Chunk = 65536;
constexpr std::uint32_t unwrittenSize = 0xffffffffu; // what streaming writers leave until they finish

struct Chunk
{
    char id[5] {};
    std::int64_t start = 0; // of the header
    std::uint32_t size = 0;

    std::int64_t body() const noexcept { return start + 8; }
    std::int64_t next() const noexcept { return body() + (std::int64_t) size + (size & 1); }
    bool is (const char* name) const noexcept { return std::memcmp (id, name, 4) == 0; }
};

bool readChunk (ByteSource& file, std::int64_t position, bool bigEndian, Chunk& chunk)
{
    std::uint8_t header[8];
    if (! file.readAt (position, header, 8))
        return false;
    std::memcpy (chunk.id, header, 4);
    chunk.start = position;
    chunk.size = bigEndian ? be32 (header + 4) : le32 (header + 4);
    return true;
}

bool fitsInFile (const Chunk& chunk, std::int64_t fileSize) noexcept
{
    return chunk.body() + (std::int64_t) chunk.size <= fileSize;
}

// The chunk's name as the user would see it in a hex viewer; bytes that are not printable
// show as '?'.
std::string quoted (const Chunk& chunk)
{
    std::string name (chunk.id, 4);
    for (auto& c : name)
        if (c < 0x20 || c > 0x7e)
            c = '?';
    return "the '" + name + "' chunk";
}

std::vector<std::uint8_t> copyOf (ByteSource& file, std::int64_t start, std::int64_t length)
{
    std::vector<std::uint8_t> bytes ((size_t) length);
    if (! file.readAt (start, bytes.data(), bytes.size()))
        bytes.clear();
    return bytes;
}

// The whole chunk, header and padding included (a missing pad byte at the end of the file reads
// as zero).
std::vector<std::uint8_t> copyOf (ByteSource& file, const Chunk& chunk)
{
    auto bytes = copyOf (file, chunk.start, 8 + (std::int64_t) chunk.size);
    if (! bytes.empty() && (chunk.size & 1) != 0)
        bytes.push_back (0);
    return bytes;
}

void note (std::string& notes, const std::string& what)
{
    if (! notes.empty())
        notes += "; ";
    notes += what;
}

// What a walk of either kind finds on its way to the audio.
struct Walk
{
    std::vector<std::uint8_t> formatChunks; // copied, in the order found
    Chunk audio;                            // the 'data' or 'SSND' chunk
    bool audioFound = false;
    std::string error;
    std::string skipped;
};

// Walks chunks from offset 12. `isFormat` says which chunks are copied for the reader (their
// largest size), `audioId` names the audio chunk, `audioSizeKnown` says whether the chunks after
// it can be found. Chunks past `containerEnd` are not looked at once the audio is found (bytes
// after the RIFF or FORM, such as a tag, are not chunks of it).
template <typename FormatLimit, typename AudioSizeKnown>
Walk walkChunks (ByteSource& file, bool bigEndian, std::int64_t containerEnd, const char* audioId,
                 FormatLimit formatLimit, AudioSizeKnown audioSizeKnown)
{
    Walk walk;
    const auto fileSize = file.size();
    // Only the first chunk of each format kind reaches the reader, so the values checked here
    // are the ones it uses.
    std::vector<std::string> copied;
    const auto seen = [&copied] (const Chunk& chunk)
    { return std::find (copied.begin(), copied.end(), std::string (chunk.id, 4)) != copied.end(); };
    for (std::int64_t position = 12; position + 8 <= fileSize;)
    {
        if (walk.audioFound && position >= containerEnd)
            break;
        Chunk chunk;
        if (! readChunk (file, position, bigEndian, chunk))
            break;

        if (chunk.is (audioId) && ! walk.audioFound)
        {
            walk.audio = chunk;
            walk.audioFound = true;
            if (! fitsInFile (chunk, fileSize) || ! audioSizeKnown (chunk))
                break; // the audio runs to the end of the file: nothing follows it
            position = chunk.next();
            continue;
        }

        if (! fitsInFile (chunk, fileSize))
        {
            if (walk.audioFound)
                note (walk.skipped, quoted (chunk) + " after the audio runs past the end of the file");
            else
                walk.error = quoted (chunk) + " runs past the end of the file";
            break;
        }

        if (const auto limit = formatLimit (chunk); limit > 0 && ! seen (chunk))
        {
            copied.emplace_back (chunk.id, 4);
            if (chunk.size > limit)
            {
                walk.error = quoted (chunk) + " cannot be trusted: it claims " + std::to_string (chunk.size) + " bytes";
                break;
            }
            const auto copy = copyOf (file, chunk);
            walk.formatChunks.insert (walk.formatChunks.end(), copy.begin(), copy.end());
        }
        else if (const auto lie = describeMetadataLie (file, chunk.id, chunk.body(), chunk.size, bigEndian);
                 ! lie.empty())
        {
            note (walk.skipped, lie);
        }
        position = chunk.next();
    }
    return walk;
}

// The plan of a walk: the container's header (with the size that ends at the audio chunk's
// header), the format chunks, then the audio chunk's header and everything after it.
AudioPlan planOf (ByteSource& file, Walk walk, std::vector<std::uint8_t> header,
                  void (*setContainerSize) (std::vector<std::uint8_t>&, std::uint64_t))
{
    AudioPlan plan;
    plan.error = std::move (walk.error);
    if (! plan.error.empty())
        return plan;
    plan.skipped = std::move (walk.skipped);

    auto prefix = std::move (header);
    prefix.insert (prefix.end(), walk.formatChunks.begin(), walk.formatChunks.end());
    if (! walk.audioFound)
    {
        setContainerSize (prefix, prefix.size() - 8);
        plan.addBytes (std::move (prefix));
        return plan;
    }
    setContainerSize (prefix, prefix.size());
    const auto audioHeader = copyOf (file, walk.audio.start, 8);
    prefix.insert (prefix.end(), audioHeader.begin(), audioHeader.end());
    plan.addBytes (std::move (prefix));
    plan.addFileRange (walk.audio.body(), file.size() - walk.audio.body());
    return plan;
}

// Where a chunk named `name` is in the copied head of a view (header, format chunks, audio
// chunk header), its header's offset; -1 when it is not there.
std::int64_t chunkIn (const std::vector<std::uint8_t>& head, const char* name, bool bigEndian)
{
    for (std::size_t at = 12; at + 16 <= head.size();)
    {
        const auto size = bigEndian ? be32 (head.data() + at + 4) : le32 (head.data() + at + 4);
        if (std::memcmp (head.data() + at, name, 4) == 0)
            return at + 8 + size <= head.size() - 8 ? (std::int64_t) at : -1;
        at += 8 + (std::size_t) size + (size & 1);
    }
    return -1;
}

// An audio chunk size in the view after conversion: a size that says "unknown" stays so.
std::uint64_t convertedSize (std::uint64_t size, SampleConversion conversion)
{
    return size / (std::uint64_t) sourceSampleBytes (conversion) * (std::uint64_t) viewSampleBytes (conversion);
}

// The view of a WAV whose samples JUCE does not read as they are: the format chunk says what
// the view makes of them, the sizes count the converted bytes and the audio is converted as it
// is read. An encoding nothing reads is named in the plan for the refusal.
void convertWavSamples (AudioPlan& plan, bool is64)
{
    if (plan.pieces.size() != 2)
        return; // no audio chunk
    auto& head = plan.pieces[0].bytes;
    const auto format = chunkIn (head, "fmt ", false);
    if (format < 0)
        return;
    auto* body = head.data() + format + 8;
    const auto encoding = wavEncoding (body, le32 (head.data() + format + 4));
    plan.unsupportedEncoding = encoding.unsupported;
    if (encoding.conversion == SampleConversion::none)
        return;

    const auto conversion = encoding.conversion;
    const auto bits = (std::uint32_t) viewSampleBytes (conversion) * 8;
    const auto frame = le16 (body + 2) * (std::uint32_t) viewSampleBytes (conversion);
    const auto code = conversion == SampleConversion::float64 ? 3u : 1u;
    if (le16 (body) == 0xfffe)
    {
        putLe16 (body + 18, bits); // valid bits
        putLe32 (body + 24, code); // the sub-format GUID's first field
    }
    else
        putLe16 (body, code);
    putLe32 (body + 8, le32 (body + 4) * frame);
    putLe16 (body + 12, frame);
    putLe16 (body + 14, bits);

    auto* dataSize = head.data() + head.size() - 4;
    if (const auto size = le32 (dataSize); size != 0 && size != unwrittenSize)
        putLe32 (dataSize,
                 (std::uint32_t) std::min<std::uint64_t> (convertedSize (size, conversion), unwrittenSize - 1));
    if (const auto sizes = chunkIn (head, "ds64", false); is64 && sizes >= 0)
        putLe64 (head.data() + sizes + 16, convertedSize (le64 (head.data() + sizes + 16), conversion));

    const auto audio = plan.pieces[1];
    plan.pieces.pop_back();
    plan.addConvertedRange (audio.fileOffset, audio.length, conversion, false);
}

// The same for AIFF-C: the COMM chunk's sample size and compression type, the SSND size, and
// the samples after SSND's offset and block size fields.
void convertAiffcSamples (AudioPlan& plan, ByteSource& file)
{
    if (plan.pieces.size() != 2)
        return;
    auto& head = plan.pieces[0].bytes;
    const auto common = chunkIn (head, "COMM", true);
    if (common < 0 || std::memcmp (head.data() + 8, "AIFC", 4) != 0)
        return;
    auto* body = head.data() + common + 8;
    const auto encoding = aiffcEncoding (body, be32 (head.data() + common + 4));
    plan.unsupportedEncoding = encoding.unsupported;
    const auto audio = plan.pieces[1];
    std::uint8_t fields[8];
    if (encoding.conversion == SampleConversion::none || audio.length < 8
        || ! file.readAt (audio.fileOffset, fields, 8))
        return;

    const auto conversion = encoding.conversion;
    putBe16 (body + 6, (std::uint32_t) viewSampleBytes (conversion) * 8);
    std::memcpy (body + 18, conversion == SampleConversion::float64 ? "fl32" : "NONE", 4);
    const auto skip = std::min<std::int64_t> (8 + (std::int64_t) be32 (fields), audio.length);
    auto* size = head.data() + head.size() - 4;
    if (const auto declared = be32 (size); declared >= (std::uint32_t) skip)
        putBe32 (size,
                 (std::uint32_t) std::min<std::uint64_t> (
                     (std::uint64_t) skip + convertedSize (declared - (std::uint32_t) skip, conversion), 0xffffffffu));

    plan.pieces.pop_back();
    plan.addFileRange (audio.fileOffset, skip);
    plan.addConvertedRange (audio.fileOffset + skip, audio.length - skip, conversion, true);
}

std::int64_t containerEnd (std::uint32_t size, std::int64_t fileSize)
{
    const auto end = 8 + (std::int64_t) size;
    return size >= 4 && size != unwrittenSize && end <= fileSize ? end : fileSize;
}
} // namespace

AudioPlan planWav (ByteSource& file)
{
    std::uint8_t header[12];
    if (! file.readAt (0, header, 12))
        return {};
    const bool is64 = std::memcmp (header, "RIFF", 4) != 0;

    std::int64_t ds64DataSize = -1;
    int declaredChannels = -1;
    const auto formatLimit = [&] (const Chunk& chunk) -> std::uint32_t
    {
        if (chunk.is ("fmt "))
        {
            std::uint8_t format[4];
            if (declaredChannels < 0 && chunk.size >= 4 && file.readAt (chunk.body(), format, 4))
                declaredChannels = (int) le16 (format + 2);
            return largestFormatChunk;
        }
        if (is64 && chunk.is ("ds64"))
        {
            std::uint8_t sizes[16];
            if (ds64DataSize < 0 && chunk.size >= 16 && file.readAt (chunk.body(), sizes, 16))
                ds64DataSize = (std::int64_t) (le64 (sizes + 8) & 0x7fffffffffffffffULL);
            return largestDs64Chunk;
        }
        return 0;
    };
    // A size of 0 or 0xFFFFFFFF is what a writer leaves until it finishes: the audio runs to the
    // end of the file.
    const auto audioSizeKnown = [&] (const Chunk& data)
    {
        if (is64 && data.size == unwrittenSize)
            return ds64DataSize > 0 && data.body() + ds64DataSize <= file.size();
        return data.size != 0 && data.size != unwrittenSize;
    };

    auto walk = walkChunks (file, false, is64 ? file.size() : containerEnd (le32 (header + 4), file.size()), "data",
                            formatLimit, audioSizeKnown);
    // JUCE's reader takes the walk's end from ds64's RIFF size in RF64 files, from the RIFF size
    // in the others.
    auto setSize = is64 ? +[] (std::vector<std::uint8_t>& bytes, std::uint64_t size)
    {
        // "RF64", 0xFFFFFFFF, "WAVE", then ds64's header: its first field is the RIFF size.
        if (bytes.size() >= 28 && std::memcmp (bytes.data() + 12, "ds64", 4) == 0)
            putLe64 (bytes.data() + 20, size);
    }
                        : +[] (std::vector<std::uint8_t>& bytes, std::uint64_t size)
    { putLe32 (bytes.data() + 4, (std::uint32_t) size); };

    // BW64 (ITU-R BS.2088) is RF64's layout under a magic of its own, which JUCE's reader does not
    // know: the view calls it RF64.
    if (std::memcmp (header, "BW64", 4) == 0)
        std::memcpy (header, "RF64", 4);
    auto plan = planOf (file, std::move (walk), { header, header + 12 }, setSize);
    plan.declaredChannels = declaredChannels;
    convertWavSamples (plan, is64);
    return plan;
}

AudioPlan planAiff (ByteSource& file)
{
    std::uint8_t header[12];
    if (! file.readAt (0, header, 12))
        return {};

    const auto formatLimit = [] (const Chunk& chunk) -> std::uint32_t
    { return chunk.is ("COMM") ? largestFormatChunk : 0; };
    const auto audioSizeKnown = [] (const Chunk&) { return true; };
    auto walk =
        walkChunks (file, true, containerEnd (be32 (header + 4), file.size()), "SSND", formatLimit, audioSizeKnown);

    const auto setSize = +[] (std::vector<std::uint8_t>& bytes, std::uint64_t size)
    { putBe32 (bytes.data() + 4, (std::uint32_t) size); };
    auto plan = planOf (file, std::move (walk), { header, header + 12 }, setSize);
    convertAiffcSamples (plan, file);
    return plan;
}

} // namespace lum::transcription
