#pragma once

#include "MidiEngine.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace lum
{

// The live MIDI stream placed where it was sung. Detection decides a note late, by a varying
// amount, and says beside each note event how far back the voice really began or ended it (the
// event's voice offset). A host that is told the plug-in's latency L delays everything else by
// L; an event that leaves L samples after the place where the voice made it then lands on the
// host's timeline exactly where it was sung. This line holds each event until then:
//
//   due = max (decided + voiceOffset + L, decided)
//
// so an event that took longer than L to decide leaves as soon as it is known; nothing is
// dropped for being late. Everything that is no voice event (take playback, controllers) has a
// voice offset of 0 and is simply delayed by L.
//
// The stream that leaves stays well-formed, per MIDI channel, whatever the voice offsets say:
//   - a note-on leaves at least one sample after the channel's previous note-on;
//   - a note-off leaves at least one sample after its own note-on, and a note-off still waiting
//     when the next note-on is known moves back to that note-on (the note before ends where the
//     next begins, as in the aligned take), so notes never overlap;
//   - a note-off whose note-on never left (it was flushed) is dropped, never sent alone;
//   - a pitch bend is placed where it was sung like a note event, but never before its channel's
//     last note-on nor before the bend ahead of it; bends still waiting when a later note-on
//     would leave before them were sung in the new note but computed against the old one
//     (detection moved on late): they are re-expressed against the new note at the bend range in
//     use, and the note-on leaves centred: a centre goes just before it when the bend ahead of
//     it is off centre.
// A silencing message (all-notes-off or all-sound-off) flushes the line: what waits is dropped,
// the notes the receivers hold are ended at once, and the message itself leaves at once.
//
// Changing the latency affects the events that arrive from then on; with the latency back at 0
// the line drains in order (each event no earlier than the one before it) and then goes quiet,
// so a switch turned mid-note leaves nothing hanging. While quiet, events pass by it untouched
// and it only follows what the receivers hold (observe), so it can take over at any moment.
//
// Positions are counted in samples from prepare(). Plain data, no allocation; audio thread only
// (prepare from prepareToPlay).
class AlignedMidiLine
{
public:
    static constexpr int capacity = 2048; // waiting events; a full line lets its oldest go early
    static constexpr int channels = 16;

    AlignedMidiLine() noexcept;

    // Starts the positions again at 0 and drops what waits. Notes the receivers still hold are
    // ended at the start of the next chunk.
    void prepare() noexcept;

    // The delay of the events that arrive from now on, in samples (negative counts as 0).
    void setLatency (int samples) noexcept { latency_ = samples > 0 ? samples : 0; }
    int latency() const noexcept { return latency_; }

    // The range, in semitones, of the bends that arrive (0: pitch bend is off). The receivers are
    // told a new range at once, so the bends still waiting, made at the old one, are re-expressed
    // at the new one.
    void setBendRange (int semitones) noexcept;

    // Whether events must go through process(): a latency is set, or something still waits.
    bool isActive() const noexcept { return latency_ > 0 || waiting_ > 0 || endsOwed_; }
    int waiting() const noexcept { return waiting_; }

    // One chunk of `count` samples (0 for a zero-length block): `in` holds the chunk's events
    // in order, offsets inside the chunk, with their voice offsets; what leaves within the chunk
    // is appended to `out`, in order, with offsets inside the chunk.
    void process (const MidiEventBuffer& in, int count, MidiEventBuffer& out) noexcept;

    // While the line is not active: `events` went out as they are in a chunk of `count`
    // samples; the line follows what the receivers hold and moves its clock on.
    void observe (const MidiEventBuffer& events, int count) noexcept;

    // The receivers are silenced by someone else (a host's bypass) at `offset` of a chunk of
    // `count` samples: what waits is dropped; when `endNotes`, the notes they hold are ended in
    // `out` first.
    void silence (MidiEventBuffer& out, int offset, int count, bool endNotes) noexcept;

    // Whether the receivers hold this note, as far as the line has sent or seen.
    bool isSounding (int channel, int pitch) const noexcept;

private:
    struct Waiting
    {
        long long due = 0;
        MidiEvent event;
    };

    static int keyOf (const MidiEvent& e) noexcept { return (e.status & 0x0F) * 128 + (e.data1 & 0x7F); }

    void admitNoteOn (const MidiEvent& e, long long decided, int voiceOffset, MidiEventBuffer& out) noexcept;
    void admitNoteOff (const MidiEvent& e, long long decided, int voiceOffset, MidiEventBuffer& out) noexcept;
    void admitBend (const MidiEvent& e, long long decided, int voiceOffset, MidiEventBuffer& out) noexcept;
    void moveBendsTo (int channel, int pitch, long long due) noexcept;
    int bendBefore (int channel, long long due) const noexcept;
    static bool centresNoteOn (const MidiEventBuffer& in, int index) noexcept;
    void flush (MidiEventBuffer& out, long long at, bool endNotes) noexcept;
    void enqueue (const MidiEvent& e, long long due, long long now, MidiEventBuffer& out) noexcept;
    void pullNoteOffsBackTo (int channel, long long due) noexcept;
    void releaseBefore (long long limit, MidiEventBuffer& out) noexcept;
    void send (const MidiEvent& e, long long at, MidiEventBuffer& out) noexcept;
    void followReceivers (const MidiEvent& e) noexcept;
    void endOwedNotes (MidiEventBuffer& out) noexcept;
    Waiting& slot (int index) noexcept { return waitingEvents_[(std::size_t) ((first_ + index) % capacity)]; }

    std::array<Waiting, capacity> waitingEvents_ {}; // a ring, ordered by due (stable)
    int first_ = 0;
    int waiting_ = 0;
    std::array<bool, channels * 128> sounding_ {};   // note-on sent, note-off not yet
    std::array<bool, channels * 128> armed_ {};      // note-on admitted, its note-off not yet
    std::array<long long, channels * 128> onDue_ {}; // where the armed note-on leaves
    std::array<long long, channels> lastOnDue_ {};
    std::array<long long, channels> lastBendDue_ {};
    std::array<int, channels> sentBend_ {};   // the bend the receivers hold, as far as the line has sent or seen
    std::array<int, channels> lastOnNote_ {}; // the note of the channel's last note-on admitted or seen
    int bendRange_ = 0;
    long long clock_ = 0; // position of the current chunk's first sample
    int latency_ = 0;
    bool endsOwed_ = false; // prepare() left notes sounding: end them with the next chunk
};

} // namespace lum
