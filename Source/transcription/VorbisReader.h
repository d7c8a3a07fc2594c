#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace lum::transcription
{

// An Ogg Vorbis reader that decodes the stream straight through, packet after packet, whatever
// the pages' granule positions claim. JUCE's reader sizes its length and buffers from the last
// page's position and seeks whenever the positions it is told disagree with the ones it
// counted, so a single wrong position (2^40, 2^62, negative) makes it read silence or stop half
// way. Here positions are never used: a read ahead of the decoder decodes up to it, a read
// behind it starts again from the beginning. lengthInSamples is the last page's claim, as
// JUCE's is, until the caller sets it to what the stream holds (see HeldAudio).
//
// Used from one thread, like any AudioFormatReader.
class VorbisReader : public juce::AudioFormatReader
{
public:
    // Takes `stream` (deleting it when the reader is not made); null when it is not Ogg Vorbis.
    static std::unique_ptr<VorbisReader> open (juce::InputStream* stream);
    ~VorbisReader() override;

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override;

private:
    explicit VorbisReader (juce::InputStream* stream);
    bool start();
    // Decodes the next packet into the pending samples; false at the end or on damage.
    bool decodeMore();

    struct Decoder;
    std::unique_ptr<Decoder> decoder_;
    juce::int64 decoded_ = 0; // samples decoded before the pending ones
    float** pending_ = nullptr;
    int pendingCount_ = 0;
    int pendingUsed_ = 0;
};

} // namespace lum::transcription
