// The processor's event helpers copy, merge and reorder event buffers; each event's voice offset
// must travel with its event through all of them.

#include "ProcessorEvents.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace
{
// Writes event buffers as short lists of rows, runs one helper on them and reads the result back
// as rows. bufferOf fills a buffer through emit and contents turns it back into Tagged values, so
// a test can compare whole events. Sorting and appending run from tables of cases, while the last
// test reuses a slot that already held a voice offset.
struct Tagged
{
    int offset = 0;
    int status = 0x90;
    int note = 60;
    int voiceOffset = 0;
};

// Builds a buffer whose voice offsets are unique per event, so any mix-up shows.
std::unique_ptr<lum::MidiEventBuffer> bufferOf (const std::vector<Tagged>& list)
{
    auto b = std::make_unique<lum::MidiEventBuffer>();
    b->clear();
    // Rows go in exactly as listed, without ordering them, so a case can hand the sort an unsorted
    // buffer.
    for (const auto& t : list)
        lumevents::emit (*b, t.offset, t.status, t.note, t.status == 0x90 ? 100 : 0, t.voiceOffset);
    return b;
}

// Events and voice offsets sit in two parallel arrays joined by index alone. Reading both at the
// same i turns a helper that moved one array without the other into a wrong row.
std::vector<Tagged> contents (const lum::MidiEventBuffer& b)
{
    std::vector<Tagged> out;
    for (int i = 0; i < b.count; ++i)
    {
        const auto& e = b.events[(size_t) i];
        out.push_back ({ e.offset, e.status, e.data1, b.voiceOffsets[(size_t) i] });
    }
    return out;
}

struct SortCase
{
    std::string name;
    std::vector<Tagged> input;
    std::vector<int> expectedVoiceOffsets; // after sorting, in buffer order
};

TEST (EventHelpers, SortingMovesEachVoiceOffsetWithItsEvent)
{
    // Order is by offset first, then by kind at equal offsets: 0xB0, 0x80, 0x90. In the fourth
    // case all three share offset 4, so voice offsets -7, -8, 0 come out as 0, -8, -7.
    const std::vector<SortCase> cases {
        { "already in order", { { 0, 0x90, 60, -10 }, { 5, 0x80, 60, -20 } }, { -10, -20 } },
        { "later offset first", { { 9, 0x90, 62, -1 }, { 3, 0x80, 60, -2 }, { 1, 0x90, 60, -3 } }, { -3, -2, -1 } },
        { "note-off moves before note-on at the same offset",
          { { 4, 0x90, 64, -400 }, { 4, 0x80, 62, -300 } },
          { -300, -400 } },
        { "control change goes first",
          { { 4, 0x90, 64, -7 }, { 4, 0x80, 62, -8 }, { 4, 0xB0, 123, 0 } },
          { 0, -8, -7 } },
        { "equal events keep their order",
          { { 2, 0x90, 60, -5 }, { 2, 0x90, 61, -6 }, { 0, 0x80, 59, -4 } },
          { -4, -5, -6 } },
    };

    for (const auto& c : cases)
    {
        auto b = bufferOf (c.input);
        lumevents::sortEvents (*b);
        const auto sorted = contents (*b);
        ASSERT_EQ (sorted.size(), c.expectedVoiceOffsets.size()) << c.name;
        for (size_t i = 0; i < sorted.size(); ++i)
        {
            EXPECT_EQ (sorted[i].voiceOffset, c.expectedVoiceOffsets[i]) << c.name << ", event " << i;

            // The pairing itself: the event that carried a voice offset still carries it.
            bool found = false;
            // Voice offsets in the right order could still sit beside the wrong events, so the
            // whole row is looked up in the input. In the second case -3 must still belong to
            // offset 1, status 0x90, note 60.
            for (const auto& t : c.input)
                found = found
                        || (t.offset == sorted[i].offset && t.status == sorted[i].status && t.note == sorted[i].note
                            && t.voiceOffset == sorted[i].voiceOffset);
            EXPECT_TRUE (found) << c.name << ", event " << i;
        }
    }
}

TEST (EventHelpers, AppendCarriesVoiceOffsetsAndStopsAtTheCapacity)
{
    struct AppendCase
    {
        std::string name;
        int alreadyThere;
        int appended;
    };
    // The last row asks for 515 events in total, so it reaches the overflow branch as long as the
    // capacity is below that.
    const std::vector<AppendCase> cases { { "empty target", 0, 3 }, { "after others", 5, 4 }, { "fills up", 509, 6 } };

    for (const auto& c : cases)
    {
        std::vector<Tagged> first, second;
        // The two number ranges stay apart: at most -1000 to -1508 here and -2000 to -2005 below,
        // so a value tells which buffer it came from.
        for (int i = 0; i < c.alreadyThere; ++i)
            first.push_back ({ i, 0x80, 60, -1000 - i });
        for (int i = 0; i < c.appended; ++i)
            second.push_back ({ i, 0x90, 61, -2000 - i });

        auto target = bufferOf (first);
        const auto source = bufferOf (second);
        lumevents::append (*target, *source);

        // What does not fit is dropped from the end of the source: the events already there and
        // the first ones appended must survive, and overflow is set just when something was
        // dropped.
        const auto fits = std::min (c.appended, lum::MidiEventBuffer::capacity - c.alreadyThere);
        ASSERT_EQ (target->count, c.alreadyThere + fits) << c.name;
        EXPECT_EQ (target->overflow, fits < c.appended) << c.name;
        for (int i = 0; i < c.alreadyThere; ++i)
            EXPECT_EQ (target->voiceOffsets[(size_t) i], -1000 - i) << c.name;
        for (int i = 0; i < fits; ++i)
            EXPECT_EQ (target->voiceOffsets[(size_t) (c.alreadyThere + i)], -2000 - i) << c.name;
    }
}

TEST (EventHelpers, EmitWithoutAVoiceOffsetOverwritesAStaleOne)
{
    auto b = bufferOf ({ { 0, 0x90, 60, -77 } });
    // Slot 0 has held -77, and the next event lands in it again. Leaving out the voice offset must
    // therefore write 0 rather than skip the write.
    b->clear();
    lumevents::emitAllNotesOff (*b, 3);
    lumevents::emit (*b, 4, 0x90, 62, 90);
    ASSERT_EQ (b->count, 2);
    EXPECT_EQ (b->voiceOffsets[0], 0);
    EXPECT_EQ (b->voiceOffsets[1], 0);
}

} // namespace
