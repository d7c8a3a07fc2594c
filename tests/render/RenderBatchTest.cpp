// Many inputs in one run: one line and one outcome per input, the worst exit code, outputs equal
// to single runs whatever the number of jobs, and the command-line mistakes refused up front.

#include "HostileAudio.h"
#include "RenderSupport.h"
#include "Signals.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

namespace
{
using namespace rendertest;

constexpr double rate = 16000.0;

std::vector<float> tune (int firstPitch)
{
    return lumtest::melody ({ { -1, 0.2 }, { firstPitch, 0.5 }, { firstPitch + 5, 0.5 }, { -1, 0.2 } }, rate);
}

// The outcome lines of a batch, by input path.
std::map<std::string, std::string> linesByInput (const std::string& out)
{
    std::map<std::string, std::string> lines;
    std::stringstream stream (out);
    for (std::string line; std::getline (stream, line);)
    {
        const auto colon = line.find (": ");
        if (colon != std::string::npos)
            lines[line.substr (0, colon)] = line.substr (colon + 2);
    }
    return lines;
}

class RenderBatch : public testing::Test
{
protected:
    struct Input
    {
        const char* name;
        const char* outcome; // the start of its line
        const char* output;  // the MIDI file it writes; empty: none
    };

    void SetUp() override
    {
        writeAudio (folder.file ("one.wav"), { tune (60) }, rate);
        writeAudio (folder.file ("two.flac"), { tune (64) }, rate);
        writeAudio (folder.file ("quiet.wav"), { lumtest::silence (rate, 1.0) }, rate);
        folder.file ("text.wav").replaceWithText ("not audio\n");
        folder.file ("empty.aiff").create();
        writeBytes (folder.file ("unfinished.wav"),
                    wavFile ({ .rate = 16000, .dataSizeField = 0xffffffffLL }, integerPcm (tune (67), 1, 16)));
    }

    std::vector<std::string> paths (const std::vector<Input>& inputs) const
    {
        std::vector<std::string> result;
        for (const auto& i : inputs)
            result.push_back (folder.path (i.name));
        return result;
    }

    RunResult batch (const std::vector<Input>& inputs, const std::string& outDir, std::vector<std::string> extra)
    {
        auto arguments = paths (inputs);
        arguments.insert (arguments.end(), { "--out-dir", outDir });
        arguments.insert (arguments.end(), extra.begin(), extra.end());
        return runRender (arguments);
    }

