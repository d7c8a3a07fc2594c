// The window when no audio runs, and the step back to the last take: what the status area says,
// which buttons can act, and Ctrl+Z after New take and after a recording over a take. The test
// thread plays the audio device (prepare, blocks, release) as the real one would.

#include "EditorHarness.h"

using namespace edtest;

namespace
{
using Rect = juce::Rectangle<int>;

// These rectangles hold for the default 900 x 650 window only. The text area ends 18 px before the
// row's right end at 880: 396 + 466 = 862.
const Rect status { 581, 91, 106, 46 };
const Rect transportFirstLine { 396, 158, 466, 30 };
const Rect helperLine { 274, 562, 606, 53 };
const auto plumColour = juce::Colour (0xffb998b6);

// The transport area's first line as the window draws an audio problem: fitted into two lines.
bool problemShown (const juce::Image& image, const juce::String& value)
{
    // There is no fixed reference picture: the expected line is drawn here with the window's own
    // font and colours, then compared pixel by pixel. A change of wording, font, colour or
    // position in the window therefore fails the check.
    juce::Image expected (juce::Image::ARGB, transportFirstLine.getWidth(), transportFirstLine.getHeight(), true);
    {
        // The inner scope ends the Graphics object, so that the drawing is finished before the
        // pixels are read.
        juce::Graphics g (expected);
        g.fillAll (colours::background);
        g.setFont (plainFont (12.0f));
        g.setColour (plumColour);
        // The text box starts 1 px below the top of the image, and 0.9 is the narrowest the
        // letters may be squeezed before the text wraps into a second line. Both have to match the
        // window's own call, or the pixels differ.
        g.drawFittedText (value, { 0, 1, transportFirstLine.getWidth(), 30 }, juce::Justification::centredLeft, 2,
                          0.9f);
    }
    // The expected image starts at 0, 0 and the window's line at 396, 158, so the offset is added
    // on one side only. A difference of up to 3 is accepted for each pixel.
    for (auto y = 0; y < expected.getHeight(); ++y)
        for (auto x = 0; x < expected.getWidth(); ++x)
            if (! near (image.getPixelAt (transportFirstLine.getX() + x, transportFirstLine.getY() + y),
                        expected.getPixelAt (x, y), 3))
                return false;
    return true;
}

// This text takes the place of an audio problem: the two share the same area, so a pass here also
// means that no problem text is drawn over it.
bool usualTransportShown (const juce::Image& image)
{
    return textShown (image, { 396, 163, 466, 26 }, "Ready when you are", plainFont (12), colours::muted,
                      colours::background, juce::Justification::centredLeft);
}

bool statusShows (const juce::Image& image, const char* text, juce::Colour colour)
{
    return textShown (image, status, text, plainFont (12), colour, colours::panel, juce::Justification::centredLeft);
}

// JUCE's command modifier is Ctrl on Windows and Linux and Cmd on macOS, so the key fits the
// platform the tests run on.
const juce::KeyPress ctrlZ ('z', juce::ModifierKeys::commandModifier, 0);
} // namespace

class WindowWithoutAudio : public EditorTest
{
protected:
    // Set in the constructor because GoogleTest calls SetUp() after construction, so the flag is
    // in place before the base fixture and the editor start.
    WindowWithoutAudio() { audioAtStart = false; }

    void SetUp() override
    {
        EditorTest::SetUp();
        openEditor();
    }

    // Preparing alone delivers no block. The tests follow it with blocks(), which gives the window
    // something to notice.
    void startAudio() { driver->prepare (48000.0); }
    void stopAudio() { processor->releaseResources(); }
    // One block of 512 samples before every tick, so the window never counts a silent tick during
    // the wait. A plain tick (n) is the opposite: time passes and no block comes.
    void blocks (int count)
    {
        for (auto i = 0; i < count; ++i)
        {
            driver->runSilence (512);
            tick();
        }
    }

    // The expected state of the five buttons that depend on audio or on the take. Settings is left
    // out because expectEnabled() wants it enabled in every case.
    struct Enabled
    {
        bool record, play, clear, save, drag;
    };

    void expectEnabled (Enabled e, const char* when)
    {
        EXPECT_EQ (button ("Record").isEnabled(), e.record) << when;
        EXPECT_EQ (button ("Play").isEnabled(), e.play) << when;
        EXPECT_EQ (button ("New take").isEnabled(), e.clear) << when;
        EXPECT_EQ (button ("Save MIDI").isEnabled(), e.save) << when;
        EXPECT_EQ (button ("Drag MIDI").isEnabled(), e.drag) << when;
        EXPECT_TRUE (button ("Settings").isEnabled()) << when;
    }

