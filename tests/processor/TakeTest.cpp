// The take recorder and player: how note events become notes in beats, how notes become events
// again, the command ring and the request flags.

#include "ProcessorTestKit.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace proctest;

namespace
{
// Drives a processor through the test kit and compares the resulting take or MIDI messages with
// positions worked out by hand. Calls such as startRecording() and setPlaying() only ask for
// something; the next block acts on it, so the tests follow them with rig.silence(), often with
// zero samples, which handles the request without moving the position. recordChunk() feeds
// ready-made note events to the recorder, and rig.snapshot() reads the take back. Expected times
// are written as sample counts and turned into beats by d120 or exactD, so a test must load or
// record its take at the tempo that matches its factor.
constexpr double rate = 48000.0;
// 120 beats a minute are 2 beats a second, so one sample is 2 / 48000 = 1/24000 beat. A chunk of
// 2048 samples is about 0.0853 beats.
const double d120 = beatsPerSample (120.0, rate);

// At this tempo one sample is exactly 2^-15 beats at 48 kHz, so beats and samples convert
// without rounding.
constexpr double exactTempo = 2880000.0 / 32768.0;
// Follows from the tempo and the rate together: 87.890625 / (60 * 48000) = 1/32768. Changing
// either one alone makes the exact comparisons below fail, because sample boundaries would no
// longer be representable as doubles.
constexpr double exactD = 1.0 / 32768.0;

// Returns with the recording already running at position 0: the zero-sample block picks up the
// queued command but adds no time. Tests can therefore count their samples from the first chunk
// they feed.
Rig& startRecording (Rig& rig)
{
    EXPECT_TRUE (rig.processor->startRecording());
    rig.silence (0);
    EXPECT_TRUE (rig.snapshot().recording);
    return rig;
}

// Tells state changes apart by the messages they send: starting a recording, starting playback,
// reaching the end of a take and a reset each send one, while stopping a recording sends none.
int countAllNotesOff (const std::vector<Message>& messages)
{
    int n = 0;
    for (const auto& m : messages)
        n += m.isAllNotesOff() ? 1 : 0;
    return n;
}
} // namespace

//==============================================================================
TEST (Take, ANoteStartsAtTheRecordingPositionPlusItsOffset)
{
    // Twenty silent blocks of 4800 samples are 96000 samples, or 4 beats at 120. The start is
    // compared with the position read from the recorder, as adding up twenty blocks may leave a
    // rounding error; the check against 4 + 100/24000 = 4 + 1/240 allows for it.
    Rig rig;
    startRecording (rig);
    for (int i = 0; i < 20; ++i)
        rig.silence (4800);

    const auto position = Probe::recorder (*rig.processor).recordBeat();
    ASSERT_NEAR (position, 4.0, 1.0e-9);

    recordChunk (*rig.processor, events ({ event (100, 0x90, 69, 100) }), 2048);
    rig.silence (0);
    const auto take = rig.snapshot();
    ASSERT_EQ (take.notes.size(), 1u);
    EXPECT_DOUBLE_EQ (take.notes[0].startBeat, position + 100 * d120);
    EXPECT_NEAR (take.notes[0].startBeat, 4.0 + 1.0 / 240.0, 1.0e-9);
    EXPECT_EQ (take.notes[0].pitch, 69);
    EXPECT_FLOAT_EQ (take.notes[0].velocity, 100.0f / 127.0f);
}

