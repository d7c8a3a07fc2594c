// The take recorder on its own: beat arithmetic of recording, the take-full rule, playback
// offsets and the take commands, driven chunk by chunk with hand-made event buffers and a hooks
// object that counts what the recorder asks of the rest of the processor.
//
// Every rate/tempo pair below makes one sample an exact power of two of a beat, so every beat
// the recorder computes is exact and compared with ==.

#include "ProcessorEvents.h"
#include "TakeRecorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace
{
using lum::MidiEventBuffer;
using lum::TakeNote;
using lum::TakeRecorder;

constexpr double exactRate = 48000.0;
// 2880000 is 48000 * 60, the samples in a minute, so tempo / (rate * 60) leaves 1 / 32768 with no
// rounding; the tempo itself, 87.890625, is exact in binary too. Change the rate or the tempo
// alone and the == comparisons below lose their ground.
constexpr double exactTempo = 2880000.0 / 32768.0; // 2^-15 beats per sample at 48 kHz
constexpr double exactD = 1.0 / 32768.0;

// Counts the recorder's calls; when `releasedPitch` is set, every release appends that pitch's
// note-off at `releasedOffset`, as the engine would for a note it still sounds.
struct CountingHooks : TakeRecorder::Hooks
{
    int releases = 0;
    int silences = 0;
    // Negative means nothing sounds: a release is then counted but adds no event.
    int releasedPitch = -1;
    int releasedOffset = 0;

    // Counts before it looks at the pitch, so a test can check that a release was asked for even
    // when there was no note to end.
    void releaseSoundingNotes (MidiEventBuffer& out) noexcept override
    {
        ++releases;
        if (releasedPitch >= 0)
            lumevents::emit (out, releasedOffset, lumevents::noteOff, releasedPitch, 0);
    }

    void silencePreview() noexcept override { ++silences; }
};

// An event and, beside it, where the voice began or ended the note (relative to the event).
struct Event
{
    // In samples from the start of the chunk or block the event belongs to.
    int offset;
    int status;
    int data1;
    int data2;
    // In samples from offset, negative when the voice was earlier: offset 100 with voice -150
    // means 50 samples before the chunk began. 0 puts the voice at the event itself.
    int voice = 0;

    // Compares the voice position as well, so each test that compares event lists also checks that
    // the recorder left the voice offsets alone.
    bool operator== (const Event&) const = default;
};

// Lets a failed comparison print its events readably. Hex stays set on a stream until it is
// changed back, so dec must follow the status or the data bytes would print in hex too.
std::ostream& operator<< (std::ostream& os, const Event& e)
{
    return os << "{" << e.offset << ", 0x" << std::hex << e.status << std::dec << ", " << e.data1 << ", " << e.data2
              << ", voice " << e.voice << "}";
}

Event on (int offset, int pitch, int velocity)
{
    return { offset, lumevents::noteOn, pitch, velocity };
}
Event off (int offset, int pitch)
{
    return { offset, lumevents::noteOff, pitch, 0 };
}
Event sungOn (int offset, int pitch, int velocity, int voice)
{
    return { offset, lumevents::noteOn, pitch, velocity, voice };
}
Event sungOff (int offset, int pitch, int voice)
{
    return { offset, lumevents::noteOff, pitch, 0, voice };
}
Event allNotesOff (int offset)
{
    return { offset, lumevents::controlChange, lumevents::allNotesOffController, 0 };
}

// Emits the events in the order given, each with its voice offset, which eventsOf reads back from
// the array beside the events.
std::unique_ptr<MidiEventBuffer> bufferOf (const std::vector<Event>& events)
{
    auto buffer = std::make_unique<MidiEventBuffer>();
    buffer->clear();
    for (const auto& e : events)
        lumevents::emit (*buffer, e.offset, e.status, e.data1, e.data2, e.voice);
    return buffer;
}

// Reads only the first count entries. The voice offset of an event sits at the same index in a
// separate array, so the two must be walked together.
std::vector<Event> eventsOf (const MidiEventBuffer& buffer)
{
    std::vector<Event> out;
    for (int i = 0; i < buffer.count; ++i)
    {
        const auto& e = buffer.events[(size_t) i];
        out.push_back ({ e.offset, e.status, e.data1, e.data2, buffer.voiceOffsets[(size_t) i] });
    }
    return out;
}

// A recorder prepared at `rate`, its hooks beside it.
struct Recorder
{
    // Must stay declared before take: members are built in this order and destroyed in reverse, so
    // the hooks exist when the recorder is given them and outlive it.
    CountingHooks hooks;
    std::unique_ptr<TakeRecorder> take = std::make_unique<TakeRecorder> (hooks);

    explicit Recorder (double rate = exactRate) { take->prepare (rate); }

    // Runs one transport command against an empty buffer and returns what the recorder put there,
    // the events due ahead of the block's own. The tempo is the one current at the time of the
    // command; whether it is used depends on the command.
    std::vector<Event> command (int command, double tempo, bool* suppressOut = nullptr)
    {
        auto prefix = bufferOf ({});
        // Starts false, so a true that comes back was set by the recorder.
        bool suppress = false;
        take->handleCommand (command, *prefix, suppress, tempo);
        if (suppressOut != nullptr)
            *suppressOut = suppress;
        return eventsOf (*prefix);
    }

    // Records one chunk and returns the buffer as the recorder left it: the same events while
    // recording goes on, with more appended when the take fills up.
    std::vector<Event> chunk (int count, const std::vector<Event>& events)
    {
        auto buffer = bufferOf (events);
        take->recordChunk (*buffer, count);
        return eventsOf (*buffer);
    }
};

// What a note should be, in samples of the recording clock: start sample and length in samples
// (fractions of a sample never occur at these tempos).
struct ExpectedNote
{
    int pitch;
    // As a MIDI value from 1 to 127; the take holds it divided by 127.
    int velocity;
    int startSample;
    int lengthSamples;
};

// Compares the whole take, held notes included. The count is asserted first because it guards the
// indexing below; a failed assertion leaves only this helper, and the calling test goes on.
void expectNotes (const TakeRecorder& take, const std::vector<ExpectedNote>& expected, double d,
                  const std::string& where)
{
    ASSERT_EQ (take.noteCount(), (int) expected.size()) << where;
    for (size_t i = 0; i < expected.size(); ++i)
    {
        const auto& n = take.note ((int) i);
        const auto& x = expected[i];
        EXPECT_EQ (n.pitch, x.pitch) << where << ", note " << i;
        EXPECT_EQ (n.velocity, (float) x.velocity / 127.0f) << where << ", note " << i;
        // Exact equality is sound here because d is a power of two: multiplying a whole sample
        // number by it only changes the exponent.
        EXPECT_EQ (n.startBeat, x.startSample * d) << where << ", note " << i;
        EXPECT_EQ (n.lengthBeats, x.lengthSamples * d) << where << ", note " << i;
    }
}

//==============================================================================
// One chunk of a recording and the whole take as it must look afterwards.
struct RecordStep
{
    // Length in samples, which moves the clock on even when there are no events.
    int count;
    std::vector<Event> events;
    // The entire take, not just what this chunk added. A note still held has a length that reaches
    // the clock at the chunk's end.
    std::vector<ExpectedNote> after;
};

struct RecordCase
{
    const char* name;
    double rate;
    double tempo;
    std::vector<RecordStep> steps;
};

// Each case gets a fresh recorder, starts a recording at its own tempo and checks the take after
// every chunk, so a wrong length in the middle of a held note shows up even if the note-off would
// later put it right.
TEST (TakeRecorder, RecordsNoteEventsAsBeatsAtTheCapturedTempo)
{
    // Expected samples count from the start of the recording, while event offsets count from their
    // chunk. In the second case the note-on at 3 follows 256 silent samples, so it starts at 259
    // and lasts 100 - 3 = 97. The held note from 100 has 156 samples after the first chunk, 284
    // after the second, and ends at 384 + 16 = 400 with 300.
    const std::vector<RecordCase> cases {
        { "a note inside one chunk starts at its offset and ends at its note-off",
          exactRate,
          exactTempo,
          { { 256, { on (10, 60, 100), off (50, 60) }, { { 60, 100, 10, 40 } } } } },
        { "the clock moves on by each chunk's length, so later offsets land after it",
          exactRate,
          exactTempo,
          { { 256, {}, {} }, { 128, { on (3, 62, 90), off (100, 62) }, { { 62, 90, 259, 97 } } } } },
        { "a note ended at the sample it began lasts one sample",
          exactRate,
          exactTempo,
          { { 64, { on (20, 65, 1), off (20, 65) }, { { 65, 1, 20, 1 } } } } },
        { "a held note grows chunk by chunk up to the clock, then ends at its note-off",
          exactRate,
          exactTempo,
          { { 256, { on (100, 64, 127) }, { { 64, 127, 100, 156 } } },
            { 128, {}, { { 64, 127, 100, 284 } } },
            { 64, { off (16, 64) }, { { 64, 127, 100, 300 } } },
            { 64, {}, { { 64, 127, 100, 300 } } } } },
        { "a note held at a chunk's last sample still lasts at least one sample",
          exactRate,
          exactTempo,
          { { 32, { on (31, 50, 40) }, { { 50, 40, 31, 1 } } } } },
        { "a note-on of a held pitch ends the held note there first",
          exactRate,
          exactTempo,
          { { 128, { on (0, 60, 100), on (20, 60, 50), off (30, 60) }, { { 60, 100, 0, 20 }, { 60, 50, 20, 10 } } } } },
        { "a note-on of another pitch leaves the held note sounding",
          exactRate,
          exactTempo,
          { { 128,
              { on (0, 60, 100), on (20, 67, 50), off (30, 67) },
              { { 60, 100, 0, 128 }, { 67, 50, 20, 10 } } } } },
        { "a note-off of a pitch that is not held changes nothing",
          exactRate,
          exactTempo,
          { { 64, { off (5, 61), on (8, 61, 70), off (9, 62) }, { { 61, 70, 8, 56 } } } } },
        { "a negative offset counts as the chunk's first sample",
          exactRate,
          exactTempo,
          { { 64, {}, {} }, { 64, { on (-5, 72, 10), off (6, 72) }, { { 72, 10, 64, 6 } } } } },
        { "a velocity-0 note-on ends the held note like a note-off",
          exactRate,
          exactTempo,
          { { 64, { on (4, 60, 80), on (12, 60, 0) }, { { 60, 80, 4, 8 } } } } },
        { "44.1 kHz with its own exact tempo",
          44100.0,
          2646000.0 / 32768.0,
          { { 441, { on (400, 48, 64) }, { { 48, 64, 400, 41 } } },
            { 100, { off (59, 48) }, { { 48, 64, 400, 100 } } } } },
        { "a faster tempo gives twice the beats per sample",
          exactRate,
          2.0 * exactTempo,
          { { 100, { on (10, 70, 30), off (90, 70) }, { { 70, 30, 10, 80 } } } } },
    };

    for (const auto& c : cases)
    {
        Recorder r (c.rate);
        r.command (TakeRecorder::startRecordingCommand, c.tempo);
        const auto d = c.tempo / (c.rate * 60.0);
        // Asserted before any chunk, since all expected beats below are scaled by d; if the
        // recorder used another value, each of them would fail for that one reason.
        ASSERT_EQ (r.take->beatsPerSample(), d) << c.name;

        int clock = 0;
        for (size_t s = 0; s < c.steps.size(); ++s)
        {
            const auto& step = c.steps[s];
            const auto out = r.chunk (step.count, step.events);
            // Moved on before the checks, because the recorder's clock stands at the end of the
            // chunk once the chunk is recorded.
            clock += step.count;
            const auto where = std::string (c.name) + ", after chunk " + std::to_string (s);

            EXPECT_EQ (out, step.events) << where << ": recording leaves the chunk's events as they are";
            EXPECT_TRUE (r.take->isRecording()) << where;
            EXPECT_EQ (r.take->recordBeat(), clock * d) << where;
            // The take is as long as the recording, silence included, not just as long as its last
            // note.
            EXPECT_EQ (r.take->lengthBeats(), clock * d) << where;
            expectNotes (*r.take, step.after, d, where);
        }
    }
}

//==============================================================================
// Aligned recording: one chunk recorded with the switch as given, and the take afterwards.
struct AlignStep
{
    // The switch position for this chunk. A step that differs from the one before it turns the
    // switch over between chunks, possibly while a note is held.
    bool align;
    int count;
    std::vector<Event> events;
    std::vector<ExpectedNote> after;
};

// Runs the chunks as the plain recording test does, but sets the align switch before each one. A
// note's place is then clock + offset + voice, limited by the start of the recording and by the
// note before it.
TEST (TakeRecorder, AlignedNotesLieWhereTheVoiceWasWithoutOverlapOrStartingBeforeTheRecording)
{
    // In the second case the note-on gives 256 + 100 - 150 = 206 and the note-off 512 + 50 - 30 =
    // 532, so 326 samples. Where a start would fall at 130 - 200 = -70, before the earlier note at
    // 100, that note keeps one sample and the new one starts at 101. A note keeps the mode it
    // began in: begun with the switch off, it ends at 256 + 100 = 356 and ignores the voice's -40.
    const struct
    {
        const char* name;
        std::vector<AlignStep> steps;
    } cases[] {
        { "off: the voice positions are ignored",
          { { false, 256, { sungOn (100, 60, 90, -150), sungOff (200, 60, -30) }, { { 60, 90, 100, 100 } } } } },
        { "on: a note starts and ends where the voice did",
          { { true, 256, {}, {} },
            { true, 256, { sungOn (100, 60, 90, -150) }, { { 60, 90, 206, 306 } } },
            { true, 256, { sungOff (50, 60, -30) }, { { 60, 90, 206, 326 } } } } },
        { "a note the voice began before the recording starts at its first sample",
          { { true, 256, { sungOn (40, 62, 80, -500) }, { { 62, 80, 0, 256 } } } } },
        { "a legato change: the old note ends where the new one begins",
          { { true, 256, { sungOn (10, 60, 100, 0) }, { { 60, 100, 10, 246 } } },
            { true,
              256,
              { sungOff (200, 60, -120), sungOn (200, 62, 95, -120) },
              { { 60, 100, 10, 326 }, { 62, 95, 336, 176 } } } } },
        { "a start before the previous note's end moves that end back to it",
          { { true,
              512,
              { sungOn (0, 60, 100, 0), sungOff (300, 60, 0), sungOn (310, 62, 100, -50) },
              { { 60, 100, 0, 260 }, { 62, 100, 260, 252 } } } } },
        { "a start before the previous note's start leaves that note one sample",
          { { true,
              256,
              { sungOn (100, 60, 100, 0), sungOff (120, 60, 0), sungOn (130, 62, 100, -200) },
              { { 60, 100, 100, 1 }, { 62, 100, 101, 155 } } } } },
        { "the same pitch again: the held note ends where the voice began the new one",
          { { true,
              256,
              { sungOn (0, 60, 100, 0), sungOn (100, 60, 70, -50) },
              { { 60, 100, 0, 50 }, { 60, 70, 50, 206 } } } } },
        { "switched on during a note: that note ends where it was decided, the next is aligned",
          { { false, 256, { on (10, 60, 100) }, { { 60, 100, 10, 246 } } },
            { true,
              256,
              { sungOff (100, 60, -40), sungOn (150, 64, 100, -20) },
              { { 60, 100, 10, 346 }, { 64, 100, 386, 126 } } } } },
        { "switched off during a note: that note ends where the voice left, the next is decided",
          { { true, 256, { sungOn (10, 60, 100, -10) }, { { 60, 100, 0, 256 } } },
            { false,
              256,
              { sungOff (100, 60, -40), sungOn (150, 64, 100, -60) },
              { { 60, 100, 0, 316 }, { 64, 100, 406, 106 } } } } },
    };

    for (const auto& c : cases)
    {
        Recorder r;
        r.command (TakeRecorder::startRecordingCommand, exactTempo);
        int clock = 0;
        for (size_t s = 0; s < c.steps.size(); ++s)
        {
            const auto& step = c.steps[s];
            // Set before the chunk, so it governs the notes that begin in it; a note already held
            // goes on by the setting it started with.
            r.take->setAlignToVoice (step.align);
            const auto out = r.chunk (step.count, step.events);
            clock += step.count;
            const auto where = std::string (c.name) + ", after chunk " + std::to_string (s);
            EXPECT_EQ (out, step.events) << where << ": the live events stay as they are";
            EXPECT_EQ (r.take->lengthBeats(), clock * exactD) << where;
            expectNotes (*r.take, step.after, exactD, where);
        }
    }
}

//==============================================================================
// Fills the take to exactly maxTakeNotes, the last note left held; returns the clock in samples.
int fillTake (Recorder& r, int heldPitch)
{
    // Pair k takes samples 2k and 2k + 1, so 256 pairs fill offsets 0 to 511 of a 512-sample
    // chunk, and each note is over before the next one starts.
    constexpr int pairsPerChunk = 256; // 512 events, the buffer's capacity
    int clock = 0;
    int recorded = 0;

    // Stops one note short of the limit to leave room for the held note. The last chunk may carry
    // fewer pairs but has the full length, so the clock gains 512 either way.
    while (recorded < lum::maxTakeNotes - 1)
    {
        std::vector<Event> events;
        for (int k = 0; k < pairsPerChunk && recorded < lum::maxTakeNotes - 1; ++k, ++recorded)
        {
            // Pitches run from 40 to 79, so a held pitch outside that range is not mixed up with
            // these notes.
            events.push_back (on (2 * k, 40 + k % 40, 100));
            events.push_back (off (2 * k + 1, 40 + k % 40));
        }
        r.chunk (2 * pairsPerChunk, events);
        clock += 2 * pairsPerChunk;
    }

    // The held note begins 2 samples into an 8-sample chunk, 6 samples before the returned clock.
    // The take is now full but still recording: it is the next note-on that overflows.
    r.chunk (8, { on (2, heldPitch, 90) });
    return clock + 8;
}

// Overflow has two different times: the take ends at the note-on that did not fit, while the
// events that silence the output go to the chunk's last sample. For a chunk of 64 with the
// overflow at 7, the take ends at clock + 7, the held note lasts 6 + 7 = 13 samples, and the
// closing events lie at 63.
TEST (TakeRecorder, AFullTakeStopsRecordingAndEndsEverythingAtTheChunksLastSample)
{
    struct Case
    {
        int count;
        int overflowOffset;
    };

    // Covers the overflow inside a chunk, at its first sample, at its last sample, and in a chunk
    // of one sample, where first and last are the same.
    const std::vector<Case> cases { { 64, 7 }, { 64, 0 }, { 64, 63 }, { 1, 0 }, { 480, 100 } };

    constexpr int heldPitch = 80;
    // Differs from the held pitch and from the pitches in the overflowing chunk, so the note-off
    // it causes can only have come from the hook.
    constexpr int releasedPitch = 70;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "chunk of " << c.count << ", overflowing note-on at " << c.overflowOffset);

        Recorder r;
        r.command (TakeRecorder::startRecordingCommand, exactTempo);
        const auto clock = fillTake (r, heldPitch);
        ASSERT_EQ (r.take->noteCount(), lum::maxTakeNotes);
        ASSERT_TRUE (r.take->isRecording());
        ASSERT_FALSE (r.take->hasOverflowed());

        const auto heldStart = r.take->note (lum::maxTakeNotes - 1).startBeat;
        // Starting the recording already asked for one release, so the test counts from here.
        const auto releasesBefore = r.hooks.releases;
        r.hooks.releasedPitch = releasedPitch;
        r.hooks.releasedOffset = 0; // wherever the engine puts it, the recorder moves it

        // The note-on that does not fit, and events after it that must not be recorded.
        const std::vector<Event> chunk { on (c.overflowOffset, 60, 100), off (c.overflowOffset, heldPitch),
                                         on (c.overflowOffset, 61, 100) };
        const auto out = r.chunk (c.count, chunk);

        const auto stopBeat = (clock + c.overflowOffset) * exactD;
        EXPECT_FALSE (r.take->isRecording());
        EXPECT_TRUE (r.take->hasOverflowed());
        EXPECT_EQ (r.take->noteCount(), lum::maxTakeNotes);
        EXPECT_EQ (r.take->lengthBeats(), stopBeat);
        EXPECT_EQ (r.take->recordBeat(), clock * exactD) << "the clock does not move in the chunk that stops";
        // -1 means the pitch is not held.
        EXPECT_EQ (r.take->heldNoteIndex (heldPitch), -1);
        EXPECT_EQ (r.take->note (lum::maxTakeNotes - 1).lengthBeats, std::max (stopBeat - heldStart, exactD))
            << "the held note ends where the take filled up";
        EXPECT_EQ (r.hooks.releases, releasesBefore + 1);

        // The live events all stay, even those that were not recorded. The closing events must
        // come after them: with the overflow at 63 of 64 the offsets are equal, and only the order
        // makes the all-notes-off follow the last note-on.
        auto expected = chunk;
        expected.push_back (off (c.count - 1, releasedPitch));
        expected.push_back (allNotesOff (c.count - 1));
        EXPECT_EQ (out, expected);
    }
}

