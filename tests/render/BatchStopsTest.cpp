// How a batch stops and what its report keeps, through the binary: a second signal ends it at
// once, a report that cannot be written stops it at once and never ends in half a line, a
// resumed run keeps what the earlier one found, every clash of names is named in one refusal,
// the temporaries a killed run left are removed, totals are exact and a failed write says why.

#include "NativePaths.h"
#include "RenderSupport.h"
#include "Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program. It is handed to posix_spawn so that the child gets
// this process's environment.
extern char** environ;

namespace
{
using namespace rendertest;

constexpr double rate = 16000.0;

// The parts add up to 1.4 s, which is 22400 samples at the default rate.
std::vector<float> tune (int pitch, double rateHz = rate)
{
    return lumtest::melody ({ { -1, 0.2 }, { pitch, 0.5 }, { pitch + 5, 0.5 }, { -1, 0.2 } }, rateHz);
}

// Empty lines are dropped, so the newline that ends a report adds no entry and back() is its last
// record. Callers that use back() need a text with at least one line.
std::vector<std::string> linesOf (const std::string& text)
{
    juce::StringArray lines;
    lines.addLines (juce::String (text));
    lines.removeEmptyStrings();
    std::vector<std::string> result;
    for (const auto& line : lines)
        result.push_back (line.toStdString());
    return result;
}

// Sorted because a directory is listed in no particular order. Subfolders are neither entered nor
// named.
std::vector<std::string> namesIn (const juce::File& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFiles))
        names.push_back (entry.getFile().getFileName().toStdString());
    std::sort (names.begin(), names.end());
    return names;
}

// GoogleTest builds a new fixture for each test, so no test sees the inputs, outputs or reports of
// another.
class BatchStops : public testing::Test
{
protected:
    void writeTune (const juce::String& name, const std::vector<float>& samples, double rateHz = rate)
    {
        folder.file (name).getParentDirectory().createDirectory();
        writeAudio (folder.file (name), { samples }, rateHz);
    }

    // Numbers are padded to two digits, take00 to take39, so that order by name is also order by
    // number. With --jobs 1, a count of 40 leaves plenty still to do when a run is stopped early.
    void writeMany (int count)
    {
        for (int i = 0; i < count; ++i)
            writeTune ("many/take" + juce::String (i).paddedLeft ('0', 2) + ".wav", tune (60));
    }

    std::string path (const juce::String& name) const { return folder.path (name); }

    TemporaryFolder folder;
};

