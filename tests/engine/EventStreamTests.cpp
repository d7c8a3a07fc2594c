// The note engine's whole output for a table of inputs, chunkings, settings and interruptions,
// compared exactly with the streams recorded in tests/engine/streams (one file per case: every
// message of every buffer with its sample, call, bytes and voice offset, each overflow, and a
// digest of the readings after every call). Independently of any recording, every stream must
// also keep the rules of a monophonic note engine (see checkStreamRules).
//
// After a deliberate change to detection, record the streams again and review their diff:
//   LUM_RECORD_STREAMS=1 build/test/tests/engine/engine-tests --gtest_filter='Melodies/EventStream.*'
// Recording rewrites the files in the source tree and still applies the rules.

#include "EngineHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

using namespace enginetest;

namespace
{
// What happens between two chunks, by chunk index.
enum class Between
{
    nothing,
    panic,
    resetToPending,
    resetToBuffer,
    disableDetection,
    enableDetection,
    prepareAgain
};

struct Interruption
{
    int chunk = 0;
    Between what = Between::nothing;
};

struct StreamCase
{
    std::string name;
    double rate = rate48k;
    std::vector<int> chunks; // repeated in turn
    std::function<lum::MidiParameters()> parameters;
    std::function<std::vector<float> (double rate)> signal;
    std::vector<Interruption> interruptions;
};

lum::MidiParameters usual()
{
    return EngineRun::chromaticFullRange();
}

lum::MidiParameters quick()
{
    auto p = usual();
    p.attackMs = 0.0f;
    p.releaseMs = 0.0f;
    p.stability = 0.0f;
    return p;
}

lum::MidiParameters slowMajor()
{
    auto p = usual();
    p.key = 2;
    p.scale = 1;
    p.attackMs = 50.0f;
    p.releaseMs = 200.0f;
    p.stability = 100.0f;
    p.hysteresisCents = 60.0f;
    return p;
}

lum::MidiParameters narrowMinor()
{
    auto p = usual();
    p.key = 9;
    p.scale = 2;
    p.minMidi = 55;
    p.maxMidi = 72;
    p.transpose = 3;
    p.thresholdDb = -30.0f;
    p.confidence = 0.9f;
    p.stability = 30.0f;
    return p;
}

std::vector<float> sungMelody (double rate)
{
    auto s = lumtest::melody ({ { -1, 0.2 },
                                { 60, 0.35 },
                                { 62, 0.3 },
                                { 64, 0.25 },
                                { -1, 0.12 },
                                { 64, 0.3 },
                                { 59, 0.4 },
                                { -1, 0.05 },
                                { 59, 0.3 },
                                { 72, 0.3 },
                                { 48, 0.3 },
                                { -1, 0.3 } },
                              rate);
    const auto noise = lumtest::whiteNoise (rate, (double) s.size() / rate, 0.003f, 7);
    for (size_t i = 0; i < s.size(); ++i)
        s[i] += noise[i];
    return s;
}

// A slow glide over an octave and back: the decision wanders across many note boundaries.
std::vector<float> glide (double rate)
{
    constexpr double twoPi = 6.283185307179586;
    const auto n = (size_t) (2.5 * rate);
    std::vector<float> out (n);
    double phase = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        const auto t = (double) i / rate;
        const auto midi = 57.0 + 12.0 * std::sin (twoPi * 0.3 * t) * std::sin (twoPi * 0.3 * t);
        phase += twoPi * lumtest::hzFromMidi (midi) / rate;
        out[i] = (float) (0.3 * std::sin (phase) + 0.1 * std::sin (2.0 * phase));
    }
    return out;
}

