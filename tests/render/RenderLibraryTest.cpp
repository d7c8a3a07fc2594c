// Batches over folders and lists, run through the binary: mirrored outputs and listings, the
// report, resuming, shares, a stop by SIGINT, and the library's bad inputs, each with its line
// or its refusal before any work. (The same at the scale of thousands of files, with GNU
// parallel, is tests/library.)

#include "HostileAudio.h"
#include "RenderSupport.h"
#include "Signals.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <map>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Each test builds a small library of synthesised tunes in a temporary folder, runs the renderer
// on it as a child process, and judges the run from outside: its exit code, its two output
// streams, the files under the output folder, and the report. The report is read back as one JSON
// record per line, reduced to a map from relative path to status, with the summary taken from the
// last record. Expected file lists are written in sorted order because the helper that walks a
// folder sorts what it finds. The signal test starts the child itself, since it has to act while
// the child is still running, and needs the environment declared here for that.
extern char** environ;

namespace
{
using namespace rendertest;

constexpr double rate = 16000.0;

// The two sounding notes last half a second each between 0.2 s rests, so a tune is 1.4 s long.
// That is where "2 notes from 0:01 of audio" in the mirroring test comes from; changing the notes
// or lengths here changes that text.
std::vector<float> tune (int firstPitch)
{
    return lumtest::melody ({ { -1, 0.2 }, { firstPitch, 0.5 }, { firstPitch + 5, 0.5 }, { -1, 0.2 } }, rate);
}

// Every file below `folder`, hidden ones too, as relative paths.
std::vector<std::string> filesBelow (const juce::File& folder)
{
    // Links are not followed, so a link back to a parent folder cannot make the walk endless. A
    // folder without files gives an empty vector, which several tests compare against.
    std::vector<std::string> names;
    for (const auto& entry :
         juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles, juce::File::FollowSymlinks::no))
        names.push_back (entry.getFile().getRelativePathFrom (folder).toStdString());
    // Directory order depends on the file system; sorting makes the result comparable with a
    // literal list. The order is by byte, so "a/take1.events.csv" comes before "a/take1.mid".
    std::sort (names.begin(), names.end());
    return names;
}

// The report's records, parsed, the summary last.
std::vector<juce::var> reportOf (const juce::File& file)
{
    // A line that is not valid JSON still adds a record, a void one, so the record counts checked
    // by the tests include it.
    juce::StringArray lines;
    lines.addLines (file.loadFileAsString());
    lines.removeEmptyStrings();
    std::vector<juce::var> records;
    for (const auto& line : lines)
        records.push_back (juce::JSON::parse (line));
    return records;
}

// Keeps only the records of type "input", which drops the summary. Two records with the same
// relative path would merge into one entry, the later status winning, so the tests that care about
// the number of records also check the size of the report.
std::map<std::string, std::string> statusByRelative (const std::vector<juce::var>& report)
{
    std::map<std::string, std::string> statuses;
    for (const auto& record : report)
        if (record["type"].toString() == "input")
            statuses[record["relative"].toString().toStdString()] = record["status"].toString().toStdString();
    return statuses;
}

// Gives every test the same library: four tunes in three formats at different depths, one tune in
// a hidden folder and one file that is not audio. Tests add their own files beside or inside it.
class RenderLibrary : public testing::Test
{
protected:
    void writeTune (const juce::String& name, const std::vector<float>& samples)
    {
        // The parent folders are created first, so a test can name a nested path that does not
        // exist yet.
        folder.file (name).getParentDirectory().createDirectory();
        writeAudio (folder.file (name), { samples }, rate);
    }

    void SetUp() override
    {
        // The four visible tunes start at pitches 55, 57, 59 and 61, so no two inputs hold the
        // same notes and an output written under the wrong name would differ from its single run.
        int pitch = 55;
        for (const auto* name : { "lib/a/take1.wav", "lib/a/take2.flac", "lib/b/take1.wav", "lib/b/deeper/take1.aiff" })
        {
            writeTune (name, tune (pitch));
            pitch += 2;
        }
        // Hidden folders are expected to be passed over: no expected output or record in the tests
        // below names this tune.
        writeTune ("lib/.hidden/take1.wav", tune (60));
        folder.file ("lib/a/cover.jpg").replaceWithText ("not audio");
    }

