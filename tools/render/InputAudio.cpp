/*
 * Opens an audio file for reading and brings its channels to stereo. open checks the path, the
 * bytes, the format, the channel count, the rate and the length in that order, and builds an
 * InputAudio only when all of them pass, so the reader it hands over is never null. mapToStereo
 * works on sample buffers alone and picks two channels by energy when there are more than two.
 */
#include "InputAudio.h"

#include "ExitCodes.h"

#include <cmath>

namespace lumrender
{
namespace
{
constexpr double lowestRate = 8000.0;    // the processor runs any other rate at 48000 Hz,
constexpr double highestRate = 384000.0; // which would put every note at the wrong time

InputAudio::OpenResult failure (int exitCode, juce::String error)
{
    InputAudio::OpenResult result;
    result.exitCode = exitCode;
    result.error = std::move (error);
    return result;
}

juce::String supportedFormats (const juce::AudioFormatManager& formats)
{
    juce::StringArray names;
    // Each name is cut before " file", so "WAV file" is listed as "WAV"; a name without that
    // ending stays whole.
    for (int i = 0; i < formats.getNumKnownFormats(); ++i)
        names.add (formats.getKnownFormat (i)->getFormatName().upToFirstOccurrenceOf (" file", false, true));
    return names.joinIntoString (", ");
}

double energy (const float* samples, int count) noexcept
{
    double sum = 0.0;
    for (int i = 0; i < count; ++i)
    {
        const auto x = samples[i];
        // One NaN would make the whole sum NaN, which loses every comparison in loudestPair, and
        // an infinity would drown all other channels; such samples count as silence.
        if (std::isfinite (x))
            sum += (double) x * (double) x;
    }
    return sum;
}

// The two loudest channels over [start, start + count), lower index first.
std::pair<int, int> loudestPair (const juce::AudioBuffer<float>& source, int channels, int start, int count)
{
    int best = 0, second = 1;
    // Starting below zero lets silent channels take a place: with energies 0, 0, 0 the pair is 0
    // and 1. The comparisons are strict, so the lower index wins a tie. Energies 0.1, 0.9, 0.5
    // give channels 1 and 2.
    double bestEnergy = -1.0, secondEnergy = -1.0;
    for (int ch = 0; ch < channels; ++ch)
    {
        const auto e = energy (source.getReadPointer (ch, start), count);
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
    // Ordering by index instead of loudness keeps each channel on its side when the two swap in
    // loudness from one chunk to the next.
    return { std::min (best, second), std::max (best, second) };
}
} // namespace

InputAudio::InputAudio (std::unique_ptr<juce::AudioFormatReader> reader) : reader_ (std::move (reader)) {}

InputAudio::OpenResult InputAudio::open (const juce::File& file)
{
    const auto shown = "'" + file.getFullPathName() + "'";
    if (file.isDirectory())
        return failure (exitUnreadableInput, "cannot read " + shown + ": it is a folder, not an audio file");
    if (! file.existsAsFile())
        return failure (exitUnreadableInput, "cannot read " + shown + ": no such file");

    {
        // Opened only to learn the system's own reason, such as missing permission, which a null
        // reader would not tell. The braces close it before the reader opens the file.
        juce::FileInputStream probe (file);
        if (probe.failedToOpen())
            return failure (exitUnreadableInput, "cannot read " + shown + ": " + probe.getStatus().getErrorMessage());
    }
    if (file.getSize() == 0)
        return failure (exitEmptyInput, shown + " is empty (0 bytes)");

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
        return failure (exitUnreadableInput, "cannot read " + shown + ": not an audio file in a supported format ("
                                                 + supportedFormats (formats) + ")");

    if (reader->numChannels < 1)
        return failure (exitUnreadableInput, "cannot read " + shown + ": the file declares no audio channels");

    const auto rate = reader->sampleRate;
    // NaN is neither below nor above a limit and would pass both comparisons, so isfinite has to
    // be asked as well. Both limits themselves are accepted.
    if (! std::isfinite (rate) || rate < lowestRate || rate > highestRate)
        return failure (exitUnreadableInput, shown + " has a sample rate of " + juce::String (rate) + " Hz; "
                                                 + "LumMIDI works at " + juce::String ((int) lowestRate) + " to "
                                                 + juce::String ((int) highestRate) + " Hz");

    // A file can have a valid header and still declare no samples; it ends with the same exit code
    // as a file of 0 bytes.
    if (reader->lengthInSamples <= 0)
        return failure (exitEmptyInput, shown + " contains no audio (0 samples)");

    OpenResult result;
    result.audio.reset (new InputAudio (std::move (reader)));
    return result;
}

bool InputAudio::read (juce::AudioBuffer<float>& destination, juce::int64 position, int samples)
{
    // Checked in debug builds only: the reader writes through raw pointers, so the caller must
    // bring a buffer that is large enough.
    jassert (destination.getNumChannels() >= channels() && destination.getNumSamples() >= samples);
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
    // The pair is chosen anew for each chunk, and the last chunk may be shorter. Chunks are
    // counted from sourceStart, so the place where a call begins decides where the choice can
    // change.
    for (int start = 0; start < samples; start += analysisChunk)
    {
        const auto count = std::min (analysisChunk, samples - start);
        const auto [first, second] = loudestPair (source, sourceChannels, sourceStart + start, count);
        stereo.copyFrom (0, start, source, first, sourceStart + start, count);
        stereo.copyFrom (1, start, source, second, sourceStart + start, count);
    }
}

} // namespace lumrender
