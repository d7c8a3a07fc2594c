// The pitch-bend output stage on its own, chunk by chunk with hand-made events, and through the
// real processor: when the range is announced again, and which channels get the centre when pitch
// bend is switched off. Every message is compared byte for byte.

#include "BendOutput.h"
#include "ProcessorEvents.h"
#include "ProcessorTestKit.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace
{
using lum::BendOutput;
using lum::MidiEventBuffer;

struct Event
{
    int offset;
    int status;
    int data1;
    int data2;

    bool operator== (const Event&) const = default;
};

std::ostream& operator<< (std::ostream& os, const Event& e)
{
    return os << "{" << e.offset << ", 0x" << std::hex << e.status << std::dec << ", " << e.data1 << ", " << e.data2
              << "}";
}

// RPN 0 (pitch-bend sensitivity) selected, `semitones` and 0 cents entered, the null RPN.
std::vector<Event> announcement (int semitones, int offset = 0)
{
    return { { offset, 0xB0, 101, 0 }, { offset, 0xB0, 100, 0 },   { offset, 0xB0, 6, semitones },
             { offset, 0xB0, 38, 0 },  { offset, 0xB0, 101, 127 }, { offset, 0xB0, 100, 127 } };
}

std::vector<Event> operator+ (std::vector<Event> a, const std::vector<Event>& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}

MidiEventBuffer bufferOf (const std::vector<Event>& events)
{
    MidiEventBuffer buffer;
    buffer.clear();
    for (const auto& e : events)
        lumevents::emit (buffer, e.offset, e.status, e.data1, e.data2);
    return buffer;
}

std::vector<Event> eventsOf (const MidiEventBuffer& buffer)
{
    std::vector<Event> out;
    for (int i = 0; i < buffer.count; ++i)
    {
        const auto& e = buffer.events[(size_t) i];
        out.push_back ({ e.offset, e.status, e.data1, e.data2 });
    }
    return out;
}

// One chunk: the range set before it, what enters and what must leave.
struct Step
{
    int range;
    std::vector<Event> in;
    std::vector<Event> out;
};

TEST (BendOutput, AnnouncesTheRangeAgainAfterASwitchOffAndCentresTheBentChannels)
{
    // Bend values: 12288 is 0x3000 (LSB 0, MSB 96), 4096 is 0x1000 (MSB 32), the centre 8192 MSB 64.
    const struct
    {
        const char* name;
        std::vector<Step> steps;
    } cases[] {
        { "switched on: announced once", { { 2, {}, announcement (2) }, { 2, {}, {} } } },
        { "switched off and on again: announced again",
          { { 2, {}, announcement (2) }, { 0, {}, {} }, { 2, {}, announcement (2) }, { 2, {}, {} } } },
        { "a new range: announced", { { 2, {}, announcement (2) }, { 12, {}, announcement (12) } } },
        { "switched off while channel 1 is bent: centred once",
          { { 2, { { 10, 0xE0, 0, 96 } }, announcement (2) + std::vector<Event> { { 10, 0xE0, 0, 96 } } },
            { 0, {}, { { 0, 0xE0, 0, 64 } } },
            { 0, {}, {} } } },
        { "switched off while channel 3 is bent: that channel is centred after the chunk's last event",
          { { 2, { { 5, 0xE2, 0, 32 } }, announcement (2) + std::vector<Event> { { 5, 0xE2, 0, 32 } } },
            { 0, { { 30, 0xB0, 64, 0 } }, { { 30, 0xB0, 64, 0 }, { 30, 0xE2, 0, 64 } } } } },
        { "switched off while nothing is bent: nothing added",
          { { 2, { { 10, 0xE0, 0, 64 } }, announcement (2) + std::vector<Event> { { 10, 0xE0, 0, 64 } } },
            { 0, {}, {} } } },
    };

    for (const auto& c : cases)
    {
        BendOutput output;
        output.prepare();
        for (size_t s = 0; s < c.steps.size(); ++s)
        {
            const auto& step = c.steps[s];
            output.setRange (step.range, 1);
            const auto in = bufferOf (step.in);
            EXPECT_EQ (eventsOf (output.process (in)), step.out) << c.name << ", chunk " << s;
        }
    }
}

// The processor tells the stage what pitch bend and a bypass mean: after either, the next block
// with pitch bend on starts with the announcement.
TEST (BendOutput, TheProcessorAnnouncesTheRangeAgainAfterASwitchOffOrABypass)
{
    using proctest::Message;
    const struct
    {
        const char* name;
        void (*act) (proctest::Rig&);
        bool reset; // the block after it also ends what the engine held
    } cases[] {
        { "switched off for a block",
          [] (proctest::Rig& rig)
          {
              rig.set ("pitchBend", 0.0f);
              rig.silence (512);
              rig.set ("pitchBend", 1.0f);
          },
          false },
        { "a bypassed block",
          [] (proctest::Rig& rig)
          {
              juce::AudioBuffer<float> audio (2, 512);
              audio.clear();
              juce::MidiBuffer midi;
              rig.processor->processBlockBypassed (audio, midi);
              rig.position += 512;
          },
          true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        proctest::Rig rig;
        rig.set ("pitchBend", 1.0f);
        rig.set ("bendRange", 0.0f); // 2 semitones
        ASSERT_EQ (rig.silence (512).size(), 6u) << "the first block announces the range";
        ASSERT_TRUE (rig.silence (512).empty());

        c.act (rig);
        const auto start = rig.position;
        std::vector<Message> expected { { start, 0xB0, 101, 0 }, { start, 0xB0, 100, 0 },   { start, 0xB0, 6, 2 },
                                        { start, 0xB0, 38, 0 },  { start, 0xB0, 101, 127 }, { start, 0xB0, 100, 127 } };
        if (c.reset)
            expected.push_back ({ start, 0xB0, 123, 0 });
        EXPECT_EQ (rig.silence (512), expected);
    }
}

} // namespace
