// Where a batch puts the MIDI file and listings of an input, and where a write to a path really
// lands.

#include "OutputPaths.h"
#include "RenderSupport.h"

#include <gtest/gtest.h>

namespace
{
using namespace rendertest;

// Only path text is compared, so none of these files has to exist. An input without an extension
// gains ".mid", and one that already ends in ".mid" keeps its name.
TEST (OutputPaths, TheMidiFileOfAnInputIsItsNameWithMidInTheOutputFolder)
{
    const juce::File out ("/out/midi");
    const struct
    {
        const char* input;
        const char* expected;
    } cases[] {
        { "/in/voice.wav", "/out/midi/voice.mid" },
        { "/in/deep/folder/voice.wav", "/out/midi/voice.mid" }, // the input's folders are not kept
        { "/in/take.final.flac", "/out/midi/take.final.mid" },  // only the last extension goes
        { "/in/voice", "/out/midi/voice.mid" },
        { "/in/voice.mid", "/out/midi/voice.mid" },
        { "/in/Voice Take 2.AIFF", "/out/midi/Voice Take 2.mid" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (lumrender::outputFor (out, juce::File (c.input)).getFullPathName(), juce::String (c.expected))
            << c.input;
}

TEST (OutputPaths, AWriteLandsOnALinksTargetAndElsewhereOnThePathItself)
{
    TemporaryFolder folder;
    const auto real = folder.file ("real.mid");
    ASSERT_TRUE (real.replaceWithText ("x"));
    const auto link = folder.file ("link.mid");
    // In JUCE the object is the target and the argument is where the link is made, so link.mid
    // points to real.mid.
    ASSERT_TRUE (real.createSymbolicLink (link, true));
    const auto dangling = folder.file ("dangling.mid");
    // The target is never created. A write through such a link would create the target, so
    // landingPlace has to name not-yet.mid even though nothing is there.
    ASSERT_TRUE (folder.file ("not-yet.mid").createSymbolicLink (dangling, true));

    EXPECT_EQ (lumrender::landingPlace (real), real);
    EXPECT_EQ (lumrender::landingPlace (link), real);
    EXPECT_EQ (lumrender::landingPlace (dangling), folder.file ("not-yet.mid"));
    EXPECT_EQ (lumrender::landingPlace (folder.file ("new.mid")), folder.file ("new.mid"));
}
TEST (OutputPaths, MirroredInputsKeepTheirFoldersAndPlainOnesLandFlat)
{
    const juce::File out ("/out");
    struct OutputCase
    {
        lumrender::BatchInput input;
        bool notes, events;
        // The full list in order: MIDI, notes, events. The vectors are compared whole, so an extra
        // file or a changed order fails as well.
        std::vector<juce::String> files;
    };
    // The third field of the input decides whether its relative folders are kept: "x/take1.wav"
    // with false lands in /out/take1.mid. Two rows guard the search for the extension: the dot in
    // the folder "a.b" is not one, and ".wav" is a whole name, which gives ".wav.mid".
    const std::vector<OutputCase> cases {
        { { juce::File ("/lib/a/take1.wav"), "a/take1.wav", true, {} }, false, false, { "/out/a/take1.mid" } },
        { { juce::File ("/lib/a/take1.wav"), "a/take1.wav", true, {} },
          true,
          true,
          { "/out/a/take1.mid", "/out/a/take1.notes.csv", "/out/a/take1.events.csv" } },
        { { juce::File ("/x/song.take.flac"), "song.take.flac", false, {} },
          false,
          true,
          { "/out/song.take.mid", "/out/song.take.events.csv" } },
        { { juce::File ("/lib/a.b/take"), "a.b/take", true, {} }, false, false, { "/out/a.b/take.mid" } },
        { { juce::File ("/lib/x/.wav"), "x/.wav", true, {} }, false, false, { "/out/x/.wav.mid" } },
        { { juce::File ("/lib/x/take1.wav"), "x/take1.wav", false, {} },
          true,
          false,
          { "/out/take1.mid", "/out/take1.notes.csv" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.input.relative);
        std::vector<juce::String> files;
        for (const auto& file : lumrender::batchOutputs (out, c.input, c.notes, c.events).all())
            files.push_back (file.getFullPathName());
        EXPECT_EQ (files, c.files);
    }
}

TEST (OutputPaths, AllPresentNeedsEveryFile)
{
    TemporaryFolder folder;
    // The input is never written to disk, so the answers below depend on the outputs alone.
    const lumrender::BatchInput input { folder.file ("in/a.wav"), "a.wav", true, {} };
    const auto outputs = lumrender::batchOutputs (folder.file ("out"), input, true, false);
    EXPECT_FALSE (lumrender::allPresent (outputs));
    folder.file ("out").createDirectory();
    outputs.midi.replaceWithText ("x");
    EXPECT_FALSE (lumrender::allPresent (outputs));
    outputs.notes.replaceWithText ("x");
    EXPECT_TRUE (lumrender::allPresent (outputs));
    // The disk has not changed, but now an events listing is asked for too. Presence is judged
    // against the files this run would write, not against what an earlier run left.
    EXPECT_FALSE (lumrender::allPresent (lumrender::batchOutputs (folder.file ("out"), input, true, true)));
}

} // namespace
