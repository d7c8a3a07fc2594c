#include "MidiEngine.h"

#include "PitchBend.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace lum
{
namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr float flushLimit = 1.0e-20f;
constexpr float inputLimit = 4.0f;
constexpr int controlInterval = 32;
constexpr int tickLimit = 1000000;
constexpr int historyLength = 5;

// The bend follows the voice by audible steps only: a new value when the sung offset moved at
// least this far from the one the receiver holds, and no sooner than this after the last one.
// The tracker reads the voice every 5.3 ms; see the README's pitch-bend figures for the choice.
constexpr double bendStepCents = 2.0;
constexpr double bendIntervalMs = 5.0;

// A voice glides, it does not jump: a reading further from the last one the bend followed than
// this, plus what a fast glide covers in the time between them, is the tracker's misreading (a
// fading voice leaves its second harmonic loudest, read an octave up) and the bend holds. No time
// allows more than the leap: a voice that really went that far makes a new note, which starts
// from its own pitch.
constexpr double bendJumpCents = 150.0;
constexpr double bendGlideCentsPerMs = 10.0;
constexpr double bendLeapCents = 600.0;

constexpr int noteOff = 0x80;
constexpr int noteOn = 0x90;
constexpr int controlChange = 0xB0;
constexpr int pitchBend = 0xE0;
constexpr int allSoundOff = 120;
constexpr int allNotesOff = 123;

float safe (float x, float a, float b, float d) noexcept
{
    return PitchMath::finiteClamp (x, a, b, d);
}

int clampInt (int x, int lo, int hi) noexcept
{
    return x < lo ? lo : (x > hi ? hi : x);
}

int channelStatus (int type, int channel) noexcept
{
    return type | (clampInt (channel, 1, 16) - 1);
}

bool acceptedRate (double rate) noexcept
{
    return std::isfinite (rate) && rate >= 8000.0 && rate <= 384000.0;
}

// The tracker runs as a plain analyser: no correction, chromatic, default sensitivity.
PitchParameters analyserSettings() noexcept
{
    PitchParameters p;
    p.enabled = false;
    p.analyseWhenBypassed = true;
    p.key = 0;
    p.scale = 0;
    p.customMask = PitchMath::allPitchClasses;
    p.retuneMs = 30.0f;
    p.amount = 1.0f;
    p.humanize = 0.2f;
    p.tracking = 0.5f;
    p.transposeSemitones = 0.0f;
    p.vibratoCents = 0.0f;
    p.vibratoRateHz = 5.0f;
    p.midiTargetMidi = -1.0f;
    return p;
}

float inputSample (const float* const* input, int channels, int index) noexcept
{
    if (input == nullptr || channels <= 0 || input[0] == nullptr)
        return 0.0f;

    const auto x = input[0][index];
    if (! std::isfinite (x))
        return 0.0f;
    return x < -inputLimit ? -inputLimit : (x > inputLimit ? inputLimit : x);
}
} // namespace

MidiEngine::MidiEngine() noexcept = default;

void MidiEngine::prepare (double sr, int block) noexcept
{
    supported_ = acceptedRate (sr);
    sr_ = supported_ ? sr : 48000.0;
    dcPole_ = (float) std::exp (-10.0 * pi / sr_);

    pitch_.prepare (sr, block);

    const auto factor = (int) std::lround (sr_ / 12000.0);
    pitchFrameSamples_ = 64 * (factor < 2 ? 1 : factor);

    pitch_.setParameters (analyserSettings());
    reset (nullptr);

    const auto stored = p_;
    setParameters (stored);
}

void MidiEngine::reset (MidiEventBuffer* output) noexcept
{
    panic (output != nullptr ? *output : pending_);
    pitch_.reset();
    tick_ = 0;
    levelDb_ = -120.0f;
    envelope_ = 0.0f;
    dcInput_ = 0.0f;
    dcOutput_ = 0.0f;
}

