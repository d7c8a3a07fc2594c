#pragma once

// A MIDI file as the tests' independent reader reads it: mido, through tests/support/midi_file.py,
// run as a child process. For the tests that check the files LumMIDI writes (the reader shares
// nothing with the writer). Header only: it needs LUM_SOURCE_DIR, which every test target defines.

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumtest
{

// What midi_file.py prints for `file`, parsed; a void var, and a test failure, when it could not
// be read.
inline juce::var readWithMido (const juce::File& file)
{
    const auto script = juce::File (LUM_SOURCE_DIR).getChildFile ("tests/support/midi_file.py");
    juce::ChildProcess reader;
    if (! reader.start (juce::StringArray { "/usr/bin/python3", script.getFullPathName(), file.getFullPathName() },
                        juce::ChildProcess::wantStdOut))
    {
        ADD_FAILURE() << "python3 did not start";
        return {};
    }
    const auto output = reader.readAllProcessOutput();
    if (! reader.waitForProcessToFinish (30000) || reader.getExitCode() != 0)
    {
        ADD_FAILURE() << "the reader failed on " << file.getFullPathName() << ": " << output;
        return {};
    }
    const auto result = juce::JSON::parse (output);
    if (! result.isObject())
        ADD_FAILURE() << "not what the reader prints: " << output;
    return result;
}

// The note-ons, controllers and pitch-wheel messages of what readWithMido read, in file order,
// one line each: "<tick> on <note>", "<tick> cc <controller> <value>", "<tick> wheel <pitch>"
// (the wheel from -8192 to 8191, 0 centred). Every one is checked to be on channel 1.
inline std::vector<std::string> noteAndBendLines (const juce::var& read)
{
    std::vector<std::string> lines;
    const auto* messages = read["messages"].getArray();
    if (messages == nullptr)
    {
        ADD_FAILURE() << "no messages read";
        return lines;
    }
    for (const auto& m : *messages)
    {
        const auto tick = std::to_string ((int) m[0]);
        const auto type = m[1].toString();
        EXPECT_EQ ((int) m[2], 0) << "channel 1, counted from 0 by the reader";
        if (type == "note_on" && (int) m[4] > 0)
            lines.push_back (tick + " on " + std::to_string ((int) m[3]));
        else if (type == "control_change")
            lines.push_back (tick + " cc " + std::to_string ((int) m[3]) + " " + std::to_string ((int) m[4]));
        else if (type == "pitchwheel")
            lines.push_back (tick + " wheel " + std::to_string ((int) m[3]));
    }
    return lines;
}

// The bend-range set-up at the start of a file with pitch bend, as noteAndBendLines gives it:
// RPN 0 (pitch-bend sensitivity) selected, `range` semitones, 0 cents, then the null RPN.
inline std::vector<std::string> bendRangeLines (int range)
{
    return {
        "0 cc 101 0", "0 cc 100 0", "0 cc 6 " + std::to_string (range), "0 cc 38 0", "0 cc 101 127", "0 cc 100 127"
    };
}

} // namespace lumtest
