// A whole take through the real processor and note engine: sing a melody while recording, stop,
// read the take, play it back, and listen to the preview instrument on the way.

#include "ProcessorTestKit.h"

#include <gtest/gtest.h>

using namespace proctest;

namespace
{
// The melody is built and every expected beat computed at this rate, so the rig has to process at
// the same one.
constexpr double rate = 48000.0;

// Covers the half-open range [from, to), which must lie inside x because indices are not checked.
// An empty range divides by 1 instead of 0 and gives 0.
float rms (const std::vector<float>& x, long long from, long long to)
{
    double sum = 0.0;
    for (auto s = from; s < to; ++s)
        sum += (double) x[(size_t) s] * x[(size_t) s];
    return (float) std::sqrt (sum / (double) std::max (1LL, to - from));
}

// Compares with exact zero, so even a tiny residue counts as sound. An empty range passes.
bool allZero (const std::vector<float>& x, long long from, long long to)
{
    for (auto s = from; s < to; ++s)
        if (x[(size_t) s] != 0.0f)
            return false;
    return true;
}
} // namespace

TEST (TakeEndToEnd, RecordsASungMelodyAndPlaysItBack)
{
    // Each pair is a pitch and a duration, with -1 for the gaps; `sung` below lists the pitches
    // without them.
    const auto melody = lumtest::melody (
        { { -1, 0.2 }, { 60, 0.5 }, { -1, 0.25 }, { 64, 0.5 }, { -1, 0.25 }, { 67, 0.6 }, { -1, 0.4 } }, rate);
    const std::vector<int> sung { 60, 64, 67 };

    // Both passes must record and play back the same notes; just the expected audio output
    // differs.
    for (const auto preview : { true, false })
    {
        Rig rig;
        // The tempo is set before recording starts because the take keeps the one it was started
        // with. The other test sets none and expects 120, so 90 shows that the setting arrived.
        rig.set ("tempo", 90.0f);
        rig.set ("preview", preview ? 1.0f : 0.0f);
        // 90 / (48000 * 60) makes one sample 1/32000 of a beat.
        const auto d = beatsPerSample (90.0, rate);

        ASSERT_TRUE (rig.processor->startRecording());
        const auto recordStart = rig.position;

        std::vector<Message> recorded;
        std::vector<double> heldLengths; // the first note's length while it is being sung
        for (size_t start = 0; start < melody.size(); start += 512)
        {
            const auto n = (int) std::min<size_t> (512, melody.size() - start);
            const auto* x = melody.data() + start;
            const auto messages = rig.block (n, [x] (int, int s) { return x[s]; });
            recorded.insert (recorded.end(), messages.begin(), messages.end());
            const auto take = rig.snapshot();
            // Samples the length only between the first note's appearance and its note-off. Half a
            // second is about 46 blocks of 512, so the ten required below leave room for detection
            // delay.
            if (take.notes.size() == 1 && noteOffs (recorded).empty())
                heldLengths.push_back (take.notes[0].lengthBeats);
        }
        rig.processor->stopRecording();
        // Running zero samples after the stop adds no time, so the take's length can still equal
        // the melody's.
        rig.silence (0);
        const auto recordEnd = rig.position;

        const auto ons = noteOns (recorded);
        const auto offs = noteOffs (recorded);
        // These counts are asserted, not just expected, because the loops below index ons and offs
        // by the sung notes.
        ASSERT_EQ (ons.size(), sung.size()) << "the engine did not detect the melody";
        ASSERT_EQ (offs.size(), sung.size());

        const auto take = rig.snapshot();
        EXPECT_FALSE (take.recording);
        EXPECT_FALSE (take.overflow);
        EXPECT_DOUBLE_EQ (take.tempo, 90.0);
        EXPECT_NEAR (take.lengthBeats, (double) melody.size() * d, 1.0e-9);
        ASSERT_EQ (take.notes.size(), sung.size());
        for (size_t i = 0; i < sung.size(); ++i)
        {
            const auto& note = take.notes[i];
            EXPECT_EQ (note.pitch, sung[i]);
            EXPECT_EQ (ons[i].data1, sung[i]);
            EXPECT_EQ (offs[i].data1, sung[i]);
            EXPECT_FLOAT_EQ (note.velocity, (float) ons[i].data2 / 127.0f);
            // Message positions count on the rig's own clock while note beats count from the start
            // of the recording, hence the subtraction.
            EXPECT_NEAR (note.startBeat, (double) (ons[i].sample - recordStart) * d, 1.0e-9);
            EXPECT_NEAR (note.startBeat + note.lengthBeats, (double) (offs[i].sample - recordStart) * d, 1.0e-9);
        }

        // The first note grew block by block while it was held.
        ASSERT_GE (heldLengths.size(), 10u);
        for (size_t i = 1; i < heldLengths.size(); ++i)
            EXPECT_GT (heldLengths[i], heldLengths[i - 1]);

        // The preview instrument sounded the live notes, or stayed silent.
        const auto firstOn = ons[0].sample;
        EXPECT_TRUE (allZero (rig.output[0], 0, firstOn));
        // Skips the first 2400 samples, 50 ms, so that the level is measured on the sounding note
        // and not on its onset.
        const auto liveLevel = rms (rig.output[0], firstOn + 2400, offs[0].sample);
        if (preview)
            EXPECT_GT (liveLevel, 0.02f);
        else
            EXPECT_TRUE (allZero (rig.output[0], 0, recordEnd));

        // Playback reproduces the notes at the same distances from its start.
        rig.processor->setPlaying (true);
        const auto playStart = rig.position;
        std::vector<Message> played;
        // The extra second bounds the loop: if playback never ended, the check after it would fail
        // instead of the test hanging.
        while (rig.position - playStart < (long long) melody.size() + 48000)
        {
            const auto messages = rig.silence (512);
            played.insert (played.end(), messages.begin(), messages.end());
            if (! rig.snapshot().playing)
                break;
        }
        EXPECT_FALSE (rig.snapshot().playing);

        const auto playedOns = noteOns (played);
        const auto playedOffs = noteOffs (played);
        ASSERT_EQ (playedOns.size(), sung.size());
        ASSERT_EQ (playedOffs.size(), sung.size());
        for (size_t i = 0; i < sung.size(); ++i)
        {
            EXPECT_EQ (playedOns[i].data1, sung[i]);
            EXPECT_EQ (playedOns[i].data2, ons[i].data2);
            // Compared without tolerance: going from samples to beats and back must land on the
            // same sample.
            EXPECT_EQ (playedOns[i].sample - playStart, ons[i].sample - recordStart);
            EXPECT_EQ (playedOffs[i].sample - playStart, offs[i].sample - recordStart);
        }
        ASSERT_GE (played.size(), 2u);
        // Starting playback first silences whatever still sounds, so an all-notes-off comes before
        // the take's own notes.
        EXPECT_TRUE (played.front().isAllNotesOff());
        EXPECT_EQ (played.front().sample, playStart);
        EXPECT_TRUE (played.back().isAllNotesOff());
        // One sample of tolerance, because an end that falls exactly on a block boundary is
        // reported at the block's last sample.
        EXPECT_NEAR ((double) (played.back().sample - playStart), (double) melody.size(), 1.0);
        for (const auto& m : played)
            EXPECT_LE (m.sample, played.back().sample);

        const auto playedLevel = rms (rig.output[0], playedOns[1].sample + 2400, playedOffs[1].sample);
        if (preview)
            EXPECT_GT (playedLevel, 0.02f);
        else
            EXPECT_TRUE (allZero (rig.output[0], 0, rig.position));
    }
}

