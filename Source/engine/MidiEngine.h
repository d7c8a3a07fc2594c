#pragma once

#include "PitchEngine.h"

#include <array>
#include <cstdint>

namespace lum
{

// One MIDI message inside a block; offset is the sample index inside that block.
struct MidiEvent
{
    int offset = 0;
    std::uint8_t status = 0;
    std::uint8_t data1 = 0;
    std::uint8_t data2 = 0;
};

// Fixed-capacity event list, filled front to back. Whoever appends the 513th event drops it
// and sets overflow instead. Plain data: used by one thread at a time, never allocates.
//
// voiceOffsets[i] belongs to events[i]: for a note-on, where the voice really began that note;
// for a note-off, where the voice stopped or left that pitch; in samples relative to the event's
// own offset (so normally <= 0). Detection decides late, and a recorder can place notes where
// they were sung with it. It is 0 for every other message and for messages that no voice caused
// (panic, reset, playback). It sits beside the events rather than inside MidiEvent so that the
// events themselves stay exactly what they always were; whoever writes, copies or reorders
// events must carry it along (see ProcessorEvents.h).
struct MidiEventBuffer
{
    static constexpr int capacity = 512;

    std::array<MidiEvent, capacity> events {};
    std::array<int, capacity> voiceOffsets {};
    int count = 0;
    bool overflow = false;

    void clear() noexcept
    {
        count = 0;
        overflow = false;
    }
};

// Settings of the note engine. The chord, controller and trigger fields, and bendMode, are
// accepted and stored but have no effect. Pitch bend that follows the voice is sent only with
// pitchBendEnabled on (off by default), over bendRange semitones.
struct MidiParameters
{
    bool pitchEnabled = true;
    int key = 0;
    int scale = 0;
    int transpose = 0;
    int minMidi = 36;
    int maxMidi = 96;
    std::uint16_t customMask = 0x0FFF;
    float thresholdDb = -40.0f;
    float confidence = 0.75f;
    float attackMs = 15.0f;
    float releaseMs = 80.0f;
    float hysteresisCents = 25.0f;
    float velocitySensitivity = 0.7f;
    float bendRange = 2.0f;
    float stability = 65.0f;
    int bendMode = 1;
    int pitchChannel = 1;
    int triggerChannel = 10;
    bool chordEnabled = false;
    int chordType = 0;
    int chordInversion = 0;
    int chordChannel = 1;
    int chordOctave = 4;
    int chordTranspose = 0;
    bool chordIncludeRoot = true;
    bool chordFollowOctave = true;
    bool chordBend = true;
    bool triggerDynamic = true;
    std::array<float, 4> ccInputMin { 0.0f, 0.0f, 0.0f, 0.0f };
    std::array<float, 4> ccInputMax { 1.0f, 1.0f, 1.0f, 1.0f };
    std::array<int, 4> ccOutputMin { 0, 0, 0, 0 };
    std::array<int, 4> ccOutputMax { 127, 127, 127, 127 };
    std::array<int, 4> ccNumbers { 1, 11, 74, 71 };
    bool ccEnabled = false;
    std::array<bool, 5> triggerEnabled { false, false, false, false, false };
    std::array<int, 5> triggerNotes { 36, 38, 42, 46, 49 };
    float triggerThreshold = 0.5f;
    float triggerRetriggerMs = 120.0f;
    float triggerGateMs = 60.0f;
    float ccRateHz = 30.0f;
    bool pitchBendEnabled = false;
};

// Monophonic note engine: conditions one channel of voice, feeds the pitch tracker and every
// 32 samples decides whether a note starts, holds, changes or ends. Owns all of its storage;
// used by one thread at a time (audio thread, or prepareToPlay while audio is stopped).
class MidiEngine
{
public:
    MidiEngine() noexcept;

    void prepare (double sr, int block) noexcept;
    void reset (MidiEventBuffer* output) noexcept;
    void setParameters (const MidiParameters& in) noexcept;
    void process (const float* const* input, int channels, int count, MidiEventBuffer& out) noexcept;
    void panic (MidiEventBuffer& out) noexcept;

    float levelDb() const noexcept { return levelDb_; }

    // The tracker's readings of the last process() call, one per analysis: where in the chunk it
    // was made, what it read and the level the engine followed at that sample. A decoder that may
    // wait takes its evidence from here; the engine's own decisions do not depend on it.
    struct Reading
    {
        int offset = 0;
        float midi = -1.0f;
        float confidence = 0.0f;
        float levelDb = -120.0f;    // the engine's smoothed level at the reading
        float hopLevelDb = -120.0f; // the mean square of the input since the reading before
        float octaveBelow = 0.0f;   // the tracker's clarity an octave below its reading
    };
    static constexpr int readingCapacity = 64; // a chunk of 2048 samples holds 32 at 8 kHz
    int readingCount() const noexcept { return readingCount_; }
    const Reading& reading (int index) const noexcept { return readings_[(std::size_t) index]; }
    int readingHopSamples() const noexcept { return pitchFrameSamples_; }

