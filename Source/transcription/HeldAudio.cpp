#include "HeldAudio.h"

#include "FileBytes.h"

#include <FLAC/stream_decoder.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace lum::transcription
{
namespace
{
constexpr std::uint32_t unwrittenSize = 0xffffffffu; // what streaming writers leave until they finish

// A short read counts as failure, so callers never look at a half-filled buffer.
bool readAt (juce::InputStream& in, juce::int64 position, std::uint8_t* bytes, int count)
{
    return in.setPosition (position) && in.read (bytes, count) == count;
}

juce::int64 bytesPerFrame (const juce::AudioFormatReader& reader)
{
    // Whole bytes only: 2 channels of 24 bits give 6, and fewer than 8 bits give 0, which is why
    // callers test the result before dividing by it.
    return (juce::int64) reader.numChannels * (juce::int64) (reader.bitsPerSample / 8);
}

// The data bytes a chunk that starts at `start` can have: what it declares, cut at the end of the
// file; everything up to the end when the size was never written.
juce::int64 heldBytes (juce::int64 start, juce::int64 fileSize, juce::int64 declared, bool sizeUnknown)
{
    // With data starting at byte 44 of a 1044-byte file, 1000 bytes are available, so a declared
    // 4000 is cut to 1000. A start beyond the end gives 0 instead of a negative length.
    const auto available = std::max<juce::int64> (0, fileSize - start);
    return sizeUnknown ? available : std::min (declared, available);
}

// Chunks are walked by their headers only; a chunk whose size points past the end of the file
// ends the walk, as nothing after it can be found.
HeldAudio measureWav (juce::InputStream& in, juce::int64 fileSize, const juce::AudioFormatReader& reader)
{
    HeldAudio held;
    std::uint8_t header[12];
    if (! readAt (in, 0, header, 12))
        return held;
    const bool is64 = std::memcmp (header, "RF64", 4) == 0 || std::memcmp (header, "BW64", 4) == 0;

    // Stays -1 if no ds64 chunk is read before the data chunk; the data size then counts as never
    // written.
    juce::int64 ds64DataSize = -1;
    for (juce::int64 position = 12; position + 8 <= fileSize;)
    {
        std::uint8_t chunk[8];
        if (! readAt (in, position, chunk, 8))
            break;
        const auto size = bytes::le32 (chunk + 4);

        if (is64 && std::memcmp (chunk, "ds64", 4) == 0)
        {
            std::uint8_t sizes[16]; // the RIFF size, then the data size
            // The 64-bit size is capped before the cast, as a larger value would turn negative and
            // be taken for a size that was never written.
            if (readAt (in, position + 8, sizes, 16))
                ds64DataSize =
                    (juce::int64) std::min<std::uint64_t> (bytes::le64 (sizes + 8), (std::uint64_t) INT64_MAX);
        }
        else if (std::memcmp (chunk, "data", 4) == 0)
        {
            // A size of 0 or 0xFFFFFFFF is what a writer leaves until it finishes: the audio runs
            // to the end of the file. It is still what the header says, and is reported as such.
            const auto frame = bytesPerFrame (reader);
            // In the 64-bit variants 0xFFFFFFFF in the data chunk points to the ds64 size; any
            // other value there is used as it stands.
            const bool fromDs64 = is64 && size == unwrittenSize;
            const auto declared = fromDs64 ? ds64DataSize : (juce::int64) size;
            const bool neverWritten = declared <= 0 || (! is64 && size == unwrittenSize);
            // With no usable frame size the defaults stay, and the file counts as holding 0
            // samples.
            if (frame > 0)
            {
                // In a plain WAV with 4-byte frames, a size of 0xFFFFFFFF is reported as
                // 1073741823 declared samples, while the held count comes from the file's real
                // end.
                held.declaredSamples = declared >= 0 ? declared / frame : -1;
                held.heldSamples = heldBytes (position + 8, fileSize, declared, neverWritten) / frame;
            }
            return held;
        }
        // Chunks are padded to an even length that the size field leaves out: a size of 5 moves on
        // by 14 bytes. The sum is 64-bit, so a huge size cannot wrap round and send the walk
        // backwards.
        position += 8 + (juce::int64) size + (size & 1);
    }
    return held; // no data chunk: nothing to read
}

HeldAudio measureAiff (juce::InputStream& in, juce::int64 fileSize, const juce::AudioFormatReader& reader)
{
    HeldAudio held;
    juce::int64 commonFrames = -1; // what COMM claims, before JUCE cuts it to the SSND size
    for (juce::int64 position = 12; position + 8 <= fileSize;)
    {
        std::uint8_t chunk[8];
        if (! readAt (in, position, chunk, 8))
            break;
        const auto size = bytes::be32 (chunk + 4);

        std::uint8_t common[6];
        if (std::memcmp (chunk, "COMM", 4) == 0 && size >= 6 && readAt (in, position + 8, common, 6))
            commonFrames = (juce::int64) bytes::be32 (common + 2);
        if (std::memcmp (chunk, "SSND", 4) == 0)
        {
            std::uint8_t offset[4];
            const auto frame = bytesPerFrame (reader);
            if (frame > 0 && readAt (in, position + 8, offset, 4))
            {
                held.declaredSamples = std::max (commonFrames, reader.lengthInSamples);
                const auto start = position + 16 + (juce::int64) bytes::be32 (offset);
                held.heldSamples = heldBytes (start, fileSize, reader.lengthInSamples * frame, false) / frame;
            }
            return held;
        }
        position += 8 + (juce::int64) size + (size & 1);
    }
    return held;
}

// Decodes a FLAC stream to its end, counting samples, and stops at the first damaged frame.
class FlacCounter
{
public:
    FlacCounter (juce::InputStream& in, juce::int64 enough) : in_ (in), enough_ (enough) {}

    // Runs the whole decode through the callbacks below, which find this object again through the
    // `this` pointer given to the decoder. Totals build up in held_ and are not reset, so an
    // object serves for one count.
    HeldAudio count()
    {
        auto* decoder = FLAC__stream_decoder_new();
        if (decoder == nullptr)
            return held_;
        in_.setPosition (0);
        if (FLAC__stream_decoder_init_stream (decoder, read, seek, tell, length, eof, write, metadata, error, this)
            == FLAC__STREAM_DECODER_INIT_STATUS_OK)
            FLAC__stream_decoder_process_until_end_of_stream (decoder);
        FLAC__stream_decoder_delete (decoder);
        return held_;
    }

private:
    static FlacCounter& self (void* data) { return *static_cast<FlacCounter*> (data); }

    static FLAC__StreamDecoderReadStatus read (const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes,
                                               void* data)
    {
        // The request is capped at 1 MiB so that it fits the int that JUCE takes; the decoder asks
        // again for the rest. A negative result becomes 0 and so ends the stream.
        const auto got = self (data).in_.read (buffer, (int) std::min<size_t> (*bytes, 1u << 20));
        *bytes = (size_t) std::max (got, 0);
        return *bytes > 0 ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    }

    static FLAC__StreamDecoderSeekStatus seek (const FLAC__StreamDecoder*, FLAC__uint64 offset, void* data)
    {
        return self (data).in_.setPosition ((juce::int64) offset) ? FLAC__STREAM_DECODER_SEEK_STATUS_OK
                                                                  : FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
    }

    static FLAC__StreamDecoderTellStatus tell (const FLAC__StreamDecoder*, FLAC__uint64* offset, void* data)
    {
        *offset = (FLAC__uint64) self (data).in_.getPosition();
        return FLAC__STREAM_DECODER_TELL_STATUS_OK;
    }

    static FLAC__StreamDecoderLengthStatus length (const FLAC__StreamDecoder*, FLAC__uint64* bytes, void* data)
    {
        *bytes = (FLAC__uint64) self (data).in_.getTotalLength();
        return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
    }

    static FLAC__bool eof (const FLAC__StreamDecoder*, void* data) { return self (data).in_.isExhausted(); }

    static FLAC__StreamDecoderWriteStatus write (const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                 const FLAC__int32* const[], void* data)
    {
        auto& counter = self (data);
        if (counter.held_.damage.isNotEmpty() || counter.held_.heldSamples >= counter.enough_)
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        // The reader reads every frame as STREAMINFO declares the stream: a frame of another
        // layout would be read as garbage, so the audio ends before it.
        const Layout layout { frame->header.channels, frame->header.bits_per_sample, frame->header.sample_rate };
        if (counter.declared_.channels > 0 && ! (layout == counter.declared_))
        {
            counter.held_.damage = counter.held_.heldSamples > 0
                                       ? "its frames change from " + counter.declared_.text() + " to " + layout.text()
                                       : "its frames hold " + layout.text() + ", not the " + counter.declared_.text()
                                             + " its stream info declares";
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }
        counter.held_.heldSamples += frame->header.blocksize;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    static void metadata (const FLAC__StreamDecoder*, const FLAC__StreamMetadata* block, void* data)
    {
        if (block->type != FLAC__METADATA_TYPE_STREAMINFO)
            return;
        const auto& info = block->data.stream_info;
        if (info.total_samples > 0)
            self (data).held_.declaredSamples = (juce::int64) info.total_samples;
        self (data).declared_ = { info.channels, info.bits_per_sample, info.sample_rate };
    }

    // What a frame or STREAMINFO says the samples are.
    struct Layout
    {
        unsigned channels = 0, bits = 0, rate = 0;

        bool operator== (const Layout&) const = default;
        // Lower case only: it is quoted inside a sentence.
        juce::String text() const
        {
            return juce::String (channels) + (channels == 1 ? " channel" : " channels") + " of " + juce::String (bits)
                   + " bits at " + juce::String (rate) + " samples a second";
        }
    };

    static void error (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* data)
    {
        auto& damage = self (data).held_.damage;
        // Only the first error is kept, as later ones may just follow from it.
        if (damage.isEmpty())
            damage = FLAC__StreamDecoderErrorStatusString[status];
    }

    juce::InputStream& in_;
    juce::int64 enough_;
    HeldAudio held_;
    Layout declared_;
};

// libvorbisfile's view of a juce::InputStream.
struct VorbisStream
{
    // Follows the contract of fread: the result is a number of whole items, not bytes, and 0 on
    // failure or at the end.
    static size_t read (void* destination, size_t size, size_t count, void* data)
    {
        const auto bytes = std::min<size_t> (size * count, 1u << 20);
        const auto got = static_cast<juce::InputStream*> (data)->read (destination, (int) bytes);
        return size > 0 ? (size_t) std::max (got, 0) / size : 0;
    }

    static int seek (void* data, ogg_int64_t offset, int whence)
    {
        auto& in = *static_cast<juce::InputStream*> (data);
        const auto base = whence == SEEK_CUR ? in.getPosition() : whence == SEEK_END ? in.getTotalLength() : 0;
        // SEEK_SET is the remaining case, with base 0.
        return in.setPosition (base + offset) ? 0 : -1;
    }

    static long tell (void* data) { return (long) static_cast<juce::InputStream*> (data)->getPosition(); }
};

HeldAudio countVorbis (juce::InputStream& in, juce::int64 enough)
{
    HeldAudio held;
    OggVorbis_File vorbis;
    in.setPosition (0);
    const ov_callbacks callbacks { VorbisStream::read, VorbisStream::seek, nullptr, VorbisStream::tell };
    if (ov_open_callbacks (&in, &vorbis, nullptr, 0, callbacks) != 0)
        return held;

    const auto total = ov_pcm_total (&vorbis, -1);
    held.declaredSamples = total > 0 ? (juce::int64) total : -1;
    // libvorbisfile takes each page's granule position as the position of its last sample: one
    // that disagrees with the samples decoded shows as a jump of ov_pcm_tell.
    const auto first = ov_pcm_tell (&vorbis);
    auto reachedEnd = false;
    while (held.heldSamples < enough)
    {
        float** pcm = nullptr;
        int stream = 0;
        const auto samples = ov_read_float (&vorbis, &pcm, 4096, &stream);
        if (samples == 0)
        {
            reachedEnd = true;
            break;
        }
        if (samples < 0)
        {
            held.damage = samples == OV_HOLE ? "data missing between pages" : "undecodable data";
            break;
        }
        held.heldSamples += samples;
        if (ov_pcm_tell (&vorbis) != first + held.heldSamples)
            held.positionsWrong = true;
    }
    if (reachedEnd && total != (ogg_int64_t) held.heldSamples && held.damage.isEmpty())
        held.positionsWrong = true;
    if (held.positionsWrong)
        held.declaredSamples = (juce::int64) total;
    ov_clear (&vorbis);
    return held;
}

bool startsWith (const std::uint8_t* bytes, const char* magic)
{
    return std::memcmp (bytes, magic, std::strlen (magic)) == 0;
}
} // namespace

HeldAudio measureHeldAudio (juce::InputStream& in, const juce::AudioFormatReader& reader, juce::int64 enough)
{
    std::uint8_t magic[12] {};
    const auto size = in.getTotalLength();
    if (! readAt (in, 0, magic, 12))
        return { reader.lengthInSamples, 0, {} };

    if ((startsWith (magic, "RIFF") || startsWith (magic, "RF64") || startsWith (magic, "BW64"))
        && std::memcmp (magic + 8, "WAVE", 4) == 0)
        return measureWav (in, size, reader);
    if (startsWith (magic, "FORM")
        && (std::memcmp (magic + 8, "AIFF", 4) == 0 || std::memcmp (magic + 8, "AIFC", 4) == 0))
        return measureAiff (in, size, reader);
    if (startsWith (magic, "fLaC"))
        return FlacCounter (in, enough).count();
    if (startsWith (magic, "OggS"))
        return countVorbis (in, enough);

    // Any other format JUCE might learn to read: its own length, as it reports it.
    return { reader.lengthInSamples, reader.lengthInSamples, {} };
}

// Fractions are dropped and negative times become 0: 125.9 gives "2:05", or "0:02:05" with hours.
juce::String clockText (double seconds, bool withHours)
{
    const auto whole = (juce::int64) std::max (0.0, seconds);
    const auto hours = whole / 3600;
    const auto minutes = juce::String ((whole / 60) % 60);
    const auto secondsText = juce::String (whole % 60).paddedLeft ('0', 2);
    if (hours > 0 || withHours)
        return juce::String (hours) + ":" + minutes.paddedLeft ('0', 2) + ":" + secondsText;
    return juce::String (whole / 60) + ":" + secondsText;
}

} // namespace lum::transcription