    std::string path (const juce::String& name) const { return folder.path (name); }

    TemporaryFolder folder;
};

// Checks the batch twice over: first the names of all outputs, then, for two of the inputs, their
// bytes against a single run of the same input.
TEST_F (RenderLibrary, AFolderIsMirroredWithItsListingsAsSingleRunsWriteThem)
{
    const auto run = runRender ({ path ("lib"), "--out-dir", path ("out"), "--notes", "--events", "--jobs", "2" });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    // Four inputs with three outputs each make twelve files. Nothing appears for the hidden tune
    // or for cover.jpg.
    EXPECT_EQ (filesBelow (folder.file ("out")),
               (std::vector<std::string> {
                   "a/take1.events.csv", "a/take1.mid", "a/take1.notes.csv", "a/take2.events.csv", "a/take2.mid",
                   "a/take2.notes.csv", "b/deeper/take1.events.csv", "b/deeper/take1.mid", "b/deeper/take1.notes.csv",
                   "b/take1.events.csv", "b/take1.mid", "b/take1.notes.csv" }));
    EXPECT_NE (run.out.find (path ("lib/b/deeper/take1.aiff") + ": written " + path ("out/b/deeper/take1.mid")
                             + " (2 notes from 0:01 of audio)\n"),
               std::string::npos)
        << run.out;
    // The count is 1, for cover.jpg alone; the tune in the hidden folder is left out without being
    // counted.
    EXPECT_NE (run.err.find ("lummidi-render: warning: '" + path ("lib")
                             + "': 1 file is left out, not named as WAV, AIFF, FLAC or Ogg audio\n"),
               std::string::npos)
        << run.err;

    // Each output is what a single run of its input writes.
    for (const auto* name : { "a/take1", "b/deeper/take1" })
    {
        SCOPED_TRACE (name);
        // The mirrored name has lost its extension, so the input's own is put back: aiff for
        // b/deeper/take1, wav for a/take1.
        const auto input =
            folder.file ("lib").getChildFile (name).withFileExtension (juce::String (name).startsWith ("b/deeper")
                                                                           ? "aiff"
                                                                           : "wav");
        // Both passes write to the same single.* names, so the comparison has to happen before the
        // next pass overwrites them. The batch ran with two jobs, so equal bytes also mean that
        // running in parallel changed nothing in these outputs.
        ASSERT_EQ (runRender ({ input.getFullPathName().toStdString(), "-o", path ("single.mid"),
                                "--notes=" + path ("single.notes.csv"), "--events=" + path ("single.events.csv"),
                                "--quiet" })
                       .exitCode,
                   0);
        for (const auto* extension : { ".mid", ".notes.csv", ".events.csv" })
            EXPECT_EQ (bytesOf (folder.file ("out").getChildFile (juce::String (name) + extension)),
                       bytesOf (folder.file (juce::String ("single") + extension)))
                << extension;
    }
}

