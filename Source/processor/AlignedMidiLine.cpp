#include "AlignedMidiLine.h"

#include "PitchBend.h"
#include "ProcessorEvents.h"

#include <algorithm>

namespace lum
{
namespace
{
constexpr long long never = -(1LL << 60);

int channelOf (const MidiEvent& e) noexcept
{
    return e.status & 0x0F;
}
} // namespace

AlignedMidiLine::AlignedMidiLine() noexcept
{
    lastOnDue_.fill (never);
    lastBendDue_.fill (never);
    sentBend_.fill (bend::centre);
    lastOnNote_.fill (-1);
}

void AlignedMidiLine::prepare() noexcept
{
    // Notes the line itself sent (or still owed) are its to end; with the line quiet, what the
    // receivers hold went out untouched and is left as it always was.
    const auto wasActive = isActive();
    first_ = 0;
    waiting_ = 0;
    armed_.fill (false);
    lastOnDue_.fill (never);
    lastBendDue_.fill (never);
    clock_ = 0;

    endsOwed_ = wasActive && std::find (sounding_.begin(), sounding_.end(), true) != sounding_.end();
    if (! endsOwed_)
        sounding_.fill (false);
}

bool AlignedMidiLine::isSounding (int channel, int pitch) const noexcept
{
    if (channel < 0 || channel >= channels || pitch < 0 || pitch > 127)
        return false;
    return sounding_[(size_t) (channel * 128 + pitch)];
}

//==============================================================================
void AlignedMidiLine::process (const MidiEventBuffer& in, int count, MidiEventBuffer& out) noexcept
{
    if (endsOwed_)
        endOwedNotes (out);

    const auto lastOffset = std::max (count - 1, 0);

    for (int i = 0; i < in.count; ++i)
    {
        const auto& e = in.events[(size_t) i];
        const auto decided = clock_ + std::clamp (e.offset, 0, lastOffset);
        const auto voiceOffset = std::min (in.voiceOffsets[(size_t) i], 0);

        if (lumevents::isSilencing (e))
        {
            releaseBefore (decided, out);
            flush (out, decided, true);
            send (e, decided, out);
        }
        else if (lumevents::isNoteOn (e))
            admitNoteOn (e, decided, voiceOffset, out);
        else if (lumevents::isNoteOff (e))
            admitNoteOff (e, decided, voiceOffset, out);
        else if (bend::isPitchBend (e))
        {
            // The centre that comes just before a note-on is the line's to place (admitNoteOn):
            // queued here, behind the bends of the note before, it would leave after them.
            if (! centresNoteOn (in, i))
                admitBend (e, decided, voiceOffset, out);
        }
        else
            enqueue (e, decided + latency_, decided, out);
    }

    releaseBefore (clock_ + count, out);
    clock_ += count;
}

void AlignedMidiLine::observe (const MidiEventBuffer& events, int count) noexcept
{
    const auto lastOffset = std::max (count - 1, 0);

    for (int i = 0; i < events.count; ++i)
    {
        const auto& e = events.events[(size_t) i];
        const auto at = clock_ + std::clamp (e.offset, 0, lastOffset);
        followReceivers (e);

        // What went out untouched is admitted as if the line had sent it there.
        if (lumevents::isSilencing (e))
            armed_.fill (false);
        else if (lumevents::isNoteOn (e))
        {
            armed_[(size_t) keyOf (e)] = true;
            onDue_[(size_t) keyOf (e)] = at;
            lastOnDue_[(size_t) channelOf (e)] = at;
            lastOnNote_[(size_t) channelOf (e)] = e.data1;
        }
        else if (lumevents::isNoteOff (e))
            armed_[(size_t) keyOf (e)] = false;
    }

    clock_ += count;
}

void AlignedMidiLine::silence (MidiEventBuffer& out, int offset, int count, bool endNotes) noexcept
{
    flush (out, clock_ + std::clamp (offset, 0, std::max (count - 1, 0)), endNotes);
    clock_ += count;
}

//==============================================================================
void AlignedMidiLine::admitNoteOn (const MidiEvent& e, long long decided, int voiceOffset,
                                   MidiEventBuffer& out) noexcept
{
    const auto channel = channelOf (e);
    auto due = std::max (decided + latency_ + voiceOffset, decided);
    due = std::max (due, lastOnDue_[(size_t) channel] + 1);

    pullNoteOffsBackTo (channel, due);

    // The note starts unbent; what it was sung with after its start bends it.
    moveBendsTo (channel, e.data1, due);
    if (bendBefore (channel, due) != bend::centre)
    {
        const auto centre = bend::message (channel + 1, bend::centre);
        enqueue (centre, due, decided, out);
        lastBendDue_[(size_t) channel] = due;
    }

    const auto key = (size_t) keyOf (e);
    armed_[key] = true;
    onDue_[key] = due;
    lastOnDue_[(size_t) channel] = due;
    lastOnNote_[(size_t) channel] = e.data1;
    enqueue (e, due, decided, out);
}

void AlignedMidiLine::admitNoteOff (const MidiEvent& e, long long decided, int voiceOffset,
                                    MidiEventBuffer& out) noexcept
{
    const auto key = (size_t) keyOf (e);

    // Its note-on was flushed (or never passed here): the receivers hold nothing to end.
    if (! armed_[key])
        return;

    armed_[key] = false;
    auto due = std::max (decided + latency_ + voiceOffset, decided);
    due = std::max (due, onDue_[key] + 1);
    enqueue (e, due, decided, out);
}

void AlignedMidiLine::admitBend (const MidiEvent& e, long long decided, int voiceOffset, MidiEventBuffer& out) noexcept
{
    const auto channel = (size_t) channelOf (e);
    auto due = std::max (decided + latency_ + voiceOffset, decided);
    due = std::max ({ due, lastOnDue_[channel], lastBendDue_[channel] });
    lastBendDue_[channel] = due;
    enqueue (e, due, decided, out);
}

void AlignedMidiLine::setBendRange (int semitones) noexcept
{
    const auto range = semitones > 0 ? semitones : 0;

    if (range > 0 && bendRange_ > 0 && range != bendRange_)
    {
        for (int i = 0; i < waiting_; ++i)
        {
            auto& w = slot (i);
            if (bend::isPitchBend (w.event))
                w.event = bend::message (channelOf (w.event) + 1,
                                         bend::valueFor (bend::centsFor (bend::valueOf (w.event), bendRange_), range));
        }
    }

    bendRange_ = range;
}

void AlignedMidiLine::moveBendsTo (int channel, int pitch, long long due) noexcept
{
    const auto before = lastOnNote_[(size_t) channel];
    if (before < 0 || bendRange_ == 0)
        return;

    const auto shift = 100.0 * (before - pitch);
    for (int i = 0; i < waiting_; ++i)
    {
        auto& w = slot (i);
        if (bend::isPitchBend (w.event) && channelOf (w.event) == channel && w.due > due)
        {
            const auto value =
                bend::valueFor (bend::centsFor (bend::valueOf (w.event), bendRange_) + shift, bendRange_);
            w.event = bend::message (channel + 1, value);
        }
    }
}

// The bend the receivers will hold on `channel` once everything waiting that leaves before an event
// due at `due` (and queued after what waits) has left.
int AlignedMidiLine::bendBefore (int channel, long long due) const noexcept
{
    for (int i = waiting_; --i >= 0;)
    {
        const auto& w = waitingEvents_[(std::size_t) ((first_ + i) % capacity)];
        if (bend::isPitchBend (w.event) && channelOf (w.event) == channel && w.due <= due)
            return bend::valueOf (w.event);
    }
    return sentBend_[(size_t) channel];
}

bool AlignedMidiLine::centresNoteOn (const MidiEventBuffer& in, int index) noexcept
{
    const auto& e = in.events[(size_t) index];
    if (index + 1 >= in.count || bend::valueOf (e) != bend::centre)
        return false;
    const auto& next = in.events[(size_t) (index + 1)];
    return lumevents::isNoteOn (next) && next.offset == e.offset && channelOf (next) == channelOf (e);
}

// Whatever waits is dropped: note-ons that never left stay unsent, and so do their note-offs.
void AlignedMidiLine::flush (MidiEventBuffer& out, long long at, bool endNotes) noexcept
{
    first_ = 0;
    waiting_ = 0;
    armed_.fill (false);

    if (endNotes)
    {
        for (int key = 0; key < channels * 128; ++key)
            if (sounding_[(size_t) key])
                send ({ 0, (std::uint8_t) (lumevents::noteOff | (key / 128)), (std::uint8_t) (key % 128), 0 }, at, out);
    }

    sounding_.fill (false);
    endsOwed_ = false;
}

void AlignedMidiLine::endOwedNotes (MidiEventBuffer& out) noexcept
{
    flush (out, clock_, true);
}

//==============================================================================
// Kept in order of due, equal dues in order of arrival. Nearly every event goes at the end.
void AlignedMidiLine::enqueue (const MidiEvent& e, long long due, long long now, MidiEventBuffer& out) noexcept
{
    // A full line lets its oldest event go now rather than lose the new one. What is due before
    // now goes first, so the early one never overtakes an event that was behind it.
    if (waiting_ == capacity)
        releaseBefore (now, out);

    if (waiting_ == capacity)
    {
        const auto oldest = slot (0).event;
        first_ = (first_ + 1) % capacity;
        --waiting_;
        send (oldest, std::max (now, clock_), out);
    }

    int i = waiting_++;
    for (; i > 0 && slot (i - 1).due > due; --i)
        slot (i) = slot (i - 1);

    slot (i) = { due, e };
}

// The note that sounds before a new note-on ends no later than where the new one begins.
void AlignedMidiLine::pullNoteOffsBackTo (int channel, long long due) noexcept
{
    bool moved = false;

    for (int i = 0; i < waiting_; ++i)
    {
        auto& w = slot (i);
        if (lumevents::isNoteOff (w.event) && channelOf (w.event) == channel && w.due > due)
        {
            w.due = due;
            moved = true;
        }
    }

    if (! moved)
        return;

    // Insertion sort: stable, allocation-free, and the ring is short and nearly in order.
    for (int i = 1; i < waiting_; ++i)
    {
        const auto w = slot (i);
        int j = i;
        for (; j > 0 && slot (j - 1).due > w.due; --j)
            slot (j) = slot (j - 1);
        slot (j) = w;
    }
}

void AlignedMidiLine::releaseBefore (long long limit, MidiEventBuffer& out) noexcept
{
    while (waiting_ > 0 && slot (0).due < limit)
    {
        // No room in this chunk's buffer: the rest leaves with the next chunk, in order.
        if (out.count >= MidiEventBuffer::capacity)
            return;

        const auto w = slot (0);
        first_ = (first_ + 1) % capacity;
        --waiting_;
        send (w.event, std::max (w.due, clock_), out);
    }
}

void AlignedMidiLine::send (const MidiEvent& e, long long at, MidiEventBuffer& out) noexcept
{
    lumevents::emit (out, (int) (at - clock_), e.status, e.data1, e.data2);
    followReceivers (e);
}

// A silencing message leaves the receivers centred too: the bend stage after the line sends the
// centre right after it to any channel still bent.
void AlignedMidiLine::followReceivers (const MidiEvent& e) noexcept
{
    if (bend::isPitchBend (e))
        sentBend_[(size_t) channelOf (e)] = bend::valueOf (e);
    else if (lumevents::isSilencing (e))
    {
        sounding_.fill (false);
        sentBend_.fill (bend::centre);
    }
    else if (lumevents::isNoteOn (e))
        sounding_[(size_t) keyOf (e)] = true;
    else if (lumevents::isNoteOff (e))
        sounding_[(size_t) keyOf (e)] = false;
}

} // namespace lum
