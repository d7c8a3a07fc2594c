// Where a batch puts the MIDI file of an input, and where a write to a path really lands.

#include "OutputPaths.h"
#include "RenderSupport.h"

#include <gtest/gtest.h>

namespace
{
using namespace rendertest;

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
    ASSERT_TRUE (real.createSymbolicLink (link, true));
    const auto dangling = folder.file ("dangling.mid");
    ASSERT_TRUE (folder.file ("not-yet.mid").createSymbolicLink (dangling, true));

    EXPECT_EQ (lumrender::landingPlace (real), real);
    EXPECT_EQ (lumrender::landingPlace (link), real);
    EXPECT_EQ (lumrender::landingPlace (dangling), folder.file ("not-yet.mid"));
    EXPECT_EQ (lumrender::landingPlace (folder.file ("new.mid")), folder.file ("new.mid"));
}
} // namespace
