// The live editor: the 20 Hz refresh (snapshot, button texts and states, live pitch, meters,
// notices, selective repaints) and the button actions, with the test thread processing blocks as
// the audio thread would and the message loop running the timer.

#include "EditorHarness.h"

#include "Signals.h"

#include <functional>

using namespace edtest;

namespace
{
using Rect = juce::Rectangle<int>;

// Areas are x, y, width and height in the whole editor's coordinates. They serve two uses,
// cropping the render to look for text and matching recorded repaints exactly, so a layout change
// has to be repeated here.
const Rect inputPanel { 20, 82, 860, 64 };
const Rect transportText { 396, 158, 466, 60 };
const Rect helperLine { 274, 562, 606, 53 };
const Rect rollArea { 20, 230, 860, 322 };
// Lies inside inputPanel (x 791 to 864 of 20 to 880, y 107 to 137 of 82 to 146), so a changed
// pitch name shows up in the repaint records as inputPanel, not as this area.
const Rect livePitch { 791, 107, 73, 30 };
// The helper line's resting text. Finding it in the muted colour is how the tests tell that no
// notice is up.
const char* const hint = "Drag MIDI to an FL Studio instrument. Place its pattern in the Playlist.";

// Turns areas into strings so that two lists can be compared with EXPECT_EQ and a mismatch prints
// readable rectangles. The order of the repaints is kept and therefore compared too.
std::vector<std::string> namesOf (const std::vector<Rect>& areas)
{
    std::vector<std::string> names;
    for (const auto& a : areas)
        names.push_back (a.toString().toStdString());
    return names;
}
} // namespace

// Fixture with an open editor and a driver prepared at 48 kHz. Nothing moves on its own in the
// processor: a test clicks, runs a block so the command is taken, then ticks so the editor reads
// the new state. The message loop can still fire the real timer whenever a helper pumps it.
class LiveEditor : public EditorTest
{
protected:
    void SetUp() override
    {
        EditorTest::SetUp();
        openEditor();
        driver->prepare (48000.0);
    }

    // 512 samples, about 10.7 ms at 48 kHz. The driver's count is in samples, while the fixture's
    // own runSilence takes seconds.
    void block() { driver->runSilence (512); }

    // Processes one block so the processor takes the editor's commands, then one timer tick.
    void blockAndTick()
    {
        // The order matters: a tick before the block would copy the take as it was before the
        // command, and the buttons would lag one refresh behind.
        block();
        tick();
    }

    bool helperShows (const juce::String& text, juce::Colour colour)
    {
        return helperShown (render(), helperLine, text, colour);
    }
    bool noticeShows (const juce::String& text) { return helperShows (text, colours::green); }
    bool hintShows() { return helperShows (hint, colours::muted); }

    // The placeholder "--" is expected in the muted colour and a note name in green, so a right
    // text in the wrong colour fails as well.
    bool livePitchShows (const juce::String& text)
    {
        return textShown (render(), livePitch, text, monoFont (24), text == "--" ? colours::muted : colours::green,
                          colours::panel, juce::Justification::centredRight);
    }

    // Loads four notes spread over the given length, then lets the editor see them. Without that
    // refresh Play, Save MIDI and Drag MIDI would still be disabled and a click on them would do
    // nothing.
    void loadNotes (double lengthBeats = 8.0)
    {
        loadTake (*processor, evenNotes (4, lengthBeats), lengthBeats);
        blockAndTick();
    }

    // Opens the save dialog (JUCE's own: the harness hides desktop file choosers).
    juce::FileChooserDialogBox* openSaveDialog()
    {
        click (button ("Save MIDI"));
        // The dialog appears through the message loop, not within the click. The wait can end
        // without one, so callers check the result for nullptr.
        pumpUntil ([] { return openDialog() != nullptr; });
        return openDialog();
    }

