// What a load accepts: notes one by one, the take's length and tempo, the parameters, and the
// blocks that must change nothing at all.

#include "StateTestKit.h"

#include <random>

using namespace statetest;

namespace
{
// NaN compares unequal even to itself, so no case expects it back. Each case that stores it
// expects either a skipped note or a definite finite value.
const double notANumber = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

// Two notes that any load accepts. They end at beats 1.0 and 2.5, so a take holding just these two
// has a known content whatever was refused between them.
const Note before { 50, 64.0f / 127.0f, 0.0, 1.0 };
const Note after { 52, 80.0f / 127.0f, 2.0, 0.5 };

// A take of a good note, the case under test, and another good note.
LumMIDIProcessor::TakeSnapshot loadBetweenGoodNotes (const juce::ValueTree& middle)
{
    // The node under test sits in the middle on purpose: a load that gave up at a bad note would
    // lose the one after it, and a load that threw the take away would lose both.
    auto take = takeTree ({ before });
    take.appendChild (middle, nullptr);
    take.appendChild (noteTree (after), nullptr);

    LumMIDIProcessor p;
    load (p, stateTree ({}, take));
    return p.snapshot();
}

// A take of `notes` whose `property` holds `stored` (a void var: the property is missing),
// loaded into a fresh processor.
LumMIDIProcessor::TakeSnapshot loadWithTakeProperty (const char* property, const juce::var& stored,
                                                     const std::vector<Note>& notes)
{
    auto take = takeTree (notes);
    // A void var cannot simply be stored: it is written as a value of size zero, which makes the
    // whole block malformed, so the load would never get as far as the take. Removing the property
    // is what gives a well-formed block without it.
    if (stored.isVoid())
        take.removeProperty (property, nullptr);
    else
        take.setProperty (property, stored, nullptr);

    LumMIDIProcessor p;
    load (p, stateTree ({}, take));
    return p.snapshot();
}

// The note is held as a raw tree, not as a Note, so that a case can give a property the wrong
// type, a value out of range or no value at all.
struct NoteCase
{
    const char* what;
    juce::ValueTree node;
};
} // namespace

