// lummidi-render against the processor it is built from: a sung melody in a file gives the take
// the app would record from it, the event stream equals a direct run of processBlock with the
// same blocks, and every setting reaches the processor.

#include "ProcessorDriver.h"
#include "RenderSupport.h"
#include "Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

namespace
{
using namespace rendertest;

// Sample rate of the sung signals the fixture writes and of the direct processor runs, so a time
// in seconds times this is a sample position in the event listing. The overflow test uses a slower
// rate of its own.
constexpr double rate = 48000.0;

// Onsets of the sung notes of `notes`, in seconds.
std::vector<double> onsetsOf (const std::vector<lumtest::MelodyNote>& notes)
{
    // A rest (negative pitch) moves the clock on but adds no entry, so the result lines up index
    // by index with the notes of a take. For `tune` it gives 0.3, 0.8, 1.3 and 1.9: the last skips
    // the 0.2 s rest that follows the note ending at 1.7.
    std::vector<double> onsets;
    double t = 0.0;
    for (const auto& n : notes)
    {
        if (n.pitch >= 0)
            onsets.push_back (t);
        t += n.seconds;
    }
    return onsets;
}

// Covers the ways a note can begin: out of silence (60 and 72) and straight from the note before
// it (64 and 67). It opens and closes with a rest, so the first onset is not at zero and the last
// note ends inside the file.
const std::vector<lumtest::MelodyNote> tune { { -1, 0.3 }, { 60, 0.5 }, { 64, 0.5 }, { 67, 0.4 },
                                              { -1, 0.2 }, { 72, 0.6 }, { -1, 0.4 } };

std::vector<int> pitchesOf (const std::vector<ListedNote>& notes)
{
    std::vector<int> pitches;
    for (const auto& n : notes)
        pitches.push_back (n.pitch);
    return pitches;
}

// A parameter change made the way the app's controls make it.
struct Setting
{
    // The parameter ID as the processor registers it, which can differ from the option's name:
    // `--gain` sets `inputGain`.
    const char* id;
    // In the parameter's own units, not 0 to 1. For a choice it is the index: key 6 is F#, scale 1
    // is Major.
    float value;
};

// A fatal assertion returns from this function alone, so an unknown ID leaves the remaining
// settings unapplied while the calling test runs on, already marked as failed.
void applyDirectly (LumMIDIProcessor& processor, const std::vector<Setting>& settings)
{
    for (const auto& s : settings)
    {
        auto* parameter = processor.parameters.getParameter (s.id);
        ASSERT_NE (parameter, nullptr) << s.id;
        // `setValueNotifyingHost` takes a normalised value, so the plain one has to be mapped into
        // the parameter's range first.
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (s.value));
    }
}

// The event stream of a take recorded by driving the processor by hand, the way the app's
// audio device and Record button do.
std::vector<ListedEvent> directEvents (const std::vector<float>& signal, const std::vector<Setting>& settings,
                                       int blockSize = 512, const juce::MemoryBlock* state = nullptr)
{
    auto processor = std::make_unique<LumMIDIProcessor>();
    // The state goes in before the individual settings, so a setting given here wins over the
    // saved one, the same precedence the command line is expected to have.
    if (state != nullptr)
        processor->setStateInformation (state->getData(), (int) state->getSize());
    applyDirectly (*processor, settings);

    lumtest::ProcessorDriver driver (*processor, 2, blockSize);
    driver.prepare (rate);
    std::vector<lumtest::TimedMessage> messages;
    auto keep = [&messages] (const std::vector<lumtest::TimedMessage>& m)
    { messages.insert (messages.end(), m.begin(), m.end()); };
    // Messages are collected from before recording starts until after it stops, since the rendered
    // listing also holds what the processor sends around the take and is compared with this one
    // whole.
    keep (driver.runSilence (0));
    processor->startRecording();
    keep (driver.run (signal));
    processor->stopRecording();
    // One more block after the stop gives the processor a call in which to send what ending the
    // take causes; without it those closing messages would be absent from the expected stream.
    keep (driver.runSilence (blockSize));

    std::vector<ListedEvent> events;
    for (const auto& m : messages)
        events.push_back ({ m.sample, m.status, m.data1, m.data2 });
    return events;
}