    // Saves as a person would: opens the save dialog, types `fileName`, presses Save and waits
    // until the editor has dealt with the result (Save MIDI is enabled again). `whileOpen` looks
    // at the dialog's browser before the name is typed. Callers wrap it in
    // ASSERT_NO_FATAL_FAILURE, so a dialog that does not open stops the test.
    void saveThroughDialog (const juce::String& fileName,
                            const std::function<void (juce::FileBrowserComponent&)>& whileOpen = {})
    {
        auto* dialog = openSaveDialog();
        ASSERT_NE (dialog, nullptr);
        auto* browser = browserOf (*dialog);
        ASSERT_NE (browser, nullptr);
        if (whileOpen)
            whileOpen (*browser);
        browser->setFileName (fileName);
        auto* ok = dialogButton (*dialog, "Save");
        ASSERT_NE (ok, nullptr);
        ok->triggerClick();
        // The editor keeps Save MIDI disabled while the dialog is open, which makes the button's
        // return the sign that the result has been handled and its notice set.
        pumpUntil ([&] { return button ("Save MIDI").isEnabled(); });
    }
};

//==============================================================================
TEST_F (LiveEditor, RecordWhilePlayingStopsPlaybackAndRecordsAtOnce)
{
    // Forty beats are 20 seconds at 120 bpm, so playback cannot reach its end by itself during the
    // few blocks run here. If it stops, Record stopped it.
    loadNotes (40.0);
    click (button ("Play"));
    blockAndTick();
    ASSERT_TRUE (processor->snapshot().playing);
    EXPECT_EQ (button ("Play").getButtonText(), "Stop");
    EXPECT_EQ (button ("Record").getButtonText(), "Record");

    // One click has to do both things: after a single block the take is recording, no longer
    // playing, and emptied of the old notes.
    click (button ("Record"));
    blockAndTick();
    const auto take = processor->snapshot();
    EXPECT_TRUE (take.recording);
    EXPECT_FALSE (take.playing);
    EXPECT_TRUE (take.notes.empty());
    EXPECT_EQ (button ("Record").getButtonText(), "Stop");
    EXPECT_EQ (button ("Play").getButtonText(), "Play");
    EXPECT_FALSE (button ("Play").isEnabled());
    EXPECT_TRUE (textShown (render(), { 396, 163, 466, 26 }, "Capturing your melody", plainFont (12), colours::muted,
                            colours::background, juce::Justification::centredLeft));
}

TEST_F (LiveEditor, RecordReturnsAScrolledRollToFollowingThePlayhead)
{
    loadNotes (40.0);
    // Moves the roll away from the playhead by hand, the state that the recording has to undo.
    turnWheel (roll(), -1.0f);

    click (button ("Record"));
    runSilence (19.9); // 39.8 beats
    tick();            // the editor decides from its copy of the take, refreshed by the timer
    click (button ("Record"));
    blockAndTick();
    const auto take = processor->snapshot();
    ASSERT_FALSE (take.recording);
    // These bounds support the pixel check below: 19.9 s at 120 bpm give 39.8 beats, and the last
    // block adds about 0.02. The grid positions assume a view of exactly 40 beats, which a take
    // outside this range need not give.
    ASSERT_GT (take.lengthBeats, 39.0);
    ASSERT_LE (take.lengthBeats, 40.0);

    // Not scrolled any more: a stopped 40-beat take shows whole, with a line every 4 beats.
    const auto geo = RollGeometry::of (860, 322);
    const auto image = renderRoll();
    // A height just inside the grid, on a row painted in the whiteRow colour, so that a pixel of
    // another colour there means a grid line.
    const auto y = geo.gridTop + 5;
    for (auto b = 0; b <= 40; ++b)
    {
        const auto c = image.getPixelAt (geo.xOf (b, 0.0, 40.0), y);
        // Both directions are checked: beats 0, 4, 8 up to 40 must differ from the row colour, and
        // beats such as 1, 2 and 3 must match it. A roll still scrolled would put its lines
        // elsewhere.
        EXPECT_EQ (b % 4 == 0, ! near (c, colours::whiteRow, 3)) << "beat " << b;
    }
}

