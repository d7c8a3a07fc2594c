#pragma once

#include <vector>

// The take as plain records, plain C++ like the engine: the processor records into them, the
// MIDI file writer writes them out and the window draws them. Records only: whoever holds a copy
// owns it, on any thread.
namespace lum
{

// The most notes one take holds; a recording that reaches it stops and marks the take full.
constexpr int maxTakeNotes = 8192;

// One note of a take, in beats at the take's tempo; velocity is the MIDI velocity divided by 127.
struct TakeNote
{
    int pitch = 60;
    float velocity = 0.0f;
    double startBeat = 0.0;
    double lengthBeats = 0.0;
};

// A plain copy of a take and its transport, for control threads (making one allocates: never on
// the audio thread).
struct TakeSnapshot
{
    std::vector<TakeNote> notes;
    double lengthBeats = 0.0;
    double playheadBeat = 0.0;
    double tempo = 120.0;
    bool recording = false;
    bool playing = false;
    bool overflow = false;
};

} // namespace lum