TEST_F (BatchStops, ASecondSignalOfEitherKindEndsTheRunAtOnce)
{
    writeMany (40);
    for (const auto& [first, second] : { std::pair { SIGINT, SIGTERM }, std::pair { SIGTERM, SIGINT } })
    {
        SCOPED_TRACE (std::to_string (first) + " then " + std::to_string (second));
        // Without this, the second round would find take00.mid from the first and send its signals
        // before its own child had got anywhere.
        folder.file ("out").deleteRecursively();
        auto command = renderCommand ({ path ("many"), "--out-dir", path ("out"), "--jobs", "1" });
        auto argv = pointersTo (command);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        // Descriptors 1 and 2 are the child's stdout and stderr. Nobody reads them here, and the
        // test judges only how the process ends.
        posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);
        // The child starts with no signal blocked or ignored, whatever this process does.
        posix_spawnattr_t attributes;
        posix_spawnattr_init (&attributes);
        sigset_t none, both;
        sigemptyset (&none);
        sigemptyset (&both);
        sigaddset (&both, SIGINT);
        sigaddset (&both, SIGTERM);
        posix_spawnattr_setsigmask (&attributes, &none);
        posix_spawnattr_setsigdefault (&attributes, &both);
        // The mask and the default dispositions set above take effect only if these flags name
        // them; otherwise the child would inherit this process's blocked and ignored signals.
        posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        pid_t pid = 0;
        // posix_spawn returns the error number itself, not -1 with errno.
        ASSERT_EQ (posix_spawn (&pid, argv[0], &actions, &attributes, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy (&actions);
        posix_spawnattr_destroy (&attributes);
        // The first output shows that the batch is under way, with further inputs still to come,
        // when the signals are sent.
        while (! folder.file ("out/take00.mid").existsAsFile())
            juce::Thread::sleep (5);
        kill (pid, first);
        kill (pid, second);
        int status = 0;
        waitpid (pid, &status, 0);
        // Ended by a signal itself, not by finishing the input under way (sent together, the two
        // may be taken in either order, on two threads).
        ASSERT_TRUE (WIFSIGNALED (status)) << "exit " << WEXITSTATUS (status);
        EXPECT_TRUE (WTERMSIG (status) == first || WTERMSIG (status) == second) << WTERMSIG (status);
    }
}

// Both cases fail while the report is being written: /dev/full refuses the data with ENOSPC, and
// the size limit lets some records through before EFBIG. Only the second leaves a file whose lines
// can be checked.
TEST_F (BatchStops, AReportThatCannotBeWrittenStopsTheRunAtOnceAndKeepsWholeLines)
{
    writeMany (40);
    struct Case
    {
        const char* name;
        std::string report;
        // Negative for no limit, which also marks the case with no report to read back.
        long fileSizeLimit;
        std::string error;
    };
    const std::vector<Case> cases {
        { "a device with no room", "/dev/full", -1,
          "cannot write the report '/dev/full': No space left on device; no more inputs are started" },
        { "a file that reaches its size limit", path ("report.jsonl"), 2000,
          "cannot write the report '" + path ("report.jsonl") + "': File too large; no more inputs are started" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        folder.file ("out").deleteRecursively();
        ChildOptions options;
        options.arguments = { path ("many"), "--out-dir", path ("out"), "--jobs", "1", "--report", c.report };
        options.fileSizeLimit = c.fileSizeLimit;
        const auto run = runChild (options);
        EXPECT_EQ (run.exitCode, 5) << run.err;
        EXPECT_EQ (errorLine (run.err), c.error);
        // Fewer than 10 of the 40 outputs may exist: a run that only noted the failure and went on
        // would leave them all.
        EXPECT_LT (namesIn (folder.file ("out")).size(), 10u); // stopped, not run to the end

        if (c.fileSizeLimit < 0)
            continue;
        // The limit of 2000 bytes can fall inside a record. The closing newline and the parse of
        // each line together show that no part of such a record stays in the file.
        const auto text = folder.file ("report.jsonl").loadFileAsString().toStdString();
        ASSERT_FALSE (text.empty());
        EXPECT_EQ (text.back(), '\n');
        for (const auto& line : linesOf (text))
            EXPECT_TRUE (juce::JSON::parse (juce::String (line)).isObject()) << line;
    }
}

TEST_F (BatchStops, AResumedRunKeepsTheRecordsOfWhatTheEarlierRunFound)
{
    for (const auto* name : { "lib/a.wav", "lib/b.wav", "lib/c.wav" })
        writeTune (name, tune (60));
    folder.file ("lib/broken.wav").replaceWithText ("not audio at all");
    // The same command serves both runs, so the second finds the outputs and the report of the
    // first in place.
    const std::vector<std::string> command { path ("lib"), "--out-dir",           path ("out"), "--skip-existing",
                                             "--report",   path ("report.jsonl"), "--jobs",     "1" };
    // Maps each input's relative path to its raw line, leaving out records of other types such as
    // the summary. Raw text lets the runs be compared byte for byte.
    const auto inputLines = [this]
    {
        std::map<std::string, std::string> lines;
        for (const auto& line : linesOf (folder.file ("report.jsonl").loadFileAsString().toStdString()))
            if (const auto record = juce::JSON::parse (juce::String (line)); record["type"] == "input")
                lines[record["relative"].toString().toStdString()] = line;
        return lines;
    };

    ASSERT_EQ (runRender (command).exitCode, 3);
    // Has to be read before the second run, which writes its report to the same path.
    const auto first = inputLines();
    const auto resumed = runRender (command);
    EXPECT_EQ (resumed.exitCode, 3) << resumed.err;
    const auto second = inputLines();

    // Both sizes are asserted first because at() below throws on a missing key.
    ASSERT_EQ (first.size(), 4u);
    ASSERT_EQ (second.size(), 4u);
    for (const auto* name : { "a.wav", "b.wav", "c.wav" })
    {
        EXPECT_EQ (second.at (name), first.at (name)); // the earlier record, notes and all
        EXPECT_NE (second.at (name).find ("\"status\":\"written\""), std::string::npos);
    }
    EXPECT_NE (second.at ("broken.wav").find ("\"status\":\"refused\""), std::string::npos);
    const auto summary = juce::JSON::parse (
        juce::String (linesOf (folder.file ("report.jsonl").loadFileAsString().toStdString()).back()));
    // The summary counts this run, while the input lines keep the earlier outcome: a.wav is
    // "written" in its record but one of the 3 skipped here. broken.wav is refused again.
    EXPECT_EQ ((int) summary["skipped"], 3);
    EXPECT_EQ ((int) summary["refused"], 1);
}

// Outputs drop the input's extension, so x.wav and x.flac both lead to x.mid. z.wav clashes with
// nothing, yet its output must be absent too, since the refusal covers the whole batch.
TEST_F (BatchStops, EveryClashOfNamesIsNamedInOneRefusal)
{
    for (const auto* name : { "lib/x.wav", "lib/x.flac", "lib/y.wav", "lib/y.aiff", "lib/z.wav" })
        writeTune (name, tune (60));
    const auto run = runRender ({ path ("lib"), "--out-dir", path ("out") });
    EXPECT_EQ (run.exitCode, 2);
    for (const auto& clash : { "'" + path ("lib/x.flac") + "' and '" + path ("lib/x.wav") + "' would both write '"
                                   + path ("out/x.mid") + "'",
                               "'" + path ("lib/y.aiff") + "' and '" + path ("lib/y.wav") + "' would both write '"
                                   + path ("out/y.mid") + "'",
                               std::string ("2 clashes of names; nothing was transcribed") })
        EXPECT_NE (run.err.find ("lummidi-render: error: " + clash + "\n"), std::string::npos) << run.err;
    EXPECT_FALSE (folder.file ("out/z.mid").exists());
}

TEST_F (BatchStops, TheTemporariesAKilledRunLeftOfItsOwnOutputsAreRemoved)
{
    writeTune ("lib/a/take1.wav", tune (60));
    // The byte 0xff occurs in no UTF-8 text. The file is therefore written under a plain name and
    // then renamed by the system call, which takes the bytes as they are.
    const std::string notUtf8 ("b\xff.wav");
    writeTune ("written.wav", tune (62));
    ASSERT_EQ (::rename (path ("written.wav").c_str(), (path ("lib/a") + "/" + notUtf8).c_str()), 0);
    folder.file ("out/a").createDirectory();
    const auto standIn = lumrender::standInName ("b\xff.mid");
    // The first four must go: two temporaries of take1.mid, the name standInName gives for the
    // other output, and a temporary of that name. The part before .tmp has to be a hexadecimal
    // number, so "0" and "5a" match but "xyz" does not.
    for (const auto& name :
         { std::string (".take1.mid.47372b3685342fd1.tmp"), std::string (".take1.mid.0.tmp"), standIn,
           "." + standIn + ".5a.tmp",
           // not of this run's outputs, or not of the pattern: kept
           std::string (".other.mid.1234.tmp"), std::string (".take1.mid.xyz.tmp"), std::string (".take1.mid.tmp") })
        juce::File (path ("out/a") + "/" + name).replaceWithText ("left by a killed run");

    const auto run = runRender ({ path ("lib"), "--out-dir", path ("out") });
    EXPECT_EQ (run.exitCode, 0) << run.err;
    EXPECT_NE (run.err.find ("removed 4 temporary files that a stopped run left beside its outputs"), std::string::npos)
        << run.err;
    std::vector<std::string> left;
    // Listed with std::filesystem, which hands back the name's bytes unchanged, so that
    // "b\xff.mid" can be compared exactly.
    for (const auto& entry : std::filesystem::directory_iterator (path ("out/a")))
        left.push_back (entry.path().filename().string());
    std::sort (left.begin(), left.end());
    EXPECT_EQ (left, (std::vector<std::string> { ".other.mid.1234.tmp", ".take1.mid.tmp", ".take1.mid.xyz.tmp",
                                                 "b\xff.mid", "take1.mid" }));
}

TEST_F (BatchStops, TotalsAreExactAndAFailedWriteSaysWhy)
{
    // Lengths that are no whole number of milliseconds or blocks, at 48 kHz.
    double expected = 0.0;
    for (int i = 0; i < 6; ++i)
    {
        auto samples = tune (60, 48000.0);
        // Adds 11, 48, 85, 122, 159 and 196 samples of silence, 621 in all or about 12.9 ms. A
        // total that lost these tails would be off by far more than the 0.0005 s allowed below.
        samples.resize (samples.size() + (size_t) (37 * i + 11), 0.0f);
        writeTune ("lib/take" + juce::String (i) + ".wav", samples, 48000.0);
        expected += (double) samples.size() / 48000.0;
    }
    const auto run = runRender ({ path ("lib"), "--out-dir", path ("out"), "--report", path ("report.jsonl") });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    const auto summary = juce::JSON::parse (
        juce::String (linesOf (folder.file ("report.jsonl").loadFileAsString().toStdString()).back()));
    EXPECT_NEAR ((double) summary["audio_seconds"], expected, 0.0005);

    // A MIDI file that lands on a device with no room.
    folder.file ("full").createDirectory();
    // The output's name already exists as a link, so writing to it reaches /dev/full and fails
    // with ENOSPC. The expected refusal names the path in the folder, not the device behind it.
    ASSERT_EQ (::symlink ("/dev/full", path ("full/take0.mid").c_str()), 0);
    const auto failed = runRender ({ path ("lib/take0.wav"), "--out-dir", path ("full") });
    EXPECT_EQ (failed.exitCode, 5);
    EXPECT_NE (failed.out.find ("refused: cannot write '" + path ("full/take0.mid") + "': No space left on device"),
               std::string::npos)
        << failed.out;
}

} // namespace
