// What a batch prints, through the binary: a progress bar that redraws at most about ten times
// a second however many inputs finish, --quiet down to the errors and the closing line, a
// closing line that counts every status, and one notice for many paths named twice.

#include "Progress.h"
#include "RenderSupport.h"
#include "Signals.h"

#include <gtest/gtest.h>

namespace
{
using namespace rendertest;

constexpr double rate = 16000.0;
constexpr int columns = 100; // the terminal's width

size_t occurrences (const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (auto at = text.find (part); at != std::string::npos; at = text.find (part, at + part.size()))
        ++count;
    return count;
}

class BatchTerminal : public testing::Test
{
protected:
    void write (const juce::String& name, const std::vector<float>& samples)
    {
        folder.file (name).getParentDirectory().createDirectory();
        writeAudio (folder.file (name), { samples }, rate);
    }

    std::string path (const juce::String& name) const { return folder.path (name); }

    TemporaryFolder folder;
};

TEST_F (BatchTerminal, TheProgressBarRedrawsAtMostAboutTenTimesASecond)
{
    const auto tune = lumtest::melody ({ { -1, 0.05 }, { 60, 0.2 }, { -1, 0.05 } }, rate);
    for (int i = 0; i < 300; ++i)
        write ("lib/take" + juce::String (i).paddedLeft ('0', 3) + ".wav", tune);
    const auto run =
        runOnTerminal ({ path ("lib"), "--out-dir", path ("out"), "--jobs", "2" }, path ("stdout"), columns);
    ASSERT_EQ (run.exitCode, 0) << run.terminal;

    const auto redraws = occurrences (run.terminal, "\r\x1b[Krendering [");
    EXPECT_GE (redraws, 1u);
    // Ten a second, one more for the end, one for the rounding of the time measured here.
    EXPECT_LE ((double) redraws, run.seconds * 1000.0 / lumrender::ProgressBar::redrawMilliseconds + 2.0)
        << redraws << " redraws in " << run.seconds << " s";
    EXPECT_EQ (occurrences (juce::File (path ("stdout")).loadFileAsString().toStdString(), "\n"), 300u);
}

// With both streams on the terminal, a library's inputs that are simply written leave their line
// to the closing count: a library of any size prints a bar and a few lines (--each-input keeps
// a line for each, and a file or pipe always gets them).
TEST_F (BatchTerminal, OnATerminalOnlyTheInputsThatNeedALookHaveALine)
{
    const auto tune = lumtest::melody ({ { -1, 0.05 }, { 60, 0.2 }, { -1, 0.05 } }, rate);
    for (int i = 0; i < 200; ++i)
        write ("lib/take" + juce::String (i).paddedLeft ('0', 3) + ".wav", tune);
    write ("lib/quiet.wav", lumtest::silence (rate, 0.3));

    const auto terse = runOnTerminal ({ path ("lib"), "--out-dir", path ("out"), "--jobs", "2" }, "", columns);
    ASSERT_EQ (terse.exitCode, 6) << terse.terminal;
    EXPECT_EQ (occurrences (terse.terminal, "take0"), 0u);
    EXPECT_EQ (occurrences (terse.terminal, "quiet.wav: "), 1u) << "the input with no notes keeps its line";
    EXPECT_LT (terse.terminal.size(), 20000u) << terse.terminal.size() << " bytes for 201 inputs";

    const auto each =
        runOnTerminal ({ path ("lib"), "--out-dir", path ("again"), "--jobs", "2", "--each-input" }, "", columns);
    ASSERT_EQ (each.exitCode, 6);
    EXPECT_EQ (occurrences (each.terminal, ".wav: "), 201u);
}

TEST_F (BatchTerminal, QuietLeavesTheErrorsAndTheClosingLineThatCountsEveryStatus)
{
    write ("lib/good.wav", lumtest::melody ({ { -1, 0.2 }, { 60, 0.5 }, { 65, 0.5 }, { -1, 0.2 } }, rate));
    write ("lib/silent.wav", lumtest::silence (rate, 1.0));
    folder.file ("lib/broken.wav").replaceWithText ("not audio");
    for (const bool quiet : { false, true })
    {
        SCOPED_TRACE (quiet ? "--quiet" : "not quiet");
        folder.file ("out").deleteRecursively();
        std::vector<std::string> arguments { path ("lib"), "--out-dir", path ("out"), "--jobs", "1" };
        if (quiet)
            arguments.push_back ("--quiet");
        const auto run = runRender (arguments);
        EXPECT_EQ (run.exitCode, 3);
        const std::string refused = path ("lib/broken.wav") + ": refused: ";
        EXPECT_NE (run.out.find (refused), std::string::npos) << run.out;
        EXPECT_EQ (occurrences (run.out, "\n"), quiet ? 1u : 3u) << run.out;
        EXPECT_EQ (run.err.find ("lummidi-render: 3 inputs, 1 written, 1 with no notes, 1 refused, 0:02 of audio in "),
                   0u)
            << run.err;
        EXPECT_EQ (occurrences (run.err, "\n"), 1u) << run.err;
    }
}

TEST_F (BatchTerminal, ManyPathsNamedTwiceGetOneNotice)
{
    write ("lib/a.wav", lumtest::silence (rate, 0.2));
    write ("lib/b.wav", lumtest::silence (rate, 0.2));
    juce::String list;
    for (int i = 0; i < 50; ++i)
        list << "a.wav\nb.wav\n";
    folder.file ("list.txt").replaceWithText (list);
    const auto run =
        runRender ({ "--from-list", path ("list.txt"), "--base", path ("lib"), "--out-dir", path ("out"), "--quiet" });
    EXPECT_EQ (run.exitCode, 6) << run.err;
    EXPECT_EQ (occurrences (run.err, "named more than once"), 1u) << run.err;
    EXPECT_NE (run.err.find ("lummidi-render: warning: 98 paths are named more than once (the first: '"
                             + path ("lib/a.wav") + "'); each is transcribed once\n"),
               std::string::npos)
        << run.err;
}

} // namespace
