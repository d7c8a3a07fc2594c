#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>

namespace lumrender
{

// A share of a batch's inputs, "K/N": the K-th of N (1 <= K <= N). An input belongs to the
// share whose number is 1 + (FNV-1a 64 of the UTF-8 bytes of its path below its folder or base,
// modulo N): the same on every machine whatever the order of the inputs, so N machines given
// the same inputs take every input exactly once between them without talking to each other.
struct Shard
{
    int index = 1;
    int count = 1;

    bool holds (const juce::String& relativePath) const;
};

constexpr int maximumShards = 1000000;

// Parses "K/N"; on failure gives the reason (for "--shard TEXT is not ... ").
std::optional<Shard> parseShard (const juce::String& text, juce::String& error);

// FNV-1a, 64 bits, of the bytes of the path `text` carries: its UTF-8, or for a name that is not
// UTF-8 the name's own bytes (see PathNames.h).
std::uint64_t fnv1a64 (const juce::String& text);

} // namespace lumrender
