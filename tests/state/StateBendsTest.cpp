// The take's bend points in the state: saved exactly, left out when unused, and loaded through the
// load rules whatever a block claims, with the notes kept.

#include "BendText.h"
#include "MidiFileWriter.h"
#include "PitchBend.h"
#include "StateBlockCheck.h"
#include "StateTestKit.h"

using namespace statetest;

namespace
{
using Bend = lum::TakeBend;

LumMIDIProcessor::TakeSnapshot takeWith (std::vector<Note> notes, std::vector<Bend> bends)
{
    LumMIDIProcessor::TakeSnapshot take;
    take.notes = std::move (notes);
    take.bends = std::move (bends);
    for (const auto& n : take.notes)
        take.lengthBeats = std::max (take.lengthBeats, n.startBeat + n.lengthBeats);
    return take;
}

void switchBendOn (LumMIDIProcessor& p, int rangeIndex)
{
    p.parameters.getParameter ("pitchBend")->setValueNotifyingHost (1.0f);
    auto* range = p.parameters.getParameter ("bendRange");
    range->setValueNotifyingHost (range->convertTo0to1 ((float) rangeIndex));
}

void expectSameBends (const std::vector<Bend>& actual, const std::vector<Bend>& expected)
{
    ASSERT_EQ (actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i)
    {
        EXPECT_EQ (actual[i].beat, expected[i].beat) << "point " << i;
        EXPECT_EQ (actual[i].cents, expected[i].cents) << "point " << i;
        if (testing::Test::HasFailure())
            return;
    }
}

bool hasParameterEntry (const juce::MemoryBlock& block, const char* id)
{
    const auto tree = juce::ValueTree::readFromData (block.getData(), block.getSize());
    for (const auto& child : tree)
        if (child.hasType ("PARAM") && child["id"].toString() == id)
            return true;
    return false;
}

const std::vector<Note> twoNotes { { 60, 0.5f, 0.0, 1.0 }, { 64, 0.5f, 2.0, 0.5 } };
} // namespace

TEST (StateBends, ATakeWithBendsSavesAndLoadsExactly)
{
    LumMIDIProcessor p;
    switchBendOn (p, 2);
    const std::vector<Bend> bends { { 0.0, 12.5f }, { 0.1234567890123, -33.333f }, { 0.5, 4800.0f }, { 2.25, -0.1f } };
    ASSERT_TRUE (p.replaceTake (takeWith (twoNotes, bends)));
    const auto saved = save (p);
    EXPECT_TRUE (takeOf (saved).hasProperty ("bends"));

    LumMIDIProcessor q;
    load (q, saved);
    const auto loaded = q.snapshot();
    expectSameNotes (loaded.notes, twoNotes);
    expectSameBends (loaded.bends, bends);
    EXPECT_EQ (parameter (q, "pitchBend"), 1.0f);
    EXPECT_EQ (parameter (q, "bendRange"), 2.0f);
    EXPECT_EQ (loaded.bendRange, 24);
    EXPECT_EQ (save (q), saved) << "a loaded state saves to the same block";
}

// Unused, pitch bend leaves no trace in a block: the block an earlier build wrote. A block
// without the settings loads with pitch bend off.
TEST (StateBends, UnusedPitchBendLeavesTheBlockAsItWas)
{
    LumMIDIProcessor p;
    ASSERT_TRUE (p.replaceTake (takeWith (twoNotes, {})));
    const auto saved = save (p);
    EXPECT_FALSE (hasParameterEntry (saved, "pitchBend"));
    EXPECT_FALSE (hasParameterEntry (saved, "bendRange"));
    EXPECT_FALSE (takeOf (saved).hasProperty ("bends"));

    // A range chosen while pitch bend is off is kept.
    auto* range = p.parameters.getParameter ("bendRange");
    range->setValueNotifyingHost (range->convertTo0to1 (1.0f));
    EXPECT_TRUE (hasParameterEntry (save (p), "bendRange"));
    EXPECT_FALSE (hasParameterEntry (save (p), "pitchBend"));

    LumMIDIProcessor q;
    switchBendOn (q, 3);
    load (q, saved);
    EXPECT_EQ (parameter (q, "pitchBend"), 0.0f);
    EXPECT_EQ (parameter (q, "bendRange"), 0.0f);
}

