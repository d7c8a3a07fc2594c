#pragma once

#include <cstddef>

// A second, independent reading of what a well-formed state block is, written for the tests
// from the layout the state block check documents, so that the hostile-state tests do not let
// the code under test decide what they expect:
//   - at most 16 MiB;
//   - a root node whose type is "LumMIDIState"; bytes after the root node are not looked at;
//   - a node is its type name, a property count, that many (name, value) pairs, a child count
//     and that many child nodes;
//   - names are zero-terminated, non-empty, valid UTF-8;
//   - counts are compressed ints (a byte holding the number of little-endian bytes that follow,
//     at most 4, its top bit the sign); a count or size with the sign bit set is refused, even "-0";
//   - every value is preceded by its size in bytes (a compressed int) and is one of: int (type
//     byte 1, 4 bytes), bool (type byte 2 or 3, nothing more), double (type byte 4, 8 bytes),
//     string (type byte 5, UTF-8 ending in its one zero byte);
//   - at most 8 levels of nodes (the root is the first), at most 262144 nodes in all, at most 64
//     properties per node.
// Deliberately plain and recursive: it runs on test inputs only.
namespace reference
{
bool isWellFormedState (const void* data, std::size_t size);
}
