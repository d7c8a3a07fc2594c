// The audio callback: chunking, analysis channel, gain and clamping, monitoring, MIDI order and
// limits, detection switched off around commands, tempo capture, rates, zero-length blocks and
// meters, all through processBlock with the real note engine.

#include "ProcessorTestKit.h"

#include <gtest/gtest.h>

#include <limits>

using namespace proctest;

namespace
{
// NaN compares unequal even to itself, so it serves as input here and the expected values beside
// it are ordinary numbers.
constexpr auto notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr auto inf = std::numeric_limits<float>::infinity();

// A host that can withhold information in two steps: no position at all, or a position without a
// tempo. With both flags set it reports bpm unchecked, so unusable tempos reach the processor as
// they are.
struct FixedPlayHead final : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        if (! hasPosition)
            return {};
        PositionInfo info;
        if (hasTempo)
            info.setBpm (bpm);
        return info;
    }

    bool hasPosition = true;
    bool hasTempo = true;
    double bpm = 120.0;
};

// Every sample has its own non-zero value, sample s being step * (s + 1), so a buffer position can
// be traced back to the input sample it came from. 5000 samples reach 0.5, well below the clamp at
// 4.
std::vector<float> ramp (int samples, float step = 1.0e-4f)
{
    std::vector<float> x ((size_t) samples);
    for (int s = 0; s < samples; ++s)
        x[(size_t) s] = step * (float) (s + 1);
    return x;
}

// The default 440 Hz is MIDI pitch 69, the note number that the tests look for when a live note
// starts or ends.
std::vector<float> tone (double seconds, double hz = 440.0)
{
    return lumtest::sungTone (hz, 48000.0, seconds, 0.4f);
}

// A live note sounding on the engine: a steady sung A long enough for the note-on.
void singUntilNoteSounds (Rig& rig)
{
    // 0.6 s is 28800 samples. The check fails loudly here because the callers go on to test how a
    // sounding note is ended, which would mean nothing without one.
    const auto messages = rig.run (tone (0.6), 2048);
    ASSERT_FALSE (noteOns (messages).empty()) << "the engine did not detect the tone";
}

// The sample must be on the scale of the given messages: those from a rig count on from block to
// block, while those read straight from a MIDI buffer count from the start of that buffer.
bool containsAllNotesOffAt (const std::vector<Message>& messages, long long sample)
{
    for (const auto& m : messages)
        if (m.isAllNotesOff() && m.sample == sample)
            return true;
    return false;
}
} // namespace

//==============================================================================
TEST (BlockProcessing, FeedsTheEngineInChunksOfAtMost2048Samples)
{
    Rig rig;
    // 5000 samples split into chunks of 2048, 2048 and 904, so the last one is shorter than the
    // buffer and leaves part of the chunk before it visible.
    const auto x = ramp (5000);
    ASSERT_TRUE (rig.processor->startRecording());
    const auto messages = rig.run (x, 5000);

    // The last chunk holds samples 4096..4999; the rest of the analysis buffer still holds the
    // second chunk, which was 2048 samples long.
    const auto& analysis = Probe::analysis (*rig.processor);
    for (int s = 0; s < 904; ++s)
        ASSERT_FLOAT_EQ (analysis[(size_t) s], x[(size_t) (4096 + s)]) << s;
    // Index s of the second chunk is input sample 2048 + s, so index 904 still holds sample 2952.
    for (int s = 904; s < 2048; ++s)
        ASSERT_FLOAT_EQ (analysis[(size_t) s], x[(size_t) (2048 + s)]) << s;

    // The command's control events go out once, with the first chunk.
    ASSERT_EQ (messages.size(), 1u);
    EXPECT_TRUE (messages[0].isAllNotesOff());
    EXPECT_EQ (messages[0].sample, 0);
    // At 120 BPM and 48000 Hz a beat is 24000 samples, so the playhead must stand at 5000 / 24000,
    // about 0.208 beats. Counting only one chunk, or counting one twice, would miss this.
    EXPECT_NEAR (rig.snapshot().playheadBeat, 5000 * beatsPerSample (120.0, 48000.0), 1.0e-12);
}

