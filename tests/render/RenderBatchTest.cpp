// Many inputs in one run: one line and one outcome per input, the worst exit code, outputs equal
// to single runs whatever the number of jobs, and the command-line mistakes refused up front.

#include "HostileAudio.h"
#include "RenderSupport.h"
#include "Signals.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>
#include <unistd.h>

namespace
{
using namespace rendertest;

// Sample rate of the generated audio. With 16-bit mono samples it gives 32000 bytes a second, the
// figure behind the 37:16:57 in the warning checked below.
constexpr double rate = 16000.0;

std::vector<float> tune (int firstPitch)
{
    return lumtest::melody ({ { -1, 0.2 }, { firstPitch, 0.5 }, { firstPitch + 5, 0.5 }, { -1, 0.2 } }, rate);
}

// The outcome lines of a batch, by input path.
std::map<std::string, std::string> linesByInput (const std::string& out)
{
    // Splits at the first ": ", so a later one, as after "refused", stays in the outcome; a folder
    // path containing ": " would be cut short. Lines without the separator are skipped and a
    // repeated path replaces its earlier line, so callers compare the map's size with the number
    // of inputs.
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

// Files that succeed, stay silent or are refused, and the helper that runs several of them at
// once. googletest builds a new fixture object for each test, so every test starts with its own
// folder and the same inputs.
class RenderBatch : public testing::Test
{
protected:
    // One row of a table: a file made by SetUp() and what a batch must say and write for it. The
    // members point at string literals, so rows can be copied from one run case to another.
    struct Input
    {
        const char* name;
        const char* outcome; // its whole line after the input's path: "%in" is that path, "%out" the output's
        const char* output;  // the MIDI file it writes; empty: none
    };

    void SetUp() override
    {
        writeAudio (folder.file ("one.wav"), { tune (60) }, rate);
        writeAudio (folder.file ("two.flac"), { tune (64) }, rate);
        writeAudio (folder.file ("quiet.wav"), { lumtest::silence (rate, 1.0) }, rate);
        folder.file ("text.wav").replaceWithText ("not audio\n");
        folder.file ("empty.aiff").create();
        // The data chunk claims 0xffffffff bytes, as a recorder that never came back to fill in
        // the size would leave it, but holds 1.4 s. It has to be transcribed all the same, with a
        // warning.
        writeBytes (folder.file ("unfinished.wav"),
                    wavFile ({ .rate = 16000, .dataSizeField = 0xffffffffLL }, integerPcm (tune (67), 1, 16)));
    }

    // Keeps the order of the rows, which becomes the order of the inputs on the command line.
    std::vector<std::string> paths (const std::vector<Input>& inputs) const
    {
        std::vector<std::string> result;
        for (const auto& i : inputs)
            result.push_back (folder.path (i.name));
        return result;
    }

    // Puts the inputs first, then the output folder, then the extra options, and returns the
    // finished run for the caller to check.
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
    // The run cases below pick rows by index, so new rows belong at the end: inserting one earlier
    // would silently change which files those cases use.
    const std::vector<Input> mixed {
        { "one.wav", "written %out (2 notes from 0:01 of audio)", "one.mid" },
        { "two.flac", "written %out (2 notes from 0:01 of audio)", "two.mid" },
        { "quiet.wav", "no notes detected in 0:01 of audio, nothing written", "" },
        { "text.wav", "refused: '%in' is not an audio file LumMIDI can read (it reads WAV, AIFF, FLAC, Ogg-Vorbis)",
          "" },
        { "empty.aiff", "refused: '%in' is empty (0 bytes)", "" },
        { "unfinished.wav", "written %out (2 notes from 0:01 of audio)", "unfinished.mid" },
    };
    struct RunCase
    {
        const char* name;
        std::vector<Input> inputs;
        int exitCode;
    };
    // The worst code is not the highest number: the first case holds a silent file, which gives 6
    // beside good files, yet a refused file makes the whole run 3.
    const std::vector<RunCase> runs {
        { "good and bad files", mixed, 3 },
        { "good files only", { mixed[0], mixed[1], mixed[5] }, 0 },
        { "good and silent files", { mixed[0], mixed[2] }, 6 },
        { "empty and unreadable files", { mixed[4], mixed[3] }, 3 },
        { "a single input", { mixed[1] }, 0 },
    };

    for (const auto& r : runs)
    {
        // The expectations are the same for each job count, so lines are looked up by path and not
        // by their position in the output.
        for (const auto* jobs : { "1", "2", "4" })
        {
            SCOPED_TRACE (std::string (r.name) + ", jobs " + jobs);
            // A separate output folder for each case and job count, so that the file count below
            // sees the results of this run alone.
            const auto out = folder.file (juce::String (r.name) + "-" + jobs);
            const auto run = batch (r.inputs, out.getFullPathName().toStdString(), { "--jobs", jobs });
            EXPECT_EQ (run.exitCode, r.exitCode) << run.out << run.err;

            const auto lines = linesByInput (run.out);
            // Together with the lookup of each input below, this proves one line per input: a
            // missing line or one for an unknown path changes the size.
            EXPECT_EQ (lines.size(), r.inputs.size()) << run.out;
            int written = 0;
            for (const auto& input : r.inputs)
            {
                SCOPED_TRACE (input.name);
                const auto line = lines.find (folder.path (input.name));
                // Has to be an ASSERT: it leaves the test before the end iterator is dereferenced
                // in the comparison below.
                ASSERT_NE (line, lines.end()) << run.out;
                // For rows without an output this value goes unused, because their outcome has no
                // "%out" to replace.
                const auto output = out.getChildFile (input.output).getFullPathName();
                EXPECT_EQ (line->second, juce::String (input.outcome)
                                             .replace ("%in", folder.file (input.name).getFullPathName())
                                             .replace ("%out", output)
                                             .toStdString());
                // Counts the expected MIDI files, for the folder check and the summary line after
                // this loop.
                if (juce::String (input.output).isNotEmpty())
                    ++written;
            }
            EXPECT_EQ (out.findChildFiles (juce::File::findFiles, false, "*").size(),
                       written); // nothing else, nothing hidden
            // The summary is checked where the job count is fixed by the option, and for more than
            // one input. For the mixed case it must begin "6 inputs, 3 written"; the repeated
            // group in the pattern lets any other counts follow.
            if (std::string (jobs) == "1" && r.inputs.size() > 1)
            {
                // --jobs 1 is one job, whatever the number of cores.
                const std::regex summary ("lummidi-render: " + std::to_string (r.inputs.size()) + " inputs, "
                                          + std::to_string (written)
                                          + " written, ([0-9]+ [a-z ]+, )*[0-9:]+ of audio in [0-9.]+ s with 1 job\n");
                EXPECT_TRUE (std::regex_search (run.err, summary)) << run.err;
            }
            const bool hasUnfinished =
                std::any_of (r.inputs.begin(), r.inputs.end(),
                             [] (const Input& i) { return juce::String (i.name) == "unfinished.wav"; });
            if (hasUnfinished)
            {
                // The claimed length follows from the size field: 4294967295 bytes / 32000 bytes a
                // second = 134217 s, which is 37:16:57. The warning goes to the error stream,
                // apart from the outcome lines.
                EXPECT_NE (run.err.find ("lummidi-render: warning: '" + folder.path ("unfinished.wav")
                                         + "': header says 37:16:57 of audio, the file holds 0:00:01; reading what is "
                                           "there\n"),
                           std::string::npos)
                    << run.err;
            }
        }
    }
}

TEST_F (RenderBatch, OutputsEqualSingleRunsWhateverTheNumberOfJobs)
{
    // The outcomes stay empty because this test compares the written files and never looks at the
    // lines.
    const std::vector<Input> inputs { { "one.wav", "", "one.mid" },
                                      { "two.flac", "", "two.mid" },
                                      { "unfinished.wav", "", "unfinished.mid" } };
    for (const auto& input : inputs)
        ASSERT_EQ (runRender ({ folder.path (input.name), "-o", folder.path (juce::String ("single-") + input.output),
                                "--quiet" })
                       .exitCode,
                   0);

    // One job runs the inputs in turn, three allow one job for each of them; neither may change a
    // byte of the output.
    for (const auto* jobs : { "1", "3" })
    {
        SCOPED_TRACE (jobs);
        const auto out = folder.file (juce::String ("jobs-") + jobs);
        ASSERT_EQ (batch (inputs, out.getFullPathName().toStdString(), { "--jobs", jobs, "--quiet" }).exitCode, 0);
        for (const auto& input : inputs)
        {
            SCOPED_TRACE (input.name);
            const auto single = bytesOf (folder.file (juce::String ("single-") + input.output));
            // Two empty results would compare equal. A MIDI file's header chunk (14 bytes) and its
            // first track header (8) already exceed 20 bytes.
            ASSERT_GT (single.size(), 20u);
            EXPECT_EQ (bytesOf (out.getChildFile (input.output)), single);
        }
    }
}

TEST_F (RenderBatch, CommandLineMistakesAreRefusedBeforeAnyWork)
{
    // Same base name as one.wav in another folder, so both would become one.mid in a shared output
    // folder.
    folder.file ("other").createDirectory();
    writeAudio (folder.file ("other/one.aiff"), { tune (62) }, rate);
    folder.file ("out").createDirectory();
    // An audio input that is itself named song.mid and lies in the output folder: its output would
    // have its own path.
    writeBytes (folder.file ("out/song.mid"), bytesOf (folder.file ("one.wav")));
    // A name in the output folder that is a link to another input: writing it would replace
    // that input's bytes.
    folder.file ("linked").createDirectory();
    ASSERT_EQ (symlink (folder.path ("two.flac").c_str(), folder.path ("linked/one.mid").c_str()), 0);

    // The messages are compared whole, so each one has to name the exact paths involved. Code 2
    // marks mistakes in the arguments themselves, 5 an output folder that cannot be used.
    struct MistakeCase
    {
        const char* name;
        std::vector<std::string> arguments;
        int exitCode;
        std::string message; // the whole error line after "lummidi-render: error: "
    };
    const auto path = [this] (const char* name) { return folder.path (name); };
    const std::vector<MistakeCase> cases {
        { "two inputs, one name",
          { path ("one.wav"), path ("other/one.aiff"), "--out-dir", path ("out") },
          2,
          "'" + path ("one.wav") + "' and '" + path ("other/one.aiff") + "' would both write '" + path ("out/one.mid")
              + "'" },
        { "an output over an input",
          { path ("one.wav"), path ("out/song.mid"), "--out-dir", path ("out") },
          2,
          "'" + path ("out/song.mid") + "' (for '" + path ("out/song.mid") + "') would overwrite the input '"
              + path ("out/song.mid") + "'" },
        { "an output that is a link to another input",
          { path ("one.wav"), path ("two.flac"), "--out-dir", path ("linked") },
          2,
          "'" + path ("linked/one.mid") + "' (for '" + path ("one.wav") + "') would overwrite the input '"
              + path ("two.flac") + "'" },
        { "several inputs without --out-dir",
          { path ("one.wav"), path ("two.flac"), "-o", path ("x.mid") },
          2,
          "one input file at a time without --out-dir (got 2: " + path ("one.wav") + ", " + path ("two.flac")
              + "); give --out-dir DIR to transcribe them all" },
        { "-o with --out-dir",
          { path ("one.wav"), "-o", path ("x.mid"), "--out-dir", path ("out") },
          2,
          "-o names one output file; with --out-dir every input gets its own" },
        { "--jobs 0",
          { path ("one.wav"), "--out-dir", path ("out"), "--jobs", "0" },
          2,
          "--jobs 0 is out of range: the number of jobs takes 1 to 256" },
        { "--out-dir is a file",
          { path ("two.flac"), "--out-dir", path ("one.wav") },
          5,
          "cannot write into '" + path ("one.wav") + "': it is not a folder" },
        { "--out-dir under a file",
          { path ("two.flac"), "--out-dir", path ("one.wav/x") },
          5,
          "cannot create the folder '" + path ("one.wav/x") + "': File exists" },
        { "bad setting",
          { path ("one.wav"), "--out-dir", path ("out"), "--tempo", "1000" },
          2,
          "--tempo 1000 is out of range: Tempo takes 40 to 240 BPM" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto run = runRender (c.arguments);
        EXPECT_EQ (run.exitCode, c.exitCode) << run.err;
        EXPECT_EQ (errorLine (run.err), c.message) << run.err; // the whole reason
        EXPECT_TRUE (run.out.empty()) << run.out;
    }
    // Checked once after the loop: several cases would have written one of these two names had any
    // work begun before the refusal.
    EXPECT_FALSE (folder.file ("out/one.mid").exists());
    EXPECT_FALSE (folder.file ("x.mid").exists());
}

} // namespace
