/*
 * Builds audio for tests as mono float buffers: sines, voice-like tones, noise, silence, and whole
 * lines made of notes. Lengths are seconds times rate, rounded to the nearest sample. The voiced
 * builders add up a phase sample by sample, so the pitch can move without a jump in the waveform,
 * then shape a few harmonics with ramps at the edges. melody joins separately built tones and
 * silences through append, while sungPhrase fills one buffer with a single running phase so that
 * legato notes connect. No state outlives a call, and noise comes from a generator seeded by the
 * caller.
 */
#include "Signals.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace lumtest
{
namespace
{
constexpr double twoPi = 6.283185307179586;
}

double hzFromMidi (double midi)
{
    // Note 69 gives 440 Hz and twelve notes double it: 81 gives 440 * 2^(12/12) = 880 Hz.
    return 440.0 * std::pow (2.0, (midi - 69.0) / 12.0);
}

std::vector<float> sine (double hz, double rate, double seconds, float amplitude)
{
    const auto n = (size_t) std::llround (seconds * rate);
    std::vector<float> out (n);
    for (size_t i = 0; i < n; ++i)
        out[i] = (float) (amplitude * std::sin (twoPi * hz * (double) i / rate));
    return out;
}

std::vector<float> sungTone (double hz, double rate, double seconds, float amplitude)
{
    const auto n = (size_t) std::llround (seconds * rate);
    // 480 samples at 48 kHz; the floor of 1 keeps the divisions below from dividing by zero at a
    // tiny rate.
    const auto fade = std::max (1.0, 0.01 * rate);
    std::vector<float> out (n);
    double phase = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        const auto t = (double) i / rate;
        const auto vibrato = 1.0 + 0.003 * std::sin (twoPi * 5.0 * t);
        // The frequency changes with the vibrato, so each sample adds its own step; multiplying
        // the current frequency by the elapsed time would bend the pitch further as the tone goes
        // on.
        phase += twoPi * hz * vibrato / rate;
        // The first sample is 0 and the last is 1 / fade, and the smaller ramp wins when a tone is
        // shorter than both fades.
        const auto edge = std::min ({ 1.0, (double) i / fade, (double) (n - i) / fade });
        const auto v = std::sin (phase) + 0.35 * std::sin (2.0 * phase) + 0.15 * std::sin (3.0 * phase);
        // 1.5 is the sum of the harmonic weights (1 + 0.35 + 0.15), so a sample cannot exceed the
        // amplitude.
        out[i] = (float) (amplitude * edge * v / 1.5);
    }
    return out;
}

std::vector<float> pitchCurve (const std::function<double (double)>& midiAt, double seconds, double rate,
                               float amplitude)
{
    const auto n = (size_t) std::llround (seconds * rate);
    const auto fade = std::max (1.0, 0.01 * rate);
    std::vector<float> out (n);
    double phase = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        // Dropping whole turns keeps the phase small and precise on long curves, and leaves the
        // harmonics unchanged because they are whole multiples of it.
        phase = std::fmod (phase + twoPi * hzFromMidi (midiAt ((double) i / rate)) / rate, twoPi);
        const auto edge = std::min ({ 1.0, (double) i / fade, (double) (n - i) / fade });
        const auto v = std::sin (phase) + 0.35 * std::sin (2.0 * phase) + 0.15 * std::sin (3.0 * phase);
        out[i] = (float) (amplitude * edge * v / 1.5);
    }
    return out;
}

std::vector<float> silence (double rate, double seconds)
{
    return std::vector<float> ((size_t) std::llround (seconds * rate), 0.0f);
}

std::vector<float> whiteNoise (double rate, double seconds, float amplitude, std::uint32_t seed)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> uniform (-amplitude, amplitude);
    std::vector<float> out ((size_t) std::llround (seconds * rate));
    for (auto& x : out)
        x = uniform (random);
    return out;
}

std::vector<float> melody (const std::vector<MelodyNote>& notes, double rate, float amplitude)
{
    std::vector<float> out;
    // Each note is rounded to samples on its own and has its own fades, so repeated pitches are
    // parted by a dip in level.
    for (const auto& note : notes)
        append (out, note.pitch < 0 ? silence (rate, note.seconds)
                                    : sungTone (hzFromMidi (note.pitch), rate, note.seconds, amplitude));
    return out;
}

