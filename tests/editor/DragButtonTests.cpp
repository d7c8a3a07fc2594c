// The Drag MIDI button: the file is written at every press, one drag is attempted per press once
// the mouse has moved 6 px, and a drag that cannot start is reported in the helper line.

#include "EditorHarness.h"

using namespace edtest;

namespace
{
const char* const hint = "Drag MIDI to an FL Studio instrument. Place its pattern in the Playlist.";
const char* const dragFailed = "Drag could not start. Use Save MIDI instead.";
const juce::Rectangle<int> helper { 274, 562, 606, 53 };
} // namespace

class DragButton : public EditorTest
{
protected:
    void SetUp() override
    {
        EditorTest::SetUp();
        openEditor();
    }

    void loadThreeNotes()
    {
        loadTake (*processor, { { 60, 0.0, 1.0 }, { 64, 1.0, 1.0 }, { 67, 2.0, 2.0 } }, 4.0);
        tick();
        ASSERT_TRUE (button ("Drag MIDI").isEnabled());
    }

    void press() { dragButton().mouseDown (mouseEvent (dragButton(), start, start)); }
    void moveBy (float dx)
    {
        dragButton().mouseDrag (mouseEvent (dragButton(), start + juce::Point<float> { dx, 0.0f }, start));
    }
    void release() { dragButton().mouseUp (mouseEvent (dragButton(), start, start)); }

    // Mouse callbacks are public on Component, where the framework calls them.
    juce::Component& dragButton() { return button ("Drag MIDI"); }

    juce::Array<juce::File> dragFiles() const
    {
        return home.dragFolder().findChildFiles (juce::File::findFiles, false, "LumMIDI-*.mid");
    }

    bool showsHelper (const juce::String& text, juce::Colour colour)
    {
        return helperShown (render(), helper, text, colour);
    }

    const juce::Point<float> start { 58.0f, 21.0f };
};

TEST_F (DragButton, APressWritesTheTakeAndAReleaseStartsNothing)
{
    loadThreeNotes();
    press();

    const auto files = dragFiles();
    ASSERT_EQ (files.size(), 1);
    EXPECT_TRUE (files[0].getFileName().matchesWildcard ("LumMIDI-*.mid", false));
    juce::FileInputStream in (files[0]);
    juce::MidiFile midi;
    ASSERT_TRUE (midi.readFrom (in));
    ASSERT_EQ (midi.getNumTracks(), 1);
    auto noteOns = 0;
    for (const auto* e : *midi.getTrack (0))
        noteOns += e->message.isNoteOn() ? 1 : 0;
    EXPECT_EQ (noteOns, 3);

    release();
    EXPECT_TRUE (showsHelper (hint, colours::muted)) << "nothing reported";

    // Every press writes the file again.
    files[0].deleteFile();
    press();
    EXPECT_TRUE (files[0].existsAsFile());
    release();
}

TEST_F (DragButton, OnlyAMoveOfSixPixelsAttemptsTheDragAndOnlyOncePerPress)
{
    loadThreeNotes(); // the editor is not on a desktop, so the platform refuses the drag
    press();
    moveBy (5.0f);
    EXPECT_TRUE (showsHelper (hint, colours::muted)) << "5 px starts nothing";

    moveBy (6.0f);
    EXPECT_TRUE (showsHelper (dragFailed, colours::green));

    tick (120);
    ASSERT_TRUE (showsHelper (hint, colours::muted)) << "the notice has run out";
    moveBy (20.0f);
    moveBy (-8.0f);
    EXPECT_TRUE (showsHelper (hint, colours::muted)) << "no second attempt in the same press";
    release();

    press();
    moveBy (6.0f);
    EXPECT_TRUE (showsHelper (dragFailed, colours::green)) << "a new press allows a new attempt";
}

TEST_F (DragButton, ADisabledButtonPreparesNothingAndDragsNothing)
{
    tick();
    ASSERT_FALSE (dragButton().isEnabled());
    press();
    moveBy (12.0f);
    EXPECT_FALSE (home.dragFolder().exists());
    EXPECT_TRUE (showsHelper (hint, colours::muted));
}

TEST_F (DragButton, OnARealWindowTheDragStarts)
{
    showOnDesktop();
    loadThreeNotes();
    press();
    moveBy (6.0f);
    EXPECT_EQ (dragFiles().size(), 1);
    EXPECT_TRUE (showsHelper (hint, colours::muted)) << "the platform accepted the drag: nothing to report";
}
