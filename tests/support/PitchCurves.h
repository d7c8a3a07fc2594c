#pragma once

#include <string>
#include <vector>

namespace lumtest
{

// Sung lines whose pitch is known at every sample: glides, scoops, vibrato and slow drift, read
// from the table in tests/fixtures/pitch-curves.txt (which the Python accuracy benchmark reads
// too, so that both measure the same lines). Plain C++, any thread; a curve is a value.
struct PitchSegment
{
    enum class Kind
    {
        rest,
        hold,
        glide,
        scoop,
        vibrato,
        drift
    };

    Kind kind = Kind::rest;
    double midi = 60.0; // the note held, or where a glide starts
    double to = 60.0;   // where a glide ends
    double cents = 0.0; // a scoop's start, a vibrato's peak or a drift's end, off `midi`
    double hz = 0.0;    // a vibrato's rate
    double shape = 0.0; // seconds a glide or scoop takes
    double seconds = 0.0;

    // The sung pitch `t` seconds into the segment, in fractional MIDI notes; -1 in a rest.
    double midiAt (double t) const;
};

struct PitchCurve
{
    std::string name;
    std::string group;
    double rate = 48000.0;
    int range = 2; // bend range, in semitones, that covers the curve's bends around its notes
    std::vector<PitchSegment> segments;

    double seconds() const;
    double voicedSeconds() const;

    // The sung pitch at `t` seconds, in fractional MIDI notes; below 0 where nothing is sung.
    double midiAt (double t) const;

    // The curve sung with lumtest::pitchCurve, one tone per phrase, silence in the rests.
    std::vector<float> signal() const;
};

// The curves of a table file; empty (with `error` set) if it cannot be read or parsed.
std::vector<PitchCurve> loadPitchCurves (const std::string& path, std::string& error);

} // namespace lumtest
