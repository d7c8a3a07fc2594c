#pragma once

#include "MidiEngine.h"

#include <array>

namespace lum
{

// Chooses which of two event streams reaches one receiver (the take, or the live output): the
// notes as the engine decides them live, or as the look-ahead decoder decides them. Either can
// be chosen at any chunk, mid-note too, and the receiver never keeps a note hanging nor gets a
// note-off for a note it never got:
//   - at a change, the notes the receiver holds from the stream it leaves end at the start of the
//     chunk (and a bent channel is centred there);
//   - the notes the new stream was already sounding stay unheard: their note-offs, and the bends
//     of their channel while they last, are dropped.
// Both streams are followed all the time, so that each change knows what each one sounds. Until
// a change has happened, the chosen stream passes untouched (the same buffer).
//
// Plain data, no allocation; audio thread only.
class SourceSwitch
{
public:
    SourceSwitch() noexcept { prepare(); }

    // Forgets what both streams sound (a new start of the output, which ends its notes itself).
    void prepare() noexcept;

    // The chunk's events of both streams (offsets inside the chunk), and which one is chosen: the
    // chosen buffer itself, or the switch's own copy of it with what the change needs.
    MidiEventBuffer& select (MidiEventBuffer& live, MidiEventBuffer& decided, bool chooseDecided) noexcept;

    bool choosesDecided() const noexcept { return decided_; }

    // Whether the live stream passes untouched: chosen, and nothing of it left to hold back.
    bool passesLiveUntouched() const noexcept { return ! decided_ && unheardTotal_ == 0; }

    // While only the live stream runs (nothing can be switched): follows what it sounds.
    void observeLive (const MidiEventBuffer& live) noexcept { follow (live_, live); }

private:
    static constexpr int keys = 16 * 128;

    struct Held
    {
        std::array<bool, keys> notes {};
        std::array<int, 16> bend {};
    };

    static int keyOf (const MidiEvent& e) noexcept { return (e.status & 0x0F) * 128 + (e.data1 & 0x7F); }
    static void follow (Held& held, const MidiEventBuffer& events) noexcept;
    void endLeftNotes (const Held& left, MidiEventBuffer& out) noexcept;
    bool passes (const MidiEvent& e) noexcept;

    Held live_ {};
    Held decidedHeld_ {};
    std::array<bool, keys> unheard_ {};   // sounding in the chosen stream, never sent to the receiver
    std::array<int, 16> unheardCount_ {}; // per channel
    int unheardTotal_ = 0;
    bool decided_ = false;
    MidiEventBuffer out_ {};
};

} // namespace lum
