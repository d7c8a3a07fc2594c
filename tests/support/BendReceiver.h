#pragma once

#include "PitchBend.h"
#include "TimedMessage.h"

#include <string>
#include <vector>

namespace lumtest
{

inline bool isPitchBend (const TimedMessage& m)
{
    return (m.status & 0xF0) == 0xE0;
}

inline int bendValueOf (const TimedMessage& m)
{
    return m.data1 | (m.data2 << 7);
}

// The pitch-bend messages of a stream, in order (of any message type derived from TimedMessage).
template <typename Message>
std::vector<Message> bendsOf (const std::vector<Message>& messages)
{
    std::vector<Message> bends;
    for (const auto& m : messages)
        if (isPitchBend (m))
            bends.push_back (m);
    return bends;
}

// What a monophonic synth on channel 1 makes of a MIDI stream: the note it plays, the bend it
// holds and the bend range the registered-parameter messages set (a General MIDI synth starts
// at 2 semitones). Plain C++, for the tests of every layer.
struct BendReceiver
{
    int note = -1;
    int bend = lum::bend::centre;
    int range = 2;
    int rpnMsb = 127;
    int rpnLsb = 127;
    int notesStartedBent = 0; // note-ons that found the bend off centre
    int announcements = 0;    // range set through RPN 0

    void feed (const TimedMessage& m)
    {
        if ((m.status & 0x0F) != 0)
            return;

        const auto type = m.status & 0xF0;
        if (m.isNoteOn())
        {
            notesStartedBent += bend != lum::bend::centre ? 1 : 0;
            note = m.data1;
        }
        else if (m.isNoteOff())
            note = m.data1 == note ? -1 : note;
        else if (type == 0xE0)
            bend = m.data1 | (m.data2 << 7);
        else if (type == 0xB0)
            control (m.data1, m.data2);
    }

    void feed (const std::vector<TimedMessage>& messages)
    {
        for (const auto& m : messages)
            feed (m);
    }

    // The pitch it sounds, in fractional MIDI notes; below 0 while silent.
    double impliedMidi() const { return note < 0 ? -1.0 : note + lum::bend::centsFor (bend, range) / 100.0; }

private:
    void control (int number, int value)
    {
        if (number == 123 || number == 120)
            note = -1;
        else if (number == 101)
            rpnMsb = value;
        else if (number == 100)
            rpnLsb = value;
        else if (number == 6 && rpnMsb == 0 && rpnLsb == 0)
        {
            range = value;
            ++announcements;
        }
    }
};

} // namespace lumtest