TEST (BlockProcessing, ChunkOffsetsPlaceTakeEventsAtTheirBlockPositions)
{
    Rig rig;
    // The length of one sample in beats, 1 / 24000 here. Multiplying by it lets the tests state
    // note positions in samples although takes are stored in beats.
    const auto d = beatsPerSample (120.0, 48000.0);
    // Chosen around the chunk edges: 2047 is the last sample of the first chunk, 2048 the first of
    // the second, 4100 is offset 4 in the third, and 4998 leaves its note-off on the block's last
    // sample.
    const std::vector<int> starts { 100, 2047, 2048, 4100, 4998 };
    std::vector<Note> notes;
    for (size_t i = 0; i < starts.size(); ++i)
        notes.push_back ({ 50 + (int) i, 1.0f, starts[i] * d, 1.0 * d });
    Probe::loadTake (*rig.processor, notes, 5000 * d + 1.0, 120.0);
    rig.processor->setPlaying (true);

    const auto messages = rig.silence (5000);
    const auto ons = noteOns (messages);
    const auto offs = noteOffs (messages);
    ASSERT_EQ (ons.size(), starts.size());
    ASSERT_EQ (offs.size(), starts.size());
    for (size_t i = 0; i < starts.size(); ++i)
    {
        EXPECT_EQ (ons[i].sample, starts[i]);
        EXPECT_EQ (ons[i].data1, 50 + (int) i);
        EXPECT_EQ (ons[i].data2, 127);
        // Each note lasts one sample, so the note begun at 2047 has to end at 2048, in the next
        // chunk.
        EXPECT_EQ (offs[i].sample, starts[i] + 1);
    }
}

TEST (BlockProcessing, BlockSizeDoesNotChangeWhatTheEngineDetects)
{
    const auto signal = lumtest::melody ({ { 60, 0.35 }, { -1, 0.15 }, { 67, 0.35 }, { -1, 0.2 } }, 48000.0);

    Rig reference;
    const auto expected = reference.run (signal, 512);
    // Without this check two empty message lists would agree at every block size and the test
    // would prove nothing.
    ASSERT_GE (noteOns (expected).size(), 2u) << "the engine did not detect the melody";

    // 7 makes blocks far smaller than a chunk, 2048 is exactly one chunk, 4097 is two chunks and a
    // single sample, and 20000 is nine full chunks and 1568 samples. The last sizes put chunk
    // edges where the 512-sample reference has none.
    for (const auto blockSize : { 7, 256, 2048, 4097, 5000, 20000 })
    {
        Rig rig;
        const auto messages = rig.run (signal, blockSize);
        ASSERT_EQ (messages.size(), expected.size()) << "block size " << blockSize;
        for (size_t i = 0; i < messages.size(); ++i)
        {
            EXPECT_EQ (messages[i].sample, expected[i].sample) << "block size " << blockSize;
            EXPECT_EQ (messages[i].status, expected[i].status) << "block size " << blockSize;
            EXPECT_EQ (messages[i].data1, expected[i].data1) << "block size " << blockSize;
            EXPECT_EQ (messages[i].data2, expected[i].data2) << "block size " << blockSize;
        }
    }
}

//==============================================================================
TEST (BlockProcessing, AnalysesTheLoudestInputChannel)
{
    struct Case
    {
        const char* what;
        std::vector<float> amplitudes; // per buffer channel
        int expected;
    };
    const std::vector<Case> cases {
        { "right louder", { 0.2f, 0.5f }, 1 },
        { "left louder", { 0.5f, 0.2f }, 0 },
        { "equal", { 0.3f, 0.3f }, 0 },
        // Equal energy in opposite signs: the analysed samples show which channel won the tie.
        { "a tie goes to the left", { 0.3f, -0.3f }, 0 },
        { "a tie goes to the left, whatever its sign", { -0.3f, 0.3f }, 0 },
        { "silence", { 0.0f, 0.0f }, 0 },
        { "only a whisper on the right", { 0.0f, 1.0e-3f }, 1 },
        { "NaN on the right does not count as loud", { 0.1f, notANumber }, 0 },
        { "a third buffer channel has no input", { 0.1f, 0.2f, 0.9f }, 1 },
    };

    for (const auto& c : cases)
    {
        const auto channels = (int) c.amplitudes.size();
        Rig rig (48000.0, channels);
        // Both channels carry the same sine and differ only in their factor, so the analysed
        // samples reveal which one was picked. A NaN factor makes every sample of its channel NaN,
        // including the one where the sine is 0.
        rig.block (1000, [&] (int ch, int s) { return c.amplitudes[(size_t) ch] * std::sin (0.05f * (float) s); });

        const auto& analysis = Probe::analysis (*rig.processor);
        for (int s = 0; s < 1000; ++s)
        {
            const auto x = c.amplitudes[(size_t) c.expected] * std::sin (0.05f * (float) s);
            ASSERT_FLOAT_EQ (analysis[(size_t) s], std::isfinite (x) ? x : 0.0f) << c.what << " at " << s;
        }
    }
}

