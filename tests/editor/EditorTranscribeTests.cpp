// A recording dropped on the window: the drop target called as JUCE calls it, the real
// transcription in the background, the take that comes out compared with what lummidi-render
// writes for the same file and settings.

#include "DroppedFileTest.h"
#include "PianoRoll.h"
#include "RenderSupport.h"
#include "Signals.h"
#include "TakeExport.h"

#include <atomic>
#include <thread>

using namespace edtest;
using rendertest::runRender;
using rendertest::writeAudio;

namespace
{
const juce::Rectangle<int> helperLine { 274, 562, 606, 53 };

// Five sung notes with rests, 48 kHz.
std::vector<float> sungMelody (double rate = 48000.0)
{
    std::vector<lumtest::SungNote> notes { { -1, 0.3 },  { 62, 0.5 }, { -1, 0.15 }, { 64, 0.5 },
                                           { -1, 0.15 }, { 67, 0.6 }, { -1, 0.15 }, { 65, 0.45 },
                                           { -1, 0.15 }, { 60, 0.7 }, { -1, 0.4 } };
    return lumtest::sungPhrase (notes, lumtest::sungVoice(), rate);
}

std::vector<float> longMelody (double seconds)
{
    std::vector<float> audio;
    while ((double) audio.size() < seconds * 48000.0)
        lumtest::append (audio, sungMelody());
    return audio;
}

juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block;
}

class DroppedFile : public DroppedFileTest
{
protected:
    juce::File write (const juce::String& name, const std::vector<float>& audio)
    {
        auto file = folder.getChildFile (name);
        writeAudio (file, { audio }, 48000.0);
        return file;
    }

    void waitForTranscription (double seconds = 60.0)
    {
        ASSERT_TRUE (transcriptionEnds (seconds)) << "the transcription did not end";
    }

    bool helperShows (const juce::String& text) { return helperShown (render(), helperLine, text, colours::green); }

    // A transcription turns Record into Stop (which cancels it) while it runs.
    bool transcriberRuns() { return button ("Record").getButtonText() == "Stop" && ! processor->snapshot().recording; }

    // How many pixels of two pictures of the roll differ.
    static int changedPixels (const juce::Image& a, const juce::Image& b)
    {
        auto changed = 0;
        for (auto y = 0; y < a.getHeight(); ++y)
            for (auto x = 0; x < a.getWidth(); ++x)
                changed += near (a.getPixelAt (x, y), b.getPixelAt (x, y)) ? 0 : 1;
        return changed;
    }

    std::vector<LumMIDIProcessor::Note> notesNow() const { return processor->snapshot().notes; }
};

bool sameNotes (const std::vector<LumMIDIProcessor::Note>& a, const std::vector<LumMIDIProcessor::Note>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].pitch != b[i].pitch || a[i].startBeat != b[i].startBeat || a[i].lengthBeats != b[i].lengthBeats)
            return false;
    return true;
}
} // namespace

