#pragma once

#include "PitchMath.h"

#include <array>
#include <cstdint>

namespace lum
{

// Settings of the pitch tracker. The correction-stage fields are stored and normalised only.
struct PitchParameters
{
    bool enabled = true;
    bool analyseWhenBypassed = false;
    int key = 0;
    int scale = 0;
    std::uint16_t customMask = 0x0FFF;
    float retuneMs = 30.0f;
    float amount = 1.0f;
    float humanize = 0.2f;
    float tracking = 0.5f;
    float transposeSemitones = 0.0f;
    float vibratoCents = 0.0f;
    float vibratoRateHz = 5.0f;
    float midiTargetMidi = -1.0f;
};

// Monophonic YIN pitch tracker: low-pass, decimate to about 12 kHz, analyse the newest 512
// decimated samples every 64 of them. Owns all of its storage; used by one thread at a time
// (the audio thread, or the owner's prepare while audio is stopped). Never allocates or locks.
class PitchEngine
{
public:
    static constexpr int ringSize = 32768;
    static constexpr int historySize = 512;

    PitchEngine() noexcept;

    void prepare (double sampleRate, int blockSize) noexcept;
    void setParameters (const PitchParameters& p) noexcept;
    void process (float* const* channels, int numChannels, int numSamples) noexcept;
    void reset() noexcept;

    float detectedMidi() const noexcept { return detected_; }
    float confidence() const noexcept { return confidence_; }
    float targetMidi() const noexcept { return target_; }

    // The clarity (one less the normalised difference) at twice the chosen period, the octave
    // below the reading; 0 where it cannot be read. Evidence for a reader that may wait: the
    // tracker's own reading does not depend on it.
    float octaveBelowClarity() const noexcept { return octaveBelow_; }

    // Whether analyses read the octave below at all (off by default: it costs a second pass over
    // the longer lags, which only a reader that may wait uses).
    void setReadsOctaveBelow (bool on) noexcept { readsOctaveBelow_ = on; }
    int latencySamples() const noexcept { return latency_; }

    // Input samples since the analysis that produced detectedMidi() and confidence(): a reading
    // describes the window as it stood then, not the newest sample.
    int readingAgeSamples() const noexcept { return analysisInterval_ - analysisCountdown_; }

    // How far, in input samples, a change in the voice lies before the first analysis that
    // shows it, for a voice at `midi` (any value; outside the searched range the nearest lag
    // limit is used). See the definition for how it follows from the analysis.
    int readingDelaySamples (float midi) const noexcept;

private:
    friend struct PitchEngineProbe; // read-only access for the tests

    void analyse() noexcept;
    float nearestNote (float pitch) const noexcept;
    void clearOutputs() noexcept;
    bool copyWindow() noexcept;
    bool windowIsSilent() const noexcept;
    int findPeriodLag (int minLag, int maxLag, float threshold) noexcept;
    double squaredDifferenceAt (int lag) noexcept;
    void advanceBlocks (bool analysed) noexcept;
    float refineLag (int lag) const noexcept;
    void readOctaveBelow (int lag) noexcept;
    double analysisRate() const noexcept;
    int shortestLag() const noexcept;
    int longestSearchedLag() const noexcept;

    std::array<std::array<float, ringSize>, 2> delay_ {};
    std::array<float, historySize> history_ {};
    std::array<float, historySize> analysis_ {};
    std::array<float, historySize> difference_ {};
    float confidence_ = 0.0f;
    float octaveBelow_ = 0.0f;
    bool readsOctaveBelow_ = false;
    double cumulative_ = 0.0; // of the squared differences up to differenceTop_
    int differenceTop_ = 0;   // the longest lag in difference_ for this analysis
    PitchParameters parameters_ {};
    double sampleRate_ = 48000.0;
    bool rateSupported_ = true;
    int decimationFactor_ = 4;
    int analysisInterval_ = 256;
    int latency_ = 2048;
    float detected_ = -1.0f;
    float target_ = -1.0f;
    float lowpass1_ = 0.0f;
    float lowpass2_ = 0.0f;
    float filterCoefficient_ = 0.0f;
    int write_ = 0;
    int historyWrite_ = 0;
    int decimation_ = 0;
    int analysisCountdown_ = 256;
    int historyCount_ = 0;

    // The newest half of the window is four blocks of 64 decimated samples, one per analysis
    // interval. Each block's share of the squared difference per lag is kept while the block
    // stays in the newest half, so consecutive analyses only compute the block that arrived.
    static constexpr int blockCount = 4;
    std::array<std::array<double, historySize / 2>, blockCount> blockSums_ {};
    std::array<int, blockCount> blockLags_ {}; // lags 1..n of each block are in blockSums_
    int newestBlock_ = 0;
    bool blocksContinue_ = false; // the previous analysis kept blockSums_ up to date
};

} // namespace lum