TEST (BlockProcessing, AppliesTheInputGainAndClampsAtFour)
{
    struct Case
    {
        // Decibels become a factor of 10 to the power dB * 0.05. At +24 dB that is about 15.85, so
        // 0.1 passes as 1.585 while 1.0 is cut to 4. Settings beyond 24 in either direction act as
        // 24.
        float gainDb;
        float input;
        float expected;
    };
    const std::vector<Case> cases {
        { 0.0f, 0.1f, 0.1f },
        { -24.0f, 0.5f, 0.5f * std::pow (10.0f, -24.0f * 0.05f) },
        { 6.0f, -0.1f, -0.1f * std::pow (10.0f, 6.0f * 0.05f) },
        { 24.0f, 0.1f, 0.1f * std::pow (10.0f, 24.0f * 0.05f) },
        { 24.0f, 1.0f, 4.0f },
        { 24.0f, -1.0f, -4.0f },
        { 40.0f, 0.1f, 0.1f * std::pow (10.0f, 24.0f * 0.05f) }, // the gain itself stops at +24 dB
        { -60.0f, 1.0f, std::pow (10.0f, -24.0f * 0.05f) },
    };

    for (const auto& c : cases)
    {
        Rig rig;
        rig.set ("inputGain", c.gainDb);
        // With monitoring on, the amplified input is heard too, so one block shows that analysis
        // and output get the same gain and the same clamp.
        rig.set ("monitor", 1.0f);
        rig.block (64, [&] (int, int) { return c.input; });

        // Sample 10 of the very first block must already have the full gain, so the setting is not
        // faded in from another value.
        EXPECT_FLOAT_EQ (Probe::analysis (*rig.processor)[10], c.expected) << c.gainDb << " dB";
        EXPECT_FLOAT_EQ (rig.output[0][10], c.expected) << c.gainDb << " dB";
        EXPECT_FLOAT_EQ (rig.output[1][63], c.expected) << c.gainDb << " dB";
    }
}

TEST (BlockProcessing, NonFiniteInputBecomesSilenceInAnalysisAndOutput)
{
    for (const auto bad : { notANumber, inf, -inf })
    {
        Rig rig;
        rig.set ("monitor", 1.0f);
        // Samples 0, 3, 6 and so on up to 255 are bad and the rest are not. Only the bad ones may
        // turn to zero: muting the whole block would fail on their neighbours.
        rig.block (256, [&] (int, int s) { return s % 3 == 0 ? bad : 0.25f; });

        const auto& analysis = Probe::analysis (*rig.processor);
        for (int s = 0; s < 256; ++s)
        {
            const auto expected = s % 3 == 0 ? 0.0f : 0.25f;
            ASSERT_EQ (analysis[(size_t) s], expected) << s;
            ASSERT_EQ (rig.output[0][(size_t) s], expected) << s;
            ASSERT_EQ (rig.output[1][(size_t) s], expected) << s;
        }
        // A single NaN or infinity in a level sum would carry through to the meter, so the level
        // has to come from the replaced samples.
        EXPECT_TRUE (std::isfinite (rig.processor->inputDb.load()));
    }
}

TEST (BlockProcessing, MonitoringMixesInputAndInstrumentPerChannel)
{
    struct Case
    {
        bool monitor;
        bool notePlaying;
    };
    const auto d = beatsPerSample (120.0, 48000.0);

    for (const auto c : { Case { false, false }, Case { true, false }, Case { false, true }, Case { true, true } })
    {
        // Three buffer channels on a stereo processor: the third has no input channel.
        Rig rig (48000.0, 3);
        rig.set ("monitor", c.monitor ? 1.0f : 0.0f);
        rig.set ("inputGain", 6.0f);
        if (c.notePlaying)
        {
            // The note lasts 4096 samples and the block 2048, so it sounds through the whole
            // comparison and neither its end nor the end of the take falls inside it.
            Probe::loadTake (*rig.processor, { { 69, 1.0f, 0.0, 4096 * d } }, 4096 * d, 120.0);
            rig.processor->setPlaying (true);
        }

        // The shift of 100 samples per channel gives left and right different signals, so a swap
        // of the channels or a mono mix would be noticed.
        const auto input = [] (int ch, int s) { return 0.3f * std::sin (0.01f * (float) (s + 100 * ch)); };
        rig.block (2048, input);
        const auto gain = std::pow (10.0f, 6.0f * 0.05f);

        bool heardInstrument = false;
        for (int s = 0; s < 2048; ++s)
        {
            // No input reaches the third buffer channel, so its content is the reference for the
            // instrument's share in the other two, whatever that sound is.
            const auto sound = rig.audio.getSample (2, s); // the instrument alone
            heardInstrument = heardInstrument || std::abs (sound) > 1.0e-3f;
            for (int ch = 0; ch < 2; ++ch)
            {
                const auto dry = c.monitor ? input (ch, s) * gain : 0.0f;
                // The limit applies to the sum of input and instrument, after both are mixed. With
                // monitoring off the instrument must come through unchanged.
                ASSERT_FLOAT_EQ (rig.audio.getSample (ch, s), juce::jlimit (-4.0f, 4.0f, dry + sound))
                    << "monitor " << c.monitor << " note " << c.notePlaying << " ch " << ch << " s " << s;
            }
        }
        // Keeps the sum above from passing on silence: sound is required when a note plays and
        // must be absent when none does.
        EXPECT_EQ (heardInstrument, c.notePlaying);
    }
}

