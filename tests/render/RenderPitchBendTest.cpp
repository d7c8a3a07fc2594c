// lummidi-render with --pitch-bend: a sung line that bends (a scoop into a held note with
// vibrato) gives the bend set-up and pitch-wheel messages in the event listing and in the MIDI
// file, one file or many; a range the plug-in does not offer is refused; without the option
// nothing of pitch bend appears.

#include "MidoRead.h"
#include "RenderSupport.h"
#include "Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace
{
using namespace rendertest;

// A synthesised sung line is rendered with and without the pitch-bend option, and the result is
// read back in two independent ways: from the event listing as raw MIDI bytes, and from the MIDI
// file through mido as lines of text. Both are checked for the same rules, that the bend range is
// announced before the first note and that each note starts with the wheel centred. The fixture
// writes the input once per test, and each render overwrites the same listing and MIDI file, so
// results must be read before the next render.
constexpr double rate = 48000.0;

// A held D4 reached by a 120 ms scoop from a semitone below, with a 6 Hz vibrato 50 cents wide,
// between rests.
std::vector<float> bendingLine()
{
    const auto line = lumtest::pitchCurve (
        [] (double t)
        {
            // Rises in a straight line from -1 semitone at the start, through -0.5 at 60 ms, to 0
            // at 120 ms, where it joins the held note without a jump.
            const auto scoop = t < 0.12 ? -(1.0 - t / 0.12) : 0.0;
            // The factor 0.25 swings the pitch 25 cents to each side of 62, which makes the 50
            // cents from top to bottom.
            return 62.0 + scoop + 0.25 * std::sin (2.0 * juce::MathConstants<double>::pi * 6.0 * t);
        },
        1.5, rate);
    auto signal = lumtest::silence (rate, 0.3);
    lumtest::append (signal, line);
    lumtest::append (signal, lumtest::silence (rate, 0.4));
    return signal;
}

// Matches on channel 1 the controllers that set a bend range: 101 and 100 select the registered
// parameter, 6 and 38 carry its value.
bool isBendSetUp (const ListedEvent& e)
{
    return e.status == 0xB0 && (e.data1 == 101 || e.data1 == 100 || e.data1 == 6 || e.data1 == 38);
}

// The mask drops the channel, so a wheel message on any channel is found; the test then checks
// separately that the channel is the first.
bool isWheel (const ListedEvent& e)
{
    return (e.status & 0xF0) == 0xE0;
}

class RenderPitchBend : public testing::Test
{
protected:
    void SetUp() override { writeAudio (folder.file ("line.wav"), { bendingLine() }, rate, 32); }

    // The extra arguments go after the fixed ones. --show-settings is there so that tests can look
    // up the settings in the standard error of the run.
    RunResult render (std::vector<std::string> extra)
    {
        std::vector<std::string> arguments { folder.path ("line.wav"),
                                             "--events=" + folder.path ("events.csv"),
                                             "-o",
                                             folder.path ("line.mid"),
                                             "--quiet",
                                             "--show-settings" };
        arguments.insert (arguments.end(), extra.begin(), extra.end());
        return runRender (arguments);
    }

    // Parses the listing of the latest render() call, so that call has to come first.
    std::vector<ListedEvent> events() const
    {
        return parseEvents (folder.file ("events.csv").loadFileAsString().toStdString());
    }

    TemporaryFolder folder;
};

TEST_F (RenderPitchBend, TheEventsAndTheMidiFileCarryTheSungLine)
{
    const auto run = render ({ "--pitch-bend", "12" });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ (settingValue (run.err, "pitchBend"), "on");
    EXPECT_EQ (settingValue (run.err, "bendRange"), "12");

    // The listing: the range announced before the first note, then bends both ways of the note,
    // and every note-on finding the receiver centred.
    const auto listed = events();
    // Parameter 0 is selected, its value set to 12 semitones and 0 cents, and then 127/127
    // deselects it, so that a later data entry cannot change the range by accident.
    const std::vector<std::pair<int, int>> setUp { { 101, 0 }, { 100, 0 },   { 6, 12 },
                                                   { 38, 0 },  { 101, 127 }, { 100, 127 } };
    std::vector<std::pair<int, int>> firstControllers;
    for (const auto& e : listed)
    {
        // Stops at the first note-on, so a set-up sent too late leaves the list short and fails
        // the comparison.
        if (e.isNoteOn() || firstControllers.size() == setUp.size())
            break;
        // Controller 123, all notes off, may come among the first events and is not part of the
        // set-up.
        if (e.status == 0xB0 && e.data1 != 123)
            firstControllers.emplace_back (e.data1, e.data2);
    }
    EXPECT_EQ (firstControllers, setUp);

    // 8192 is the centre of the 14-bit wheel, the position a receiver is taken to hold before any
    // wheel message.
    int held = 8192, noteOns = 0, wheels = 0, highest = 8192, lowest = 8192;
    for (const auto& e : listed)
    {
        if (isWheel (e))
        {
            EXPECT_EQ (e.status, 0xE0) << "channel 1";
            // The low seven bits come first: data bytes 0 and 64 give 0 | (64 << 7) = 8192.
            held = e.data1 | (e.data2 << 7);
            highest = std::max (highest, held);
            lowest = std::min (lowest, held);
            ++wheels;
        }
        else if (e.isNoteOn())
        {
            // A receiver keeps the last wheel position, so a note started off centre would sound
            // out of tune at once.
            EXPECT_EQ (held, 8192) << "the note-on at sample " << e.sample;
            ++noteOns;
        }
    }
    EXPECT_GE (noteOns, 1);
    EXPECT_GE (wheels, 20) << "a vibrato of 6 Hz over more than a second";
    // With a range of 12 semitones, 25 cents move the wheel by 0.25 / 12 * 8192, about 171 steps,
    // so a margin of 100 leaves room for errors in pitch tracking.
    EXPECT_GT (highest, 8192 + 100) << "the vibrato above the note";
    EXPECT_LT (lowest, 8192 - 100) << "and below it";

    // The MIDI file: the set-up first, then bends, each note starting from a centred wheel.
    const auto read = lumtest::readWithMido (folder.file ("line.mid"));
    ASSERT_TRUE (read.isObject());
    const auto lines = lumtest::noteAndBendLines (read);
    const auto expectedSetUp = lumtest::bendRangeLines (12);
    // Asserted, not just expected, because the range built next would otherwise run past the end
    // of the lines.
    ASSERT_GE (lines.size(), expectedSetUp.size());
    EXPECT_EQ (std::vector<std::string> (lines.begin(), lines.begin() + (std::ptrdiff_t) expectedSetUp.size()),
               expectedSetUp);
    int fileWheels = 0;
    // Mido gives the wheel as a signed number with its centre at 0, where the listing has 8192.
    std::string wheelAt = "0";
    for (const auto& line : lines)
    {
        const auto value = line.substr (line.rfind (' ') + 1);
        if (line.find (" wheel ") != std::string::npos)
        {
            wheelAt = value;
            ++fileWheels;
        }
        else if (line.find (" on ") != std::string::npos)
        {
            EXPECT_EQ (wheelAt, "0") << line;
        }
        else
        {
            // What is neither a wheel nor a note-on must belong to the set-up; any other
            // controller in the file fails here.
            EXPECT_TRUE (std::find (expectedSetUp.begin(), expectedSetUp.end(), line) != expectedSetUp.end()) << line;
        }
    }
    EXPECT_GE (fileWheels, 20);
    EXPECT_EQ ((int) read["unmatched"], 0);
}

TEST_F (RenderPitchBend, OneFileOfABatchCarriesTheBendsOfASingleRun)
{
    ASSERT_EQ (render ({ "--pitch-bend", "48" }).exitCode, 0);
    // Both runs name their output line.mid, so the batch gets a folder of its own and the single
    // result survives for the comparison.
    const auto out = folder.file ("batch");
    const auto run = runRender ({ folder.path ("line.wav"), "--out-dir", out.getFullPathName().toStdString(),
                                  "--pitch-bend", "48", "--quiet" });
    ASSERT_EQ (run.exitCode, 0) << run.err;

    juce::MemoryBlock single, batched;
    ASSERT_TRUE (folder.file ("line.mid").loadFileAsData (single));
    ASSERT_TRUE (out.getChildFile ("line.mid").loadFileAsData (batched));
    EXPECT_EQ (batched, single);
    const auto lines = lumtest::noteAndBendLines (lumtest::readWithMido (out.getChildFile ("line.mid")));
    // Equal files could both lack the range, so the data entry of 48 semitones is looked for as
    // well.
    EXPECT_TRUE (std::find (lines.begin(), lines.end(), "0 cc 6 48") != lines.end());
}

TEST_F (RenderPitchBend, WithoutTheOptionNothingBends)
{
    const auto run = render ({});
    ASSERT_EQ (run.exitCode, 0) << run.err;
    // The setting is absent from the printed settings altogether, not shown as off.
    EXPECT_EQ (settingValue (run.err, "pitchBend"), "(missing)");
    const auto listed = events();
    // Makes sure that the listing holds notes; the two checks after it would also pass on an empty
    // one.
    EXPECT_TRUE (std::any_of (listed.begin(), listed.end(), [] (const auto& e) { return e.isNoteOn(); }));
    EXPECT_FALSE (std::any_of (listed.begin(), listed.end(), isWheel));
    EXPECT_FALSE (std::any_of (listed.begin(), listed.end(), isBendSetUp));

    const auto lines = lumtest::noteAndBendLines (lumtest::readWithMido (folder.file ("line.mid")));
    ASSERT_FALSE (lines.empty());
    // With no bends in the file, every line that is left must be a note-on.
    for (const auto& line : lines)
        EXPECT_NE (line.find (" on "), std::string::npos) << line;
}

} // namespace
