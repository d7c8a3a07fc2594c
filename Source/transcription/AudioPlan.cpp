/*
 * Picks the walk for an audio file from its first 12 bytes and builds the plans those walks
 * return. Pieces are appended in the order the reader sees them, and their lengths add up to the
 * view's size. No range is checked against the file here.
 */
#include "AudioPlan.h"

#include "AudioChunkWalk.h"
#include "FlacMetadataWalk.h"
#include "OggCommentCheck.h"
#include "SampleEncoding.h"

#include <cstring>

namespace lum::transcription
{

void AudioPlan::addBytes (std::vector<std::uint8_t> bytes)
{
    Piece piece;
    // Taken before the move below, which leaves `bytes` without its contents.
    piece.length = (std::int64_t) bytes.size();
    piece.bytes = std::move (bytes);
    pieces.push_back (std::move (piece));
}

void AudioPlan::addFileRange (std::int64_t offset, std::int64_t length)
{
    if (length > 0)
        pieces.push_back ({ {}, offset, length });
}

void AudioPlan::addConvertedRange (std::int64_t offset, std::int64_t sourceLength, SampleConversion conversion,
                                   bool bigEndian)
{
    // The division drops a sample cut off at the end: 20 bytes of float64 hold 2 whole samples,
    // which become 8 bytes in the view.
    const auto samples = sourceLength / sourceSampleBytes (conversion);
    if (samples <= 0)
        return;
    Piece piece;
    piece.fileOffset = offset;
    piece.length = samples * viewSampleBytes (conversion);
    piece.conversion = conversion;
    piece.bigEndian = bigEndian;
    pieces.push_back (std::move (piece));
}

std::int64_t AudioPlan::viewSize() const
{
    std::int64_t total = 0;
    for (const auto& piece : pieces)
        total += piece.length;
    return total;
}

AudioPlan planAudioFile (ByteSource& file)
{
    std::uint8_t magic[12] {};
    // A file shorter than 12 bytes ends here, as Format::unknown with no pieces.
    if (! file.readAt (0, magic, sizeof (magic)))
        return {};

    const auto is = [&magic] (const char* text, int at = 0)
    { return std::memcmp (magic + at, text, std::strlen (text)) == 0; };

    // Sets the format even on a plan that carries an error, so a refused WAV is still known as
    // one.
    const auto recognised = [] (AudioPlan plan, AudioPlan::Format format)
    {
        plan.format = format;
        return plan;
    };
    if ((is ("RIFF") || is ("RF64") || is ("BW64")) && is ("WAVE", 8))
        return recognised (planWav (file), AudioPlan::Format::wav);
    if (is ("FORM") && (is ("AIFF", 8) || is ("AIFC", 8)))
        return recognised (planAiff (file), AudioPlan::Format::aiff);
    if (is ("fLaC") || is ("ID3"))
        return planFlac (file);
    if (is ("OggS"))
        return checkOggComments (file);
    return {};
}

} // namespace lum::transcription
