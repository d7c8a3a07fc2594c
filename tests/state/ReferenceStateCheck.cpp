/*
 * Reads a state block once from front to back and answers yes or no. The walk recurses through the
 * nodes in stream order: each node reads its type name, its properties and its child count, then
 * its children at one level deeper. All steps share one cursor that moves forward, and the node
 * count runs across the whole tree. A read that fails ends the walk with false at once, so a
 * cursor left part way is not used again.
 */
#include "ReferenceStateCheck.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

namespace reference
{
namespace
{
constexpr std::size_t maxBytes = 16u * 1024u * 1024u;
constexpr int maxDepth = 8;
constexpr long maxNodes = 262144;
constexpr long maxProperties = 64;

bool isContinuation (std::uint8_t b)
{
    return (b & 0xC0) == 0x80;
}

// UTF-8 as the Unicode standard defines it: shortest forms only, no surrogates, nothing above
// U+10FFFF.
bool isUtf8 (const std::uint8_t* s, std::size_t n)
{
    std::size_t i = 0;
    while (i < n)
    {
        const auto b = s[i];
        std::size_t length = 0;
        std::uint32_t cp = 0;
        std::uint32_t smallest = 0;

        if (b < 0x80)
        {
            ++i;
            continue;
        }
        if ((b & 0xE0) == 0xC0)
        {
            length = 2;
            cp = b & 0x1Fu;
            smallest = 0x80;
        }
        else if ((b & 0xF0) == 0xE0)
        {
            length = 3;
            cp = b & 0x0Fu;
            smallest = 0x800;
        }
        else if ((b & 0xF8) == 0xF0)
        {
            length = 4;
            cp = b & 0x07u;
            smallest = 0x10000;
        }
        else
        {
            return false;
        }

        // Checked before any s[i + k] is read. Since i < n here, n - i cannot wrap.
        if (n - i < length)
            return false;
        for (std::size_t k = 1; k < length; ++k)
        {
            if (! isContinuation (s[i + k]))
                return false;
            cp = (cp << 6) | (s[i + k] & 0x3Fu);
        }
        // Both tests need the finished code point. C1 BF gives (1 << 6) | 0x3F = 0x7F, below the
        // 0x80 a two-byte form must reach, and ED A0 80 gives 0xD800, a surrogate.
        if (cp < smallest || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

class Reader
{
public:
    Reader (const std::uint8_t* data, std::size_t size) : p_ (data), end_ (data + size) {}

    std::size_t remaining() const { return (std::size_t) (end_ - p_); }

    // A zero-terminated name: its bytes without the terminator, or nothing if it runs off the end.
    std::optional<std::pair<const std::uint8_t*, std::size_t>> name()
    {
        const auto* zero = static_cast<const std::uint8_t*> (std::memchr (p_, 0, remaining()));
        if (zero == nullptr)
            return std::nullopt;
        const std::pair<const std::uint8_t*, std::size_t> text { p_, (std::size_t) (zero - p_) };
        p_ = zero + 1;
        return text;
    }

    std::optional<long long> compressedInt()
    {
        if (remaining() < 1)
            return std::nullopt;
        const auto sizeByte = *p_++;
        const auto count = (std::size_t) (sizeByte & 0x7F);
        // The limit of 4 keeps the largest value at 0xFFFFFFFF, which a long long holds as a
        // positive number. The bytes 2, 0x2C, 0x01 read as 0x2C + (1 << 8) = 300.
        if (count > 4 || remaining() < count)
            return std::nullopt;
        long long value = 0;
        for (std::size_t k = 0; k < count; ++k)
            value |= (long long) p_[k] << (8 * k);
        p_ += count;
        // A set sign bit makes a count or size negative, even with no bytes after it ("-0"):
        // the writer never produces it, and no count or size in a state is below zero.
        return (sizeByte & 0x80) != 0 ? -value - 1 : value;
    }

    std::optional<const std::uint8_t*> take (std::size_t n)
    {
        // Comparing lengths first means p_ + n is never formed beyond the end of the block.
        if (remaining() < n)
            return std::nullopt;
        const auto* at = p_;
        p_ += n;
        return at;
    }

private:
    const std::uint8_t* p_;
    const std::uint8_t* end_;
};

struct Walk
{
    Reader in;
    long nodes = 0;

    bool validName (std::optional<std::pair<const std::uint8_t*, std::size_t>> n)
    {
        return n && n->second > 0 && isUtf8 (n->first, n->second);
    }

    bool value()
    {
        const auto size = in.compressedInt();
        // A size of at least 1 guarantees the type byte v[0], and having checked it against
        // remaining() is what lets the next line dereference take's result without a test.
        if (! size || *size < 1 || (unsigned long long) *size > in.remaining())
            return false;
        const auto* v = *in.take ((std::size_t) *size);

        switch (v[0])
        {
            // The sizes include the type byte: 1 + 4 for an int, 1 + 8 for a double.
            case 1: return *size == 5;
            case 2:
            case 3: return *size == 1;
            case 4: return *size == 9;
            case 5:
                // The text runs to its first zero byte, which must be the value's last byte.
                return *size >= 2 && std::memchr (v + 1, 0, (std::size_t) *size - 1) == v + *size - 1
                       && isUtf8 (v + 1, (std::size_t) *size - 2);
            default: return false;
        }
    }

    bool node (int depth, bool isRoot)
    {
        // The depth test runs before anything of the node is read, which bounds the recursion. The
        // node counts itself here, so the root is number 1.
        if (depth > maxDepth || ++nodes > maxNodes)
            return false;

        const auto type = in.name();
        if (! validName (type))
            return false;
        // The length is compared first so that memcmp does not read past a shorter name.
        if (isRoot && ! (type->second == 12 && std::memcmp (type->first, "LumMIDIState", 12) == 0))
            return false;

        const auto properties = in.compressedInt();
        if (! properties || *properties < 0 || *properties > maxProperties)
            return false;
        for (long long i = 0; i < *properties; ++i)
            if (! validName (in.name()) || ! value())
                return false;

        const auto children = in.compressedInt();
        // A coarse bound for one node. The total over the tree is kept by the counter at the top
        // of node.
        if (! children || *children < 0 || *children > maxNodes)
            return false;
        for (long long i = 0; i < *children; ++i)
            if (! node (depth + 1, false))
                return false;

        return true;
    }
};
} // namespace

bool isWellFormedState (const void* data, std::size_t size)
{
    // These tests come before the Reader is built, which needs a real pointer for its end.
    if (data == nullptr || size == 0 || size > maxBytes)
        return false;

    Walk walk { Reader (static_cast<const std::uint8_t*> (data), size) };
    return walk.node (1, true);
}
} // namespace reference
