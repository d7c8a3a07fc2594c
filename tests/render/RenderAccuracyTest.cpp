// A guard on transcription quality with a real voice: a short melody sung by the recorded
// "Voice Oohs" samples of a General MIDI sound font, with the notes it was made from.

#include "RenderSupport.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace
{
using namespace rendertest;

std::vector<TimedNote> referenceNotes (const juce::File& csv)
{
    std::vector<TimedNote> notes;
    std::stringstream lines (csv.loadFileAsString().toStdString());
    std::string line;
    std::getline (lines, line); // header
    while (std::getline (lines, line))
    {
        double onset = 0.0, offset = 0.0, pitch = 0.0;
        if (std::sscanf (line.c_str(), "%lf,%lf,%lf", &onset, &offset, &pitch) == 3)
            notes.push_back ({ onset, offset, pitch });
    }
    return notes;
}

TEST (RenderAccuracy, SungPhraseKeepsItsNoteFMeasureAboveTheFloor)
{
    const juce::File fixtures (LUM_RENDER_FIXTURES);
    const auto reference = referenceNotes (fixtures.getChildFile ("voice-oohs-phrase.csv"));
    ASSERT_EQ (reference.size(), 8u);

    // These voices start softly and the previous note's release overlaps the next one, so
    // notes are found, but most of them later than 50 ms: the floor of the take as detected is
    // modest. Aligned to the voice, most land within 50 ms (measured 0.67).
    const struct
    {
        const char* name;
        std::vector<std::string> options;
        double floor;
    } cases[] {
        { "as detected", {}, LUM_RENDER_F_FLOOR },
        { "aligned to the voice", { "--align" }, LUM_RENDER_F_FLOOR_ALIGNED },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::vector<std::string> arguments {
            fixtures.getChildFile ("voice-oohs-phrase.wav").getFullPathName().toStdString(), "--notes", "--quiet"
        };
        arguments.insert (arguments.end(), c.options.begin(), c.options.end());
        const auto run = runRender (arguments);
        ASSERT_EQ (run.exitCode, 0) << run.err;

        std::vector<TimedNote> estimate;
        for (const auto& n : parseNotes (run.out))
            estimate.push_back ({ n.startSeconds, n.startSeconds + n.lengthSeconds, (double) n.pitch });

        // The usual note-transcription score: onset within 50 ms, pitch within 50 cents.
        const auto onTime = matchedNotes (reference, estimate, 0.05);
        const auto f = fMeasure (onTime, reference.size(), estimate.size());
        RecordProperty (std::string ("f_measure_50ms ") + c.name, juce::String (f, 3).toStdString());
        EXPECT_GE (f, c.floor) << onTime << " of " << reference.size() << " notes on time, " << estimate.size()
                               << " found";

        // With onsets within 250 ms the score shows whether the right notes were found at all.
        const auto found = matchedNotes (reference, estimate, 0.25);
        const auto fLoose = fMeasure (found, reference.size(), estimate.size());
        RecordProperty (std::string ("f_measure_250ms ") + c.name, juce::String (fLoose, 3).toStdString());
        EXPECT_GE (fLoose, LUM_RENDER_F_FLOOR_250MS)
            << found << " of " << reference.size() << " notes found, " << estimate.size() << " in the take";
    }
}

} // namespace
