#pragma once

#include <vector>

namespace lum
{

// A fixed delay for the processor's audio output, so that the monitored voice and the preview
// instrument stay with the delayed MIDI stream they belong to. The input always goes into the
// ring; with a delay of 0 every sample comes out as it went in, untouched.
//
// Threads: constructed (and its memory taken) on the thread that makes the processor;
// everything else runs on the audio thread and never allocates.
class AudioDelay
{
public:
    static constexpr int channels = 2;

    explicit AudioDelay (int maxDelaySamples);

    int maxDelay() const noexcept { return size_ - 1; }
    void setDelay (int samples) noexcept;
    int delay() const noexcept { return delay_; }

    // Forgets the audio heard so far: after it, a delay starts from silence.
    void clear() noexcept;

    // `count` samples from `start` of each of the first two channels, delayed in place.
    void process (float* const* data, int numChannels, int start, int count) noexcept;

private:
    void keep (const float* x, int count, float* ring) const noexcept;

    std::vector<float> ring_; // channels rings of size_ samples, one after the other
    int size_ = 1;
    int write_ = 0;
    int delay_ = 0;
};

} // namespace lum
