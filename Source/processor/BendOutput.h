#pragma once

#include "MidiEngine.h"

#include <array>

namespace lum
{

// The last stage of the live MIDI stream for pitch bend: it follows the bend each channel's
// receiver holds, announces the bend range (RPN 0, then the null RPN) when output starts, when
// pitch bend is switched on and whenever the range changes, and once more just before the first
// note after a start or a switch-on (a host may connect the receiver only after the plug-in's
// first block, and the first note is what must not miss it), and never leaves a receiver bent
// once its notes are silenced: after an all-notes-off or all-sound-off, and at the end of a
// chunk in which pitch bend is off, every channel still bent gets the centre. The engine and the
// take player centre the bend before each note themselves; this stage covers whatever silences
// the receivers without them (a bypass, a stopped playback, an overflow), and every note that
// ends with the bend held: once a note-off leaves a channel with no note sounding and its bend
// off centre, the centre follows the events at that sample position, so that a synth's release
// tail, or anything else on the channel, does not stay bent until the next note.
//
// A chunk to which it adds nothing passes untouched (the same buffer, not copied): with pitch bend
// off and every receiver centred, that is every chunk, and with it on, nearly every one.
//
// Threads: audio thread only (prepare from prepareToPlay). Plain data, no allocation.
class BendOutput
{
public:
    // A new start of the output (a new sample rate or block size): the next chunk centres whatever
    // is still bent and, with pitch bend on, announces the range again.
    void prepare() noexcept
    {
        announcedRange_ = 0;
        centreOwed_ = anyBent();
    }

    // The range the output uses from the next chunk on, in semitones; 0 when pitch bend is off.
    // The notes' channel (1..16) carries the announcement.
    void setRange (int semitones, int channel) noexcept;

    // One chunk's leaving events, in order: the same buffer when nothing is added, else the
    // stage's own copy with the announcement first and the centres where they belong.
    const MidiEventBuffer& process (const MidiEventBuffer& in) noexcept;

    // The value the receivers on `channel` (1..16) hold, as far as this stage has seen.
    int heldValue (int channel) const noexcept;

private:
    bool anyBent() const noexcept;
    bool silentAndBent (int channelIndex) const noexcept;
    void followNotes (const MidiEvent& e) noexcept;
    void centreSilentBentChannels (const MidiEventBuffer& in, int end) noexcept;
    void copyUpTo (const MidiEventBuffer& in, int end) noexcept;
    void announce (MidiEventBuffer& out, int offset) noexcept;
    void centreBentChannels (MidiEventBuffer& out, int offset) noexcept;
    void follow (const MidiEvent& e) noexcept;

    MidiEventBuffer out_ {};
    std::array<int, 16> held_ { { 8192, 8192, 8192, 8192, 8192, 8192, 8192, 8192, 8192, 8192, 8192, 8192, 8192, 8192,
                                  8192, 8192 } };
    int range_ = 0;
    int channel_ = 1;
    int announcedRange_ = 0;
    bool announceBeforeNote_ = false;
    bool centreOwed_ = false;
    bool copying_ = false; // this chunk's events are going into out_
    // The notes sounding on each channel, as far as this stage has seen, and how many.
    std::array<std::array<bool, 128>, 16> sounding_ {};
    std::array<int, 16> soundingCount_ {};
    // A note-off at this sample position may have left a channel silent and bent.
    bool silentCheckOwed_ = false;
    int silentCheckOffset_ = 0;
};

} // namespace lum
