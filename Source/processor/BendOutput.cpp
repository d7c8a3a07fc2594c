/*
 * Passes a chunk of MIDI events through as it is until a range announcement or a centring bend has
 * to be added, and from there on continues in its own buffer. process() walks the events once and
 * updates the held bends and sounding notes after each one; those two records decide where centres
 * go. prepare() and setRange() only leave marks that the next process() acts on. The returned
 * reference may be out_, whose content lasts only until a later chunk is copied.
 */
#include "BendOutput.h"

#include "PitchBend.h"
#include "ProcessorEvents.h"

#include <algorithm>

namespace lum
{
void BendOutput::setRange (int semitones, int channel) noexcept
{
    range_ = std::max (semitones, 0);
    channel_ = std::clamp (channel, 1, 16);

    // Switched off: the next switch-on is a new start for the receivers.
    if (range_ == 0)
        announcedRange_ = 0;
}

int BendOutput::heldValue (int channel) const noexcept
{
    return held_[(size_t) std::clamp (channel - 1, 0, 15)];
}

bool BendOutput::anyBent() const noexcept
{
    return std::any_of (held_.begin(), held_.end(), [] (int v) { return v != bend::centre; });
}

// The stage's own copy of the chunk begins with the first message it adds: the chunk's events
// before that point go in first. A chunk to which nothing is added is never copied.
void BendOutput::copyUpTo (const MidiEventBuffer& in, int end) noexcept
{
    if (copying_)
        return;

    out_.clear();
    for (int i = 0; i < end; ++i)
    {
        const auto& e = in.events[(size_t) i];
        lumevents::emit (out_, e.offset, e.status, e.data1, e.data2, in.voiceOffsets[(size_t) i]);
    }
    copying_ = true;
}

const MidiEventBuffer& BendOutput::process (const MidiEventBuffer& in) noexcept
{
    copying_ = false;

    if (centreOwed_ && anyBent())
    {
        // An end of 0 opens an empty copy, so the centres come ahead of the chunk's own events,
        // which the loop below then adds one by one.
        copyUpTo (in, 0);
        centreBentChannels (out_, 0);
    }
    centreOwed_ = false;

    if (range_ > 0 && announcedRange_ != range_)
    {
        copyUpTo (in, 0);
        // Going from 0 to 12 semitones announces now and again before the first note; going from 2
        // to 12 announces only now, as announcedRange_ is already 2.
        announceBeforeNote_ = announceBeforeNote_ || announcedRange_ == 0;
        announce (out_, 0);
    }

    for (int i = 0; i < in.count; ++i)
    {
        const auto& e = in.events[(size_t) i];

        // The events at one position are over: a channel they left silent gets its centre there.
        if (silentCheckOwed_ && e.offset != silentCheckOffset_)
            centreSilentBentChannels (in, i);

        if (announceBeforeNote_ && range_ > 0 && lumevents::isNoteOn (e) && (e.status & 0x0F) == channel_ - 1)
        {
            // The copy stops short of event i because the emit below adds it, so the announcement
            // lands just before the note-on, at the same offset.
            copyUpTo (in, i);
            announce (out_, e.offset);
            announceBeforeNote_ = false;
        }

        if (copying_)
            lumevents::emit (out_, e.offset, e.status, e.data1, e.data2, in.voiceOffsets[(size_t) i]);
        follow (e);
        followNotes (e);

        // Only a mark is left here: a note-on at the same offset may still follow, and it lifts
        // the count above 0, so the later check puts no centre into the new note.
        if (lumevents::isNoteOff (e) && silentAndBent (e.status & 0x0F))
        {
            silentCheckOwed_ = true;
            silentCheckOffset_ = e.offset;
        }

        if (lumevents::isSilencing (e) && anyBent())
        {
            // Here the copy includes event i: if copying had not begun, the emit above skipped it.
            // The centres therefore follow the silencing message.
            copyUpTo (in, i + 1);
            centreBentChannels (out_, e.offset);
        }
    }

    // The chunk's last position has no later event to trigger its check.
    if (silentCheckOwed_)
        centreSilentBentChannels (in, in.count);

    if (range_ == 0 && anyBent())
    {
        copyUpTo (in, in.count);
        // The last event's offset keeps the copy in order; an empty chunk uses 0.
        centreBentChannels (out_, in.count > 0 ? in.events[(size_t) (in.count - 1)].offset : 0);
    }

    if (! copying_)
        return in;

    out_.overflow = out_.overflow || in.overflow;
    return out_;
}

void BendOutput::announce (MidiEventBuffer& out, int offset) noexcept
{
    const auto status = lumevents::controlChange | (channel_ - 1);
    for (const auto& c : bend::rangeAnnouncement (range_))
        lumevents::emit (out, offset, status, c.number, c.value);

    announcedRange_ = range_;
}

void BendOutput::centreBentChannels (MidiEventBuffer& out, int offset) noexcept
{
    for (int channel = 1; channel <= 16; ++channel)
    {
        if (held_[(size_t) (channel - 1)] == bend::centre)
            continue;

        const auto m = bend::message (channel, bend::centre);
        lumevents::emit (out, offset, m.status, m.data1, m.data2);
        held_[(size_t) (channel - 1)] = bend::centre;
    }
}

bool BendOutput::silentAndBent (int channelIndex) const noexcept
{
    const auto c = (size_t) std::clamp (channelIndex, 0, 15);
    return soundingCount_[c] == 0 && held_[c] != bend::centre;
}

void BendOutput::followNotes (const MidiEvent& e) noexcept
{
    const auto c = (size_t) (e.status & 0x0F);
    auto& note = sounding_[c][(size_t) (e.data1 & 0x7F)];

    // A repeated note-on for a sounding key is not counted again, so two note-ons and one note-off
    // bring the count back to 0, and a stray note-off cannot take it below 0.
    if (lumevents::isNoteOn (e) && ! note)
    {
        note = true;
        ++soundingCount_[c];
    }
    else if (lumevents::isNoteOff (e) && note)
    {
        note = false;
        --soundingCount_[c];
    }
    else if (lumevents::isSilencing (e))
    {
        sounding_[c].fill (false);
        soundingCount_[c] = 0;
    }
}

// After the events of `in` before `end`, which are the last at the owed check's position.
void BendOutput::centreSilentBentChannels (const MidiEventBuffer& in, int end) noexcept
{
    silentCheckOwed_ = false;

    for (int channel = 1; channel <= 16; ++channel)
    {
        if (! silentAndBent (channel - 1))
            continue;

        copyUpTo (in, end);
        const auto m = bend::message (channel, bend::centre);
        lumevents::emit (out_, silentCheckOffset_, m.status, m.data1, m.data2);
        held_[(size_t) (channel - 1)] = bend::centre;
    }
}

void BendOutput::follow (const MidiEvent& e) noexcept
{
    if (bend::isPitchBend (e))
        held_[(size_t) (e.status & 0x0F)] = bend::valueOf (e);
}

} // namespace lum