TEST (Take, CaptureTurnsNoteEventsIntoNotes)
{
    // Start and length are in samples from the start of the chunk. A note without a note-off
    // reaches the chunk's end, so its length is 2048 minus its start: 2042 for a start at 6, 1348
    // for one at 700.
    struct Expected
    {
        int pitch;
        double startSamples;
        double lengthSamples;
        int velocity;
    };
    struct Case
    {
        const char* what;
        lum::MidiEventBuffer chunk;
        std::vector<Expected> notes; // after the chunk of 2048 samples, held notes included
    };
    const std::vector<Case> cases {
        { "one-sample note", events ({ event (50, 0x90, 60, 90), event (50, 0x80, 60, 0) }), { { 60, 50, 1, 90 } } },
        { "velocity zero ends a note",
          events ({ event (10, 0x90, 62, 40), event (30, 0x90, 62, 0) }),
          { { 62, 10, 20, 40 } } },
        { "note-off of a note not held",
          events ({ event (5, 0x80, 61, 0), event (6, 0x90, 64, 127) }),
          { { 64, 6, 2042, 127 } } },
        { "same pitch again ends the held one",
          events ({ event (0, 0x90, 65, 1), event (700, 0x90, 65, 2) }),
          { { 65, 0, 700, 1 }, { 65, 700, 1348, 2 } } },
        { "channel is ignored",
          events ({ event (20, 0x93, 67, 64), event (40, 0x8F, 67, 0) }),
          { { 67, 20, 20, 64 } } },
        { "controllers and others are ignored",
          events ({ event (0, 0xB0, 123, 0), event (1, 0xE0, 0, 64), event (2, 0xC0, 5, 0), event (3, 0x90, 70, 80) }),
          { { 70, 3, 2045, 80 } } },
        { "negative offsets count as zero", events ({ event (-40, 0x90, 72, 70) }), { { 72, 0, 2048, 70 } } },
    };

    for (const auto& c : cases)
    {
        // A fresh processor for each case, so that a note still held at the end of one case cannot
        // be ended or counted in the next.
        Rig rig;
        startRecording (rig);
        recordChunk (*rig.processor, c.chunk, 2048);
        rig.silence (0);

        const auto take = rig.snapshot();
        ASSERT_EQ (take.notes.size(), c.notes.size()) << c.what;
        for (size_t i = 0; i < c.notes.size(); ++i)
        {
            EXPECT_EQ (take.notes[i].pitch, c.notes[i].pitch) << c.what;
            // The tolerance is far below one sample, which is about 4.2e-5 beats here, so an error
            // of a single sample fails.
            EXPECT_NEAR (take.notes[i].startBeat, c.notes[i].startSamples * d120, 1.0e-12) << c.what;
            EXPECT_NEAR (take.notes[i].lengthBeats, c.notes[i].lengthSamples * d120, 1.0e-12) << c.what;
            EXPECT_FLOAT_EQ (take.notes[i].velocity, (float) c.notes[i].velocity / 127.0f) << c.what;
        }
    }
}

TEST (Take, AHeldNoteGrowsChunkByChunkAndEndsAtItsNoteOff)
{
    // A held note is already in the take and its length follows the recording position: 2048 - 10
    // = 2038 samples after the first chunk, 4086 after the second. The note-off at offset 500 of
    // the third chunk then fixes it at 4586, not at that chunk's end.
    Rig rig;
    startRecording (rig);
    recordChunk (*rig.processor, events ({ event (10, 0x90, 64, 100) }), 2048);
    rig.silence (0);
    // at() throws when the take has no notes, so a missing note fails the test instead of reading
    // past the end of the vector.
    const auto first = rig.snapshot().notes.at (0).lengthBeats;
    EXPECT_NEAR (first, 2038 * d120, 1.0e-12);

    recordChunk (*rig.processor, events ({}), 2048);
    rig.silence (0);
    const auto second = rig.snapshot().notes.at (0).lengthBeats;
    EXPECT_NEAR (second, (2038 + 2048) * d120, 1.0e-12);

    recordChunk (*rig.processor, events ({ event (500, 0x80, 64, 0) }), 2048);
    rig.silence (0);
    const auto take = rig.snapshot();
    EXPECT_NEAR (take.notes.at (0).lengthBeats, (2038 + 2048 + 500) * d120, 1.0e-12);
    EXPECT_EQ (Probe::recorder (*rig.processor).heldNoteIndex (64), -1);
    // The take's length runs on to the end of the third chunk, 6144 samples, although its only
    // note ended earlier.
    EXPECT_NEAR (take.lengthBeats, 3 * 2048 * d120, 1.0e-12);
}