TEST_F (LiveEditor, RecordWhileRecordingOnlyStops)
{
    click (button ("Record"));
    blockAndTick();
    ASSERT_EQ (button ("Record").getButtonText(), "Stop");
    runSilence (1.0);

    click (button ("Record"));
    // The click only queues the stop. The button's text follows the processor's state, so it stays
    // "Stop" until a block has taken the command.
    EXPECT_EQ (button ("Record").getButtonText(), "Stop") << "the processor has not stopped yet";
    blockAndTick();
    EXPECT_EQ (button ("Record").getButtonText(), "Record");
    const auto take = processor->snapshot();
    EXPECT_FALSE (take.recording);
    // One second of silence is 2 beats at 120 bpm. A take that had been restarted by the second
    // click would be close to 0 beats long.
    EXPECT_GT (take.lengthBeats, 1.9) << "the take was kept, not restarted";

    // A further block would bring out a second command left in the queue, such as a new start
    // following the stop.
    blockAndTick();
    EXPECT_FALSE (processor->snapshot().recording);
}

TEST_F (LiveEditor, AFullCommandQueueShowsItsNoticeForOneHundredAndTwentyTicks)
{
    // No block runs between these calls, so the processor takes none of the commands and all 64
    // stay queued. The next request, from the button, is the one refused.
    for (auto i = 0; i < 64; ++i)
        ASSERT_TRUE (processor->startRecording());

    // The button's action runs at once: a click would let the message loop run the editor's own
    // timer meanwhile, and these ticks are counted. The refresh that ends the action is the first
    // of the notice's 120 ticks, six seconds of the 20 Hz timer.
    button ("Record").onClick();
    const auto refused = "Could not start recording. Try again.";
    EXPECT_TRUE (noticeShows (refused));
    EXPECT_EQ (button ("Record").getButtonText(), "Record");

    // The action's own refresh was tick 1, so these bring the count to 119 and the notice still
    // stands. The single tick after them is number 120 and puts the hint back.
    tick (118);
    EXPECT_TRUE (noticeShows (refused));
    EXPECT_EQ (button ("Record").getButtonText(), "Record");
    tick();
    EXPECT_TRUE (hintShows());
}

TEST_F (LiveEditor, ANoticeLastsExactlyOneHundredAndTwentyTicks)
{
    // Done before the mouse press, because pressing Drag MIDI is what writes the temporary file
    // and raises the notice.
    home.breakTemporaryFolder();
    loadNotes();
    // Taken as a Component because juce::Button declares its mouse handlers protected. Calling the
    // handler directly also keeps the message loop, and with it the real timer, out of the tick
    // count.
    juce::Component& drag = button ("Drag MIDI");
    drag.mouseDown (mouseEvent (drag, { 50, 20 }, { 50, 20 }));
    const auto exportFailed = "MIDI export failed. Check the permissions of the temporary folder.";
    ASSERT_TRUE (noticeShows (exportFailed));

    // Pressing the mouse does not use up a tick as the Record action does, so here all 120 are the
    // test's own: 119 leave the notice up and the next one removes it.
    tick (119);
    EXPECT_TRUE (noticeShows (exportFailed));
    tick();
    EXPECT_TRUE (hintShows());
}

TEST_F (LiveEditor, ADragWhoseFileCannotBeWrittenReportsBothFailures)
{
    home.breakTemporaryFolder();
    loadNotes();
    juce::Component& drag = button ("Drag MIDI");
    drag.mouseDown (mouseEvent (drag, { 50, 20 }, { 50, 20 }));
    EXPECT_TRUE (noticeShows ("MIDI export failed. Check the permissions of the temporary folder."));

    // The second point is where the button went down, so the pointer has moved 6 pixels, enough to
    // begin a drag. There is no file to hand over, and the second notice takes the place of the
    // first.
    drag.mouseDrag (mouseEvent (drag, { 56, 20 }, { 50, 20 }));
    EXPECT_TRUE (noticeShows ("Drag could not start. Use Save MIDI instead."));
}