//==============================================================================
TEST (BlockProcessing, OrdersEventsAtOneSampleControlThenNoteOffThenNoteOn)
{
    Rig rig;
    const auto d = beatsPerSample (120.0, 48000.0);
    // X ends where Y starts, and the take ends there too.
    Probe::loadTake (*rig.processor, { { 60, 1.0f, 0.0, d }, { 64, 0.5f, d, d } }, d, 120.0);
    rig.processor->setPlaying (true);
    const auto messages = rig.silence (64);

    // At sample 1 the order matters to a receiver: an all-notes-off after the note-on would cut Y
    // at once. Y starts exactly on the take's end and still gets its full one-sample length, so
    // its note-off comes at 2, after playback has ended. Velocity 0.5 is 63.5 of 127 and goes out
    // as 64.
    const std::vector<Message> expected {
        { 0, 0xB0, 123, 0 }, { 0, 0x90, 60, 127 },                      // start of playback, then the first note
        { 1, 0xB0, 123, 0 }, { 1, 0x80, 60, 0 },   { 1, 0x90, 64, 64 }, // take end, X off, Y on
        { 2, 0x80, 64, 0 },
    };
    ASSERT_EQ (messages.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ (messages[i].sample, expected[i].sample) << i;
        EXPECT_EQ (messages[i].status, expected[i].status) << i;
        EXPECT_EQ (messages[i].data1, expected[i].data1) << i;
        EXPECT_EQ (messages[i].data2, expected[i].data2) << i;
    }
    EXPECT_FALSE (rig.snapshot().playing);
}

TEST (BlockProcessing, EngineNoteOffAndAllNotesOffOfACommandComeFirst)
{
    Rig rig;
    singUntilNoteSounds (rig);
    const auto d = beatsPerSample (120.0, 48000.0);
    Probe::loadTake (*rig.processor, { { 48, 1.0f, 0.0, 100 * d } }, 200 * d, 120.0);
    rig.processor->setPlaying (true);

    // Message samples count on from the singing before, so the command's three events are compared
    // with this position and not with 0.
    const auto start = rig.position;
    const auto messages = rig.run (tone (0.01), 480);
    // More messages follow in this block, since the take's note ends 100 samples in and the take
    // itself at 200. Only the first three belong to the command.
    ASSERT_GE (messages.size(), 3u);
    EXPECT_TRUE (messages[0].isAllNotesOff());
    EXPECT_EQ (messages[1].status, 0x80); // the engine's sounding note, ended by the command
    EXPECT_EQ (messages[1].data1, 69);
    EXPECT_EQ (messages[2].status, 0x90);
    EXPECT_EQ (messages[2].data1, 48);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ (messages[i].sample, start);
}

