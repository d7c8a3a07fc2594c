// The MIDI file writer on its own: the bytes of small takes against Standard MIDI Files written
// out by hand from the format (header chunk, one track chunk, variable-length tick deltas,
// meta events, running status for a repeated channel status byte, controllers and pitch wheel).

#include "MidiFileWriter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<std::uint8_t>;

// "MThd", length 6, format 0, one track, 960 ticks per quarter note (0x03C0).
const Bytes header { 'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x03, 0xC0 };

// Delta 0, meta event 3 (track name), length 37, the name.
Bytes trackNameEvent()
{
    const std::string name = "LumMIDI - Orbelle Co: Project Solvane";
    Bytes out { 0x00, 0xFF, 0x03, 37 };
    EXPECT_EQ (name.size(), 37u);
    out.insert (out.end(), name.begin(), name.end());
    return out;
}

// The whole file: header, then "MTrk", the track's length as written by hand, the events.
Bytes fileOf (std::uint32_t trackLength, const Bytes& events)
{
    Bytes out = header;
    out.insert (out.end(), { 'M', 'T', 'r', 'k' });
    out.insert (out.end(), { (std::uint8_t) (trackLength >> 24), (std::uint8_t) (trackLength >> 16),
                             (std::uint8_t) (trackLength >> 8), (std::uint8_t) trackLength });
    const auto name = trackNameEvent();
    out.insert (out.end(), name.begin(), name.end());
    out.insert (out.end(), events.begin(), events.end());
    return out;
}

struct Case
{
    const char* what;
    lum::TakeSnapshot take;
    std::uint32_t trackLength; // counted by hand: 41 bytes of name event plus the events below
    Bytes events;              // after the track name
};

lum::TakeSnapshot takeOf (std::vector<lum::TakeNote> notes, double lengthBeats, double tempo)
{
    lum::TakeSnapshot take;
    take.notes = std::move (notes);
    take.lengthBeats = lengthBeats;
    take.tempo = tempo;
    return take;
}

lum::TakeSnapshot bentTakeOf (std::vector<lum::TakeNote> notes, double lengthBeats, std::vector<lum::TakeBend> bends,
                              int bendRange)
{
    auto take = takeOf (std::move (notes), lengthBeats, 120.0);
    take.bends = std::move (bends);
    take.bendRange = bendRange;
    return take;
}

TEST (MidiFileWriter, BytesAreTheStandardMidiFileWrittenOutByHand)
{
    const std::vector<Case> cases {
        { "three notes at 120 BPM, two starting together",
          takeOf ({ { 60, 100.0f / 127.0f, 0.0, 1.0 }, { 64, 0.0f, 1.0, 0.5 }, { 67, 1.0f, 1.0, 0.5 } }, 2.0, 120.0),
          77,
          {
              0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, // tempo 500000 us per beat
              0x00, 0x90, 0x3C, 0x64,                   // tick 0: note-on 60, velocity 100
              0x87, 0x40, 0x80, 0x3C, 0x00,             // tick 960: note-off 60
              0x00, 0x90, 0x40, 0x01,                   // note-on 64, velocity 0 written as 1
              0x00, 0x43, 0x7F,                         // note-on 67, 127, running status
              0x83, 0x60, 0x80, 0x40, 0x00,             // tick 1440: note-off 64
              0x00, 0x43, 0x00,                         // note-off 67, running status
              0x83, 0x61, 0xFF, 0x2F, 0x00,             // end of track one tick after the take's end (1920)
          } },
        { "one quiet note at 90 BPM, the take ending at its note-off",
          takeOf ({ { 72, 0.001f, 0.5, 0.25 } }, 0.0, 90.0),
          62,
          {
              0x00, 0xFF, 0x51, 0x03, 0x0A, 0x2C, 0x2B, // tempo 666667 us per beat
              0x83, 0x60, 0x90, 0x48, 0x01,             // tick 480: note-on 72, velocity 0.127 written as 1
              0x81, 0x70, 0x80, 0x48, 0x00,             // tick 720: note-off 72
              0x01, 0xFF, 0x2F, 0x00,                   // end of track at 721
          } },
        { "an empty take, its tempo clamped to 400 BPM",
          takeOf ({}, 0.5, 1000.0),
          53,
          {
              0x00, 0xFF, 0x51, 0x03, 0x02, 0x49, 0xF0, // tempo 150000 us per beat
              0x83, 0x61, 0xFF, 0x2F, 0x00,             // end of track at 481
          } },
        { "a negative velocity and a non-finite tempo",
          takeOf ({ { 0, -0.5f, 0.0, 0.0 } }, 0.0, std::numeric_limits<double>::quiet_NaN()),
          60,
          {
              0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, // tempo falls back to 120 BPM
              0x00, 0x90, 0x00, 0x01,                   // note-on 0, velocity 1
              0x00, 0x80, 0x00, 0x00,                   // its note-off at the same tick
              0x01, 0xFF, 0x2F, 0x00,                   // end of track at 1
          } },
        { "two notes with pitch bend over 2 semitones, the first left bent",
          bentTakeOf ({ { 60, 100.0f / 127.0f, 0.0, 1.0 }, { 62, 100.0f / 127.0f, 1.0, 0.5 } }, 1.5, { { 0.5, 50.0f } },
                      2),
          98,
          {
              0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, // tempo 500000 us per beat
              0x00, 0xB0, 0x65, 0x00,                   // controller 101 (RPN, high): 0
              0x00, 0x64, 0x00,                         // controller 100 (RPN, low): 0, pitch-bend sensitivity
              0x00, 0x06, 0x02,                         // data entry: 2 semitones
              0x00, 0x26, 0x00,                         // data entry, fine: 0 cents
              0x00, 0x65, 0x7F,                         // the null RPN, high
              0x00, 0x64, 0x7F,                         // and low
              0x00, 0x90, 0x3C, 0x64,                   // tick 0: note-on 60
              0x83, 0x60, 0xE0, 0x00, 0x50,             // tick 480: wheel 10240 (8192 + 50 of 200 cents)
              0x83, 0x60, 0x80, 0x3C, 0x00,             // tick 960: note-off 60
              0x00, 0xE0, 0x00, 0x40,                   // the wheel centred (8192) before the next note
              0x00, 0x90, 0x3E, 0x64,                   // note-on 62
              0x83, 0x60, 0x80, 0x3E, 0x00,             // tick 1440: note-off 62
              0x01, 0xFF, 0x2F, 0x00,                   // end of track at 1441
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto expected = fileOf (c.trackLength, c.events);
        ASSERT_EQ (c.trackLength, 41 + c.events.size()) << "the hand count of the track's length";

        const auto block = lum::midifile::bytesOf (c.take);
        const auto* data = static_cast<const std::uint8_t*> (block.getData());
        const Bytes actual (data, data + block.getSize());
        EXPECT_EQ (actual, expected);
    }
}

TEST (MidiFileWriter, EveryNoteOnKeepsAVelocityOfAtLeastOne)
{
    struct VelocityCase
    {
        float velocity;
        int byte;
    };

    const std::vector<VelocityCase> cases { { 0.0f, 1 },          { -1.0f, 1 }, { 0.003f, 1 },
                                            { 1.0f / 127.0f, 1 }, { 0.5f, 64 }, { 2.0f, 127 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.velocity);
        const auto track = lum::midifile::trackOf (takeOf ({ { 60, c.velocity, 0.0, 1.0 } }, 1.0, 120.0));
        int noteOns = 0;
        for (const auto* e : track)
            if (e->message.isNoteOn())
            {
                ++noteOns;
                EXPECT_EQ (e->message.getVelocity(), c.byte);
            }
        EXPECT_EQ (noteOns, 1) << "the note stays a note-on in the file";
    }
}

} // namespace
