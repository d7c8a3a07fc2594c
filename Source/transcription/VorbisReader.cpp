/*
 * Decodes Ogg Vorbis forward through libvorbisfile and serves JUCE's reads from the decoded
 * samples. The callbacks let the library read a juce::InputStream, open() builds the reader and
 * fills in its format, and readSamples() pulls audio through decodeMore(). The reader's place in
 * the file is decoded_ + pendingUsed_; it moves forward by using up pending samples and goes back
 * by start(), which reopens the stream from the beginning.
 */
#include "VorbisReader.h"

#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cstring>

namespace lum::transcription
{
namespace
{
// libvorbisfile's view of a juce::InputStream.
size_t readFrom (void* destination, size_t size, size_t count, void* data)
{
    // The cap of 1 MiB keeps the length within an int; a short read is allowed here. The result
    // counts whole items, as fread does, and an error from the stream becomes 0.
    const auto bytes = std::min<size_t> (size * count, 1u << 20);
    const auto got = static_cast<juce::InputStream*> (data)->read (destination, (int) bytes);
    return size > 0 ? (size_t) std::max (got, 0) / size : 0;
}

int seekIn (void* data, ogg_int64_t offset, int whence)
{
    auto& in = *static_cast<juce::InputStream*> (data);
    const auto base = whence == SEEK_CUR ? in.getPosition() : whence == SEEK_END ? in.getTotalLength() : 0;
    return in.setPosition (base + offset) ? 0 : -1;
}

long tellOf (void* data)
{
    return (long) static_cast<juce::InputStream*> (data)->getPosition();
}
} // namespace

// Remembers whether file is open, so that ov_clear runs once per successful open, be it on a
// restart or on destruction.
struct VorbisReader::Decoder
{
    OggVorbis_File file {};
    bool open = false;

    ~Decoder() { close(); }

    void close()
    {
        if (open)
            ov_clear (&file);
        open = false;
    }
};

VorbisReader::VorbisReader (juce::InputStream* stream)
    : juce::AudioFormatReader (stream, "Ogg-Vorbis file"), decoder_ (std::make_unique<Decoder>())
{
}

// Defaulted here because Decoder is an incomplete type in the header.
VorbisReader::~VorbisReader() = default;

std::unique_ptr<VorbisReader> VorbisReader::open (juce::InputStream* stream)
{
    // From here the reader owns the stream, so the early returns below delete it too.
    std::unique_ptr<VorbisReader> reader (new VorbisReader (stream));
    if (! reader->start())
        return nullptr;
    const auto* info = ov_info (&reader->decoder_->file, -1);
    if (info == nullptr || info->channels < 1 || info->rate <= 0)
        return nullptr;
    reader->numChannels = (unsigned int) info->channels;
    reader->sampleRate = (double) info->rate;
    reader->bitsPerSample = 32;
    reader->usesFloatingPointData = true;
    // ov_pcm_total reports errors as negative numbers, which become a length of 0.
    reader->lengthInSamples = std::max<juce::int64> (0, (juce::int64) ov_pcm_total (&reader->decoder_->file, -1));
    return reader;
}

bool VorbisReader::start()
{
    decoder_->close();
    decoded_ = 0;
    // These samples belong to libvorbisfile, so the pointer must not outlive the close above.
    pending_ = nullptr;
    pendingCount_ = pendingUsed_ = 0;
    if (input == nullptr || ! input->setPosition (0))
        return false;
    // No close callback: the stream stays with the AudioFormatReader and is needed again on a
    // restart.
    const ov_callbacks callbacks { readFrom, seekIn, nullptr, tellOf };
    if (ov_open_callbacks (input, &decoder_->file, nullptr, 0, callbacks) != 0)
        return false; // libvorbisfile has cleared what it opened
    decoder_->open = true;
    return true;
}

bool VorbisReader::decodeMore()
{
    // Call it with the pending samples used up: their count moves into decoded_ as pendingUsed_
    // drops to 0, so the reader's place stays the same.
    decoded_ += pendingCount_;
    pendingCount_ = pendingUsed_ = 0;
    if (! decoder_->open)
        return false;
    int stream = 0;
    const auto samples = ov_read_float (&decoder_->file, &pending_, 4096, &stream);
    if (samples <= 0)
        return false; // the end, or damage (HeldAudio has measured where)
    const auto* info = ov_info (&decoder_->file, -1);
    if (info == nullptr || info->channels != (int) numChannels)
        return false; // a chained stream of another layout: the audio ends here
    pendingCount_ = (int) samples;
    return true;
}

bool VorbisReader::readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                                juce::int64 startSampleInFile, int numSamples)
{
    // With 4096 decoded and 100 pending samples used, the place is 4196: a read at 5000 goes on
    // from there, one at 4000 starts over.
    if (startSampleInFile < decoded_ + pendingUsed_ && ! start())
        return false;

    int written = 0;
    while (written < numSamples)
    {
        // Still correct after decodeMore() below, which leaves this sum unchanged.
        const auto position = decoded_ + pendingUsed_;
        const auto wanted = startSampleInFile + written;
        if (pendingUsed_ >= pendingCount_ && ! decodeMore())
            break;
        if (position < wanted)
        {
            // Drops samples before the wanted one: for 1500 with 1024 pending at 0, it drops 1024,
            // decodes again and drops 476 more.
            pendingUsed_ += (int) std::min<juce::int64> (wanted - position, pendingCount_ - pendingUsed_);
            continue;
        }
        const auto count = std::min (numSamples - written, pendingCount_ - pendingUsed_);
        // JUCE hands over int pointers even for float data, and a null one means the channel is
        // not wanted. Channels the file lacks get silence.
        for (int channel = 0; channel < numDestChannels; ++channel)
            if (auto* destination = reinterpret_cast<float*> (destChannels[channel]))
            {
                if (channel < (int) numChannels)
                    std::memcpy (destination + startOffsetInDestBuffer + written, pending_[channel] + pendingUsed_,
                                 sizeof (float) * (size_t) count);
                else
                    std::fill_n (destination + startOffsetInDestBuffer + written, count, 0.0f);
            }
        pendingUsed_ += count;
        written += count;
    }
    // Past the end of what decodes: silence, as every JUCE reader gives.
    for (int channel = 0; channel < numDestChannels; ++channel)
        if (auto* destination = reinterpret_cast<float*> (destChannels[channel]))
            std::fill_n (destination + startOffsetInDestBuffer + written, numSamples - written, 0.0f);
    // Running out of audio is no failure; false comes from a restart that did not work.
    return true;
}

} // namespace lum::transcription