    TemporaryFolder folder;
};

TEST_F (RenderBatch, EveryInputGetsItsLineAndTheWorstExitCodeIsReturned)
{
    const std::vector<Input> mixed {
        { "one.wav", "written ", "one.mid" },     { "two.flac", "written ", "two.mid" },
        { "quiet.wav", "no notes detected", "" }, { "text.wav", "refused: ", "" },
        { "empty.aiff", "refused: ", "" },        { "unfinished.wav", "written ", "unfinished.mid" },
    };
    struct RunCase
    {
        const char* name;
        std::vector<Input> inputs;
        int exitCode;
    };
    const std::vector<RunCase> runs {
        { "good and bad files", mixed, 3 },
        { "good files only", { mixed[0], mixed[1], mixed[5] }, 0 },
        { "good and silent files", { mixed[0], mixed[2] }, 6 },
        { "empty and unreadable files", { mixed[4], mixed[3] }, 3 },
        { "a single input", { mixed[1] }, 0 },
    };

    for (const auto& r : runs)
    {
        for (const auto* jobs : { "1", "2", "4" })
        {
            SCOPED_TRACE (std::string (r.name) + ", jobs " + jobs);
            const auto out = folder.file (juce::String (r.name) + "-" + jobs);
            const auto run = batch (r.inputs, out.getFullPathName().toStdString(), { "--jobs", jobs });
            EXPECT_EQ (run.exitCode, r.exitCode) << run.out << run.err;

            const auto lines = linesByInput (run.out);
            EXPECT_EQ (lines.size(), r.inputs.size()) << run.out;
            int written = 0;
            for (const auto& input : r.inputs)
            {
                SCOPED_TRACE (input.name);
                const auto line = lines.find (folder.path (input.name));
                ASSERT_NE (line, lines.end()) << run.out;
                EXPECT_EQ (line->second.rfind (input.outcome, 0), 0u) << line->second;
                if (juce::String (input.output).isNotEmpty())
                {
                    EXPECT_NE (line->second.find (out.getChildFile (input.output).getFullPathName().toStdString()),
                               std::string::npos);
                    ++written;
                }
            }
            EXPECT_EQ (out.findChildFiles (juce::File::findFiles, false, "*").size(),
                       written); // nothing else, nothing hidden
            const bool hasUnfinished =
                std::any_of (r.inputs.begin(), r.inputs.end(),
                             [] (const Input& i) { return juce::String (i.name) == "unfinished.wav"; });
            if (hasUnfinished)
            {
                EXPECT_NE (run.err.find ("'" + folder.path ("unfinished.wav") + "': header says 37:16:57 of audio"),
                           std::string::npos)
                    << run.err;
            }
        }
    }
}

TEST_F (RenderBatch, OutputsEqualSingleRunsWhateverTheNumberOfJobs)
{
    const std::vector<Input> inputs { { "one.wav", "", "one.mid" },
                                      { "two.flac", "", "two.mid" },
                                      { "unfinished.wav", "", "unfinished.mid" } };
    for (const auto& input : inputs)
        ASSERT_EQ (runRender ({ folder.path (input.name), "-o", folder.path (juce::String ("single-") + input.output),
                                "--quiet" })
                       .exitCode,
                   0);

    for (const auto* jobs : { "1", "3" })
    {
        SCOPED_TRACE (jobs);
        const auto out = folder.file (juce::String ("jobs-") + jobs);
        ASSERT_EQ (batch (inputs, out.getFullPathName().toStdString(), { "--jobs", jobs, "--quiet" }).exitCode, 0);
        for (const auto& input : inputs)
        {
            SCOPED_TRACE (input.name);
            const auto single = bytesOf (folder.file (juce::String ("single-") + input.output));
            ASSERT_GT (single.size(), 20u);
            EXPECT_EQ (bytesOf (out.getChildFile (input.output)), single);
        }
    }
}

TEST_F (RenderBatch, CommandLineMistakesAreRefusedBeforeAnyWork)
{
    folder.file ("other").createDirectory();
    writeAudio (folder.file ("other/one.aiff"), { tune (62) }, rate);
    folder.file ("out").createDirectory();
    writeBytes (folder.file ("out/song.mid"), bytesOf (folder.file ("one.wav")));

    struct MistakeCase
    {
        const char* name;
        std::vector<std::string> arguments;
        int exitCode;
        const char* message;
    };
    const std::vector<MistakeCase> cases {
        { "two inputs, one name",
          { folder.path ("one.wav"), folder.path ("other/one.aiff"), "--out-dir", folder.path ("out") },
          2,
          "would both write" },
        { "an output over an input",
          { folder.path ("one.wav"), folder.path ("out/song.mid"), "--out-dir", folder.path ("out") },
          2,
          "would overwrite the input" },
        { "several inputs without --out-dir",
          { folder.path ("one.wav"), folder.path ("two.flac"), "-o", folder.path ("x.mid") },
          2,
          "give --out-dir DIR" },
        { "-o with --out-dir",
          { folder.path ("one.wav"), "-o", folder.path ("x.mid"), "--out-dir", folder.path ("out") },
          2,
          "with --out-dir every input gets its own" },
        { "--jobs 0",
          { folder.path ("one.wav"), "--out-dir", folder.path ("out"), "--jobs", "0" },
          2,
          "takes 1 to 256" },
        { "--out-dir is a file",
          { folder.path ("two.flac"), "--out-dir", folder.path ("one.wav") },
          5,
          "it is not a folder" },
        { "--out-dir under a file",
          { folder.path ("two.flac"), "--out-dir", folder.path ("one.wav/x") },
          5,
          "cannot create the folder" },
        { "bad setting",
          { folder.path ("one.wav"), "--out-dir", folder.path ("out"), "--tempo", "1000" },
          2,
          "takes 40 to 240 BPM" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto run = runRender (c.arguments);
        EXPECT_EQ (run.exitCode, c.exitCode) << run.err;
        EXPECT_NE (run.err.find (c.message), std::string::npos) << run.err;
        EXPECT_TRUE (run.out.empty()) << run.out;
    }
    EXPECT_FALSE (folder.file ("out/one.mid").exists());
    EXPECT_FALSE (folder.file ("x.mid").exists());
}

} // namespace