    // Whether the readings carry the tracker's view of the octave below (see PitchEngine); off
    // until a reader asks for it.
    void setReadsOctaveBelow (bool on) noexcept { pitch_.setReadsOctaveBelow (on); }

    // Input samples from the voice to the reading that shows it, for a voice in the middle of
    // the tracked range: one figure, so that readings keep their order in time.
    int typicalReadingDelaySamples() const noexcept { return pitch_.readingDelaySamples (60.0f); }
    float pitchMidi() const noexcept { return pitch_.detectedMidi(); }
    float confidence() const noexcept { return pitch_.confidence(); }

private:
    friend struct MidiEngineProbe; // read-only access for the tests

    void control (MidiEventBuffer& out, int offset) noexcept;
    void keepReading (int offset) noexcept;
    void voicedStep (MidiEventBuffer& out, int offset, float raw) noexcept;
    void unvoicedStep (MidiEventBuffer& out, int offset) noexcept;
    void addToPitchHistory (float raw, long long readAt) noexcept;
    long long evidenceStart (int target, bool sounding, long long readAt) const noexcept;
    int voiceOffsetAt (long long voicePosition, int offset) const noexcept;
    void decideNote (MidiEventBuffer& out, int offset, int target) noexcept;
    void releasePitch (MidiEventBuffer& out, int offset, int voiceOffset) noexcept;
    void emit (MidiEventBuffer& out, int offset, int status, int d1, int d2, int voiceOffset = 0) noexcept;
    int snap (float pitch) const noexcept;
    void clearPitchEvidence() noexcept;
    void recoverFromOverflow (MidiEventBuffer& out) noexcept;
    void followBend (MidiEventBuffer& out, int offset, bool voiced, float raw) noexcept;
    void sendBend (MidiEventBuffer& out, int offset, int value, int voiceOffset) noexcept;
    void centreBend (MidiEventBuffer& out, int offset, int voiceOffset) noexcept;
    bool bendFollows (float raw, long long now) noexcept;

    PitchEngine pitch_;
    MidiParameters p_ {};
    MidiEventBuffer pending_ {};
    double sr_ = 48000.0;
    bool supported_ = true;
    bool recover_ = false;
    float levelDb_ = -120.0f;
    float envelope_ = 0.0f;
    float dcInput_ = 0.0f;
    float dcOutput_ = 0.0f;
    float dcPole_ = 0.0f;
    int tick_ = 0;
    int candidate_ = -1;
    int candidateTicks_ = 0;
    int unvoicedTicks_ = 0;
    int activeRoot_ = -1;
    std::array<int, 8> held_ { -1, -1, -1, -1, -1, -1, -1, -1 };
    std::array<int, 8> heldChannels_ { 1, 1, 1, 1, 1, 1, 1, 1 };
    int heldCount_ = 0;
    PitchMath::NoteTable allowedBelow_ {};
    PitchMath::NoteTable allowedAbove_ {};
    std::array<float, 5> pitchHistory_ {};
    int pitchHistoryCount_ = 0;
    int pitchHistoryWrite_ = 0;
    int pitchHistoryCountdown_ = 0;
    int pitchFrameSamples_ = 256;
    float stablePitch_ = -1.0f;
    std::array<Reading, readingCapacity> readings_ {};
    int readingCount_ = 0;
    double hopEnergy_ = 0.0;
    int hopSamples_ = 0;

    // Where the voice began and ended notes, for MidiEventBuffer::voiceOffsets. Positions count
    // input samples since construction; they are derived from the decision state above and never
    // feed back into it.
    long long clock_ = 0;          // position of sample 0 of the current chunk
    long long evidenceFloor_ = 0;  // nothing before a panic, reset or recovery counts
    long long candidateSince_ = 0; // reading time of the first evidence for candidate_
    long long awayUpSince_ = -1;   // first reading of the run above the sounding note, -1: none
    long long awayDownSince_ = -1; // first reading of the run below the sounding note, -1: none
    int runNote_ = -1;             // note of the newest ring entry
    long long runSince_ = 0;       // first ring entry of the unbroken run on runNote_

    // Pitch bend: the value the receiver holds from this engine, where it was sent, and the range
    // (semitones) it was computed for; a range change sends the sung offset again.
    int bendValue_ = 8192;
    long long bendSentAt_ = -(1LL << 40);
    int bendSemitones_ = 2;
    int bendSentRange_ = 2;
    long long noteStartedAt_ = -1; // where the last note-on went out
    // The last reading the bend followed and where (-1: none yet for the sounding note).
    float bendFollowedPitch_ = -1.0f;
    long long bendFollowedAt_ = 0;
};

} // namespace lum
