/*
 * Forwards one of two MIDI streams and keeps the receiver's notes consistent when the choice
 * changes. At a change, select ends what the left stream sounded and records the joined stream's
 * sounding notes as unheard. Events then go through passes until no unheard note remains. Last,
 * follow brings the record of both streams up to the end of the chunk.
 */
#include "SourceSwitch.h"

#include "PitchBend.h"
#include "ProcessorEvents.h"

namespace lum
{

// The choice in decided_ survives; only the sounding notes, bends and unheard notes are forgotten.
void SourceSwitch::prepare() noexcept
{
    live_ = {};
    decidedHeld_ = {};
    for (auto& h : { &live_, &decidedHeld_ })
        h->bend.fill (bend::centre);
    unheard_.fill (false);
    unheardCount_.fill (0);
    unheardTotal_ = 0;
}

// The result is either the caller's own buffer or out_, which a later call clears and refills.
MidiEventBuffer& SourceSwitch::select (MidiEventBuffer& live, MidiEventBuffer& decided, bool chooseDecided) noexcept
{
    // What each stream sounds before this chunk.
    const auto change = chooseDecided != decided_;
    auto& chosen = chooseDecided ? decided : live;

    if (! change && unheardTotal_ == 0)
    {
        follow (live_, live);
        follow (decidedHeld_, decided);
        return chosen;
    }

    out_.clear();
    if (change)
    {
        const auto& left = decided_ ? decidedHeld_ : live_;
        const auto& joined = chooseDecided ? decidedHeld_ : live_;
        // Needs the old unheard_, so it runs before the table is rebuilt: after a quick switch
        // back, a note the receiver never got is not ended.
        endLeftNotes (left, out_);

        unheardTotal_ = 0;
        unheardCount_.fill (0);
        for (int k = 0; k < keys; ++k)
        {
            unheard_[(size_t) k] = joined.notes[(size_t) k];
            if (unheard_[(size_t) k])
            {
                ++unheardCount_[(size_t) (k / 128)];
                ++unheardTotal_;
            }
        }
        decided_ = chooseDecided;
    }

    // passes changes the unheard table, so it is asked once per event, in order.
    for (int i = 0; i < chosen.count; ++i)
        if (passes (chosen.events[(size_t) i]))
            lumevents::emit (out_, chosen.events[(size_t) i].offset, chosen.events[(size_t) i].status,
                             chosen.events[(size_t) i].data1, chosen.events[(size_t) i].data2,
                             chosen.voiceOffsets[(size_t) i]);
    out_.overflow = out_.overflow || chosen.overflow;

    // Followed only after the switch work: a note starting in this chunk in the left stream would
    // otherwise get a note-off without having been sent.
    follow (live_, live);
    follow (decidedHeld_, decided);
    return out_;
}

void SourceSwitch::follow (Held& held, const MidiEventBuffer& events) noexcept
{
    for (int i = 0; i < events.count; ++i)
    {
        const auto& e = events.events[(size_t) i];
        const auto channel = e.status & 0x0F;

        if (lumevents::isSilencing (e))
        {
            for (int p = 0; p < 128; ++p)
                held.notes[(size_t) (channel * 128 + p)] = false;
        }
        else if (lumevents::isNoteOn (e))
            held.notes[(size_t) keyOf (e)] = true;
        else if (lumevents::isNoteOff (e))
            held.notes[(size_t) keyOf (e)] = false;
        else if (bend::isPitchBend (e))
            held.bend[(size_t) channel] = bend::valueOf (e);
    }
}

// The receiver holds what the stream it leaves sounded, less what it never heard of it.
void SourceSwitch::endLeftNotes (const Held& left, MidiEventBuffer& out) noexcept
{
    // A key packs channel and note: 188 is channel nibble 1, note 60.
    for (int k = 0; k < keys; ++k)
        if (left.notes[(size_t) k] && ! unheard_[(size_t) k])
            lumevents::emit (out, 0, lumevents::noteOff | (k / 128), k % 128, 0);

    for (int channel = 0; channel < 16; ++channel)
        if (left.bend[(size_t) channel] != bend::centre)
        {
            const auto centre = bend::message (channel + 1, bend::centre, 0);
            lumevents::emit (out, 0, centre.status, centre.data1, centre.data2);
        }
}

bool SourceSwitch::passes (const MidiEvent& e) noexcept
{
    if (unheardTotal_ == 0)
        return true;

    const auto channel = e.status & 0x0F;

    if (lumevents::isSilencing (e))
    {
        for (int p = 0; p < 128; ++p)
            if (unheard_[(size_t) (channel * 128 + p)])
            {
                unheard_[(size_t) (channel * 128 + p)] = false;
                --unheardCount_[(size_t) channel];
                --unheardTotal_;
            }
        return true;
    }

    const auto key = keyOf (e);
    if ((lumevents::isNoteOff (e) || lumevents::isNoteOn (e)) && unheard_[(size_t) key])
    {
        // Either event ends the unheard state. A note-off is dropped, while a note-on goes out and
        // makes the note heard, so its later note-off passes.
        unheard_[(size_t) key] = false;
        --unheardCount_[(size_t) channel];
        --unheardTotal_;
        return lumevents::isNoteOn (e);
    }

    return ! (bend::isPitchBend (e) && unheardCount_[(size_t) channel] > 0);
}

} // namespace lum
