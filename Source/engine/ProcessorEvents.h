#pragma once

#include "MidiEngine.h"

#include <cmath>
#include <cstdint>

// Small helpers over the fixed event buffers and the values that cross into them, shared by the
// processor's block and take code and the MIDI file writer (which is why they sit in the engine
// layer, below both). Everything here is allocation-free and safe on the audio thread.
namespace lumevents
{

constexpr int noteOff = 0x80;
constexpr int noteOn = 0x90;
constexpr int controlChange = 0xB0;
constexpr int allNotesOffController = 123;
constexpr int allSoundOffController = 120;

// Stores one event unless the buffer is full, in which case the buffer remembers the loss.
// Events made here (playback, silencing) are where they are meant to be: their voice offset is
// 0 unless the caller knows better.
inline void emit (lum::MidiEventBuffer& output, int sample, int type, int note, int velocity,
                  int voiceOffset = 0) noexcept
{
    if (output.count >= lum::MidiEventBuffer::capacity)
    {
        output.overflow = true;
        return;
    }

    const auto index = (size_t) output.count++;
    auto& e = output.events[index];
    e.offset = sample;
    e.status = (std::uint8_t) (type & 0xFF);
    e.data1 = (std::uint8_t) (note & 0xFF);
    e.data2 = (std::uint8_t) (velocity & 0xFF);
    output.voiceOffsets[index] = voiceOffset;
}

// The system's one message for silencing everything: controller 123 on channel 1.
inline void emitAllNotesOff (lum::MidiEventBuffer& output, int sample) noexcept
{
    emit (output, sample, controlChange, allNotesOffController, 0);
}

inline void append (lum::MidiEventBuffer& output, const lum::MidiEventBuffer& input) noexcept
{
    for (int i = 0; i < input.count; ++i)
    {
        if (output.count >= lum::MidiEventBuffer::capacity)
        {
            output.overflow = true;
            break;
        }

        const auto index = (size_t) output.count++;
        output.events[index] = input.events[(size_t) i];
        output.voiceOffsets[index] = input.voiceOffsets[(size_t) i];
    }

    output.overflow = output.overflow || input.overflow;
}

// The one rule for every float that crosses a boundary: non-finite values take the fallback,
// everything else is clamped.
inline float finiteValue (float x, float low, float high, float fallback) noexcept
{
    if (! std::isfinite (x))
        return fallback;

    return x < low ? low : (x > high ? high : x);
}

inline double finiteValue (double x, double low, double high, double fallback) noexcept
{
    if (! std::isfinite (x))
        return fallback;

    return x < low ? low : (x > high ? high : x);
}

// All notes off or all sound off, on any channel: the receivers let go of everything.
inline bool isSilencing (const lum::MidiEvent& e) noexcept
{
    return (e.status & 0xF0) == controlChange && (e.data1 == allNotesOffController || e.data1 == allSoundOffController);
}

inline bool isNoteOn (const lum::MidiEvent& e) noexcept
{
    return (e.status & 0xF0) == noteOn && e.data2 > 0;
}
inline bool isNoteOff (const lum::MidiEvent& e) noexcept
{
    return (e.status & 0xF0) == noteOff || ((e.status & 0xF0) == noteOn && e.data2 == 0);
}

// Within one sample position control changes go first, then note-offs, then everything else,
// so that a silencing message or the end of a note never lands after a new note-on.
inline int eventClass (const lum::MidiEvent& e) noexcept
{
    const auto type = e.status & 0xF0;
    return type == controlChange ? 0 : (type == noteOff ? 1 : 2);
}

inline bool sortsBefore (const lum::MidiEvent& a, const lum::MidiEvent& b) noexcept
{
    if (a.offset != b.offset)
        return a.offset < b.offset;

    return eventClass (a) < eventClass (b);
}

// Insertion sort: the buffers are short and nearly in order already (the engine's events come
// in sample order), it is stable, and unlike std::stable_sort it never asks for memory. Each
// event's voice offset moves with it.
inline void sortEvents (lum::MidiEventBuffer& buffer) noexcept
{
    auto* events = buffer.events.data();
    auto* voiceOffsets = buffer.voiceOffsets.data();

    for (int i = 1; i < buffer.count; ++i)
    {
        const auto e = events[i];
        const auto voiceOffset = voiceOffsets[i];
        int j = i;

        while (j > 0 && sortsBefore (e, events[j - 1]))
        {
            events[j] = events[j - 1];
            voiceOffsets[j] = voiceOffsets[j - 1];
            --j;
        }

        events[j] = e;
        voiceOffsets[j] = voiceOffset;
    }
}

} // namespace lumevents
