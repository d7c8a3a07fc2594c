#pragma once

#include <array>
#include <cstdint>

namespace lum
{

// One reading of the pitch tracker as the decoder takes it: the tracked pitch (MIDI units, -1
// when the tracker found none), its confidence, how clear the period an octave below it is, the voice's level where the reading places the
// voice (a short-term mean square, in dB), the level the live notes' velocity is made from, and
// where the voice was when it made the reading (an input sample position).
struct DecoderReading
{
    float midi = -1.0f;
    float confidence = 0.0f;
    float octaveBelow = 0.0f; // the tracker's clarity at the octave below its pitch
    float levelDb = -120.0f;
    float velocityLevelDb = -120.0f;
    long long position = 0;
};

// A note decision of the decoder, placed where the voice made it. Bends are in cents off the
// sounding note.
struct DecodedEvent
{
    enum class Kind : std::uint8_t
    {
        noteOn,
        noteOff,
        bend
    };

    Kind kind = Kind::noteOn;
    int note = 0;
    int velocity = 0;
    float cents = 0.0f;
    long long position = 0;
};

// What one reading decides: a handful of events at most (an end, a centre, a start and the
// bends of the frames it confirms); one list is filled per call and never grows.
struct DecodedEvents
{
    static constexpr int capacity = 96;

    std::array<DecodedEvent, capacity> events {};
    int count = 0;
    bool overflow = false;

    void clear() noexcept
    {
        count = 0;
        overflow = false;
    }

    void add (const DecodedEvent& e) noexcept
    {
        if (count >= capacity)
        {
            overflow = true;
            return;
        }
        events[(std::size_t) count++] = e;
    }
};

// Settings the decoder takes from the user's detection settings.
struct NoteDecoderSettings
{
    float thresholdDb = -40.0f;       // the level gate the user chose; the decoder's own gate follows the voice
    float velocitySensitivity = 0.7f; // as for the live notes
    bool bends = false;               // also follow the sung line within each note
};

// Look-ahead note decisions: which notes were sung, decided from the tracker's readings with a
// fixed, bounded wait instead of committing to what the first readings say.
//
// Each reading is one frame of a hidden Markov model with a silence state and, per semitone of
// the tracked range, an attack state (loud, pitch may still be missing or sliding in) and a
// sustain state (the pitch holds near the semitone). Viterbi decoding with a fixed lag makes the
// state of the frame `lagFrames()` back final; a run of final frames on one note becomes a note
// once it is long enough and holds its pitch the way singing does (speech glides), and ends
// where the run ends, or where the next note begins. Every event is emitted once, never revised,
// and carries the position where the voice made it: at most maxDelaySamples() before the reading
// that emits it.
//
// The voice's own level decides loudness, relative to a floor that follows the background and to
// the singer's recent peak; a running tuning offset lets voices that sit between semitones keep
// their notes.
//
// Plain data of fixed size, no allocation; used by one thread at a time (the audio thread, or the
// owner's prepare while audio is stopped).
class NoteDecoder
{
public:
    static constexpr int lowestNote = 33;  // 55 Hz, the tracker's lowest pitch
    static constexpr int highestNote = 84; // above the tracker's 1 kHz
    static constexpr int noteCount = highestNote - lowestNote + 1;
    static constexpr int stateCount = 1 + 2 * noteCount;
    static constexpr int frameCapacity = 256; // frames kept: the lag plus a note's first frames

    NoteDecoder() noexcept;

    // `hopSamples`: input samples between two readings at `sampleRate`.
    void prepare (double sampleRate, int hopSamples) noexcept;
    void setSettings (const NoteDecoderSettings& settings) noexcept { settings_ = settings; }

    // Forgets everything without a word: nothing sounds afterwards.
    void reset() noexcept;

    // One reading; the decisions it makes final are added to `out`.
    void push (const DecoderReading& reading, DecodedEvents& out) noexcept;

    // The voice is over (a recording stops, a file ends): the frames still waiting are decided
    // now, the note they leave sounding ends after the last of them, and the decoder starts over.
    void finish (DecodedEvents& out) noexcept;

    // Something outside the voice ends everything at `position`: the sounding note ends there,
    // what waits is dropped, and the decoder starts over.
    void panic (long long position, DecodedEvents& out) noexcept;

    bool isSounding() const noexcept { return sounding_ >= 0; }
    int lagFrames() const noexcept { return lag_; }

    // How far before the reading that emits it an event can lie, in input samples.
    long long maxDelaySamples() const noexcept;

private:
    friend struct NoteDecoderProbe; // read-only access for the tests

    struct Frame
    {
        float midi = -1.0f;
        float confidence = 0.0f;
        float levelDb = -120.0f;
        float velocityLevelDb = -120.0f;
        float loud = 0.0f;
        float pitched = 0.0f;
        float tuned = -1.0f; // the pitch less the running tuning offset
        float onset = 0.0f;  // how clearly the level comes back from a dip here
        float weight = 1.0f; // how much the pitch says about the note (less while it moves fast)
        float lower = 0.0f;  // how likely the voice is an octave below the reading
        long long position = 0;
    };