void MidiEngine::setParameters (const MidiParameters& in) noexcept
{
    p_ = in;
    p_.key = PitchMath::wrapKey (in.key);
    p_.scale = clampInt (in.scale, 0, 5);
    p_.transpose = clampInt (in.transpose, -48, 48);
    p_.minMidi = clampInt (in.minMidi, 0, 127);
    p_.maxMidi = clampInt (in.maxMidi, p_.minMidi, 127);
    p_.customMask = (std::uint16_t) (in.customMask & PitchMath::allPitchClasses);
    p_.thresholdDb = safe (in.thresholdDb, -100.0f, 0.0f, -40.0f);
    p_.confidence = safe (in.confidence, 0.0f, 1.0f, 0.75f);
    p_.attackMs = safe (in.attackMs, 0.0f, 1000.0f, 15.0f);
    p_.releaseMs = safe (in.releaseMs, 0.0f, 2000.0f, 80.0f);
    p_.hysteresisCents = safe (in.hysteresisCents, 0.0f, 100.0f, 25.0f);
    p_.velocitySensitivity = safe (in.velocitySensitivity, 0.0f, 1.0f, 0.7f);
    p_.stability = safe (in.stability, 0.0f, 100.0f, 65.0f);
    p_.pitchChannel = clampInt (in.pitchChannel, 1, 16);
    bendSemitones_ =
        std::isfinite (in.bendRange) ? clampInt ((int) std::lround (std::clamp (in.bendRange, 1.0f, 48.0f)), 1, 48) : 2;

    const auto custom = in.scale > 4;
    const auto mask = custom ? p_.customMask : PitchMath::scaleMasks[p_.scale];
    PitchMath::buildAllowedNotes (mask, custom ? 0 : p_.key, p_.minMidi, p_.maxMidi, allowedBelow_, allowedAbove_);
}

void MidiEngine::process (const float* const* input, int channels, int count, MidiEventBuffer& out) noexcept
{
    out.clear();
    readingCount_ = 0;

    if (recover_)
        recoverFromOverflow (out);

    for (int i = 0; i < pending_.count; ++i)
    {
        const auto& e = pending_.events[(size_t) i];
        emit (out, 0, e.status, e.data1, e.data2, pending_.voiceOffsets[(size_t) i]);
    }
    pending_.clear();

    if (count <= 0 || ! supported_)
        return;

    const auto envCoefficient = (float) (1.0 - std::exp (-1.0 / (sr_ * 0.008)));

    for (int s = 0; s < count; ++s)
    {
        const auto x = inputSample (input, channels, s);

        auto y = (x - dcInput_) + dcPole_ * dcOutput_;
        dcInput_ = x;
        if (std::fabs (y) < flushLimit)
            y = 0.0f;
        dcOutput_ = y;

        auto e = envelope_ + (y * y - envelope_) * envCoefficient;
        if (e < flushLimit)
            e = 0.0f;
        envelope_ = e;

        hopEnergy_ += (double) y * (double) y;
        ++hopSamples_;

        auto analysed = y;
        float* channel = &analysed;
        pitch_.process (&channel, 1, 1);
        if (pitch_.readingAgeSamples() == 0)
            keepReading (s);

        if (++tick_ >= controlInterval)
        {
            tick_ = 0;
            levelDb_ = std::max (10.0f * std::log10 (std::max (envelope_, 1.0e-12f)), -120.0f);
            control (out, s);
        }
    }

    clock_ += count;
}

void MidiEngine::keepReading (int offset) noexcept
{
    if (readingCount_ >= readingCapacity)
    {
        hopEnergy_ = 0.0;
        hopSamples_ = 0;
        return;
    }

    auto& r = readings_[(size_t) readingCount_++];
    r.offset = offset;
    r.midi = pitch_.detectedMidi();
    r.confidence = pitch_.confidence();
    r.octaveBelow = pitch_.octaveBelowClarity();
    r.levelDb = std::max (10.0f * std::log10 (std::max (envelope_, 1.0e-12f)), -120.0f);
    const auto meanSquare = hopSamples_ > 0 ? hopEnergy_ / hopSamples_ : 0.0;
    r.hopLevelDb = (float) std::max (10.0 * std::log10 (std::max (meanSquare, 1.0e-12)), -120.0);
    hopEnergy_ = 0.0;
    hopSamples_ = 0;
}

// A note ended from outside ends here, not where the voice went; and whatever was sung before
// cannot be the start of a later note.
void MidiEngine::panic (MidiEventBuffer& out) noexcept
{
    releasePitch (out, 0, 0);
    centreBend (out, 0, 0);
    candidate_ = -1;
    candidateTicks_ = 0;
    unvoicedTicks_ = 0;
    evidenceFloor_ = clock_;
}

void MidiEngine::control (MidiEventBuffer& out, int offset) noexcept
{
    const auto detected = pitch_.detectedMidi();
    const auto raw = detected + (float) p_.transpose;

    const auto voiced = supported_ && p_.pitchEnabled && detected >= 0.0f && pitch_.confidence() >= p_.confidence
                        && levelDb_ >= p_.thresholdDb && snap (raw) != -1;

    if (voiced)
        voicedStep (out, offset, raw);
    else
        unvoicedStep (out, offset);

    followBend (out, offset, voiced, raw);
}

