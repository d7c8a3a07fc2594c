// "Align live MIDI": the live stream held back by a fixed latency so that each event leaves that
// long after where the voice made it. First the line on its own, with events whose voice offsets
// are chosen (a table of stream cases with the exact positions that must leave), then the real
// processor on sung lines with known boundaries: positions against the aligned take, the latency
// the host is told, the delayed audio, and the stream rules under bypass, toggling, resets,
// zero-length blocks and rate changes.

#include "ProcessorTestKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace proctest;

namespace
{
//==============================================================================
// The line on its own.

constexpr int on = 0x90;
constexpr int off = 0x80;
constexpr int cc = 0xB0;

// One event as the engine decides it: its position and how far back the voice made it.
struct Decided
{
    long long at;
    int status, data1, data2;
    int voiceOffset = 0;
};

// Something the processor does to the line at a position, before that position's events.
struct Action
{
    enum Kind
    {
        latency,
        bypass,
        prepare
    };

    long long at;
    Kind kind;
    int value = 0;
};

struct LineCase
{
    const char* name;
    int latency;
    int chunk;
    std::vector<Decided> in;
    std::vector<Action> actions;
    std::vector<Message> expected;
    int bendRange = 0; // semitones of the bends that arrive
};

std::vector<Message> runLine (const LineCase& c, long long total = 4096)
{
    lum::AlignedMidiLine line;
    line.prepare();
    line.setLatency (c.latency);
    line.setBendRange (c.bendRange);
    std::vector<Message> out;

    for (long long start = 0; start < total; start += c.chunk)
    {
        lum::MidiEventBuffer chunkOut;
        chunkOut.clear();
        for (const auto& a : c.actions)
        {
            if (a.at < start || a.at >= start + c.chunk)
                continue;
            // Actions act at the start of the chunk that holds them, as the processor's do.
            if (a.kind == Action::latency)
                line.setLatency (a.value);
            else if (a.kind == Action::prepare)
                line.prepare();
            else
            {
                lum::MidiEventBuffer ends;
                ends.clear();
                line.silence (ends, 0, 0, line.isActive());
                for (int i = 0; i < ends.count; ++i)
                    out.push_back ({ start, ends.events[(size_t) i].status, ends.events[(size_t) i].data1, 0 });
            }
        }

        lum::MidiEventBuffer in;
        in.clear();
        for (const auto& d : c.in)
            if (d.at >= start && d.at < start + c.chunk)
            {
                in.events[(size_t) in.count] = event ((int) (d.at - start), d.status, d.data1, d.data2);
                in.voiceOffsets[(size_t) in.count++] = d.voiceOffset;
            }

        if (line.isActive())
        {
            line.process (in, c.chunk, chunkOut);
            for (int i = 0; i < chunkOut.count; ++i)
            {
                const auto& e = chunkOut.events[(size_t) i];
                out.push_back ({ start + e.offset, e.status, e.data1, e.data2 });
            }
        }
        else
        {
            line.observe (in, c.chunk);
            for (int i = 0; i < in.count; ++i)
            {
                const auto& e = in.events[(size_t) i];
                out.push_back ({ start + e.offset, e.status, e.data1, e.data2 });
            }
        }
    }
    return out;
}

// Latency 100 samples throughout unless a case says otherwise; chunks of 64 samples.
const std::vector<LineCase> lineCases {
    { "a note after silence leaves where it was sung, plus the latency",
      100,
      64,
      { { 500, on, 60, 90, -40 }, { 900, off, 60, 0, -30 } },
      {},
      { { 560, on, 60, 90 }, { 970, off, 60, 0 } } },
    { "legato change: the old note ends where the new one begins",
      100,
      64,
      { { 500, on, 60, 90, -40 }, { 1000, off, 60, 0, -80 }, { 1000, on, 62, 90, -80 }, { 1500, off, 62, 0, -30 } },
      {},
      { { 560, on, 60, 90 }, { 1020, off, 60, 0 }, { 1020, on, 62, 90 }, { 1570, off, 62, 0 } } },
    { "an event decided later than the latency leaves as soon as it is known",
      100,
      64,
      { { 500, on, 60, 90, -300 }, { 900, off, 60, 0, -250 } },
      {},
      { { 500, on, 60, 90 }, { 900, off, 60, 0 } } },
    { "a note-off still waiting when the next note-on is known moves back to it",
      100,
      64,
      { { 500, on, 60, 90, 0 }, { 1000, off, 60, 0, 0 }, { 1010, on, 64, 90, -90 }, { 1400, off, 64, 0, 0 } },
      {},
      { { 600, on, 60, 90 }, { 1020, off, 60, 0 }, { 1020, on, 64, 90 }, { 1500, off, 64, 0 } } },
    { "repeated pitch: the first ends where the second begins",
      100,
      64,
      { { 500, on, 60, 90, -40 }, { 700, off, 60, 0, -20 }, { 720, on, 60, 80, -60 }, { 1000, off, 60, 0, -10 } },
      {},
      { { 560, on, 60, 90 }, { 760, off, 60, 0 }, { 760, on, 60, 80 }, { 1090, off, 60, 0 } } },
    { "a note shorter than a chunk keeps its length",
      100,
      512,
      { { 100, on, 60, 90, 0 }, { 110, off, 60, 0, 0 } },
      {},
      { { 200, on, 60, 90 }, { 210, off, 60, 0 } } },
    { "a note-off placed before its note-on leaves one sample after it",
      100,
      64,
      { { 500, on, 60, 90, 0 }, { 510, off, 60, 0, -500 } },
      {},
      { { 600, on, 60, 90 }, { 601, off, 60, 0 } } },
    { "a note-on placed before the previous one leaves one sample after it",
      100,
      64,
      { { 500, on, 60, 90, 0 }, { 505, off, 60, 0, -100 }, { 505, on, 62, 90, -100 }, { 900, off, 62, 0, 0 } },
      {},
      { { 600, on, 60, 90 }, { 601, off, 60, 0 }, { 601, on, 62, 90 }, { 1000, off, 62, 0 } } },
    { "all-notes-off with events waiting: sounding notes end, waiting ones are never sent",
      100,
      64,
      { { 500, on, 60, 90, -40 },
        { 1000, off, 60, 0, -80 },
        { 1000, on, 62, 90, -80 },
        { 1005, cc, 123, 0, 0 },
        { 1200, off, 62, 0, -30 } },
      {},
      { { 560, on, 60, 90 }, { 1005, off, 60, 0 }, { 1005, cc, 123, 0 } } },
    { "bypass with events waiting: sounding notes end, waiting ones are never sent",
      100,
      64,
      { { 500, on, 60, 90, -40 }, { 1000, off, 60, 0, -40 }, { 1000, on, 62, 90, -40 }, { 1200, off, 62, 0, -30 } },
      { { 1024, Action::bypass } },
      { { 560, on, 60, 90 }, { 1024, off, 60, 0 } } },
    { "switched off during a note: the note-off goes as soon as known, after its note-on",
      100,
      64,
      { { 500, on, 60, 90, -40 }, { 900, off, 60, 0, -30 }, { 1200, on, 62, 90, -40 }, { 1400, off, 62, 0, -30 } },
      { { 576, Action::latency, 0 } },
      { { 560, on, 60, 90 }, { 900, off, 60, 0 }, { 1200, on, 62, 90 }, { 1400, off, 62, 0 } } },
    { "switched off while a note-on waits: it still leaves, before its note-off",
      100,
      64,
      { { 500, on, 60, 90, -10 }, { 520, off, 60, 0, -5 } },
      { { 512, Action::latency, 0 } },
      { { 590, on, 60, 90 }, { 591, off, 60, 0 } } },
    { "switched on during a note sent untouched: its note-off is delayed",
      0,
      64,
      { { 500, on, 60, 90, -40 }, { 900, off, 60, 0, -30 }, { 1200, on, 62, 90, -40 }, { 1400, off, 62, 0, -30 } },
      { { 640, Action::latency, 100 } },
      { { 500, on, 60, 90 }, { 970, off, 60, 0 }, { 1260, on, 62, 90 }, { 1470, off, 62, 0 } } },
    { "prepared again (a new sample rate) while a note sounds: it ends with the next chunk",
      100,
      64,
      { { 500, on, 60, 90, -40 }, { 900, off, 60, 0, -30 } },
      { { 704, Action::prepare } },
      { { 560, on, 60, 90 }, { 704, off, 60, 0 } } },
    { "prepared again while quiet: what went out untouched is left as it was",
      0,
      64,
      { { 500, on, 60, 90, -40 }, { 900, off, 60, 0, -30 } },
      { { 704, Action::prepare } },
      { { 500, on, 60, 90 }, { 900, off, 60, 0 } } },
    { "controllers and other channels are delayed by exactly the latency",
      100,
      64,
      { { 300, 0xE1, 0, 64, 0 }, { 500, on, 60, 90, -40 }, { 510, 0xB0, 1, 30, 0 }, { 900, off, 60, 0, -30 } },
      {},
      { { 400, 0xE1, 0, 64 }, { 560, on, 60, 90 }, { 610, 0xB0, 1, 30 }, { 970, off, 60, 0 } } },
    // Bends at +60 and +80 cents of 59 sung after where 60 began: they move over to 60 (-40 and
    // -20 cents at 2 semitones), and the engine's centre before 60 does not land after them.
    { "bends sung after a late note change move over to the new note",
      1000,
      256,
      { { 0, on, 59, 90, 0 },
        { 300, 0xE0, 26, 83, 0 },
        { 400, 0xE0, 77, 89, 0 },
        { 600, off, 59, 0, -500 },
        { 600, 0xE0, 0, 64, -500 },
        { 600, on, 60, 90, -500 },
        { 1000, off, 60, 0, 0 } },
      {},
      { { 1000, on, 59, 90 },
        { 1100, off, 59, 0 },
        { 1100, on, 60, 90 },
        { 1300, 0xE0, 26, 51 },
        { 1400, 0xE0, 77, 57 },
        { 2000, off, 60, 0 } },
      2 },
    // A bend that leaves before the next note-on leaves the receiver bent: the centre goes just
    // before the note-on.
    { "a note-on leaves centred",
      1000,
      256,
      { { 0, on, 59, 90, 0 },
        { 100, 0xE0, 26, 83, 0 },
        { 600, off, 59, 0, 0 },
        { 600, 0xE0, 0, 64, 0 },
        { 600, on, 60, 90, 0 },
        { 1000, off, 60, 0, 0 } },
      {},
      { { 1000, on, 59, 90 },
        { 1100, 0xE0, 26, 83 },
        { 1600, off, 59, 0 },
        { 1600, 0xE0, 0, 64 },
        { 1600, on, 60, 90 },
        { 2000, off, 60, 0 } },
      2 },
};

class AlignedLineCases : public ::testing::TestWithParam<LineCase>
{};

TEST_P (AlignedLineCases, LeavesExactlyWhereExpectedAndStaysWellFormed)
{
    const auto& c = GetParam();
    const auto got = runLine (c);
    EXPECT_EQ (got, c.expected) << c.name;
    EXPECT_EQ (streamFault (got), "") << c.name;
}

INSTANTIATE_TEST_SUITE_P (Stream, AlignedLineCases, ::testing::ValuesIn (lineCases),
                          [] (const auto& param) { return "case" + std::to_string (param.index); });

// More waiting events than the line holds: none is lost, none overtakes another, and a note
// that is due inside the chunk where the line overflows still starts before it ends.
TEST (AlignedLine, AFullLineLetsItsOldestGoEarlyAndLosesNothing)
{
    constexpr int latency = 100000;
    lum::AlignedMidiLine line;
    line.prepare();
    line.setLatency (latency);

    std::vector<Message> out;
    long long position = 0;
    int controllers = 0;
    const auto chunk = [&] (const std::vector<Decided>& events)
    {
        lum::MidiEventBuffer in, chunkOut;
        in.clear();
        chunkOut.clear();
        for (const auto& d : events)
        {
            in.events[(size_t) in.count] = event ((int) d.at, d.status, d.data1, d.data2);
            in.voiceOffsets[(size_t) in.count++] = d.voiceOffset;
        }
        line.process (in, 64, chunkOut);
        for (int i = 0; i < chunkOut.count; ++i)
        {
            const auto& e = chunkOut.events[(size_t) i];
            out.push_back ({ position + e.offset, e.status, e.data1, e.data2 });
        }
        position += 64;
    };
    const auto controller = [&] (int offset) { return Decided { offset, 0xB0, 1, controllers++ % 128 }; };

    // Filled to two short of full long before the first of them is due.
    while (line.waiting() < lum::AlignedMidiLine::capacity - 2)
        if (line.waiting() < lum::AlignedMidiLine::capacity - 8)
            chunk ({ controller (0), controller (1), controller (2), controller (3) });
        else
            chunk ({ controller (0) });
    ASSERT_LT (position, (long long) latency);
    // A note known too late to wait (it is due at once) fills the line; more follows.
    chunk ({ { 0, on, 60, 90, -latency }, { 1, off, 60, 0, -latency }, controller (2) });
    for (int i = 0; i < 300; ++i)
        chunk ({ controller (0), controller (1) });
    while (line.waiting() > 0)
    {
        chunk ({});
        ASSERT_LT (position, 10000000) << "the line never emptied";
    }

    EXPECT_EQ (streamFault (out), "");
    std::vector<int> sequence;
    for (const auto& m : out)
        if (m.status == 0xB0)
            sequence.push_back (m.data2);
    ASSERT_EQ ((int) sequence.size(), controllers);
    for (int i = 0; i < controllers; ++i)
        ASSERT_EQ (sequence[(size_t) i], i % 128) << "controller " << i << " out of order";
    EXPECT_EQ (std::count_if (out.begin(), out.end(), [] (const Message& m) { return m.isNoteOn(); }), 1);
}

//==============================================================================
// The real processor.

constexpr double rate = 48000.0;
const double d120 = beatsPerSample (120.0, rate);

const std::vector<lumtest::SungNote> phrase {
    { -1, 0.3 }, { 64, 0.4 },  { 67, 0.4 }, { -1, 0.25 }, { 72, 0.5 }, { 71, 0.3 },
    { -1, 0.2 }, { 69, 0.35 }, { -1, 0.3 }, { 69, 0.35 }, { -1, 0.4 },
};

std::vector<float> sungPhrase()
{
    return lumtest::sungPhrase (phrase, lumtest::sungVoice (20.0, 7), rate);
}

long long toSamples (double beats)
{
    return (long long) std::llround (beats / d120);
}

// Records the phrase with both switches on and returns the live stream; the processor keeps the
// aligned take.
std::vector<Message> recordAligned (Rig& rig, int blockSize)
{
    rig.set ("align", 1.0f);
    rig.set ("alignLive", 1.0f);
    rig.prepare (rate, blockSize);
    EXPECT_TRUE (rig.processor->startRecording());
    auto messages = rig.run (sungPhrase(), blockSize);
    rig.processor->stopRecording();
    const auto tail = rig.run (lumtest::silence (rate, 0.5), blockSize);
    messages.insert (messages.end(), tail.begin(), tail.end());
    return messages;
}

// Every note leaves exactly the latency after where the aligned take placed it, in any block
// size, and the host is told that latency.
TEST (AlignedLiveOutput, NotesLeaveTheLatencyAfterTheAlignedTakePlacesThem)
{
    const auto latency = LumMIDIProcessor::alignedLatencySamples (rate);
    ASSERT_EQ (latency, (int) std::lround (LumMIDIProcessor::alignedLatencyMs * 48.0));

    for (const auto blockSize : { 64, 256, 1000, 4096 })
    {
        Rig rig (rate);
        const auto messages = recordAligned (rig, blockSize);
        EXPECT_EQ (rig.processor->getLatencySamples(), latency) << "block " << blockSize;
        EXPECT_EQ (rig.processor->liveLatencySamples(), latency);
        EXPECT_EQ (streamFault (messages), "") << "block " << blockSize;

        const auto take = rig.snapshot();
        const auto ons = noteOns (messages);
        const auto offs = noteOffs (messages);
        ASSERT_GE (take.notes.size(), 5u) << "the phrase was not detected";
        ASSERT_EQ (ons.size(), take.notes.size()) << "block " << blockSize;
        ASSERT_EQ (offs.size(), take.notes.size());

        for (size_t i = 0; i < ons.size(); ++i)
        {
            const auto& n = take.notes[i];
            EXPECT_EQ (ons[i].data1, n.pitch);
            // A decision later than the latency leaves when it is made: never earlier than
            // aligned, and for these clean notes always within it.
            EXPECT_NEAR ((double) (ons[i].sample - latency), (double) toSamples (n.startBeat), 1.0)
                << "note-on " << i << ", block " << blockSize;
            EXPECT_NEAR ((double) (offs[i].sample - latency), (double) toSamples (n.startBeat + n.lengthBeats), 1.0)
                << "note-off " << i << ", block " << blockSize;
        }
    }
}

// Off, nothing is held back: once the line has let go, the stream and the audio are those of a
// processor whose switch was never touched, and the latency is back at 0.
TEST (AlignedLiveOutput, OffTheStreamAndTheAudioAreUntouched)
{
    Rig plain (rate), toggled (rate);
    for (auto* rig : { &plain, &toggled })
        rig->set ("monitor", 1.0f);

    toggled.set ("alignLive", 1.0f);
    toggled.run (lumtest::silence (rate, 0.3), 512);
    EXPECT_GT (toggled.processor->liveLatencySamples(), 0);
    toggled.set ("alignLive", 0.0f);
    toggled.run (lumtest::silence (rate, 0.7), 512);
    plain.run (lumtest::silence (rate, 1.0), 512);

    const auto a = plain.run (sungPhrase(), 512);
    const auto b = toggled.run (sungPhrase(), 512);
    ASSERT_FALSE (noteOns (a).empty());
    EXPECT_EQ (b, a);
    EXPECT_EQ (toggled.processor->liveLatencySamples(), 0);
    toggled.processor->reportLatency();
    EXPECT_EQ (toggled.processor->getLatencySamples(), 0);
    EXPECT_EQ (plain.output[0], toggled.output[0]);
}

// The monitored input and the preview instrument come out with the MIDI they belong to.
TEST (AlignedLiveOutput, TheAudioOutputCarriesTheSameDelay)
{
    const auto latency = LumMIDIProcessor::alignedLatencySamples (rate);
    for (const auto switchedOn : { false, true })
    {
        Rig rig (rate);
        rig.set ("monitor", 1.0f);
        rig.set ("preview", 0.0f);
        rig.set ("alignLive", switchedOn ? 1.0f : 0.0f);
        rig.prepare (rate, 512);
        std::vector<float> click ((size_t) (latency + 4096), 0.0f);
        click[1000] = 0.5f;
        rig.run (click, 512);
        const auto& out = rig.output[1];
        const auto peak = std::max_element (out.begin(), out.end()) - out.begin();
        EXPECT_EQ (peak, switchedOn ? 1000 + latency : 1000);
        EXPECT_FLOAT_EQ (out[(size_t) peak], 0.5f);
    }

    // The preview instrument starts its voice where the delayed note-on leaves.
    Rig rig (rate);
    rig.set ("preview", 1.0f);
    rig.set ("alignLive", 1.0f);
    rig.prepare (rate, 512);
    const auto messages = rig.run (sungPhrase(), 512);
    const auto ons = noteOns (messages);
    ASSERT_FALSE (ons.empty());
    const auto first = (size_t) ons.front().sample;
    const auto& out = rig.output[0];
    for (size_t s = first - 200; s < first; ++s)
        ASSERT_EQ (out[s], 0.0f) << "the preview sounds before its delayed note-on, at " << s;
    EXPECT_NE (*std::max_element (out.begin() + (long) first, out.begin() + (long) first + 200), 0.0f);
}

// What hosts may do at any moment, with events waiting in the line: the stream stays
// well-formed from the first message to the last, and the latency told matches the switch.
struct HostRig : Rig
{
    using Rig::Rig;
    std::vector<Message> extra; // what a disturbance itself sent

