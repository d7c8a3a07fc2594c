// The state block check on bytes alone: what real states look like, and each way a crafted
// block can lie about its own structure.

#include "StateBlockCheck.h"
#include "StateTestKit.h"

using namespace statetest;
using Verdict = StateBlockCheck::Verdict;

namespace
{
// Hands over the vector's exact length, so a block cut short is seen as cut and an empty one
// arrives with size 0.
Verdict verdictOf (const std::vector<std::uint8_t>& bytes)
{
    return StateBlockCheck::check (bytes.data(), bytes.size());
}

Verdict verdictOf (const juce::MemoryBlock& block)
{
    return StateBlockCheck::check (block.getData(), block.getSize());
}

// "LumMIDIState" with the given properties already written and `children` following.
ByteWriter root (long long properties = 0)
{
    // Writes the root's name and property count and stops there. The caller has to add that many
    // properties and then a child count: root().count (0) is the smallest whole state, while
    // root() alone ends where the child count should be and is expected to be truncated.
    ByteWriter w;
    w.name ("LumMIDIState").count (properties);
    return w;
}

// Turns a verdict into text, so a failed comparison prints two readable words instead of two enum
// values.
std::string verdictName (Verdict v)
{
    switch (v)
    {
        case Verdict::wellFormed: return "wellFormed";
        case Verdict::tooLarge: return "tooLarge";
        case Verdict::notAState: return "notAState";
        case Verdict::truncated: return "truncated";
        case Verdict::badCount: return "badCount";
        case Verdict::badName: return "badName";
        case Verdict::badValue: return "badValue";
        case Verdict::tooDeep: return "tooDeep";
        case Verdict::tooManyNodes: return "tooManyNodes";
    }
    // Reached only for a value without a case above. The switch has no default, which lets a
    // compiler warn when a new verdict is left out.
    return "?";
}
} // namespace

// Ties the hand-written bytes to the serialised form of a real tree. The crafted blocks in the
// tests below are built with the same writer, so they mean something only while this holds. The
// tree covers a string, an int that needs two bytes (300), a negative double, a bool and a child
// with neither properties nor children.
TEST (StateBlockCheck, ByteWriterWritesTheTreeLayout)
{
    juce::ValueTree tree ("LumMIDIState");
    tree.setProperty ("brand", "Orbelle Co: Project Solvane", nullptr);
    tree.setProperty ("n", 300, nullptr);
    tree.setProperty ("x", -1.5, nullptr);
    tree.setProperty ("b", false, nullptr);
    tree.appendChild (juce::ValueTree ("Take"), nullptr);

    auto w = root (4);
    w.name ("brand").stringValue ("Orbelle Co: Project Solvane");
    w.name ("n").intValue (300);
    w.name ("x").doubleValue (-1.5);
    w.name ("b").boolValue (false);
    w.count (1).name ("Take").count (0).count (0);

    EXPECT_EQ (w.data, vectorOf (bytesOf (tree)));
}

// Guards against the check being too strict: whatever the plugin saves has to pass, or a user's
// own session would be refused. It tries a fresh processor, one that was loaded with more notes
// than it keeps, and the oversized tree itself, because the note limit is not a matter of block
// structure.
TEST (StateBlockCheck, SavedStatesAreWellFormed)
{
    LumMIDIProcessor p;
    EXPECT_EQ (verdictOf (save (p)), Verdict::wellFormed);

    load (p, stateTree ({ { "tempo", 99.0 } },
                        takeTree (distinctNotes (LumMIDIProcessor::maxNotes + 10), 3.0, 90.0, true)));
    EXPECT_EQ (verdictOf (save (p)), Verdict::wellFormed);
    const auto bigTake = stateTree ({ { "tempo", 99.0 } }, takeTree (distinctNotes (LumMIDIProcessor::maxNotes + 10)));
    EXPECT_EQ (verdictOf (bytesOf (bigTake)), Verdict::wellFormed);

    // Text in any script survives, and bytes after the root are left alone as the reader does.
    auto tree = stateTree ({});
    // Covers the longer UTF-8 forms in both places text can occur: a two-byte character in the
    // property name, and a three-byte and a four-byte one in the value.
    tree.setProperty (juce::String::fromUTF8 ("n\xc3\xa9me"), juce::String::fromUTF8 ("\xe2\x82\xac \xf0\x9d\x84\x9e"),
                      nullptr);
    auto block = bytesOf (tree);
    EXPECT_EQ (verdictOf (block), Verdict::wellFormed);
    block.append ("trailing", 8);
    EXPECT_EQ (verdictOf (block), Verdict::wellFormed);
}