// Quiet notes a few dB above the level threshold, with NaN and infinite samples sprinkled in.
std::vector<float> quietAndBroken (double rate)
{
    auto s = lumtest::melody ({ { 67, 0.4 }, { -1, 0.1 }, { 69, 0.4 }, { 65, 0.4 } }, rate, 0.04f);
    for (size_t i = 0; i < s.size(); i += 4999)
        s[i] = (i / 4999) % 2 == 0 ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
    lumtest::append (s, lumtest::whiteNoise (rate, 0.3, 0.2f, 3));
    return s;
}

// Short bursts with instant attack and release fill one large buffer and force the recovery.
std::vector<float> bursts (double rate)
{
    std::vector<ToneSegment> segments;
    for (int i = 0; i < 260; ++i)
    {
        segments.push_back ({ 440.0, 0.04, 0.5f });
        segments.push_back ({ 440.0, 0.04, 0.0f });
    }
    segments.push_back ({ 440.0, 0.2, 0.5f });
    return tones (segments, rate);
}

std::vector<StreamCase> streamCases()
{
    const std::vector<Interruption> busy { { 9, Between::panic },
                                           { 23, Between::resetToPending },
                                           { 31, Between::disableDetection },
                                           { 34, Between::enableDetection },
                                           { 47, Between::resetToBuffer },
                                           { 61, Between::panic },
                                           { 80, Between::prepareAgain } };
    return {
        { "melody 48k chunks 256", 48000.0, { 256 }, usual, sungMelody, {} },
        { "melody 44.1k chunks 32", 44100.0, { 32 }, usual, sungMelody, {} },
        { "melody 44.1k odd chunks", 44100.0, { 1, 31, 33, 500, 2048, 7 }, usual, sungMelody, {} },
        { "melody 96k chunks 2048", 96000.0, { 2048 }, usual, sungMelody, {} },
        { "melody 16k chunks 100", 16000.0, { 100 }, usual, sungMelody, {} },
        { "melody 48k quick", 48000.0, { 480 }, quick, sungMelody, {} },
        { "melody 48k slow major", 48000.0, { 64 }, slowMajor, sungMelody, {} },
        { "melody 44.1k narrow minor", 44100.0, { 512 }, narrowMinor, sungMelody, {} },
        { "melody 48k interrupted", 48000.0, { 333 }, usual, sungMelody, busy },
        { "melody 22.05k quick interrupted", 22050.0, { 128 }, quick, sungMelody, busy },
        { "glide 48k", 48000.0, { 256 }, usual, glide, {} },
        { "glide 44.1k stability 0", 44100.0, { 96 }, quick, glide, {} },
        { "glide 48k slow major interrupted", 48000.0, { 1000 }, slowMajor, glide, busy },
        { "quiet and broken 48k", 48000.0, { 200 }, usual, quietAndBroken, {} },
        { "quiet and broken 44.1k", 44100.0, { 32, 64 }, quick, quietAndBroken, busy },
        { "bursts overflow 48k", 48000.0, { 1 << 20, 256 }, quick, bursts, {} },
        { "bursts 44.1k", 44100.0, { 2048 }, quick, bursts, { { 40, Between::panic } } },
    };
}

std::string fileNameOf (const std::string& caseName)
{
    std::string name;
    for (const auto ch : caseName)
        name += std::isalnum ((unsigned char) ch) ? ch : '_';
    return name;
}

// ---- One run of the engine, as the stream's owner sees it --------------------------------------

struct Message
{
    int offset, status, data1, data2, voiceOffset;
};

// One buffer the engine filled: by a process call (cause nothing) or by an interruption.
struct Delivery
{
    Between cause = Between::nothing;
    int chunk = 0;         // the chunk processed, or the chunk the interruption came before
    long long start = 0;   // sample position of that chunk, counted since the first prepare
    int count = 0;         // samples processed (process calls only)
    bool detecting = true; // pitchEnabled during the call
    long long epoch = 0;   // position of the last prepare or reset, where control steps restart
    std::vector<Message> messages;
    bool overflow = false;
};

