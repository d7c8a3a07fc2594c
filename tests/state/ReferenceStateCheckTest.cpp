// The reference reading of the state block layout on hand-made blocks at each documented limit,
// so that the hostile-state tests, which take their expectations from it, rest on something
// that is itself checked. The state block check must agree wherever both use the same limits.

#include "ReferenceStateCheck.h"
#include "StateBlockCheck.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<std::uint8_t>;

void add (Bytes& b, const Bytes& more)
{
    b.insert (b.end(), more.begin(), more.end());
}

Bytes name (const std::string& text)
{
    Bytes b (text.begin(), text.end());
    b.push_back (0);
    return b;
}

// The stream's compressed int for a count that is not negative: a byte count, then the bytes.
Bytes count (std::uint32_t n)
{
    if (n == 0)
        return { 0 };
    Bytes bytes;
    for (auto v = n; v != 0; v >>= 8)
        bytes.push_back ((std::uint8_t) v);
    Bytes b { (std::uint8_t) bytes.size() };
    add (b, bytes);
    return b;
}

// A value: its size in bytes as a compressed int, then its type byte and payload.
Bytes value (std::uint8_t type, const Bytes& payload)
{
    Bytes b = count ((std::uint32_t) payload.size() + 1);
    b.push_back (type);
    add (b, payload);
    return b;
}

Bytes intValue (std::int32_t v)
{
    return value (1, { (std::uint8_t) v, (std::uint8_t) (v >> 8), (std::uint8_t) (v >> 16), (std::uint8_t) (v >> 24) });
}

Bytes stringValue (Bytes utf8)
{
    utf8.push_back (0);
    return value (5, utf8);
}

// A node with the given raw properties (name + value bytes each) and raw children.
Bytes node (const std::string& type, const std::vector<Bytes>& properties, const std::vector<Bytes>& children = {})
{
    Bytes b = name (type);
    add (b, count ((std::uint32_t) properties.size()));
    for (const auto& p : properties)
        add (b, p);
    add (b, count ((std::uint32_t) children.size()));
    for (const auto& c : children)
        add (b, c);
    return b;
}

Bytes property (const std::string& n, const Bytes& value)
{
    Bytes b = name (n);
    add (b, value);
    return b;
}

Bytes state (const std::vector<Bytes>& properties, const std::vector<Bytes>& children = {})
{
    return node ("LumMIDIState", properties, children);
}

// Nodes nested `levels` deep, the root being the first level.
Bytes nested (int levels)
{
    Bytes inner = node ("N", {});
    for (int level = 2; level < levels; ++level)
        inner = node ("N", {}, { inner });
    return levels == 1 ? state ({}) : state ({}, { inner });
}

Bytes withProperties (int n)
{
    std::vector<Bytes> properties;
    for (int i = 0; i < n; ++i)
        properties.push_back (property ("p" + std::to_string (i), intValue (i)));
    return state (properties);
}

// The root with `children` empty child nodes, written directly: 4 bytes each.
Bytes flat (std::uint32_t children)
{
    Bytes b = name ("LumMIDIState");
    b.push_back (0);
    add (b, count (children));
    for (std::uint32_t i = 0; i < children; ++i)
        add (b, { 'N', 0, 0, 0 });
    return b;
}

struct Case
{
    const char* what;
    Bytes block;
    bool wellFormed;
};

TEST (ReferenceStateCheck, AgreesWithTheDocumentedLayoutAndTheCheckOnHandMadeBlocks)
{
    auto padded = state ({});
    padded.resize (16u << 20, 0xAB); // bytes after the root are not looked at
    auto tooLarge = padded;
    tooLarge.push_back (0);

    const std::vector<Case> cases {
        { "an empty state", state ({}), true },
        { "every value type",
          state ({ property ("i", intValue (-7)), property ("t", value (2, {})), property ("f", value (3, {})),
                   property ("d", value (4, { 0, 0, 0, 0, 0, 0, 0xF0, 0x3F })),
                   property ("s", stringValue ({ 'h', 'i' })), property ("e", stringValue ({})) }),
          true },
        { "another root", node ("LumMIDIStat", {}), false },
        { "the root's name runs off the end", Bytes { 'L', 'u', 'm' }, false },
        { "8 levels", nested (8), true },
        { "9 levels", nested (9), false },
        { "64 properties", withProperties (64), true },
        { "65 properties", withProperties (65), false },
        { "exactly 16 MiB", padded, true },
        { "one byte more", tooLarge, false },
        { "an int of 3 bytes", state ({ property ("i", value (1, { 0, 0, 0 })) }), false },
        { "an int64", state ({ property ("i", value (6, { 0, 0, 0, 0, 0, 0, 0, 0 })) }), false },
        { "a bool with a byte after it", state ({ property ("b", value (2, { 0 })) }), false },
        { "an empty value", state ({ property ("v", count (0)) }), false },
        { "a value type a state never holds", state ({ property ("v", value (0, {})) }), false },
        { "a string without its zero", state ({ property ("s", value (5, { 'h', 'i' })) }), false },
        { "a string with a zero inside", state ({ property ("s", value (5, { 'h', 0, 0 })) }), false },
        { "a value running past the end", state ({ property ("s", Bytes { 1, 40, 5, 'h', 0 }) }), false },
        { "an empty property name", state ({ property ("", intValue (1)) }), false },
        { "an empty child type", state ({}, { node ("", {}) }), false },
        { "a 4-byte character in a name", state ({ property ("\xF0\x9F\x8E\xB5", intValue (1)) }), true },
        { "an overlong name byte pair", state ({ property ("\xC1\xBF", intValue (1)) }), false },
        { "a surrogate in a name", state ({ property ("\xED\xA0\x80", intValue (1)) }), false },
        { "above U+10FFFF in a string", state ({ property ("s", stringValue ({ 0xF4, 0x90, 0x80, 0x80 })) }), false },
        { "a cut character in a child type", state ({}, { node ("\xE2\x82", {}) }), false },
        { "a negative property count",
          Bytes { 'L', 'u', 'm', 'M', 'I', 'D', 'I', 'S', 't', 'a', 't', 'e', 0, 0x81, 1, 0 }, false },
        { "a child count of -0", Bytes { 'L', 'u', 'm', 'M', 'I', 'D', 'I', 'S', 't', 'a', 't', 'e', 0, 0, 0x80 },
          false },
        { "a count of 5 bytes",
          Bytes { 'L', 'u', 'm', 'M', 'I', 'D', 'I', 'S', 't', 'a', 't', 'e', 0, 0, 5, 0, 0, 0, 0, 0 }, false },
        { "three empty children", flat (3), true },
        { "65536 nodes", flat (65535), true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (reference::isWellFormedState (c.block.data(), c.block.size()), c.wellFormed);
        EXPECT_EQ (StateBlockCheck::isWellFormed (c.block.data(), c.block.size()), c.wellFormed);
    }

    auto cut = flat (3);
    cut.resize (cut.size() - 1);
    EXPECT_FALSE (reference::isWellFormedState (cut.data(), cut.size()));
    EXPECT_FALSE (StateBlockCheck::isWellFormed (cut.data(), cut.size()));
}

// The documented node limit is 262144 (raised from 65536); the check's own constant may still be
// the old one while that change lands, so only the reference is held to it here.
TEST (ReferenceStateCheck, NodeLimitIs262144)
{
    const auto atLimit = flat (262143);
    const auto overLimit = flat (262144);
    EXPECT_TRUE (reference::isWellFormedState (atLimit.data(), atLimit.size()));
    EXPECT_FALSE (reference::isWellFormedState (overLimit.data(), overLimit.size()));
}

} // namespace