// While a note sounds the bend carries the sung pitch's offset from it, clamped to the range;
// a reading the engine does not trust holds the last value. Each value says, like a note event,
// where the voice was when it sang it: the reading's time less the tracker's delay.
void MidiEngine::followBend (MidiEventBuffer& out, int offset, bool voiced, float raw) noexcept
{
    if (! p_.pitchBendEnabled)
    {
        centreBend (out, offset, 0);
        return;
    }

    // The centre means the same at every range.
    if (bendValue_ == bend::centre)
        bendSentRange_ = bendSemitones_;

    if (activeRoot_ < 0 || heldChannels_[0] != p_.pitchChannel)
        return;

    // A note's first bend follows its note-on by a control step: receivers that keep one bend per
    // tick (a DAW recording) would otherwise file it before the note and start the note bent.
    const auto now = clock_ + offset;
    if (now == noteStartedAt_)
        return;

    const auto rangeChanged = bendSentRange_ != bendSemitones_;
    voiced = voiced && bendFollows (raw, now);
    if (! voiced && ! rangeChanged)
        return;

    const auto cents =
        voiced ? ((double) raw - (double) activeRoot_) * 100.0 : bend::centsFor (bendValue_, bendSentRange_);
    const auto value = bend::valueFor (cents, bendSemitones_);
    const auto held = bend::centsFor (bendValue_, bendSemitones_);
    const auto audible = std::fabs (bend::centsFor (value, bendSemitones_) - held) >= bendStepCents;
    const auto due = (double) (now - bendSentAt_) >= bendIntervalMs * 0.001 * sr_;

    if (value == bendValue_ || (! rangeChanged && (! audible || ! due)))
    {
        bendSentRange_ = value == bendValue_ ? bendSemitones_ : bendSentRange_;
        return;
    }

    auto voiceOffset = 0;
    if (voiced)
    {
        const auto readAt = now - pitch_.readingAgeSamples();
        voiceOffset = voiceOffsetAt (readAt - pitch_.readingDelaySamples (raw), offset);
    }
    sendBend (out, offset, value, voiceOffset);
}

// Whether the bend follows this reading: one within reach of the last reading it followed (of
// the note itself before the first), which then becomes that reading.
bool MidiEngine::bendFollows (float raw, long long now) noexcept
{
    const auto known = bendFollowedPitch_ >= 0.0f;
    const auto from = known ? (double) bendFollowedPitch_ : (double) activeRoot_;
    const auto reach =
        known ? std::min (bendJumpCents + bendGlideCentsPerMs * (double) (now - bendFollowedAt_) * 1000.0 / sr_,
                          bendLeapCents)
              : bendLeapCents;

    if (std::fabs (((double) raw - from) * 100.0) > reach)
        return false;

    bendFollowedPitch_ = raw;
    bendFollowedAt_ = now;
    return true;
}

void MidiEngine::sendBend (MidiEventBuffer& out, int offset, int value, int voiceOffset) noexcept
{
    emit (out, offset, channelStatus (bend::status, p_.pitchChannel), value & 0x7F, value >> 7, voiceOffset);
    bendValue_ = value;
    bendSentAt_ = clock_ + offset;
    bendSentRange_ = bendSemitones_;
}

// Before a note starts, when a panic ends one, and when bend output stops: the receiver plays the
// next note unbent.
void MidiEngine::centreBend (MidiEventBuffer& out, int offset, int voiceOffset) noexcept
{
    if (bendValue_ == bend::centre)
        return;

    sendBend (out, offset, bend::centre, voiceOffset);
    bendSentAt_ = -(1LL << 40);
}