struct Run
{
    std::vector<Delivery> deliveries;
    std::uint64_t readingsDigest = 14695981039346656037ull; // FNV-1a over the readings' bits
};

void digest (std::uint64_t& hash, float value)
{
    std::uint32_t bits = 0;
    std::memcpy (&bits, &value, sizeof bits);
    for (int i = 0; i < 4; ++i)
    {
        hash ^= (bits >> (8 * i)) & 0xffu;
        hash *= 1099511628211ull;
    }
}

Delivery deliveryOf (const lum::MidiEventBuffer& b, Between cause, int chunk, long long start, long long epoch)
{
    Delivery d;
    d.cause = cause;
    d.chunk = chunk;
    d.start = start;
    d.epoch = epoch;
    d.overflow = b.overflow;
    for (int i = 0; i < b.count; ++i)
    {
        const auto& e = b.events[(size_t) i];
        d.messages.push_back ({ e.offset, e.status, e.data1, e.data2, b.voiceOffsets[(size_t) i] });
    }
    return d;
}

// Feeds the case to a fresh engine the way the processor does (setParameters before every
// chunk), applies the interruptions between chunks and ends with an empty block and a panic.
Run runCase (const StreamCase& c)
{
    auto parameters = c.parameters();
    const auto signal = c.signal (c.rate);
    auto engine = std::make_unique<lum::MidiEngine>();
    auto out = std::make_unique<lum::MidiEventBuffer>();
    Run run;

    engine->setParameters (parameters);
    engine->prepare (c.rate, 2048);

    long long epoch = 0;
    int chunkIndex = 0;
    size_t start = 0;
    for (; start < signal.size(); ++chunkIndex)
    {
        for (const auto& interruption : c.interruptions)
        {
            if (interruption.chunk != chunkIndex)
                continue;

            out->clear();
            switch (interruption.what)
            {
                case Between::nothing: break;
                case Between::panic: engine->panic (*out); break;
                case Between::resetToPending: engine->reset (nullptr); break;
                case Between::resetToBuffer: engine->reset (out.get()); break;
                case Between::disableDetection: parameters.pitchEnabled = false; break;
                case Between::enableDetection: parameters.pitchEnabled = true; break;
                case Between::prepareAgain: engine->prepare (c.rate, 512); break;
            }
            if (interruption.what == Between::resetToPending || interruption.what == Between::resetToBuffer
                || interruption.what == Between::prepareAgain)
                epoch = (long long) start;
            run.deliveries.push_back (deliveryOf (*out, interruption.what, chunkIndex, (long long) start, epoch));
        }

        const auto chunk = c.chunks[(size_t) chunkIndex % c.chunks.size()];
        const auto count = (int) std::min ((size_t) chunk, signal.size() - start);
        const float* input[1] { signal.data() + start };

        engine->setParameters (parameters);
        engine->process (input, 1, count, *out);

        auto d = deliveryOf (*out, Between::nothing, chunkIndex, (long long) start, epoch);
        d.count = count;
        d.detecting = parameters.pitchEnabled;
        run.deliveries.push_back (std::move (d));
        digest (run.readingsDigest, engine->levelDb());
        digest (run.readingsDigest, engine->pitchMidi());
        digest (run.readingsDigest, engine->confidence());

        start += (size_t) count;
    }

    // An empty block delivers whatever is still owed (the recovery after an overflow in the last
    // block); the panic then ends the note that still sounds.
    engine->setParameters (parameters);
    engine->process (nullptr, 1, 0, *out);
    auto flush = deliveryOf (*out, Between::nothing, chunkIndex, (long long) start, epoch);
    flush.detecting = parameters.pitchEnabled;
    run.deliveries.push_back (std::move (flush));

    out->clear();
    engine->panic (*out);
    run.deliveries.push_back (deliveryOf (*out, Between::panic, chunkIndex, (long long) start, epoch));
    return run;
}

// ---- The recorded form -------------------------------------------------------------------------