TEST (Take, StoppingLeavesTheLengthAtTheRecordingPosition)
{
    Rig rig;
    startRecording (rig);
    recordChunk (*rig.processor, events ({ event (0, 0x90, 60, 100), event (100, 0x80, 60, 0) }), 2048);
    rig.silence (10000);
    // Read before the stop is requested. The block that handles the stop has zero samples, so the
    // length must come out as exactly this value: 2048 recorded samples plus 10000 silent ones,
    // 12048 in all.
    const auto before = Probe::recorder (*rig.processor).recordBeat();
    rig.processor->stopRecording();
    const auto messages = rig.silence (0);

    const auto take = rig.snapshot();
    EXPECT_FALSE (take.recording);
    EXPECT_DOUBLE_EQ (take.lengthBeats, before);
    EXPECT_NEAR (take.lengthBeats, 12048 * d120, 1.0e-12);
    ASSERT_EQ (take.notes.size(), 1u);
    EXPECT_NEAR (take.notes[0].lengthBeats, 100 * d120, 1.0e-12);
    EXPECT_EQ (countAllNotesOff (messages), 0); // stopping a recording sends no all-notes-off
}

TEST (Take, StoppingClosesHeldNotesAtTheRecordingPosition)
{
    Rig rig;
    startRecording (rig);
    // Neither note gets a note-off. The stop has to end both at sample 2048, which gives lengths
    // of 2000 and 1048 samples, and has to free both pitches.
    recordChunk (*rig.processor, events ({ event (48, 0x90, 60, 100), event (1000, 0x90, 67, 50) }), 2048);
    rig.processor->stopRecording();
    rig.silence (0);

    const auto take = rig.snapshot();
    ASSERT_EQ (take.notes.size(), 2u);
    EXPECT_NEAR (take.notes[0].startBeat + take.notes[0].lengthBeats, 2048 * d120, 1.0e-12);
    EXPECT_NEAR (take.notes[1].startBeat + take.notes[1].lengthBeats, 2048 * d120, 1.0e-12);
    EXPECT_EQ (Probe::recorder (*rig.processor).heldNoteIndex (60), -1);
    EXPECT_EQ (Probe::recorder (*rig.processor).heldNoteIndex (67), -1);
}

TEST (Take, The8193rdNoteOnEndsTheRecordingWithOverflow)
{
    // Fills the take to its limit of 8192 notes without overflowing it, then sends one more
    // note-on. That one is not stored; it ends the recording at its own position and marks the
    // take as overflowed.
    Rig rig;
    startRecording (rig);

    // 32 chunks of 256 notes each; the very last note is still held.
    for (int chunk = 0; chunk < 32; ++chunk)
    {
        lum::MidiEventBuffer buffer;
        buffer.clear();
        for (int j = 0; j < 256; ++j)
        {
            // Pitches run from 36 to 83 and velocities from 1 to 127. A velocity of 0 would be
            // read as a note-off and throw the count out.
            const auto pitch = 36 + j % 48;
            // A chunk holds up to 512 events, two for each note. The last pair sits at offsets
            // 2040 and 2044, still inside the 2048 samples.
            buffer.events[(size_t) buffer.count++] = event (8 * j, 0x90, pitch, 1 + j % 127);
            if (chunk < 31 || j < 255)
                buffer.events[(size_t) buffer.count++] = event (8 * j + 4, 0x80, pitch, 0);
        }
        recordChunk (*rig.processor, buffer, 2048);
    }
    ASSERT_EQ (Probe::recorder (*rig.processor).noteCount(), 8192);
    ASSERT_TRUE (Probe::recorder (*rig.processor).isRecording());

    // The extra note-on comes 300 samples after the 32 full chunks, at sample 65836. The last
    // stored note began at 65528 and is still held, so it is cut there with a length of 308
    // samples.
    const auto at = Probe::recorder (*rig.processor).recordBeat() + 300 * d120;
    // Pitch 90 lies outside the range used above, so this note-on cannot end a held note of the
    // same pitch.
    recordChunk (*rig.processor, events ({ event (300, 0x90, 90, 100), event (400, 0x80, 90, 0) }), 2048);
    rig.silence (0);

    const auto take = rig.snapshot();
    EXPECT_TRUE (take.overflow);
    EXPECT_FALSE (take.recording);
    ASSERT_EQ (take.notes.size(), 8192u);
    EXPECT_DOUBLE_EQ (take.lengthBeats, at);
    EXPECT_DOUBLE_EQ (take.notes.back().startBeat + take.notes.back().lengthBeats, at); // the held note ends there
    // Index 8190 is the last note that had its own note-off. Its length of 4 samples shows that
    // the overflow stretches only the note still held.
    EXPECT_NEAR (take.notes[8190].lengthBeats, 4 * d120, 1.0e-12);
    for (int p = 0; p < 128; ++p)
        ASSERT_EQ (Probe::recorder (*rig.processor).heldNoteIndex (p), -1);

    // A new recording clears the overflow.
    ASSERT_TRUE (rig.processor->startRecording());
    rig.silence (0);
    EXPECT_FALSE (rig.snapshot().overflow);
    EXPECT_TRUE (rig.snapshot().notes.empty());
}