// Gives each test its own folder with the tune in it. `render` runs the binary and leaves its
// listings there; `events` and `notes` then parse whatever the latest run wrote.
class RenderTranscription : public testing::Test
{
protected:
    void SetUp() override
    {
        signal = lumtest::melody (tune, rate);
        writeAudio (folder.file ("tune.wav"), { signal }, rate, 32); // 32-bit float: the exact samples
    }

    RunResult render (std::vector<std::string> extra, const juce::String& input = "tune.wav")
    {
        // Every run writes to the same two listing paths, so a test that compares two runs has to
        // copy the first one's events or notes before it renders again.
        std::vector<std::string> arguments { folder.path (input), "--events=" + folder.path ("events.csv"),
                                             "--notes=" + folder.path ("notes.csv"), "--quiet", "--show-settings" };
        arguments.insert (arguments.end(), extra.begin(), extra.end());
        return runRender (arguments);
    }

    std::vector<ListedEvent> events() const
    {
        return parseEvents (folder.file ("events.csv").loadFileAsString().toStdString());
    }
    std::vector<ListedNote> notes() const
    {
        return parseNotes (folder.file ("notes.csv").loadFileAsString().toStdString());
    }

    TemporaryFolder folder;
    // The very samples in tune.wav, kept so that `directEvents` can be fed the same input as the
    // binary.
    std::vector<float> signal;
};

TEST_F (RenderTranscription, SungMelodyBecomesItsNotesInTheMidiFileAndTheListing)
{
    const auto run = render ({ "-o", folder.path ("tune.mid") });
    ASSERT_EQ (run.exitCode, 0) << run.err;

    const auto listed = notes();
    // Has to be fatal: the loop below indexes `onsets` with the position in `listed`, which holds
    // only if there are exactly these four notes.
    ASSERT_EQ (pitchesOf (listed), (std::vector<int> { 60, 64, 67, 72 }));
    const auto onsets = onsetsOf (tune);
    for (size_t i = 0; i < listed.size(); ++i)
    {
        SCOPED_TRACE (i);
        // The processor needs a window of audio before it knows the pitch: notes start late, never early.
        EXPECT_GE (listed[i].startSeconds, onsets[i]);
        EXPECT_LT (listed[i].startSeconds, onsets[i] + 0.12);
        EXPECT_GT (listed[i].lengthSeconds, 0.2);
        EXPECT_NEAR (listed[i].startBeats, listed[i].startSeconds * 2.0, 1e-5); // 120 BPM
        EXPECT_GE (listed[i].velocity, 1);
        EXPECT_LE (listed[i].velocity, 127);
    }

    // The MIDI file holds the same take: one note-on/note-off pair per listed note, at 960 ticks a beat.
    juce::FileInputStream stream (folder.file ("tune.mid"));
    juce::MidiFile midi;
    ASSERT_TRUE (midi.readFrom (stream));
    EXPECT_EQ (midi.getTimeFormat(), 960);
    ASSERT_EQ (midi.getNumTracks(), 1);
    // Rebuilt in beats only, the seconds staying zero. Closing the latest note at each note-off is
    // enough because one voice gives notes that do not overlap.
    std::vector<ListedNote> fromFile;
    const auto& track = *midi.getTrack (0);
    for (int i = 0; i < track.getNumEvents(); ++i)
    {
        const auto& m = track.getEventPointer (i)->message;
        if (m.isNoteOn())
            fromFile.push_back ({ m.getNoteNumber(), m.getVelocity(), m.getTimeStamp() / 960.0, 0, 0, 0 });
        else if (m.isNoteOff() && ! fromFile.empty())
            fromFile.back().lengthBeats = m.getTimeStamp() / 960.0 - fromFile.back().startBeats;
    }
    ASSERT_EQ (fromFile.size(), listed.size());
    for (size_t i = 0; i < listed.size(); ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (fromFile[i].pitch, listed[i].pitch);
        EXPECT_EQ (fromFile[i].velocity, listed[i].velocity);
        // A start is rounded to a whole tick, so it may be off by half of one: beat 1.2346 is tick
        // 1185.2, stored as 1185. A length is the difference of two rounded ends, hence a whole
        // tick of tolerance on the next line.
        EXPECT_NEAR (fromFile[i].startBeats, listed[i].startBeats, 0.5 / 960.0 + 1e-6);
        EXPECT_NEAR (fromFile[i].lengthBeats, listed[i].lengthBeats, 1.0 / 960.0 + 1e-6);
    }
}