TEST (TakeEndToEnd, AFullTakeEndsTheRecordingWhereTheNextNoteStarts)
{
    Rig rig;
    ASSERT_TRUE (rig.processor->startRecording());
    // These 4800 samples belong to the recording too and return in the expected length below.
    rig.silence (4800);
    // Leaves room for exactly two sung notes, so the third is the one that does not fit.
    Probe::fillRecording (*rig.processor, Processor::maxNotes - 2);

    const auto melody = lumtest::melody (
        { { 62, 0.4 }, { -1, 0.2 }, { 64, 0.4 }, { -1, 0.2 }, { 65, 0.4 }, { -1, 0.2 }, { 67, 0.4 }, { -1, 0.2 } },
        rate);
    const auto start = rig.position;
    const auto messages = rig.run (melody, 512);
    const auto ons = noteOns (messages);
    // After the limit the recording has stopped but detection goes on: later notes still sound.
    ASSERT_GE (ons.size(), 4u) << "the engine did not detect the melody";
    ASSERT_EQ (ons[2].data1, 65);

    // The third note-on would be note 8193: the recording ends at its beat.
    const auto take = rig.snapshot();
    EXPECT_TRUE (take.overflow);
    EXPECT_FALSE (take.recording);
    ASSERT_EQ (take.notes.size(), (size_t) Processor::maxNotes);
    const auto d = beatsPerSample (120.0, rate);
    EXPECT_NEAR (take.lengthBeats, (double) (4800 + ons[2].sample - start) * d, 1.0e-9);
    EXPECT_EQ (take.notes[8190].pitch, 62);
    EXPECT_EQ (take.notes[8191].pitch, 64);

    // The engine's note-off and an all-notes-off close the chunk in which the limit was hit.
    const auto chunkEnd = start + ((ons[2].sample - start) / 512 + 1) * 512 - 1;
    bool silenced = false;
    bool ended = false;
    for (const auto& m : messages)
    {
        silenced = silenced || (m.isAllNotesOff() && m.sample == chunkEnd);
        // The third note was not recorded but did sound live, so it needs its own note-off.
        ended = ended || (m.isNoteOff() && m.data1 == 65 && m.sample == chunkEnd);
    }
    EXPECT_TRUE (silenced);
    EXPECT_TRUE (ended);
}