TEST_F (LiveEditor, ButtonStatesFollowTheTake)
{
    struct Expect
    {
        bool play, clear, save, drag;
    };
    // Compares the four buttons that depend on the take, in the order play, New take, save, drag.
    // Record and Settings are expected to be enabled in every state passed through here.
    auto check = [&] (Expect e, const char* when)
    {
        EXPECT_EQ (button ("Play").isEnabled(), e.play) << when;
        EXPECT_EQ (button ("New take").isEnabled(), e.clear) << when;
        EXPECT_EQ (button ("Save MIDI").isEnabled(), e.save) << when;
        EXPECT_EQ (button ("Drag MIDI").isEnabled(), e.drag) << when;
        EXPECT_TRUE (button ("Record").isEnabled()) << when;
        EXPECT_TRUE (button ("Settings").isEnabled()) << when;
    };

    tick();
    check ({ false, false, false, false }, "empty take");

    // The last argument marks the take as overflowed. It holds no notes, so there is nothing to
    // play, save or drag, but New take must be available to get out of that state.
    loadTake (*processor, {}, 0.0, 120.0, true);
    blockAndTick();
    check ({ false, true, false, false }, "empty take that overflowed");

    loadNotes();
    check ({ true, true, true, true }, "take with notes");

    click (button ("Record"));
    blockAndTick();
    ASSERT_TRUE (processor->snapshot().recording);
    check ({ false, false, false, false }, "recording");

    // Sing while recording: notes exist, and still nothing but Record may act.
    driver->run (lumtest::sungTone (lumtest::hzFromMidi (64), 48000.0, 1.0));
    tick();
    const auto take = processor->snapshot();
    EXPECT_TRUE (take.recording);
    // Guards the check that follows: without a captured note, the disabled buttons would prove no
    // more than the check made just after Record was pressed.
    EXPECT_FALSE (take.notes.empty()) << "the engine captured the sung note";
    check ({ false, false, false, false }, "recording with notes");

    click (button ("Record"));
    blockAndTick();
    // The sung note outlives the stop, so the buttons come back for the new take, not for the four
    // notes that recording replaced.
    check ({ true, true, true, true }, "stopped");

    click (button ("New take"));
    blockAndTick();
    EXPECT_TRUE (processor->snapshot().notes.empty());
    check ({ false, false, false, false }, "after New take");
}

TEST_F (LiveEditor, PlayStartsAndStopsPlaybackFromTheEditor)
{
    loadNotes (8.0);
    click (button ("Play"));
    blockAndTick();
    EXPECT_TRUE (processor->snapshot().playing);
    EXPECT_EQ (button ("Play").getButtonText(), "Stop");
    EXPECT_TRUE (textShown (render(), { 396, 163, 466, 26 }, "Listening back", plainFont (12), colours::muted,
                            colours::background, juce::Justification::centredLeft));

    // The same button stops playback, again only once a block has taken the command. The take is 8
    // beats long, 4 seconds at 120 bpm, so it has not run out by itself.
    click (button ("Play"));
    blockAndTick();
    EXPECT_FALSE (processor->snapshot().playing);
    EXPECT_EQ (button ("Play").getButtonText(), "Play");
}

//==============================================================================
TEST_F (LiveEditor, SaveMidiIsDisabledWhileItsDialogIsOpen)
{

    loadNotes();
    auto* dialog = openSaveDialog();
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->getName(), "Save your MIDI take");
    EXPECT_FALSE (button ("Save MIDI").isEnabled());
    // A refresh sets the button states from the take, and this take has notes. Were the open
    // dialog not taken into account there, the first tick would enable Save MIDI again.
    tick (3);
    EXPECT_FALSE (button ("Save MIDI").isEnabled()) << "the timer keeps it disabled";

    // Cancelling writes nothing and gives the button back once the posted message has run.
    dialog->exitModalState (0);
    pumpUntil ([&] { return button ("Save MIDI").isEnabled(); });
    EXPECT_TRUE (button ("Save MIDI").isEnabled());
    EXPECT_EQ (openDialog(), nullptr);
    EXPECT_EQ (home.documents().findChildFiles (juce::File::findFiles, false).size(), 0);
    EXPECT_TRUE (hintShows());
}

TEST_F (LiveEditor, SavingAsMelodyTxtWritesMelodyMid)
{

    loadNotes();
    ASSERT_NO_FATAL_FAILURE (saveThroughDialog ("melody.txt", [&] (juce::FileBrowserComponent& browser)
                                                { EXPECT_EQ (browser.getRoot(), home.documents()); }));

    const auto saved = home.documents().getChildFile ("melody.mid");
    ASSERT_TRUE (saved.existsAsFile());
    EXPECT_FALSE (home.documents().getChildFile ("melody.txt").exists());
    EXPECT_TRUE (noticeShows ("MIDI saved: melody.mid"));
    EXPECT_EQ (openDialog(), nullptr);

    juce::FileInputStream in (saved);
    juce::MidiFile midi;
    ASSERT_TRUE (midi.readFrom (in));
    auto noteOns = 0;
    // Counts the note-ons on the first track, to be matched with the four notes of loadNotes. By
    // default JUCE's isNoteOn leaves out note-ons with velocity 0, so note-offs written that way
    // would not inflate the count.
    for (const auto* e : *midi.getTrack (0))
        noteOns += e->message.isNoteOn() ? 1 : 0;
    EXPECT_EQ (noteOns, 4);
}