const char* callName (Between cause)
{
    switch (cause)
    {
        case Between::nothing: return "process";
        case Between::panic: return "panic";
        case Between::resetToPending: return "reset-pending";
        case Between::resetToBuffer: return "reset";
        case Between::disableDetection: return "disable";
        case Between::enableDetection: return "enable";
        case Between::prepareAgain: return "prepare";
    }
    return "?";
}

std::string kindOf (int status)
{
    switch (status & 0xf0)
    {
        case 0x80: return "off";
        case 0x90: return "on";
        case 0xb0: return "cc";
        case 0xe0: return "bend";
        default: break;
    }
    char text[16];
    std::snprintf (text, sizeof text, "status%02x", status);
    return text;
}

// One line per message: "sample chunk call kind channel data1 data2 voiceOffset", where sample
// is the message's position since the first prepare; one line per overflowed buffer; the readings
// digest last.
std::vector<std::string> linesOf (const Run& run)
{
    std::vector<std::string> lines;
    char text[128];
    for (const auto& d : run.deliveries)
    {
        for (const auto& m : d.messages)
        {
            std::snprintf (text, sizeof text, "%lld %d %s %s %d %d %d %d", d.start + m.offset, d.chunk,
                           callName (d.cause), kindOf (m.status).c_str(), (m.status & 0x0f) + 1, m.data1, m.data2,
                           m.voiceOffset);
            lines.emplace_back (text);
        }
        if (d.overflow)
        {
            std::snprintf (text, sizeof text, "%lld %d %s overflow", d.start, d.chunk, callName (d.cause));
            lines.emplace_back (text);
        }
    }
    std::snprintf (text, sizeof text, "readings %016llx", (unsigned long long) run.readingsDigest);
    lines.emplace_back (text);
    return lines;
}

std::filesystem::path recordingOf (const StreamCase& c)
{
    return std::filesystem::path (LUM_SOURCE_DIR) / "tests" / "engine" / "streams" / (fileNameOf (c.name) + ".txt");
}

bool recording()
{
    const auto* value = std::getenv ("LUM_RECORD_STREAMS");
    return value != nullptr && std::string (value) == "1";
}

void record (const StreamCase& c, const std::vector<std::string>& lines)
{
    const auto path = recordingOf (c);
    std::filesystem::create_directories (path.parent_path());
    std::ofstream file (path, std::ios::trunc);
    file << "# " << c.name << ": the note engine's messages, recorded by EventStreamTests.cpp\n"
         << "# sample chunk call kind channel data1 data2 voiceOffset\n";
    for (const auto& line : lines)
        file << line << '\n';
    ASSERT_TRUE (file.good()) << path;
}

std::vector<std::string> recorded (const StreamCase& c)
{
    std::vector<std::string> lines;
    std::ifstream file (recordingOf (c));
    for (std::string line; std::getline (file, line);)
        if (! line.empty() && line[0] != '#')
            lines.push_back (line);
    return lines;
}

// ---- What every stream must satisfy, whatever the engine decides -------------------------------

bool allowed (int note, const lum::MidiParameters& p)
{
    static constexpr std::array<int, 5> masks { 0x0FFF, 0x0AB5, 0x05AD, 0x0295, 0x06AD };
    const auto mask = p.scale == 5 ? (int) p.customMask : masks[(size_t) p.scale];
    const auto root = p.scale == 5 ? 0 : p.key;
    return note >= p.minMidi && note <= p.maxMidi && ((mask >> (((note - root) % 12 + 12) % 12)) & 1) != 0;
}

bool isRecoveryMessage (const Message& m, int index)
{
    const auto channel = index / 3;
    const std::array<Message, 3> expected { Message { 0, 0xb0 | channel, 120, 0, 0 },
                                            Message { 0, 0xb0 | channel, 123, 0, 0 },
                                            Message { 0, 0xe0 | channel, 0, 64, 0 } };
    const auto& e = expected[(size_t) (index % 3)];
    return m.offset == 0 && m.status == e.status && m.data1 == e.data1 && m.data2 == e.data2 && m.voiceOffset == 0;
}

