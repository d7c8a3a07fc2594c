#include "PitchEngine.h"

#include <algorithm>
#include <cmath>

namespace lum
{
namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr float flushLimit = 1.0e-20f;
constexpr float inputLimit = 16.0f;
constexpr int ringMask = PitchEngine::ringSize - 1;
constexpr int newestHalf = PitchEngine::historySize / 2;
constexpr int blockSamples = 64;             // decimated samples between two analyses
constexpr int longestLag = newestHalf - 2;   // keeps lag + 1 inside the window
constexpr double silenceMeanSquare = 1.0e-8; // -80 dB
constexpr double lowpassHz = 1800.0;
constexpr double lowestHz = 55.0;
constexpr double highestHz = 1000.0;

bool acceptedRate (double rate) noexcept
{
    return std::isfinite (rate) && rate >= 8000.0 && rate <= 384000.0;
}

int decimationFor (double rate) noexcept
{
    const auto factor = (int) std::lround (rate / 12000.0);
    return factor < 2 ? 1 : factor;
}

float conditionedInput (const float* channel, int index) noexcept
{
    if (channel == nullptr)
        return 0.0f;

    const auto x = channel[index];
    if (! std::isfinite (x))
        return 0.0f;
    return x < -inputLimit ? -inputLimit : (x > inputLimit ? inputLimit : x);
}

float flushed (float state) noexcept
{
    return std::fabs (state) < flushLimit ? 0.0f : state;
}

// Squared difference between one block of the window and the same span `lag` samples
// earlier. Each difference is taken in single precision, then squared (exactly) and summed in
// double. Independent partial sums leave the compiler free to vectorise; the order of a double
// sum is not part of the result's contract.
double blockDifference (const float* block, int lag) noexcept
{
    constexpr int lanes = 8;
    const float* older = block - lag;
    double partial[lanes] {};

    for (int k = 0; k < blockSamples; k += lanes)
    {
        for (int j = 0; j < lanes; ++j)
        {
            const auto difference = (double) (block[k + j] - older[k + j]);
            partial[j] += difference * difference;
        }
    }

    return ((partial[0] + partial[1]) + (partial[2] + partial[3]))
           + ((partial[4] + partial[5]) + (partial[6] + partial[7]));
}
} // namespace

PitchEngine::PitchEngine() noexcept = default;

void PitchEngine::prepare (double sampleRate, int /*blockSize*/) noexcept
{
    rateSupported_ = acceptedRate (sampleRate);
    sampleRate_ = rateSupported_ ? sampleRate : 48000.0;
    decimationFactor_ = decimationFor (sampleRate_);
    analysisInterval_ = 64 * decimationFactor_;
    latency_ = historySize * decimationFactor_;
    filterCoefficient_ = (float) (1.0 - std::exp (-2.0 * pi * lowpassHz / sampleRate_));

    const auto stored = parameters_;
    setParameters (stored);
    reset();
}

void PitchEngine::setParameters (const PitchParameters& p) noexcept
{
    parameters_ = p;
    auto& q = parameters_;
    q.key = PitchMath::wrapKey (p.key);
    q.scale = p.scale < 0 ? 0 : (p.scale > 5 ? 5 : p.scale);
    q.customMask = (std::uint16_t) (p.customMask & PitchMath::allPitchClasses);
    q.retuneMs = PitchMath::finiteClamp (p.retuneMs, 0.0f, 1000.0f, 30.0f);
    q.amount = PitchMath::finiteClamp (p.amount, 0.0f, 1.0f, 1.0f);
    q.humanize = PitchMath::finiteClamp (p.humanize, 0.0f, 1.0f, 0.2f);
    q.tracking = PitchMath::finiteClamp (p.tracking, 0.0f, 1.0f, 0.5f);
    q.transposeSemitones = PitchMath::finiteClamp (p.transposeSemitones, -12.0f, 12.0f, 0.0f);
    q.vibratoCents = PitchMath::finiteClamp (p.vibratoCents, 0.0f, 100.0f, 0.0f);
    q.vibratoRateHz = PitchMath::finiteClamp (p.vibratoRateHz, 0.1f, 12.0f, 5.0f);
    q.midiTargetMidi = PitchMath::finiteClamp (p.midiTargetMidi, -1.0f, 127.0f, -1.0f);
}

void PitchEngine::reset() noexcept
{
    for (auto& channel : delay_)
        channel.fill (0.0f);
    history_.fill (0.0f);
    analysis_.fill (0.0f);
    difference_.fill (0.0f);
    historyWrite_ = 0;
    historyCount_ = 0;
    decimation_ = 0;
    write_ = 0;
    analysisCountdown_ = analysisInterval_;
    lowpass1_ = 0.0f;
    lowpass2_ = 0.0f;
    blocksContinue_ = false;
    clearOutputs();
}

