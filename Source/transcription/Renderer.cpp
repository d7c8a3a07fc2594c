/*
 * Runs an opened file through the processor block by block and gathers the take, the MIDI events
 * if wanted, and what went wrong on the way. run() reads a stretch of audio, silences what is not
 * finite, cuts the stretch into stereo blocks and passes them to processBlock(), which appends to
 * the same result. A failed read, a cancel or a shrunken file leaves the loop early but goes
 * through the same closing steps, so the take is ended and fetched then too. readingWarnings()
 * later puts that result's positions and counts into words.
 */
#include "Renderer.h"

#include "HeldAudio.h"
#include "LumMIDIProcessor.h"

#include <algorithm>
#include <cmath>

namespace lum::transcription
{
namespace
{
constexpr int processorInputs = 2; // the processor's stereo "Input" bus, as the app opens it
constexpr int readAheadSamples = 32768;
constexpr int midiBytesPerBlock = 4097 * 16; // the processor sends at most 4097 messages a block
} // namespace

juce::StringArray readingWarnings (const RenderResult& result, double rate)
{
    juce::StringArray warnings;
    // Positions are samples from the start of the file: at 48000 Hz, failedAt 98304 (the fourth
    // read of 32768) comes to 2.048 s.
    if (! result.readOk)
        warnings.add ("reading failed at " + clockText ((double) result.failedAt / rate, true)
                      + "; the notes before it are kept");
    if (result.shrankAt >= 0)
        warnings.add ("the file shrank while it was read: it ended before "
                      + clockText ((double) result.shrankAt / rate, true)
                      + ", where reading stopped; the notes before it are kept");
    if (result.nonFiniteSamples > 0)
        warnings.add (juce::String (result.nonFiniteSamples)
                      + " samples were not numbers (NaN or infinite) and were read as silence");
    return warnings;
}

Renderer::Renderer (LumMIDIProcessor& processor, int blockSize, bool keepEvents)
    : processor_ (processor), blockSize_ (std::max (1, blockSize)), keepEvents_ (keepEvents)
{
    // midi_ is reused for the whole run and clear() keeps its storage, so these 65552 bytes are
    // reserved once.
    midi_.ensureSize ((size_t) midiBytesPerBlock);
}

void Renderer::processBlock (juce::AudioBuffer<float>& block, juce::int64 position, RenderResult& result)
{
    midi_.clear();
    processor_.processBlock (block, midi_);
    if (! keepEvents_)
        return;

    for (const auto metadata : midi_)
    {
        RenderedEvent e;
        e.sample = position + metadata.samplePosition;
        // A message longer than three bytes keeps its first three; a shorter one leaves the
        // missing fields 0.
        e.status = metadata.numBytes > 0 ? metadata.data[0] : 0;
        e.data1 = metadata.numBytes > 1 ? metadata.data[1] : 0;
        e.data2 = metadata.numBytes > 2 ? metadata.data[2] : 0;
        result.events.push_back (e);
    }
}

// Works in place and counts per channel: a stereo moment with NaN on both sides adds 2.
juce::int64 Renderer::silenceNonFinite (juce::AudioBuffer<float>& audio, int channels, int samples)
{
    juce::int64 replaced = 0;
    for (int ch = 0; ch < channels; ++ch)
    {
        auto* x = audio.getWritePointer (ch);
        for (int i = 0; i < samples; ++i)
        {
            if (! std::isfinite (x[i]))
            {
                x[i] = 0.0f;
                ++replaced;
            }
        }
    }
    return replaced;
}

RenderResult Renderer::run (InputAudio& input, const Progress& progress)
{
    RenderResult result;
    const auto rate = input.sampleRate();
    const auto total = input.length();
    const auto fileChannels = input.channels();

    // Reads are a whole number of blocks, so no block straddles two reads.
    const auto blocksPerRead = std::max (1, readAheadSamples / blockSize_);
    // With blocks of 500 samples a read is 65 blocks, 32500 samples; a block size above 32768
    // makes a read of one block.
    juce::AudioBuffer<float> fileAudio (fileChannels, blocksPerRead * blockSize_);
    juce::AudioBuffer<float> device (processorInputs, blockSize_);

    processor_.setRateAndBufferSizeDetails (rate, blockSize_);
    processor_.prepareToPlay (rate, blockSize_);

    juce::AudioBuffer<float> empty (device.getArrayOfWritePointers(), processorInputs, 0);
    processBlock (empty, 0, result);

    processor_.startRecording();

    juce::int64 position = 0;
    while (position < total)
    {
        if (cancel_ != nullptr && cancel_->load())
        {
            result.cancelled = true;
            break;
        }

        const auto readLength = (int) std::min<juce::int64> (fileAudio.getNumSamples(), total - position);
        if (! input.read (fileAudio, position, readLength))
        {
            result.readOk = false;
            result.failedAt = position;
            break;
        }
        result.nonFiniteSamples += silenceNonFinite (fileAudio, fileChannels, readLength);

        for (int offset = 0; offset < readLength; offset += blockSize_)
        {
            const auto samples = std::min (blockSize_, readLength - offset);
            mapToStereo (fileAudio, offset, fileChannels, device, samples);
            // A view of device's memory, not a copy, whose length carries the shorter last block:
            // 1000 samples left go as 512 and 488.
            juce::AudioBuffer<float> block (device.getArrayOfWritePointers(), processorInputs, samples);
            processBlock (block, position + offset, result);
        }
        position += readLength;
        if (progress)
            progress (position);
        // What a reader gives past the end of a file that shrank is silence, not the file.
        if (input.shrank())
        {
            // Asked after the blocks have run, so the padded read is in the take and position is
            // its end, not the exact place of the cut.
            result.shrankAt = position;
            break;
        }
    }
    // Taken before the closing silence, which must not count as audio of the file.
    result.samples = position;

    processor_.stopRecording();
    device.clear();
    processBlock (device, position, result);

    // With the live MIDI aligned, the last events leave up to the latency after the end: the
    // device keeps running on silence until they have (the recording has stopped already).
    const auto latency = (juce::int64) processor_.liveLatencySamples();
    // The block after the stop took up blockSize_ samples, hence the added offset. A latency of
    // 1200 with blocks of 512 needs three rounds, at drained 0, 512 and 1024.
    for (juce::int64 drained = 0; drained < latency; drained += blockSize_)
        processBlock (device, position + blockSize_ + drained, result);

    processor_.releaseResources();

    result.take = processor_.snapshot();
    return result;
}

} // namespace lum::transcription
