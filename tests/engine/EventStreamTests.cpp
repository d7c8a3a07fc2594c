// The live note engine against the frozen reference copy: for every input, chunking, setting and
// interruption in the table, both must produce the same messages (offset, bytes, order, count,
// overflow) in every buffer, and the same readings after every call. Whatever the engine reports
// beside its events must never change the events themselves.

#include "EngineHarness.h"
#include "ReferenceMidiEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

using namespace enginetest;

namespace
{
// Copies one record into the other namespace's record, field by field, so that both engines
// get exactly the same settings.
lumref::MidiParameters toReference (const lum::MidiParameters& p)
{
    lumref::MidiParameters r;
    r.pitchEnabled = p.pitchEnabled;
    r.key = p.key;
    r.scale = p.scale;
    r.transpose = p.transpose;
    r.minMidi = p.minMidi;
    r.maxMidi = p.maxMidi;
    r.customMask = p.customMask;
    r.thresholdDb = p.thresholdDb;
    r.confidence = p.confidence;
    r.attackMs = p.attackMs;
    r.releaseMs = p.releaseMs;
    r.hysteresisCents = p.hysteresisCents;
    r.velocitySensitivity = p.velocitySensitivity;
    r.bendRange = p.bendRange;
    r.stability = p.stability;
    r.bendMode = p.bendMode;
    r.pitchChannel = p.pitchChannel;
    return r;
}

struct Message
{
    int offset, status, data1, data2;
    bool operator== (const Message&) const = default;
};

struct Buffer
{
    std::vector<Message> messages;
    bool overflow = false;
    bool operator== (const Buffer&) const = default;
};

template <typename EventBuffer>
Buffer copyOf (const EventBuffer& b)
{
    Buffer out;
    out.overflow = b.overflow;
    for (int i = 0; i < b.count; ++i)
    {
        const auto& e = b.events[(size_t) i];
        out.messages.push_back ({ e.offset, e.status, e.data1, e.data2 });
    }
    return out;
}

std::string describe (const Buffer& b)
{
    std::string s = "count " + std::to_string (b.messages.size()) + (b.overflow ? " overflow:" : ":");
    for (const auto& m : b.messages)
        s += " [" + std::to_string (m.offset) + " " + std::to_string (m.status) + " " + std::to_string (m.data1) + " "
             + std::to_string (m.data2) + "]";
    return s;
}

bool sameBits (float a, float b)
{
    return std::memcmp (&a, &b, sizeof (float)) == 0;
}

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

void PrintTo (const StreamCase& c, std::ostream* os)
{
    *os << c.name;
}

class EventStream : public testing::TestWithParam<StreamCase>
{};

TEST_P (EventStream, IsTheSameAsTheReferenceEngine)
{
    const auto& c = GetParam();
    auto parameters = c.parameters();
    const auto signal = c.signal (c.rate);

    auto live = std::make_unique<lum::MidiEngine>();
    auto reference = std::make_unique<lumref::MidiEngine>();
    auto liveOut = std::make_unique<lum::MidiEventBuffer>();
    auto referenceOut = std::make_unique<lumref::MidiEventBuffer>();

    live->setParameters (parameters);
    live->prepare (c.rate, 2048);
    reference->setParameters (toReference (parameters));
    reference->prepare (c.rate, 2048);

    int chunkIndex = 0;
    int messages = 0;
    for (size_t start = 0; start < signal.size(); ++chunkIndex)
    {
        const auto where = c.name + ", chunk " + std::to_string (chunkIndex);

        for (const auto& interruption : c.interruptions)
        {
            if (interruption.chunk != chunkIndex)
                continue;

            liveOut->clear();
            referenceOut->clear();
            switch (interruption.what)
            {
                case Between::nothing: break;
                case Between::panic:
                    live->panic (*liveOut);
                    reference->panic (*referenceOut);
                    break;
                case Between::resetToPending:
                    live->reset (nullptr);
                    reference->reset (nullptr);
                    break;
                case Between::resetToBuffer:
                    live->reset (liveOut.get());
                    reference->reset (referenceOut.get());
                    break;
                case Between::disableDetection: parameters.pitchEnabled = false; break;
                case Between::enableDetection: parameters.pitchEnabled = true; break;
                case Between::prepareAgain:
                    live->prepare (c.rate, 512);
                    reference->prepare (c.rate, 512);
                    break;
            }
            ASSERT_EQ (copyOf (*liveOut), copyOf (*referenceOut))
                << where << "\nlive " << describe (copyOf (*liveOut)) << "\nreference "
                << describe (copyOf (*referenceOut));
        }

        const auto chunk = c.chunks[(size_t) chunkIndex % c.chunks.size()];
        const auto count = (int) std::min ((size_t) chunk, signal.size() - start);
        const float* input[1] { signal.data() + start };

        live->setParameters (parameters);
        reference->setParameters (toReference (parameters));
        live->process (input, 1, count, *liveOut);
        reference->process (input, 1, count, *referenceOut);

        const auto a = copyOf (*liveOut);
        const auto b = copyOf (*referenceOut);
        ASSERT_EQ (a, b) << where << "\nlive " << describe (a) << "\nreference " << describe (b);
        ASSERT_TRUE (sameBits (live->levelDb(), reference->levelDb())) << where;
        ASSERT_TRUE (sameBits (live->pitchMidi(), reference->pitchMidi())) << where;
        ASSERT_TRUE (sameBits (live->confidence(), reference->confidence())) << where;

        messages += (int) a.messages.size();
        start += (size_t) count;
    }

    // A comparison of two empty streams would prove nothing.
    EXPECT_GE (messages, 4) << c.name;
}

INSTANTIATE_TEST_SUITE_P (Melodies, EventStream, testing::ValuesIn (streamCases()),
                          [] (const testing::TestParamInfo<StreamCase>& param)
                          {
                              std::string name;
                              for (const auto ch : param.param.name)
                                  name += std::isalnum ((unsigned char) ch) ? ch : '_';
                              return name;
                          });

} // namespace
