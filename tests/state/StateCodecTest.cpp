// The state codec on its own: decode's parameter and take rules, readStateTree's gate and
// encode's layout, against a real parameter store (that of a processor that is never run).
// Each rule is a table of blocks and what decode must make of them.

#include "StateCodec.h"
#include "StateTestKit.h"

#include <algorithm>
#include <map>
#include <optional>

using namespace statetest;

namespace
{
// The non-finite inputs for the tables below. NaN compares false with any range limit, so a rule
// written as two comparisons can let it through where infinity would be caught.
const double notANumber = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

// A processor whose store holds values that differ from every default, so that "keeps its
// current value" and "takes its default" cannot be mistaken for each other.
struct Store
{
    // Must stay declared before the reference below, which binds to a member of it during
    // construction. Members are initialised in the order they are declared.
    LumMIDIProcessor processor;
    juce::AudioProcessorValueTreeState& store = processor.parameters;

    Store()
    {
        set ("inputGain", 6.0f);
        set ("threshold", -50.0f);
        set ("tempo", 100.0f);
        set ("key", 3.0f);
        set ("smoothing", 30.0f);
        set ("stability", 20.0f);
        set ("monitor", 1.0f);
        set ("preview", 0.0f);
        set ("align", 1.0f);
        set ("alignLive", 1.0f);
    }