// An input counts as done only when all of its requested outputs are there. The test removes one
// listing between two runs and expects that input alone to be rendered again.
TEST_F (RenderLibrary, ASecondRunWithSkipExistingDoesOnlyWhatIsLeftAndReportsIt)
{
    const std::vector<std::string> command { path ("lib"), "--out-dir", path ("out"), "--skip-existing", "--notes" };
    auto first = command;
    first.insert (first.end(), { "--report", path ("first.jsonl") });
    ASSERT_EQ (runRender (first).exitCode, 0);
    // Read before the second run, for the comparison at the end of the test.
    const auto written = bytesOf (folder.file ("out/a/take1.mid"));
    ASSERT_TRUE (folder.file ("out/b/take1.notes.csv").deleteFile()); // one output of one input gone

    auto second = command;
    // The second run reports to a file of its own, so both reports can be compared after both runs
    // are over.
    second.insert (second.end(), { "--report", path ("second.jsonl") });
    const auto run = runRender (second);
    EXPECT_EQ (run.exitCode, 0) << run.err;
    EXPECT_NE (run.out.find (path ("lib/a/take1.wav") + ": skipped: " + path ("out/a/take1.mid")
                             + " is already there\n"),
               std::string::npos)
        << run.out;
    EXPECT_EQ (statusByRelative (reportOf (folder.file ("first.jsonl"))),
               (std::map<std::string, std::string> { { "a/take1.wav", "written" },
                                                     { "a/take2.flac", "written" },
                                                     { "b/deeper/take1.aiff", "written" },
                                                     { "b/take1.wav", "written" } }));
    const auto report = reportOf (folder.file ("second.jsonl"));
    // b/take1.mid was still there, but its notes listing was not, so b/take1.wav is "written"
    // again while the other three are "skipped".
    EXPECT_EQ (statusByRelative (report), (std::map<std::string, std::string> { { "a/take1.wav", "skipped" },
                                                                                { "a/take2.flac", "skipped" },
                                                                                { "b/deeper/take1.aiff", "skipped" },
                                                                                { "b/take1.wav", "written" } }));
    // Four inputs and the summary. The size is asserted before back() is used, and it would show a
    // repeated record that the map above hides.
    ASSERT_EQ (report.size(), 5u);
    const auto& summary = report.back();
    EXPECT_EQ (summary["type"].toString(), "summary");
    EXPECT_EQ ((int) summary["inputs"], 4);
    EXPECT_EQ ((int) summary["written"], 1);
    EXPECT_EQ ((int) summary["skipped"], 3);
    // Skipped inputs are not failures: a run with three skipped and one written still exits with
    // 0.
    EXPECT_EQ ((int) summary["exit_code"], 0);
    EXPECT_TRUE (folder.file ("out/b/take1.notes.csv").existsAsFile());
    EXPECT_EQ (bytesOf (folder.file ("out/a/take1.mid")), written);
}

// Runs each of three shares over the same four paths in two orders, then checks that the shares
// together cover every path exactly once.
TEST_F (RenderLibrary, TheSharesOfAListSplitItWhateverItsOrder)
{
    // The empty line in this list must not count as an entry: all_inputs is expected to be 4 for
    // both lists.
    folder.file ("list.txt").replaceWithText ("a/take1.wav\na/take2.flac\n\nb/take1.wav\nb/deeper/take1.aiff\n");
    folder.file ("reversed.txt").replaceWithText ("b/deeper/take1.aiff\nb/take1.wav\na/take2.flac\na/take1.wav\n");
    // How many shares took each path, counted from the runs over list.txt only.
    std::map<std::string, int> shareOf;
    // For each share list.txt runs before reversed.txt, because the reversed run looks its paths
    // up in the map that the first run has just filled. Swapping the inner order would make those
    // lookups miss.
    for (const auto* shard : { "1/3", "2/3", "3/3" })
        for (const auto* list : { "list.txt", "reversed.txt" })
        {
            SCOPED_TRACE (std::string (shard) + " " + list);
            // The name depends on the list and not on the share, so the next share overwrites it;
            // each report is read right after its run.
            const auto report = folder.file (juce::String ("report-") + list);
            const auto run = runRender ({ "--from-list", path (list), "--base", path ("lib"), "--out-dir", path ("out"),
                                          "--shard", shard, "--report", report.getFullPathName().toStdString() });
            EXPECT_EQ (run.exitCode, 0) << run.err;
            const auto records = reportOf (report);
            // The summary gives the size of the whole list, not of the share, so it is 4 for each
            // of the three shares.
            EXPECT_EQ ((int) records.back()["all_inputs"], 4);
            EXPECT_EQ (records.back()["shard"].toString(), shard);
            for (const auto& [relative, status] : statusByRelative (records))
            {
                if (std::string (list) == "list.txt")
                    ++shareOf[relative];
                else
                    EXPECT_EQ (shareOf.count (relative), 1u) << relative << ": another share for the other order";
            }
        }
    // A path taken by two shares would show 2 here, and a path taken by none would be absent.
    EXPECT_EQ (shareOf,
               (std::map<std::string, int> {
                   { "a/take1.wav", 1 }, { "a/take2.flac", 1 }, { "b/deeper/take1.aiff", 1 }, { "b/take1.wav", 1 } }));
    EXPECT_EQ (filesBelow (folder.file ("out")),
               (std::vector<std::string> { "a/take1.mid", "a/take2.mid", "b/deeper/take1.mid", "b/take1.mid" }));
}