// The same name with or without ".mid" meets the same overwrite question, whichever dialog asks
// it, and the same answers: nothing is replaced without a yes, and Cancel returns to the file
// dialog to choose another name.
TEST_F (LiveEditor, TheSameFileGetsTheSameOverwriteQuestion)
{
    // The answer to give when the question appears. noQuestion also states an expectation: the
    // save must finish without asking.
    enum Answer
    {
        noQuestion,
        overwrite,
        cancel
    };
    struct Case
    {
        const char* typed;
        bool exists;
        Answer answer;
        // True when the save ends with the take in melody.mid, which includes the cases where no
        // file stood there before.
        bool replaced;
        const char* notice; // nullptr: the hint, nothing was said
    };
    const Case cases[] {
        { "melody.mid", true, cancel, false, nullptr },
        { "melody", true, cancel, false, nullptr },
        { "melody.txt", true, cancel, false, nullptr },
        { "melody", false, noQuestion, true, "MIDI saved: melody.mid" },
        { "melody.mid", false, noQuestion, true, "MIDI saved: melody.mid" },
        { "melody", true, overwrite, true, "MIDI saved: melody.mid" },
        { "melody.mid", true, overwrite, true, "MIDI saved: melody.mid" },
    };

    loadNotes();
    // The first case puts an older file in place before any dialog has been opened, so the folder
    // cannot be left for the editor to create.
    home.documents().createDirectory();
    const auto target = home.documents().getChildFile ("melody.mid");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.typed) + (c.exists ? ", existing" : ", new") + ", answer "
                      + juce::String ((int) c.answer));
        // Starts each case from a known state, since an earlier one may have left a saved take or
        // the older text behind.
        target.deleteFile();
        if (c.exists)
            target.replaceWithText ("an older take");

        auto* dialog = openSaveDialog();
        ASSERT_NE (dialog, nullptr);
        auto* browser = browserOf (*dialog);
        ASSERT_NE (browser, nullptr);
        browser->setFileName (c.typed);
        auto* ok = dialogButton (*dialog, "Save");
        ASSERT_NE (ok, nullptr);
        ok->triggerClick();
        // Pressing Save leads to one of two ends: the question opens, or the save completes and
        // the button is enabled again. Waiting for the question alone would hold up the cases that
        // expect none.
        pumpUntil ([&] { return openQuestion() != nullptr || button ("Save MIDI").isEnabled(); });

        auto* question = openQuestion();
        EXPECT_EQ (question != nullptr, c.answer != noQuestion);
        if (question != nullptr)
        {
            EXPECT_EQ (question->getName(), "File already exists");
            // The answer button is found by its text, so the test does not depend on how the
            // question arranges its children.
            auto* answer = dynamic_cast<juce::TextButton*> (findComponent (
                *question,
                [&] (juce::Component& b)
                {
                    auto* t = dynamic_cast<juce::TextButton*> (&b);
                    return t != nullptr && t->getButtonText() == (c.answer == overwrite ? "Overwrite" : "Cancel");
                }));
            ASSERT_NE (answer, nullptr);
            answer->triggerClick();
            pumpUntil ([&] { return openQuestion() == nullptr; });
            auto* back = openDialog();
            // After Cancel the file dialog is open again and has to be dismissed here. Until then
            // Save MIDI stays disabled and the wait below could not succeed.
            EXPECT_EQ (back != nullptr, c.answer == cancel) << "Cancel, and only Cancel, returns to the dialog";
            if (back != nullptr)
                back->exitModalState (0);
            pumpUntil ([&] { return button ("Save MIDI").isEnabled(); });
        }

        EXPECT_TRUE (button ("Save MIDI").isEnabled());
        EXPECT_EQ (openDialog(), nullptr);
        // For "melody" over an existing file with Cancel, exists is true and replaced is false:
        // the file must be there with its old text. For a new name it is the other way round, and
        // the file must have been created.
        EXPECT_EQ (target.existsAsFile(), c.exists || c.replaced);
        if (target.existsAsFile())
        {
            EXPECT_EQ (target.loadFileAsString() != "an older take", c.replaced);
        }
        // The take goes to melody.mid whichever form was typed, so no file may appear under the
        // name without its extension or with the wrong one.
        EXPECT_FALSE (home.documents().getChildFile ("melody").exists());
        EXPECT_FALSE (home.documents().getChildFile ("melody.txt").exists());
        if (c.notice != nullptr)
            EXPECT_TRUE (noticeShows (c.notice));
        else
            EXPECT_TRUE (hintShows());
    }
}