// Points that lie are dropped or held at the widest range; the notes always load.
TEST (StateBends, LyingPointsGoThroughTheLoadRulesAndTheNotesStay)
{
    struct Case
    {
        const char* what;
        juce::var stored;
        std::vector<Bend> expected;
    };
    const Case cases[] {
        { "cents beyond the widest range",
          "0.5,9000 0.6,-9000 0.7,nan 0.8,inf",
          { { 0.5, 4800.0f }, { 0.6, -4800.0f } } },
        { "unordered positions", "0.6,10 0.5,20 0.7,30", { { 0.6, 10.0f }, { 0.7, 30.0f } } },
        { "outside every note", "1.5,10 0.5,20 2.2,30 2.5,35 3,40 -0.5,1", { { 0.5, 20.0f }, { 2.2, 30.0f } } },
        { "broken pairs", "x,y 0.5 ,,, 0.5,10,3 0.25,7e 1e999,3  0.5,10", { { 0.5, 10.0f } } },
        { "not text", 42, {} },
        { "empty", "", {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto take = takeTree (twoNotes, 2.5);
        take.setProperty ("bends", c.stored, nullptr);
        LumMIDIProcessor p;
        load (p, stateTree ({}, take));
        const auto loaded = p.snapshot();
        expectSameNotes (loaded.notes, twoNotes);
        expectSameBends (loaded.bends, c.expected);
    }
}

// Far too many points: the first the take holds are read, the rest is never looked at.
TEST (StateBends, FarTooManyPointsLoadAsManyAsATakeHolds)
{
    std::vector<Bend> bends;
    for (int i = 0; i < lum::maxTakeBends + 5000; ++i)
        bends.push_back ({ i * 0.001, (float) (i % 200 - 100) });
    auto take = takeTree ({ { 60, 0.5f, 0.0, 1000.0 } });
    take.setProperty ("bends", juce::String (lum::state::bendText (bends)), nullptr);

    LumMIDIProcessor p;
    load (p, stateTree ({}, take));
    const auto loaded = p.snapshot();
    ASSERT_EQ (loaded.notes.size(), 1u);
    ASSERT_EQ (loaded.bends.size(), (size_t) lum::maxTakeBends);
    EXPECT_EQ (loaded.bends.back().beat, bends[(size_t) lum::maxTakeBends - 1].beat);
}

// The fullest take, 8192 notes carrying every point a take holds, saves within the limits of
// the state check (the same limits as builds without pitch bend, which skip the points and keep
// the notes) and loads whole.
TEST (StateBends, TheFullestTakeStaysWithinTheStateLimits)
{
    const auto notes = distinctNotes (lum::maxTakeNotes);
    std::vector<Bend> bends;
    const auto perNote = lum::maxTakeBends / lum::maxTakeNotes;
    for (const auto& n : notes)
        for (int k = 0; k < perNote; ++k)
            bends.push_back ({ n.startBeat + n.lengthBeats * k / perNote, (float) (k * 13 % 401 - 200) + 0.37f });
    // distinctNotes overlap a little; keep the points in order.
    std::stable_sort (bends.begin(), bends.end(), [] (const Bend& a, const Bend& b) { return a.beat < b.beat; });
    ASSERT_EQ (bends.size(), (size_t) lum::maxTakeBends);

    LumMIDIProcessor p;
    switchBendOn (p, 3);
    ASSERT_TRUE (p.replaceTake (takeWith (notes, bends)));
    const auto saved = save (p);
    EXPECT_LT (saved.getSize(), StateBlockCheck::maxBytes / 2);
    EXPECT_TRUE (StateBlockCheck::isWellFormed (saved.getData(), saved.getSize()));
    EXPECT_EQ (takeOf (saved).getNumChildren(), lum::maxTakeNotes) << "the points add no nodes";

    LumMIDIProcessor q;
    load (q, saved);
    const auto loaded = q.snapshot();
    EXPECT_EQ (loaded.notes.size(), notes.size());
    expectSameBends (loaded.bends, bends);

    // And it exports: every point a pitch-wheel message of the file, read back.
    const auto file = lum::midifile::bytesOf (loaded);
    ASSERT_FALSE (file.isEmpty());
    juce::MemoryInputStream in (file, false);
    juce::MidiFile read;
    ASSERT_TRUE (read.readFrom (in));
    int wheels = 0;
    for (const auto* e : *read.getTrack (0))
        wheels += e->message.isPitchWheel() ? 1 : 0;
    EXPECT_GE (wheels, lum::maxTakeBends);
}