TEST (BlockProcessing, The4097thMessageOfABlockBecomesAnAllNotesOff)
{
    // The block is ten chunks of 2048. Notes start every 9 samples, so a chunk holds about 455
    // events, fewer than the 600 that overflow a single chunk in
    // TooManyEventsInOneChunkLeaveOneAllNotesOff, and the limit for the whole block is reached
    // first.
    Rig rig (48000.0, 2, 20480);
    const auto d = beatsPerSample (120.0, 48000.0);
    std::vector<Note> notes;
    for (int i = 0; i < 3000; ++i)
        notes.push_back ({ 30 + i % 60, 1.0f, 9 * i * d, 4 * d });
    Probe::loadTake (*rig.processor, notes, 27000 * d, 120.0);
    rig.processor->setPlaying (true);

    const auto messages = rig.silence (20480);
    ASSERT_EQ (messages.size(), 4097u);
    // The block's first message is the start of playback; note k's events are messages 2k+1
    // and 2k+2, so the 4097th message would have been note 2047's note-off.
    EXPECT_TRUE (messages[0].isAllNotesOff());
    // Index 4095 is 2 * 2047 + 1, the note-on of note 2047 at sample 18423. Its note-off at 18427
    // is the event that the all-notes-off replaces, which ends that note on the receiver as well.
    EXPECT_TRUE (messages[4095].isNoteOn());
    EXPECT_EQ (messages[4095].sample, 9 * 2047);
    EXPECT_TRUE (messages[4096].isAllNotesOff());
    EXPECT_EQ (messages[4096].sample, 9 * 2047 + 4);
    for (size_t i = 1; i < messages.size(); ++i)
        ASSERT_LE (messages[i - 1].sample, messages[i].sample);

    auto take = rig.snapshot();
    EXPECT_TRUE (take.overflow);
    // The overflow is flagged at once, but playback only stops when the next block carries out the
    // pending reset.
    EXPECT_TRUE (take.playing);
    EXPECT_TRUE (Probe::resetPending (*rig.processor));

    // The next block handles the reset: playback stops, the notes stay.
    const auto next = rig.silence (256);
    ASSERT_FALSE (next.empty());
    EXPECT_TRUE (next[0].isAllNotesOff());
    EXPECT_EQ (next[0].sample, 20480);
    take = rig.snapshot();
    EXPECT_FALSE (take.playing);
    EXPECT_FALSE (take.recording);
    // The flag outlasts the reset, so the overflow can still be reported after playback has
    // stopped.
    EXPECT_TRUE (take.overflow);
    EXPECT_EQ (take.notes.size(), 3000u);
}

TEST (BlockProcessing, TooManyEventsInOneChunkLeaveOneAllNotesOff)
{
    Rig rig;
    const auto d = beatsPerSample (120.0, 48000.0);
    std::vector<Note> notes;
    // Note i starts at sample 2i and ends at 2i + 1, so all 600 events fall into one chunk of the
    // 1024-sample block.
    for (int i = 0; i < 300; ++i) // 600 events inside the first 600 samples
        notes.push_back ({ 40 + i % 40, 1.0f, 2 * i * d, d });
    Probe::loadTake (*rig.processor, notes, 4000 * d, 120.0);
    rig.processor->setPlaying (true);

    const auto messages = rig.silence (1024);
    // Nothing of the overfull chunk is sent, not even the notes that would have fitted. The single
    // all-notes-off stands at the start of the chunk.
    ASSERT_EQ (messages.size(), 1u);
    EXPECT_TRUE (messages[0].isAllNotesOff());
    EXPECT_EQ (messages[0].sample, 0);
    const auto take = rig.snapshot();
    EXPECT_TRUE (take.overflow);
    // Here playback ends within the same block, whereas the message limit for a whole block leaves
    // it running until the next one.
    EXPECT_FALSE (take.playing);
    EXPECT_EQ (take.notes.size(), 300u);
    // The built-in instrument has to be silenced along with the MIDI receivers, or a note from the
    // dropped events could go on sounding.
    EXPECT_EQ (Probe::instrument (*rig.processor).activeVoiceCount(), 0);
}

//==============================================================================
TEST (BlockProcessing, SingingDuringPlaybackProducesNoLiveNotes)
{
    Rig rig;
    const auto d = beatsPerSample (120.0, 48000.0);
    // One note of pitch 40 over a take of one beat (24000 samples).
    Probe::loadTake (*rig.processor, { { 40, 0.8f, 0.0, 12000 * d } }, 24000 * d, 120.0);
    rig.processor->setPlaying (true);

    // 0.5 s is 24000 samples, exactly the length of the take, so playback covers all of the
    // singing. The take's note fills only the first half, and the silent second half must not let
    // live notes through either.
    const auto during = rig.run (tone (0.5), 2048);
    for (const auto& m : noteOns (during))
        EXPECT_EQ (m.data1, 40) << "live note at " << m.sample;
    EXPECT_FALSE (rig.snapshot().playing);

    // Once the take has ended, detection resumes.
    const auto after = rig.run (tone (0.6), 2048);
    ASSERT_FALSE (noteOns (after).empty());
    EXPECT_EQ (noteOns (after)[0].data1, 69);
}