    // As a host or the editor sets it, so that a saved state carries it.
    void setSwitch (bool switchedOn)
    {
        processor->parameters.getParameter ("alignLive")->setValueNotifyingHost (switchedOn ? 1.0f : 0.0f);
    }
};

struct Disturbance
{
    const char* name;
    std::function<void (HostRig&)> act;
    bool startOn = true; // the switch before it
};

const std::vector<Disturbance> disturbances {
    { "switched off", [] (HostRig& r) { r.setSwitch (false); } },
    { "switched on", [] (HostRig& r) { r.setSwitch (true); }, false },
    { "bypassed for a block",
      [] (HostRig& r)
      {
          juce::AudioBuffer<float> audio (2, 333);
          audio.clear();
          juce::MidiBuffer midi;
          r.processor->processBlockBypassed (audio, midi);
          r.processor->processBlockBypassed (audio, midi);
          for (const auto& m : messagesOf (midi, r.position))
              r.extra.push_back (m);
          r.position += 333;
      } },
    { "reset (a host's panic)", [] (HostRig& r) { r.processor->reset(); } },
    { "New take", [] (HostRig& r) { r.processor->clearTake(); } },
    { "Record", [] (HostRig& r) { r.processor->startRecording(); } },
    { "zero-length block", [] (HostRig& r) { r.extra = r.silence (0); } },
    { "state loaded",
      [] (HostRig& r)
      {
          juce::MemoryBlock state;
          r.processor->getStateInformation (state);
          r.processor->setStateInformation (state.getData(), (int) state.getSize());
      } },
    { "prepared again at 44.1 kHz", [] (HostRig& r) { r.prepare (44100.0, 700); } },
    { "released and prepared again",
      [] (HostRig& r)
      {
          r.processor->releaseResources();
          r.prepare (48000.0, 512);
      } },
};

TEST (AlignedLiveOutput, TheStreamStaysWellFormedWhateverTheHostDoes)
{
    const auto sung = sungPhrase();
    // Each disturbance at several moments of the phrase, in blocks of changing sizes.
    for (const auto& d : disturbances)
        for (const auto when : { 0.45, 0.72, 1.31, 1.9, 2.6 })
        {
            HostRig rig (rate);
            rig.setSwitch (d.startOn);
            rig.prepare (rate, 4096);
            std::vector<Message> all;
            const auto at = (size_t) (when * rate);
            size_t start = 0;
            int block = 0;
            bool done = false;

            while (start < sung.size())
            {
                if (! done && start >= at)
                {
                    rig.extra.clear();
                    d.act (rig);
                    all.insert (all.end(), rig.extra.begin(), rig.extra.end());
                    done = true;
                }
                const auto size = std::min ((size_t) std::array<int, 4> { 512, 97, 1024, 2048 }[(size_t) block++ % 4],
                                            sung.size() - start);
                const auto* x = sung.data() + start;
                const auto messages = rig.block ((int) size, [x] (int, int s) { return x[s]; });
                all.insert (all.end(), messages.begin(), messages.end());
                start += size;
                EXPECT_EQ (rig.processor->liveLatencySamples(),
                           rig.processor->parameters.getRawParameterValue ("alignLive")->load() >= 0.5f
                               ? LumMIDIProcessor::alignedLatencySamples (Probe::rate (*rig.processor))
                               : 0);
            }
            const auto tail = rig.run (lumtest::silence (rate, 0.6), 512);
            all.insert (all.end(), tail.begin(), tail.end());

            EXPECT_EQ (streamFault (all), "") << d.name << " at " << when << " s";
            rig.processor->reportLatency();
            EXPECT_EQ (rig.processor->getLatencySamples(), rig.processor->liveLatencySamples()) << d.name;
        }
}

} // namespace