//==============================================================================
TEST (Take, StartingPlaybackOfAnEmptyTakeOrDuringRecordingDoesNothing)
{
    // A refused start sends nothing at all, not even the all-notes-off that a real start sends.
    // That is why an empty message list is enough to show the request had no effect, both with no
    // notes and while recording.
    Rig rig;
    rig.processor->setPlaying (true);
    auto messages = rig.silence (512);
    EXPECT_TRUE (messages.empty());
    EXPECT_FALSE (rig.snapshot().playing);

    startRecording (rig);
    recordChunk (*rig.processor, events ({ event (0, 0x90, 60, 100), event (10, 0x80, 60, 0) }), 512);
    rig.processor->setPlaying (true);
    messages = rig.silence (512);
    EXPECT_TRUE (messages.empty());
    EXPECT_TRUE (rig.snapshot().recording);
    EXPECT_FALSE (rig.snapshot().playing);
}

TEST (Take, RecordingDuringPlaybackStopsThePlayback)
{
    Rig rig;
    // The first note lasts half a beat, 12000 samples, so it is still sounding after 2048. The new
    // recording must therefore silence it first, and it drops the loaded notes.
    Probe::loadTake (*rig.processor, { { 60, 1.0f, 0.0, 0.5 }, { 62, 1.0f, 0.5, 0.5 } }, 1.0, 120.0);
    rig.processor->setPlaying (true);
    rig.silence (2048);
    ASSERT_TRUE (rig.snapshot().playing);

    ASSERT_TRUE (rig.processor->startRecording());
    const auto messages = rig.silence (512);
    const auto take = rig.snapshot();
    EXPECT_TRUE (take.recording);
    EXPECT_FALSE (take.playing);
    EXPECT_TRUE (take.notes.empty());
    ASSERT_FALSE (messages.empty());
    EXPECT_TRUE (messages[0].isAllNotesOff());
    EXPECT_TRUE (noteOns (messages).empty());
}