void PitchEngine::process (float* const* channels, int numChannels, int numSamples) noexcept
{
    if (channels == nullptr || numChannels <= 0 || numSamples <= 0)
        return;

    float* const first = channels[0];
    const auto stereo = numChannels >= 2;
    float* const second = stereo ? channels[1] : nullptr;

    for (int i = 0; i < numSamples; ++i)
    {
        const auto x = conditionedInput (first, i);
        delay_[0][(size_t) write_] = x;
        if (stereo)
            delay_[1][(size_t) write_] = conditionedInput (second, i);

        lowpass1_ += (x - lowpass1_) * filterCoefficient_;
        lowpass2_ += (lowpass1_ - lowpass2_) * filterCoefficient_;
        lowpass1_ = flushed (lowpass1_);
        lowpass2_ = flushed (lowpass2_);

        if (++decimation_ >= decimationFactor_)
        {
            decimation_ = 0;
            history_[(size_t) historyWrite_] = lowpass2_;
            historyWrite_ = (historyWrite_ + 1) % historySize;
            if (historyCount_ < historySize)
                ++historyCount_;
        }

        if (--analysisCountdown_ <= 0)
        {
            analyse();
            analysisCountdown_ = analysisInterval_;
        }

        const auto read = (size_t) ((write_ - latency_) & ringMask);
        if (first != nullptr)
            first[i] = delay_[0][read];
        if (second != nullptr)
            second[i] = delay_[1][read];

        write_ = (write_ + 1) & ringMask;
    }
}

void PitchEngine::clearOutputs() noexcept
{
    detected_ = -1.0f;
    target_ = -1.0f;
    confidence_ = 0.0f;
    octaveBelow_ = 0.0f;
}

void PitchEngine::analyse() noexcept
{
    if (! ((parameters_.enabled || parameters_.analyseWhenBypassed) && rateSupported_))
    {
        advanceBlocks (false);
        clearOutputs();
        return;
    }

    if (! copyWindow())
    {
        advanceBlocks (false);
        return;
    }

    if (windowIsSilent())
    {
        advanceBlocks (false);
        clearOutputs();
        return;
    }

    advanceBlocks (true);

    const auto lag =
        findPeriodLag (shortestLag(), longestSearchedLag(), PitchMath::detectionThreshold (parameters_.tracking));
    if (lag < 0)
    {
        clearOutputs();
        return;
    }

    const auto hz = analysisRate() / (double) refineLag (lag);
    detected_ = (float) PitchMath::midiFromHz (hz);

    const auto confidence = 1.0f - difference_[(size_t) lag];
    confidence_ = confidence < 0.0f ? 0.0f : (confidence > 1.0f ? 1.0f : confidence);
    if (readsOctaveBelow_)
        readOctaveBelow (lag);
    else
        octaveBelow_ = 0.0f;

    const auto note = parameters_.midiTargetMidi >= 0.0f ? parameters_.midiTargetMidi : nearestNote (detected_);
    target_ = note + parameters_.transposeSemitones;
}

// Called once per analysis: 64 new decimated samples have arrived, so the oldest block leaves
// the newest half and a new one enters. Kept sums survive only across consecutive analyses
// that use them; anything else starts the blocks over.
void PitchEngine::advanceBlocks (bool analysed) noexcept
{
    if (analysed && blocksContinue_)
    {
        newestBlock_ = (newestBlock_ + 1) % blockCount;
        blockLags_[(size_t) newestBlock_] = 0;
    }
    else
    {
        blockLags_.fill (0);
    }
    blocksContinue_ = analysed;
}

bool PitchEngine::copyWindow() noexcept
{
    if (historyCount_ < historySize)
        return false;

    // The oldest sample sits at the write position: copy the two runs of the ring in order.
    const auto oldestRun = historySize - historyWrite_;
    std::copy_n (history_.begin() + historyWrite_, oldestRun, analysis_.begin());
    std::copy_n (history_.begin(), historyWrite_, analysis_.begin() + oldestRun);
    return true;
}

bool PitchEngine::windowIsSilent() const noexcept
{
    auto sum = 0.0;
    for (int k = newestHalf; k < historySize; ++k)
    {
        const auto x = analysis_[(size_t) k];
        sum += (double) (x * x);
    }
    return sum / newestHalf < silenceMeanSquare;
}

