#pragma once

#include "AudioPlan.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace lum::transcription
{
class PlannedAudioStream;

// Why a file could not be opened: anything about it that cannot be read or is not supported, or
// a file that holds no sample at all.
enum class OpenFailure
{
    none,
    unreadable,
    empty
};

// An audio file opened for rendering: WAV, AIFF, FLAC or Ogg Vorbis through JUCE's readers,
// which see only the parts of the file the audio needs, checked first (see AudioPlan), with the
// length the file really holds (see HeldAudio), not the one its header claims.
// Used from one thread.
class InputAudio
{
public:
    struct OpenResult
    {
        std::unique_ptr<InputAudio> audio; // null on failure
        juce::String error;
        OpenFailure failure = OpenFailure::none;
    };

    // Opens `file` and checks that it can be rendered: a readable, supported, non-empty audio
    // file at a sample rate the processor accepts, with 1 to 64 channels. On failure the error
    // names the file as `shownName` (its quoted full path when empty) and says why.
    static OpenResult open (const juce::File& file, const juce::String& shownName = {});

    // Every refusal of open(), quick enough for the message thread before anything is asked
    // about the file: the header's checks, and whether the file holds any sample at all (the
    // chunk sizes of WAV and AIFF, the first frame of FLAC and Ogg Vorbis). The error open()
    // would give, or empty when the file passes them.
    static juce::String check (const juce::File& file, const juce::String& shownName = {});

    // Audio from a reader made elsewhere (a stream that is no file, a test's), taken as it is:
    // none of open()'s checks, no warning.
    static std::unique_ptr<InputAudio> fromReader (std::unique_ptr<juce::AudioFormatReader> reader);

    // What the user should know about the file before its notes: metadata that lies and was
    // skipped, a header that claims more audio than the file holds, or data that is damaged part
    // way. Empty when all is well.
    juce::String warning() const { return warning_; }

    double sampleRate() const noexcept { return reader_->sampleRate; }
    juce::int64 length() const noexcept { return reader_->lengthInSamples; }
    int channels() const noexcept { return (int) reader_->numChannels; }
    juce::String formatName() const { return reader_->getFormatName(); }

    // Reads `samples` samples from `position` into channels 0... of `destination`, which must
    // have at least channels() channels and `samples` samples. Converts to float.
    bool read (juce::AudioBuffer<float>& destination, juce::int64 position, int samples);

    // True once a read found the file shorter than it was when it was opened (it shrank while
    // it was read): what was read from there on is silence, not the file's audio.
    bool shrank() const noexcept;

private:
    static OpenResult openHeader (const juce::File& file, const juce::String& shown,
                                  std::unique_ptr<juce::AudioFormatReader>& reader, AudioPlan& plan,
                                  const PlannedAudioStream** view = nullptr);

    explicit InputAudio (std::unique_ptr<juce::AudioFormatReader> reader);

    std::unique_ptr<juce::AudioFormatReader> reader_;
    const PlannedAudioStream* view_ = nullptr; // the reader's stream, owned by the reader
    juce::String warning_;
};

// The processor analyses the louder of its two inputs in every analysis chunk of
// LumMIDIProcessor::chunkSamples samples (counted from the start of each block). To give a file
// with more channels the same treatment as a device with that many inputs, each chunk of the
// block feeds the two loudest channels of that chunk (in file order; equal energies keep the
// lower channel) to the two inputs. A mono file feeds both inputs; a stereo file feeds them
// unchanged.
//
// Copies `samples` samples of `source` (any number of channels, from `sourceStart`) into
// channels 0 and 1 of `stereo` (from sample 0) as described above.
void mapToStereo (const juce::AudioBuffer<float>& source, int sourceStart, int sourceChannels,
                  juce::AudioBuffer<float>& stereo, int samples);

} // namespace lum::transcription
