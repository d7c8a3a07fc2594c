// A user's session from end to end: sing a melody while recording through the editor, stop, see
// the take, play it back, save it and read the file back.

#include "EditorHarness.h"

#include "Signals.h"

using namespace edtest;

namespace
{
// Drives the real editor and processor through one test case, in which each stage uses what the
// stage before left behind. Audio goes through the driver in pieces, with the message loop pumped
// in between, and the MIDI messages that come out are collected. The snapshot taken after
// recording is the reference: the window's text, the piano roll, the replayed notes and the saved
// file are all compared with it or with the tune that was sung. Pixel checks use fixed rectangles,
// so they hold only at the window size they were measured for.
struct FileNote
{
    int pitch;
    double tick;
};

std::vector<FileNote> noteOnsIn (const juce::File& file)
{
    juce::FileInputStream in (file);
    juce::MidiFile midi;
    // An unreadable file, or one without exactly one track, gives an empty list, which the
    // caller's size comparison turns into a failure.
    if (! midi.readFrom (in) || midi.getNumTracks() != 1)
        return {};

    std::vector<FileNote> notes;
    for (const auto* e : *midi.getTrack (0))
        if (e->message.isNoteOn())
            notes.push_back ({ e->message.getNoteNumber(), e->message.getTimeStamp() });
    return notes;
}
} // namespace

class UserSession : public EditorTest
{
protected:
    // Audio arrives in 50 ms pieces while the message loop keeps running the editor's timer.
    std::vector<lumtest::TimedMessage> stream (const std::vector<float>& audio,
                                               const std::function<void (size_t)>& after = {})
    {
        std::vector<lumtest::TimedMessage> out;
        for (size_t at = 0; at < audio.size(); at += 2400)
        {
            // The last piece may be shorter than 2400 samples; the min keeps its end inside the
            // audio.
            const std::vector<float> piece (audio.begin() + (long) at,
                                            audio.begin() + (long) std::min (audio.size(), at + 2400));
            auto messages = driver->run (piece);
            out.insert (out.end(), messages.begin(), messages.end());
            pump (2);
            // The callback gets the samples sent so far, this piece included, and runs after the
            // pump, so the editor has had time to react.
            if (after)
                after (at + piece.size());
        }
        return out;
    }

    bool shows (juce::Rectangle<int> area, const juce::String& text, const juce::Font& font, juce::Colour colour,
                juce::Colour backdrop, juce::Justification j)
    {
        // Each call renders the window anew, so the answer is about its present state, not an
        // earlier image.
        return textShown (render(), area, text, font, colour, backdrop, j);
    }
};