//==============================================================================
// The window's take is lummidi-render's, byte for byte in the MIDI file, for settings that are
// not the defaults; parameters stay as they were.
TEST_F (DroppedFile, WavAndFlacGiveTheTakeLummidiRenderWritesWithTheSameSettings)
{
    for (const auto* id : { "threshold", "tempo", "align", "stability" })
    {
        auto* parameter = processor->parameters.getParameter (id);
        const auto value = juce::String (id) == "threshold" ? -50.0f
                           : juce::String (id) == "tempo"   ? 97.0f
                           : juce::String (id) == "align"   ? 1.0f
                                                            : 40.0f;
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    const auto stateFile = folder.getChildFile ("settings.state");
    {
        juce::MemoryBlock state;
        processor->getStateInformation (state);
        ASSERT_TRUE (stateFile.replaceWithData (state.getData(), state.getSize()));
    }
    const auto parametersBefore = processor->parameters.copyState().toXmlString();

    for (const auto* name : { "vocal.wav", "vocal.flac" })
    {
        SCOPED_TRACE (name);
        const auto input = write (name, sungMelody());
        drop (input);
        waitForTranscription();

        const auto take = processor->snapshot();
        ASSERT_GE (take.notes.size(), 4u);
        EXPECT_EQ (take.tempo, 97.0);
        EXPECT_TRUE (helperShows (juce::String (name) + ": " + juce::String ((int) take.notes.size()) + " notes"));

        const auto ours = folder.getChildFile ("window.mid");
        const auto tools = folder.getChildFile ("tool.mid");
        ASSERT_TRUE (lum::exportTake (processor->snapshot(), ours));
        const auto run =
            runRender ({ "--state", stateFile.getFullPathName().toStdString(), input.getFullPathName().toStdString(),
                         "-o", tools.getFullPathName().toStdString() });
        ASSERT_EQ (run.exitCode, 0) << run.err;
        EXPECT_EQ (bytesOf (ours), bytesOf (tools));

        processor->clearTake();
        driver->runSilence (512);
        tick();
    }

    EXPECT_EQ (processor->parameters.copyState().toXmlString(), parametersBefore);
}

// With a take in the window the drop asks first; no keeps the take, yes replaces it and the
// replaced take is one Ctrl+Z away.
TEST_F (DroppedFile, ATakeWithNotesIsReplacedOnlyAfterAYes)
{
    const auto input = write ("vocal.wav", sungMelody());
    loadTake (*processor, evenNotes (3, 6.0, { 72 }), 6.0);
    tick();
    const auto before = notesNow();

    for (const auto answer : { 0, 1 })
    {
        SCOPED_TRACE (answer);
        drop (input);
        pump (50);
        auto* question = openQuestion();
        ASSERT_NE (question, nullptr);
        // The description an alert window gives is its title, ". " and its message.
        EXPECT_EQ (question->getDescription(),
                   "Transcribe vocal.wav. Replace the current take with the notes of vocal.wav?");
        question->exitModalState (answer);
        pump (50);
        tick();

        if (answer == 0)
        {
            EXPECT_EQ (button ("Record").getButtonText(), "Record") << "nothing runs after a no";
            EXPECT_TRUE (sameNotes (notesNow(), before));
            EXPECT_TRUE (helperShows ("The take was kept; vocal.wav was not transcribed."));
        }
        else
        {
            waitForTranscription();
            EXPECT_FALSE (sameNotes (notesNow(), before));
            EXPECT_EQ (notesNow().front().pitch, 62);
        }
    }

    EXPECT_TRUE (editor().keyPressed (juce::KeyPress ('z', juce::ModifierKeys::commandModifier, 0)));
    tick();
    EXPECT_TRUE (sameNotes (notesNow(), before)) << "the replaced take comes back";
}

// While the question is open the user may start a recording or playback: the answer "Replace"
// checks again, and refuses with the notice a drop at that moment gets.
TEST_F (DroppedFile, WhatStartedWhileTheQuestionWasOpenIsCheckedAfterReplace)
{
    const auto input = write ("vocal.wav", sungMelody());

    struct Case
    {
        const char* name;
        std::function<void()> arrange, tidy;
        juce::String notice;
    };
    const Case cases[] {
        { "recording", [this] { ASSERT_TRUE (processor->startRecording()); }, [this] { processor->stopRecording(); },
          "Stop recording before transcribing vocal.wav." },
        { "playing", [this] { processor->setPlaying (true); }, [this] { processor->setPlaying (false); },
          "Stop playback before transcribing vocal.wav." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        loadTake (*processor, evenNotes (3, 6.0, { 72 }), 6.0);
        driver->runSilence (512);
        tick();

        drop (input);
        pump (50);
        auto* question = openQuestion();
        ASSERT_NE (question, nullptr);
        c.arrange();
        driver->runSilence (512);
        tick();
        question->exitModalState (1);
        pump (50);
        tick();

        EXPECT_TRUE (helperShows (c.notice));
        c.tidy();
        driver->runSilence (512);
        tick();
        EXPECT_EQ (button ("Record").getButtonText(), "Record") << "nothing is transcribed";
    }
}

// A recording with more notes than the take holds: the window keeps the notes that fit and says
// that the take is full.
TEST_F (DroppedFile, ARecordingThatOverflowsTheTakeSaysTheTakeIsFull)
{
    // The quickest note settings and two pitches alternating every 50 ms at 8 kHz, more
    // alternations than the take holds notes.
    const std::pair<const char*, float> quickest[] { { "smoothing", 0.0f },
                                                     { "stability", 0.0f },
                                                     { "release", 20.0f } };
    for (const auto& [id, value] : quickest)
    {
        auto* parameter = processor->parameters.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }
    constexpr double slowRate = 8000.0;
    const auto perNote = (size_t) (0.05 * slowRate);
    std::vector<float> trill (perNote * 8400);
    double phase = 0.0;
    for (size_t i = 0; i < trill.size(); ++i)
    {
        phase +=
            2.0 * juce::MathConstants<double>::pi * lumtest::hzFromMidi ((i / perNote) % 2 == 0 ? 67 : 74) / slowRate;
        trill[i] = (float) (0.5 * std::sin (phase));
    }
    const auto input = folder.getChildFile ("trill.wav");
    writeAudio (input, { trill }, slowRate, 16);

    drop (input);
    waitForTranscription (120.0);
    EXPECT_EQ (notesNow().size(), 8192u);
    EXPECT_TRUE (helperShows ("trill.wav: 8192 notes (the take is full; the notes that fit were kept)"));
}

// A drop while recording, playing or transcribing is refused with a notice; nothing changes.
TEST_F (DroppedFile, RecordingPlayingOrAnotherTranscriptionRefusesTheDrop)
{
    const auto input = write ("vocal.wav", sungMelody());
    const auto longer = write ("long.wav", longMelody (120.0));

    struct Case
    {
        const char* name;
        std::function<void()> arrange, tidy;
        juce::String notice;
    };
    const Case cases[] {
        { "recording", [this] { ASSERT_TRUE (processor->startRecording()); }, [this] { processor->stopRecording(); },
          "Stop recording before transcribing vocal.wav." },
        { "playing",
          [this]
          {
              loadTake (*processor, evenNotes (3, 6.0), 6.0);
              driver->runSilence (512);
              processor->setPlaying (true);
          },
          [this] { processor->setPlaying (false); }, "Stop playback before transcribing vocal.wav." },
        { "transcribing", [this, longer] { drop (longer); },
          [this] { editor().keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)); },
          "Already transcribing long.wav. Press Escape to cancel it first." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        processor->clearTake();
        driver->runSilence (512);
        c.arrange();
        driver->runSilence (512);
        tick();
        const auto before = notesNow();

        drop (input);
        pump (50);
        EXPECT_EQ (openQuestion(), nullptr);
        EXPECT_TRUE (helperShows (c.notice));
        c.tidy();
        driver->runSilence (512);
        waitForTranscription();
        EXPECT_TRUE (sameNotes (notesNow(), before));
    }
}

// Escape or Stop ends a transcription at once; the take stays what it was, and the live
// processor keeps processing its blocks all along.
TEST_F (DroppedFile, EscapeOrStopCancelsAndTheTakeStays)
{
    const auto input = write ("long.wav", longMelody (300.0));
    loadTake (*processor, evenNotes (4, 8.0, { 70 }), 8.0);
    tick();
    const auto before = notesNow();
    const auto idleRoll = renderRoll();

    const std::pair<const char*, std::function<void()>> ways[] {
        { "Escape", [this] { EXPECT_TRUE (editor().keyPressed (juce::KeyPress (juce::KeyPress::escapeKey))); } },
        { "Stop", [this] { click (button ("Record")); } },
    };

    for (const auto& [name, cancel] : ways)
    {
        SCOPED_TRACE (name);
        drop (input);
        pump (50);
        ASSERT_NE (openQuestion(), nullptr);
        openQuestion()->exitModalState (1);
        pump (50);

        const auto blocksBefore = processor->processedBlocks();
        for (auto i = 0; i < 20; ++i)
        {
            driver->runSilence (512);
            tick();
        }
        EXPECT_EQ (processor->processedBlocks() - blocksBefore, 20u);
        EXPECT_EQ (button ("Record").getButtonText(), "Stop");

        // The same progress line in the helper line and on the roll, over the take it may
        // replace, and the way to cancel where the transport says what the window is doing.
        const auto activity = dynamic_cast<lumui::PianoRoll&> (roll()).activity;
        EXPECT_TRUE (activity.startsWith ("Transcribing long.wav... ") && activity.endsWith ("%")) << activity;
        EXPECT_TRUE (helperShows (activity));
        const auto image = render();
        EXPECT_TRUE (textShown (image, { 396, 163, 466, 26 }, "Transcribing a recording. Escape cancels.",
                                plainFont (12), colours::green, colours::background, juce::Justification::centredLeft));
        EXPECT_GT (changedPixels (renderRoll(), idleRoll), 20000) << "the roll shows the work over the old take";

        cancel();
        tick();
        EXPECT_EQ (button ("Record").getButtonText(), "Record");
        EXPECT_TRUE (helperShows ("Transcription of long.wav cancelled. The take is unchanged."));
        for (auto i = 0; i < 40; ++i)
        {
            driver->runSilence (512);
            tick();
            pump (5);
        }
        EXPECT_TRUE (sameNotes (notesNow(), before));
    }
}

// A WAV header with no data after it: the 44 bytes a recorder leaves when it is stopped before
// its first buffer, mono 16-bit at 48 kHz.
juce::MemoryBlock headerOnlyWav()
{
    juce::MemoryOutputStream out;
    const auto chunk = [&out] (const char* id, std::uint32_t size)
    {
        out.write (id, 4);
        out.writeInt ((int) size);
    };
    chunk ("RIFF", 36);
    out.write ("WAVE", 4);
    chunk ("fmt ", 16);
    out.writeShort (1);
    out.writeShort (1);
    out.writeInt (48000);
    out.writeInt (96000);
    out.writeShort (2);
    out.writeShort (16);
    chunk ("data", 0);
    return out.getMemoryBlock();
}

// Every refusal a file's reading knows before any transcription, dropped and chosen with Ctrl+O,
// over a take, while recording and while a question is open: its reason at once, no question, no
// transcription, the take as it was. A silent file can be read, so it is asked about.
TEST_F (DroppedFile, AFileThatCannotGiveNotesIsRefusedWithItsReasonBeforeAnyQuestion)
{
    const auto in = home.documents();
    in.createDirectory();
    in.getChildFile ("lyrics.wav").replaceWithText ("la la la\n");
    in.getChildFile ("empty.wav").create();
    const auto header = headerOnlyWav();
    ASSERT_EQ (header.getSize(), 44u);
    in.getChildFile ("headeronly.wav").replaceWithData (header.getData(), header.getSize());
    for (const auto* name : { "headeronly.aiff", "headeronly.flac", "headeronly.ogg" })
        writeAudio (in.getChildFile (name), { std::vector<float>() }, 48000.0);
    writeAudio (in.getChildFile ("slow.wav"), { lumtest::silence (4000.0, 1.0) }, 4000.0);
    writeAudio (in.getChildFile ("quiet.wav"), { lumtest::silence (48000.0, 1.0) }, 48000.0);
    in.getChildFile ("takes").createDirectory();
    in.getChildFile ("old.wav").createDirectory();

    struct Case
    {
        juce::StringArray names; // in the documents folder
        juce::String notice;     // empty: the file can be read
        bool choosable = true;   // a file the open dialog can choose
    };
    const auto notAudio = "lyrics.wav is not an audio file LumMIDI can read (it reads WAV, AIFF, FLAC, Ogg-Vorbis)";
    const Case cases[] {
        { { "lyrics.wav" }, notAudio },
        { { "gone.wav" }, "cannot read gone.wav: no such file", false },
        { { "takes" }, "cannot read takes: it is a folder, not an audio file", false },
        { { "empty.wav" }, "empty.wav is empty (0 bytes)" },
        { { "headeronly.wav" }, "headeronly.wav contains no audio (0 samples)" },
        { { "headeronly.aiff" }, "headeronly.aiff contains no audio (0 samples)" },
        { { "headeronly.flac" }, "headeronly.flac contains no audio (0 samples)" },
        { { "headeronly.ogg" }, "headeronly.ogg contains no audio (0 samples)" },
        { { "slow.wav" }, "slow.wav has a sample rate of 4000 Hz; LumMIDI works at 8000 to 384000 Hz" },
        { { "takes", "lyrics.wav" }, notAudio, false },
        // A folder is no recording, whatever its name: the recording beside it is the one.
        { { "old.wav", "quiet.wav" }, {}, false },
        { { "quiet.wav" }, {} },
    };

    const auto pathsOf = [&in] (const juce::StringArray& names)
    {
        juce::StringArray paths;
        for (const auto& name : names)
            paths.add (in.getChildFile (name).getFullPathName());
        return paths;
    };
    const auto chooseWithCtrlO = [this] (const juce::String& name)
    {
        EXPECT_TRUE (editor().keyPressed (juce::KeyPress ('o', juce::ModifierKeys::commandModifier, 0)));
        pumpUntil ([] { return openDialog() != nullptr; });
        auto* dialog = openDialog();
        ASSERT_NE (dialog, nullptr);
        browserOf (*dialog)->setFileName (name);
        dialogButton (*dialog, "Open")->triggerClick();
        pumpUntil ([] { return openDialog() == nullptr; });
    };

    struct Situation
    {
        const char* name;
        std::function<void()> arrange, tidy;
        juce::String readableNotice; // what a file that can be read gets
    };
    juce::AlertWindow* questionBefore = nullptr;
    const auto other = write ("other.wav", sungMelody());
    const Situation situations[] {
        { "over a take", [] {}, [] {}, {} },
        { "while recording", [this] { ASSERT_TRUE (processor->startRecording()); },
          [this] { processor->stopRecording(); }, "Stop recording before transcribing quiet.wav." },
        { "while a question is open",
          [&]
          {
              drop (other);
              pump (50);
              questionBefore = openQuestion();
              ASSERT_NE (questionBefore, nullptr);
          },
          [&]
          {
              questionBefore->exitModalState (0);
              pump (50);
          },
          "Answer the open question first." },
    };

    for (const auto& situation : situations)
    {
        for (const auto* way : { "drop", "Ctrl+O" })
        {
            for (const auto& c : cases)
            {
                if (juce::String (way) == "Ctrl+O" && (! c.choosable || juce::String (situation.name) != "over a take"))
                    continue;

                SCOPED_TRACE (juce::String (situation.name) + ", " + way + ": " + c.names.joinIntoString (", "));
                loadTake (*processor, evenNotes (3, 6.0, { 71 }), 6.0);
                driver->runSilence (512);
                tick();
                situation.arrange();
                driver->runSilence (512);
                tick();
                const auto before = notesNow();
                const auto questionsBefore = openQuestion();

                if (juce::String (way) == "drop")
                    drop (pathsOf (c.names));
                else
                    chooseWithCtrlO (c.names[0]);
                pump (20);
                tick();

                const auto readable = c.notice.isEmpty();
                const auto asked = openQuestion() != questionsBefore;
                EXPECT_EQ (asked, readable && juce::String (situation.name) == "over a take");
                EXPECT_FALSE (transcriberRuns()) << "nothing is transcribed before an answer";
                if (asked)
                {
                    openQuestion()->exitModalState (0);
                    pump (50);
                    tick();
                }
                else
                {
                    const auto expected = readable ? situation.readableNotice : c.notice;
                    EXPECT_TRUE (helperShows (expected)) << expected;
                }
                situation.tidy();
                driver->runSilence (512);
                tick();
                EXPECT_TRUE (sameNotes (notesNow(), before));
            }
        }
    }
}

// A silent recording is read to its end and gives no notes; the take stays.
TEST_F (DroppedFile, ASilentRecordingGivesNoNotesAndLeavesTheTake)
{
    const auto quiet = write ("quiet.wav", lumtest::silence (48000.0, 2.0));
    loadTake (*processor, evenNotes (3, 6.0, { 71 }), 6.0);
    tick();
    const auto before = notesNow();

    drop (quiet);
    pump (20);
    ASSERT_NE (openQuestion(), nullptr);
    openQuestion()->exitModalState (1);
    pump (20);
    waitForTranscription();
    EXPECT_TRUE (sameNotes (notesNow(), before));
    EXPECT_TRUE (helperShows ("no notes were detected in quiet.wav"));
}

// A recording cut short (its header promises more than it holds) is read as far as it goes, and
// the notice says so in the tool's words.
TEST_F (DroppedFile, AShortenedRecordingIsReadAsFarAsItGoesAndSaysSo)
{
    const auto input = write ("cut.wav", sungMelody());
    const auto bytes = bytesOf (input);
    const auto cut = (size_t) (0.75 * 48000.0) * 3; // the last 0.75 s of 24-bit mono
    ASSERT_TRUE (input.replaceWithData (bytes.getData(), bytes.getSize() - cut));

    drop (input);
    waitForTranscription();

    const auto count = (int) notesNow().size();
    ASSERT_GE (count, 4);
    EXPECT_TRUE (
        helperShows ("cut.wav: " + juce::String (count)
                     + " notes (header says 0:00:04 of audio, the file holds 0:00:03; reading what is there)"));
}

// Ctrl+O asks for a recording in the documents folder, where Save MIDI starts; the chosen file
// goes the way a dropped one goes.
TEST_F (DroppedFile, CtrlOChoosesARecordingFromTheDocumentsFolder)
{
    home.documents().createDirectory();
    const auto input = home.documents().getChildFile ("memo.wav");
    writeAudio (input, { sungMelody() }, 48000.0);

    EXPECT_TRUE (editor().keyPressed (juce::KeyPress ('o', juce::ModifierKeys::commandModifier, 0)));
    pumpUntil ([] { return openDialog() != nullptr; });
    auto* dialog = openDialog();
    ASSERT_NE (dialog, nullptr);
    auto* browser = browserOf (*dialog);
    ASSERT_NE (browser, nullptr);
    EXPECT_EQ (browser->getRoot(), home.documents());
    browser->setFileName ("memo.wav");
    auto* open = dialogButton (*dialog, "Open");
    ASSERT_NE (open, nullptr);
    open->triggerClick();
    pumpUntil ([] { return openDialog() == nullptr; });

    waitForTranscription();
    const auto count = (int) notesNow().size();
    ASSERT_GE (count, 4);
    EXPECT_TRUE (helperShows ("memo.wav: " + juce::String (count) + " notes"));
}

// Several files at once: the first audio file is transcribed, and the window says so.
TEST_F (DroppedFile, OfSeveralFilesTheFirstAudioFileIsTranscribed)
{
    const auto text = folder.getChildFile ("notes.txt");
    text.replaceWithText ("not audio");
    const auto first = write ("first.wav", sungMelody());
    const auto second = write ("second.wav", lumtest::silence (48000.0, 1.0));

    drop ({ text.getFullPathName(), first.getFullPathName(), second.getFullPathName() });
    tick();
    waitForTranscription();

    const auto count = (int) notesNow().size();
    ASSERT_GE (count, 4);
    EXPECT_TRUE (helperShows ("first.wav: " + juce::String (count)
                              + " notes. Only the first audio file of the 3 dropped was transcribed."));
}

// A file that a recorder is still writing gives no notes of no file: the growth is noticed.
TEST_F (DroppedFile, AFileWrittenWhileItIsReadLeavesTheTake)
{
    const auto input = write ("growing.wav", longMelody (60.0));
    std::atomic<bool> writing { true };
    std::thread recorder (
        [&]
        {
            while (writing.load())
            {
                juce::FileOutputStream out (input);
                const char bytes[4096] {};
                out.write (bytes, sizeof (bytes));
                out.flush();
                std::this_thread::sleep_for (std::chrono::milliseconds (10));
            }
        });

    drop (input);
    waitForTranscription();
    writing = false;
    recorder.join();

    EXPECT_TRUE (notesNow().empty());
    EXPECT_TRUE (helperShows ("growing.wav changed while it was read. Drop it again once it is complete."));
}

// The take the user agreed to replace is replaced by something else while the file is still
// transcribed (a loaded state, a reset, New take, a recording, a step back): the notes of the
// file are dropped with a notice, and the take that is there stays, with the step back as that
// replacement left it.
TEST_F (DroppedFile, ATakeReplacedDuringTheTranscriptionIsNeverReplacedSilently)
{
    const auto input = write ("long.wav", longMelody (40.0));
    struct Case
    {
        const char* name;
        std::function<void()> replace;
        size_t notesAfter; // in the take that is there
    };
    const Case cases[] {
        { "a loaded state", [this] { loadTake (*processor, evenNotes (2, 4.0, { 65 }), 4.0); }, 2 },
        { "a reset", [this] { processor->resetToDefaults(); }, 0 },
        { "New take", [this] { processor->clearTake(); }, 0 },
        { "another recording",
          [this]
          {
              ASSERT_TRUE (processor->startRecording());
              driver->runSilence (512);
              processor->stopRecording();
          },
          0 },
        { "a step back", [this] { ASSERT_TRUE (processor->bringBackLastTake()); }, 6 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        loadTake (*processor, evenNotes (6, 8.0, { 70 }), 8.0);
        driver->runSilence (512);
        loadTake (*processor, evenNotes (3, 6.0, { 71 }), 6.0); // the step back holds the take of 6
        driver->runSilence (512);
        tick();
        const auto replacedByTheUser = notesNow();

        drop (input);
        pump (50);
        ASSERT_NE (openQuestion(), nullptr);
        openQuestion()->exitModalState (1);
        pump (50);
        tick();
        ASSERT_EQ (button ("Record").getButtonText(), "Stop") << "transcribing";

        c.replace();
        driver->runSilence (512);
        const auto there = notesNow();
        EXPECT_EQ (there.size(), c.notesAfter);
        waitForTranscription();

        EXPECT_TRUE (sameNotes (notesNow(), there)) << "the take that is there stays";
        EXPECT_TRUE (helperShows ("The take changed while long.wav was transcribed, so its notes were not used. "
                                  "Drop it again to replace the take that is there now."));
        ASSERT_TRUE (processor->bringBackLastTake());
        driver->runSilence (512);
        EXPECT_FALSE (sameNotes (notesNow(), there)) << "the step back is the replacement's, not the file's";
        if (juce::String (c.name) != "a step back")
        {
            EXPECT_TRUE (sameNotes (notesNow(), replacedByTheUser));
        }
        processor->clearTake();
        driver->runSilence (512);
        tick (130);
    }
}