bool atControlStep (const Delivery& d, const Message& m)
{
    return (d.start + m.offset - d.epoch + 1) % stepSamples == 0;
}

bool holdsControlStep (const Delivery& d)
{
    for (auto s = d.start; s < d.start + d.count; ++s)
        if ((s - d.epoch + 1) % stepSamples == 0)
            return true;
    return false;
}

// Monophony on the note channel (note-ons and note-offs pair up, a new note only after the old
// one's note-off), notes inside the range and scale, velocities on the level scale, note-ons only
// at control steps, messages in sample order and inside their block, the 48 recovery messages
// exactly after an overflow, panic and reset ending the sounding note, and no note while
// detection is off.
void checkStreamRules (const Run& run, const lum::MidiParameters& p)
{
    constexpr int unknown = -2; // what sounds is unknown after a buffer dropped messages
    const auto s = p.velocitySensitivity;
    const auto lowestVelocity = std::clamp ((int) std::lround (100.0f * (1.0f - s)), 1, 127);
    const auto highestVelocity = std::clamp ((int) std::lround (100.0f * (1.0f - s) + 127.0f * s), 1, 127);

    int sounding = -1;
    int pendingNoteOff = -1;
    bool recoveryDue = false;
    long long lastSample = 0;

    for (const auto& d : run.deliveries)
    {
        const auto where = std::string (callName (d.cause)) + " before/at chunk " + std::to_string (d.chunk);
        const auto isProcess = d.cause == Between::nothing;
        ASSERT_LE (d.messages.size(), (size_t) lum::MidiEventBuffer::capacity) << where;
        if (d.overflow)
        {
            EXPECT_EQ (d.messages.size(), (size_t) lum::MidiEventBuffer::capacity) << where;
        }

        size_t first = 0;
        if (isProcess && recoveryDue)
        {
            ASSERT_GE (d.messages.size(), 48u) << where << ": the recovery must follow an overflow";
            for (int i = 0; i < 48; ++i)
                ASSERT_TRUE (isRecoveryMessage (d.messages[(size_t) i], i)) << where << ", recovery message " << i;
            first = 48;
            sounding = -1;
            recoveryDue = false;
        }
        if (isProcess && pendingNoteOff >= 0)
        {
            ASSERT_GT (d.messages.size(), first) << where << ": the pending note-off is missing";
            const auto& m = d.messages[first];
            EXPECT_TRUE (m.offset == 0 && m.status == 0x80 && m.data1 == pendingNoteOff) << where;
            ++first;
        }
        pendingNoteOff = -1;

        if (! isProcess)
        {
            // A panic or reset delivers exactly the sounding note's note-off; prepare and a reset
            // without a buffer hand it to the next process call.
            const auto endsNote = d.cause == Between::panic || d.cause == Between::resetToBuffer;
            const auto handsOver = d.cause == Between::resetToPending || d.cause == Between::prepareAgain;
            if (sounding != unknown && (endsNote || handsOver))
            {
                if (endsNote && sounding >= 0)
                {
                    ASSERT_EQ (d.messages.size(), 1u) << where;
                    const auto& m = d.messages[0];
                    EXPECT_TRUE (m.offset == 0 && m.status == 0x80 && m.data1 == sounding && m.data2 == 0
                                 && m.voiceOffset == 0)
                        << where;
                }
                else
                {
                    EXPECT_TRUE (d.messages.empty()) << where;
                }
                if (handsOver)
                    pendingNoteOff = sounding;
                sounding = -1;
            }
            else if (endsNote || handsOver)
            {
                sounding = -1;
            }
            else
            {
                EXPECT_TRUE (d.messages.empty()) << where;
            }
        }

        for (auto i = first; i < d.messages.size(); ++i)
        {
            const auto& m = d.messages[i];
            const auto what = where + ", message " + std::to_string (i);
            const auto sample = d.start + m.offset;
            EXPECT_GE (sample, lastSample) << what << ": out of sample order";
            lastSample = sample;
            if (isProcess)
            {
                EXPECT_TRUE (m.offset >= 0 && m.offset < d.count) << what << ": outside the block";
            }
            if (! isProcess)
                continue; // checked above

            ASSERT_TRUE (m.status == 0x80 || m.status == 0x90) << what << ": status " << m.status;
            EXPECT_TRUE (atControlStep (d, m)) << what << ": between control steps";
            if (m.status == 0x80)
            {
                EXPECT_EQ (m.data2, 0) << what;
                if (sounding != unknown)
                {
                    EXPECT_EQ (m.data1, sounding) << what << ": note-off of a note that does not sound";
                }
                sounding = sounding == unknown ? unknown : -1;
            }
            else
            {
                EXPECT_TRUE (d.detecting) << what << ": a note while detection is off";
                EXPECT_TRUE (allowed (m.data1, p)) << what << ": note " << m.data1;
                EXPECT_TRUE (m.data2 >= lowestVelocity && m.data2 <= highestVelocity)
                    << what << ": velocity " << m.data2;
                if (sounding != unknown)
                {
                    EXPECT_EQ (sounding, -1) << what << ": note-on while note " << sounding << " sounds";
                }
                if (i > first && d.messages[i - 1].status == 0x80 && d.messages[i - 1].offset == m.offset)
                {
                    EXPECT_NE (d.messages[i - 1].data1, m.data1) << what << ": a note replaced by itself";
                }
                sounding = m.data1;
            }
        }

        if (isProcess && ! d.detecting && holdsControlStep (d) && sounding != unknown)
        {
            EXPECT_EQ (sounding, -1) << where << ": a note outlives detection being switched off";
        }

        if (d.overflow)
        {
            recoveryDue = true;
            sounding = unknown;
        }
    }
    EXPECT_FALSE (recoveryDue) << "the stream ends before the recovery it owes";
    EXPECT_TRUE (sounding == -1 || sounding == unknown) << "the final panic left a note sounding";
}