// Mixes a folder and a list in one batch, so that refusals of several kinds occur beside four good
// inputs, which must still be written.
TEST_F (RenderLibrary, BadInputsGetTheirLinesAndNothingIsLost)
{
    // A link back to the library, a file named as audio that is not, a folder that cannot be read
    // by anyone but root, and a list with a blank line, a duplicate and a missing path.
    ASSERT_EQ (symlink ("..", path ("lib/b/loop").c_str()), 0);
    folder.file ("lib/b/text.wav").replaceWithText ("not audio\n");
    // Nothing creates the folder "other" that serves as the base, so both distinct paths of this
    // list are missing files. The repeated entry leads to a warning and a single refusal.
    folder.file ("list.txt").replaceWithText ("x/take1.wav\n\nx/take1.wav\nmissing.wav\n");
    const auto run = runRender ({ path ("lib"), "--from-list", path ("list.txt"), "--base", path ("other"), "--out-dir",
                                  path ("out"), "--report", path ("report.jsonl") });
    // One refused input is enough to make the exit code 3, even though other inputs were written.
    EXPECT_EQ (run.exitCode, 3) << run.err;
    const std::map<std::string, std::string> lines {
        { "lib/b/loop",
          "refused: a symbolic link back to the folder '" + path ("lib") + "' that holds it; not followed" },
        { "lib/b/text.wav", "refused: '" + path ("lib/b/text.wav")
                                + "' is not an audio file LumMIDI can read (it reads WAV, AIFF, FLAC, Ogg-Vorbis)" },
        { "other/missing.wav", "refused: cannot read '" + path ("other/missing.wav") + "': no such file" },
        { "other/x/take1.wav", "refused: cannot read '" + path ("other/x/take1.wav") + "': no such file" },
    };
    // Each expected text is searched for on its own, since the order of the lines is not part of
    // what is tested.
    for (const auto& [input, line] : lines)
        EXPECT_NE (run.out.find (path (input) + ": " + line + "\n"), std::string::npos) << input << "\n" << run.out;
    EXPECT_NE (run.err.find ("lummidi-render: warning: '" + path ("other/x/take1.wav")
                             + "' is named more than once; it is transcribed once\n"),
               std::string::npos)
        << run.err;

    const auto report = reportOf (folder.file ("report.jsonl"));
    EXPECT_EQ (report.size(), 9u); // lib's 4 good files, the loop, text.wav; the list's 2 paths; the summary
    // The four refused are the loop, text.wav and the two missing paths from the list. Cover.jpg
    // is not among them: a file not named as audio gets no record.
    EXPECT_EQ ((int) report.back()["refused"], 4);
    EXPECT_EQ ((int) report.back()["written"], 4);
    EXPECT_EQ ((int) report.back()["exit_code"], 3);
    EXPECT_EQ (filesBelow (folder.file ("out")),
               (std::vector<std::string> { "a/take1.mid", "a/take2.mid", "b/deeper/take1.mid", "b/take1.mid" }));
}

// A limit on the file size stands in for a full disk. The notes listing cannot be completed, and
// then the MIDI file, which would have fitted, must not stay behind either.
TEST_F (RenderLibrary, AFullDiskRefusesTheInputAndLeavesNoPartOfIt)
{
    std::vector<lumtest::MelodyNote> notes;
    // Thirty notes of 0.3 s make 9 s of audio. The pitches alternate between 60 and 67, so
    // neighbouring notes differ and stay separate notes in the listing.
    for (int i = 0; i < 30; ++i)
        notes.push_back ({ 60 + (i % 2) * 7, 0.3 });
    writeTune ("long/many.wav", lumtest::melody (notes, rate));
    ChildOptions options;
    options.arguments = { path ("long"), "--out-dir", path ("out"), "--notes", "--quiet" };
    options.fileSizeLimit = 600; // the listing of 30 notes is larger, the MIDI file and the lines smaller
    const auto run = runChild (options);
    // Exit code 5 stands for an output that cannot be written, against 3 for an input that cannot
    // be read. The refusal appears on standard output despite --quiet.
    EXPECT_EQ (run.exitCode, 5) << run.err;
    EXPECT_NE (run.out.find (path ("long/many.wav") + ": refused: cannot write '" + path ("out/many.notes.csv") + "'"),
               std::string::npos)
        << run.out;
    EXPECT_EQ (filesBelow (folder.file ("out")), std::vector<std::string>()); // no listing, no MIDI, no temporary
}