// A prefix of a valid block always lacks something its counts or sizes promised, down to the final
// child count of the last note. The test asks only for a refusal, since the verdict depends on
// where the cut falls: no bytes at all are notAState, a missing child count is truncated.
TEST (StateBlockCheck, EveryCutOfAValidStateIsRefused)
{
    auto take = takeTree (distinctNotes (3), 2.0, 100.0);
    const auto full = vectorOf (bytesOf (stateTree ({ { "tempo", 99.0 }, { "key", 2.0 } }, take)));
    // Without this the loop could pass for the wrong reason, with a full block that was refused
    // anyway.
    ASSERT_EQ (verdictOf (full), Verdict::wellFormed);

    for (size_t size = 0; size < full.size(); ++size)
    {
        const std::vector<std::uint8_t> cut (full.begin(), full.begin() + (std::ptrdiff_t) size);
        EXPECT_NE (verdictOf (cut), Verdict::wellFormed) << "first " << size << " bytes";
    }
}

// Each block has at most one thing wrong that matters, and the table fixes which verdict names it.
// Counts are judged against the bytes left before their items are read: three children claimed
// with 4 bytes remaining is badCount, as the smallest child already takes 4. A string size past
// the end is badValue, while a count whose own bytes are missing is truncated.
TEST (StateBlockCheck, CraftedBlocksGetTheirVerdict)
{
    struct Case
    {
        const char* what;
        ByteWriter bytes;
        Verdict expected;
    };

    const Case cases[] {
        { "empty", ByteWriter(), Verdict::notAState },
        { "root name without terminator",
          ByteWriter().raw ({ 'L', 'u', 'm', 'M', 'I', 'D', 'I', 'S', 't', 'a', 't', 'e' }), Verdict::notAState },
        { "another root", ByteWriter().name ("LumMIDIStatf").count (0).count (0), Verdict::notAState },
        { "smallest state", root().count (0), Verdict::wellFormed },
        { "no child count", root(), Verdict::truncated },
        { "negative property count", root (-1).count (0), Verdict::badCount },
        { "negative zero count", ByteWriter().name ("LumMIDIState").raw ({ 0x80 }).count (0), Verdict::badCount },
        { "count of 0x7fffffff", root (0x7fffffff), Verdict::badCount },
        { "count of 0x80000000", root (0x80000000LL), Verdict::badCount },
        { "count of more than 4 bytes", ByteWriter().name ("LumMIDIState").raw ({ 5, 1, 0, 0, 0, 0 }).count (0),
          Verdict::badCount },
        { "count bytes missing", ByteWriter().name ("LumMIDIState").raw ({ 2, 1 }), Verdict::truncated },
        { "more properties than bytes", root (4).name ("a").intValue (1), Verdict::badCount },
        { "65 properties",
          []
          {
              // Writes all 65 properties in full, with distinct names, so the count is the only
              // possible reason for the refusal.
              auto w = root (65);
              for (int i = 0; i < 65; ++i)
                  w.name ("p" + std::to_string (i)).intValue (i);
              return w.count (0);
          }(),
          Verdict::badCount },
        { "64 properties",
          []
          {
              // The same construction one property shorter, which shows that the limit itself is
              // still allowed.
              auto w = root (64);
              for (int i = 0; i < 64; ++i)
                  w.name ("p" + std::to_string (i)).intValue (i);
              return w.count (0);
          }(),
          Verdict::wellFormed },
        { "more children than bytes", root().count (3).name ("a").count (0).count (0), Verdict::badCount },
        { "16 GB of children", root().raw ({ 4, 0xff, 0xff, 0xff, 0x7f }), Verdict::badCount },
        { "child with empty type", root().count (1).raw ({ 0, 0, 0, 0 }), Verdict::badName },
        { "empty property name", root (1).raw ({ 0 }).intValue (1).count (0), Verdict::badName },
        { "invalid UTF-8 property name", root (1).raw ({ 'a', 0xe0, 0 }).intValue (1).count (0), Verdict::badName },
        { "invalid UTF-8 child type", root().count (1).raw ({ 0xff, 0 }).count (0).count (0), Verdict::badName },
        { "name without terminator", root (1).raw ({ 'a', 'b', 'c', 'd' }), Verdict::truncated },
        { "int", root (1).name ("a").intValue (-7).count (0), Verdict::wellFormed },
        { "int of the wrong size", root (1).name ("a").count (4).raw ({ 1, 0, 0, 0 }).count (0), Verdict::badValue },
        { "true and false", root (2).name ("a").boolValue (true).name ("b").boolValue (false).count (0),
          Verdict::wellFormed },
        { "bool with a payload", root (1).name ("a").count (2).raw ({ 2, 0 }).count (0), Verdict::badValue },
        { "double", root (1).name ("a").doubleValue (2.5).count (0), Verdict::wellFormed },
        { "NaN double (left to the loader)",
          root (1).name ("a").doubleValue (std::numeric_limits<double>::quiet_NaN()).count (0), Verdict::wellFormed },
        { "double of the wrong size", root (1).name ("a").count (8).raw ({ 4, 0, 0, 0, 0, 0, 0, 0 }).count (0),
          Verdict::badValue },
        { "string", root (1).name ("a").stringValue ("text").count (0), Verdict::wellFormed },
        { "empty string", root (1).name ("a").stringValue ("").count (0), Verdict::wellFormed },
        { "string without terminator", root (1).name ("a").count (3).raw ({ 5, 'x', 'y' }).count (0),
          Verdict::badValue },
        { "string with an inner zero", root (1).name ("a").count (5).raw ({ 5, 'x', 0, 'y', 0 }).count (0),
          Verdict::badValue },
        { "string of invalid UTF-8", root (1).name ("a").count (3).raw ({ 5, 0xc0, 0 }).count (0), Verdict::badValue },
        { "string size past the end", root (1).name ("a").count (100).raw ({ 5, 'x', 0 }), Verdict::badValue },
        { "empty variant", root (1).name ("a").count (0).count (0), Verdict::badValue },
        { "negative value size", root (1).name ("a").count (-5).raw ({ 1, 0, 0, 0, 0 }).count (0), Verdict::badValue },
        { "int64", root (1).name ("a").count (9).raw ({ 6, 0, 0, 0, 0, 0, 0, 0, 0 }).count (0), Verdict::badValue },
        { "array", root (1).name ("a").count (2).raw ({ 7, 0 }).count (0), Verdict::badValue },
        { "array of 2^31 elements", root (1).name ("a").count (6).raw ({ 7, 4, 0, 0, 0, 0x80 }).count (0),
          Verdict::badValue },
        { "binary", root (1).name ("a").count (1).raw ({ 8 }).count (0), Verdict::badValue },
        { "2 GB binary", root (1).name ("a").raw ({ 4, 0xff, 0xff, 0xff, 0x7f, 8 }).count (0), Verdict::badValue },
        { "undefined", root (1).name ("a").count (1).raw ({ 9 }).count (0), Verdict::badValue },
        { "unknown marker", root (1).name ("a").count (1).raw ({ 0x42 }).count (0), Verdict::badValue },
    };

    // c.what is printed on failure, since the loop gives every row the same source position.
    for (const auto& c : cases)
        EXPECT_EQ (verdictName (verdictOf (c.bytes.data)), verdictName (c.expected)) << c.what;
}