TEST (BlockProcessing, ABlockThatStopsSomethingDetectsNothing)
{
    struct Case
    {
        const char* what;
        std::function<void (Processor&)> request;
    };
    // Nothing is recording or playing when these commands arrive. They must still end the sung
    // note and leave out detection for their block.
    const std::vector<Case> cases {
        { "stop recording", [] (Processor& p) { p.stopRecording(); } },
        { "stop playback", [] (Processor& p) { p.setPlaying (false); } },
        { "reset", [] (Processor& p) { p.reset(); } },
        { "clear take", [] (Processor& p) { p.clearTake(); } },
    };

    for (const auto& c : cases)
    {
        Rig rig;
        singUntilNoteSounds (rig);
        c.request (*rig.processor);

        // Exactly one block of 2048 samples, the one that carries out the command. A longer tone
        // would reach into the next block, where detection is on again.
        const auto stopped = rig.run (tone (2048.0 / 48000.0), 2048);
        EXPECT_TRUE (noteOns (stopped).empty()) << c.what;
        bool ended = false;
        // Either form counts: an all-notes-off, or a note-off for the sung pitch 69.
        for (const auto& m : stopped)
            ended = ended || m.isAllNotesOff() || (m.isNoteOff() && m.data1 == 69);
        EXPECT_TRUE (ended) << c.what;

        const auto resumed = rig.run (tone (0.1), 2048);
        // The tone goes on unbroken, so detection has to start afresh and report the held pitch
        // again, once, within 0.1 s.
        ASSERT_EQ (noteOns (resumed).size(), 1u) << c.what;
        EXPECT_EQ (noteOns (resumed)[0].data1, 69) << c.what;
    }
}

//==============================================================================
TEST (BlockProcessing, CapturesTheHostTempoOnlyWhenItIsUsable)
{
    struct Case
    {
        const char* what;
        bool hasPosition;
        bool hasTempo;
        double bpm;
        // 95 is the tempo parameter set below, used when the host's tempo is missing or outside 20
        // to 400; both limits are themselves accepted. It differs from the default of 120, so the
        // source of the captured tempo is plain.
        double expected;
    };
    const std::vector<Case> cases {
        { "usable", true, true, 133.0, 133.0 },
        { "lowest", true, true, 20.0, 20.0 },
        { "highest", true, true, 400.0, 400.0 },
        { "too slow", true, true, 19.9, 95.0 },
        { "too fast", true, true, 400.1, 95.0 },
        { "NaN", true, true, std::numeric_limits<double>::quiet_NaN(), 95.0 },
        { "infinite", true, true, std::numeric_limits<double>::infinity(), 95.0 },
        { "no tempo", true, false, 0.0, 95.0 },
        { "no position", false, false, 0.0, 95.0 },
    };

    for (const auto& c : cases)
    {
        Rig rig;
        FixedPlayHead head;
        head.hasPosition = c.hasPosition;
        head.hasTempo = c.hasTempo;
        head.bpm = c.bpm;
        rig.processor->setPlayHead (&head);
        rig.set ("tempo", 95.0f);

        ASSERT_TRUE (rig.processor->startRecording());
        rig.silence (4800);
        const auto take = rig.snapshot();
        EXPECT_DOUBLE_EQ (take.tempo, c.expected) << c.what;
        // The playhead must run at the captured tempo as well: 4800 samples are 0.1 s, which is
        // about 0.222 beats at 133 BPM and 0.158 at 95.
        EXPECT_NEAR (take.playheadBeat, 4800 * beatsPerSample (c.expected, 48000.0), 1.0e-12) << c.what;
        // The playhead is declared after the rig and so destroyed before it. Detaching it here
        // keeps the processor from holding a pointer to a dead object while the rig is torn down.
        rig.processor->setPlayHead (nullptr);
    }
}

TEST (BlockProcessing, TempoParameterIsClampedOrReplaced)
{
    struct Case
    {
        float raw;
        double expected;
    };
    // Finite values are limited to 40 to 240, a narrower range than the one accepted from a host.
    // NaN and infinity give the default of 120 instead, so minus infinity does not end up at 40.
    for (const auto c : { Case { 300.0f, 240.0 }, Case { 10.0f, 40.0 }, Case { notANumber, 120.0 },
                          Case { -inf, 120.0 }, Case { 77.5f, 77.5 } })
    {
        Rig rig;
        rig.set ("tempo", c.raw);
        ASSERT_TRUE (rig.processor->startRecording());
        rig.silence (16);
        EXPECT_DOUBLE_EQ (rig.snapshot().tempo, c.expected) << c.raw;
    }
}

