/*
 * Feeds generated audio through a processor block by block and gathers the MIDI it emits. The
 * other run methods end in block(), which fills the buffer, calls processBlock and advances a
 * running sample position, so message times count from the driver's first block. Call prepare()
 * before the first block; it leaves that position as it is.
 */
#include "ProcessorDriver.h"

#include <algorithm>

namespace lumtest
{

ProcessorDriver::ProcessorDriver (LumMIDIProcessor& p, int channels, int blockSize)
    : processor_ (p), channels_ (channels), blockSize_ (blockSize)
{
    audio.setSize (channels, blockSize);
    midi.ensureSize (65536); // as a careful host would, so JUCE's own growth never shows
}

void ProcessorDriver::prepare (double rate, int maxBlock)
{
    const auto announced = maxBlock > 0 ? maxBlock : blockSize_;
    processor_.setRateAndBufferSizeDetails (rate, announced);
    processor_.prepareToPlay (rate, announced);
}

std::vector<TimedMessage> ProcessorDriver::block (int samples, const std::function<float (int, int)>& source)
{
    // May reuse the old memory without clearing it, which is fine because the loop writes every
    // sample.
    audio.setSize (channels_, samples, false, false, true);
    for (int ch = 0; ch < channels_; ++ch)
        for (int s = 0; s < samples; ++s)
            audio.setSample (ch, s, source (ch, s));

    // Otherwise the last block's output would go back in as input.
    midi.clear();
    if (onCallback)
        onCallback (true);
    processor_.processBlock (audio, midi);
    if (onCallback)
        onCallback (false);
    // Must come before position advances, since the offset is this block's first sample.
    auto messages = messagesOf (midi, position);

    if (keepOutput)
        for (int ch = 0; ch < std::min (channels_, 2); ++ch)
            for (int s = 0; s < samples; ++s)
                output[(size_t) ch].push_back (audio.getSample (ch, s));

    position += samples;
    return messages;
}

std::vector<TimedMessage> ProcessorDriver::run (const std::vector<float>& signal, int blockSize)
{
    const auto size = (size_t) (blockSize > 0 ? blockSize : blockSize_);
    std::vector<TimedMessage> all;
    for (size_t start = 0; start < signal.size(); start += size)
    {
        // The last block may be shorter: 1000 samples in blocks of 512 run as 512 and 488.
        const auto n = (int) std::min (size, signal.size() - start);
        const auto* x = signal.data() + start;
        auto messages = block (n, [x] (int, int s) { return x[s]; });
        all.insert (all.end(), messages.begin(), messages.end());
    }
    return all;
}

std::vector<TimedMessage> ProcessorDriver::silence (int samples)
{
    return block (samples, [] (int, int) { return 0.0f; });
}

std::vector<TimedMessage> messagesOf (const juce::MidiBuffer& midi, long long offset)
{
    std::vector<TimedMessage> out;
    for (const auto metadata : midi)
    {
        TimedMessage m;
        m.sample = offset + metadata.samplePosition;
        m.status = metadata.data[0];
        // Bytes that a shorter message lacks read as 0.
        m.data1 = metadata.numBytes > 1 ? metadata.data[1] : 0;
        m.data2 = metadata.numBytes > 2 ? metadata.data[2] : 0;
        out.push_back (m);
    }
    return out;
}

} // namespace lumtest
