#include "LumMIDIProcessor.h"

#include "ProcessorEvents.h"
#include "processor/SafeFileWrite.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// MIDI file export: the take as a format-0 Standard MIDI File, written to a file the user chose
// or to this instance's drag file.
//
// Threads: message thread only. The take is read through snapshot(), never from audio-thread
// state.

namespace
{
constexpr int ticksPerBeat = 960;
constexpr const char* trackName = "LumMIDI - Orbelle Co: Project Solvane";
constexpr int midiChannel = 1;

bool isExportable (const LumMIDIProcessor::Note& n) noexcept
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

juce::MidiMessageSequence takeSequence (const LumMIDIProcessor::TakeSnapshot& take)
{
    juce::MidiMessageSequence sequence;
    sequence.addEvent (juce::MidiMessage::textMetaEvent (3, trackName), 0.0);
    sequence.addEvent (juce::MidiMessage::tempoMetaEvent (microsecondsPerBeat (take.tempo)), 0.0);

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
    return sequence;
}

// The drag folders live in the shared temporary directory, where another local user could
// create them first or plant a link in them. A folder is used only when it is a real directory
// (not a link) owned by this user; it is created, or kept, readable and writable by the owner
// only.
bool isPrivateFolder (const juce::File& folder)
{
    const auto path = folder.getFullPathName();

    if (::mkdir (path.toRawUTF8(), 0700) != 0 && errno != EEXIST)
        return false;

    const int fd = ::open (path.toRawUTF8(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);

    if (fd < 0)
        return false;

    struct stat info {};
    bool usable = ::fstat (fd, &info) == 0 && S_ISDIR (info.st_mode) && info.st_uid == ::geteuid();

    if (usable && (info.st_mode & 07777) != 0700)
        usable = ::fchmod (fd, 0700) == 0;

    ::close (fd);
    return usable;
}
} // namespace

//==============================================================================
bool LumMIDIProcessor::exportMidi (const juce::File& file) const
{
    const auto take = snapshot();

    if (take.recording || take.notes.empty())
        return false;

    juce::MidiFile midiFile;
    midiFile.setTicksPerQuarterNote (ticksPerBeat);
    midiFile.addTrack (takeSequence (take));

    juce::MemoryOutputStream stream (256);

    if (! midiFile.writeTo (stream, 0))
        return false;

    // A link is followed and a device written to, never replaced; a file is replaced whole.
    return lum::writeFileSafely (file, stream.getData(), stream.getDataSize()).wasOk();
}

juce::File LumMIDIProcessor::dragMidiFile() const
{
    const auto temporary = juce::File::getSpecialLocation (juce::File::tempDirectory);

    if (! temporary.isDirectory() && temporary.createDirectory().failed())
        return {};

    const auto company = temporary.getChildFile ("Orbelle Co");
    const auto folder = company.getChildFile ("LumMIDI exports");

    if (! isPrivateFolder (company) || ! isPrivateFolder (folder))
        return {};

    const auto file = folder.getChildFile ("LumMIDI-" + instanceID_ + ".mid");
    return exportMidi (file) ? file : juce::File();
}