TEST (BlockProcessing, UnsupportedRatesRunAt48000)
{
    struct Case
    {
        double requested;
        double expected;
    };
    // Rates from 8000 to 384000 are used as they are, limits included. Anything else becomes 48000
    // and not the nearest limit: 384001 does not turn into 384000.
    const std::vector<Case> cases {
        { 4000.0, 48000.0 },    { std::numeric_limits<double>::quiet_NaN(), 48000.0 },
        { 0.0, 48000.0 },       { -44100.0, 48000.0 },
        { 384001.0, 48000.0 },  { std::numeric_limits<double>::infinity(), 48000.0 },
        { 8000.0, 8000.0 },     { 44100.0, 44100.0 },
        { 384000.0, 384000.0 },
    };

    for (const auto& c : cases)
    {
        Rig rig (c.requested);
        EXPECT_DOUBLE_EQ (Probe::rate (*rig.processor), c.expected) << c.requested;
        ASSERT_TRUE (rig.processor->startRecording());
        // The empty block carries out the start command but must not move the playhead. The 4000
        // samples after it alone give the expected position, such as 1 beat at 8000 Hz.
        rig.silence (0);
        rig.silence (4000);
        // One second at the working rate is two beats at 120 BPM.
        EXPECT_NEAR (rig.snapshot().playheadBeat, 4000.0 * 2.0 / c.expected, 1.0e-12) << c.requested;
    }
}

TEST (BlockProcessing, ZeroLengthBlockDeliversControlEventsAtSampleZero)
{
    Rig rig;
    // Nothing plays, yet the stop command still sends its all-notes-off. The second empty block
    // shows that it goes out once and is not repeated.
    rig.processor->setPlaying (false);
    auto messages = rig.silence (0);
    ASSERT_EQ (messages.size(), 1u);
    EXPECT_TRUE (messages[0].isAllNotesOff());
    EXPECT_EQ (messages[0].sample, 0);
    EXPECT_TRUE (rig.silence (0).empty());
}

TEST (BlockProcessing, ZeroLengthBlockStartingARecordingEndsTheSoundingNote)
{
    Rig rig;
    singUntilNoteSounds (rig);
    ASSERT_TRUE (rig.processor->startRecording());
    const auto at = rig.position;
    const auto messages = rig.silence (0);

    ASSERT_EQ (messages.size(), 2u);
    // In this empty block the engine's note-off stands ahead of the all-notes-off, the reverse of
    // the order expected when playback starts in a block with samples.
    EXPECT_EQ (messages[0].status, 0x80);
    EXPECT_EQ (messages[0].data1, 69);
    EXPECT_TRUE (messages[1].isAllNotesOff());
    EXPECT_EQ (messages[0].sample, at);
    EXPECT_EQ (messages[1].sample, at);
    // An empty block is enough to carry out the command: recording has begun although no time has
    // passed.
    EXPECT_TRUE (rig.snapshot().recording);
}

TEST (BlockProcessing, NonFiniteParametersBehaveAsTheirDefaults)
{
    const auto signal = lumtest::melody ({ { 64, 0.4 }, { -1, 0.2 }, { 57, 0.4 }, { -1, 0.2 } }, 48000.0);

    Rig defaults;
    ASSERT_TRUE (defaults.processor->startRecording());
    const auto expected = defaults.run (signal, 1024);
    ASSERT_GE (noteOns (expected).size(), 2u) << "the engine did not detect the melody";

    for (const auto bad : { notANumber, inf })
    {
        Rig rig;
        // Every parameter is made unusable at once, and the run is then compared with a rig whose
        // parameters were left alone, so no list of default values has to be kept here.
        for (const auto& spec : lum::params::specs)
            rig.set (spec.id, bad);
        ASSERT_TRUE (rig.processor->startRecording());
        const auto messages = rig.run (signal, 1024);

        ASSERT_EQ (messages.size(), expected.size());
        for (size_t i = 0; i < messages.size(); ++i)
        {
            EXPECT_EQ (messages[i].sample, expected[i].sample);
            EXPECT_EQ (messages[i].data1, expected[i].data1);
            EXPECT_EQ (messages[i].data2, expected[i].data2);
        }
        // Same audio: no monitoring, the same preview sound.
        ASSERT_EQ (rig.output[0].size(), defaults.output[0].size());
        // Compared for exact equality, so even a gain that is off by a rounding step would show.
        for (size_t s = 0; s < rig.output[0].size(); ++s)
            ASSERT_EQ (rig.output[0][s], defaults.output[0][s]) << s;
        EXPECT_DOUBLE_EQ (rig.snapshot().tempo, 120.0);
        EXPECT_EQ (rig.snapshot().notes.size(), defaults.snapshot().notes.size());
    }
}