// ---- The test ----------------------------------------------------------------------------------

void PrintTo (const StreamCase& c, std::ostream* os)
{
    *os << c.name;
}

class EventStream : public testing::TestWithParam<StreamCase>
{};

TEST_P (EventStream, IsTheRecordedStreamAndKeepsTheNoteRules)
{
    const auto& c = GetParam();
    const auto run = runCase (c);
    const auto lines = linesOf (run);

    auto parameters = c.parameters();
    lum::MidiEngine normaliser;
    normaliser.setParameters (parameters);
    checkStreamRules (run, lum::MidiEngineProbe::parameters (normaliser));

    // A stream with hardly any notes would prove little.
    int messages = 0;
    for (const auto& d : run.deliveries)
        messages += (int) d.messages.size();
    EXPECT_GE (messages, 4) << c.name;

    if (recording())
    {
        record (c, lines);
        return;
    }

    const auto expected = recorded (c);
    ASSERT_FALSE (expected.empty()) << recordingOf (c) << " is missing: record it with LUM_RECORD_STREAMS=1";
    for (size_t i = 0; i < std::min (lines.size(), expected.size()); ++i)
        ASSERT_EQ (lines[i], expected[i]) << recordingOf (c) << ": first difference at recorded line " << i + 1;
    EXPECT_EQ (lines.size(), expected.size()) << recordingOf (c);
}

INSTANTIATE_TEST_SUITE_P (Melodies, EventStream, testing::ValuesIn (streamCases()),
                          [] (const testing::TestParamInfo<StreamCase>& param)
                          { return fileNameOf (param.param.name); });

} // namespace