TEST (Take, PlaybackEndsWithAnAllNotesOffAtTheFirstSampleAtOrAfterTheEnd)
{
    // The expected sample is the length times 32768, rounded up. Half a sample past 8 beats is
    // 262144.5 and ends at 262145; a quarter of a sample before 8 beats is 262143.75 and ends at
    // 262144.
    struct Case
    {
        double lengthBeats;
        long long expectedSample;
    };
    const std::vector<Case> cases {
        { 8.0, 262144 }, { 8.0 + 0.5 * exactD, 262145 }, { 8.0 - 0.25 * exactD, 262144 }, { 0.75, 24576 },
        { 0.25, 8192 }, // the take ends where its note ends
    };

    for (const auto& c : cases)
    {
        Rig rig;
        Probe::loadTake (*rig.processor, { { 60, 1.0f, 0.0, 0.25 } }, c.lengthBeats, exactTempo);
        rig.processor->setPlaying (true);

        std::vector<Message> all;
        // Bounds the loop, so playback that never ends fails the check below instead of hanging.
        // The longest case ends at 262145, well inside it.
        while (rig.position < 300000)
        {
            auto messages = rig.silence (1000);
            all.insert (all.end(), messages.begin(), messages.end());
            if (! rig.snapshot().playing)
                break;
        }
        EXPECT_FALSE (rig.snapshot().playing) << c.lengthBeats;
        ASSERT_EQ (countAllNotesOff (all), 2) << c.lengthBeats; // the start and the end
        long long endedAt = -1;
        // Keeps the sample of the last all-notes-off, which is the one at the end, since the first
        // belongs to the start.
        for (const auto& m : all)
            if (m.isAllNotesOff())
                endedAt = m.sample;
        EXPECT_EQ (endedAt, c.expectedSample) << c.lengthBeats;
        EXPECT_LE (all.back().sample, c.expectedSample) << c.lengthBeats;
        // Holds for the 0.25 case too, where the note and the take end on the same sample: the
        // note gets its own note-off just once.
        EXPECT_EQ (noteOffs (all).size(), 1u) << c.lengthBeats;
        // The playhead stops at the take's length itself, not at the sample rounded up from it,
        // hence the exact comparison.
        EXPECT_EQ (rig.snapshot().playheadBeat, c.lengthBeats);
        // The block that ended the take is the one containing the end.
        EXPECT_EQ (rig.position, (c.expectedSample / 1000 + 1) * 1000) << c.lengthBeats;
    }
}

TEST (Take, ANoteAtThePlayheadPlaysAndANoteEndingAtTheSpanEndWaits)
{
    // Calls playbackEvents() directly to see single spans. A span includes its first sample but
    // not its end: over samples 0 to 99 note 60 starts, and its end at sample 100 belongs to the
    // next span. Each call moves the playhead on, so the second one begins at 100.
    Rig rig;
    Probe::loadTake (*rig.processor, { { 60, 1.0f, 0.0, 100 * exactD }, { 62, 1.0f, 100 * exactD, 50 * exactD } }, 1.0,
                     exactTempo);
    rig.processor->setPlaying (true);
    rig.silence (0); // handles the command; the playhead is at 0

    lum::MidiEventBuffer first;
    first.clear();
    Probe::recorder (*rig.processor).playbackEvents (100, first);
    ASSERT_EQ (first.count, 1);
    EXPECT_EQ (first.events[0].status, 0x90);
    EXPECT_EQ (first.events[0].data1, 60);
    EXPECT_EQ (first.events[0].offset, 0);

    lum::MidiEventBuffer second;
    second.clear();
    Probe::recorder (*rig.processor).playbackEvents (100, second);
    ASSERT_EQ (second.count, 3);               // in take order, before the block's sort
    EXPECT_EQ (second.events[0].status, 0x80); // note 60 ended exactly at the previous span's end
    EXPECT_EQ (second.events[0].data1, 60);
    EXPECT_EQ (second.events[0].offset, 0);
    EXPECT_EQ (second.events[1].status, 0x90); // note 62 starts exactly at this span's playhead
    EXPECT_EQ (second.events[1].data1, 62);
    EXPECT_EQ (second.events[1].offset, 0);
    EXPECT_EQ (second.events[2].status, 0x80);
    EXPECT_EQ (second.events[2].data1, 62);
    // Note 62 ends at sample 100 + 50 = 150, which is offset 50 in the span that began at 100.
    EXPECT_EQ (second.events[2].offset, 50);
}