TEST_F (LiveEditor, ASaveThatCannotBeWrittenIsReported)
{

    loadNotes();
    // The typed name leads into a folder that does not exist. The save must fail with a notice and
    // must not create the folder to make itself succeed.
    ASSERT_NO_FATAL_FAILURE (saveThroughDialog ("no such folder/take.mid"));

    EXPECT_TRUE (noticeShows ("Could not save MIDI. Check the destination."));
    EXPECT_FALSE (home.documents().getChildFile ("no such folder").exists());
}

TEST_F (LiveEditor, TheDialogSuggestsTheNextFreeName)
{

    loadNotes();
    const auto documents = home.documents();
    EXPECT_FALSE (documents.exists());

    // Every round cancels the dialog and then puts a file under the name it suggested. With
    // "LumMIDI take.mid" taken the next suggestion is "(2)", and with both taken it is "(3)".
    for (const auto* expected : { "LumMIDI take.mid", "LumMIDI take (2).mid", "LumMIDI take (3).mid" })
    {
        auto* dialog = openSaveDialog();
        ASSERT_NE (dialog, nullptr);
        EXPECT_TRUE (documents.isDirectory()) << "the documents folder is created";
        auto* browser = browserOf (*dialog);
        ASSERT_NE (browser, nullptr);
        EXPECT_EQ (browser->getSelectedFile (0), documents.getChildFile (expected));

        dialog->exitModalState (0);
        pumpUntil ([&] { return button ("Save MIDI").isEnabled(); });
        documents.getChildFile (expected).replaceWithText ("taken");
    }
}

TEST_F (LiveEditor, AnUnusableDocumentsFolderIsReported)
{
    loadNotes();
    // Documents cannot be created: a plain file stands where it would go.
    home.documents().getParentDirectory().createDirectory();
    home.documents().replaceWithText ("not a folder");
    // The click returns with the failure already reported, and no dialog follows. The button must
    // stay enabled, as there is no dialog whose closing would enable it later.
    click (button ("Save MIDI"));
    EXPECT_TRUE (noticeShows ("Cannot open the documents folder."));
    EXPECT_EQ (openDialog(), nullptr);
    EXPECT_TRUE (button ("Save MIDI").isEnabled());
}

TEST_F (LiveEditor, ClosingTheEditorWithTheDialogOpenIsSafe)
{

    loadNotes();
    ASSERT_NE (openSaveDialog(), nullptr);
    closeEditor();
    // Runs the message loop for 100 ms after the editor is gone, so that anything the dialog
    // posted arrives while there is no editor left to receive it.
    pump (100);
    EXPECT_EQ (openDialog(), nullptr);
    EXPECT_EQ (home.documents().findChildFiles (juce::File::findFiles, false).size(), 0);
}

