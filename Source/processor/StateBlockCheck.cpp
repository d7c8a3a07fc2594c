#include "StateBlockCheck.h"

#include <cstdint>
#include <cstring>

namespace
{
using Verdict = StateBlockCheck::Verdict;

// Type markers of the framework's serialised variants; a state holds only these.
constexpr std::uint8_t intMarker = 1;
constexpr std::uint8_t trueMarker = 2;
constexpr std::uint8_t falseMarker = 3;
constexpr std::uint8_t doubleMarker = 4;
constexpr std::uint8_t stringMarker = 5;

// The smallest encodings: a name is at least one character and its terminator; a property is
// a name and a value size; a node is a type, a property count and a child count.
constexpr std::size_t minNameBytes = 2;
constexpr std::size_t minPropertyBytes = minNameBytes + 1;
constexpr std::size_t minNodeBytes = minNameBytes + 2;

constexpr char rootType[] = "LumMIDIState";

// Walks the bytes of one block; every read is checked against the end first.
class BlockWalker
{
public:
    BlockWalker (const std::uint8_t* data, std::size_t size) noexcept : next_ (data), end_ (data + size) {}

    Verdict node (int depth) noexcept
    {
        if (depth > StateBlockCheck::maxDepth)
            return Verdict::tooDeep;
        if (++nodes_ > StateBlockCheck::maxNodes)
            return Verdict::tooManyNodes;

        if (auto v = name(); v != Verdict::wellFormed)
            return v;

        int properties = 0;
        if (auto v = count (properties, minPropertyBytes); v != Verdict::wellFormed)
            return v;
        if (properties > StateBlockCheck::maxPropertiesPerNode)
            return Verdict::badCount;

        for (int i = 0; i < properties; ++i)
        {
            if (auto v = name(); v != Verdict::wellFormed)
                return v;
            if (auto v = value(); v != Verdict::wellFormed)
                return v;
        }

        int children = 0;
        if (auto v = count (children, minNodeBytes); v != Verdict::wellFormed)
            return v;

        for (int i = 0; i < children; ++i)
            if (auto v = node (depth + 1); v != Verdict::wellFormed)
                return v;

        return Verdict::wellFormed;
    }

private:
    std::size_t remaining() const noexcept { return (std::size_t) (end_ - next_); }

    // The stream's compressed int: a size byte (bit 7 the sign, the rest the number of bytes
    // that follow, at most 4), then the magnitude, little-endian. The reader negates it in a
    // 32-bit int, so a "negative" count can come out positive: no sign is accepted at all.
    // Each of the counted items needs at least `minItemBytes`, so a count that the remaining
    // bytes cannot hold is refused before anything loops over it.
    Verdict count (int& result, std::size_t minItemBytes) noexcept
    {
        if (remaining() < 1)
            return Verdict::truncated;

        const auto sizeByte = *next_++;
        const auto numBytes = (std::size_t) (sizeByte & 0x7f);

        if ((sizeByte & 0x80) != 0 || numBytes > 4)
            return Verdict::badCount;
        if (remaining() < numBytes)
            return Verdict::truncated;

        std::uint32_t magnitude = 0;
        for (std::size_t i = 0; i < numBytes; ++i)
            magnitude |= (std::uint32_t) next_[i] << (8 * i);
        next_ += numBytes;

        if (magnitude > 0x7fffffffu || magnitude > remaining() / minItemBytes)
            return Verdict::badCount;

        result = (int) magnitude;
        return Verdict::wellFormed;
    }

    // A zero-terminated, non-empty UTF-8 name (a node type or a property name).
    Verdict name() noexcept
    {
        const auto* terminator = static_cast<const std::uint8_t*> (std::memchr (next_, 0, remaining()));

        if (terminator == nullptr)
            return Verdict::truncated;

        const auto length = (std::size_t) (terminator - next_);

        if (length == 0 || ! StateBlockCheck::isValidUtf8 (next_, length))
            return Verdict::badName;

        next_ = terminator + 1;
        return Verdict::wellFormed;
    }

    // A value: its size in bytes (marker included), the type marker, then the payload.
    Verdict value() noexcept
    {
        int size = 0;
        if (auto v = count (size, 1); v != Verdict::wellFormed)
            return v == Verdict::badCount ? Verdict::badValue : v;
        if (size == 0)
            return Verdict::badValue; // an empty variant: never part of a state

        const auto* marker = next_;
        const auto payload = (std::size_t) size - 1;

        switch (*marker)
        {
            case intMarker:
                if (payload != 4)
                    return Verdict::badValue;
                break;
            case trueMarker:
            case falseMarker:
                if (payload != 0)
                    return Verdict::badValue;
                break;
            case doubleMarker:
                if (payload != 8)
                    return Verdict::badValue;
                break;
            case stringMarker:
                if (! isStringPayload (marker + 1, payload))
                    return Verdict::badValue;
                break;
            default: return Verdict::badValue;
        }

        next_ += size;
        return Verdict::wellFormed;
    }

    // UTF-8 text followed by exactly one zero byte, the form in which strings are written.
    static bool isStringPayload (const std::uint8_t* text, std::size_t size) noexcept
    {
        if (size == 0 || text[size - 1] != 0)
            return false;

        const auto length = size - 1;
        return std::memchr (text, 0, length) == nullptr && StateBlockCheck::isValidUtf8 (text, length);
    }

    const std::uint8_t* next_;
    const std::uint8_t* const end_;
    int nodes_ = 0;
};
} // namespace

StateBlockCheck::Verdict StateBlockCheck::check (const void* data, std::size_t size) noexcept
{
    if (data == nullptr || size < sizeof (rootType))
        return Verdict::notAState;
    if (size > maxBytes)
        return Verdict::tooLarge;
    if (std::memcmp (data, rootType, sizeof (rootType)) != 0) // the terminator included
        return Verdict::notAState;

    BlockWalker walker (static_cast<const std::uint8_t*> (data), size);
    return walker.node (1);
}

bool StateBlockCheck::isValidUtf8 (const unsigned char* text, std::size_t size) noexcept
{
    std::size_t i = 0;

    while (i < size)
    {
        const auto lead = text[i];

        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        std::size_t extra = 0;
        std::uint32_t codePoint = 0;
        std::uint32_t smallest = 0;

        if ((lead & 0xe0) == 0xc0)
        {
            extra = 1;
            codePoint = lead & 0x1fu;
            smallest = 0x80;
        }
        else if ((lead & 0xf0) == 0xe0)
        {
            extra = 2;
            codePoint = lead & 0x0fu;
            smallest = 0x800;
        }
        else if ((lead & 0xf8) == 0xf0)
        {
            extra = 3;
            codePoint = lead & 0x07u;
            smallest = 0x10000;
        }
        else
            return false;

        if (size - i <= extra)
            return false;

        for (std::size_t k = 1; k <= extra; ++k)
        {
            const auto continuation = text[i + k];

            if ((continuation & 0xc0) != 0x80)
                return false;

            codePoint = (codePoint << 6) | (continuation & 0x3fu);
        }

        if (codePoint < smallest || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff))
            return false;

        i += extra + 1;
    }

    return true;
}

static_assert (StateBlockCheck::maxBytes / StateBlockCheck::minLoadableNoteBytes
                   < (std::size_t) StateBlockCheck::maxNodes,
               "a take whose loadable notes fill the size cap must pass the node cap");
