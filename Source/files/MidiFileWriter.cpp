#include "MidiFileWriter.h"

#include "FileBends.h"
#include "ProcessorEvents.h"
#include "SafeFileWrite.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace lum::midifile
{

namespace
{
constexpr const char* trackName = "LumMIDI - Orbelle Co: Project Solvane";
constexpr int midiChannel = 1;

bool isExportable (const TakeNote& n) noexcept
{
    // The writer rounds every time to an int tick; a take only ever holds notes like these,
    // and anything else would not survive that rounding.
    return n.pitch >= 0 && n.pitch <= 127 && std::isfinite (n.velocity) && std::isfinite (n.startBeat)
           && n.startBeat >= 0.0 && std::isfinite (n.lengthBeats) && n.lengthBeats >= 0.0
           && (n.startBeat + n.lengthBeats) * ticksPerBeat < (double) std::numeric_limits<int>::max();
}

// A velocity byte of 0 would make the note-on a note-off for every reader, and the note would
// vanish from the file, so the quietest note-on is 1. Recorded velocities are k/127 with
// k >= 1 and keep their byte.
juce::uint8 velocityByte (float velocity) noexcept
{
    return (juce::uint8) std::clamp ((int) std::lround (std::clamp (velocity, 0.0f, 1.0f) * 127.0f), 1, 127);
}

int microsecondsPerBeat (double tempo) noexcept
{
    const auto bpm = lumevents::finiteValue (tempo, 20.0, 400.0, 120.0);
    return (int) std::lround (60000000.0 / bpm);
}

// The range the file announces and its bends use; 0 when the take plays notes only. A range is
// written as a controller's data byte.
int bendRangeOf (const TakeSnapshot& take) noexcept
{
    return take.bendRange > 0 ? std::min (take.bendRange, 127) : 0;
}

} // namespace

juce::MidiMessageSequence trackOf (const TakeSnapshot& take)
{
    juce::MidiMessageSequence sequence;
    sequence.addEvent (juce::MidiMessage::textMetaEvent (3, trackName), 0.0);
    sequence.addEvent (juce::MidiMessage::tempoMetaEvent (microsecondsPerBeat (take.tempo)), 0.0);

    const auto bendRange = bendRangeOf (take);

    if (bendRange > 0)
        addBendRange (sequence, bendRange);

    auto end = std::isfinite (take.lengthBeats) ? std::clamp (take.lengthBeats, 0.0, 1000000.0) * ticksPerBeat : 0.0;

    for (const auto& n : take.notes)
    {
        if (! isExportable (n))
            continue;

        const auto on = n.startBeat * ticksPerBeat;
        const auto off = (n.startBeat + n.lengthBeats) * ticksPerBeat;
        sequence.addEvent (juce::MidiMessage::noteOn (midiChannel, n.pitch, velocityByte (n.velocity)), on);
        sequence.addEvent (juce::MidiMessage::noteOff (midiChannel, n.pitch, (juce::uint8) 0), off);
        end = std::max (end, off);
    }

    sequence.addEvent (juce::MidiMessage::endOfTrack(), end + 1.0);
    sequence.updateMatchedPairs();

    // Without bends the track is left exactly as the notes made it.
    if (bendRange > 0 && ! take.bends.empty())
        return withBends (sequence, take.bends, bendRange);

    return sequence;
}

juce::MemoryBlock bytesOf (const TakeSnapshot& take)
{
    juce::MidiFile midiFile;
    midiFile.setTicksPerQuarterNote (ticksPerBeat);
    midiFile.addTrack (trackOf (take));

    juce::MemoryOutputStream stream (256);

    if (! midiFile.writeTo (stream, 0))
        return {};

    return stream.getMemoryBlock();
}

bool write (const TakeSnapshot& take, const juce::File& file)
{
    const auto bytes = bytesOf (take);
    return ! bytes.isEmpty() && writeFileSafely (file, bytes.getData(), bytes.getSize()).wasOk();
}

} // namespace lum::midifile