//==============================================================================
TEST_F (LiveEditor, TheLivePitchNeedsTheConfidenceTheUserSet)
{
    // 64.2 rounds to 64, which is E4 when note 60 is C4.
    processor->detectedPitch = 64.2f;
    processor->confidence = 0.8f;
    tick();
    EXPECT_TRUE (livePitchShows ("E4"));

    processor->confidence = 0.69f; // the parameter is 0.7
    tick();
    EXPECT_TRUE (livePitchShows ("--")) << "a pitch is still reported, but not confidently enough";
    EXPECT_TRUE (textShown (render(), { 581, 91, 106, 46 }, "No input", plainFont (12), colours::muted, colours::panel,
                            juce::Justification::centredLeft));

    // The comparison includes the threshold itself: 0.7 shows the pitch where 0.69 did not.
    processor->confidence = 0.7f;
    tick();
    EXPECT_TRUE (livePitchShows ("E4")) << "at the threshold counts";

    // setValueNotifyingHost takes a position from 0 to 1 in the parameter's range. The threshold
    // rises above the 0.7 still being reported, so the pitch disappears without any change in the
    // input.
    processor->parameters.getParameter ("confidence")->setValueNotifyingHost (0.9f);
    tick();
    EXPECT_TRUE (livePitchShows ("--"));

    // Values that give no MIDI note: below 0, a half that rounds up to 128 when the top note is
    // 127, and not a number. Confidence is full, so the pitch alone must be the reason for "--".
    for (const auto bad : { -1.0f, 127.5f, std::numeric_limits<float>::quiet_NaN() })
    {
        processor->detectedPitch = bad;
        processor->confidence = 1.0f;
        tick();
        EXPECT_TRUE (livePitchShows ("--")) << bad;
    }
}

TEST_F (LiveEditor, HalfwayPitchesRoundToTheEvenNote)
{
    processor->confidence = 1.0f;
    // Halves go to the even neighbour: 60.5 down to 60, 61.5 up to 62 and 59.5 up to 60. Just past
    // the half, 60.51 goes to the nearer 61. Rounding halves upwards would name the first one C#4.
    for (const auto& [pitch, name] : { std::pair { 60.5f, "C4" }, { 61.5f, "D4" }, { 59.5f, "C4" }, { 60.51f, "C#4" } })
    {
        processor->detectedPitch = pitch;
        tick();
        EXPECT_TRUE (livePitchShows (name)) << pitch;
    }
}

TEST_F (LiveEditor, TheTimerRepaintsOnlyWhatChanged)
{
    // Sets the level that counts as already shown. The tick lets the editor paint it before
    // recording starts, so the first comparison begins from a settled window.
    processor->inputDb = -30.0f;
    tick();
    auto& recorder = recordRepaints();

    // Forgets earlier repaints, makes one change, runs one tick and returns what was repainted.
    // The changes build on each other, so the calls below cannot be reordered freely.
    auto repaintsAfter = [&] (const std::function<void()>& change)
    {
        recorder.areas.clear();
        change();
        tick();
        return namesOf (recorder.areas);
    };
    auto only = [] (std::initializer_list<Rect> areas) { return namesOf (std::vector<Rect> (areas)); };

    EXPECT_EQ (repaintsAfter ([] {}), only ({})) << "nothing changed";
    EXPECT_EQ (repaintsAfter ([&] { processor->inputDb = -29.8f; }), only ({})) << "0.2 dB";
    EXPECT_EQ (repaintsAfter ([&] { processor->inputDb = -30.2f; }), only ({})) << "0.4 dB back";
    // What counts is the distance from the level on screen, not from the previous reading. The
    // step from -30.2 is 0.44 dB, but -29.76 is just 0.24 away from -30. The next value, -29.5, is
    // 0.5 away and does repaint.
    EXPECT_EQ (repaintsAfter ([&] { processor->inputDb = -29.76f; }), only ({})) << "0.44 dB, still -30 shown";
    EXPECT_EQ (repaintsAfter ([&] { processor->inputDb = -29.5f; }), only ({ inputPanel })) << "the shown level moved";
    EXPECT_EQ (repaintsAfter ([&] { processor->parameters.getParameter ("threshold")->setValueNotifyingHost (0.2f); }),
               only ({ inputPanel }));
    // The pitch is drawn in the roll and named in the input panel, so both repaint, in this order.
    // A move to 62.3 afterwards still rounds to note 62 and repaints neither.
    EXPECT_EQ (repaintsAfter (
                   [&]
                   {
                       processor->detectedPitch = 62.0f;
                       processor->confidence = 1.0f;
                   }),
               only ({ rollArea, inputPanel }));
    EXPECT_EQ (repaintsAfter ([&] { processor->detectedPitch = 62.3f; }), only ({})) << "same note";

    // A new take changes the transport too; the buttons it enables repaint themselves.
    const auto areas = repaintsAfter ([&] { loadTake (*processor, evenNotes (3, 4.0), 4.0); });
    // Checked by membership instead of as an exact list, because the buttons add repaints of their
    // own. The loop after it sets the other limit: nothing besides these areas and the four
    // buttons may repaint.
    for (const auto& expected : { rollArea, inputPanel, transportText })
        EXPECT_NE (std::find (areas.begin(), areas.end(), expected.toString().toStdString()), areas.end());
    for (const auto& a : recorder.areas)
    {
        const auto allowed = a == rollArea || a == inputPanel || a == transportText || a == button ("Play").getBounds()
                             || a == button ("New take").getBounds() || a == button ("Save MIDI").getBounds()
                             || a == button ("Drag MIDI").getBounds();
        EXPECT_TRUE (allowed) << a.toString();
    }

    EXPECT_EQ (repaintsAfter ([] {}), only ({})) << "settled again";

    // The transport's beat readout follows the take's length in steps of more than 0.04 beats.
    const auto notes = evenNotes (3, 4.0);
    // The notes are the same three as before, so the roll has nothing new to draw and just the
    // length can cause a repaint. At 4.03 beats the change from 4.0 is under the step, and at 4.1
    // it is over it.
    EXPECT_EQ (repaintsAfter ([&] { loadTake (*processor, notes, 4.03); }), only ({})) << "0.03 beats longer";
    EXPECT_EQ (repaintsAfter ([&] { loadTake (*processor, notes, 4.1); }), only ({ inputPanel, transportText }))
        << "0.07 more";
}

