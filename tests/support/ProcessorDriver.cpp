#include "ProcessorDriver.h"

#include <algorithm>

namespace lumtest
{

ProcessorDriver::ProcessorDriver (LumMIDIProcessor& p, int channels, int blockSize)
    : processor_ (p), channels_ (channels), blockSize_ (blockSize)
{
}

void ProcessorDriver::prepare (double rate)
{
    processor_.setRateAndBufferSizeDetails (rate, blockSize_);
    processor_.prepareToPlay (rate, blockSize_);
    buffer_.setSize (channels_, blockSize_);
    midi_.ensureSize (8192);
}

std::vector<TimedMessage> ProcessorDriver::run (const std::vector<float>& signal)
{
    std::vector<TimedMessage> out;
    for (size_t start = 0; start < signal.size(); start += (size_t) blockSize_)
    {
        const auto samples = (int) std::min<size_t> ((size_t) blockSize_, signal.size() - start);
        auto block = processBlock (signal.data() + start, samples);
        out.insert (out.end(), block.begin(), block.end());
    }
    return out;
}

std::vector<TimedMessage> ProcessorDriver::runSilence (int samples)
{
    std::vector<float> zeros ((size_t) std::max (samples, 1), 0.0f);
    return processBlock (zeros.data(), samples);
}

std::vector<TimedMessage> ProcessorDriver::processBlock (const float* source, int samples)
{
    buffer_.setSize (channels_, samples, false, false, true);
    for (int ch = 0; ch < channels_; ++ch)
        if (samples > 0)
            buffer_.copyFrom (ch, 0, source, samples);
    midi_.clear();
    processor_.processBlock (buffer_, midi_);

    std::vector<TimedMessage> out;
    for (const auto metadata : midi_)
    {
        const auto* data = metadata.data;
        TimedMessage m;
        m.sample = position_ + metadata.samplePosition;
        m.status = data[0];
        m.data1 = metadata.numBytes > 1 ? data[1] : 0;
        m.data2 = metadata.numBytes > 2 ? data[2] : 0;
        out.push_back (m);
    }
    position_ += samples;
    return out;
}

} // namespace lumtest
