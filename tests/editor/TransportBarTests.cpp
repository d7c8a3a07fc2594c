// The transport row's buttons on their own: what they read and which of them can act for each
// state of the take, the audio and a transcription. Their pixels and actions are checked through
// the window in EditorFrameTests, EditorLiveTests and EditorAudioTests.

#include "TransportBar.h"

#include <gtest/gtest.h>

using lumui::TransportBar;

TEST (TransportBar, TheButtonsFollowTheTakeTheAudioAndATranscription)
{
    const struct
    {
        const char* state;
        bool recording, playing, overflow, notes, audio, transcribing;
        const char *recordText, *playText;
        bool recordOn, playOn, clearOn;
    } cases[] {
        { "empty take", false, false, false, false, true, false, "Record", "Play", true, false, false },
        { "take ready", false, false, false, true, true, false, "Record", "Play", true, true, true },
        { "recording", true, false, false, true, true, false, "Stop", "Play", true, false, false },
        { "playing", false, true, false, true, true, false, "Record", "Stop", true, true, true },
        { "full take", false, false, true, false, true, false, "Record", "Play", true, false, true },
        { "transcribing", false, false, false, true, true, true, "Stop", "Play", true, false, false },
        { "no audio", false, false, false, true, false, false, "Record", "Play", false, false, true },
        { "transcribing without audio", false, false, false, false, false, true, "Stop", "Play", true, false, false },
    };

    TransportBar bar;
    EXPECT_EQ (bar.record.getComponentID(), "record");

    for (const auto& c : cases)
    {
        lum::TakeSnapshot take;
        take.recording = c.recording;
        take.playing = c.playing;
        take.overflow = c.overflow;
        if (c.notes)
            take.notes.push_back ({ 60, 0.8f, 0.0, 1.0 });

        bar.update (take, c.audio, c.transcribing);
        EXPECT_EQ (bar.record.getButtonText(), c.recordText) << c.state;
        EXPECT_EQ (bar.play.getButtonText(), c.playText) << c.state;
        EXPECT_EQ (bar.record.isEnabled(), c.recordOn) << c.state;
        EXPECT_EQ (bar.play.isEnabled(), c.playOn) << c.state;
        EXPECT_EQ (bar.clear.isEnabled(), c.clearOn) << c.state;

        // The names the window's tests and its accessibility find them by never change.
        EXPECT_EQ (bar.record.getName(), "Record");
        EXPECT_EQ (bar.clear.getName(), "New take");
    }
}