TEST_F (LiveEditor, TheRunningTimerLeavesAStillWindowAlone)
{
    loadNotes (40.0);
    processor->inputDb = -20.0f;
    tick();
    auto& recorder = recordRepaints();
    pump (600); // about twelve ticks of the real timer
    EXPECT_TRUE (recorder.areas.empty()) << namesOf (recorder.areas).size() << " repaints";

    // Playback moves the playhead: once the start has shown, only the roll repaints.
    click (button ("Play"));
    // The first round shows the start, with its changed button and transport texts. The second
    // lets the window settle before the records are cleared, so that those repaints are not
    // counted below.
    blockAndTick();
    blockAndTick();
    recorder.areas.clear();
    // Each pass waits 60 ms, longer than the timer's 50 ms period, so the timer gets to see the
    // playhead move. The ten blocks add up to about 0.1 s of audio, far from the end of the 40
    // beats.
    for (auto i = 0; i < 10; ++i)
    {
        block();
        pump (60);
    }
    // Had playback ended, the button and transport would have repainted for that reason, and the
    // check on the roll would say nothing about a moving playhead.
    ASSERT_TRUE (processor->snapshot().playing);
    EXPECT_NE (std::find (recorder.areas.begin(), recorder.areas.end(), rollArea), recorder.areas.end());
    for (const auto& a : recorder.areas)
        EXPECT_TRUE (a == rollArea) << a.toString();
}

TEST_F (LiveEditor, NewTakeClearsTheNoticeWithoutRepaintingIt)
{
    // A take that filled up before it held a note: New take has nothing to keep, so it says
    // nothing of its own (a take with notes is kept, and New take says so).
    loadTake (*processor, {}, 0.0, 120.0, true);
    blockAndTick();
    // Fills the command queue so that the click on Record is refused and puts up a notice for New
    // take to clear.
    for (auto i = 0; i < 64; ++i)
        ASSERT_TRUE (processor->startRecording());
    click (button ("Record"));
    ASSERT_TRUE (noticeShows ("Could not start recording. Try again."));

    // Recording starts after the notice has been rendered, so its own appearance is not among the
    // areas checked.
    auto& recorder = recordRepaints();
    click (button ("New take"));
    for (const auto& a : recorder.areas)
        EXPECT_FALSE (a.intersects (helperLine)) << a.toString();
    // This render draws the helper line afresh, which shows that the notice itself was cleared
    // even though no repaint was asked for there.
    EXPECT_TRUE (hintShows()) << "the next paint shows the hint";
}