    struct Run
    {
        int note = -1;
        long long frame = 0;      // first frame of the run
        long long onset = 0;      // where the note began
        long long onsetFrame = 0; // the frame it began at
        int frames = 0;           // frames so far
        int sustained = 0;        // of which in the sustain state with a pitch
        double sum = 0.0;         // of the sustained frames' offset from the note
        double sumSquares = 0.0;  //
        double sumT = 0.0;        // and against their order, for the trend
        double sumTT = 0.0;
        double sumTD = 0.0;
        float peakDb = -120.0f;  // the loudest frame, for the velocity
        bool onsetFound = false; // onset holds the first pitched frame
        bool settled = false;    // it holds like a note: only the speech test is left
        bool accepted = false;   // the note-on went out
        bool rejected = false;   // it failed the test: no note
        bool afterOther = false; // another note's frames came between the sounding note and this run
        bool afterSilence = false;
        float murmurDb = -120.0f; // the loudest level before the vowel opened
        long long riseAt = -1;    // where the level began to climb above it
        int murmurFrames = 0;     // frames held at the murmur's level
        bool opened = false;      // a vowel opened after a murmur
    };

    enum class Kind
    {
        silence,
        attack,
        sustain
    };

    static int stateOf (Kind kind, int noteIndex) noexcept;
    static Kind kindOf (int state) noexcept;
    static int noteOf (int state) noexcept;

    Frame& frame (long long index) noexcept { return frames_[(std::size_t) (index % frameCapacity)]; }
    const Frame& frame (long long index) const noexcept { return frames_[(std::size_t) (index % frameCapacity)]; }

    void observe (const DecoderReading& reading, Frame& f) noexcept;
    void followTuning (const Frame& f) noexcept;
    void step (Frame& f) noexcept;
    float emission (int state, const Frame& f) const noexcept;
    int bestState() const noexcept;
    int finalStateAt (long long index, int from, long long newest) const noexcept;
    void assemble (long long index, int state, DecodedEvents& out) noexcept;
    bool mayResume (long long index, int note) const noexcept;
    void keepPaused (long long index, bool resumes) noexcept;
    void resumePaused (long long index) noexcept;
    void beginRun (long long index, int note, bool afterSilence) noexcept;
    void extendRun (long long index) noexcept;
    void clearHeld() noexcept;
    void followMurmur (const Frame& f) noexcept;
    static double driftOf (const Run& r) noexcept;
    void judgeRun (DecodedEvents& out, bool ended) noexcept;
    bool soundsSpoken() noexcept;
    double spokenScore() const noexcept;
    void acceptRun (DecodedEvents& out) noexcept;
    void closeRun (long long endPosition, DecodedEvents& out) noexcept;
    long long legatoBoundary (int from, int to, long long frameIndex, long long fallback) const noexcept;
    void settlePendingEnd (long long index, DecodedEvents& out) noexcept;
    void endSounding (long long position, DecodedEvents& out) noexcept;
    void followBend (long long index, DecodedEvents& out) noexcept;
    void startOver() noexcept;

    NoteDecoderSettings settings_ {};
    double rate_ = 48000.0;
    int hop_ = 256;

    // Constants of the model in frames, from milliseconds at the prepared rate.
    int lag_ = 20;
    int minFrames_ = 12;
    int mergeFrames_ = 10;
    int velocityFrames_ = 4;
    int longFrames_ = 28;
    int judgeFrames_ = 28;
    int onsetFrames_ = 5;
    int murmurFrames_ = 4;

    // Viterbi: the scores of the newest frame and one column of back-pointers per kept frame.
    std::array<float, stateCount> scores_ {};
    std::array<float, stateCount> next_ {};
    std::array<std::array<std::int16_t, stateCount>, frameCapacity> back_ {};
    std::array<Frame, frameCapacity> frames_ {};
    long long newest_ = -1;  // index of the newest frame
    long long decided_ = -1; // index of the newest final frame
    long long current_ = 0;  // the final frame being assembled

    // What the voice looks like so far.
    float floorDb_ = -90.0f;
    float peakDb_ = -90.0f;
    double tuningSin_ = 0.0;
    double tuningCos_ = 0.0;
    float tuning_ = 0.0f;
    double speechContext_ = 0.0; // how spoken the runs judged lately were

    // Note assembly over the final frames.
    Kind lastKind_ = Kind::silence;
    int lastNote_ = -1;
    Run run_ {};
    Run paused_ {};              // a run not yet taken that a stray other note broke
    long long pausedFrame_ = 0;  // its last frame
    long long pausedUntil_ = 0;  // the last frame at which it may go on
    int sounding_ = -1;          // the note whose note-on went out and whose end has not
    bool endPending_ = false;    // the sounding note's run is over; its end waits for what follows
    bool takenAtEnd_ = false;    // its note-on went out only as the run ended
    long long endAt_ = 0;        // where it ended
    long long endFrame_ = 0;     // at which final frame
    bool otherSinceEnd_ = false; // frames of another note since then
    bool silenceSinceEnd_ = false;
    float bentCents_ = 0.0f;   // the bend the receiver holds
    long long bendAt_ = 0;     // where it was sung
    long long noteOnAt_ = 0;   // where the sounding note began
    long long bendFrame_ = -1; // the newest frame whose bend was considered
};

} // namespace lum
