#pragma once

#include <cstddef>

// Checks a plug-in state block before any of it reaches juce::ValueTree::readFromData.
//
// The framework's tree reader trusts the counts and sizes it finds in the bytes: a handful of
// crafted bytes make it loop for minutes, ask for gigabytes or recurse until the stack runs
// out, and a name that is not valid UTF-8 loads but is written back corrupt. State blocks come
// from files the user picks, so every block is walked here first, with bounded effort, in the
// same binary layout the reader uses (a node is its type, a property count, name/value pairs
// and a child count followed by the children; names are zero-terminated UTF-8; counts are the
// stream's compressed ints; every value is preceded by its own size in bytes).
//
// A block passes when its root is a "LumMIDIState" node, every count and size fits in the
// bytes that remain, the tree is no deeper than maxDepth and has at most maxNodes nodes, every
// name is non-empty valid UTF-8, and every value is one of the types a state holds (int, bool,
// double, zero-terminated UTF-8 string) with exactly the size that type has. Bytes after the
// root node are ignored, as the reader ignores them.
//
// Plain C++, no framework types: it can be tested on bytes alone. Any thread; no allocation.
struct StateBlockCheck
{
    enum class Verdict
    {
        wellFormed,
        tooLarge,  // more bytes than any state has
        notAState, // the block does not start with a "LumMIDIState" root
        truncated, // a name, count or value runs past the end of the block
        badCount,  // a negative count, or more items than the remaining bytes can hold
        badName,   // an empty name, or one that is not valid UTF-8
        badValue,  // a value type a state never holds, or a size that does not match it
        tooDeep,
        tooManyNodes
    };

    // A full take of 8192 notes saves to well under 1 MB; 16 MB leaves room for states that
    // carry skipped notes without letting a single block claim unbounded memory.
    static constexpr std::size_t maxBytes = std::size_t { 16 } << 20;
    // A state is three levels deep (root, "Take", "Note"); a little room for older or newer
    // layouts, far below what could strain the reader's recursion.
    static constexpr int maxDepth = 8;
    // The root, the parameters, the take and its notes, with room for a take that carries more
    // notes than it can hold (the loader keeps the first 8192 and marks the take as overflowed).
    // A note the loader accepts needs at least minLoadableNoteBytes, so a block of maxBytes holds
    // fewer than 230,000 of them: this cap lets any such take through, while a block of the
    // smallest possible nodes (4 bytes each) still cannot make the reader build millions of them.
    static constexpr int maxNodes = 1 << 18;
    // "Note" with four named numbers: pitch, velocity, startBeat and lengthBeats, each at least
    // an int (name, value size, marker and four bytes), plus the counts.
    static constexpr std::size_t minLoadableNoteBytes = 73;
    static constexpr int maxPropertiesPerNode = 64;

    static Verdict check (const void* data, std::size_t size) noexcept;
    static bool isWellFormed (const void* data, std::size_t size) noexcept
    {
        return check (data, size) == Verdict::wellFormed;
    }

    // True when the bytes are valid UTF-8 (no overlong forms, no surrogates, nothing above
    // U+10FFFF). Zero bytes are not looked at specially.
    static bool isValidUtf8 (const unsigned char* text, std::size_t size) noexcept;
};