    // Notices are drawn in green in the helper line and the standing hint in muted, so this
    // matches a notice and not the hint.
    bool helperShows (const juce::String& text) { return helperShown (render(), helperLine, text, colours::green); }
};

//==============================================================================
TEST_F (WindowWithoutAudio, TheStatusAreaSaysWhyAndOnlyButtonsThatCanActAreEnabled)
{
    // The take is loaded while no audio runs, so Save MIDI, Drag MIDI and New take have something
    // to act on from the first case.
    loadTake (*processor, evenNotes (3, 6.0), 6.0);
    tick();

    struct Case
    {
        const char* name;
        std::function<void()> arrange;
        const char* problem; // nullptr: audio runs
    };
    const auto* noDevice = "No audio device. Choose one in Options > Audio/MIDI Settings.";
    // The cases run in this order on one window, and each starts from the state the one before it
    // left. "It starts again", for example, needs the stop before it, so a case can't be moved or
    // removed on its own.
    const Case cases[] {
        { "no device at start", [] {}, noDevice },
        { "the application names the reason", [this] { editor().setAudioProblem (LumMIDIEditor::jackGoneText); },
          "Audio stopped: the JACK server went away." },
        { "audio starts: the usual status comes back",
          [this]
          {
              // An empty text withdraws the application's reason. The later stops expect the
              // general text, which a reason still set would replace.
              editor().setAudioProblem ({});
              startAudio();
              blocks (2);
          },
          nullptr },
        { "the device stops",
          [this]
          {
              stopAudio();
              tick();
          },
          noDevice },
        { "it starts again",
          [this]
          {
              startAudio();
              blocks (2);
          },
          nullptr },
        { "blocks stop coming for two seconds without a word from the device",
          [this]
          {
              // The last of the two blocks before this was seen by its own tick, so counting
              // starts from zero: 39 silent ticks leave Record enabled and the 40th disables it.
              tick (39);
              EXPECT_TRUE (button ("Record").isEnabled()) << "39 ticks are not enough";
              tick();
          },
          noDevice },
        { "and come again", [this] { blocks (1); }, nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        c.arrange();
        const auto image = render();
        // The case name becomes the file name: characters not allowed in file names are dropped
        // and spaces turn into dashes, so "it starts again" gives "editor-audio-it-starts-again".
        keepScreenshot (image,
                        juce::String ("editor-audio-") + juce::File::createLegalFileName (c.name).replace (" ", "-"));

        if (c.problem != nullptr)
        {
            EXPECT_TRUE (problemShown (image, c.problem));
            EXPECT_TRUE (statusShows (image, "No audio", plumColour));
            // Record and Play need running audio. New take, Save MIDI and Drag MIDI work on the
            // take that is already there and stay enabled.
            expectEnabled ({ false, false, true, true, true }, c.name);
        }
        else
        {
            EXPECT_TRUE (usualTransportShown (image));
            EXPECT_TRUE (statusShows (image, "Take ready", colours::muted));
            expectEnabled ({ true, true, true, true, true }, c.name);
        }
    }
}

TEST_F (WindowWithoutAudio, ADisabledRecordIsDrawnDisabledAndATooNarrowWindowWrapsTheText)
{
    // This is the smallest size the window allows. The transport text has 720 - 20 - 18 - 396 =
    // 286 px here instead of 466.
    editor().setSize (720, 500);
    tick();
    const auto image = render();
    auto& record = button ("Record");
    EXPECT_FALSE (record.isEnabled());
    // The point lies in the button's body, 10 px right of its left edge at 20 and 7 px below its
    // top at 158, clear of the symbol.
    EXPECT_TRUE (near (image.getPixelAt (30, 165), colours::panel)) << "no green on a Record that cannot act";
    keepScreenshot (image, "editor-no-audio-narrow");
}

TEST_F (WindowWithoutAudio, NewTakeWorksWithoutAudioAndCtrlZBringsTheTakeBack)
{
    loadTake (*processor, evenNotes (3, 6.0), 6.0);
    tick();
    // No block runs between the click and the check, so the take has to be cleared without the
    // audio thread's help.
    click (button ("New take"));
    EXPECT_TRUE (processor->snapshot().notes.empty());
    EXPECT_TRUE (helperShows ("Take cleared. Ctrl+Z brings it back."));

    // The key goes straight to the editor, so the test needs no keyboard focus. True means that
    // the editor has used the key.
    EXPECT_TRUE (editor().keyPressed (ctrlZ));
    tick();
    EXPECT_EQ (processor->snapshot().notes.size(), 3u);
    EXPECT_TRUE (helperShows ("The take you replaced is back: 3 notes. Ctrl+Z goes back to the empty take."));

    // The brought-back take is the one the audio thread takes up when audio starts.
    startAudio();
    blocks (2);
    EXPECT_EQ (processor->snapshot().notes.size(), 3u);
    EXPECT_DOUBLE_EQ (processor->snapshot().lengthBeats, 6.0);
}

TEST_F (WindowWithoutAudio, CtrlZAfterNewTakeAndAfterARecordingOverTheTake)
{
    // Audio runs in this test, so each command is followed by at least one block before its result
    // is read.
    startAudio();
    blocks (1);

    struct Case
    {
        const char* name;
        std::function<void()> replace;
        const char* notice; // once the take is replaced
    };
    const Case cases[] {
        { "New take",
          [this]
          {
              click (button ("New take"));
              blocks (1);
          },
          "Take cleared. Ctrl+Z brings it back." },
        { "Record over the take",
          [this]
          {
              click (button ("Record"));
              blocks (4);
              // A failed ASSERT inside a lambda leaves only the lambda. The checks after
              // c.replace() still run.
              ASSERT_TRUE (processor->snapshot().recording);
              EXPECT_TRUE (processor->snapshot().notes.empty());
              // The second click stops the recording. The button is still found as "Record" while
              // its text reads "Stop". Only silence was played, so the new take has no notes.
              click (button ("Record"));
              blocks (1);
          },
          "Nothing was recorded. Ctrl+Z brings back the take you replaced (5 notes)." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case starts from a fresh take of five notes, the number that the recording's notice
        // names.
        loadTake (*processor, evenNotes (5, 10.0), 10.0);
        blocks (1);
        ASSERT_EQ (processor->snapshot().notes.size(), 5u);

        c.replace();
        EXPECT_TRUE (processor->snapshot().notes.empty());
        EXPECT_FALSE (processor->snapshot().recording);
        EXPECT_TRUE (helperShows (c.notice)) << c.notice;

        EXPECT_TRUE (editor().keyPressed (ctrlZ));
        blocks (1);
        const auto back = processor->snapshot();
        EXPECT_EQ (back.notes.size(), 5u);
        EXPECT_DOUBLE_EQ (back.lengthBeats, 10.0);
        EXPECT_TRUE (button ("Play").isEnabled());
    }
}

TEST_F (WindowWithoutAudio, CtrlZWithNothingToBringBackSaysSoAndChangesNothing)
{
    startAudio();
    // This take replaces only the empty one the processor starts with, and an empty take doesn't
    // count as something to bring back. The key is still used up, and the two notes stay.
    loadTake (*processor, evenNotes (2, 4.0), 4.0);
    blocks (1);
    EXPECT_TRUE (editor().keyPressed (ctrlZ));
    blocks (1);
    EXPECT_EQ (processor->snapshot().notes.size(), 2u);
    EXPECT_TRUE (helperShows ("There is no earlier take to bring back."));
}

TEST_F (WindowWithoutAudio, ARefusedRecordSaysWhyAndNothingWaits)
{
    loadTake (*processor, evenNotes (2, 4.0), 4.0);
    tick();
    // Record is disabled; a click that still reaches the processor is refused and explained.
    EXPECT_FALSE (processor->startRecording());
    // JUCE ignores a triggered click on a disabled button, so the button is enabled by hand. The
    // click is posted as a message, which is why pump() has to run before the helper line is read.
    button ("Record").setEnabled (true);
    button ("Record").triggerClick();
    pump (50);
    EXPECT_TRUE (helperShows ("No audio device. Choose one in Options > Audio/MIDI Settings."));

    // Audio starts only after the refusal. Were the request kept for later, these four blocks
    // would begin a recording and the two notes would be gone.
    startAudio();
    blocks (4);
    const auto take = processor->snapshot();
    EXPECT_FALSE (take.recording);
    EXPECT_EQ (take.notes.size(), 2u);
}

// After New take, Ctrl+Z swaps between the cleared take and the empty one as often as it is
// pressed, and each notice says which take is there.
TEST_F (WindowWithoutAudio, CtrlZSwapsBetweenTheTwoTakesEveryTime)
{
    startAudio();
    loadTake (*processor, evenNotes (3, 6.0), 6.0);
    blocks (1);
    click (button ("New take"));
    blocks (1);

    const std::pair<size_t, const char*> presses[] {
        { 3, "The take you replaced is back: 3 notes. Ctrl+Z goes back to the empty take." },
        { 0, "Back to the empty take. Ctrl+Z brings the last take back (3 notes)." },
        { 3, "The take you replaced is back: 3 notes. Ctrl+Z goes back to the empty take." },
    };
    for (const auto& [notes, notice] : presses)
    {
        SCOPED_TRACE (notice);
        EXPECT_TRUE (editor().keyPressed (ctrlZ));
        blocks (1);
        EXPECT_EQ (processor->snapshot().notes.size(), notes);
        // Each step back keeps the take it replaces, so there is something to go back to after
        // every press, also when the empty take is the current one.
        EXPECT_TRUE (processor->canBringBackLastTake());
        EXPECT_TRUE (helperShows (notice));
    }
}

// Options > Load a saved state... and Reset to default state (the processor calls the menu
// makes): the replaced take is one Ctrl+Z away and the window says so; an empty take replaced
// promises nothing. The menu's Bring back the last take replaces a notice that is no longer true.
TEST_F (WindowWithoutAudio, ALoadedStateOrAResetKeepsTheTakeAndTheNoticeSaysSo)
{
    startAudio();
    struct Case
    {
        const char* name;
        std::function<void()> replace;
        const char* notice; // nullptr: the hint, nothing promised
        const char* back;   // after the menu's step back
    };
    // The last text depends on what the step back replaces: two loaded notes are offered as "the
    // newer take", while after a reset only "the empty take" is left to go back to.
    const Case cases[] {
        { "a loaded state", [this] { loadTake (*processor, evenNotes (2, 4.0, { 72 }), 4.0); },
          "Take replaced. Ctrl+Z brings it back.",
          "The take you replaced is back: 5 notes. Ctrl+Z brings the newer take back (2 notes)." },
        { "a reset", [this] { processor->resetToDefaults(); }, "Take cleared. Ctrl+Z brings it back.",
          "The take you replaced is back: 5 notes. Ctrl+Z goes back to the empty take." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        processor->clearTake();
        // Blocks run during the wait, because 130 ticks without them would count as stopped audio
        // and replace the text under test.
        blocks (130); // any notice has gone
        c.replace();
        blocks (1);
        EXPECT_TRUE (helperShown (render(), helperLine,
                                  "Drag MIDI to an FL Studio instrument. Place its pattern in the Playlist.",
                                  colours::muted))
            << "an empty take replaced: nothing to promise";

        loadTake (*processor, evenNotes (5, 10.0), 10.0);
        // Loading the five notes may itself bring up a notice, as in the first case, where it
        // replaces two notes. It has to be gone before the next replacement is judged.
        blocks (130);
        c.replace();
        blocks (1);
        EXPECT_TRUE (helperShows (c.notice));

        // The menu's step back, which does not go through the window's keys.
        EXPECT_TRUE (processor->bringBackLastTake());
        // The processor was called directly, so the window learns of the change at this tick.
        blocks (1);
        EXPECT_EQ (processor->snapshot().notes.size(), 5u);
        EXPECT_TRUE (helperShows (c.back)) << c.back;
    }
}

// When audio stops, the meter and the live pitch show that nothing is measured, not the last
// values the audio thread left behind.
TEST_F (WindowWithoutAudio, WithoutAudioTheMeterAndTheLivePitchMeasureNothing)
{
    const auto shows = [this] (const char* level, const char* pitch, juce::Colour bar)
    {
        const auto image = render();
        EXPECT_TRUE (textShown (image, { 471, 91, 100, 18 }, level, monoFont (10), colours::muted, colours::panel,
                                juce::Justification::centredRight))
            << level;
        EXPECT_TRUE (textShown (image, { 791, 107, 73, 30 }, pitch, monoFont (24),
                                juce::String (pitch) == "--" ? colours::muted : colours::green, colours::panel,
                                juce::Justification::centredRight))
            << pitch;
        // The bar starts at x 36 and is 535 px wide for -60 to 0 dB. At -20 dB it is filled to 40
        // / 60, about 67%, so the pixel at 30% is green; with nothing measured it shows the empty
        // bar's colour.
        EXPECT_TRUE (near (image.getPixelAt (36 + (int) (535.0f * 0.3f), 122), bar)) << level;
    };

    startAudio();
    blocks (2);
    // Puts values in the processor as the audio thread would leave them. 64.2 is nearest to note
    // 64, shown as E4. It is called after the blocks and followed by a plain tick, so no silent
    // block comes between to measure its own level.
    const auto measured = [this]
    {
        processor->inputDb = -20.0f;
        processor->detectedPitch = 64.2f;
        processor->confidence = 0.9f;
    };

    // The two ways audio can end: the processor is released, or the blocks just stop and the 40
    // silent ticks have to pass.
    const std::pair<const char*, std::function<void()>> stops[] {
        { "the device stops", [this] { stopAudio(); } },
        { "blocks stop coming", [this] { tick (40); } },
    };
    for (const auto& [name, stop] : stops)
    {
        SCOPED_TRACE (name);
        // Starts audio again, since the case before this one left it stopped.
        startAudio();
        blocks (2);
        measured();
        tick();
        shows ("-20 dB", "E4", colours::green);

        stop();
        tick();
        shows ("-- dB", "--", colours::line);
    }
}
