/*
 * Converts paths between the system's raw bytes and juce::String, joins them, and formats them for
 * messages. fromNative puts each byte that is not valid UTF-8 into an escape code point, and walk
 * takes such a string apart again. toNative, isNative and both display forms are built on walk, so
 * they agree on what counts as a carried byte.
 */
#include "PathNames.h"

#include <cstdio>

namespace lumrender
{
namespace
{
constexpr std::uint32_t escapeBase = 0xdc00; // U+DC80..U+DCFF carry the bytes 0x80..0xFF

bool isContinuation (unsigned char c)
{
    return (c & 0xc0) == 0x80;
}

// The length of the valid UTF-8 sequence at `p` (at most `left` bytes), 0 when there is none:
// no overlong forms, no surrogates, nothing above U+10FFFF.
size_t validSequence (const unsigned char* p, size_t left)
{
    const auto c = p[0];
    if (c < 0x80)
        return 1;
    // Only the second byte's range depends on the lead byte; later ones need only be
    // continuations. The length is tested first, so that a sequence cut off at the end is not read
    // past.
    auto inRange = [&] (size_t length, unsigned char low, unsigned char high)
    {
        if (left < length || p[1] < low || p[1] > high)
            return (size_t) 0;
        for (size_t i = 2; i < length; ++i)
            if (! isContinuation (p[i]))
                return (size_t) 0;
        return length;
    };
    if (c >= 0xc2 && c <= 0xdf)
        return inRange (2, 0x80, 0xbf);
    if (c == 0xe0)
        return inRange (3, 0xa0, 0xbf);
    // Stopping at 0x9f shuts out the surrogates, and with them the escapes themselves. A name that
    // really holds the bytes ED B2 80 is therefore carried as three escapes and comes back
    // unchanged.
    if (c == 0xed)
        return inRange (3, 0x80, 0x9f);
    if (c >= 0xe1 && c <= 0xef)
        return inRange (3, 0x80, 0xbf);
    if (c == 0xf0)
        return inRange (4, 0x90, 0xbf);
    if (c >= 0xf1 && c <= 0xf3)
        return inRange (4, 0x80, 0xbf);
    if (c == 0xf4)
        return inRange (4, 0x80, 0x8f);
    return 0;
}

void appendEscape (std::string& utf8, unsigned char byte)
{
    // Byte 0xE9 becomes U+DCE9, written as ED B3 A9.
    const auto code = escapeBase + byte;
    utf8 += (char) (0xe0 | (code >> 12));
    utf8 += (char) (0x80 | ((code >> 6) & 0x3f));
    utf8 += (char) (0x80 | (code & 0x3f));
}

// The byte an escape at `p` carries, or -1 when `p` does not start one.
int escapedByte (const unsigned char* p, size_t left)
{
    // A second byte of B2 covers carried bytes 0x80 to 0xBF, and B3 covers 0xC0 to 0xFF. ED B3 A9
    // gives 0xDCE9, and so 0xE9 again.
    if (left < 3 || p[0] != 0xed || (p[1] != 0xb2 && p[1] != 0xb3) || ! isContinuation (p[2]))
        return -1;
    const auto code = (std::uint32_t) (0xd000 | ((p[1] & 0x3f) << 6) | (p[2] & 0x3f));
    return (int) (code - escapeBase);
}

// Walks `path`: `text (bytes, length)` for each run of plain UTF-8 characters and
// `byte (value)` for each carried byte.
template <typename Text, typename Byte>
void walk (const juce::String& path, Text&& text, Byte&& byte)
{
    const auto* p = reinterpret_cast<const unsigned char*> (path.toRawUTF8());
    const auto size = path.getNumBytesAsUTF8();
    for (size_t i = 0; i < size;)
    {
        // Escapes must be tried first, because validSequence rejects them as surrogates and their
        // three bytes would then go out as text.
        if (const auto carried = escapedByte (p + i, size - i); carried >= 0)
        {
            byte ((unsigned char) carried);
            i += 3;
            continue;
        }
        auto length = validSequence (p + i, size - i);
        // A length of 0 would keep the loop in place for ever. Each call to text gets one
        // character, which needsEscapes and shellEscaped rely on when they look at the first byte
        // alone.
        length = length == 0 ? 1 : length;
        text (reinterpret_cast<const char*> (p + i), length);
        i += length;
    }
}

bool isControl (unsigned char c)
{
    return c < 0x20 || c == 0x7f;
}

// What shownPath and linePath must escape: a carried byte or a control.
bool needsEscapes (const juce::String& path)
{
    bool needed = false;
    walk (
        path,
        [&] (const char* text, size_t length)
        { needed = needed || (length == 1 && isControl ((unsigned char) *text)); },
        [&] (unsigned char) { needed = true; });
    return needed;
}

juce::String shellEscaped (const juce::String& path)
{
    std::string out ("$'");
    auto hex = [&out] (unsigned char c)
    {
        char escaped[8];
        // There are always two digits, and the shell reads no more than two, so byte 0x01 followed
        // by the character 2 becomes \x012 without ambiguity.
        std::snprintf (escaped, sizeof (escaped), "\\x%02x", c);
        out += escaped;
    };
    walk (
        path,
        [&] (const char* text, size_t length)
        {
            const auto c = (unsigned char) *text;
            if (length > 1)
                out.append (text, length);
            else if (c == '\'' || c == '\\')
                out += { '\\', (char) c };
            else if (c == '\n')
                out += "\\n";
            else if (c == '\r')
                out += "\\r";
            else if (c == '\t')
                out += "\\t";
            else if (isControl (c))
                hex (c);
            else
                out += (char) c;
        },
        hex);
    out += '\'';
    return juce::String::fromUTF8 (out.data(), (int) out.size());
}
} // namespace

juce::String fromNative (const char* bytes, size_t size)
{
    std::string utf8;
    utf8.reserve (size);
    const auto* p = reinterpret_cast<const unsigned char*> (bytes);
    for (size_t i = 0; i < size;)
    {
        // After a bad byte only that byte is skipped, so the characters behind it are still
        // recognised: E9 followed by "x" gives one escape and a plain "x".
        if (const auto length = validSequence (p + i, size - i); length > 0)
        {
            utf8.append (bytes + i, length);
            i += length;
        }
        else
            appendEscape (utf8, p[i++]);
    }
    return juce::String::fromUTF8 (utf8.data(), (int) utf8.size());
}

juce::String fromNative (const std::string& bytes)
{
    return fromNative (bytes.data(), bytes.size());
}

std::string toNative (const juce::String& path)
{
    std::string bytes;
    walk (
        path, [&] (const char* text, size_t length) { bytes.append (text, length); },
        [&] (unsigned char c) { bytes += (char) c; });
    return bytes;
}

bool isNative (const juce::String& path)
{
    bool native = true;
    walk (
        path, [] (const char*, size_t) {}, [&] (unsigned char) { native = false; });
    return native;
}

juce::File fileBelow (const juce::File& folder, const juce::String& relative)
{
    auto path = folder.getFullPathName();
    // Steps through the parts between slashes: "a/../b" below "/x" goes to "/x/a", back to "/x",
    // then to "/x/b". Empty parts are dropped, so a leading slash does not leave the folder. The
    // steps work on the text alone and do not follow links.
    for (int start = 0; start <= relative.length();)
    {
        const auto slash = relative.indexOfChar (start, '/');
        const auto end = slash < 0 ? relative.length() : slash;
        const auto part = relative.substring (start, end);
        start = end + 1;
        if (part.isEmpty() || part == ".")
            continue;
        if (part == "..")
            path = juce::File (path).getParentDirectory().getFullPathName();
        else
            path = (path.endsWithChar ('/') ? path : path + "/") + part;
    }
    return juce::File (path);
}

juce::File fileNamed (const juce::File& workingDirectory, const juce::String& path)
{
    return path.startsWithChar ('/') ? juce::File (path) : fileBelow (workingDirectory, path);
}

juce::String shownPath (const juce::String& path)
{
    // A single quote cannot stand inside the shell's '...' form, so it forces the escaped one.
    if (needsEscapes (path) || path.containsChar ('\''))
        return shellEscaped (path);
    return "'" + path + "'";
}

juce::String linePath (const juce::String& path)
{
    // A plain name that itself starts with $' is escaped too, or a reader would take it for the
    // escaped form.
    return needsEscapes (path) || path.startsWith ("$'") ? shellEscaped (path) : path;
}

} // namespace lumrender
