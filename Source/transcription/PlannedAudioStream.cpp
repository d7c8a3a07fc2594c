/*
 * Reads a file in two ways. FileByteSource fetches small ranges at any position through one
 * buffered window, while PlannedAudioStream joins the plan's pieces end to end into one stream. A
 * piece is bytes held in memory, a range of the file, or a range whose samples are converted as
 * they are read. position_ counts bytes of the joined stream, not of the file, and cut_ is set
 * once the file gives less than a piece promises.
 */
#include "PlannedAudioStream.h"

#include "SampleEncoding.h"

#include <algorithm>
#include <cstring>

namespace lum::transcription
{
namespace
{
constexpr std::size_t sourceBufferSize = 8192;
}

// A file that did not open has size 0, so readAt() refuses every request for a byte.
FileByteSource::FileByteSource (const juce::File& file) : in_ (file), size_ (in_.openedOk() ? in_.getTotalLength() : 0)
{
}

bool FileByteSource::fill (std::int64_t position)
{
    buffer_.resize (sourceBufferSize);
    if (! in_.setPosition (position))
        return false;
    const auto got = in_.read (buffer_.data(), (int) buffer_.size());
    // Cut to what arrived, so that inBuffer() measures real bytes; the next fill() restores the
    // full size first.
    buffer_.resize ((size_t) std::max (got, 0));
    bufferStart_ = position;
    return got > 0;
}

bool FileByteSource::readAt (std::int64_t position, std::uint8_t* destination, std::size_t count)
{
    // Written as a subtraction because position + count could overflow for a huge position taken
    // from a file.
    if (position < 0 || (std::int64_t) count > size_ - position)
        return false;
    if (count > sourceBufferSize)
        return in_.setPosition (position) && in_.read (destination, (int) count) == (int) count;

    const auto inBuffer = [&]
    {
        return bufferStart_ >= 0 && position >= bufferStart_
               && position + (std::int64_t) count <= bufferStart_ + (std::int64_t) buffer_.size();
    };
    // The second test catches a fill that got some bytes but fewer than `count`.
    if (! inBuffer() && (! fill (position) || ! inBuffer()))
        return false;
    std::memcpy (destination, buffer_.data() + (position - bufferStart_), count);
    return true;
}

PlannedAudioStream::PlannedAudioStream (const juce::File& file, const AudioPlan& plan)
    : in_ (file), pieces_ (plan.pieces)
{
    // A plan without pieces means the whole file as it is.
    if (pieces_.empty() && in_.openedOk())
        pieces_.push_back ({ {}, 0, in_.getTotalLength() });
    for (const auto& piece : pieces_)
        total_ += piece.length;
}

bool PlannedAudioStream::setPosition (juce::int64 position)
{
    // Positions outside the stream are clamped rather than refused; at total_ the next read
    // returns 0.
    position_ = juce::jlimit<juce::int64> (0, total_, position);
    return true;
}

int PlannedAudioStream::read (void* destination, int bytes)
{
    auto* out = static_cast<std::uint8_t*> (destination);
    int done = 0;
    juce::int64 pieceStart = 0;
    for (const auto& piece : pieces_)
    {
        const auto pieceEnd = pieceStart + piece.length;
        // position_ moves as pieces are used up, so one read can cross a border: with pieces of 44
        // and 1000 bytes, 100 bytes from position 40 take 4 from the first and 96 from the second.
        if (done < bytes && position_ >= pieceStart && position_ < pieceEnd)
        {
            const auto inPiece = position_ - pieceStart;
            const auto count = (int) std::min<juce::int64> (bytes - done, piece.length - inPiece);
            int got = count;
            if (! piece.bytes.empty())
                std::memcpy (out + done, piece.bytes.data() + inPiece, (size_t) count);
            else if (piece.conversion != SampleConversion::none)
            {
                if ((got = readConverted (piece, inPiece, out + done, count)) != count)
                {
                    cut_ = true;
                    position_ += got;
                    return done + got;
                }
            }
            else if (! in_.setPosition (piece.fileOffset + inPiece) || (got = in_.read (out + done, count)) != count)
            {
                cut_ = true;
                position_ += std::max (got, 0);
                return done + std::max (got, 0);
            }
            done += count;
            position_ += count;
        }
        pieceStart = pieceEnd;
    }
    return done;
}

int PlannedAudioStream::readConverted (const AudioPlan::Piece& piece, juce::int64 inPiece, std::uint8_t* out, int count)
{
    const auto viewBytes = viewSampleBytes (piece.conversion);
    const auto sourceBytes = sourceSampleBytes (piece.conversion);
    constexpr juce::int64 samplesAtOnce = 4096;
    int done = 0;
    while (done < count)
    {
        const auto at = inPiece + done;
        const auto first = at / viewBytes;
        // Rounded outwards to whole samples. With 2-byte view samples, 5 bytes from byte 3 give
        // first = 1 and samples = 9 / 2 - 1 = 3, and `skip` below drops the 1 byte before the
        // start.
        const auto samples = std::min (samplesAtOnce, (at + (count - done) + viewBytes - 1) / viewBytes - first);
        source_.resize ((size_t) (samples * sourceBytes));
        converted_.resize ((size_t) (samples * viewBytes));
        const auto wanted = (int) source_.size();
        if (! in_.setPosition (piece.fileOffset + first * sourceBytes))
            return done;
        const auto got = std::max (in_.read (source_.data(), wanted), 0) / sourceBytes;
        convertSamples (piece.conversion, piece.bigEndian, source_.data(), converted_.data(), (size_t) got);
        const auto skip = (int) (at - first * viewBytes);
        const auto available = (int) (got * viewBytes) - skip;
        const auto take = std::min (count - done, available);
        // Without a whole sample to hand over, going on would loop forever.
        if (take <= 0)
            return done;
        std::memcpy (out + done, converted_.data() + skip, (size_t) take);
        done += take;
        if (got * sourceBytes < wanted)
            return done; // the file ended early
    }
    return done;
}

} // namespace lum::transcription