std::vector<float> sungPhrase (const std::vector<SungNote>& notes, const VoiceStyle& style, double rate)
{
    // Boundaries in samples, and each note's neighbours.
    std::vector<size_t> bounds { 0 };
    // One more entry than there are notes: note n covers bounds[n] up to, not including, bounds[n
    // + 1]. Two notes of 0.5 s at 48 kHz give 0, 24000, 48000.
    for (const auto& note : notes)
        bounds.push_back (bounds.back() + (size_t) std::llround (note.seconds * rate));

    // False past the last note too, so the line's end gets a release ramp like a note before a
    // rest.
    const auto voiced = [&] (size_t i) { return i < notes.size() && notes[i].midi >= 0.0; };
    const auto halfGlide = 0.5 * style.glideSeconds * rate;

    std::vector<float> out (bounds.back(), 0.0f);
    std::mt19937 random (style.seed);
    std::uniform_real_distribution<float> uniform (-style.noise, style.noise);
    double phase = 0.0;

    for (size_t n = 0; n < notes.size(); ++n)
    {
        if (! voiced (n))
            continue;

        const auto begin = bounds[n];
        const auto end = bounds[n + 1];
        const auto legatoIn = n > 0 && voiced (n - 1);
        const auto legatoOut = voiced (n + 1);

        for (auto i = begin; i < end; ++i)
        {
            // Pitch: this note's, gliding linearly (in semitones) to the neighbour's near a
            // legato boundary, so that the glide's midpoint is the boundary.
            auto midi = notes[n].midi;
            // Measured from sample centres, so the samples on either side of a boundary both lie
            // 0.5 from it and the glide is symmetric.
            const auto fromStart = (double) (i - begin) + 0.5;
            const auto toEnd = (double) (end - i) - 0.5;
            // From 60 to 62, the first note rises to nearly 61 at the boundary and the second
            // starts just above 61. With no glide the test is never true, so nothing divides by
            // zero.
            if (legatoIn && fromStart < halfGlide)
                midi += (notes[n - 1].midi - midi) * 0.5 * (1.0 - fromStart / halfGlide);
            if (legatoOut && toEnd < halfGlide)
                midi += (notes[n + 1].midi - midi) * 0.5 * (1.0 - toEnd / halfGlide);

            const auto t = (double) i / rate;
            // Cents become semitones here, 20 giving 0.2. The time is that of the whole line, so
            // the vibrato does not restart at a legato boundary.
            midi += style.vibratoCents * 0.01 * std::sin (twoPi * style.vibratoHz * t);
            phase = std::fmod (phase + twoPi * hzFromMidi (midi) / rate, twoPi);

            auto edge = 1.0;
            if (! legatoIn && style.attackSeconds > 0.0)
                edge = std::min (edge, fromStart / (style.attackSeconds * rate));
            if (! legatoOut && style.releaseSeconds > 0.0)
                edge = std::min (edge, toEnd / (style.releaseSeconds * rate));

            const auto v = std::sin (phase) + 0.35 * std::sin (2.0 * phase) + 0.15 * std::sin (3.0 * phase)
                           + 0.08 * std::sin (4.0 * phase);
            out[i] = (float) (style.amplitude * edge * v / 1.58);
        }
    }

    // Added after the notes, one draw per sample, so for one seed and length the noise is the same
    // whatever is sung.
    if (style.noise > 0.0f)
        for (auto& x : out)
            x += uniform (random);
    return out;
}

void append (std::vector<float>& target, const std::vector<float>& tail)
{
    // The two vectors must be distinct: inserting a vector's own range into itself is undefined.
    target.insert (target.end(), tail.begin(), tail.end());
}

VoiceStyle plainTone()
{
    VoiceStyle s;
    s.vibratoCents = 0.0;
    s.noise = 0.0f;
    s.glideSeconds = 0.0;
    s.attackSeconds = 0.001;
    s.releaseSeconds = 0.001;
    return s;
}

VoiceStyle sungVoice (double vibratoCents, std::uint32_t seed)
{
    VoiceStyle s;
    s.vibratoCents = vibratoCents;
    s.seed = seed;
    return s;
}

} // namespace lumtest
