/*
 * Divides a batch between runs by hashing the relative path of each input. parseShard() turns K/N
 * into a checked Shard, and holds() then decides for each path by itself, without shared state.
 */
#include "Shard.h"

#include "PathNames.h"

namespace lumrender
{

std::uint64_t fnv1a64 (const juce::String& text)
{
    // The path's own bytes: for a name that is not UTF-8, those on the disk.
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const auto byte : toNative (text))
    {
        // The unsigned char keeps a byte above 0x7f from spreading its sign over the upper bits.
        // The product wraps modulo 2^64, as FNV-1a expects.
        hash ^= (std::uint64_t) (unsigned char) byte;
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

bool Shard::holds (const juce::String& relativePath) const
{
    // Remainders start at 0 and shares at 1: with a count of 4, remainder 2 belongs to share 3.
    return count <= 1 || (int) (fnv1a64 (relativePath) % (std::uint64_t) count) == index - 1;
}

std::optional<Shard> parseShard (const juce::String& text, juce::String& error)
{
    // Seven digits are enough for maximumShards and still fit an int.
    const auto digitsOnly = [] (const juce::String& part)
    { return part.isNotEmpty() && part.length() <= 7 && part.containsOnly ("0123456789"); };
    const auto k = text.upToFirstOccurrenceOf ("/", false, false);
    const auto n = text.fromFirstOccurrenceOf ("/", false, false);
    if (! text.containsChar ('/') || ! digitsOnly (k) || ! digitsOnly (n))
    {
        error = "is not a share: give K/N, the K-th of N shares, as in 1/4";
        return std::nullopt;
    }
    const Shard shard { k.getIntValue(), n.getIntValue() };
    // Checked before the index, whose error text quotes the count.
    if (shard.count < 1 || shard.count > maximumShards)
    {
        error = "is out of range: the number of shares takes 1 to " + juce::String (maximumShards);
        return std::nullopt;
    }
    if (shard.index < 1 || shard.index > shard.count)
    {
        error = "is out of range: the share takes 1 to " + juce::String (shard.count) + " (K/N, 1 <= K <= N)";
        return std::nullopt;
    }
    return shard;
}

} // namespace lumrender