TEST (Take, PlaybackRoundsVelocitiesAndPositionsAndKeepsTheTakeTempo)
{
    // Velocity is scaled by 127, rounded and then limited to 1 to 127: 0.5 gives 63.5 and so 64,
    // while 0.001 gives 0.127 and is raised to 1, as a note-on with velocity 0 would mean a
    // note-off. A start at 4095.5 would round to 4096, the first sample of the next chunk, and is
    // held at 4095.
    struct Case
    {
        float velocity;
        double startSamples;
        int expectedVelocity;
        long long expectedSample;
    };
    const std::vector<Case> cases {
        { 1.0f, 0.0, 127, 0 },
        { 0.5f, 10.5, 64, 11 },                 // halves away from zero
        { 0.001f, 20.49, 1, 20 },               // never below 1
        { 100.0f / 127.0f, 4095.5, 100, 4095 }, // rounded up past its chunk: clamped into it
        { 2.0f, 30.0, 127, 30 },                // never above 127
    };
    // The take's own tempo sets the pace, whatever the tempo parameter says.
    const auto d = exactD;
    // The notes share one pitch but last only 2 samples, so none overlaps another. They go in as
    // listed, with the one at 4095.5 before the one at 30, so the take itself is not in order of
    // position.
    std::vector<Note> notes;
    for (const auto& c : cases)
        notes.push_back ({ 70, c.velocity, c.startSamples * d, 2.0 * d });

    Rig rig;
    rig.set ("tempo", 200.0f);
    Probe::loadTake (*rig.processor, notes, 1.0, exactTempo);
    rig.processor->setPlaying (true);
    const auto messages = noteOns (rig.silence (8192));

    // The output is in position order.
    auto expected = cases;
    std::sort (expected.begin(), expected.end(),
               [] (const Case& a, const Case& b) { return a.expectedSample < b.expectedSample; });
    ASSERT_EQ (messages.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ (messages[i].data2, expected[i].expectedVelocity) << i;
        EXPECT_EQ (messages[i].sample, expected[i].expectedSample) << i;
    }
    // 8192 samples at the take's tempo are 0.25 beats; at the parameter's 200 they would be about
    // 0.57.
    EXPECT_NEAR (rig.snapshot().playheadBeat, 8192 * d, 1.0e-12);
    EXPECT_DOUBLE_EQ (rig.snapshot().tempo, exactTempo);
}

//==============================================================================
TEST (Take, TheRingHoldsSixtyFourCommands)
{
    // No block runs inside the loop, so nothing drains the ring and the 65th command is refused.
    Rig rig;
    for (int i = 0; i < 64; ++i)
        ASSERT_TRUE (rig.processor->startRecording()) << i;
    EXPECT_FALSE (rig.processor->startRecording());

    // A full ring drops playback requests silently too.
    rig.processor->setPlaying (true);

    const auto messages = rig.silence (256);
    EXPECT_EQ (countAllNotesOff (messages), 1); // one recording starts, the other 63 are ignored
    EXPECT_TRUE (rig.snapshot().recording);
    EXPECT_TRUE (rig.processor->startRecording()); // the block emptied the ring
}

TEST (Take, StopPlaybackThenRecordInOneBlockStartsTheRecording)
{
    Rig rig;
    Probe::loadTake (*rig.processor, { { 60, 1.0f, 0.0, 1.0 } }, 2.0, 120.0);
    rig.processor->setPlaying (true);
    rig.silence (1024);
    ASSERT_TRUE (rig.snapshot().playing);

    // The stop must be acted on before the start, since one block handles both. The two
    // all-notes-offs at its first sample are one for the playback that stops and one for the
    // recording that begins.
    rig.processor->setPlaying (false);
    ASSERT_TRUE (rig.processor->startRecording());
    const auto at = rig.position;
    const auto messages = rig.run (lumtest::sungTone (440.0, rate, 2048.0 / rate), 2048);

    const auto take = rig.snapshot();
    EXPECT_TRUE (take.recording);
    EXPECT_FALSE (take.playing);
    ASSERT_GE (messages.size(), 2u);
    EXPECT_TRUE (messages[0].isAllNotesOff());
    EXPECT_TRUE (messages[1].isAllNotesOff());
    EXPECT_EQ (messages[0].sample, at);
    EXPECT_EQ (messages[1].sample, at);
    EXPECT_TRUE (noteOns (messages).empty());
}