void MidiEngine::voicedStep (MidiEventBuffer& out, int offset, float raw) noexcept
{
    unvoicedTicks_ = 0;
    const auto readAt = clock_ + offset - pitch_.readingAgeSamples();
    addToPitchHistory (raw, readAt);

    const auto sounding = activeRoot_ >= 0;
    const auto decision = sounding && p_.stability > 0.0f ? stablePitch_ : raw;
    auto target = snap (decision);

    if (sounding && target != activeRoot_ && snap ((float) activeRoot_) == activeRoot_
        && PitchMath::holdsSoundingNote (decision, activeRoot_, target,
                                         PitchMath::holdCents (p_.hysteresisCents, p_.stability)))
        target = activeRoot_;

    if (target == candidate_)
    {
        candidateTicks_ = std::min (candidateTicks_, tickLimit) + controlInterval;
    }
    else
    {
        candidate_ = target;
        candidateTicks_ = controlInterval;
        candidateSince_ = evidenceStart (target, sounding, readAt);
    }

    const auto requiredMs = ! sounding || target == activeRoot_
                                ? p_.attackMs
                                : PitchMath::changeTimeMs (p_.stability, pitch_.confidence(), target - activeRoot_);

    if ((double) candidateTicks_ >= (double) requiredMs * sr_ * 0.001)
        decideNote (out, offset, target);
}

void MidiEngine::unvoicedStep (MidiEventBuffer& out, int offset) noexcept
{
    candidate_ = -1;
    candidateTicks_ = 0;
    unvoicedTicks_ = std::min (unvoicedTicks_, tickLimit) + controlInterval;

    // Losing the pitch is leaving the sounding note too, either way: between two notes far apart
    // the tracker often reads nothing while its window holds both.
    if (activeRoot_ >= 0)
    {
        const auto readAt = clock_ + offset - pitch_.readingAgeSamples();
        if (awayUpSince_ < 0)
            awayUpSince_ = readAt;
        if (awayDownSince_ < 0)
            awayDownSince_ = readAt;
    }

    if ((double) unvoicedTicks_ >= 0.04 * sr_)
        clearPitchEvidence();

    if (! p_.pitchEnabled || (double) unvoicedTicks_ >= sr_ * (double) p_.releaseMs * 0.001)
    {
        // The voice stopped at the first of these unvoiced steps, less the time the tracker took
        // to notice. Switching detection off is not the voice: that note ends where it is.
        auto voiceOffset = 0;
        if (p_.pitchEnabled && heldCount_ > 0)
        {
            const auto firstUnvoiced = clock_ + offset - (unvoicedTicks_ - controlInterval);
            voiceOffset = voiceOffsetAt (firstUnvoiced - pitch_.readingDelaySamples ((float) activeRoot_), offset);
        }
        releasePitch (out, offset, voiceOffset);
    }
}

// One ring entry per analysis interval of voiced input; the median steadies a sounding note
// against single stray readings.
void MidiEngine::addToPitchHistory (float raw, long long readAt) noexcept
{
    const auto countdown = pitchHistoryCountdown_;
    pitchHistoryCountdown_ = countdown - controlInterval;
    if (countdown > controlInterval)
        return;

    pitchHistoryCountdown_ += pitchFrameSamples_;
    pitchHistory_[(size_t) pitchHistoryWrite_] = raw;

    const auto note = snap (raw);
    if (note != runNote_)
    {
        runNote_ = note;
        runSince_ = readAt;
    }
    if (activeRoot_ < 0 || note <= activeRoot_)
        awayUpSince_ = -1;
    else if (awayUpSince_ < 0)
        awayUpSince_ = readAt;

    if (activeRoot_ < 0 || note >= activeRoot_)
        awayDownSince_ = -1;
    else if (awayDownSince_ < 0)
        awayDownSince_ = readAt;
    pitchHistoryWrite_ = (pitchHistoryWrite_ + 1) % historyLength;
    pitchHistoryCount_ = std::min (pitchHistoryCount_, historyLength - 1) + 1;
    stablePitch_ = PitchMath::upperMedian (pitchHistory_.data(), pitchHistoryCount_);
}

// Where the evidence for a new candidate began, as a reading time. With nothing sounding, it is
// the reading that first gave the candidate. Against a sounding note the decision moves late (the
// median needs several ring entries, the hysteresis a clear margin, and with vibrato the candidate
// may restart many times before the change is made), so the readings' history is used: the first
// reading since which the voice stayed beyond the sounding note towards the new one (ring entries
// that snap past it on that side, or no pitch at all), and the first of the unbroken run of ring
// entries on the new note. Between the two the tracker read a mixture of both pitches, a glide,
// or nothing; the change crossed the middle of the analysed span, which is what the reading delay
// counts back from, about halfway between them. Readings off the note on the other side (a
// singer going flat before stepping up) do not count as leaving it. Nor does a long stay off the
// note on the same side (going flat before stepping down): the window passes from one pitch to
// the next within one analysed span and one interval, twice the reading delay, so the transition
// is taken to have begun no earlier than that before the new note arrived.
long long MidiEngine::evidenceStart (int target, bool sounding, long long readAt) const noexcept
{
    auto away = target > activeRoot_ ? awayUpSince_ : awayDownSince_;
    if (! sounding || target == activeRoot_ || away < 0)
        return readAt;

    const auto arrived = runNote_ == target ? std::max (runSince_, away) : readAt;
    away = std::max (away, arrived - 2 * (long long) pitch_.readingDelaySamples ((float) target));
    return std::min (away + (arrived - away) / 2, readAt);
}