//==============================================================================
struct PlaybackCase
{
    const char* name;
    int blockSize;
    // Pitch, velocity from 0 to 1, start and length.
    std::vector<TakeNote> notes; // beats given in samples, scaled by exactD below
    // May be fractional, to test how the take's end is rounded to a sample.
    double lengthSamples;
    // The last block listed must be the one in which the take ends, since playback is expected to
    // stop there and not before.
    std::vector<std::vector<Event>> blocks; // the events of each block, in order
};

TEST (TakeRecorder, PlaysTheTakeBackAtSampleOffsetsAndEndsWithAllNotesOff)
{
    // Offsets are rounded in take time, then made relative to the block: 50.5 becomes 51, which is
    // 19 in the second block of 32, and the end 53.75 becomes 54, which is 22. Velocities are
    // scaled by 127 and rounded, 0.5 giving 64, but 0.001 is raised to 1 because a note-on of
    // velocity 0 would mean a note-off. A take ending right on a block's end puts its
    // all-notes-off at the last sample, 15 for a block of 16.
    const std::vector<PlaybackCase> cases {
        { "notes inside one block, take end in a later one",
          64,
          { { 60, 100.0f / 127.0f, 10, 20 }, { 62, 0.5f, 40, 16 } },
          100,
          { { on (10, 60, 100), off (30, 60), on (40, 62, 64), off (56, 62) }, { allNotesOff (36) } } },
        { "a note across a block boundary; a start on the boundary belongs to the later block",
          32,
          { { 60, 1.0f, 20, 40 }, { 64, 0.001f, 64, 8 } },
          80,
          { { on (20, 60, 127) }, { off (28, 60) }, { on (0, 64, 1), off (8, 64), allNotesOff (16) } } },
        { "half-sample beats round half away from zero",
          32,
          { { 67, 0.25f, 50.5, 3.25 } },
          96,
          { {}, { on (19, 67, 32), off (22, 67) }, { allNotesOff (31) } } },
        { "a take ending inside a block ends there, past its last note-off",
          128,
          { { 48, 0.75f, 0, 10 } },
          33.5,
          { { on (0, 48, 95), off (10, 48), allNotesOff (34) } } },
        { "a note ending exactly at the take's end is ended by the all-notes-off, at the block's last sample",
          16,
          { { 50, 0.5f, 4, 12 } },
          16,
          { { on (4, 50, 64), allNotesOff (15) } } },
        { "a long note that outlasts the later ones ends in its own block",
          32,
          { { 60, 1.0f, 0, 90 }, { 62, 0.5f, 10, 5 }, { 64, 0.5f, 40, 5 } },
          100,
          { { on (0, 60, 127), on (10, 62, 64), off (15, 62) },
            { on (8, 64, 64), off (13, 64) },
            { off (26, 60) },
            { allNotesOff (4) } } },
        { "a restored take out of start order plays every note where it lies",
          32,
          { { 64, 0.5f, 40, 8 }, { 60, 1.0f, 4, 8 } },
          64,
          { { on (4, 60, 127), off (12, 60) }, { on (8, 64, 64), off (16, 64), allNotesOff (31) } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::array<TakeNote, lum::maxTakeNotes> notes {};
        for (size_t i = 0; i < c.notes.size(); ++i)
        {
            notes[i] = c.notes[i];
            notes[i].startBeat *= exactD;
            notes[i].lengthBeats *= exactD;
        }

        lum::TakeMirror::Header header;
        header.count = (int) c.notes.size();
        header.length = c.lengthSamples * exactD;
        // The tempo the beats were written at; playback needs it to turn them back into the same
        // samples.
        header.tempo = exactTempo;

        Recorder r;
        auto storage = std::make_unique<std::array<TakeNote, lum::maxTakeNotes>> (notes);
        r.take->restore (*storage, nullptr, header);
        // The current tempo, 120, differs from the take's on purpose of the check: playback must
        // follow the take. At 120 a beat has 24000 samples, so a note at 10 / 32768 beats would
        // sound at sample 7 instead of 10.
        r.command (TakeRecorder::startPlaybackCommand, 120.0);
        ASSERT_TRUE (r.take->isPlaying());

        for (size_t b = 0; b < c.blocks.size(); ++b)
        {
            auto buffer = bufferOf ({});
            r.take->playbackEvents (c.blockSize, *buffer);
            EXPECT_EQ (eventsOf (*buffer), c.blocks[b]) << "block " << b;
            // Checked after each block, so both a take that stops early and one that runs on past
            // its end are caught.
            EXPECT_EQ (r.take->isPlaying(), b + 1 < c.blocks.size()) << "block " << b;
        }
        // After the end the playhead rests exactly on the take's length, not on the end of the
        // block that contained it.
        EXPECT_EQ (r.take->playheadBeat(), header.length);
    }
}

//==============================================================================
TEST (TakeRecorder, StartingARecordingCapturesTheTempoAndSilencesWhatSounds)
{
    Recorder r;
    r.hooks.releasedPitch = 66;
    r.hooks.releasedOffset = 3;
    bool suppress = false;
    // 97.5 gives no exact beat per sample, so the check below repeats the same division rather
    // than using a round number.
    const auto prefix = r.command (TakeRecorder::startRecordingCommand, 97.5, &suppress);

    EXPECT_TRUE (r.take->isRecording());
    EXPECT_EQ (r.take->tempo(), 97.5);
    EXPECT_EQ (r.take->beatsPerSample(), 97.5 / (exactRate * 60.0));
    EXPECT_FALSE (suppress) << "the live stream goes on while recording";
    // The engine's note-off comes first and keeps its own offset of 3; the all-notes-off follows
    // at 0. This differs from a full take, where the recorder moves the released note-off to the
    // chunk's end.
    EXPECT_EQ (prefix, (std::vector<Event> { off (3, 66), allNotesOff (0) }));
    EXPECT_EQ (r.hooks.releases, 1);
    EXPECT_EQ (r.hooks.silences, 1);

    // A second start while recording changes nothing: not the tempo, not the notes.
    r.chunk (64, { on (1, 60, 100) });
    // No events, no release and no new tempo: a repeated start must not cut off the note being
    // sung or rescale beats already written.
    EXPECT_TRUE (r.command (TakeRecorder::startRecordingCommand, 150.0).empty());
    EXPECT_EQ (r.take->tempo(), 97.5);
    EXPECT_EQ (r.take->noteCount(), 1);
    EXPECT_EQ (r.hooks.releases, 1);

    // A new recording after a stop starts from an empty take at the new tempo.
    r.take->stopTransport();
    // The stop alone keeps the take; it is this start that empties it and sets the clock back to
    // zero.
    r.command (TakeRecorder::startRecordingCommand, exactTempo);
    EXPECT_EQ (r.take->tempo(), exactTempo);
    EXPECT_EQ (r.take->noteCount(), 0);
    EXPECT_EQ (r.take->recordBeat(), 0.0);
    EXPECT_EQ (r.take->lengthBeats(), 0.0);
}

TEST (TakeRecorder, ClearEmptiesTheTakeFromAnyTransportState)
{
    struct Case
    {
        const char* name;
        // When false the transport is stopped before the clear, and playing can then start it
        // again.
        bool recording; // cleared while still recording, with a held note
        bool playing;
    };

    const std::vector<Case> cases { { "while recording", true, false },
                                    { "while stopped", false, false },
                                    { "while playing", false, true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Recorder r;
        r.command (TakeRecorder::startRecordingCommand, exactTempo);
        // Pitch 62 has no note-off, so when the clear comes during recording there is a held note
        // whose index has to be forgotten.
        r.chunk (64, { on (1, 60, 100), off (9, 60), on (20, 62, 100) });
        if (! c.recording)
            r.take->stopTransport();
        if (c.playing)
        {
            r.command (TakeRecorder::startPlaybackCommand, exactTempo);
            ASSERT_TRUE (r.take->isPlaying());
        }

        // Starting the recording, and in one case the playback, has already counted, so only the
        // difference belongs to the clear.
        const auto releasesBefore = r.hooks.releases;
        const auto silencesBefore = r.hooks.silences;
        r.hooks.releasedPitch = 62;
        bool suppress = false;
        const auto prefix = r.command (TakeRecorder::clearTakeCommand, exactTempo, &suppress);

        // Unlike the start commands, which leave this flag false.
        EXPECT_TRUE (suppress) << "the live stream stays quiet for the rest of the block";
        EXPECT_EQ (prefix, (std::vector<Event> { off (0, 62), allNotesOff (0) }));
        EXPECT_EQ (r.hooks.releases, releasesBefore + 1);
        EXPECT_EQ (r.hooks.silences, silencesBefore + 1);
        EXPECT_EQ (r.take->noteCount(), 0);
        EXPECT_EQ (r.take->lengthBeats(), 0.0);
        EXPECT_EQ (r.take->recordBeat(), 0.0);
        EXPECT_EQ (r.take->playheadBeat(), 0.0);
        EXPECT_FALSE (r.take->isRecording());
        EXPECT_FALSE (r.take->isPlaying());
        EXPECT_FALSE (r.take->hasOverflowed());
        // A held index left behind would point into a take that has no notes.
        EXPECT_EQ (r.take->heldNoteIndex (62), -1);
    }
}

TEST (TakeRecorder, PlaybackStartsOnlyForATakeWithNotesThatIsNotRecording)
{
    struct Case
    {
        const char* name;
        bool record;                 // a recording was made first,
        std::vector<Event> recorded; // of one chunk of 64 samples with these events,
        bool stillRecording;         // and perhaps not stopped
        bool plays;
    };

    // The recording of silence is 64 samples long but holds no notes, which shows that the note
    // count decides and not the length.
    const std::vector<Case> cases {
        { "an empty take", false, {}, false, false },
        { "an empty take after a recording of silence", true, {}, false, false },
        { "a take that is still recording", true, { on (1, 60, 100), off (9, 60) }, true, false },
        { "a stopped take with a note", true, { on (1, 60, 100), off (9, 60) }, false, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Recorder r;
        if (c.record)
        {
            r.command (TakeRecorder::startRecordingCommand, exactTempo);
            r.chunk (64, c.recorded);
            if (! c.stillRecording)
                r.take->stopTransport();
        }

        const auto releasesBefore = r.hooks.releases;
        const auto silencesBefore = r.hooks.silences;
        r.hooks.releasedPitch = 55;
        bool suppress = false;
        // A refused start must do nothing at all: no release, no silencing, no events in the
        // prefix, and a running recording goes on.
        const auto prefix = r.command (TakeRecorder::startPlaybackCommand, exactTempo, &suppress);

        EXPECT_EQ (r.take->isPlaying(), c.plays);
        EXPECT_FALSE (suppress);
        EXPECT_EQ (r.hooks.releases, releasesBefore + (c.plays ? 1 : 0));
        EXPECT_EQ (r.hooks.silences, silencesBefore + (c.plays ? 1 : 0));
        EXPECT_EQ (prefix, c.plays ? (std::vector<Event> { off (0, 55), allNotesOff (0) }) : std::vector<Event> {});
        EXPECT_EQ (r.take->isRecording(), c.stillRecording);
        if (c.plays)
        {
            EXPECT_EQ (r.take->playheadBeat(), 0.0);
        }
    }
}

//==============================================================================
// Bends recorded at 2 semitones: 12288 is +100 cents, 10240 +50, 4096 -100. A point is compared
// by the sample of the recording clock it lies at and its cents.
Event bendAt (int offset, int value, int voice = 0)
{
    // The 14-bit value goes out low seven bits first. 12288 splits into 0 and 96; it lies 4096
    // above the centre of 8192, half of the upward range, so 100 cents at 2 semitones.
    return { offset, 0xE0, value & 0x7f, value >> 7, voice };
}

struct ExpectedPoint
{
    int sample;
    float cents;

    bool operator== (const ExpectedPoint&) const = default;
};

std::ostream& operator<< (std::ostream& os, const ExpectedPoint& p)
{
    return os << "{sample " << p.sample << ", " << p.cents << " cents}";
}

std::vector<ExpectedPoint> pointsOf (const TakeRecorder& take)
{
    std::vector<ExpectedPoint> points;
    // Dividing by exactD undoes the beat scaling without rounding, so the cast loses nothing for a
    // point that lies on a whole sample.
    for (int i = 0; i < take.bendCount(); ++i)
        points.push_back ({ (int) (take.bend (i).beat / exactD), take.bend (i).cents });
    return points;
}

// A bend arrives before it is known where the voice will turn out to have left the note, so later
// events revise points already written. The points are therefore compared once, after the last
// chunk.
TEST (TakeRecorder, AlignedBendPointsStayInOrderInsideTheirNotesAtTheSungPitch)
{
    struct Chunk
    {
        int count;
        std::vector<Event> events;
    };
    // In the first case the bends fall at 100 - 20 = 80 and 110 - 60 = 50, and the second is held
    // back to 80. In the next, the note ends at 256 + 10 - 150 = 116, which drops the points at
    // 150 and 180. In the last two the new note starts at 256 + 44 - 150 = 150 and takes over the
    // point at 200; its cents change so that the sung pitch stays, and 300 shows that a point may
    // exceed the 2-semitone range.
    const struct
    {
        const char* name;
        std::vector<Chunk> chunks;
        std::vector<ExpectedPoint> points;
    } cases[] {
        { "a later bend sung earlier than the one before it stays after that one",
          { { 256, { sungOn (0, 60, 100, 0), bendAt (100, 12288, -20), bendAt (110, 4096, -60) } } },
          { { 80, 100.0f }, { 80, -100.0f } } },
        { "points after where the voice ended the note go when it ends",
          { { 256, { sungOn (0, 60, 100, 0), bendAt (50, 12288), bendAt (150, 4096), bendAt (180, 10240) } },
            { 256, { sungOff (10, 60, -150) } } },
          { { 50, 100.0f } } },
        { "points after a late note change bend the new note, re-expressed against its pitch",
          { { 256, { sungOn (0, 60, 100, 0), bendAt (100, 12288), bendAt (200, 10240) } },
            { 256, { sungOn (44, 62, 100, -150) } } },
          { { 100, 100.0f }, { 200, -150.0f } } }, // 60.5 sung at 200: 62 less 150 cents
        { "a change down re-expresses the other way",
          { { 256, { sungOn (0, 64, 100, 0), bendAt (200, 4096) } }, { 256, { sungOn (44, 60, 100, -150) } } },
          { { 200, 300.0f } } }, // 63 sung: 60 and 300 cents
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Recorder r;
        r.take->setAlignToVoice (true);
        // The cents expected above hold only for this range; the same bend values would mean twice
        // as much at 4 semitones.
        r.take->setBendRange (2);
        r.command (TakeRecorder::startRecordingCommand, exactTempo);
        for (const auto& chunk : c.chunks)
            r.chunk (chunk.count, chunk.events);
        EXPECT_EQ (pointsOf (*r.take), c.points);
    }
}

} // namespace