TEST_F (UserSession, SingRecordPlayAndSaveAMelody)
{
    openEditor();
    showOnDesktop();
    driver->prepare (48000.0);

    const std::vector<int> tune { 60, 64, 67, 65, 62 };
    std::vector<lumtest::MelodyNote> sung { { -1, 0.3 } };
    for (const auto pitch : tune)
    {
        sung.push_back ({ pitch, 0.5 });
        sung.push_back ({ -1, 0.2 });
    }
    // With the 0.2 s rest after the last note this leaves 0.5 s of silence, so that note can end
    // before Stop is clicked.
    sung.push_back ({ -1, 0.3 });
    const auto audio = lumtest::melody (sung, 48000.0);

    click (button ("Record"));
    auto sawLivePitch = false;
    stream (audio,
            [&] (size_t done)
            {
                // Halfway through the second note the readouts show what is being sung.
                if (! sawLivePitch && done >= (size_t) (48000 * (0.3 + 0.7 + 0.3)))
                {
                    tick();
                    sawLivePitch = shows ({ 791, 107, 73, 30 }, "E4", monoFont (24), colours::green, colours::panel,
                                          juce::Justification::centredRight);
                    keepScreenshot (render(), "session-recording");
                }
            });
    EXPECT_TRUE (sawLivePitch) << "LIVE PITCH showed E4 while it was sung";
    EXPECT_EQ (button ("Record").getButtonText(), "Stop");

    click (button ("Record"));
    driver->runSilence (512);
    pump (150);
    tick();

    const auto take = processor->snapshot();
    ASSERT_FALSE (take.recording);
    std::vector<int> captured;
    for (const auto& n : take.notes)
        captured.push_back (n.pitch);
    // An assertion that ends the test, since every later check builds on this take.
    ASSERT_EQ (captured, tune);

    // What the window shows about the take.
    const auto image = render();
    keepScreenshot (image, "session-900x650-take");
    EXPECT_TRUE (shows ({ 581, 91, 106, 46 }, "Take ready", plainFont (12), colours::muted, colours::panel,
                        juce::Justification::centredLeft));
    EXPECT_TRUE (shows ({ 697, 107, 94, 30 }, "D4", monoFont (24), colours::green, colours::panel,
                        juce::Justification::centred));
    EXPECT_TRUE (shows ({ 396, 188, 466, 30 },
                        "5 notes  /  " + juce::String (take.lengthBeats, 1) + " beats  /  120 BPM", monoFont (12),
                        colours::ink, colours::background, juce::Justification::centredLeft));
    const auto rollImage = renderRoll();
    const auto geo = RollGeometry::of (860, 322);
    for (const auto& n : take.notes)
        EXPECT_TRUE (near (rollImage.getPixelAt (geo.xOf (n.startBeat + n.lengthBeats * 0.5, 0.0, 16.0),
                                                 geo.rowCentre (57, 80, n.pitch)),
                           colours::green, 30))
            << "note " << n.pitch << " in the roll";

    // The same take in the smallest window, with the settings open.
    editor().setSize (720, 500);
    keepScreenshot (render(), "session-720x500-take");
    click (button ("Settings"));
    keepScreenshot (render(), "session-720x500-settings");
    click (button ("Settings"));
    // Back to the size the later rectangles need: the helper line at y 562 lies below a window 500
    // high.
    editor().setSize (900, 650);

    // Play it back: the MIDI output repeats the melody.
    click (button ("Play"));
    // At 120 BPM a beat lasts 0.5 s, so a take of 8 beats gets 4.2 s of silence, 0.2 s beyond its
    // end.
    auto played = stream (std::vector<float> ((size_t) (48000.0 * (take.lengthBeats * 0.5 + 0.2)), 0.0f));
    std::vector<int> replayed;
    for (const auto& m : played)
        if ((m.status & 0xf0) == 0x90 && m.data2 > 0)
            replayed.push_back (m.data1);
    EXPECT_EQ (replayed, tune);
    pump (120);
    tick();
    // Nobody clicked Play again, so playback must have ended by itself.
    EXPECT_FALSE (processor->snapshot().playing);
    EXPECT_EQ (button ("Play").getButtonText(), "Play");

    // Save it and read it back.
    click (button ("Save MIDI"));
    pumpUntil ([] { return openDialog() != nullptr; });
    auto* dialog = openDialog();
    ASSERT_NE (dialog, nullptr);
    auto* browser = dynamic_cast<juce::FileBrowserComponent*> (findComponent (
        *dialog, [] (juce::Component& c) { return dynamic_cast<juce::FileBrowserComponent*> (&c) != nullptr; }));
    ASSERT_NE (browser, nullptr);
    // Typed without an extension; the file is expected below as "my melody.mid".
    browser->setFileName ("my melody");
    auto* ok = dynamic_cast<juce::TextButton*> (findComponent (*dialog,
                                                               [] (juce::Component& c)
                                                               {
                                                                   auto* b = dynamic_cast<juce::TextButton*> (&c);
                                                                   return b != nullptr && b->getButtonText() == "Save";
                                                               }));
    ASSERT_NE (ok, nullptr);
    ok->triggerClick();
    pumpUntil ([&] { return button ("Save MIDI").isEnabled(); });

    const auto file = home.documents().getChildFile ("my melody.mid");
    ASSERT_TRUE (file.existsAsFile());
    EXPECT_TRUE (helperShown (render(), { 274, 562, 606, 53 }, "MIDI saved: my melody.mid", colours::green));
    const auto notes = noteOnsIn (file);
    ASSERT_EQ (notes.size(), take.notes.size());
    for (size_t i = 0; i < notes.size(); ++i)
    {
        EXPECT_EQ (notes[i].pitch, take.notes[i].pitch);
        // The file has 960 ticks per beat, so beat 1.5 is tick 1440; half a tick allows for
        // rounding to whole ticks.
        EXPECT_NEAR (notes[i].tick, take.notes[i].startBeat * 960.0, 0.5);
    }
}
