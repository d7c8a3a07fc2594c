// The input panel's readings and status on their own, against a real processor whose meters are
// set as its audio thread sets them. Its pixels are compared through the window in
// EditorFrameTests and EditorLiveTests.

#include "InputPanel.h"
#include "LumMIDIProcessor.h"

#include <gtest/gtest.h>

using lumui::InputPanel;

namespace
{
// The panel is built from the processor, so it is declared after it and destroyed before it.
class InputPanelTest : public ::testing::Test
{
protected:
    LumMIDIProcessor processor;
    InputPanel panel { processor };

    // Takes `raw` in the parameter's own units, such as dB, and scales it because the host call
    // expects 0 to 1. The id must exist, as the lookup is not checked.
    void setParameter (const char* id, float raw)
    {
        auto* parameter = processor.parameters.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (raw));
    }

    // Only stores the values; the panel takes them up at its next measure().
    void meters (float db, float pitch, float confidence)
    {
        processor.inputDb.store (db);
        processor.detectedPitch.store (pitch);
        processor.confidence.store (confidence);
    }
};

// Notes climb from pitch 60, one per beat: takeWith (3) holds 60, 61 and 62 at beats 0, 1 and 2
// and is 3 beats long.
lum::TakeSnapshot takeWith (int notes, bool recording = false, bool playing = false, bool overflow = false)
{
    lum::TakeSnapshot take;
    for (auto i = 0; i < notes; ++i)
        take.notes.push_back ({ 60 + i, 0.8f, (double) i, 1.0 });
    take.lengthBeats = notes;
    take.recording = recording;
    take.playing = playing;
    take.overflow = overflow;
    return take;
}
} // namespace

TEST_F (InputPanelTest, TheStatusSaysTheMostImportantThingThatApplies)
{
    setParameter ("threshold", -40.0f);
    setParameter ("confidence", 0.7f);

    // Rows run from the strongest status to the weakest, and the upper ones set several states at
    // once to prove which wins. The first take is recording and full during a transcription, yet
    // reads "No audio". Further down, -50 dB lies under the -40 dB threshold, so pitch 60 is not
    // reported.
    const struct
    {
        lum::TakeSnapshot take;
        bool audio, transcribing;
        float db, pitch;
        const char* status;
    } cases[] {
        { takeWith (3, true, false, true), false, true, -10, 60, "No audio" },
        { takeWith (3, true, false, true), true, true, -10, 60, "Take full - save" },
        { takeWith (3, true, true), true, true, -10, 60, "Recording" },
        { takeWith (3, false, true), true, true, -10, 60, "Transcribing" },
        { takeWith (3, false, true), true, false, -10, 60, "Playing take" },
        { takeWith (3), true, false, -10, 60, "Take ready" },
        { takeWith (0), true, false, -50, 60, "No input" },
        { takeWith (0), true, false, -10, 60, "Pitch detected" },
        { takeWith (0), true, false, -10, -1, "Finding pitch" },
    };

    for (const auto& c : cases)
    {
        meters (c.db, c.pitch, 0.9f);
        panel.measure (c.audio);
        EXPECT_EQ (panel.statusText (c.take, c.audio, c.transcribing), c.status);
    }
}

TEST_F (InputPanelTest, ThePanelAsksForAPaintOnlyWhenWhatItShowsMoves)
{
    setParameter ("confidence", 0.7f);
    meters (-20.0f, 60.0f, 0.9f);
    EXPECT_TRUE (panel.measure (true)) << "the first reading";
    EXPECT_FALSE (panel.measure (true));

    // The steps share one panel, so each is judged against what the step before left, and their
    // order matters. At confidence 0.5, under the 0.7 asked for, the pitch is hidden, so 61 moving
    // to 62 changes nothing.
    const struct
    {
        float db, pitch, confidence;
        bool moves;
        const char* why;
    } steps[] {
        { -20.2f, 60.0f, 0.9f, false, "a level within its 0.5 dB step" },
        { -21.0f, 60.0f, 0.9f, true, "a level one step lower" },
        { -21.0f, 60.4f, 0.9f, false, "a pitch that rounds to the same note" },
        { -21.0f, 61.0f, 0.9f, true, "another note" },
        { -21.0f, 61.0f, 0.5f, true, "a pitch less certain than asked" },
        { -21.0f, 62.0f, 0.5f, false, "an uncertain pitch moving" },
    };

    for (const auto& s : steps)
    {
        meters (s.db, s.pitch, s.confidence);
        EXPECT_EQ (panel.measure (true), s.moves) << s.why;
    }

    setParameter ("threshold", -30.0f);
    EXPECT_TRUE (panel.measure (true)) << "the sensitivity the level is compared with";
}

TEST_F (InputPanelTest, WithoutAudioNothingIsMeasured)
{
    meters (-10.0f, 64.0f, 1.0f);
    panel.measure (true);
    EXPECT_EQ (panel.livePitch(), 64.0f);

    // The meters still hold -10 dB and pitch 64, so the drop to -1 comes from the missing audio
    // alone.
    EXPECT_TRUE (panel.measure (false));
    EXPECT_EQ (panel.livePitch(), -1.0f);
    // Passing audio as true rules out "No audio", leaving the reset level to decide the text.
    EXPECT_EQ (panel.statusText (takeWith (0), true, false), "No input") << "the level is back at its floor";
}