// Interrupts a batch of forty inputs after the first output appears. The exact number finished
// depends on timing, so the checks tie the report, the files and the error message to each other
// instead of to fixed counts.
TEST_F (RenderLibrary, SigintStopsStartingInputsAndTheReportSaysSo)
{
    // The numbers are padded to two digits so that sorting by name puts take00 first; the wait
    // below watches for that output. With one job the rest follow one at a time.
    for (int i = 0; i < 40; ++i)
        writeTune ("many/take" + juce::String (i).paddedLeft ('0', 2) + ".wav", tune (60));
    auto command =
        renderCommand ({ path ("many"), "--out-dir", path ("out"), "--jobs", "1", "--report", path ("report.jsonl") });
    auto argv = pointersTo (command);
    // The other tests use helpers that return once the child has ended. Here the signal must
    // arrive in the middle of the run, so the child is spawned directly and its process id kept.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
    // Standard error goes to a file because it is examined after the child is gone; standard
    // output is discarded.
    posix_spawn_file_actions_addopen (&actions, 2, path ("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    ASSERT_EQ (posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy (&actions);
    // Stopped once the first input is written, with most of the folder still to do.
    while (! folder.file ("out/take00.mid").existsAsFile())
        juce::Thread::sleep (5);
    kill (pid, SIGINT);
    int status = 0;
    // Waiting comes before any reading, so the report and the output folder are in their final
    // state when they are checked.
    waitpid (pid, &status, 0);
    // The child has to catch the signal and exit by itself; being killed by it would fail here.
    // Its code is then 128 + 2 = 130, as SIGINT is signal 2.
    ASSERT_TRUE (WIFEXITED (status));
    EXPECT_EQ (WEXITSTATUS (status), 130) << folder.file ("stderr").loadFileAsString();

    const auto report = reportOf (folder.file ("report.jsonl"));
    // At least one finished input and the summary, since the signal was sent only after an output
    // existed.
    ASSERT_GE (report.size(), 2u);
    const auto& summary = report.back();
    EXPECT_EQ (summary["stopped_by"].toString(), "SIGINT");
    EXPECT_EQ ((int) summary["exit_code"], 130);
    EXPECT_GT ((int) summary["not_started"], 0);
    // All records but the summary are finished inputs. With 8 records, for example, 7 inputs
    // finished and 33 must be counted as not started.
    EXPECT_EQ ((int) summary["not_started"] + (int) report.size() - 1, 40);
    EXPECT_EQ (filesBelow (folder.file ("out")).size(), report.size() - 1); // each finished input whole, nothing else
    EXPECT_NE (folder.file ("stderr").loadFileAsString().indexOf (
                   "lummidi-render: error: stopped by SIGINT: " + juce::String ((int) report.size() - 1)
                   + " inputs finished, " + juce::String ((int) summary["not_started"])
                   + " not started; the same command with --skip-existing does the rest"),
               -1);
}

TEST_F (RenderLibrary, HelpNamesTheLibraryOptionsAndTheStopCode)
{
    const auto run = runRender ({ "--help" });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    // The spaces around the option names are part of the match: they pin each option to its own
    // indented entry, where a mention inside a sentence would not do. The codes 130 and 143 are
    // 128 plus SIGINT (2) and SIGTERM (15).
    for (const char* text :
         { "FOLDER... [--from-list FILE]", "  --from-list FILE ", "  --base DIR ", "  --skip-existing ",
           "  --report FILE ", "  --shard K/N ", "exits 128 + the signal", "128 + the signal (130, 143)" })
        EXPECT_NE (run.out.find (text), std::string::npos) << text;
}

// Every case must end with its exact message and exit code while nothing has been rendered. All
// cases share one output folder, so a single check after the loop covers them together.
TEST_F (RenderLibrary, LibraryMistakesAreRefusedBeforeAnyWork)
{
    folder.file ("outside.txt").replaceWithText ("a/take1.wav\n" + path ("elsewhere.wav") + "\n");
    // Has the same relative path as a tune in lib, so that giving both folders makes two inputs
    // claim out/a/take1.mid.
    writeTune ("lib2/a/take1.wav", tune (60));
    struct MistakeCase
    {
        const char* name;
        std::vector<std::string> arguments;
        int exitCode;
        std::string message; // the whole error line after "lummidi-render: error: "
    };
    // The codes follow the kind of mistake: 2 for a command that makes no sense as given, 3 for a
    // list that cannot be read, 5 for a report that cannot be written.
    const std::vector<MistakeCase> cases {
        { "shard 0/4",
          { path ("lib"), "--out-dir", path ("out"), "--shard", "0/4" },
          2,
          "--shard 0/4 is out of range: the share takes 1 to 4 (K/N, 1 <= K <= N)" },
        { "shard 5/4",
          { path ("lib"), "--out-dir", path ("out"), "--shard", "5/4" },
          2,
          "--shard 5/4 is out of range: the share takes 1 to 4 (K/N, 1 <= K <= N)" },
        { "shard a/b",
          { path ("lib"), "--out-dir", path ("out"), "--shard", "a/b" },
          2,
          "--shard a/b is not a share: give K/N, the K-th of N shares, as in 1/4" },
        { "a share without --out-dir",
          { path ("lib/a/take1.wav"), "-o", path ("x.mid"), "--shard", "1/2" },
          2,
          "--shard works on a batch; it needs --out-dir DIR" },
        { "a list without --out-dir",
          { "--from-list", path ("outside.txt"), "-o", path ("x.mid") },
          2,
          "--from-list works on a batch; it needs --out-dir DIR" },
        { "--base without a list",
          { path ("lib"), "--out-dir", path ("out"), "--base", path ("lib") },
          2,
          "--base DIR is where the entries of --from-list are found; give --from-list FILE" },
        { "--notes=FILE in a batch",
          { path ("lib"), "--out-dir", path ("out"), "--notes=" + path ("n.csv") },
          2,
          "--notes=FILE names one file; with --out-dir each input gets its listing beside its MIDI file "
          "(NAME.notes.csv)" },
        { "a listed path outside the base",
          { "--from-list", path ("outside.txt"), "--base", path ("lib"), "--out-dir", path ("out") },
          2,
          "'" + path ("elsewhere.wav") + "' (line 2 of '" + path ("outside.txt") + "') is not below '" + path ("lib")
              + "'; give --base DIR holding every listed path" },
        { "a list that is not there",
          { "--from-list", path ("nolist.txt"), "--out-dir", path ("out") },
          3,
          "cannot read the list '" + path ("nolist.txt") + "': No such file or directory" },
        { "two folders with the same paths",
          { path ("lib"), path ("lib2"), "--out-dir", path ("out") },
          2,
          "'" + path ("lib/a/take1.wav") + "' and '" + path ("lib2/a/take1.wav") + "' would both write '"
              + path ("out/a/take1.mid") + "'" },
        { "a report over an input",
          { path ("lib"), "--out-dir", path ("out"), "--report", path ("lib/a/take1.wav") },
          2,
          "the report '" + path ("lib/a/take1.wav") + "' would overwrite the input '" + path ("lib/a/take1.wav")
              + "'" },
        { "a report that cannot be written",
          { path ("lib"), "--out-dir", path ("out"), "--report", path ("no/such/report.jsonl") },
          5,
          "cannot write the report '" + path ("no/such/report.jsonl") + "': No such file or directory" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto run = runRender (c.arguments);
        EXPECT_EQ (run.exitCode, c.exitCode) << run.err;
        // The whole message is compared, not a part of it, so any change of wording in the tool
        // has to be made here too.
        EXPECT_EQ (errorLine (run.err), c.message) << run.err;
        EXPECT_TRUE (run.out.empty()) << run.out;
    }
    // Holds whether the output folder was never created or is merely empty.
    EXPECT_EQ (filesBelow (folder.file ("out")), std::vector<std::string>());
    EXPECT_FALSE (folder.file ("x.mid").exists());
    // The report case named this input as its target. The tune has 22400 samples, so a file of
    // over 1000 bytes shows that it was not emptied or replaced by a short report.
    EXPECT_TRUE (folder.file ("lib/a/take1.wav").getSize() > 1000);
}

} // namespace