    void set (const char* id, float value)
    {
        // The id must name an existing parameter, as the pointer is used without a test. Values
        // are given in the parameter's own units, while setValueNotifyingHost expects the 0 to 1
        // scale, hence the conversion.
        auto* parameter = store.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    // Reads back in the parameter's own units, so the result can be compared directly with what a
    // decoded tree holds.
    float current (const char* id) const { return store.getRawParameterValue (id)->load(); }

    std::optional<lum::state::DecodedState> decode (const juce::MemoryBlock& block) const
    {
        return lum::state::decode (block.getData(), block.getSize(), store);
    }
};

// The decoded parameter tree as id -> value; fails the test when it holds anything but exactly
// one "PARAM" entry with a number for every parameter.
std::map<juce::String, double> valuesIn (const juce::ValueTree& parameters)
{
    // Being keyed by id, the map makes the comparison independent of the order in which the
    // entries were written.
    std::map<juce::String, double> values;
    for (const auto& child : parameters)
    {
        EXPECT_TRUE (child.hasType ("PARAM")) << child.getType().toString();
        const auto id = child["id"].toString();
        EXPECT_TRUE (child["value"].isDouble() || child["value"].isInt()) << id;
        // Has to come before the assignment, which would silently replace the earlier entry and
        // hide the duplicate.
        EXPECT_EQ (values.count (id), 0u) << "a second entry for " << id;
        values[id] = (double) child["value"];
    }
    // The size and the loop work together: the loop finds a missing id, and the size then leaves
    // no room for an unknown one.
    EXPECT_EQ (values.size(), (size_t) lum::params::count);
    for (const auto* id : parameterIds)
        EXPECT_EQ (values.count (id), 1u) << id;
    return values;
}

// Pins how decode picks a value when entries are repeated, unusable, unknown or out of range. None
// of these makes it reject the block: each parameter ends up with its first usable number,
// clamped, or with the value the store already held.
TEST (StateCodec, DecodeKeepsTheFirstUsableFiniteValueOfEachKnownParameterClamped)
{
    struct Case
    {
        const char* what;
        std::vector<juce::ValueTree> children;
        std::map<juce::String, double> expected; // parameters not named keep their current values
    };

    // An empty expected map means that no entry of the row may have any effect. In the second row
    // NaN and infinity are passed over, so 150 counts as the first value for the tempo. Ids are
    // case-sensitive, which is why "Tempo" falls among the unknown ones.
    const std::vector<Case> cases {
        { "first entry per id wins",
          { paramTree ("tempo", 130.0), paramTree ("tempo", 140.0), paramTree ("key", 5.0), paramTree ("key", 6.0) },
          { { "tempo", 130.0 }, { "key", 5.0 } } },
        { "an unusable first entry does not count as the first",
          { paramTree ("tempo", notANumber), paramTree ("tempo", inf), paramTree ("tempo", 150.0) },
          { { "tempo", 150.0 } } },
        { "unknown ids are dropped", { paramTree ("mix", 0.5), paramTree ("Tempo", 200.0) }, {} },
        { "non-finite values are dropped",
          { paramTree ("inputGain", inf), paramTree ("threshold", -inf), paramTree ("smoothing", notANumber) },
          {} },
        { "values that are not numbers are dropped",
          { paramTree ("key", "7"), paramTree ("smoothing", juce::var()), paramTree ("tempo", juce::var ("fast")) },
          {} },
        { "values are clamped to their range",
          { paramTree ("inputGain", 100.0), paramTree ("threshold", -1e300), paramTree ("key", 20.0),
            paramTree ("monitor", 7.0), paramTree ("confidence", -0.5) },
          { { "inputGain", 24.0 },
            { "threshold", -72.0 },
            { "key", 11.0 },
            { "monitor", 1.0 },
            { "confidence", 0.0 } } },
        { "ints and bools are numbers",
          { paramTree ("release", 200), paramTree ("preview", true), paramTree ("monitor", false) },
          { { "release", 200.0 }, { "preview", 1.0 }, { "monitor", 0.0 } } },
        { "only PARAM children with a text id count",
          { juce::ValueTree ("Other").setProperty ("id", "tempo", nullptr).setProperty ("value", 60.0, nullptr),
            juce::ValueTree ("PARAM").setProperty ("id", 5, nullptr).setProperty ("value", 1.0, nullptr) },
          {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A fresh processor per row, so no row can see values left by the one before.
        Store s;
        // These three ids fall back to their default when a block has no entry for them, unlike
        // the rest. Giving each an entry keeps that rule out of this test. Align and alignLive
        // repeat the store's value, while stability is 40 against the store's 20, which also shows
        // that the block is read.
        auto state = stateTree ({ { "stability", 40.0 }, { "align", 1.0 }, { "alignLive", 1.0 } });
        for (const auto& child : c.children)
            state.appendChild (child.createCopy(), nullptr);

        const auto decoded = s.decode (bytesOf (state));
        ASSERT_TRUE (decoded.has_value());
        const auto values = valuesIn (decoded->parameters);

        for (const auto* id : parameterIds)
        {
            const auto named = c.expected.find (id);
            // Stability comes from the base state above, a named parameter from its row, and
            // anything else must equal the store's current value. For "unknown ids are dropped",
            // tempo is therefore expected at 100.
            const auto expected = juce::String (id) == "stability" ? 40.0
                                  : named != c.expected.end()      ? named->second
                                                                   : (double) s.current (id);
            // The small margin absorbs float rounding, since the store's values went through the 0
            // to 1 scale and back.
            EXPECT_NEAR (values.at (id), expected, 1e-4) << id;
        }
    }
}

// Stability, align and alignLive came after the first saved states: a block without an entry for one of
// them gives it its default, whatever the processor held.
TEST (StateCodec, DecodeGivesLaterParametersTheirDefaultOnlyWhenTheBlockHasNoEntryForThem)
{
    // What matters is whether an entry exists, not whether its value can be used. For stability,
    // no entry gives the default 65, an entry of 33 gives 33, and an entry holding NaN gives the
    // store's current 20.
    struct Case
    {
        const char* what;
        const char* id;
        std::vector<juce::ValueTree> children;
        double expected;
    };

    const std::vector<Case> cases {
        { "no entry: the default, not the current 20", "stability", { paramTree ("tempo", 150.0) }, 65.0 },
        { "an entry with a value", "stability", { paramTree ("stability", 33.0) }, 33.0 },
        { "an entry with an unusable value keeps the current value",
          "stability",
          { paramTree ("stability", notANumber) },
          20.0 },
        { "an empty block", "stability", {}, 65.0 },
        { "no entry: off, not the current on", "align", { paramTree ("stability", 33.0) }, 0.0 },
        { "an entry that is on", "align", { paramTree ("align", 1.0) }, 1.0 },
        { "an entry with an unusable value keeps the current value",
          "align",
          { paramTree ("align", notANumber) },
          1.0 },
        { "no entry: off, not the current on", "alignLive", { paramTree ("align", 1.0) }, 0.0 },
        { "an entry that is on", "alignLive", { paramTree ("alignLive", 1.0) }, 1.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + ": " + c.what);
        Store s;
        // Starts without any parameter entries, so a row's children are the only ones in the block
        // and "no entry" really means none.
        auto state = stateTree ({});
        for (const auto& child : c.children)
            state.appendChild (child.createCopy(), nullptr);

        const auto decoded = s.decode (bytesOf (state));
        ASSERT_TRUE (decoded.has_value());
        EXPECT_NEAR (valuesIn (decoded->parameters).at (c.id), c.expected, 1e-4);
    }
}

// A note outside the ranges is skipped by itself: the block still decodes and the good note before
// it survives. Rows come in pairs on either side of a limit where possible.
TEST (StateCodec, DecodeKeepsOnlyNotesInsideTheirRanges)
{
    struct Case
    {
        const char* what;
        juce::ValueTree node;
        bool kept;
    };

    // A void value, standing for a property that is not there.
    const juce::var none;
    // Pitch must be a whole number but may be stored as a double, so 64.0 passes and 60.5 does
    // not. Velocity lies above 0 and up to 1, start may be 0, and length must be above 0. The end
    // is limited as a sum: 999999 + 1 is exactly 1e6 and stays, while 999999.5 + 1 is past it and
    // goes.
    const std::vector<Case> cases {
        { "pitch 0", note (0, 0.5, 1.0, 0.5), true },
        { "pitch 127", note (127, 0.5, 1.0, 0.5), true },
        { "pitch 64 as a double", note (64.0, 0.5, 1.0, 0.5), true },
        { "pitch -1", note (-1, 0.5, 1.0, 0.5), false },
        { "pitch 128", note (128, 0.5, 1.0, 0.5), false },
        { "pitch 60.5", note (60.5, 0.5, 1.0, 0.5), false },
        { "pitch as text", note ("60", 0.5, 1.0, 0.5), false },
        { "velocity 1", note (60, 1.0, 1.0, 0.5), true },
        { "velocity 1e-6", note (60, 1e-6, 1.0, 0.5), true },
        { "velocity 0", note (60, 0.0, 1.0, 0.5), false },
        { "velocity 1.001", note (60, 1.001, 1.0, 0.5), false },
        { "velocity -0.5", note (60, -0.5, 1.0, 0.5), false },
        { "velocity NaN", note (60, notANumber, 1.0, 0.5), false },
        { "start 0", note (60, 0.5, 0.0, 0.5), true },
        { "start -1e-9", note (60, 0.5, -1e-9, 0.5), false },
        { "start infinite", note (60, 0.5, inf, 0.5), false },
        { "start NaN", note (60, 0.5, notANumber, 0.5), false },
        { "length 1e-9", note (60, 0.5, 1.0, 1e-9), true },
        { "length 0", note (60, 0.5, 1.0, 0.0), false },
        { "length -1", note (60, 0.5, 1.0, -1.0), false },
        { "length infinite", note (60, 0.5, 1.0, inf), false },
        { "end exactly at 1e6", note (60, 0.5, 999999.0, 1.0), true },
        { "end past 1e6", note (60, 0.5, 999999.5, 1.0), false },
        { "a value missing", note (60, 0.5, none, 1.0), false },
        { "another child type", juce::ValueTree ("Nose").setProperty ("pitch", 60, nullptr), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const lum::TakeNote good { 50, 0.25f, 0.0, 1.0 };
        // The stored length of 0 is shorter than the good note, so the decoded length has to be
        // worked out from the notes.
        auto take = takeTree ({ { good.pitch, good.velocity, good.startBeat, good.lengthBeats } }, 0.0, 120.0);
        take.appendChild (c.node.createCopy(), nullptr);

        Store s;
        const auto decoded = s.decode (bytesOf (stateTree ({}, take)));
        ASSERT_TRUE (decoded.has_value());
        const auto& notes = decoded->take.notes;
        // An assertion rather than an expectation, because the lines below index into the notes.
        ASSERT_EQ (notes.size(), c.kept ? 2u : 1u);
        EXPECT_EQ (notes[0].pitch, good.pitch);

        if (c.kept)
        {
            EXPECT_EQ (notes[1].pitch, (int) c.node["pitch"]);
            // Rounds the stored double to float the way the decoded note has to. 1e-6 has no exact
            // float, so comparing it as a double would fail.
            EXPECT_EQ (notes[1].velocity, (float) (double) c.node["velocity"]);
            EXPECT_EQ (notes[1].startBeat, (double) c.node["startBeat"]);
            EXPECT_EQ (notes[1].lengthBeats, (double) c.node["lengthBeats"]);
            // The good note ends at beat 1, which sets the minimum. With a second note at start 1
            // and length 0.5 the take must be 1.5 beats long; with start 0 and length 0.5 it stays
            // at 1.
            EXPECT_EQ (decoded->take.lengthBeats,
                       std::max (1.0, (double) c.node["startBeat"] + (double) c.node["lengthBeats"]))
                << "the take's length covers its notes";
        }
    }
}

// Shows that the limit counts accepted notes, not children, and that the flag is set either by a
// note too many or by the stored flag.
TEST (StateCodec, DecodeKeepsTheFirstMaxTakeNotesAcceptableNotesAndMarksTheRest)
{
    struct Case
    {
        int acceptable;
        bool storedOverflow;
        bool overflow;
    };

    // Exactly the limit leaves the flag off, and one more turns it on. The third row has no note
    // too many, so its flag can only come from the block.
    const std::vector<Case> cases { { lum::maxTakeNotes - 1, false, false },
                                    { lum::maxTakeNotes, false, false },
                                    { lum::maxTakeNotes, true, true },
                                    { lum::maxTakeNotes + 1, false, true },
                                    { lum::maxTakeNotes + 50, false, true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.acceptable << " acceptable notes, stored overflow " << c.storedOverflow);
        auto take = takeTree ({}, 0.0, 120.0, c.storedOverflow);
        for (int i = 0; i < c.acceptable; ++i)
        {
            // Every 100th note is preceded by one that is skipped and does not count.
            if (i % 100 == 0)
                take.appendChild (note (200, 0.5, (double) i, 0.5), nullptr);
            // The start beat equals the index, which identifies each note below. Pitches repeat
            // after 128 to stay in range.
            take.appendChild (note (i % 128, 0.5, (double) i, 0.5), nullptr);
        }

        Store s;
        const auto decoded = s.decode (bytesOf (stateTree ({}, take)));
        ASSERT_TRUE (decoded.has_value());
        // The skipped notes with pitch 200 are left out of this figure. If decode counted them,
        // fewer good notes would be kept in the rows at and above the limit.
        const auto kept = std::min (c.acceptable, lum::maxTakeNotes);
        ASSERT_EQ ((int) decoded->take.notes.size(), kept);
        EXPECT_EQ (decoded->take.overflow, c.overflow);
        // Stops at the first mismatch, since one dropped or shifted note would make every later
        // index fail as well.
        for (int i = 0; i < kept; ++i)
            ASSERT_EQ (decoded->take.notes[(size_t) i].startBeat, (double) i) << "note " << i;
        // The last kept note starts at kept - 1 and lasts half a beat. Notes beyond the limit must
        // not lengthen the take: 50 too many still give the same length as exactly the limit.
        EXPECT_EQ (decoded->take.lengthBeats, kept - 1 + 0.5);
    }
}

// Separates two cases: a finite number out of range moves to the nearer limit, so -5 becomes 20,
// while a value that is no finite number is replaced by 120.
TEST (StateCodec, DecodeClampsTheTempoAndFallsBackTo120)
{
    struct Case
    {
        juce::var stored;
        double expected;
    };

    // 97.3 is expected as the double nearest to its float form, because the tempo passes through a
    // float on the way. A stored true gives 120 and not the lower limit, so here a bool does not
    // count as a number, unlike in a parameter entry.
    const std::vector<Case> cases {
        { 10.0, 20.0 },  { 19.999, 20.0 },         { 20.0, 20.0 },         { 400.0, 400.0 },      { 400.5, 400.0 },
        { 1000, 400.0 }, { 97.3, (double) 97.3f }, { -5.0, 20.0 },         { notANumber, 120.0 }, { inf, 120.0 },
        { -inf, 120.0 }, { "fast", 120.0 },        { juce::var(), 120.0 }, { true, 120.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.stored.toString());
        auto take = takeTree ({});
        // The missing tempo is made by removing the property. An empty value written into the
        // block would have size 0, which the block check refuses, and decode would then return
        // nothing at all.
        if (c.stored.isVoid())
            take.removeProperty ("tempo", nullptr);
        else
            take.setProperty ("tempo", c.stored, nullptr);

        Store s;
        const auto decoded = s.decode (bytesOf (stateTree ({}, take)));
        ASSERT_TRUE (decoded.has_value());
        EXPECT_EQ (decoded->take.tempo, c.expected);
    }
}

// The block check and the requested root type both have to agree before a tree is returned. Decode
// is tried on the same blocks to show that it passes through the same gate.
TEST (StateCodec, ReadStateTreeTakesOnlyWellFormedBlocksOfTheRootType)
{
    const auto good = bytesOf (stateTree ({ { "tempo", 90.0 } }, takeTree ({})));
    // Well formed apart from its root type, so the rows that use it are refused for that type and
    // nothing else.
    juce::ValueTree other ("OtherState");
    other.appendChild (paramTree ("tempo", 90.0), nullptr);
    const auto otherBytes = bytesOf (other);

    struct Case
    {
        const char* what;
        juce::MemoryBlock block;
        const char* root;
        bool read;
        bool decodes; // decode asks for the store's own root type, whatever `root` is
    };

    // The second row fails in readStateTree yet decodes, because the block is a good state and
    // only the requested name differs. The cut block loses a single byte, the least damage
    // possible. The text is 15 characters long, passed without its terminator.
    const std::vector<Case> cases {
        { "a state", good, "LumMIDIState", true, true },
        { "a state asked for as another root", good, "OtherState", false, true },
        { "another root type", otherBytes, "LumMIDIState", false, false },
        { "another root type asked for as itself: the block check takes only states", otherBytes, "OtherState", false,
          false },
        { "a state without its last byte", juce::MemoryBlock (good.getData(), good.getSize() - 1), "LumMIDIState",
          false, false },
        { "text", juce::MemoryBlock ("<LumMIDIState/>", 15), "LumMIDIState", false, false },
        { "empty", juce::MemoryBlock(), "LumMIDIState", false, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto tree = lum::state::readStateTree (c.block.getData(), c.block.getSize(), c.root);
        // Must stop the test on a mismatch, as the tree is dereferenced next.
        ASSERT_EQ (tree.has_value(), c.read);
        if (c.read)
        {
            // Compares with JUCE's own reading of the same bytes, so the gate may refuse a block
            // but must not alter what it lets through.
            EXPECT_TRUE (tree->isEquivalentTo (juce::ValueTree::readFromData (c.block.getData(), c.block.getSize())));
        }

        Store s;
        EXPECT_EQ (s.decode (c.block).has_value(), c.decodes);
    }

    // A null pointer with a size above zero has to be turned away before any byte is read.
    EXPECT_FALSE (lum::state::readStateTree (nullptr, 10, "LumMIDIState").has_value());
}

// Covers a full round trip, but looks at the encoded layout on its own first, so that an error
// shared by encode and decode could not cancel out unnoticed.
TEST (StateCodec, EncodeWritesTheStoreThenExactlyOneTakeAndDecodesBackToItself)
{
    Store s;
    lum::TakeSnapshot snapshot;
    // The numbers are exact in binary, which allows strict equality after the trip. The last note
    // ends at 3.125, before the length of 4 set below, so a length computed from the notes alone
    // would be found out.
    snapshot.notes = { { 60, 0.5f, 0.25, 1.0 }, { 127, 1.0f, 3.0, 0.125 } };
    snapshot.lengthBeats = 4.0;
    snapshot.tempo = 133.0;
    // Two notes are far from too many, so this flag survives only if it is written and read as
    // stored.
    snapshot.overflow = true;

    // A stale take in the store's own tree must not be saved beside the real one.
    s.store.state.appendChild (takeTree ({ { 40, 0.5f, 0.0, 1.0 } }), nullptr);

    juce::MemoryBlock block;
    lum::state::encode (s.store, snapshot, block);
    // Read with JUCE directly rather than through the codec, to see the children in the order
    // encode wrote them.
    const auto tree = juce::ValueTree::readFromData (block.getData(), block.getSize());

    ASSERT_TRUE (tree.hasType ("LumMIDIState"));
    EXPECT_EQ (tree["brand"].toString(), "Orbelle Co: Project Solvane");
    int takes = 0;
    for (const auto& child : tree)
        takes += child.hasType ("Take") ? 1 : 0;
    EXPECT_EQ (takes, 1);
    // With no children at all the index is -1, for which getChild returns an invalid tree, so the
    // assertion fails instead of reading out of bounds.
    ASSERT_TRUE (tree.getChild (tree.getNumChildren() - 1).hasType ("Take")) << "the take comes last";

    const auto decoded = s.decode (block);
    ASSERT_TRUE (decoded.has_value());
    // Guards the indexing in the loop. It also shows that the stale note did not slip in beside
    // the two real ones.
    ASSERT_EQ (decoded->take.notes.size(), snapshot.notes.size());
    for (size_t i = 0; i < snapshot.notes.size(); ++i)
    {
        EXPECT_EQ (decoded->take.notes[i].pitch, snapshot.notes[i].pitch);
        EXPECT_EQ (decoded->take.notes[i].velocity, snapshot.notes[i].velocity);
        EXPECT_EQ (decoded->take.notes[i].startBeat, snapshot.notes[i].startBeat);
        EXPECT_EQ (decoded->take.notes[i].lengthBeats, snapshot.notes[i].lengthBeats);
    }
    EXPECT_EQ (decoded->take.lengthBeats, 4.0);
    EXPECT_EQ (decoded->take.tempo, 133.0);
    EXPECT_TRUE (decoded->take.overflow);

    // Every parameter is compared, not just those the constructor set, and valuesIn checks on the
    // way that each has exactly one entry. The comparison is made in float, the type the store
    // holds.
    const auto values = valuesIn (decoded->parameters);
    for (const auto* id : parameterIds)
        EXPECT_FLOAT_EQ ((float) values.at (id), s.current (id)) << id << ": a saved value decodes as itself";
}

} // namespace
