#pragma once

// Helpers shared by the state and export tests: state trees built the way a saved state looks,
// their real binary bytes and a byte writer for crafted blocks.

#include "LumMIDIProcessor.h"
#include "ProcessorProbe.h"
#include "ProcessorDriver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace statetest
{
using Note = LumMIDIProcessor::Note;

// Every parameter id, in the processor's order.
inline const auto parameterIds = []
{
    std::array<const char*, lum::params::count> ids {};
    for (size_t i = 0; i < ids.size(); ++i)
        ids[i] = lum::params::specs[i].id;
    return ids;
}();

inline juce::ValueTree noteTree (const Note& n)
{
    juce::ValueTree note ("Note");
    note.setProperty ("pitch", n.pitch, nullptr);
    note.setProperty ("velocity", (double) n.velocity, nullptr);
    note.setProperty ("startBeat", n.startBeat, nullptr);
    note.setProperty ("lengthBeats", n.lengthBeats, nullptr);
    return note;
}

inline juce::ValueTree takeTree (const std::vector<Note>& notes, double lengthBeats = 0.0, double tempo = 120.0,
                                 bool overflow = false)
{
    juce::ValueTree take ("Take");
    take.setProperty ("lengthBeats", lengthBeats, nullptr);
    take.setProperty ("tempo", tempo, nullptr);
    take.setProperty ("overflow", overflow, nullptr);
    for (const auto& n : notes)
        take.appendChild (noteTree (n), nullptr);
    return take;
}

inline juce::ValueTree paramTree (const juce::String& id, const juce::var& value)
{
    juce::ValueTree param ("PARAM");
    param.setProperty ("id", id, nullptr);
    if (! value.isVoid())
        param.setProperty ("value", value, nullptr);
    return param;
}

// A "Note" child with the values given; a void var leaves that property out.
inline juce::ValueTree note (const juce::var& pitch, const juce::var& velocity, const juce::var& start,
                             const juce::var& length)
{
    juce::ValueTree n ("Note");
    for (auto [name, value] : { std::pair<const char*, juce::var> { "pitch", pitch },
                                { "velocity", velocity },
                                { "startBeat", start },
                                { "lengthBeats", length } })
        if (! value.isVoid())
            n.setProperty (name, value, nullptr);
    return n;
}

// A state as the processor saves it: parameters first, the take (when given) last.
inline juce::ValueTree stateTree (std::initializer_list<std::pair<const char*, juce::var>> params,
                                  const juce::ValueTree& take = {})
{
    juce::ValueTree state ("LumMIDIState");
    for (const auto& [id, value] : params)
        state.appendChild (paramTree (id, value), nullptr);
    if (take.isValid())
        state.appendChild (take, nullptr);
    return state;
}

inline juce::MemoryBlock bytesOf (const juce::ValueTree& tree)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream stream (block, false);
    tree.writeToStream (stream);
    stream.flush();
    return block;
}

// The "Take" node of a saved block, and its notes read back as plainly as they were written.
inline juce::ValueTree takeOf (const juce::MemoryBlock& block)
{
    return juce::ValueTree::readFromData (block.getData(), block.getSize()).getChildWithName ("Take");
}

inline std::vector<Note> notesOf (const juce::ValueTree& take)
{
    std::vector<Note> notes;
    for (const auto& n : take)
        notes.push_back ({ (int) n["pitch"], (float) (double) n["velocity"], (double) n["startBeat"],
                           (double) n["lengthBeats"] });
    return notes;
}

inline void load (LumMIDIProcessor& p, const juce::MemoryBlock& block)
{
    p.setStateInformation (block.getData(), (int) block.getSize());
}

inline void load (LumMIDIProcessor& p, const juce::ValueTree& tree)
{
    load (p, bytesOf (tree));
}

inline juce::MemoryBlock save (LumMIDIProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

inline float parameter (const LumMIDIProcessor& p, const char* id)
{
    return p.parameters.getRawParameterValue (id)->load();
}

// A take of `count` valid notes whose values all differ from note to note, with velocities of
// the recorded form k/127.
inline std::vector<Note> distinctNotes (int count, int seed = 0)
{
    std::vector<Note> notes;
    notes.reserve ((size_t) count);
    for (int i = 0; i < count; ++i)
        notes.push_back ({ (i * 7 + seed) % 128, (float) (1 + (i + seed) % 127) / 127.0f, i * 0.5 + seed * 0.125,
                           0.25 + (double) ((i + seed) % 5) * 0.125 });
    return notes;
}

inline void expectSameNotes (const std::vector<Note>& actual, const std::vector<Note>& expected)
{
    ASSERT_EQ (actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i)
    {
        EXPECT_EQ (actual[i].pitch, expected[i].pitch) << "note " << i;
        EXPECT_EQ (actual[i].velocity, expected[i].velocity) << "note " << i;
        EXPECT_EQ (actual[i].startBeat, expected[i].startBeat) << "note " << i;
        EXPECT_EQ (actual[i].lengthBeats, expected[i].lengthBeats) << "note " << i;
        if (testing::Test::HasFailure())
            return;
    }
}

inline bool sameNotes (const std::vector<Note>& a, const std::vector<Note>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].pitch != b[i].pitch || a[i].velocity != b[i].velocity || a[i].startBeat != b[i].startBeat
            || a[i].lengthBeats != b[i].lengthBeats)
            return false;
    return true;
}