// A voice position as an offset from the event at `offset`: never before the last panic, reset
// or recovery, never after the event.
int MidiEngine::voiceOffsetAt (long long voicePosition, int offset) const noexcept
{
    const auto now = clock_ + offset;
    const auto relative = std::max (voicePosition, evidenceFloor_) - now;
    return (int) std::clamp (relative, (long long) std::numeric_limits<int>::min(), 0LL);
}

void MidiEngine::decideNote (MidiEventBuffer& out, int offset, int target) noexcept
{
    if (target == activeRoot_ && heldCount_ == 1 && held_[0] == target && heldChannels_[0] == p_.pitchChannel)
        return;

    // A new note began where its candidate's evidence began, less the tracker's delay; a change
    // ends the old note at the same place. Sounding the same note again (on another channel) is
    // no event of the voice.
    auto onOffset = 0;
    auto offOffset = 0;
    if (target != activeRoot_)
    {
        onOffset = voiceOffsetAt (candidateSince_ - pitch_.readingDelaySamples ((float) target), offset);
        offOffset = activeRoot_ >= 0 ? onOffset : 0;
    }

    releasePitch (out, offset, offOffset);
    centreBend (out, offset, onOffset);
    noteStartedAt_ = clock_ + offset;
    bendFollowedPitch_ = -1.0f;
    activeRoot_ = target;
    const auto velocity = PitchMath::velocityFor (levelDb_, p_.thresholdDb, p_.velocitySensitivity);
    held_[0] = target;
    heldChannels_[0] = p_.pitchChannel;
    heldCount_ = 1;
    emit (out, offset, channelStatus (noteOn, p_.pitchChannel), target, velocity, onOffset);
}

void MidiEngine::releasePitch (MidiEventBuffer& out, int offset, int voiceOffset) noexcept
{
    for (int i = 0; i < heldCount_; ++i)
        emit (out, offset, channelStatus (noteOff, heldChannels_[(size_t) i]), held_[(size_t) i], 0, voiceOffset);

    held_.fill (-1);
    heldCount_ = 0;
    activeRoot_ = -1;
    clearPitchEvidence();
}

void MidiEngine::emit (MidiEventBuffer& out, int offset, int status, int d1, int d2, int voiceOffset) noexcept
{
    if (out.count >= MidiEventBuffer::capacity)
    {
        out.overflow = true;
        recover_ = true;
        return;
    }

    auto& e = out.events[(size_t) out.count];
    e.offset = offset;
    e.status = (std::uint8_t) (status & 0xFF);
    e.data1 = (std::uint8_t) clampInt (d1, 0, 127);
    e.data2 = (std::uint8_t) clampInt (d2, 0, 127);
    out.voiceOffsets[(size_t) out.count] = voiceOffset;
    ++out.count;
}

int MidiEngine::snap (float pitch) const noexcept
{
    return PitchMath::snapToAllowed (pitch, allowedBelow_, allowedAbove_);
}

void MidiEngine::clearPitchEvidence() noexcept
{
    awayUpSince_ = -1;
    awayDownSince_ = -1;
    runNote_ = -1;
    pitchHistoryCountdown_ = 0;
    pitchHistoryCount_ = 0;
    pitchHistoryWrite_ = 0;
    stablePitch_ = -1.0f;
}

// A dropped message may have been a note-off: silence every channel rather than guess which
// note is stuck. The candidate survives, so a note still being sung sounds again at once.
void MidiEngine::recoverFromOverflow (MidiEventBuffer& out) noexcept
{
    recover_ = false;
    evidenceFloor_ = clock_;
    for (int channel = 1; channel <= 16; ++channel)
    {
        emit (out, 0, channelStatus (controlChange, channel), allSoundOff, 0);
        emit (out, 0, channelStatus (controlChange, channel), allNotesOff, 0);
        emit (out, 0, channelStatus (pitchBend, channel), 0, 64);
    }
    bendValue_ = bend::centre;

    held_.fill (-1);
    heldCount_ = 0;
    activeRoot_ = -1;
}

} // namespace lum
