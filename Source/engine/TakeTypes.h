#pragma once

#include <memory>
#include <vector>

// The take as plain records, plain C++ like the engine: the processor records into them, the
// MIDI file writer writes them out and the window draws them. Records only: whoever holds a copy
// owns it, on any thread.
namespace lum
{

// The most notes one take holds; a recording that reaches it stops and marks the take full.
constexpr int maxTakeNotes = 8192;

// The most bends one take holds. A sung line changes by an audible step at most every few
// milliseconds, and far less while a note is held steady: this covers well over an hour of
// singing. Once a recording reaches it, the notes go on recording and the bends stop (each later
// note plays at its own pitch); the state of a full take stays far below the state size limit.
constexpr int maxTakeBends = 131072;

// One note of a take, in beats at the take's tempo; velocity is the MIDI velocity divided by 127.
struct TakeNote
{
    int pitch = 60;
    float velocity = 0.0f;
    double startBeat = 0.0;
    double lengthBeats = 0.0;
};

// One point of the sung line: from `beat` on, until the next point or the next note, the note
// that sounds there is bent by `cents`. Points are in order of beat and lie inside notes; a note
// starts unbent. Trivial on purpose (`TakeBend {}` is zero): a store of maxTakeBends points is
// made without writing it, so its memory is only used once a take bends.
struct TakeBend
{
    double beat;
    float cents;
};

// Room for the points of one take, uninitialised; whoever fills it says how many it holds.
using TakeBendStore = std::unique_ptr<TakeBend[]>;
inline TakeBendStore makeTakeBendStore()
{
    return std::make_unique_for_overwrite<TakeBend[]> ((std::size_t) maxTakeBends);
}

// A plain copy of a take and its transport, for control threads (making one allocates: never on
// the audio thread).
struct TakeSnapshot
{
    std::vector<TakeNote> notes;
    std::vector<TakeBend> bends;
    double lengthBeats = 0.0;
    double playheadBeat = 0.0;
    double tempo = 120.0;
    bool recording = false;
    bool playing = false;
    bool overflow = false;
    // The bend range, in semitones, that the take's bends leave LumMIDI with (its "Bend range"
    // while "Pitch bend" is on); 0 when pitch bend is off and the take plays and exports notes only.
    int bendRange = 0;
};

} // namespace lum