// Writes bytes in the binary tree layout, for blocks the tree writer would never produce.
class ByteWriter
{
public:
    ByteWriter& raw (std::initializer_list<int> bytes)
    {
        for (auto b : bytes)
            data.push_back ((std::uint8_t) b);
        return *this;
    }

    ByteWriter& name (const std::string& text)
    {
        data.insert (data.end(), text.begin(), text.end());
        data.push_back (0);
        return *this;
    }

    // The stream's compressed int: a byte count (bit 7 the sign), then the magnitude,
    // little-endian, in as few bytes as it needs.
    ByteWriter& count (long long value)
    {
        auto magnitude = (std::uint64_t) (value < 0 ? -value : value);
        std::vector<std::uint8_t> bytes;
        while (magnitude > 0)
        {
            bytes.push_back ((std::uint8_t) (magnitude & 0xff));
            magnitude >>= 8;
        }
        data.push_back ((std::uint8_t) (bytes.size() | (value < 0 ? 0x80u : 0u)));
        data.insert (data.end(), bytes.begin(), bytes.end());
        return *this;
    }

    ByteWriter& intValue (std::int32_t v)
    {
        count (5).raw ({ 1 });
        for (int i = 0; i < 4; ++i)
            data.push_back ((std::uint8_t) ((std::uint32_t) v >> (8 * i)));
        return *this;
    }

    ByteWriter& boolValue (bool v) { return count (1).raw ({ v ? 2 : 3 }); }

    ByteWriter& doubleValue (double v)
    {
        std::uint64_t bits;
        std::memcpy (&bits, &v, sizeof bits);
        count (9).raw ({ 4 });
        for (int i = 0; i < 8; ++i)
            data.push_back ((std::uint8_t) (bits >> (8 * i)));
        return *this;
    }

    ByteWriter& stringValue (const std::string& text)
    {
        count ((long long) text.size() + 2).raw ({ 5 });
        return name (text);
    }

    juce::MemoryBlock block() const { return { data.data(), data.size() }; }

    std::vector<std::uint8_t> data;
};

inline std::vector<std::uint8_t> vectorOf (const juce::MemoryBlock& block)
{
    const auto* begin = static_cast<const std::uint8_t*> (block.getData());
    return { begin, begin + block.getSize() };
}

// A processor whose parameters are all away from their defaults and whose take holds a few
// notes, applied by prepareToPlay, so that any change a load makes shows in its next save.
struct BaselineProcessor
{
    BaselineProcessor()
    {
        load (processor, baselineState());
        driver.prepare (48000.0);
        driver.runSilence (256);
    }

    static juce::ValueTree baselineState()
    {
        return stateTree ({ { "inputGain", 6.0 },
                            { "threshold", -50.0 },
                            { "confidence", 0.4 },
                            { "smoothing", 30.0 },
                            { "release", 150.0 },
                            { "tempo", 100.0 },
                            { "key", 3.0 },
                            { "scale", 1.0 },
                            { "monitor", 1.0 },
                            { "preview", 0.0 },
                            { "stability", 20.0 },
                            { "align", 1.0 } },
                          takeTree (distinctNotes (5, 3), 9.0, 90.0));
    }

    LumMIDIProcessor processor;
    lumtest::ProcessorDriver driver { processor, 2, 256 };
};

// The loader's promise for any block: every parameter finite and inside its range, and a take
// that the rest of the processor can trust.
inline void expectSaneState (LumMIDIProcessor& p)
{
    for (const auto* id : parameterIds)
    {
        const auto value = parameter (p, id);
        const auto range = p.parameters.getParameterRange (id);
        EXPECT_TRUE (std::isfinite (value)) << id;
        EXPECT_GE (value, range.start) << id;
        EXPECT_LE (value, range.end) << id;
    }

    const auto take = p.snapshot();
    EXPECT_LE (take.notes.size(), (size_t) LumMIDIProcessor::maxNotes);
    EXPECT_TRUE (take.tempo >= 20.0 && take.tempo <= 400.0) << take.tempo;
    EXPECT_TRUE (take.lengthBeats >= 0.0 && take.lengthBeats <= 1000000.0) << take.lengthBeats;
    EXPECT_FALSE (take.recording);
    for (const auto& n : take.notes)
    {
        EXPECT_TRUE (n.pitch >= 0 && n.pitch <= 127);
        EXPECT_TRUE (n.velocity > 0.0f && n.velocity <= 1.0f);
        EXPECT_TRUE (std::isfinite (n.startBeat) && n.startBeat >= 0.0);
        EXPECT_TRUE (std::isfinite (n.lengthBeats) && n.lengthBeats > 0.0);
        EXPECT_LE (n.startBeat + n.lengthBeats, 1000000.0);
    }

    // Bend points: no more than a take holds, in order, inside a note, within the widest range.
    EXPECT_LE (take.bends.size(), (size_t) lum::maxTakeBends);
    for (size_t i = 0; i < take.bends.size(); ++i)
    {
        const auto& b = take.bends[i];
        EXPECT_TRUE (std::isfinite (b.cents) && std::abs (b.cents) <= 4800.0f) << "point " << i;
        EXPECT_TRUE (i == 0 || b.beat >= take.bends[i - 1].beat) << "point " << i;
        EXPECT_TRUE (std::any_of (take.notes.begin(), take.notes.end(),
                                  [&] (const auto& n)
                                  { return b.beat >= n.startBeat && b.beat < n.startBeat + n.lengthBeats; }))
            << "point " << i;
    }
}

} // namespace statetest
