// The file dialogs' own rules, without a dialog: the name a save suggests and the documents
// folder both dialogs start in. The dialogs themselves are driven through the window in
// EditorLiveTests and EditorTranscribeTests.

#include "EditorHarness.h"
#include "FileDialogs.h"

using lumui::FileDialogs;

namespace
{
class FileDialogsTest : public ::testing::Test
{
protected:
    edtest::ScopedHome home;
    LumMIDIProcessor processor;
    juce::StringArray notices;
    int changes = 0;
    FileDialogs dialogs { processor, [this] (const juce::String& text) { notices.add (text); }, [this] { ++changes; } };
};
} // namespace

TEST_F (FileDialogsTest, TheSuggestedNameIsTheFirstFreeOne)
{
    const struct
    {
        std::vector<const char*> existing;
        const char* suggested;
    } cases[] {
        { {}, "LumMIDI take.mid" },
        { { "LumMIDI take.mid" }, "LumMIDI take (2).mid" },
        { { "LumMIDI take.mid", "LumMIDI take (2).mid" }, "LumMIDI take (3).mid" },
        { { "LumMIDI take.mid", "LumMIDI take (3).mid" }, "LumMIDI take (2).mid" },
        { { "LumMIDI take (2).mid" }, "LumMIDI take.mid" },
        { { "LumMIDI take.wav", "LumMIDI take" }, "LumMIDI take.mid" },
    };

    for (const auto& c : cases)
    {
        const auto folder = home.root().getChildFile ("case");
        folder.deleteRecursively();
        folder.createDirectory();

        for (const auto* name : c.existing)
            folder.getChildFile (name).replaceWithText ("taken");

        EXPECT_EQ (FileDialogs::suggestedSaveFile (folder), folder.getChildFile (c.suggested)) << c.suggested;
    }
}

TEST_F (FileDialogsTest, TheDocumentsFolderIsMadeWhenMissing)
{
    ASSERT_FALSE (home.documents().exists());
    EXPECT_EQ (dialogs.documentsFolder(), home.documents());
    EXPECT_TRUE (home.documents().isDirectory());
    EXPECT_TRUE (notices.isEmpty());
}

TEST_F (FileDialogsTest, ADocumentsFolderThatCannotBeMadeGivesNoFileAndOneNotice)
{
    home.documents().replaceWithText ("not a folder");
    EXPECT_EQ (dialogs.documentsFolder(), juce::File());
    EXPECT_EQ (notices, juce::StringArray ("Cannot open the documents folder."));

    // No dialog opens, so the window is not told of one.
    dialogs.saveMidi();
    dialogs.chooseRecording ([] (const juce::File&) { FAIL() << "nothing was chosen"; });
    EXPECT_FALSE (dialogs.isOpen());
    EXPECT_EQ (changes, 0);
    EXPECT_EQ (notices.size(), 3);
}