TEST_F (RenderTranscription, EventStreamEqualsProcessBlockDrivenDirectlyWithTheSameBlocks)
{
    // The tune lasts 2.9 s, nominally 139200 samples. That is a whole number of 64-sample blocks,
    // while the other sizes leave a shorter remainder at the end: 448 samples for 512, 4200 for
    // 5000 and 617 for 997.
    for (const int block : { 512, 64, 5000, 997 })
    {
        SCOPED_TRACE (block);
        const auto run = render ({ "--block", std::to_string (block) });
        ASSERT_EQ (run.exitCode, 0) << run.err;
        const auto expected = directEvents (signal, {}, block);
        // Two empty streams would compare equal, so the comparison means something only once the
        // direct run is known to have produced events.
        ASSERT_FALSE (expected.empty());
        EXPECT_EQ (events(), expected);
    }
}

TEST_F (RenderTranscription, EveryFormatAndChannelLayoutGivesTheSameTake)
{
    ASSERT_EQ (render ({}).exitCode, 0);
    const auto reference = events();
    ASSERT_FALSE (reference.empty());

    // Files whose samples are exactly those of the float WAV, so the take must be identical.
    const auto quiet = lumtest::whiteNoise (rate, (double) signal.size() / rate, 0.01f, 7);
    // As long as the voice, like the noise above, so the channels of a layout all have the same
    // length.
    const auto silent = std::vector<float> (signal.size(), 0.0f);
    struct Layout
    {
        const char* file;
        std::vector<std::vector<float>> channels;
    };
    const std::vector<Layout> layouts {
        { "right.wav", { silent, signal } },               // stereo, the voice on the right
        { "left.wav", { signal, quiet } },                 // stereo, noise on the right
        { "third.wav", { quiet, silent, signal, quiet } }, // four channels, the voice on the third
    };
    // Equality of the full event stream shows that the voice's channel is used as it is: mixing in
    // the noise or halving the level against a silent channel would alter the samples.
    for (const auto& layout : layouts)
    {
        SCOPED_TRACE (layout.file);
        writeAudio (folder.file (layout.file), layout.channels, rate, 32);
        const auto run = render ({}, layout.file);
        ASSERT_EQ (run.exitCode, 0) << run.err;
        EXPECT_EQ (events(), reference);
    }

    // Lossless and lossy compressed files: the same notes.
    const auto referenceNotes = pitchesOf (notes());
    // Stored at 16 bits or with loss, the samples differ from the float file's, so only pitches
    // are compared, not event positions. The 16-bit WAV has its own name because writing to
    // tune.wav would replace the fixture's input.
    for (const char* file : { "tune.flac", "tune.ogg", "tune16.wav", "tune.aif" })
    {
        SCOPED_TRACE (file);
        writeAudio (folder.file (file), { signal }, rate, 16);
        const auto run = render ({}, file);
        ASSERT_EQ (run.exitCode, 0) << run.err;
        EXPECT_EQ (pitchesOf (notes()), referenceNotes);
    }
}

// Pairs command-line arguments with the parameter changes they should amount to, so one loop can
// check both the reported values and the resulting events.
struct OptionCase
{
    const char* name;
    std::vector<std::string> arguments;
    std::vector<Setting> settings;               // the same change made directly
    std::map<std::string, std::string> expected; // as --show-settings reports them
    // True demands a stream unlike the default one, which catches a setting that does nothing in
    // either run. False demands nothing; it does not claim the streams are equal.
    bool changesEvents;                          // against the default settings
};