// d(lag) over the newest half of the window, oldest block first, from the kept block sums;
// a block's sum for this lag is computed the first time it is needed.
double PitchEngine::squaredDifferenceAt (int lag) noexcept
{
    auto d = 0.0;
    for (int j = 0; j < blockCount; ++j)
    {
        const auto slot = (size_t) ((newestBlock_ + 1 + j) % blockCount);
        auto& sums = blockSums_[slot];
        if (blockLags_[slot] < lag)
        {
            sums[(size_t) lag] = blockDifference (analysis_.data() + newestHalf + j * blockSamples, lag);
            blockLags_[slot] = lag;
        }
        d += sums[(size_t) lag];
    }
    return d;
}

// The first lag from minLag upward whose normalised difference lies below the threshold and is
// not greater than the next one; -1 when there is none up to maxLag.
int PitchEngine::findPeriodLag (int minLag, int maxLag, float threshold) noexcept
{
    difference_[0] = 1.0f;
    auto cumulative = 0.0;

    for (int lag = 1; lag <= maxLag + 1; ++lag)
    {
        const auto d = squaredDifferenceAt (lag);
        cumulative += d;
        difference_[(size_t) lag] = cumulative > 1.0e-20 ? (float) (d * lag / cumulative) : 1.0f;
        cumulative_ = cumulative;
        differenceTop_ = lag;

        if (lag > minLag)
        {
            const auto previous = difference_[(size_t) lag - 1];
            if (previous < threshold && difference_[(size_t) lag] >= previous)
                return lag - 1;
        }
    }

    return -1;
}

float PitchEngine::refineLag (int lag) const noexcept
{
    const auto a = difference_[(size_t) lag - 1];
    const auto b = difference_[(size_t) lag];
    const auto c = difference_[(size_t) lag + 1];
    const auto den = a - 2.0f * b + c;

    auto shift = 0.0f;
    if (std::fabs (den) > 1.0e-10f)
    {
        shift = (a - c) * 0.5f / den;
        shift = shift < -0.5f ? -0.5f : (shift > 0.5f ? 0.5f : shift);
    }
    return (float) lag + shift;
}

// How clear the period is at twice the chosen lag: a reading that slipped an octave up (a
// voice whose second harmonic leads) shows the longer period more clearly still. The difference
// is continued past where the search stopped, when the octave below fits in the window.
void PitchEngine::readOctaveBelow (int lag) noexcept
{
    const auto below = 2 * lag;
    if (below > longestLag)
    {
        octaveBelow_ = 0.0f;
        return;
    }
    for (int l = differenceTop_ + 1; l <= below + 1; ++l)
    {
        const auto d = squaredDifferenceAt (l);
        cumulative_ += d;
        difference_[(size_t) l] = cumulative_ > 1.0e-20 ? (float) (d * l / cumulative_) : 1.0f;
        differenceTop_ = l;
    }
    const auto d =
        std::min ({ difference_[(size_t) below - 1], difference_[(size_t) below], difference_[(size_t) below + 1] });
    octaveBelow_ = std::clamp (1.0f - d, 0.0f, 1.0f);
}

double PitchEngine::analysisRate() const noexcept
{
    return sampleRate_ / decimationFactor_;
}

int PitchEngine::shortestLag() const noexcept
{
    const auto lag = (int) (analysisRate() / highestHz);
    return lag < 3 ? 2 : lag;
}

int PitchEngine::longestSearchedLag() const noexcept
{
    return std::min ((int) (analysisRate() / lowestHz), longestLag);
}

// An analysis compares the newest half of the window with the same span one period (lag)
// earlier, so its reading rests on the last (newestHalf + lag) decimated samples. A voice that
// starts, stops or moves to another pitch inside that span tips the reading once it holds about
// half of it, so the reading lags the voice by half the span. Analyses run only once per
// interval, so on average half an interval more passes before one sees the change. The two
// one-pole low-passes add their group delay, 1 / (2 pi fc) each.
int PitchEngine::readingDelaySamples (float midi) const noexcept
{
    auto lag = (double) longestSearchedLag();
    if (std::isfinite (midi) && midi > 0.0f)
    {
        const auto hz = 440.0 * std::pow (2.0, ((double) midi - 69.0) / 12.0);
        lag = std::clamp (analysisRate() / hz, (double) shortestLag(), lag);
    }

    const auto span = ((double) newestHalf + lag) * decimationFactor_;
    const auto lowpassDelay = 2.0 * sampleRate_ / (2.0 * pi * lowpassHz);
    return (int) std::lround (0.5 * span + 0.5 * analysisInterval_ + lowpassDelay);
}

float PitchEngine::nearestNote (float pitch) const noexcept
{
    const auto custom = parameters_.scale == 5;
    const auto mask = custom ? parameters_.customMask : PitchMath::scaleMasks[parameters_.scale];
    return PitchMath::nearestInScale (pitch, mask, custom ? 0 : parameters_.key);
}

} // namespace lum
