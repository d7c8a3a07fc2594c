#include "FileBends.h"

#include "MidiFileWriter.h"
#include "PitchBend.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace lum::midifile
{

namespace
{
constexpr int midiChannel = 1;

// The note-ons of a track in its order, each with how far the notes so far reach: a point is
// bent by the latest note-on at or before it, and only while some note still sounds.
struct NoteSpans
{
    std::vector<double> starts;
    std::vector<double> reach;
};

NoteSpans spansOf (const juce::MidiMessageSequence& notes)
{
    NoteSpans spans;
    auto reach = -std::numeric_limits<double>::infinity();

    for (const auto* e : notes)
    {
        if (! e->message.isNoteOn())
            continue;

        const auto on = e->message.getTimeStamp();
        const auto off = e->noteOffObject != nullptr ? e->noteOffObject->message.getTimeStamp() : on;
        reach = std::max (reach, off);
        spans.starts.push_back (on);
        spans.reach.push_back (reach);
    }

    return spans;
}

struct PlacedBend
{
    size_t note; // index of the note-on it follows
    double tick;
    int value;
};

// The points that land on a sounding note, in ticks and wheel values. Points are in order in a
// take; one that is not is left out, as a loaded state does.
std::vector<PlacedBend> placedBends (const NoteSpans& spans, const std::vector<TakeBend>& bends, int range)
{
    std::vector<PlacedBend> placed;
    placed.reserve (bends.size());

    for (const auto& b : bends)
    {
        const auto tick = b.beat * ticksPerBeat;

        if (! std::isfinite (tick) || (! placed.empty() && tick < placed.back().tick))
            continue;

        const auto after = std::upper_bound (spans.starts.begin(), spans.starts.end(), tick);

        if (after == spans.starts.begin())
            continue;

        const auto note = (size_t) (after - spans.starts.begin()) - 1;

        if (tick < spans.reach[note])
            placed.push_back ({ note, tick, bend::valueFor (b.cents, range) });
    }

    return placed;
}

} // namespace

void addBendRange (juce::MidiMessageSequence& track, int range)
{
    for (const auto& c : bend::rangeAnnouncement (range))
        track.addEvent (juce::MidiMessage::controllerEvent (midiChannel, c.number, c.value), 0.0);
}

juce::MidiMessageSequence withBends (const juce::MidiMessageSequence& notes, const std::vector<TakeBend>& bends,
                                     int range)
{
    const auto placed = placedBends (spansOf (notes), bends, range);
    juce::MidiMessageSequence track;

    // Events go in at the end, in the order written here: a sequence keeps the order of events
    // added at equal times, and no event is given a time before the one added last (the file
    // rounds times to ticks, so only the order among equal ticks matters).
    auto last = 0.0;
    const auto append = [&track, &last] (juce::MidiMessage m, double tick)
    {
        last = std::max (last, tick);
        m.setTimeStamp (last);
        track.addEvent (std::move (m));
    };

    size_t next = 0;
    size_t noteOns = 0;
    int sounding = 0;
    bool bent = false;

    // The points of notes already started, up to (not at) `before`.
    const auto writeBends = [&] (double before)
    {
        for (; next < placed.size() && placed[next].note < noteOns && placed[next].tick < before; ++next)
        {
            append (juce::MidiMessage::pitchWheel (midiChannel, placed[next].value), placed[next].tick);
            bent = placed[next].value != bend::centre;
        }
    };

    const auto everything = std::numeric_limits<double>::infinity();

    for (const auto* e : notes)
    {
        const auto& m = e->message;

        if (m.isNoteOn())
        {
            // Every point of the notes before lands ahead of this note-on, which starts unbent.
            writeBends (everything);

            if (bent)
            {
                append (juce::MidiMessage::pitchWheel (midiChannel, bend::centre), m.getTimeStamp());
                bent = false;
            }

            ++noteOns;
            ++sounding;
        }
        else
        {
            writeBends (m.isEndOfTrackMetaEvent() ? everything : m.getTimeStamp());
        }

        append (m, m.getTimeStamp());

        // A note that ends with the wheel bent and leaves nothing sounding: the wheel is centred
        // at once, as the live output centres it, so that a release tail or whatever plays next
        // on the channel is not bent.
        if (m.isNoteOff() && --sounding <= 0)
        {
            sounding = 0;
            if (bent)
            {
                append (juce::MidiMessage::pitchWheel (midiChannel, bend::centre), m.getTimeStamp());
                bent = false;
            }
        }
    }

    track.updateMatchedPairs();
    return track;
}

} // namespace lum::midifile
