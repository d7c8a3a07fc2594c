// lummidi-render as a user meets it from a shell: help, refused inputs and settings, exit codes,
// outputs that are never half-written, and running without a display.

#include "RenderSupport.h"
#include "Renderer.h"
#include "Settings.h"
#include "Signals.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
using namespace rendertest;

// Used for the sung and silent files and, in the warnings test, to turn seconds into a sample
// position.
constexpr double rate = 48000.0;

// Two notes, 60 and 67, between rests, 1.6 s in all. The test without a display expects exactly
// these two in the listing.
std::vector<float> shortMelody()
{
    return lumtest::melody ({ { -1, 0.3 }, { 60, 0.5 }, { 67, 0.5 }, { -1, 0.3 } }, rate);
}

// Provides one readable melody and a set of inputs that each fail for a different reason. The
// folder is made anew for every test, so the cases of one test share it but separate tests do not.
class RenderErrors : public testing::Test
{
protected:
    void SetUp() override
    {
        writeAudio (folder.file ("melody.wav"), { shortMelody() }, rate);
        writeAudio (folder.file ("silence.wav"), { lumtest::silence (rate, 1.0) }, rate);
        // A proper WAV with one channel of zero samples, unlike empty.wav, which has no bytes at
        // all. The two are refused with the same exit code but different messages.
        writeAudio (folder.file ("no-samples.wav"), { std::vector<float>() }, rate);
        // 4000 Hz lies below the lowest accepted rate of 8000 Hz, so the file is refused for its
        // rate although it can be read.
        writeAudio (folder.file ("slow.wav"), { lumtest::silence (4000.0, 1.0) }, 4000.0);
        folder.file ("empty.wav").create();
        folder.file ("text.wav").replaceWithText ("this is not audio\n");
        folder.file ("random.state").replaceWithText ("neither is this a state\n");
        folder.file ("a folder").createDirectory();
    }

    TemporaryFolder folder;
};

// One command line that must be refused. Paths are placeholders because the test folder is known
// only at run time: resolve() fills in the arguments and withPaths() the message.
struct RefusedCase
{
    const char* name;
    std::vector<std::string> arguments; // "@x" stands for the path of x in the test folder
    int exitCode;
    std::string message; // the whole error line after "lummidi-render: error: "; "{x}" is x's path
};

// Replaces each "@x" by the path of x. A name runs up to the next "=" or "," or the end of the
// argument, so spaces may be part of it, as in "@a folder", while names with those two characters
// cannot be used.
std::vector<std::string> resolve (const TemporaryFolder& folder, const std::vector<std::string>& arguments)
{
    std::vector<std::string> result;
    for (const auto& a : arguments)
    {
        std::string resolved;
        for (size_t i = 0; i < a.size(); ++i)
        {
            if (a[i] == '@')
            {
                // For "--notes=@nowhere/notes.csv" the text up to the "=" has been copied already;
                // from the "@" there is no further separator, so the whole rest is the name.
                const auto end = a.find_first_of ("=,", i);
                const auto name = a.substr (i + 1, end == std::string::npos ? std::string::npos : end - i - 1);
                resolved += folder.path (name);
                // The loop's own increment follows: end - 1 makes the next round copy the
                // separator itself, and a.size() ends the loop.
                i = end == std::string::npos ? a.size() : end - 1;
            }
            else
                resolved += a[i];
        }
        result.push_back (resolved);
    }
    return result;
}

// `text` with every "{x}" replaced by the path of x in the test folder.
std::string withPaths (const TemporaryFolder& folder, std::string text)
{
    // Relies on every "{" having its "}" later in the text; the messages in the table are written
    // that way.
    for (auto open = text.find ('{'); open != std::string::npos; open = text.find ('{', open))
    {
        const auto close = text.find ('}', open);
        const auto path = folder.path (text.substr (open + 1, close - open - 1));
        text.replace (open, close - open + 1, path);
        // Continues behind the inserted path, so a brace that happens to be in the folder's own
        // name is not taken for another placeholder.
        open += path.size();
    }
    return text;
}