TEST (StateLoadNotes, InvalidNoteIsSkippedAndItsNeighboursLoad)
{
    const juce::var none;
    // Up to the missing length, each case departs from a good note (60, 0.5, 1.0, 0.5) in one
    // property, so nothing else can explain the refusal; only the end beyond the limit needs two,
    // 999999.5 + 1.0 = 1000000.5. The velocity 1e-50 is above zero as a double but becomes 0 as a
    // float, so a range check made before the conversion would let it through.
    const NoteCase cases[] {
        { "pitch 128", note (128, 0.5, 1.0, 0.5) },
        { "pitch -1", note (-1, 0.5, 1.0, 0.5) },
        { "pitch 60.5", note (60.5, 0.5, 1.0, 0.5) },
        { "pitch as text", note ("60", 0.5, 1.0, 0.5) },
        { "velocity 0", note (60, 0.0, 1.0, 0.5) },
        { "velocity 1.5", note (60, 1.5, 1.0, 0.5) },
        { "velocity negative", note (60, -0.5, 1.0, 0.5) },
        { "velocity NaN", note (60, notANumber, 1.0, 0.5) },
        { "velocity below single precision", note (60, 1e-50, 1.0, 0.5) },
        { "velocity beyond single precision", note (60, 1e300, 1.0, 0.5) },
        { "negative start", note (60, 0.5, -0.25, 0.5) },
        { "NaN start", note (60, 0.5, notANumber, 0.5) },
        { "infinite start", note (60, 0.5, inf, 0.5) },
        { "zero length", note (60, 0.5, 1.0, 0.0) },
        { "negative length", note (60, 0.5, 1.0, -1.0) },
        { "infinite length", note (60, 0.5, 1.0, inf) },
        { "end beyond 1000000 beats", note (60, 0.5, 999999.5, 1.0) },
        { "missing pitch", note (none, 0.5, 1.0, 0.5) },
        { "missing velocity", note (60, none, 1.0, 0.5) },
        { "missing start", note (60, 0.5, none, 0.5) },
        { "missing length", note (60, 0.5, 1.0, none) },
        { "another child type", juce::ValueTree ("Nota").setProperty ("pitch", 60, nullptr) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto take = loadBetweenGoodNotes (c.node);
        expectSameNotes (take.notes, { before, after });
        // A skipped note is not an overflow: the flag is for takes with more notes than fit.
        EXPECT_FALSE (take.overflow);
    }
}

TEST (StateLoadNotes, BoundaryValuesAreAccepted)
{
    // The accepted side of the limits: 999999.0 + 1.0 is exactly 1000000, a length needs only to
    // be above zero, and a pitch may be stored as a double if it is whole (64.0 here, against the
    // refused 60.5).
    const NoteCase cases[] {
        { "pitch 0, velocity 1", note (0, 1.0, 1.0, 0.5) },
        { "pitch 127, smallest velocity", note (127, 1.0 / 127.0, 0.0, 1e-9) },
        { "end exactly at 1000000 beats", note (64, 0.5, 999999.0, 1.0) },
        { "pitch stored as a double", note (64.0, 0.5, 3.0, 1.0) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto take = loadBetweenGoodNotes (c.node);
        // Stops the case here if a note is missing, since the lines below index into the vector.
        ASSERT_EQ (take.notes.size(), 3u);
        // The note keeps its place from the block and is not sorted by start: the one at beat
        // 999999 is still second, ahead of the one at beat 2.
        EXPECT_EQ (take.notes[1].pitch, (int) c.node["pitch"]);
        // Velocity is kept in single precision, so the expected value is rounded the same way; 1.0
        // / 127.0 as a double would not compare equal. Start and length stay doubles and must come
        // back exactly.
        EXPECT_EQ (take.notes[1].velocity, (float) (double) c.node["velocity"]);
        EXPECT_EQ (take.notes[1].startBeat, (double) c.node["startBeat"]);
        EXPECT_EQ (take.notes[1].lengthBeats, (double) c.node["lengthBeats"]);
    }
}

TEST (StateLoadNotes, TakeOfManyMoreNotesThanItHoldsLoadsItsFirstNotesAsOverflowed)
{
    // Far more nodes than the take can hold: the parameters still load, and so do the first
    // 8192 notes, with the take marked as overflowed.
    const auto notes = distinctNotes (70000);
    // The 70000 note nodes stay below the documented limit of 262144 nodes in a block, so the
    // block itself is accepted and it is the take's own limit that cuts the notes off.
    LumMIDIProcessor p;
    load (p, stateTree ({ { "threshold", -30.0 }, { "tempo", 90.0 } }, takeTree (notes)));

    const auto take = p.snapshot();
    expectSameNotes (take.notes, { notes.begin(), notes.begin() + LumMIDIProcessor::maxNotes });
    EXPECT_TRUE (take.overflow);
    EXPECT_FLOAT_EQ (parameter (p, "threshold"), -30.0f);
    EXPECT_FLOAT_EQ (parameter (p, "tempo"), 90.0f);
}

TEST (StateLoadTake, LengthIsSanitisedThenRaisedByTheNotes)
{
    struct Case
    {
        const char* what;
        juce::var stored;
        std::vector<Note> notes;
        double expected;
    };
    // The stored length is put right first: negative, not finite, missing or text gives 0, and
    // 2000000 is held at 1000000. The end of the last note can then only raise it, so a stored 2
    // with a note from 4 to 5 gives 5. The cases without notes show the first step alone.
    const Case cases[] {
        { "2 with a note ending at 5", 2.0, { { 60, 0.5f, 4.0, 1.0 } }, 5.0 },
        { "-3", -3.0, {}, 0.0 },
        { "-3 with a note ending at 2", -3.0, { { 60, 0.5f, 1.5, 0.5 } }, 2.0 },
        { "NaN", notANumber, {}, 0.0 },
        { "NaN with a note ending at 2", notANumber, { { 60, 0.5f, 1.5, 0.5 } }, 2.0 },
        { "infinity", inf, {}, 0.0 },
        { "2000000", 2000000.0, {}, 1000000.0 },
        { "missing", juce::var(), {}, 0.0 },
        { "text", "12", {}, 0.0 },
        { "an int", 7, {}, 7.0 },
        { "subnormal", 1e-320, {}, 0.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // An exact comparison, so that a subnormal 1e-320 left in place would not pass for 0.
        EXPECT_EQ (loadWithTakeProperty ("lengthBeats", c.stored, c.notes).lengthBeats, c.expected);
    }
}

TEST (StateLoadTake, TempoIsReadAsSinglePrecisionAndClamped)
{
    struct Case
    {
        juce::var stored;
        double expected;
    };
    // Finite tempos are held to 20..400, and anything unusable gives 120. Since the value is
    // narrowed to a float first, 1e300 counts as not finite and gives 120 rather than 400, and
    // 97.3 comes back as the nearest float, about 97.300003.
    const Case cases[] {
        { 10.0, 20.0 },   { 1000.0, 400.0 }, { notANumber, 120.0 },    { inf, 120.0 },
        { -inf, 120.0 },  { 1e300, 120.0 },  { juce::var(), 120.0 },   { 20.0, 20.0 },
        { 400.0, 400.0 }, { "90", 120.0 },   { 97.3, (double) 97.3f }, { 133, 133.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.stored.toString());
        EXPECT_EQ (loadWithTakeProperty ("tempo", c.stored, { before }).tempo, c.expected);
    }
}

TEST (StateLoadTake, StateWithoutTakeEmptiesTheTake)
{
    BaselineProcessor base;
    // Without notes to begin with, the checks for an empty take below would prove nothing.
    ASSERT_FALSE (base.processor.snapshot().notes.empty());

    load (base.processor, stateTree ({ { "key", 5.0 } }));
    const auto take = base.processor.snapshot();
    EXPECT_TRUE (take.notes.empty());
    // This is the take's own default, not the tempo parameter, which stands at 100 in this
    // processor.
    EXPECT_EQ (take.tempo, 120.0);
    EXPECT_EQ (take.lengthBeats, 0.0);
    EXPECT_FALSE (take.overflow);
    EXPECT_FLOAT_EQ (parameter (base.processor, "key"), 5.0f);
}

TEST (StateLoadParameters, MissingLaterParametersLoadTheirDefaultsAndOthersKeepTheirValues)
{
    BaselineProcessor base;
    auto& p = base.processor;
    // Both start away from their defaults (65 and 0), so a reset can be told from a value that was
    // left alone.
    ASSERT_EQ (parameter (p, "stability"), 20.0f);
    ASSERT_EQ (parameter (p, "align"), 1.0f);

    // A state written before stability and align existed.
    load (p, stateTree ({ { "tempo", 150.0 }, { "scale", 2.0 } }));
    EXPECT_FLOAT_EQ (parameter (p, "tempo"), 150.0f);
    EXPECT_FLOAT_EQ (parameter (p, "scale"), 2.0f);
    EXPECT_FLOAT_EQ (parameter (p, "stability"), 65.0f);
    EXPECT_FLOAT_EQ (parameter (p, "align"), 0.0f);
    // From here on the values are those the processor had before the load: parameters absent from
    // the block are not reset, unlike stability and align.
    EXPECT_FLOAT_EQ (parameter (p, "key"), 3.0f);
    EXPECT_FLOAT_EQ (parameter (p, "threshold"), -50.0f);
    EXPECT_FLOAT_EQ (parameter (p, "inputGain"), 6.0f);
    EXPECT_FLOAT_EQ (parameter (p, "monitor"), 1.0f);
    EXPECT_FLOAT_EQ (parameter (p, "preview"), 0.0f);

    // When the block does hold the two, their stored values win over the defaults. Tempo is absent
    // this time and keeps the 150 of the previous load.
    load (p, stateTree ({ { "stability", 33.0 }, { "align", 1.0 } }));
    EXPECT_FLOAT_EQ (parameter (p, "stability"), 33.0f);
    EXPECT_FLOAT_EQ (parameter (p, "align"), 1.0f);
    EXPECT_FLOAT_EQ (parameter (p, "tempo"), 150.0f);
}

// A parameter value that is not a finite number is not handed to the parameter store: the
// parameter keeps its current value. Finite values outside the range are clamped to it.
TEST (StateLoadParameters, OnlyFiniteValuesOfKnownParametersReachTheStore)
{
    struct Case
    {
        const char* what;
        juce::ValueTree child;
        // Named apart from the child, because some children carry no usable id; those cases watch
        // tempo for a stray change.
        const char* id;
        float expected;
    };
    // The parameter limits differ from the take's: tempo stops at 240 here, and 1e300 is clamped
    // instead of replaced by a default. Text is refused even when it reads as a number, so
    // smoothing stays at 30.
    const Case cases[] {
        { "NaN tempo", paramTree ("tempo", notANumber), "tempo", 100.0f },
        { "infinite key", paramTree ("key", inf), "key", 3.0f },
        { "NaN bool", paramTree ("monitor", notANumber), "monitor", 1.0f },
        { "text value", paramTree ("scale", "nan"), "scale", 1.0f },
        { "numeric text value", paramTree ("smoothing", "50"), "smoothing", 30.0f },
        { "missing value", paramTree ("confidence", juce::var()), "confidence", 0.4f },
        { "id that is not text",
          juce::ValueTree ("PARAM").setProperty ("id", 5, nullptr).setProperty ("value", 1.0, nullptr), "tempo",
          100.0f },
        { "another child type with a parameter id",
          juce::ValueTree ("Other").setProperty ("id", "tempo", nullptr).setProperty ("value", notANumber, nullptr),
          "tempo", 100.0f },
        { "tempo 1000", paramTree ("tempo", 1000.0), "tempo", 240.0f },
        { "tempo 1e300", paramTree ("tempo", 1e300), "tempo", 240.0f },
        { "gain -1e300", paramTree ("inputGain", -1e300), "inputGain", -24.0f },
        { "key 20", paramTree ("key", 20.0), "key", 11.0f },
        { "monitor 7", paramTree ("monitor", 7.0), "monitor", 1.0f },
        { "preview true", paramTree ("preview", true), "preview", 1.0f },
        { "release as an int", paramTree ("release", 200), "release", 200.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A new processor for each case, as the refused values are expected to leave the starting
        // ones in place.
        BaselineProcessor base;
        // Stability is given because a block without it would reset it to 65.
        auto state = stateTree ({ { "stability", 20.0 } });
        state.appendChild (c.child, nullptr);
        load (base.processor, state);
        EXPECT_FLOAT_EQ (parameter (base.processor, c.id), c.expected);
        expectSaneState (base.processor);
    }
}

TEST (StateLoadParameters, FirstUsableEntryOfAParameterWinsAndUnknownIdsAreIgnored)
{
    BaselineProcessor base;
    auto& p = base.processor;
    // The NaN entry does not use up the parameter's turn: 130 is the first usable value, and the
    // later 140 is ignored.
    load (p, stateTree ({ { "tempo", notANumber },
                          { "tempo", 130.0 },
                          { "tempo", 140.0 },
                          { "mix", 0.5 },
                          { "stability", 20.0 } }));
    EXPECT_FLOAT_EQ (parameter (p, "tempo"), 130.0f);

    // What the store keeps is saved as one entry per parameter and nothing else.
    const auto tree = juce::ValueTree::readFromData (save (p).getData(), save (p).getSize());
    int tempoEntries = 0;
    for (const auto& child : tree)
    {
        EXPECT_TRUE (child.hasType ("PARAM") || child.hasType ("Take"));
        // The take node has no id, which reads as an empty string, so it passes here and is not
        // counted below.
        EXPECT_NE (child["id"].toString(), "mix");
        tempoEntries += child["id"].toString() == "tempo" ? 1 : 0;
    }
    EXPECT_EQ (tempoEntries, 1);
}

TEST (StateLoadIgnored, UnusableBlocksChangeNothing)
{
    BaselineProcessor base;
    auto& p = base.processor;
    // Hides the note of the same name above: in this test it is the saved block.
    const auto before = save (p);
    // Compared as well as the bytes, since a load that posted an identical take would save to the
    // same block.
    const auto version = LumMIDIProcessorProbe::mailbox (p).take().version();

    // The content is valid and only the root type is wrong, so nothing but the type can cause the
    // refusal.
    juce::ValueTree differentRoot ("OtherState");
    differentRoot.copyPropertiesAndChildrenFrom (stateTree ({ { "tempo", 200.0 } }, takeTree ({ after })), nullptr);
    const auto valid = bytesOf (stateTree ({ { "tempo", 200.0 } }, takeTree ({ after })));

    std::vector<std::pair<std::string, juce::MemoryBlock>> blocks;
    blocks.emplace_back ("different root type", bytesOf (differentRoot));
    blocks.emplace_back ("valid state cut in half", juce::MemoryBlock (valid.getData(), valid.getSize() / 2));
    // The last byte is the child count of the last node, so all values are intact and only a walk
    // to the very end finds the cut.
    blocks.emplace_back ("valid state without its last byte", juce::MemoryBlock (valid.getData(), valid.getSize() - 1));
    // The 12 letters and their terminating zero, with no property count after them.
    blocks.emplace_back ("only the root name", juce::MemoryBlock ("LumMIDIState", 13));
    blocks.emplace_back ("XML text", juce::MemoryBlock ("<LumMIDIState/>", 15));

    // A fixed seed, so each run tries the same blocks and a failing index can be found again.
    std::mt19937 random (1234);
    for (int i = 0; i < 200; ++i)
    {
        juce::MemoryBlock bytes ((size_t) (1 + random() % 4096));
        for (size_t k = 0; k < bytes.getSize(); ++k)
            bytes[k] = (char) random();
        // Random bytes would almost surely fail at the root name, so every second block long
        // enough gets a correct one.
        if (i % 2 == 1 && bytes.getSize() > 13)
            bytes.copyFrom ("LumMIDIState", 0, 13); // past the root name, into the walk
        blocks.emplace_back ("random bytes " + std::to_string (i), bytes);
    }

    for (const auto& [what, block] : blocks)
    {
        SCOPED_TRACE (what);
        load (p, block);
        EXPECT_EQ (LumMIDIProcessorProbe::mailbox (p).take().version(), version);
        EXPECT_EQ (save (p), before);
    }

    p.setStateInformation (nullptr, 100);
    p.setStateInformation (valid.getData(), 0);
    // A negative size turned into an unsigned one would be enormous, so it has to be caught before
    // any conversion.
    p.setStateInformation (valid.getData(), -5);
    EXPECT_EQ (LumMIDIProcessorProbe::mailbox (p).take().version(), version);
    EXPECT_EQ (save (p), before);

    // And the same processor still takes a good block.
    load (p, valid);
    // Also shows that the uncut block was good, so the shortened copies were refused for the cut
    // alone.
    EXPECT_FLOAT_EQ (parameter (p, "tempo"), 200.0f);
}
