// The helper line tells which take is there: after a recording over a take (ended by Stop or by
// audio stopping under it), after every step back, and when the input is muted. Real clicks and
// keys on the real editor, a real processor played block by block by the test thread.

#include "EditorHarness.h"
#include "Signals.h"
#include "TakeNotices.h"

using namespace edtest;
using lumui::TakeNotices;

namespace
{
const juce::Rectangle<int> helperLine { 274, 562, 606, 53 };
const juce::KeyPress ctrlZ ('z', juce::ModifierKeys::commandModifier, 0);

// Three sung notes, 48 kHz.
std::vector<float> threeNotes()
{
    return lumtest::melody ({ { -1, 0.2 }, { 60, 0.5 }, { 64, 0.5 }, { 67, 0.5 }, { -1, 0.4 } }, 48000.0);
}

class TakeNotice : public EditorTest
{
protected:
    void SetUp() override
    {
        EditorTest::SetUp();
        openEditor();
    }

    void blocks (int count)
    {
        for (auto i = 0; i < count; ++i)
        {
            driver->runSilence (512);
            tick();
        }
    }

    // Record pressed, the recording under way for a tick, `audio` sung into it.
    void recordOver (const std::vector<float>& audio)
    {
        click (button ("Record"));
        blocks (2);
        ASSERT_TRUE (processor->snapshot().recording);
        driver->run (audio);
        tick();
    }

    void stop()
    {
        click (button ("Record"));
        blocks (2);
        ASSERT_FALSE (processor->snapshot().recording);
    }

    size_t notes() const { return processor->snapshot().notes.size(); }
    bool helperShows (const juce::String& text) { return helperShown (render(), helperLine, text, colours::green); }
    bool hintShown()
    {
        return helperShown (render(), helperLine,
                            "Drag MIDI to an FL Studio instrument. Place its pattern in the Playlist.", colours::muted);
    }
};
} // namespace

// A recording over a take of five notes, then Ctrl+Z back and forth: each text names the take
// that is there by its notes and says which one the next Ctrl+Z brings. Stop says it after a
// recording longer than a notice lasts.
TEST_F (TakeNotice, EveryStepBackNamesTheTakeThatIsThere)
{
    loadTake (*processor, evenNotes (5, 6.0, { 72 }), 6.0);
    blocks (1);

    click (button ("Record"));
    blocks (1);
    EXPECT_TRUE (helperShows ("Recording over the take of 5 notes. After Stop, Ctrl+Z brings it back."));
    blocks (130); // longer than the notice lasts
    EXPECT_TRUE (hintShown());
    driver->run (threeNotes());
    tick();
    stop();

    const auto sung = (int) notes();
    ASSERT_GE (sung, 2);
    ASSERT_NE (sung, 5);
    const auto sungText = TakeNotices::notes (sung);
    EXPECT_TRUE (helperShows ("Recorded " + sungText + ". Ctrl+Z brings back the take you replaced (5 notes)."));

    const juce::String presses[] {
        "The take you replaced is back: 5 notes. Ctrl+Z brings the newer take back (" + sungText + ").",
        "The newer take is back: " + sungText + ". Ctrl+Z brings the take you replaced back (5 notes).",
        "The take you replaced is back: 5 notes. Ctrl+Z brings the newer take back (" + sungText + ").",
    };
    auto expected = 5;
    for (const auto& notice : presses)
    {
        SCOPED_TRACE (notice);
        EXPECT_TRUE (editor().keyPressed (ctrlZ));
        blocks (1);
        EXPECT_EQ ((int) notes(), expected);
        EXPECT_TRUE (helperShows (notice));
        expected = expected == 5 ? sung : 5;
    }
}

// Audio that stops under a recording (the device stopped, or its blocks stopped coming as when a
// JACK server is killed) ends it; the line says so and what the take holds, and promises Ctrl+Z
// only where it works.
TEST_F (TakeNotice, AudioThatStopsMidRecordingIsToldTruly)
{
    struct Case
    {
        const char* name;
        bool overATake;
        std::function<void()> stopAudio;
        juce::String notice; // "%n": the notes the recording kept
    };
    const Case cases[] {
        { "the device stops, over a take", true, [this] { processor->releaseResources(); },
          "Audio stopped, so the recording ended. It keeps %n. Ctrl+Z brings back the take you replaced (3 notes)." },
        { "the device stops, over an empty take", false, [this] { processor->releaseResources(); },
          "Audio stopped, so the recording ended. It keeps %n." },
        // Without a last block the take still records: Ctrl+Z cannot act, so nothing promises it.
        { "blocks stop coming", true, [this] { tick (lumui::AudioWatch::silentTicksForStopped); },
          "Audio stopped, so the recording ended. It keeps %n." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        driver->prepare (48000.0);
        processor->clearTake();
        blocks (1);
        if (c.overATake)
            loadTake (*processor, evenNotes (3, 6.0, { 72 }), 6.0);
        blocks (130);

        recordOver (threeNotes());
        const auto kept = TakeNotices::notes ((int) notes());
        c.stopAudio();
        tick();
        EXPECT_TRUE (helperShows (c.notice.replace ("%n", kept))) << c.notice.replace ("%n", kept);
    }
}

// With the input muted (the standalone wrapper's first start) Record says at once that LumMIDI
// hears nothing and how to unmute it; the transport keeps its texts; after Stop the empty take's
// notice says why it is empty. Unmuted, the same recording says nothing of the kind.
TEST_F (TakeNotice, RecordingWithTheInputMutedSaysWhyNothingIsRecorded)
{
    struct Case
    {
        bool muted, overATake;
        juce::String atRecord, atStop; // empty: the hint
    };
    const juce::String mutedAtStop =
        "Nothing was recorded: the input is muted. Settings... in the yellow bar above unmutes it.";
    const Case cases[] {
        { true, false, TakeNotices::inputMuted, mutedAtStop },
        { true, true, TakeNotices::inputMuted, mutedAtStop + " Ctrl+Z brings back the take you replaced (3 notes)." },
        { false, false, {}, {} },
        { false, true, "Recording over the take of 3 notes. After Stop, Ctrl+Z brings it back.",
          "Nothing was recorded. Ctrl+Z brings back the take you replaced (3 notes)." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.muted ? "muted" : "open") + (c.overATake ? ", over a take" : ""));
        processor->clearTake();
        blocks (1);
        if (c.overATake)
            loadTake (*processor, evenNotes (3, 6.0, { 72 }), 6.0);
        blocks (130);
        editor().setInputMuted (c.muted);

        click (button ("Record"));
        const auto atOnce = render();
        EXPECT_TRUE (c.atRecord.isEmpty() ? ! helperShown (atOnce, helperLine, TakeNotices::inputMuted, colours::green)
                                          : helperShown (atOnce, helperLine, c.atRecord, colours::green))
            << c.atRecord;
        blocks (2);
        EXPECT_TRUE (textShown (render(), { 396, 163, 466, 26 }, "Capturing your melody", plainFont (12),
                                colours::muted, colours::background, juce::Justification::centredLeft));
        blocks (100); // what a muted input gives: silence
        stop();
        EXPECT_EQ (notes(), 0u);
        if (c.atStop.isEmpty())
            EXPECT_TRUE (hintShown());
        else
            EXPECT_TRUE (helperShows (c.atStop)) << c.atStop;
    }
}
