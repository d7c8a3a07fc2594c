// --shard K/N: what is a share, and that the shares of one list split it exactly, the same way
// whatever the order of the list.

#include "PathNames.h"
#include "Shard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace
{
using namespace lumrender;

// A refused text has to give no share and a message, and the messages tell a bad K, a bad N and
// text that is not K/N at all apart. "-1/4" belongs with the last: the sign makes it malformed,
// not out of range.
TEST (BatchShard, SharesAreParsedOrRefusedWithTheReason)
{
    struct ParseCase
    {
        const char* text;
        int index, count; // 0: refused
        const char* error;
    };
    const std::vector<ParseCase> cases {
        { "1/4", 1, 4, "" },
        { "4/4", 4, 4, "" },
        { "1/1", 1, 1, "" },
        { "0/4", 0, 0, "is out of range: the share takes 1 to 4 (K/N, 1 <= K <= N)" },
        { "5/4", 0, 0, "is out of range: the share takes 1 to 4 (K/N, 1 <= K <= N)" },
        { "1/0", 0, 0, "is out of range: the number of shares takes 1 to 1000000" },
        { "1/1000001", 0, 0, "is out of range: the number of shares takes 1 to 1000000" },
        { "a/b", 0, 0, "is not a share: give K/N, the K-th of N shares, as in 1/4" },
        { "-1/4", 0, 0, "is not a share: give K/N, the K-th of N shares, as in 1/4" },
        { "1/4/2", 0, 0, "is not a share: give K/N, the K-th of N shares, as in 1/4" },
        { "1", 0, 0, "is not a share: give K/N, the K-th of N shares, as in 1/4" },
        { "/4", 0, 0, "is not a share: give K/N, the K-th of N shares, as in 1/4" },
        { " 1/4", 0, 0, "is not a share: give K/N, the K-th of N shares, as in 1/4" },
        { "", 0, 0, "is not a share: give K/N, the K-th of N shares, as in 1/4" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        juce::String error;
        const auto shard = parseShard (c.text, error);
        // Accepted shares count from 1, so an expected index above 0 is enough to say that the
        // text must parse.
        EXPECT_EQ (shard.has_value(), c.index > 0);
        if (shard)
        {
            EXPECT_EQ (shard->index, c.index);
            EXPECT_EQ (shard->count, c.count);
        }
        else
            EXPECT_EQ (error, c.error);
    }
}

TEST (BatchShard, TheHashIsFnv1a64OfTheUtf8Bytes)
{
    EXPECT_EQ (fnv1a64 (""), 0xcbf29ce484222325ULL);
    EXPECT_EQ (fnv1a64 ("a"), 0xaf63dc4c8601ec8cULL);
    EXPECT_EQ (fnv1a64 ("foobar"), 0x85944171f73967e8ULL);
    EXPECT_EQ (fnv1a64 (juce::String::fromUTF8 ("\xc3\xa9")),
               fnv1a64 (juce::String (juce::CharPointer_UTF8 ("\xc3\xa9"))));
    // Share K holds the paths whose hash leaves K - 1 modulo N. The hash of "a" leaves 5 modulo 7,
    // so share 6 of 7 holds it and share 3 does not.
    EXPECT_EQ (Shard ({ 3, 7 }).holds ("a"), 0xaf63dc4c8601ec8cULL % 7 == 2);
    // A name that is not UTF-8: its own byte, not the code point that carries it.
    EXPECT_EQ (fnv1a64 (lumrender::fromNative (std::string ("\xfc"))),
               (0xcbf29ce484222325ULL ^ 0xfcULL) * 0x100000001b3ULL);
}

TEST (BatchShard, TheSharesOfAListTakeEachPathOnceWhateverItsOrder)
{
    std::vector<juce::String> paths;
    for (int folder = 0; folder < 40; ++folder)
        for (int take = 0; take < 25; ++take)
            paths.push_back ("singer-" + juce::String (folder) + "/take" + juce::String (take) + ".wav");

    for (const int count : { 1, 2, 4, 7 })
    {
        SCOPED_TRACE (count);
        // Shares are numbered from 1 and this vector from 0, hence the index - 1 below.
        std::vector<int> perShard ((size_t) count, 0);
        for (const auto& path : paths)
        {
            int holders = 0;
            for (int index = 1; index <= count; ++index)
                if (Shard ({ index, count }).holds (path))
                {
                    ++holders;
                    ++perShard[(size_t) index - 1];
                }
            EXPECT_EQ (holders, 1) << path;
        }
        // Not a test of the hash's quality, only that no share is left empty or takes most.
        for (const auto n : perShard)
        {
            // Integer division sets the bounds: 1000 paths in 7 shares give 142 each, so a share
            // must hold more than 71 and fewer than 213.
            EXPECT_GT (n, (int) paths.size() / count / 2);
            EXPECT_LT (n, (int) paths.size() / count * 3 / 2);
        }

        // The fixed seed repeats the same shuffle in each run. Comparing with the bare formula
        // shows that the answer rests on the path alone, not on its place in the list.
        auto shuffled = paths;
        std::shuffle (shuffled.begin(), shuffled.end(), std::mt19937 (7));
        for (const auto& path : shuffled)
            EXPECT_EQ (Shard ({ 1, count }).holds (path), (int) (fnv1a64 (path) % (std::uint64_t) count) == 0);
    }
}

} // namespace