TEST (Take, ClearingEmptiesTheTakeAndStopsEverything)
{
    Rig rig;
    startRecording (rig);
    // The note is left held, so clearing has to deal with an unfinished note as well as a running
    // recording.
    recordChunk (*rig.processor, events ({ event (0, 0x90, 60, 100) }), 2048);
    rig.processor->clearTake();
    const auto messages = rig.silence (256);

    const auto take = rig.snapshot();
    EXPECT_TRUE (take.notes.empty());
    EXPECT_FALSE (take.recording || take.playing || take.overflow);
    EXPECT_EQ (take.lengthBeats, 0.0);
    EXPECT_EQ (take.playheadBeat, 0.0);
    EXPECT_EQ (countAllNotesOff (messages), 1);
}

TEST (Take, ClearingWithAFullRingStopsRecordingAndKeepsTheNotes)
{
    Rig rig;
    startRecording (rig);
    recordChunk (*rig.processor, events ({ event (0, 0x90, 60, 100), event (100, 0x80, 60, 0) }), 2048);
    // Playback requests take up ring places even while a recording runs; they are judged only when
    // a block handles them.
    for (int i = 0; i < 64; ++i)
        rig.processor->setPlaying (true);
    ASSERT_FALSE (rig.processor->startRecording()); // the ring is full

    rig.processor->clearTake(); // cannot be queued: turns into a reset request
    ASSERT_TRUE (Probe::resetPending (*rig.processor));

    // The reset comes first in the block: the recording stops and its notes stay. The queued
    // commands are handled after it; a stopped take with notes then starts playing.
    const auto messages = rig.silence (256);
    ASSERT_FALSE (messages.empty());
    EXPECT_TRUE (messages[0].isAllNotesOff());
    EXPECT_FALSE (Probe::resetPending (*rig.processor));

    const auto take = rig.snapshot();
    EXPECT_FALSE (take.recording);
    ASSERT_EQ (take.notes.size(), 1u);
    EXPECT_EQ (take.notes[0].pitch, 60);
    EXPECT_NEAR (take.notes[0].lengthBeats, 100 * d120, 1.0e-12);
    // The length stays at the recording position of 2048 samples, not at the note's end at 100.
    // This also leaves the take still playing after the 256 samples of this block.
    EXPECT_NEAR (take.lengthBeats, 2048 * d120, 1.0e-12);
    EXPECT_TRUE (take.playing);
    EXPECT_TRUE (rig.processor->startRecording());
}

TEST (Take, ARequestSetTwiceBeforeABlockActsOnce)
{
    // Four calls give two messages, because a stop and a reset are flags rather than queued
    // commands. Both send their all-notes-off even with nothing playing, and the silent second
    // block shows that the flags were cleared.
    Rig rig;
    rig.processor->setPlaying (false);
    rig.processor->setPlaying (false);
    rig.processor->reset();
    rig.processor->reset();
    const auto messages = rig.silence (128);
    EXPECT_EQ (countAllNotesOff (messages), 2); // one for the reset, one for the stop
    EXPECT_TRUE (rig.silence (128).empty());
}

TEST (Take, SnapshotShowsARestoredTakeThatIsStillWaiting)
{
    // No block runs between staging and the snapshot, so the processor has not yet taken the
    // restored notes over. The snapshot must show them rather than the loaded take with its single
    // note at pitch 60.
    Rig rig;
    Probe::loadTake (*rig.processor, { { 60, 1.0f, 0.0, 1.0 } }, 1.0, 120.0);
    Probe::stageRestore (*rig.processor, { { 72, 0.5f, 1.0, 2.0 }, { 74, 0.25f, 3.0, 0.5 } }, 3.5, 90.0);

    const auto take = rig.snapshot();
    ASSERT_EQ (take.notes.size(), 2u);
    EXPECT_EQ (take.notes[0].pitch, 72);
    EXPECT_FLOAT_EQ (take.notes[0].velocity, 0.5f);
    EXPECT_DOUBLE_EQ (take.notes[1].startBeat, 3.0);
    EXPECT_DOUBLE_EQ (take.notes[1].lengthBeats, 0.5);
    EXPECT_DOUBLE_EQ (take.lengthBeats, 3.5);
    EXPECT_DOUBLE_EQ (take.tempo, 90.0);
    EXPECT_FALSE (take.playing || take.recording);
}