TEST_F (RenderTranscription, EverySettingReachesTheProcessor)
{
    ASSERT_EQ (render ({}).exitCode, 0);
    const auto defaults = events();

    // "gb" checks that a flat name in lower case ends up as index 6, reported as F#, and "2" that
    // a key can be given by index. A key on its own is not expected to change the events, as the
    // default scale is chromatic and allows every note.
    const std::vector<OptionCase> cases {
        { "gain", { "--gain", "-18" }, { { "inputGain", -18.0f } }, { { "inputGain", "-18" } }, true },
        { "threshold", { "--threshold=-14" }, { { "threshold", -14.0f } }, { { "threshold", "-14" } }, true },
        { "confidence", { "--confidence", "0.99" }, { { "confidence", 0.99f } }, { { "confidence", "0.99" } }, true },
        { "smoothing", { "--smoothing", "90" }, { { "smoothing", 90.0f } }, { { "smoothing", "90" } }, true },
        { "release", { "--release", "300" }, { { "release", 300.0f } }, { { "release", "300" } }, true },
        { "stability", { "--stability", "0" }, { { "stability", 0.0f } }, { { "stability", "0" } }, false },
        { "tempo", { "--tempo", "90" }, { { "tempo", 90.0f } }, { { "tempo", "90" } }, false },
        { "key",
          { "--key", "gb", "--scale", "Major" },
          { { "key", 6.0f }, { "scale", 1.0f } },
          { { "key", "F#" }, { "scale", "Major" } },
          true },
        { "key by number", { "--key=2" }, { { "key", 2.0f } }, { { "key", "D" } }, false },
        { "scale", { "--scale", "minor" }, { { "scale", 2.0f } }, { { "scale", "Minor" } }, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto run = render (c.arguments);
        // Code 6 is accepted along with 0, since the settings line and the events are still
        // compared after such a run.
        ASSERT_TRUE (run.exitCode == 0 || run.exitCode == 6) << run.err;
        for (const auto& [id, value] : c.expected)
            EXPECT_EQ (settingValue (run.err, id), value) << id;
        const auto rendered = events();
        // No `--block` is passed, so this also relies on the binary's default block being the 512
        // samples `directEvents` uses.
        EXPECT_EQ (rendered, directEvents (signal, c.settings));
        if (c.changesEvents)
        {
            EXPECT_NE (rendered, defaults);
        }
    }
}

// --align-live lists the stream the plug-in sends with "Align live MIDI" on: every note event
// the reported latency after where the aligned take places it, the last note-off included; the
// take itself is the one --align gives without it.
TEST_F (RenderTranscription, AlignLiveListsTheDelayedStreamOfThePlugIn)
{
    ASSERT_EQ (render ({ "--align" }).exitCode, 0);
    const auto aligned = notes();
    // Events of the run without live alignment; their note-offs are counted against the delayed
    // stream further down.
    const auto plain = events();

    const auto run = render ({ "--align", "--align-live" });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ (notes(), aligned);
    EXPECT_EQ (settingValue (run.err, "alignLive"), "on");
    // Milliseconds to samples: at 48 kHz each millisecond of latency is 48 samples.
    const auto latency = (long long) std::lround (LumMIDIProcessor::alignedLatencyMs * rate / 1000.0);
    EXPECT_NE (run.err.find ("live MIDI latency: " + std::to_string (latency) + " samples at "), std::string::npos)
        << run.err;

    // `offs` takes everything that is not a note-on, all-notes-off messages included, which is why
    // its size is only bounded from below and the exact count further down filters by `isNoteOff`.
    std::vector<ListedEvent> ons, offs;
    for (const auto& e : events())
        (e.isNoteOn() ? ons : offs).push_back (e);
    ASSERT_EQ (ons.size(), aligned.size());
    for (size_t i = 0; i < aligned.size(); ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (ons[i].data1, aligned[i].pitch);
        // With a latency of 4800 samples, for example, a note aligned to 0.3 s (sample 14400)
        // would be due at 19200. One sample of slack covers the conversion from seconds.
        EXPECT_NEAR ((double) ons[i].sample, aligned[i].startSeconds * rate + (double) latency, 1.0);
    }
    // The note-offs, and the all-notes-off of the recording's start and of its end, all leave.
    EXPECT_GE (offs.size(), aligned.size());
    EXPECT_EQ (std::count_if (plain.begin(), plain.end(), [] (const auto& e) { return e.isNoteOff(); }),
               std::count_if (offs.begin(), offs.end(), [] (const auto& e) { return e.isNoteOff(); }));
    // The very last message must be delayed as well: it belongs where the final aligned note ends,
    // plus the latency.
    EXPECT_NEAR ((double) offs.back().sample,
                 (aligned.back().startSeconds + aligned.back().lengthSeconds) * rate + (double) latency, 1.0);
}

TEST_F (RenderTranscription, TempoSetsTheBeatsOfTheTakeAndTheFile)
{
    const auto run = render ({ "--tempo", "90", "-o", folder.path ("slow.mid") });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    const auto listed = notes();
    ASSERT_FALSE (listed.empty());
    // 90 BPM is 1.5 beats a second.
    for (const auto& n : listed)
        EXPECT_NEAR (n.startBeats, n.startSeconds * 1.5, 1e-5);

    juce::FileInputStream stream (folder.file ("slow.mid"));
    juce::MidiFile midi;
    ASSERT_TRUE (midi.readFrom (stream));
    juce::MidiMessageSequence tempos;
    midi.findAllTempoEvents (tempos);
    ASSERT_EQ (tempos.getNumEvents(), 1);
    // A MIDI file stores the tempo in whole microseconds per quarter note, here 666667, so the
    // value read back is off by about a third of a microsecond.
    EXPECT_NEAR (tempos.getEventPointer (0)->message.getTempoSecondsPerQuarterNote(), 60.0 / 90.0, 1e-6);
}

TEST_F (RenderTranscription, KeyAndScaleSnapNotesAsTheEngineDoes)
{
    // Each note is sung 30 cents sharp, so it is never halfway between two allowed notes.
    const std::vector<lumtest::MelodyNote> pitches { { -1, 0.3 }, { 63, 0.6 }, { -1, 0.3 }, { 64, 0.6 },
                                                     { -1, 0.3 }, { 68, 0.6 }, { -1, 0.4 } };
    std::vector<float> sharp;
    // The fraction makes each choice clear: 64.3 in C minor is 1.3 semitones from Eb (63) and 0.7
    // from F (65), so it snaps to 65. Sung at exactly 64 it would be equally far from both.
    for (const auto& n : pitches)
        lumtest::append (sharp, n.pitch < 0 ? lumtest::silence (rate, n.seconds)
                                            : lumtest::sungTone (lumtest::hzFromMidi (n.pitch + 0.3), rate, n.seconds));
    writeAudio (folder.file ("sharp.wav"), { sharp }, rate, 32);

    struct SnapCase
    {
        std::vector<std::string> arguments;
        std::vector<Setting> settings;
        std::vector<int> expected;
    };
    const std::vector<SnapCase> cases {
        { {}, {}, { 63, 64, 68 } },                                        // chromatic: nearest note
        { { "--scale", "major" }, { { "scale", 1.0f } }, { 64, 64, 69 } }, // C major: E, E, A
        { { "--scale", "minor" }, { { "scale", 2.0f } }, { 63, 65, 68 } }, // C minor: Eb, F, Ab
        { { "--key", "F#", "--scale", "major" }, { { "key", 6.0f }, { "scale", 1.0f } }, { 63, 65, 68 } }, // D#, E#, G#
        { { "--key", "A", "--scale", "minor" }, { { "key", 9.0f }, { "scale", 2.0f } }, { 64, 64, 69 } },  // as C major
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::PrintToString (c.arguments));
        const auto run = render (c.arguments, "sharp.wav");
        ASSERT_EQ (run.exitCode, 0) << run.err;
        EXPECT_EQ (pitchesOf (notes()), c.expected);
        // The pitches above show that snapping is musically right; this shows that the binary
        // passed on key and scale just as a direct parameter change does.
        EXPECT_EQ (events(), directEvents (sharp, c.settings));
    }
}