// The documented limits, written out here rather than taken from the code under test: a tree at
// most 8 levels deep, at most 262,144 nodes and 64 properties per node, at most 16 MiB.
TEST (StateBlockCheck, DepthNodesPropertiesAndSizeAreBoundedAtTheirDocumentedLimits)
{
    constexpr int depthLimit = 8;
    constexpr int nodeLimit = 262144;
    constexpr int propertyLimit = 64;
    constexpr std::size_t byteLimit = 16u << 20;

    const auto nested = [] (int depth)
    {
        // Each round gives the node before it one child and leaves that child's own child count
        // open. The last count (0) closes the deepest node. For depth 3 the counts of children are
        // 1, 1, 0.
        auto w = root();
        for (int level = 2; level <= depth; ++level)
            w.count (1).name ("n").count (0);
        return w.count (0).data;
    };
    EXPECT_EQ (verdictOf (nested (depthLimit)), Verdict::wellFormed);
    EXPECT_EQ (verdictOf (nested (depthLimit + 1)), Verdict::tooDeep);
    // Far past the limit the verdict has to stay the same, rather than the depth of the input
    // deciding how deep the check goes.
    EXPECT_EQ (verdictOf (nested (10000)), Verdict::tooDeep);

    const auto flat = [] (int children)
    {
        // An empty child takes 4 bytes: its letter, the terminator and two zero counts. Even
        // 262,144 of them come to about 1 MiB, so the node limit is reached long before the size
        // limit can interfere.
        auto w = root();
        w.count (children);
        for (int i = 0; i < children; ++i)
            w.name ("n").count (0).count (0);
        return w.data;
    };
    // The root counts as a node, so 262,143 children make exactly 262,144 nodes.
    EXPECT_EQ (verdictOf (flat (nodeLimit - 1)), Verdict::wellFormed) << "the root and its children";
    EXPECT_EQ (verdictOf (flat (nodeLimit)), Verdict::tooManyNodes);

    const auto withProperties = [] (int properties)
    {
        // The properties are complete and differ in name, which leaves their number as the only
        // difference between the two calls below.
        auto w = root (properties);
        for (int i = 0; i < properties; ++i)
            w.name ("p" + std::to_string (i)).intValue (i);
        return w.count (0).data;
    };
    EXPECT_EQ (verdictOf (withProperties (propertyLimit)), Verdict::wellFormed);
    EXPECT_EQ (verdictOf (withProperties (propertyLimit + 1)), Verdict::badCount);

    // A well-formed block of exactly the size limit: the root with one long text property.
    const auto ofSize = [] (std::size_t size)
    {
        // Starts with a text as long as the wanted block, which is too long by the bytes around
        // it, and corrects by the surplus until the total fits.
        std::size_t text = size;
        for (;;)
        {
            auto w = root (1);
            w.name ("brand").stringValue (std::string (text, 'a')).count (0);
            if (w.data.size() == size)
                return w.data;
            // The compressed size before the text can need a byte less once the text shrinks, so a
            // round may end one byte short. The unsigned subtraction then wraps round and adds the
            // missing byte, and the next round hits the size.
            text -= w.data.size() - size;
        }
    };
    const auto atLimit = ofSize (byteLimit);
    ASSERT_EQ (atLimit.size(), byteLimit);
    EXPECT_EQ (verdictOf (atLimit), Verdict::wellFormed);
    // One byte more of the same harmless content, so tooLarge can come from the length alone.
    EXPECT_EQ (verdictOf (ofSize (byteLimit + 1)), Verdict::tooLarge);
}

