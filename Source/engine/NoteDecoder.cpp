#include "NoteDecoder.h"

#include "PitchMath.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace lum
{
namespace
{
constexpr double twoPi = 6.28318530717958647692;

// Times of the model, in milliseconds; converted with the real hop at every rate.
constexpr double lagMs = 100.0;          // Viterbi lag: how long a frame's state may still change
constexpr double minNoteMs = 70.0;       // held pitch a note needs; fast sung passages stay above it
constexpr double mergeMs = 50.0;         // a stray other note this short inside a note is no note
constexpr double velocityMs = 20.0;      // where in a note its velocity is read
constexpr double bendStepMs = 5.0;       // the bend follows the voice no faster than this
constexpr double bendStepCents = 2.0;    // and by audible steps only
constexpr float bendReachCents = 700.0f; // the farthest a glide or scoop bends its note
constexpr int bendAfterNoteOn = 32;      // samples: a note's first bend follows its note-on

// Loudness against the voice's surroundings.
constexpr float floorMarginDb = 10.0f; // the voice stands this far above the background
constexpr float peakRangeDb = 35.0f;   // and no further than this below the singer's own peak
constexpr float userGateMarginDb = 25.0f;
constexpr float loudSlopeDb = 2.0f;
constexpr float floorRiseDbPerSecond = 1.0f;
constexpr float peakFallDbPerSecond = 1.0f;

// Pitch.
constexpr float pitchSigma = 0.6f;  // semitones: vibrato and drift stay on their note
constexpr float attackSigma = 1.2f; // a note's first frames may slide in from below or above
constexpr float pitchCostCap = 5.0f;
constexpr float glideSpeed = 10.0f;   // semitones per second: a pitch moving this fast counts half
constexpr float octaveCost = 2.5f;    // a reading an octave off the note, taken as a tracker slip
constexpr float octaveLead = 0.0f;    // the octave below's clarity beyond the reading's that counts
constexpr float octaveSpan = 0.05f;   // and how much more makes the octave below likely
constexpr float confidenceLow = 0.5f; // below this a reading carries no pitch
constexpr float confidenceHigh = 0.85f;
constexpr double tuningSeconds = 3.0;
constexpr double tuningMinStrength = 0.3;

// Emission costs (negative log-likelihoods, up to a constant).
constexpr float silenceLoudCost = 4.0f;
constexpr float silencePitchCost = 1.0f;
constexpr float voiceQuietCost = 3.0f;
constexpr float sustainUnpitchedCost = 1.2f;
constexpr float attackUnpitchedCost = 0.4f;
constexpr float attackCost = 1.0f;           // a pitched frame is held pitch unless it is far off
constexpr float holdThroughOnsetCost = 3.0f; // a note held on through a dip and a rise
constexpr float onsetBonus = 3.0f;
constexpr float vowelRiseDb = 9.0f;   // a vowel opening after a voiced consonant
constexpr double murmurMs = 20.0;     // a murmur holds its level at least this long
constexpr float vowelStartDb = 3.0f;  // where that opening begins
constexpr float quietStartDb = 12.0f; // a start this far below the singer may be a murmur
constexpr float onsetDipDb = 12.0f;   // how deep the dip before a new attack must be
constexpr float onsetSpanDb = 6.0f;
constexpr double onsetMs = 50.0; // how fast the level must come back (a consonant, a breath)

// Transition costs.
constexpr float startCost = 3.0f;
constexpr float attackStayCost = 0.2f;
constexpr float changeCost = 6.0f;
constexpr float repeatCost = 3.5f;
constexpr float endCost = 3.0f;

// Singing holds its pitch, speech glides: the spread (semitones) of a note's held frames.
constexpr double heldRange = 1.0;           // a pitch this near the note holds it (farther: a slip, a scoop)
constexpr double steadySpread = 0.35;       // a held note, drift and light vibrato
constexpr double widestSpread = 0.9;        // beyond the widest vibrato
constexpr double centredMean = 0.45;        // a wide vibrato still swings around its note
constexpr double wideNoteMs = 150.0;        // how long a wide note is watched first
constexpr double judgeMs = 150.0;           // how long every note is watched before it is judged
constexpr double speechSlide = 0.4;         // semitones a spoken syllable's held pitch slides after its start
constexpr double speechOffset = 0.2;        // semitones it sits off the note
constexpr double speechScore = 1.75;        // how far beyond both together a spoken run is
constexpr double speechContextWeight = 1.5; // how much the runs before count
constexpr double speechContextKeep = 0.7;   // per judged run: a few syllables make the context
constexpr double speechScoreCap = 4.0;
constexpr double speechContextStart = 0.0; // a voice counts as sung until its runs say otherwise

constexpr long long legatoSearchFrames = 6; // readings either side of a legato change searched for it

constexpr float unreachable = 1.0e9f;

float logistic (float x) noexcept
{
    return 1.0f / (1.0f + std::exp (-x));
}

int framesFor (double ms, double rate, int hop, int least) noexcept
{
    return std::max (least, (int) std::lround (ms * 0.001 * rate / (double) hop));
}
} // namespace

NoteDecoder::NoteDecoder() noexcept
{
    reset();
}

void NoteDecoder::prepare (double sampleRate, int hopSamples) noexcept
{
    rate_ = std::isfinite (sampleRate) && sampleRate >= 8000.0 ? sampleRate : 48000.0;
    hop_ = std::max (1, hopSamples);
    lag_ = std::min (framesFor (lagMs, rate_, hop_, 1), frameCapacity / 2);
    minFrames_ = framesFor (minNoteMs, rate_, hop_, 2);
    mergeFrames_ = framesFor (mergeMs, rate_, hop_, 1);
    velocityFrames_ = framesFor (velocityMs, rate_, hop_, 1);
    onsetFrames_ = framesFor (onsetMs, rate_, hop_, 2);
    murmurFrames_ = framesFor (murmurMs, rate_, hop_, 2);
    longFrames_ = std::max (minFrames_, framesFor (wideNoteMs, rate_, hop_, 2));
    judgeFrames_ = std::clamp (framesFor (judgeMs, rate_, hop_, 1), minFrames_, longFrames_);
    reset();
}

long long NoteDecoder::maxDelaySamples() const noexcept
{
    return (long long) (lag_ + std::max (longFrames_ + 2, minFrames_ + mergeFrames_ + 1) + 2) * hop_;
}

void NoteDecoder::reset() noexcept
{
    startOver();
    floorDb_ = -90.0f;
    peakDb_ = -90.0f;
    tuningSin_ = tuningCos_ = 0.0;
    tuning_ = 0.0f;
    speechContext_ = speechContextStart;
}

void NoteDecoder::startOver() noexcept
{
    scores_.fill (unreachable);
    scores_[0] = 0.0f;
    newest_ = -1;
    decided_ = -1;
    lastKind_ = Kind::silence;
    lastNote_ = -1;
    run_ = {};
    paused_ = {};
    sounding_ = -1;
    endPending_ = false;
    takenAtEnd_ = false;
    bentCents_ = 0.0f;
    bendFrame_ = -1;
}

int NoteDecoder::stateOf (Kind kind, int noteIndex) noexcept
{
    return kind == Kind::silence ? 0 : (kind == Kind::attack ? 1 + noteIndex : 1 + noteCount + noteIndex);
}

NoteDecoder::Kind NoteDecoder::kindOf (int state) noexcept
{
    return state == 0 ? Kind::silence : (state <= noteCount ? Kind::attack : Kind::sustain);
}

int NoteDecoder::noteOf (int state) noexcept
{
    return state == 0 ? -1 : lowestNote + (state - 1) % noteCount;
}

//==============================================================================
void NoteDecoder::push (const DecoderReading& reading, DecodedEvents& out) noexcept
{
    ++newest_;
    auto& f = frame (newest_);
    observe (reading, f);
    step (f);

    const auto index = newest_ - lag_;
    if (index <= decided_)
        return;

    assemble (index, finalStateAt (index, bestState(), newest_), out);
    decided_ = index;
}

void NoteDecoder::finish (DecodedEvents& out) noexcept
{
    if (newest_ >= 0)
    {
        // One path decides every frame still waiting, the best one as things stand.
        std::array<std::int16_t, frameCapacity> path {};
        auto state = bestState();
        const auto first = decided_ + 1;
        for (auto t = newest_; t >= first; --t)
        {
            path[(std::size_t) (t - first)] = (std::int16_t) state;
            if (t > 0)
                state = back_[(std::size_t) (t % frameCapacity)][(std::size_t) state];
        }
        for (auto t = first; t <= newest_; ++t)
            assemble (t, path[(std::size_t) (t - first)], out);

        const auto end = frame (newest_).position + hop_;
        if (run_.note >= 0)
            closeRun (end, out);
        if (endPending_)
            endSounding (endAt_, out);
        else if (sounding_ >= 0)
            endSounding (end, out);
    }
    startOver();
}

void NoteDecoder::panic (long long position, DecodedEvents& out) noexcept
{
    if (endPending_)
        endSounding (std::min (endAt_, position), out);
    else if (sounding_ >= 0)
        endSounding (position, out);
    startOver();
}

//==============================================================================
void NoteDecoder::observe (const DecoderReading& reading, Frame& f) noexcept
{
    const auto level = std::isfinite (reading.levelDb) ? std::clamp (reading.levelDb, -120.0f, 20.0f) : -120.0f;
    const auto midi = std::isfinite (reading.midi) ? reading.midi : -1.0f;
    const auto confidence = std::isfinite (reading.confidence) ? std::clamp (reading.confidence, 0.0f, 1.0f) : 0.0f;
    const auto seconds = (float) ((double) hop_ / rate_);

    f.midi = midi;
    f.confidence = confidence;
    f.levelDb = level;
    f.velocityLevelDb = std::isfinite (reading.velocityLevelDb) ? reading.velocityLevelDb : -120.0f;
    f.position = reading.position;
    f.pitched =
        midi > 0.0f ? std::clamp ((confidence - confidenceLow) / (confidenceHigh - confidenceLow), 0.0f, 1.0f) : 0.0f;

    // The background: follows the level down at once, up slowly and only between notes.
    if (level < floorDb_)
        floorDb_ = level;
    else if (f.pitched < 0.5f)
        floorDb_ = std::min (level, floorDb_ + floorRiseDbPerSecond * seconds);

    peakDb_ = level > peakDb_ ? level : std::max (level, peakDb_ - peakFallDbPerSecond * seconds);

    const auto gate =
        std::max ({ floorDb_ + floorMarginDb, peakDb_ - peakRangeDb, settings_.thresholdDb - userGateMarginDb });
    f.loud = logistic ((level - gate) / loudSlopeDb);

    if (f.pitched > 0.0f && f.loud > 0.5f)
        followTuning (f);
    f.tuned = f.pitched > 0.0f ? midi - tuning_ : -1.0f;

    // The tracker's period clearer still at twice its lag: the voice sits an octave below what
    // it read (a choir, a breathy voice whose second harmonic leads).
    const auto below = std::isfinite (reading.octaveBelow) ? reading.octaveBelow : 0.0f;
    f.lower = f.pitched > 0.0f ? std::clamp ((below - confidence - octaveLead) / octaveSpan, 0.0f, 1.0f) : 0.0f;

    // A pitch that moves fast is on its way between notes (a glide, a scoop): it says little
    // about which note is sung, so it weighs less.
    f.weight = 1.0f;
    if (newest_ >= 2 && f.pitched > 0.0f)
    {
        const auto& earlier = frame (newest_ - 2);
        if (earlier.pitched > 0.0f)
        {
            const auto speed = std::fabs (f.tuned - earlier.tuned) / (2.0f * seconds);
            f.weight = 1.0f / (1.0f + (speed / glideSpeed) * (speed / glideSpeed));
        }
    }
}

// A running circular mean of the pitch's fraction of a semitone, weighted by confidence: a voice
// that sits a quarter-tone off A440 keeps its notes instead of flipping between two.
void NoteDecoder::followTuning (const Frame& f) noexcept
{
    const auto keep = std::exp (-(double) hop_ / (rate_ * tuningSeconds));
    const auto angle = twoPi * ((double) f.midi - std::floor ((double) f.midi));
    tuningSin_ = tuningSin_ * keep + (double) f.pitched * std::sin (angle) * (1.0 - keep);
    tuningCos_ = tuningCos_ * keep + (double) f.pitched * std::cos (angle) * (1.0 - keep);

    const auto strength = std::sqrt (tuningSin_ * tuningSin_ + tuningCos_ * tuningCos_);
    tuning_ = strength >= tuningMinStrength ? (float) (std::atan2 (tuningSin_, tuningCos_) / twoPi) : 0.0f;
}

float NoteDecoder::emission (int state, const Frame& f) const noexcept
{
    const auto kind = kindOf (state);
    if (kind == Kind::silence)
        return silenceLoudCost * f.loud + silencePitchCost * f.pitched * f.loud;

    const auto d = f.tuned - (float) noteOf (state);
    const auto quiet = voiceQuietCost * (1.0f - f.loud);

    if (kind == Kind::attack)
    {
        const auto pitchCost = f.weight * std::min (d * d / (2.0f * attackSigma * attackSigma), pitchCostCap);
        return quiet + f.pitched * (attackCost + pitchCost) + (1.0f - f.pitched) * attackUnpitchedCost;
    }

    const auto s2 = 2.0f * pitchSigma * pitchSigma;
    const auto up = d - 12.0f;
    const auto down = d + 12.0f;
    const auto pitchCost = std::min ({ d * d / s2, octaveCost * (1.0f - f.lower) + up * up / s2,
                                       octaveCost + down * down / s2, pitchCostCap });
    return quiet + f.pitched * f.weight * pitchCost + (1.0f - f.pitched) * sustainUnpitchedCost
           + holdThroughOnsetCost * f.onset;
}

// One Viterbi step. The cheapest way into each state; changing between notes goes through the
// new note's attack, so the two best sustains are all a change needs.
void NoteDecoder::step (Frame& f) noexcept
{
    auto& back = back_[(std::size_t) (newest_ % frameCapacity)];

    // A voice that starts loud after a new start of the decoder begins in an attack.
    auto bestSustain = unreachable, secondSustain = unreachable;
    auto bestSustainState = 0;
    auto bestVoiced = unreachable;
    auto bestVoicedState = 0;
    for (int n = 0; n < noteCount; ++n)
    {
        const auto s = stateOf (Kind::sustain, n);
        const auto score = scores_[(std::size_t) s];
        if (score < bestSustain)
        {
            secondSustain = bestSustain;
            bestSustain = score;
            bestSustainState = s;
        }
        else if (score < secondSustain)
            secondSustain = score;

        for (const auto k : { s, stateOf (Kind::attack, n) })
            if (scores_[(std::size_t) k] < bestVoiced)
            {
                bestVoiced = scores_[(std::size_t) k];
                bestVoicedState = k;
            }
    }

    // Onsets: the level rising again after a real dip (a consonant, a breath) makes a new attack
    // cheaper, on the same note too; a tremolo's gentle swell does not.
    auto lowest = f.levelDb;
    for (long long t = std::max (0LL, newest_ - onsetFrames_); t < newest_; ++t)
        lowest = std::min (lowest, frame (t).levelDb);
    auto before = lowest;
    for (long long t = std::max (0LL, newest_ - 3 * onsetFrames_); t < newest_ - onsetFrames_; ++t)
        before = std::max (before, frame (t).levelDb);
    const auto dip = std::min (before, f.levelDb) - lowest;
    const auto onset = std::clamp ((dip - onsetDipDb) / onsetSpanDb, 0.0f, 1.0f);
    const auto reattack = onsetBonus * onset;
    f.onset = onset;

    const auto silence = scores_[0];
    {
        auto best = silence;
        auto from = 0;
        if (bestVoiced + endCost < best)
        {
            best = bestVoiced + endCost;
            from = bestVoicedState;
        }
        next_[0] = best + emission (0, f);
        back[0] = (std::int16_t) from;
    }

    for (int n = 0; n < noteCount; ++n)
    {
        const auto a = stateOf (Kind::attack, n);
        const auto s = stateOf (Kind::sustain, n);

        auto best = silence + startCost;
        auto from = 0;
        const auto stay = scores_[(std::size_t) a] + attackStayCost;
        if (stay < best)
        {
            best = stay;
            from = a;
        }
        const auto other = bestSustainState == s ? secondSustain : bestSustain;
        if (other + changeCost - reattack < best)
        {
            best = other + changeCost - reattack;
            from = bestSustainState == s ? -1 : bestSustainState;
        }
        const auto again = scores_[(std::size_t) s] + repeatCost - reattack;
        if (again < best)
        {
            best = again;
            from = s;
        }
        if (from < 0)
        {
            // The second-best sustain: find it (rare).
            auto secondState = 0;
            for (int m = 0; m < noteCount; ++m)
            {
                const auto k = stateOf (Kind::sustain, m);
                if (k != s && scores_[(std::size_t) k] == secondSustain)
                {
                    secondState = k;
                    break;
                }
            }
            from = secondState;
        }
        next_[(std::size_t) a] = best + emission (a, f);
        back[(std::size_t) a] = (std::int16_t) from;

        const auto held = scores_[(std::size_t) s];
        const auto arrived = scores_[(std::size_t) a];
        next_[(std::size_t) s] = std::min (held, arrived) + emission (s, f);
        back[(std::size_t) s] = (std::int16_t) (held <= arrived ? s : a);
    }

    // Keep the numbers small: only differences matter.
    auto least = unreachable;
    for (const auto x : next_)
        least = std::min (least, x);
    for (std::size_t i = 0; i < next_.size(); ++i)
        scores_[i] = std::min (next_[i] - least, unreachable);
}

int NoteDecoder::bestState() const noexcept
{
    return (int) (std::min_element (scores_.begin(), scores_.end()) - scores_.begin());
}

int NoteDecoder::finalStateAt (long long index, int from, long long newest) const noexcept
{
    auto state = from;
    for (auto t = newest; t > index; --t)
        state = back_[(std::size_t) (t % frameCapacity)][(std::size_t) state];
    return state;
}

//==============================================================================
// Note assembly: the final states, frame by frame, become notes.
void NoteDecoder::assemble (long long index, int state, DecodedEvents& out) noexcept
{
    const auto kind = kindOf (state);
    const auto note = noteOf (state);
    const auto& f = frame (index);
    current_ = index;

    if (kind == Kind::silence)
    {
        paused_.note = -1;
        // A note taken only as its run ends still begins alone: its end follows a frame later.
        if (run_.note >= 0)
            closeRun (f.position, out);
        if (endPending_ && ! takenAtEnd_)
            endSounding (endAt_, out);
        takenAtEnd_ = false;
    }
    else
    {
        const auto newRun =
            run_.note != note || lastKind_ == Kind::silence || (kind == Kind::attack && lastKind_ == Kind::sustain);
        if (newRun)
        {
            const auto resumes = mayResume (index, note);
            keepPaused (index, resumes);
            if (run_.note >= 0)
                closeRun (f.position, out);
            if (resumes)
                resumePaused (index);
            else
                beginRun (index, note, lastKind_ == Kind::silence);
        }
        extendRun (index);
        if (endPending_ && note != sounding_)
            otherSinceEnd_ = true;
        judgeRun (out, false);
    }

    settlePendingEnd (index, out);

    if (settings_.bends && sounding_ >= 0 && run_.accepted && run_.note == sounding_)
        for (auto t = std::max (bendFrame_ + 1, index - frameCapacity / 2); t <= index; ++t)
            followBend (t, out);

    lastKind_ = kind;
    lastNote_ = note;
}

// A run not yet taken that a stray reading of another note breaks (the last note's release, a
// slip of the tracker) goes on when its note comes back within a stray's length, keeping its
// onset, instead of starting late where the stray ended.
bool NoteDecoder::mayResume (long long index, int note) const noexcept
{
    return lastKind_ != Kind::silence && paused_.note == note && run_.note != note && index <= pausedUntil_
           && sounding_ != note;
}

void NoteDecoder::keepPaused (long long index, bool resumes) noexcept
{
    if (! resumes && run_.note >= 0 && ! run_.accepted && lastKind_ != Kind::silence)
    {
        paused_ = run_;
        pausedFrame_ = index - 1;
        pausedUntil_ = index + mergeFrames_;
    }
    else if (! resumes)
        paused_.note = -1;
}

// The stray's frames count as the run's, so that it is judged as soon as it would have been.
void NoteDecoder::resumePaused (long long index) noexcept
{
    run_ = paused_;
    run_.frames += (int) (index - pausedFrame_ - 1);
    paused_.note = -1;
}

void NoteDecoder::beginRun (long long index, int note, bool afterSilence) noexcept
{
    run_ = {};
    run_.note = note;
    run_.frame = index;
    run_.onset = frame (index).position;
    run_.onsetFrame = index;
    run_.afterSilence = afterSilence;
    run_.afterOther = endPending_ && note == sounding_ && otherSinceEnd_;
}

void NoteDecoder::extendRun (long long index) noexcept
{
    const auto& f = frame (index);
    ++run_.frames;

    // A note sung after a voiced consonant (a nasal, a liquid) begins where the vowel opens: the
    // level climbs well above the murmur it held. Until the note is taken, that climb moves its
    // onset there and starts its count anew.
    if (! run_.settled)
        followMurmur (f);

    // The velocity: the level where the live decision would have been made, a few frames in.
    if (index - run_.onsetFrame <= velocityFrames_)
        run_.peakDb = f.velocityLevelDb;

    if (f.pitched >= 0.5f && ! run_.onsetFound)
    {
        run_.onsetFound = true;
        run_.onset = f.position;
        run_.onsetFrame = index;
    }

    // Held frames: a pitch near the note, in the attack too (a wide vibrato may pass for one).
    const auto d = (double) f.tuned - (double) run_.note;
    if (f.pitched >= 0.5f && std::fabs (d) <= heldRange)
    {
        const auto t = (double) run_.sustained;
        ++run_.sustained;
        run_.sum += d;
        run_.sumSquares += d * d;
        run_.sumT += t;
        run_.sumTT += t * t;
        run_.sumTD += t * d;
    }
}

void NoteDecoder::followMurmur (const Frame& f) noexcept
{
    if (run_.frames <= 2)
    {
        run_.murmurDb = std::max (run_.frames == 1 ? -120.0f : run_.murmurDb, f.levelDb);
        return;
    }

    if (f.levelDb < run_.murmurDb + vowelStartDb)
    {
        run_.murmurDb = std::max (run_.murmurDb, f.levelDb);
        run_.riseAt = -1;
        ++run_.murmurFrames;
        return;
    }

    // A level still climbing from the note's own attack is no murmur.
    if (run_.murmurFrames < murmurFrames_)
    {
        run_.murmurDb = f.levelDb;
        return;
    }

    if (run_.riseAt < 0)
        run_.riseAt = f.position;

    if (f.levelDb >= run_.murmurDb + vowelRiseDb)
    {
        run_.onset = run_.riseAt;
        run_.onsetFrame = current_ - 1;
        run_.onsetFound = true;
        clearHeld();
        run_.murmurDb = f.levelDb;
        run_.riseAt = -1;
        run_.murmurFrames = 0;
        run_.opened = true;
    }
}

double NoteDecoder::driftOf (const Run& r) noexcept
{
    const auto n = (double) r.sustained;
    const auto den = n * r.sumTT - r.sumT * r.sumT;
    if (n < 3.0 || den <= 0.0)
        return 0.0;
    const auto slope = (n * r.sumTD - r.sumT * r.sum) / den;
    return slope * (n - 1.0);
}

void NoteDecoder::clearHeld() noexcept
{
    run_.sustained = 0;
    run_.sum = run_.sumSquares = run_.sumT = run_.sumTT = run_.sumTD = 0.0;
}

void NoteDecoder::judgeRun (DecodedEvents& out, bool ended) noexcept
{
    if (run_.accepted || run_.rejected || run_.sustained < minFrames_)
        return;

    // A stray run of another note inside this one was no note: the sounding note goes on at once.
    if (endPending_ && run_.note == sounding_ && run_.afterOther && ! silenceSinceEnd_)
    {
        acceptRun (out);
        return;
    }

    // A run that looks like a note is watched a while longer, or to its end if it is shorter,
    // before it is taken: speech holds a pitch for a syllable too, but slides through it.
    if (run_.settled)
    {
        if (! ended && run_.frames < judgeFrames_)
            return;
        if (soundsSpoken())
            run_.rejected = true;
        else
            acceptRun (out);
        return;
    }

    // A note that begins quiet against the singer may be a consonant's murmur with its vowel to
    // come: it waits a little longer to see where the vowel opens.
    if (! ended && ! run_.opened && run_.murmurDb < peakDb_ - quietStartDb && run_.frames < longFrames_)
        return;

    const auto n = (double) run_.sustained;
    const auto mean = run_.sum / n;
    const auto spread = std::sqrt (std::max (0.0, run_.sumSquares / n - mean * mean));

    // A steady run holds like a note at once. A wide one (vibrato, or speech) does only once it
    // has shown that it swings around its note rather than sliding through it.
    if (spread <= steadySpread
        || (spread <= widestSpread && run_.sustained >= longFrames_ && std::fabs (mean) <= centredMean))
    {
        run_.settled = true;
        judgeRun (out, ended);
    }
    else if (ended)
        run_.rejected = true;
    else if (spread > widestSpread || run_.sustained >= longFrames_)
    {
        // Not a note so far. A note may still settle after a rough start (a long scoop, a
        // cracked attack): while there is time for it within the wait, it is judged on what
        // follows.
        if (current_ - run_.frame + minFrames_ <= longFrames_)
            clearHeld();
        else
            run_.rejected = true;
    }
}

// Spoken syllables hold a pitch too, but keep sliding through it or sit between two notes; a sung
// note holds still once its scoop is over. The score, from the run's held frames after their first
// third, is 0 for a held note and grows with the slide and the offset. Syllables come in a row, so
// the runs judged before weigh in: after spoken ones a run needs less of it, after sung ones more.
bool NoteDecoder::soundsSpoken() noexcept
{
    const auto score = spokenScore();
    const auto spoken = score + speechContextWeight * (speechContext_ - 1.0) > speechScore;
    speechContext_ = speechContext_ * speechContextKeep + std::min (score, speechScoreCap) * (1.0 - speechContextKeep);
    return spoken;
}

double NoteDecoder::spokenScore() const noexcept
{
    const auto isHeld = [this] (const Frame& f)
    { return f.pitched >= 0.5f && std::fabs (f.tuned - (float) run_.note) <= (float) heldRange; };

    const auto first = std::max (run_.frame, current_ - frameCapacity / 2 + 1);
    auto held = 0;
    for (auto t = first; t <= current_; ++t)
        held += isHeld (frame (t)) ? 1 : 0;

    const auto skip = held / 3;
    auto seen = 0;
    double n = 0.0, sum = 0.0, sumT = 0.0, sumTT = 0.0, sumTD = 0.0;
    std::array<double, 3> recent {};
    double firstSmooth = 0.0, lastSmooth = 0.0, lowest = 1.0e9, highest = -1.0e9;
    for (auto t = first; t <= current_; ++t)
    {
        const auto& f = frame (t);
        if (! isHeld (f))
            continue;
        const auto d = (double) f.tuned - (double) run_.note;

        // The whole line smoothed over three frames: how far it turns back tells a vibrato from a
        // slide.
        recent[(std::size_t) seen % recent.size()] = d;
        if (++seen >= (int) recent.size())
        {
            lastSmooth = (recent[0] + recent[1] + recent[2]) / 3.0;
            if (seen == (int) recent.size())
                firstSmooth = lastSmooth;
            lowest = std::min (lowest, lastSmooth);
            highest = std::max (highest, lastSmooth);
        }

        if (seen <= skip)
            continue;
        sum += d;
        sumT += n;
        sumTT += n * n;
        sumTD += n * d;
        n += 1.0;
    }
    if (n < 3.0)
        return 0.0;

    // A slide goes one way; a vibrato turns back within the window, so its slope says little.
    const auto range = highest - lowest;
    const auto oneWay = range > 0.0 ? std::fabs (lastSmooth - firstSmooth) / range : 1.0;
    const auto den = n * sumTT - sumT * sumT;
    const auto slide = den > 0.0 ? (n * sumTD - sumT * sum) / den * (n - 1.0) * oneWay / speechSlide : 0.0;
    const auto off = sum / n / speechOffset;
    return std::sqrt (slide * slide + off * off);
}

void NoteDecoder::acceptRun (DecodedEvents& out) noexcept
{
    run_.accepted = true;

    // A stray run of another note inside this one was no note: the sounding note goes on.
    if (endPending_ && run_.note == sounding_ && run_.afterOther && ! silenceSinceEnd_)
    {
        endPending_ = false;
        return;
    }

    if (endPending_ && ! silenceSinceEnd_ && sounding_ != run_.note)
        run_.onset = legatoBoundary (sounding_, run_.note, run_.frame, run_.onset);

    if (endPending_)
        endSounding (silenceSinceEnd_ ? endAt_ : run_.onset, out);

    DecodedEvent on;
    on.kind = DecodedEvent::Kind::noteOn;
    on.note = run_.note;
    on.velocity = PitchMath::velocityFor (run_.peakDb, settings_.thresholdDb, settings_.velocitySensitivity);
    on.position = run_.onset;
    out.add (on);

    sounding_ = run_.note;
    noteOnAt_ = run_.onset;
    bendAt_ = run_.onset;
    bentCents_ = 0.0f;
    bendFrame_ = run_.frame - 1;
}

// A legato change lies where the sung pitch crossed halfway from one note to the other, found
// between the two readings either side of it: a place that moves with the voice, not with where
// the readings happen to fall.
long long NoteDecoder::legatoBoundary (int from, int to, long long frameIndex, long long fallback) const noexcept
{
    const auto middle = 0.5 * ((double) from + (double) to);
    const auto rising = to > from;
    const auto first = std::max ({ frameIndex - legatoSearchFrames, newest_ - frameCapacity + 1, 0LL });
    const auto last = std::min (frameIndex + legatoSearchFrames, decided_);

    for (auto t = first; t < last; ++t)
    {
        const auto& a = frame (t);
        const auto& b = frame (t + 1);
        if (a.pitched < 0.5f || b.pitched < 0.5f)
            continue;
        const auto da = (double) a.tuned - middle;
        const auto db = (double) b.tuned - middle;
        if ((rising ? (da < 0.0 && db >= 0.0) : (da > 0.0 && db <= 0.0)))
            return a.position + (long long) std::llround ((double) (b.position - a.position) * da / (da - db));
    }
    return fallback;
}

void NoteDecoder::closeRun (long long endPosition, DecodedEvents& out) noexcept
{
    const auto wasTaken = run_.accepted;
    judgeRun (out, true);
    takenAtEnd_ = ! wasTaken && run_.accepted;

    if (run_.accepted)
    {
        endPending_ = true;
        endAt_ = endPosition;
        endFrame_ = current_;
        otherSinceEnd_ = false;
        silenceSinceEnd_ = false;
    }
    run_ = {};
}

// The sounding note's run is over; it ends for good once nothing can continue it any more.
void NoteDecoder::settlePendingEnd (long long index, DecodedEvents& out) noexcept
{
    if (! endPending_)
        return;

    if (lastKind_ == Kind::silence)
        silenceSinceEnd_ = true;

    // A note that follows without a break is judged after its first frames: until then it may
    // still be the one this note ends into, at the boundary it finds.
    if (index - endFrame_ > (long long) std::max (mergeFrames_ + minFrames_, longFrames_ + 1))
        endSounding (endAt_, out);
}

void NoteDecoder::endSounding (long long position, DecodedEvents& out) noexcept
{
    if (sounding_ < 0)
    {
        endPending_ = false;
        return;
    }

    DecodedEvent off;
    off.kind = DecodedEvent::Kind::noteOff;
    off.note = sounding_;
    off.position = std::max (position, noteOnAt_ + 1);
    out.add (off);

    if (bentCents_ != 0.0f)
    {
        DecodedEvent centre;
        centre.kind = DecodedEvent::Kind::bend;
        centre.note = sounding_;
        centre.cents = 0.0f;
        centre.position = off.position;
        out.add (centre);
        bentCents_ = 0.0f;
    }

    sounding_ = -1;
    endPending_ = false;
}

// Within a note the bend carries the sung pitch's offset from it, by audible steps.
void NoteDecoder::followBend (long long index, DecodedEvents& out) noexcept
{
    bendFrame_ = std::max (bendFrame_, index);
    const auto& f = frame (index);
    if (f.pitched < 0.5f || f.loud < 0.5f)
        return;

    // A reading far off the note (the tracker's octave slip) is no part of the sung line.
    const auto cents = (float) (((double) f.midi - (double) sounding_) * 100.0);
    if (std::fabs (cents) > bendReachCents)
        return;
    const auto position = std::max ({ f.position, noteOnAt_ + bendAfterNoteOn, bendAt_ });
    const auto due = (double) (position - bendAt_) >= bendStepMs * 0.001 * rate_ || bentCents_ == 0.0f;
    if (std::fabs (cents - bentCents_) < (float) bendStepCents || ! due)
        return;

    DecodedEvent bend;
    bend.kind = DecodedEvent::Kind::bend;
    bend.note = sounding_;
    bend.cents = cents;
    bend.position = position;
    out.add (bend);
    bentCents_ = cents == 0.0f ? 1.0e-6f : cents;
    bendAt_ = position;
}

} // namespace lum
