/*
 * Reads pitch curves from a text file and turns each into pitch over time and into audio.
 * loadPitchCurves goes line by line: a "curve" line opens a curve, and the segment lines after it
 * are added to that curve. PitchCurve::midiAt finds the segment a time falls in and asks it for
 * the pitch, with -1 for a rest. signal renders the tones through that same midiAt, so the audio
 * and the pitch expected of it follow one set of formulas.
 */
#include "PitchCurves.h"

#include "Signals.h"

#include <cmath>
#include <fstream>
#include <sstream>

namespace lumtest
{
namespace
{
constexpr double pi = 3.141592653589793;

// 0 at u <= 0, 1 at u >= 1, smooth in between: the shape of a glide or a scoop.
double raisedCosine (double u)
{
    return u <= 0.0 ? 0.0 : (u >= 1.0 ? 1.0 : 0.5 * (1.0 - std::cos (pi * u)));
}

// Returns false for an unknown kind or a missing number. Text left over after the last number is
// for the caller to reject.
bool parseSegment (const std::string& kind, std::istringstream& in, PitchSegment& s)
{
    using Kind = PitchSegment::Kind;
    if (kind == "rest")
        s.kind = Kind::rest;
    else if (kind == "hold")
        s.kind = Kind::hold;
    else if (kind == "glide")
        s.kind = Kind::glide;
    else if (kind == "scoop")
        s.kind = Kind::scoop;
    else if (kind == "vibrato")
        s.kind = Kind::vibrato;
    else if (kind == "drift")
        s.kind = Kind::drift;
    else
        return false;

    switch (s.kind)
    {
        case Kind::rest: return (bool) (in >> s.seconds);
        case Kind::hold: return (bool) (in >> s.midi >> s.seconds);
        // "glide 60 62 0.1 0.5" moves from note 60 to 62 within 0.1 s and lasts 0.5 s in all.
        case Kind::glide: return (bool) (in >> s.midi >> s.to >> s.shape >> s.seconds);
        case Kind::scoop: return (bool) (in >> s.midi >> s.cents >> s.shape >> s.seconds);
        case Kind::vibrato: return (bool) (in >> s.midi >> s.hz >> s.cents >> s.seconds);
        case Kind::drift: return (bool) (in >> s.midi >> s.cents >> s.seconds);
    }
    return false;
}
} // namespace

// t counts in seconds from the segment's own start, not the curve's.
double PitchSegment::midiAt (double t) const
{
    switch (kind)
    {
        case Kind::rest: return -1.0;
        case Kind::hold: return midi;
        // With 60 to 62 and a shape of 0.1 s, this gives 61 at 0.05 s and stays at 62 from 0.1 s
        // on.
        case Kind::glide: return midi + (to - midi) * raisedCosine (t / shape);
        // Starts off by the full cents and settles on midi: 60 with -200 cents begins at 58 and
        // reaches 60 after shape seconds.
        case Kind::scoop: return midi + cents / 100.0 * (1.0 - raisedCosine (t / shape));
        // cents is the swing to each side, so 50 moves the pitch half a semitone up and half a
        // semitone down.
        case Kind::vibrato: return midi + cents / 100.0 * std::sin (2.0 * pi * hz * t);
        case Kind::drift: return midi + cents / 100.0 * raisedCosine (t / seconds);
    }
    return -1.0;
}

double PitchCurve::seconds() const
{
    double total = 0.0;
    for (const auto& s : segments)
        total += s.seconds;
    return total;
}

double PitchCurve::voicedSeconds() const
{
    double total = 0.0;
    for (const auto& s : segments)
        total += s.kind == PitchSegment::Kind::rest ? 0.0 : s.seconds;
    return total;
}

double PitchCurve::midiAt (double t) const
{
    double start = 0.0;
    for (const auto& s : segments)
    {
        // The end is exclusive, so a time right on a boundary belongs to the later segment.
        if (t >= start && t < start + s.seconds)
            return s.midiAt (t - start);
        start += s.seconds;
    }
    return -1.0;
}

std::vector<float> PitchCurve::signal() const
{
    std::vector<float> out;
    size_t i = 0;
    double start = 0.0;
    while (i < segments.size())
    {
        if (segments[i].kind == PitchSegment::Kind::rest)
        {
            append (out, silence (rate, segments[i].seconds));
            start += segments[i++].seconds;
            continue;
        }
        // A phrase: the voiced segments up to the next rest, one phase-continuous tone. Its
        // length in samples is counted from the curve's start, so that no rounding drifts.
        auto end = start;
        while (i < segments.size() && segments[i].kind != PitchSegment::Kind::rest)
            end += segments[i++].seconds;
        const auto phraseStart = start;
        // At a rate of 1000, a phrase from 0.0204 s to 0.0308 s with 20 samples already out gets
        // 31 - 20 = 11 samples, though its own 10.4 would round to 10.
        const auto samples = (double) (std::llround (end * rate) - (long long) out.size());
        append (out,
                pitchCurve ([this, phraseStart] (double t) { return midiAt (phraseStart + t); }, samples / rate, rate));
        start = end;
    }
    return out;
}

// On failure it sets error and returns no curves, not even those read before the bad line. On
// success error is left untouched, so the caller should pass it in empty.
std::vector<PitchCurve> loadPitchCurves (const std::string& path, std::string& error)
{
    std::ifstream file (path);
    if (! file)
    {
        error = "cannot read " + path;
        return {};
    }
    std::vector<PitchCurve> curves;
    std::string line;
    // Blank and comment lines count too, so the number in an error matches the line in the file.
    for (int number = 1; std::getline (file, line); ++number)
    {
        std::istringstream in (line);
        std::string word;
        if (! (in >> word) || word[0] == '#')
            continue;

        auto ok = true;
        if (word == "curve")
        {
            curves.emplace_back();
            auto& c = curves.back();
            ok = (bool) (in >> c.name >> c.group >> c.rate >> c.range);
        }
        else
        {
            PitchSegment s;
            // A segment needs a curve before it and a length above zero; a drift divides by that
            // length.
            ok = ! curves.empty() && parseSegment (word, in, s) && s.seconds > 0.0;
            if (ok)
                curves.back().segments.push_back (s);
        }
        std::string extra;
        // Any further word fails the line, even a comment after the numbers.
        if (! ok || (in >> extra))
        {
            error = path + ":" + std::to_string (number) + ": cannot read \"" + line + "\"";
            return {};
        }
    }
    return curves;
}

} // namespace lumtest
