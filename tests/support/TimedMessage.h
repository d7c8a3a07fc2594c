#pragma once

// A MIDI message some part of the system produced, at its absolute sample position: the one
// event record of every test. Plain C++, so the engine tests use it too.
namespace lumtest
{

struct TimedMessage
{
    long long sample = 0;
    int status = 0;
    int data1 = 0;
    int data2 = 0;

    bool operator== (const TimedMessage&) const = default;

    bool isAllNotesOff() const { return status == 0xB0 && data1 == 123 && data2 == 0; }
    bool isNoteOn() const { return (status & 0xF0) == 0x90 && data2 > 0; }
    bool isNoteOff() const { return (status & 0xF0) == 0x80 || ((status & 0xF0) == 0x90 && data2 == 0); }
};

} // namespace lumtest
