/*
 * Turns a list of bends into one string of space-separated "beat,cents" pairs and back; reading
 * skips a token it cannot parse and goes on with the next.
 */
#include "BendText.h"

#include <charconv>
#include <cmath>

namespace lum::state
{

std::string bendText (const std::vector<TakeBend>& bends)
{
    std::string text;
    text.reserve (bends.size() * 28);
    char buffer[64];

    for (const auto& b : bends)
    {
        if (! text.empty())
            text += ' ';

        // to_chars writes the shortest form that reads back to the same value, so beat 1.5 with
        // cents -20 gives "1.5,-20"; both numbers fit well within the 64 characters.
        auto end = std::to_chars (buffer, buffer + sizeof (buffer), b.beat).ptr;
        *end++ = ',';
        end = std::to_chars (end, buffer + sizeof (buffer), b.cents).ptr;
        text.append (buffer, end);
    }

    return text;
}

namespace
{
// One "beat,cents" token; false when it is anything else.
bool readPair (std::string_view token, TakeBend& bend)
{
    const auto comma = token.find (',');
    if (comma == std::string_view::npos)
        return false;

    double beat = 0.0;
    float cents = 0.0f;
    const auto* first = token.data();
    const auto* middle = first + comma;
    const auto* last = first + token.size();

    const auto a = std::from_chars (first, middle, beat);
    const auto b = std::from_chars (middle + 1, last, cents);

    // Each number must fill its whole part: in "1.5x,3" the beat stops at the x, so the token
    // fails.
    if (a.ec != std::errc() || a.ptr != middle || b.ec != std::errc() || b.ptr != last)
        return false;
    // from_chars takes "inf" and "nan" as numbers, so they are turned away here.
    if (! std::isfinite (beat) || ! std::isfinite (cents))
        return false;

    bend = { beat, cents };
    return true;
}
} // namespace

std::vector<TakeBend> readBendText (std::string_view text, int limit)
{
    std::vector<TakeBend> bends;

    // The limit counts the pairs kept, not the tokens read; 0 or less gives an empty list.
    while (! text.empty() && (int) bends.size() < limit)
    {
        const auto space = text.find (' ');
        const auto token = text.substr (0, space);
        text.remove_prefix (space == std::string_view::npos ? text.size() : space + 1);

        TakeBend bend {};
        if (readPair (token, bend))
            bends.push_back (bend);
    }

    return bends;
}

} // namespace lum::state