// Checks that two limits fit together: a take that fills the size cap with the smallest loadable
// notes must not run into the node cap first. Raising the size cap or shortening the note layout
// without looking at the node cap makes this fail.
TEST (StateBlockCheck, NodeCapAdmitsATakeOfLoadableNotesThatFillsTheSizeCap)
{
    // The smallest note the loader accepts: four int values (velocity 1, start 0, length 1).
    const auto smallestNote = [] (ByteWriter& w)
    {
        // With the names' terminators and 7 bytes for each int value, this comes to 7 + 13 + 16 +
        // 17 + 19 + 1 = 73 bytes.
        w.name ("Note").count (4);
        w.name ("pitch").intValue (60);
        w.name ("velocity").intValue (1);
        w.name ("startBeat").intValue (0);
        w.name ("lengthBeats").intValue (1);
        w.count (0);
    };
    ByteWriter one;
    smallestNote (one);
    EXPECT_EQ (one.data.size(), StateBlockCheck::minLoadableNoteBytes);

    // As many of them as the size cap holds, in one take.
    const auto notes = (long long) ((StateBlockCheck::maxBytes - 64) / StateBlockCheck::minLoadableNoteBytes);
    auto w = root();
    w.count (1).name ("Take").count (0).count (notes);
    for (long long i = 0; i < notes; ++i)
        smallestNote (w);
    ASSERT_LE (w.data.size(), StateBlockCheck::maxBytes);
    // Keeps the test meaningful: if the constants shrank so that few notes fitted, the verdict
    // below would prove little.
    EXPECT_GT (notes, 200000);
    EXPECT_EQ (verdictName (verdictOf (w.data)), verdictName (Verdict::wellFormed));
}

TEST (StateBlockCheck, Utf8Validation)
{
    struct Case
    {
        std::vector<std::uint8_t> bytes;
        bool valid;
    };
    // The valid rows include the highest code point, and the refused rows cover its successor,
    // both ends of a broken sequence and each overlong length. F0 80 80 AF, for example, carries
    // only the bits of 0x2F, which fits in one byte. The empty row passes length 0, possibly with
    // a null pointer.
    const Case cases[] {
        { {}, true },
        { { 'a', 'b' }, true },
        { { 0xc3, 0xa9 }, true },             // é
        { { 0xe2, 0x82, 0xac }, true },       // €
        { { 0xf0, 0x9d, 0x84, 0x9e }, true }, // U+1D11E
        { { 0xf4, 0x8f, 0xbf, 0xbf }, true }, // U+10FFFF
        { { 0xef, 0xbf, 0xbf }, true },       // U+FFFF
        { { 0x80 }, false },                  // a lone continuation byte
        { { 0xc3 }, false },                  // cut short
        { { 0xe2, 0x82 }, false },
        { { 0xc3, 0x41 }, false },             // not a continuation
        { { 0xc0, 0xaf }, false },             // overlong '/'
        { { 0xe0, 0x80, 0xaf }, false },       // overlong
        { { 0xf0, 0x80, 0x80, 0xaf }, false }, // overlong
        { { 0xed, 0xa0, 0x80 }, false },       // a surrogate
        { { 0xf4, 0x90, 0x80, 0x80 }, false }, // above U+10FFFF
        { { 0xf8, 0x88, 0x80, 0x80, 0x80 }, false },
        { { 0xff }, false },
    };

    // The bytes are printed in hex, as most of the refused rows could not be shown as text.
    for (const auto& c : cases)
        EXPECT_EQ (StateBlockCheck::isValidUtf8 (c.bytes.data(), c.bytes.size()), c.valid)
            << juce::String::toHexString (c.bytes.data(), (int) c.bytes.size());
}
