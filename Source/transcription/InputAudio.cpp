/*
 * Turns an audio file into an opened reader through a chain of checks, each of which ends in a
 * sentence the user can read. openHeader() does the checks that need just the file's layout and
 * the reader's header fields; open() and check() both begin with it and then measure the held
 * audio through a second stream built from the same plan. open() measures in full and puts the
 * result into the reader's lengthInSamples, which length() then reports, while check() stops at
 * the first sample. Once blocks are read, mapToStereo() lays their channels onto two.
 */
#include "InputAudio.h"

#include "HeldAudio.h"
#include "LumMIDIProcessor.h"
#include "PlannedAudioStream.h"
#include "VorbisReader.h"

#include <cmath>
#include <cstring>
#include <sys/stat.h>

namespace lum::transcription
{
namespace
{
constexpr double lowestRate = 8000.0;    // the processor runs any other rate at 48000 Hz,
constexpr double highestRate = 384000.0; // which would put every note at the wrong time

// More channels than any vocal recording has; it bounds the read buffers (channels x samples)
// and keeps a frame within what JUCE's WAV reader reads in one step.
constexpr unsigned int maxChannels = 64;

// JUCE's WAV reader reads the 16-bit channel count as a signed number: 65535 arrives as
// 0xFFFFFFFF. The file's own number is the one to show.
unsigned int declaredChannels (const juce::AudioFormatReader& reader)
{
    // Masking keeps the low 16 bits: a count of 40000 (0x9C40) that arrives sign-extended as
    // 0xFFFF9C40 is shown as 40000 again, and counts up to 65535 pass unchanged.
    return reader.numChannels > 0xffffu ? (reader.numChannels & 0xffffu) : reader.numChannels;
}

bool isRegularFile (const juce::File& file)
{
    struct stat info
    {};
    // stat() asks about the path without opening it, which matters because opening a named pipe
    // can block until something writes to it. It follows symbolic links, so a link to a regular
    // file passes.
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
}

// JUCE's WAV and AIFF readers convert 8, 16, 24 and 32-bit samples; any other size would be read
// as garbage or not at all.
bool hasReadableSampleSize (const juce::AudioFormatReader& reader)
{
    const auto format = reader.getFormatName();
    // FLAC and Ogg Vorbis pass whatever bitsPerSample they report, since the limit concerns the
    // two formats whose raw samples are converted by size.
    if (! (format.startsWith ("WAV") || format.startsWith ("AIFF")))
        return true;
    return reader.bitsPerSample == 8 || reader.bitsPerSample == 16 || reader.bitsPerSample == 24
           || reader.bitsPerSample == 32;
}

// At most one remark comes back, the most serious first: damage, then wrong Ogg positions, then a
// plain difference in length. The rate divides, so it must not be 0; openHeader() has already held
// it to at least 8000.
juce::String describeHeldAudio (const HeldAudio& held, double rate)
{
    if (held.damage.isNotEmpty())
        return "the audio data is damaged after " + clockText ((double) held.heldSamples / rate, true) + " ("
               + held.damage.toLowerCase() + "); reading stops there and the notes before it are kept";
    if (held.positionsWrong)
        return "the Ogg pages' positions are wrong (the last one claims "
               + (held.declaredSamples >= 0 ? clockText ((double) held.declaredSamples / rate, true) + " of audio"
                                            : juce::String ("a negative length"))
               + "); the stream decodes to " + clockText ((double) held.heldSamples / rate, true) + ", all of it read";
    // A negative declared length means the header claims nothing, so there is nothing to
    // contradict and no remark.
    if (held.declaredSamples < 0 || held.declaredSamples == held.heldSamples)
        return {};
    // Whole seconds cannot show a difference of less than one: then the samples say it.
    auto declared = clockText ((double) held.declaredSamples / rate, true);
    auto holds = clockText ((double) held.heldSamples / rate, true);
    // For example, 96000 declared and 96100 held samples at 48000 Hz both show as 0:00:02, so the
    // sample counts are appended to tell them apart.
    if (declared == holds)
    {
        declared << " (" << held.declaredSamples << " samples)";
        holds << " (" << held.heldSamples << " samples)";
    }
    return "header says " + declared + " of audio, the file holds " + holds + "; reading what is there";
}

juce::String noAudioText (const juce::String& shown)
{
    return shown + " contains no audio (0 samples)";
}

InputAudio::OpenResult failure (OpenFailure why, juce::String error)
{
    InputAudio::OpenResult result;
    result.failure = why;
    result.error = std::move (error);
    return result;
}

std::unique_ptr<juce::AudioFormat> formatFor (AudioPlan::Format format)
{
    switch (format)
    {
        case AudioPlan::Format::wav: return std::make_unique<juce::WavAudioFormat>();
        case AudioPlan::Format::aiff: return std::make_unique<juce::AiffAudioFormat>();
        case AudioPlan::Format::flac: return std::make_unique<juce::FlacAudioFormat>();
        case AudioPlan::Format::oggVorbis: return std::make_unique<juce::OggVorbisAudioFormat>();
        case AudioPlan::Format::unknown: break;
    }
    // A null result tells openHeader() that nobody takes the stream, which it must then delete
    // itself.
    return nullptr;
}

InputAudio::OpenResult tooManyChannels (const juce::String& shown, unsigned int channels)
{
    return failure (OpenFailure::unreadable, "cannot read " + shown + ": it has " + juce::String (channels)
                                                 + " channels; LumMIDI reads up to " + juce::String (maxChannels));
}

juce::String supportedFormats (const juce::AudioFormatManager& formats)
{
    juce::StringArray names;
    // The suffix is cut from each name, so "WAV file" is listed as "WAV".
    for (int i = 0; i < formats.getNumKnownFormats(); ++i)
        names.add (formats.getKnownFormat (i)->getFormatName().upToFirstOccurrenceOf (" file", false, true));
    return names.joinIntoString (", ");
}

double energy (const float* samples, int count) noexcept
{
    double sum = 0.0;
    for (int i = 0; i < count; ++i)
    {
        // One NaN would make the whole sum NaN, which loses every comparison in loudestPair(), and
        // one infinity would beat any real signal. Such samples count as silence. The sum is a
        // double because the square of a large float does not fit in a float.
        const auto x = samples[i];
        if (std::isfinite (x))
            sum += (double) x * (double) x;
    }
    return sum;
}

// The two loudest channels over [start, start + count), lower index first.
std::pair<int, int> loudestPair (const juce::AudioBuffer<float>& source, int channels, int start, int count)
{
    int best = 0, second = 1;
    // Starting below zero lets a silent channel, with energy 0, still take a place. Any two or
    // more channels therefore give two different indices; with all of them silent the result is 0
    // and 1.
    double bestEnergy = -1.0, secondEnergy = -1.0;
    for (int ch = 0; ch < channels; ++ch)
    {
        const auto e = energy (source.getReadPointer (ch, start), count);
        // A new loudest channel pushes the former one down to second place. Energies 1, 5, 3 go
        // from best 0, to best 1 with second 0, to best 1 with second 2, and the pair is (1, 2).
        if (e > bestEnergy)
        {
            second = best;
            secondEnergy = bestEnergy;
            best = ch;
            bestEnergy = e;
        }
        else if (e > secondEnergy)
        {
            second = ch;
            secondEnergy = e;
        }
    }
    // Sorting by index keeps the two outputs from swapping sides when the same two channels trade
    // places in loudness from one chunk to the next.
    return { std::min (best, second), std::max (best, second) };
}
} // namespace

InputAudio::InputAudio (std::unique_ptr<juce::AudioFormatReader> reader) : reader_ (std::move (reader)) {}

std::unique_ptr<InputAudio> InputAudio::fromReader (std::unique_ptr<juce::AudioFormatReader> reader)
{
    jassert (reader != nullptr);
    return std::unique_ptr<InputAudio> (new InputAudio (std::move (reader)));
}

InputAudio::OpenResult InputAudio::open (const juce::File& file, const juce::String& shownName)
{
    const auto shown = shownName.isNotEmpty() ? shownName : "'" + file.getFullPathName() + "'";
    std::unique_ptr<juce::AudioFormatReader> reader;
    AudioPlan plan;
    const PlannedAudioStream* readerView = nullptr;
    // The sign of refusal is the null reader, not the returned result, which also comes back on
    // success but then holds no error.
    if (auto refused = openHeader (file, shown, reader, plan, &readerView); reader == nullptr)
        return refused;

    // From here on the reader's length is what the file holds, whatever its header says.
    PlannedAudioStream view (file, plan);
    // Measuring moves its stream's position, so it gets a stream of its own and leaves the one
    // inside the reader alone.
    const auto held = measureHeldAudio (view, *reader);
    // Damage before the first sample is tested ahead of plain emptiness; otherwise a broken file
    // would be reported as one with no audio.
    if (held.heldSamples <= 0 && held.damage.isNotEmpty())
        return failure (OpenFailure::unreadable, "cannot read " + shown + ": " + held.damage);
    if (held.heldSamples <= 0)
        return failure (OpenFailure::empty, noAudioText (shown));
    reader->lengthInSamples = held.heldSamples;

    OpenResult result;
    result.audio.reset (new InputAudio (std::move (reader)));
    // This is the stream inside the reader, which shrank() asks later. The measuring stream above
    // ends with this function and must not be kept.
    result.audio->view_ = readerView;
    juce::StringArray remarks;
    if (! plan.skipped.empty())
        remarks.add ("metadata skipped: " + juce::String (plan.skipped));
    remarks.add (describeHeldAudio (held, result.audio->sampleRate()));
    // describeHeldAudio() gives an empty string when there is nothing to say; left in, it would
    // add a stray "; " to the warning.
    remarks.removeEmptyStrings();
    result.audio->warning_ = remarks.joinIntoString ("; ");
    return result;
}

juce::String InputAudio::check (const juce::File& file, const juce::String& shownName)
{
    const auto shown = shownName.isNotEmpty() ? shownName : "'" + file.getFullPathName() + "'";
    std::unique_ptr<juce::AudioFormatReader> reader;
    AudioPlan plan;
    if (auto refused = openHeader (file, shown, reader, plan); reader == nullptr)
        return refused.error;

    // A file with no sample gives no notes: that is known from its chunk sizes, or from the
    // first frame of a compressed stream, long before the whole file is decoded.
    PlannedAudioStream view (file, plan);
    // With `enough` at 1, a compressed file is not decoded to its end just to learn that it has a
    // sample.
    if (measureHeldAudio (view, *reader, 1).heldSamples <= 0)
        return noAudioText (shown);
    return {};
}

// Everything open() checks before it measures the audio the file holds; `reader` is set when
// all is well, and `plan` says what of the file the reader sees.
InputAudio::OpenResult InputAudio::openHeader (const juce::File& file, const juce::String& shown,
                                               std::unique_ptr<juce::AudioFormatReader>& result, AudioPlan& plan,
                                               const PlannedAudioStream** view)
{
    // Folders are tested first because existsAsFile() is false for them too, and the user would be
    // told that no such file exists.
    if (file.isDirectory())
        return failure (OpenFailure::unreadable, "cannot read " + shown + ": it is a folder, not an audio file");
    if (! file.existsAsFile())
        return failure (OpenFailure::unreadable, "cannot read " + shown + ": no such file");
    if (! isRegularFile (file))
        return failure (OpenFailure::unreadable,
                        "cannot read " + shown + ": it is not a regular file (a device or a pipe)");

    {
        // Opened just to get the system's own reason, such as missing permission, before anything
        // else tries to read. The scope closes it again.
        juce::FileInputStream probe (file);
        if (probe.failedToOpen())
            return failure (OpenFailure::unreadable,
                            "cannot read " + shown + ": " + probe.getStatus().getErrorMessage());
    }
    if (file.getSize() == 0)
        return failure (OpenFailure::empty, shown + " is empty (0 bytes)");

    // The file's structure is walked before any reader parses it, and the reader sees only what
    // the audio needs (see AudioPlan).
    {
        FileByteSource source (file);
        plan = planAudioFile (source);
    }
    if (! plan.error.empty())
        return failure (OpenFailure::unreadable, "cannot read " + shown + ": " + juce::String (plan.error));
    // Tested on the plan's count so that no reader is created for a file with too many channels.
    // The reader's own count is tested again below.
    if (plan.declaredChannels > (int) maxChannels)
        return tooManyChannels (shown, (unsigned int) plan.declaredChannels);

    // The format is recognised from the bytes, whatever the file's extension says.
    juce::AudioFormatManager formats;
    // This manager just supplies the format names for the refusal below; the reader itself is
    // chosen by plan.format.
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader;
    if (! plan.unsupportedEncoding.empty())
        return failure (OpenFailure::unreadable, "cannot read " + shown + ": its samples are "
                                                     + juce::String::fromUTF8 (plan.unsupportedEncoding.c_str())
                                                     + juce::String::fromUTF8 (", which are not supported (LumMIDI "
                                                                               "reads integer, float, A-law and µ-law "
                                                                               "samples)"));
    // A raw pointer, because createReaderFor() takes the stream over and, given true, deletes it
    // when it cannot make a reader. A format without a reader has no taker, so that branch deletes
    // it here.
    auto* stream = new PlannedAudioStream (file, plan);
    // After a refusal this pointer may refer to a deleted stream, so a caller may use it only when
    // the reader came back set.
    if (view != nullptr)
        *view = stream;
    if (plan.format == AudioPlan::Format::oggVorbis)
        reader = VorbisReader::open (stream);
    else if (auto format = formatFor (plan.format))
        reader.reset (format->createReaderFor (stream, true));
    else
        delete stream;
    if (reader == nullptr)
        return failure (OpenFailure::unreadable,
                        shown + " is not an audio file LumMIDI can read (it reads " + supportedFormats (formats) + ")");

    // Later code relies on at least one channel: mapToStereo() asserts it and copies from channel
    // 0.
    if (reader->numChannels < 1)
        return failure (OpenFailure::unreadable, "cannot read " + shown + ": the file declares no audio channels");
    if (reader->numChannels > maxChannels)
        return tooManyChannels (shown, declaredChannels (*reader));
    if (! hasReadableSampleSize (*reader))
        return failure (OpenFailure::unreadable, "cannot read " + shown + ": it stores "
                                                     + juce::String (reader->bitsPerSample)
                                                     + "-bit samples; LumMIDI reads 8, 16, 24 and 32-bit ones");

    const auto rate = reader->sampleRate;
    // The finite test is needed for NaN, which is neither below the lowest rate nor above the
    // highest and would otherwise pass. Both limits themselves are accepted.
    if (! std::isfinite (rate) || rate < lowestRate || rate > highestRate)
        return failure (OpenFailure::unreadable, shown + " has a sample rate of " + juce::String (rate) + " Hz; "
                                                     + "LumMIDI works at " + juce::String ((int) lowestRate) + " to "
                                                     + juce::String ((int) highestRate) + " Hz");

    // Handed over after the last check, so any refusal above destroys the local reader and leaves
    // the caller's null.
    result = std::move (reader);
    return {};
}

bool InputAudio::shrank() const noexcept
{
    // Audio made by fromReader() has no view, so it never reports a shrunken file.
    return view_ != nullptr && view_->foundCut();
}

bool InputAudio::read (juce::AudioBuffer<float>& destination, juce::int64 position, int samples)
{
    jassert (destination.getNumChannels() >= channels() && destination.getNumSamples() >= samples);
    // getArrayOfWritePointers() also clears the buffer's note that it is silent; JUCE's later
    // copies from the buffer would otherwise skip the new samples.
    return reader_->read (destination.getArrayOfWritePointers(), channels(), position, samples);
}

void mapToStereo (const juce::AudioBuffer<float>& source, int sourceStart, int sourceChannels,
                  juce::AudioBuffer<float>& stereo, int samples)
{
    jassert (stereo.getNumChannels() >= 2 && sourceChannels >= 1);
    if (sourceChannels == 1)
    {
        stereo.copyFrom (0, 0, source, 0, sourceStart, samples);
        stereo.copyFrom (1, 0, source, 0, sourceStart, samples);
        return;
    }
    if (sourceChannels == 2)
    {
        stereo.copyFrom (0, 0, source, 0, sourceStart, samples);
        stereo.copyFrom (1, 0, source, 1, sourceStart, samples);
        return;
    }
    constexpr int chunk = LumMIDIProcessor::chunkSamples;
    // Chunks are counted from the block's start, not from sourceStart, and the last may be
    // shorter: a block of two and a half chunks is mapped in three steps, each with its own choice
    // of channels.
    for (int start = 0; start < samples; start += chunk)
    {
        const auto count = std::min (chunk, samples - start);
        const auto [first, second] = loudestPair (source, sourceChannels, sourceStart + start, count);
        // sourceStart shifts the source side alone; the output is filled from sample 0.
        stereo.copyFrom (0, start, source, first, sourceStart + start, count);
        stereo.copyFrom (1, start, source, second, sourceStart + start, count);
    }
}

} // namespace lum::transcription
