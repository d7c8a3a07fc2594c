#pragma once

#include "MidiEngine.h"
#include "NoteDecoder.h"

#include <array>

namespace lum
{

// The note decoder that may wait, between the engine's readings and the processor's event
// buffers. Each chunk it takes the tracker readings the engine made in it, lets the decoder
// decide, and writes the decided notes (and, with pitch bend on, their bends) as MIDI events on
// the notes' channel at the reading that decided them, each with the voice offset that says
// where it was sung: the same form as the engine's own events, so that the aligned take and the
// aligned live line place them with no special case.
//
// Positions count input samples from prepare(), like the engine's. Plain data, no allocation;
// audio thread only (prepare from prepareToPlay).
class LookAheadNotes
{
public:
    static constexpr int channel = 1;

    void prepare (double sampleRate, int hopSamples, int readingDelaySamples) noexcept;

    // Starts over quietly (nothing sounds from it afterwards) at the current position.
    void reset() noexcept { decoder_.reset(); }

    // The chunk of `count` samples that `engine` has just processed: the decided events are
    // appended to `out` with offsets inside the chunk. `bendRange`: semitones, 0 with pitch bend
    // off. With `listened` 0 the chunk's readings are not taken (the voice is not listened to).
    void process (const MidiEngine& engine, int listened, int count, const NoteDecoderSettings& settings, int bendRange,
                  MidiEventBuffer& out) noexcept;

    // Ends whatever sounds at offset 0 of the coming chunk (a panic, a reset): no voice offset.
    void panic (MidiEventBuffer& out) noexcept;

    // The voice is over at offset 0 of the coming chunk: what still waits is decided now and
    // written placed where it was sung; the decoder starts over.
    void finish (MidiEventBuffer& out) noexcept;

    bool isSounding() const noexcept { return decoder_.isSounding(); }

    // The longest time, in samples, from where the voice made an event to where it is written.
    long long maxDelaySamples() const noexcept { return decoder_.maxDelaySamples() + readingDelay_; }

private:
    void write (const DecodedEvents& decided, int offset, MidiEventBuffer& out) noexcept;

    NoteDecoder decoder_;
    // The hop levels of the last readings: a reading's pitch shows the voice readingDelay_
    // earlier, so its level is taken from the hop that was sung then.
    std::array<float, 16> hopLevels_ {};
    int hopLevelCount_ = 0;
    int levelLag_ = 0;
    DecodedEvents decided_ {};
    long long clock_ = 0; // position of the current chunk's first sample
    int readingDelay_ = 0;
    int bendRange_ = 0;
};

} // namespace lum