// Runs the program once for each row and compares exit code and message exactly. In this table 2
// stands for mistakes in options and settings, 3 for inputs and state files that cannot be used, 4
// for files without any audio and 5 for outputs that cannot be written.
TEST_F (RenderErrors, RefusesBadInputsSettingsAndOutputsWithTheirMessageAndExitCode)
{
    // Shared by the two key cases. It is a plain character pointer, which is why the rows wrap
    // their first part in std::string before adding it.
    const auto notAKey = " is not a key: use one of C, C#, D, D#, E, F, F#, G, G#, A, A#, B (or Db, Eb, Gb, Ab, Bb, "
                         "or 0 to 11)";
    // Both ways of giving a value appear with negative numbers, "--threshold=-80" and "--smoothing
    // -1": neither may be mistaken for an option. The range cases lie just outside or well outside
    // the limits quoted in their messages, such as a tempo of 241 against a maximum of 240.
    const std::vector<RefusedCase> cases {
        { "missing input", { "@missing.wav", "-o", "@out.mid" }, 3, "cannot read '{missing.wav}': no such file" },
        { "folder as input",
          { "@a folder", "-o", "@out.mid" },
          3,
          "cannot read '{a folder}': it is a folder, not an audio file" },
        { "not audio",
          { "@text.wav", "-o", "@out.mid" },
          3,
          "'{text.wav}' is not an audio file LumMIDI can read (it reads WAV, AIFF, FLAC, Ogg-Vorbis)" },
        { "empty file", { "@empty.wav", "-o", "@out.mid" }, 4, "'{empty.wav}' is empty (0 bytes)" },
        { "no samples",
          { "@no-samples.wav", "-o", "@out.mid" },
          4,
          "'{no-samples.wav}' contains no audio (0 samples)" },
        { "rate too low",
          { "@slow.wav", "-o", "@out.mid" },
          3,
          "'{slow.wav}' has a sample rate of 4000 Hz; LumMIDI works at 8000 to 384000 Hz" },
        { "output folder missing",
          { "@melody.wav", "-o", "@nowhere/out.mid" },
          5,
          "cannot write '{nowhere/out.mid}': the folder '{nowhere}' does not exist" },
        { "output is a folder", { "@melody.wav", "-o", "@a folder" }, 5, "cannot write '{a folder}': it is a folder" },
        { "notes file folder missing",
          { "@melody.wav", "--notes=@nowhere/notes.csv" },
          5,
          "cannot write '{nowhere/notes.csv}': the folder '{nowhere}' does not exist" },
        { "output not writable",
          { "@melody.wav", "-o", "/proc/version" },
          5,
          "cannot write '/proc/version': Input/output error (an existing file is left as it was)" },
        { "output is the input",
          { "@melody.wav", "-o", "@melody.wav" },
          2,
          "-o '{melody.wav}' would overwrite the input" },
        { "gain too high",
          { "@melody.wav", "-o", "@out.mid", "--gain", "30" },
          2,
          "--gain 30 is out of range: Input gain takes -24 to 24 dB" },
        { "threshold too low",
          { "@melody.wav", "-o", "@out.mid", "--threshold=-80" },
          2,
          "--threshold -80 is out of range: Sensitivity threshold takes -72 to -12 dB" },
        { "confidence too high",
          { "@melody.wav", "-o", "@out.mid", "--confidence", "1.5" },
          2,
          "--confidence 1.5 is out of range: Pitch confidence takes 0 to 1" },
        { "smoothing negative",
          { "@melody.wav", "-o", "@out.mid", "--smoothing", "-1" },
          2,
          "--smoothing -1 is out of range: Note smoothing takes 0 to 100 ms" },
        { "release too short",
          { "@melody.wav", "-o", "@out.mid", "--release", "10" },
          2,
          "--release 10 is out of range: Note release takes 20 to 300 ms" },
        { "stability too high",
          { "@melody.wav", "-o", "@out.mid", "--stability", "100.5" },
          2,
          "--stability 100.5 is out of range: Note stability takes 0 to 100" },
        { "tempo too fast",
          { "@melody.wav", "-o", "@out.mid", "--tempo", "241" },
          2,
          "--tempo 241 is out of range: Tempo takes 40 to 240 BPM" },
        { "gain not a number",
          { "@melody.wav", "-o", "@out.mid", "--gain", "loud" },
          2,
          "--gain 'loud' is not a number; Input gain takes -24 to 24 dB" },
        { "gain NaN",
          { "@melody.wav", "-o", "@out.mid", "--gain", "nan" },
          2,
          "--gain 'nan' is not a number; Input gain takes -24 to 24 dB" },
        { "unknown key", { "@melody.wav", "-o", "@out.mid", "--key", "H" }, 2, std::string ("--key 'H'") + notAKey },
        { "key index too high",
          { "@melody.wav", "-o", "@out.mid", "--key", "12" },
          2,
          std::string ("--key '12'") + notAKey },
        { "unknown scale",
          { "@melody.wav", "-o", "@out.mid", "--scale", "dorian" },
          2,
          "--scale 'dorian' is not a scale: use one of Chromatic, Major, Minor" },
        { "block of 0",
          { "@melody.wav", "-o", "@out.mid", "--block", "0" },
          2,
          "--block 0 is out of range: the block size takes 1 to 65536 samples" },
        { "bend range the plug-in does not offer",
          { "@melody.wav", "-o", "@out.mid", "--pitch-bend", "5" },
          2,
          "--pitch-bend 5 is not a bend range: it takes 2, 12, 24 or 48 semitones" },
        { "unknown option", { "@melody.wav", "-o", "@out.mid", "--loud" }, 2, "unknown option --loud" },
        { "missing value", { "@melody.wav", "--threshold" }, 2, "option --threshold needs a value" },
        { "nothing to do",
          { "@melody.wav" },
          2,
          "nothing to do: give -o OUTPUT.mid, --notes, --events or --out-dir DIR" },
        { "two inputs",
          { "@melody.wav", "@silence.wav", "-o", "@out.mid" },
          2,
          "one input file at a time without --out-dir (got 2: {melody.wav}, {silence.wav}); give --out-dir DIR to "
          "transcribe them all" },
        { "no input", { "-o", "@out.mid" }, 2, "no input file given" },
        { "state missing",
          { "@melody.wav", "-o", "@out.mid", "--state", "@missing.state" },
          3,
          "cannot read the state file '{missing.state}': no such file" },
        { "state not a state",
          { "@melody.wav", "-o", "@out.mid", "--state", "@random.state" },
          3,
          "'{random.state}' is not a LumMIDI state file (saved with Options > Save current state...): it does not "
          "start like one" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto run = runRender (resolve (folder, c.arguments));
        EXPECT_EQ (run.exitCode, c.exitCode) << run.err;
        EXPECT_EQ (errorLine (run.err), withPaths (folder, c.message)) << run.err; // the whole reason
        // A refused run must leave standard output empty, so that a script reading a listing from
        // it gets no partial data.
        EXPECT_TRUE (run.out.empty()) << run.out;
        // All rows share the folder, and most name out.mid as their output. If one of them wrote
        // it, the rows after it would fail here too, so look at the first failure.
        EXPECT_FALSE (folder.file ("out.mid").exists());
    }
}

// Silence is valid input, so this is no refusal: the run has its own exit code, 6, and still
// prints the listing it was asked for. The file from an earlier run must survive, because there is
// no take to replace it with.
TEST_F (RenderErrors, NoNotesWritesNothingAndLeavesAnExistingOutputAsItWas)
{
    const auto out = folder.file ("kept.mid");
    ASSERT_TRUE (out.replaceWithText ("earlier contents"));

    const auto run = runRender ({ folder.path ("silence.wav"), "-o", out.getFullPathName().toStdString(), "--notes" });
    EXPECT_EQ (run.exitCode, 6) << run.err;
    EXPECT_NE (run.err.find ("no notes were detected"), std::string::npos) << run.err;
    EXPECT_NE (run.err.find ("was not written"), std::string::npos) << run.err;
    EXPECT_EQ (out.loadFileAsString(), "earlier contents");
    EXPECT_TRUE (parseNotes (run.out).empty()); // the listing still comes, with its header only
    // The kept file must be the one MIDI file in the folder: no second one may be left beside it.
    EXPECT_EQ (
        folder.file ("kept.mid").getParentDirectory().findChildFiles (juce::File::findFiles, false, "*.mid").size(), 1);
}

// The new take has to replace the contents while mode, owner and group stay. A file created afresh
// and moved into place would otherwise get the defaults of the user running the program.
TEST_F (RenderErrors, ReplacesAnExistingOutputWithTheNewTake)
{
    const auto out = folder.file ("replaced.mid");
    ASSERT_TRUE (out.replaceWithText ("earlier contents"));
    // A private file stays private, and stays its owner's (root can give it to another user).
    const auto path = out.getFullPathName().toRawUTF8();
    ASSERT_EQ (chmod (path, 0600), 0);
    // An ordinary user cannot give a file away, so chown() then sets the ids the file should
    // already have. As root, 65534 differs from root's own id 0, so a lost owner would show.
    const bool asRoot = geteuid() == 0;
    const uid_t owner = asRoot ? 65534 : geteuid();
    const gid_t group = asRoot ? 65534 : getegid();
    ASSERT_EQ (chown (path, owner, group), 0);

    const auto run = runRender ({ folder.path ("melody.wav"), "-o", out.getFullPathName().toStdString(), "--quiet" });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    // Reading the result back as MIDI proves that the earlier text is gone and that the file is
    // complete enough to parse, with its single track.
    juce::FileInputStream stream (out);
    juce::MidiFile midi;
    EXPECT_TRUE (midi.readFrom (stream));
    EXPECT_EQ (midi.getNumTracks(), 1);
    EXPECT_TRUE (run.err.empty()) << run.err; // --quiet: no summary

    // The word struct is needed here, since stat is also the name of the function called below.
    struct stat info
    {};
    ASSERT_EQ (stat (out.getFullPathName().toRawUTF8(), &info), 0);
    // The mask drops the file type bits from st_mode and keeps the permission, set-id and sticky
    // bits, so nothing but 0600 passes.
    EXPECT_EQ (info.st_mode & 07777, 0600u);
    EXPECT_EQ (info.st_uid, owner);
    EXPECT_EQ (info.st_gid, group);
}

// The warnings of a run that read its file only in part, word for word: the window shows the
// same words for a dropped file.
TEST (RenderWarnings, AFailedReadAndSamplesThatAreNotNumbersAreToldAsWritten)
{
    // A result with its default values stands for a complete read and must give no warnings.
    EXPECT_TRUE (lum::transcription::readingWarnings ({}, rate).isEmpty());

    lum::transcription::RenderResult result;
    result.readOk = false;
    // A position in samples: 75.5 s * 48000 = 3624000. It is told as 0:01:15, so the half second
    // is dropped and not rounded up.
    result.failedAt = (juce::int64) (75.5 * rate);
    result.nonFiniteSamples = 2003;
    // The order counts as well as the words: the failed read comes first, then the samples that
    // were not numbers.
    EXPECT_EQ (lum::transcription::readingWarnings (result, rate),
               juce::StringArray ({ "reading failed at 0:01:15; the notes before it are kept",
                                    "2003 samples were not numbers (NaN or infinite) and were read as silence" }));
}

TEST_F (RenderErrors, HelpListsEveryOptionTheirRangesAndTheExitCodes)
{
    const auto run = runRender ({ "--help" });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    // Goes through the program's own list of settings, so a new setting is checked here without
    // changing the test. The two spaces before and the one after keep a longer option with the
    // same beginning from matching.
    for (const auto& option : lumrender::settingOptions())
        EXPECT_NE (run.out.find (std::string ("  ") + option.option + " "), std::string::npos) << option.option;
    // The options and texts looked for by hand, with samples of the ranges, the scale names and
    // the exit codes.
    for (const char* text :
         { "-o, --output FILE", "--notes[=FILE]", "--events[=FILE]", "--state FILE", "--block N", "--quiet",
           "--show-settings", "--align", "-72 to -12 dB", "40 to 240 BPM", "Chromatic, Major, Minor",
           "Exit codes:", "  7  the take overflowed", "  5  the MIDI file or a listing could not" })
        EXPECT_NE (run.out.find (text), std::string::npos) << text;
}

TEST_F (RenderErrors, RunsWithoutADisplay)
{
    // An environment built from scratch, with neither DISPLAY nor WAYLAND_DISPLAY in it. HOME
    // points into the test folder, so the user's real home is not the one the program is told
    // about.
    std::vector<std::string> environment { "PATH=/usr/bin:/bin", "HOME=" + folder.path ("") };
    // Sanitizer builds take their settings from these variables, so they are handed on when set;
    // when getenv() returns null the variable is left out.
    if (const auto* asan = std::getenv ("ASAN_OPTIONS"))
        environment.push_back (std::string ("ASAN_OPTIONS=") + asan);
    if (const auto* ubsan = std::getenv ("UBSAN_OPTIONS"))
        environment.push_back (std::string ("UBSAN_OPTIONS=") + ubsan);

    const auto run = runRender ({ folder.path ("melody.wav"), "--notes" }, true, environment);
    EXPECT_EQ (run.exitCode, 0) << run.err;
    // An exit code of 0 alone would not show that the work was done: both notes of the melody must
    // be in the listing.
    EXPECT_EQ (parseNotes (run.out).size(), 2u) << run.out;
}

} // namespace
