/*
 * Turns MIDI events into output samples, with one voice per note number whatever the channel.
 * prepare must run first, as the phase steps and envelope coefficients are zero until then. handle
 * only sets flags, velocity, phase and the shared bend ratio; nextSample moves the envelopes, sums
 * the voices and drops those that have faded.
 */
#include "PreviewInstrument.h"

#include "PitchBend.h"
#include "ProcessorEvents.h"

#include <cmath>

namespace lum
{

namespace
{
constexpr double twoPi = 6.283185307179586;
constexpr float silentEnvelope = 0.00001f;

float onePoleCoefficient (double seconds, double rate) noexcept
{
    // After seconds * rate samples the distance to the target has shrunk to 1/e: 5 ms at 48 kHz is
    // 240 samples, about 0.00416 per sample.
    return (float) (1.0 - std::exp (-1.0 / (seconds * rate)));
}
} // namespace

void PreviewInstrument::prepare (double sampleRate) noexcept
{
    for (size_t n = 0; n < phaseSteps_.size(); ++n)
    {
        const auto hz = 440.0 * std::pow (2.0, ((double) n - 69.0) / 12.0);
        // Reduced below one turn so that notes above the sampling rate still step inside it.
        phaseSteps_[n] = std::fmod (twoPi * hz / sampleRate, twoPi);
    }

    attack_ = onePoleCoefficient (0.005, sampleRate);
    release_ = onePoleCoefficient (0.025, sampleRate);
}

void PreviewInstrument::clear() noexcept
{
    voices_.fill (Voice {});
    activeVoiceCount_ = 0;
    bendRatio_ = 1.0;
}

void PreviewInstrument::handle (const MidiEvent& e) noexcept
{
    if (bend::isPitchBend (e))
    {
        const auto value = bend::valueOf (e);
        // The range in force now goes into the ratio, so a later setBendRange takes effect at the
        // next bend message.
        bendRatio_ =
            bendRange_ > 0 && value != bend::centre ? std::pow (2.0, bend::centsFor (value, bendRange_) / 1200.0) : 1.0;
        return;
    }

    if ((e.status & 0xF0) == lumevents::controlChange)
    {
        if (lumevents::isSilencing (e))
            for (auto& v : voices_)
                v.held = false;

        return;
    }

    if (e.data1 > 127)
        return;

    auto& v = voices_[e.data1];

    if (lumevents::isNoteOff (e))
    {
        v.held = false;
        return;
    }

    if (! lumevents::isNoteOn (e))
        return;

    // A voice still fading is already listed; adding it again would render it twice per sample.
    if (! v.active && activeVoiceCount_ < (int) activeVoiceNotes_.size())
    {
        v.active = true;
        activeVoiceNotes_[(size_t) activeVoiceCount_++] = e.data1;
    }

    // A retriggered voice restarts its waveform but rises from where its envelope is.
    v.held = true;
    v.velocity = (float) e.data2 / 127.0f;
    v.phase = 0.0;
}

float PreviewInstrument::nextSample() noexcept
{
    float sum = 0.0f;
    int k = 0;

    while (k < activeVoiceCount_)
    {
        const auto n = activeVoiceNotes_[(size_t) k];
        auto& v = voices_[(size_t) n];
        auto env = v.envelope;

        if (v.held)
        {
            env = env + (1.0f - env) * attack_;
        }
        else if (env < silentEnvelope)
        {
            // The voice has faded out: leave the list, moving the last entry into the gap.
            v.envelope = 0.0f;
            v.active = false;
            // Lowered first, the count indexes the last entry: dropping k = 0 from 60, 64, 67
            // leaves 67, 64. k stays put so that the moved voice still sounds in this sample.
            --activeVoiceCount_;
            activeVoiceNotes_[(size_t) k] = activeVoiceNotes_[(size_t) activeVoiceCount_];
            continue;
        }
        else
        {
            env = env - env * release_;
        }

        v.envelope = env;

        // Without a bend up both terms are below one turn, so one subtraction is enough.
        auto p = v.phase + phaseSteps_[(size_t) n] * bendRatio_;
        if (p >= twoPi)
            p -= twoPi;
        if (p >= twoPi) // a wide bend up can step more than one turn
            p = std::fmod (p, twoPi);
        v.phase = p;

        const auto wave = (float) (std::sin (p) + 0.18 * std::sin (2.0 * p));
        sum += wave * env * v.velocity * 0.12f;
        ++k;
    }

    return sum;
}

} // namespace lum
