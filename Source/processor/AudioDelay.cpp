#include "AudioDelay.h"

#include <algorithm>

namespace lum
{

AudioDelay::AudioDelay (int maxDelaySamples)
    : ring_ ((size_t) channels * (size_t) (std::max (maxDelaySamples, 0) + 1), 0.0f),
      size_ (std::max (maxDelaySamples, 0) + 1)
{
}

void AudioDelay::setDelay (int samples) noexcept
{
    delay_ = std::clamp (samples, 0, size_ - 1);
}

void AudioDelay::clear() noexcept
{
    std::fill (ring_.begin(), ring_.end(), 0.0f);
    write_ = 0;
}

void AudioDelay::process (float* const* data, int numChannels, int start, int count) noexcept
{
    const auto used = std::min (numChannels, channels);

    // Without a delay the audio stays as it is; the ring only keeps it for a delay to come.
    if (delay_ == 0)
    {
        for (int ch = 0; ch < used; ++ch)
            keep (data[ch] + start, count, ring_.data() + (size_t) ch * (size_t) size_);

        write_ = (write_ + count) % size_;
        return;
    }

    for (int ch = 0; ch < used; ++ch)
    {
        auto* ring = ring_.data() + (size_t) ch * (size_t) size_;
        auto* x = data[ch] + start;
        auto w = write_;
        auto r = (write_ - delay_ + size_) % size_;

        for (int s = 0; s < count; ++s)
        {
            ring[w] = x[s];
            x[s] = ring[r];
            w = w + 1 == size_ ? 0 : w + 1;
            r = r + 1 == size_ ? 0 : r + 1;
        }
    }

    write_ = (write_ + count) % size_;
}

void AudioDelay::keep (const float* x, int count, float* ring) const noexcept
{
    // Two copies at most: up to the end of the ring, then from its start.
    for (int done = 0; done < count;)
    {
        const auto at = (write_ + done) % size_;
        const auto n = std::min (count - done, size_ - at);
        std::copy (x + done, x + done + n, ring + at);
        done += n;
    }
}

} // namespace lum
