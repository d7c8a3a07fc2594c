// Recordings whose metadata lies, dropped on the window: the transcription thread takes them
// through the same reading as lummidi-render, so each one ends promptly, without memory growing
// by what a chunk claims, with exactly the sung notes and the notice that says what was skipped,
// or with the reason the file cannot be read and the take left as it was.

#include "DroppedFileTest.h"
#include "FileTranscription.h"
#include "HostileMetadata.h"
#include "RenderSupport.h"
#include "Signals.h"

#include <sys/resource.h>

using namespace edtest;

namespace
{
const juce::Rectangle<int> helperLine { 274, 562, 606, 53 };
constexpr double promptSeconds = 5.0;
constexpr long memoryBudgetKilobytes = 200 * 1024;
const std::vector<int> sungPitches { 60, 64, 67 };

long peakKilobytes()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

std::vector<int> pitchesOf (const std::vector<LumMIDIProcessor::Note>& notes)
{
    std::vector<int> pitches;
    for (const auto& n : notes)
        pitches.push_back (n.pitch);
    return pitches;
}

class DroppedHostileFile : public DroppedFileTest
{
protected:
    // Drops the file, says yes when asked to replace the take, and waits for the transcription.
    // False when it does not end in twice the prompt time.
    bool dropAndWait (const juce::File& file)
    {
        drop (file);
        pump (20);
        if (auto* question = openQuestion())
        {
            question->exitModalState (1);
            pump (20);
        }
        return transcriptionEnds (2.0 * promptSeconds);
    }

    static juce::String expectedNotice (const rendertest::MetadataCase& c)
    {
        const auto name = juce::String (c.fileName);
        if (c.exitCode != 0)
            return "cannot read " + name + ": " + c.message;
        const auto notes = lum::transcription::FileTranscription::notesText (name, (int) sungPitches.size());
        return c.message.empty() ? notes : notes + " (" + c.message + ")";
    }

    void runTable (const std::string& extension)
    {
        auto cases = rendertest::metadataCases (
            lumtest::melody ({ { -1, 0.2 }, { 60, 0.5 }, { 64, 0.5 }, { 67, 0.5 }, { -1, 0.3 } }, 48000.0), 48000.0,
            folder);
        std::erase_if (cases, [&] (const auto& c) { return ! c.fileName.ends_with (extension); });
        ASSERT_GE (cases.size(), 5u);

        const std::vector<int> takeBefore { 71 };
        std::pair<double, std::string> slowest { 0.0, "" };
        std::pair<long, std::string> largest { 0, "" };
        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.name);
            const auto file = folder.getChildFile (c.fileName);
            rendertest::writeBytes (file, c.bytes);
            loadTake (*processor, evenNotes (1, 4.0, takeBefore), 4.0);
            tick();

            const auto peakBefore = peakKilobytes();
            const auto start = juce::Time::getMillisecondCounterHiRes();
            ASSERT_TRUE (dropAndWait (file)) << "the transcription did not end";
            const auto seconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
            const auto growth = peakKilobytes() - peakBefore;
            EXPECT_LT (seconds, promptSeconds);
            EXPECT_LT (growth, memoryBudgetKilobytes);
            slowest = std::max (slowest, { seconds, c.name });
            largest = std::max (largest, { growth, c.name });

            EXPECT_EQ (pitchesOf (processor->snapshot().notes), c.exitCode == 0 ? sungPitches : takeBefore);
            EXPECT_TRUE (helperShown (render(), helperLine, expectedNotice (c), colours::green)) << expectedNotice (c);
        }
        std::printf ("%zu %s files dropped; slowest %.2f s (%s), most memory added %ld MB (%s)\n", cases.size(),
                     extension.c_str(), slowest.first, slowest.second.c_str(), largest.first / 1024,
                     largest.second.c_str());
    }
};
} // namespace

TEST_F (DroppedHostileFile, WavMetadataThatLiesIsSkippedOrNamed)
{
    runTable (".wav");
}

TEST_F (DroppedHostileFile, AiffMetadataThatLiesIsSkippedOrNamed)
{
    runTable (".aiff");
}

TEST_F (DroppedHostileFile, FlacMetadataThatLiesIsSkippedOrNamed)
{
    runTable (".flac");
}

TEST_F (DroppedHostileFile, OggCommentsThatLieAreNamed)
{
    runTable (".ogg");
}