TEST_F (RenderTranscription, StateFileSetsTheStartingSettingsAndOptionsOverrideIt)
{
    // Filled by a separate processor that is gone before the binary runs, so the settings can only
    // travel through the saved bytes.
    juce::MemoryBlock state;
    {
        LumMIDIProcessor saved;
        applyDirectly (saved, { { "threshold", -30.0f }, { "release", 200.0f }, { "key", 2.0f }, { "scale", 2.0f } });
        saved.getStateInformation (state);
    }
    ASSERT_GT (state.getSize(), 0u);
    ASSERT_TRUE (folder.file ("saved.state").replaceWithData (state.getData(), state.getSize()));

    const auto run = render ({ "--state", folder.path ("saved.state"), "--key", "E" });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ (settingValue (run.err, "threshold"), "-30");
    EXPECT_EQ (settingValue (run.err, "release"), "200");
    EXPECT_EQ (settingValue (run.err, "scale"), "Minor");
    // The state holds key 2 (D); the option replaces it, while threshold, release and scale keep
    // their saved values.
    EXPECT_EQ (settingValue (run.err, "key"), "E");
    EXPECT_EQ (settingValue (run.err, "tempo"), "120");
    // The direct run loads the same state and then changes only the key to index 4, E, mirroring
    // the order the binary has to follow.
    EXPECT_EQ (events(), directEvents (signal, { { "key", 4.0f } }, 512, &state));
}