TEST (BlockProcessing, PublishesMetersOncePerBlock)
{
    Rig rig;
    rig.run (tone (0.5), 1024);
    EXPECT_GT (rig.processor->inputDb.load(), -30.0f);
    EXPECT_NEAR (rig.processor->detectedPitch.load(), 69.0f, 0.3f);
    EXPECT_GT (rig.processor->confidence.load(), 0.7f);

    rig.silence (48000);
    // Silence reads as the finite floor of -120, not as the minus infinity that the logarithm of
    // zero would give.
    EXPECT_FLOAT_EQ (rig.processor->inputDb.load(), -120.0f);
}

// A block that changes the take publishes it in one closed write window; an idle block leaves
// the mirror alone, so that a copy of a large take never has to start over because of it.
TEST (BlockProcessing, ABlockThatChangesTheTakeIsOneClosedWriteWindowAndAnIdleOneNone)
{
    Rig rig;
    // The version is even while no write is open. Opening and closing a window adds 2 in all, so
    // an odd value seen between blocks would mean that a window was left open.
    const auto version = [&] { return Probe::recorder (*rig.processor).published().version(); };
    EXPECT_EQ (version() % 2, 0u);
    for (const auto samples : { 0, 1, 2048, 5000 })
    {
        const auto v = version();
        rig.silence (samples);
        EXPECT_EQ (version(), v) << "idle block of " << samples;
    }

    ASSERT_TRUE (rig.processor->startRecording());
    for (const auto samples : { 1, 2048, 5000 })
    {
        const auto v = version();
        rig.silence (samples);
        // 5000 samples are three chunks and still add only 2, so the window spans the block and
        // not each chunk. The first block must also fit the start command and its own progress
        // into one window.
        EXPECT_EQ (version(), v + 2) << "recording block of " << samples;
    }
    rig.processor->releaseResources();
    EXPECT_EQ (version() % 2, 0u);
    EXPECT_FALSE (rig.snapshot().recording);
}

TEST (BlockProcessing, ReleaseAndPrepareEndRecordingAndPlayback)
{
    Rig rig;
    const auto d = beatsPerSample (120.0, 48000.0);
    ASSERT_TRUE (rig.processor->startRecording());
    rig.silence (4800);
    ASSERT_TRUE (rig.snapshot().recording);

    rig.processor->releaseResources();
    auto take = rig.snapshot();
    EXPECT_FALSE (take.recording);
    // The recording stopped by the release keeps its full length, 4800 samples or 0.2 beats,
    // although no block ran to close it.
    EXPECT_NEAR (take.lengthBeats, 4800 * d, 1.0e-12);

    rig.prepare (44100.0, 512);
    const auto messages = rig.silence (256);
    ASSERT_FALSE (messages.empty());
    EXPECT_TRUE (containsAllNotesOffAt (messages, rig.position - 256)); // the reset asked for on release

    Probe::loadTake (*rig.processor, { { 60, 1.0f, 0.0, 1.0 } }, 2.0, 120.0);
    rig.processor->setPlaying (true);
    rig.silence (256);
    ASSERT_TRUE (rig.snapshot().playing);
    // Prepared again without a release, as when a device changes its settings. The snapshot is
    // read before any block, so prepare itself has to end playback.
    rig.prepare (48000.0, 512);
    EXPECT_FALSE (rig.snapshot().playing);
}

// The host's bypass: its first block silences the receivers. A bypass that comes again after
// normal blocks must do it again, since those blocks may have started notes.
TEST (BlockProcessing, EveryBypassAfterNormalBlocksSilencesTheReceivers)
{
    Rig rig;
    juce::AudioBuffer<float> audio (2, 256);
    juce::MidiBuffer midi;

    for (int bypass = 1; bypass <= 2; ++bypass)
    {
        SCOPED_TRACE (bypass);
        // A normal block comes before each bypass, so the second round starts from normal
        // processing like the first. Without it the second bypass would merely continue the first
        // and would test nothing new.
        rig.silence (256);
        audio.clear();
        rig.processor->processBlockBypassed (audio, midi);
        const auto messages = lumtest::messagesOf (midi);
        EXPECT_TRUE (containsAllNotesOffAt (messages, 0)) << messages.size() << " messages";
    }
}
