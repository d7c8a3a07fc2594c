#pragma once

#include "MidiEngine.h"

#include <array>
#include <cstddef>

namespace lum
{

// The preview instrument: one sine voice (with a little second harmonic) per MIDI note number,
// so the singer hears the notes without an external synthesizer. A voice rises with a 5 ms and
// falls with a 25 ms one-pole envelope; only voices that still sound are computed. Pitch bend
// moves every voice by the bend at the range the output announces, as a receiving synth would.
//
// Threads: audio thread only (prepare also runs in prepareToPlay, while no block runs).
class PreviewInstrument
{
public:
    struct Voice
    {
        bool held = false;
        bool active = false;
        double phase = 0.0;
        float envelope = 0.0f;
        float velocity = 0.0f;
    };

    void prepare (double sampleRate) noexcept;
    void clear() noexcept;

    // The range (semitones) that pitch-bend messages span; 0: they are ignored.
    void setBendRange (int semitones) noexcept { bendRange_ = semitones > 0 ? semitones : 0; }

    // A MIDI event at the current sample: note-on, note-off, all-notes-off, all-sound-off and
    // pitch bend act.
    void handle (const MidiEvent& e) noexcept;

    // The next output sample, the sum of every sounding voice.
    float nextSample() noexcept;

    bool isSounding() const noexcept { return activeVoiceCount_ > 0; }
    int activeVoiceCount() const noexcept { return activeVoiceCount_; }
    const Voice& voice (int note) const noexcept { return voices_[(std::size_t) note]; }
    double phaseStep (int note) const noexcept { return phaseSteps_[(std::size_t) note]; }
    float attackCoefficient() const noexcept { return attack_; }
    float releaseCoefficient() const noexcept { return release_; }
    double bendRatio() const noexcept { return bendRatio_; }

private:
    std::array<Voice, 128> voices_ {};
    std::array<double, 128> phaseSteps_ {};
    std::array<int, 128> activeVoiceNotes_ {};
    int activeVoiceCount_ = 0;
    float attack_ = 0.0f;
    float release_ = 0.0f;
    int bendRange_ = 0;
    double bendRatio_ = 1.0; // frequency factor of the bend the voices follow
};

} // namespace lum