// --align (or a state saved with the switch on) moves the take's notes to where they were sung;
// the event listing, which is the live MIDI, is the same with the switch on or off.
TEST_F (RenderTranscription, AlignPlacesTheTakeWhereItWasSungAndLeavesTheEventsAlone)
{
    ASSERT_EQ (render ({}).exitCode, 0);
    const auto decidedEvents = events();
    const auto decided = notes();

    const auto run = render ({ "--align" });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ (settingValue (run.err, "align"), "on");
    EXPECT_EQ (events(), decidedEvents);
    const auto aligned = notes();
    ASSERT_EQ (pitchesOf (aligned), pitchesOf (decided));

    const auto onsets = onsetsOf (tune);
    for (size_t i = 0; i < aligned.size(); ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_NEAR (aligned[i].velocity, decided[i].velocity, 2); // decided with look-ahead, a little later
        EXPECT_NEAR (aligned[i].startSeconds, onsets[i], 0.02);
        EXPECT_LT (aligned[i].startSeconds, decided[i].startSeconds);
        if (i + 1 < aligned.size())
        {
            EXPECT_LE (aligned[i].startSeconds + aligned[i].lengthSeconds,
                       aligned[i + 1].startSeconds + 2e-6); // the CSV keeps microseconds
        }
    }

    juce::MemoryBlock state;
    {
        LumMIDIProcessor saved;
        applyDirectly (saved, { { "align", 1.0f } });
        saved.getStateInformation (state);
    }
    ASSERT_TRUE (folder.file ("aligned.state").replaceWithData (state.getData(), state.getSize()));
    const auto fromState = render ({ "--state", folder.path ("aligned.state") });
    ASSERT_EQ (fromState.exitCode, 0) << fromState.err;
    EXPECT_EQ (settingValue (fromState.err, "align"), "on");
    EXPECT_EQ (notes(), aligned);

    EXPECT_EQ (settingValue (render ({}).err, "align"), "off");
}

TEST_F (RenderTranscription, OverflowedTakeKeepsTheNotesThatFitWithAWarning)
{
    // Two pitches alternating every 50 ms at 8 kHz, with the quickest settings, make notes
    // faster than anyone sings; seven minutes of it overflow the take.
    constexpr double slowRate = 8000.0;
    const auto perNote = (size_t) (0.05 * slowRate);
    // 400 samples per pitch times 8400 pitches is 3,360,000 samples, or 420 s at 8 kHz. That is
    // 208 alternations beyond the 8192 notes expected to fit, leaving room for a few that are not
    // detected separately.
    std::vector<float> trill (perNote * 8400); // more alternations than the take holds notes
    double phase = 0.0;
    for (size_t i = 0; i < trill.size(); ++i)
    {
        // Adding up the phase step by step keeps the wave continuous where the pitch switches. The
        // integer division numbers the 400-sample stretches: even ones sound 67, odd ones 74.
        phase +=
            2.0 * juce::MathConstants<double>::pi * lumtest::hzFromMidi ((i / perNote) % 2 == 0 ? 67 : 74) / slowRate;
        trill[i] = (float) (0.5 * std::sin (phase));
    }
    writeAudio (folder.file ("trill.wav"), { trill }, slowRate, 16);

    const auto out = folder.file ("trill.mid");
    const auto run = runRender ({ folder.path ("trill.wav"), "-o", out.getFullPathName().toStdString(),
                                  "--notes=" + folder.path ("notes.csv"), "--smoothing", "0", "--stability", "0",
                                  "--release", "20" });
    // The exit code reports the overflow, yet both the MIDI file and the listing must have been
    // written, as the checks below read them.
    EXPECT_EQ (run.exitCode, 7) << run.err;
    EXPECT_NE (run.err.find ("lummidi-render: warning: the take overflowed"), std::string::npos) << run.err;
    EXPECT_NE (run.err.find ("the 8192 notes that fit were kept"), std::string::npos) << run.err;
    EXPECT_EQ (notes().size(), 8192u);

    juce::FileInputStream stream (out);
    juce::MidiFile midi;
    ASSERT_TRUE (midi.readFrom (stream));
    int noteOns = 0;
    const auto& track = *midi.getTrack (0);
    for (int i = 0; i < track.getNumEvents(); ++i)
        noteOns += track.getEventPointer (i)->message.isNoteOn() ? 1 : 0;
    // The file has to be cut at the same point as the listing, with neither holding more notes
    // than the other.
    EXPECT_EQ (noteOns, 8192);
}

} // namespace
