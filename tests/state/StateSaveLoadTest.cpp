// Saving and loading the whole state: the tree that is written, full takes both ways, and how a
// loaded take reaches the audio side.

#include "StateTestKit.h"

using namespace statetest;

namespace
{
// Parses the saved bytes with ValueTree alone, not with setStateInformation, so a mistake that
// saving and loading share cannot hide here.
juce::ValueTree savedTree (LumMIDIProcessor& p)
{
    const auto block = save (p);
    return juce::ValueTree::readFromData (block.getData(), block.getSize());
}

// Keeps the order in which the properties were written, so comparing with a list pins the order as
// well as the names and catches any extra property.
std::vector<juce::String> propertyNames (const juce::ValueTree& tree)
{
    std::vector<juce::String> names;
    for (int i = 0; i < tree.getNumProperties(); ++i)
        names.push_back (tree.getPropertyName (i).toString());
    return names;
}
} // namespace

TEST (StateSave, WritesTheParametersBrandAndOneTakeLast)
{
    LumMIDIProcessor p;
    const auto notes = distinctNotes (3);
    // The tempo parameter (133) and the take's tempo (111) differ on purpose, and the stale takes
    // below use 333 and 334, so the tempo found in the saved take tells which source it came from.
    load (p, stateTree ({ { "tempo", 133.0 } }, takeTree (notes, 2.0, 111.0)));

    // A stale take in the store's own tree must not survive next to the real one.
    p.parameters.state.appendChild (takeTree ({}, 7.0, 333.0), nullptr);
    p.parameters.state.appendChild (takeTree ({}, 8.0, 334.0), nullptr);

    const auto tree = savedTree (p);
    ASSERT_TRUE (tree.hasType ("LumMIDIState"));
    EXPECT_EQ (tree["brand"].toString(), "Orbelle Co: Project Solvane");

    int takes = 0;
    std::vector<juce::String> ids;
    for (const auto& child : tree)
    {
        if (child.hasType ("Take"))
            ++takes;
        if (child.hasType ("PARAM"))
        {
            ids.push_back (child["id"].toString());
            EXPECT_TRUE (child["value"].isDouble()) << child["id"].toString();
        }
    }
    EXPECT_EQ (takes, 1);
    // Every parameter but pitch bend's two, which a block leaves out at their defaults.
    EXPECT_EQ (ids.size(), 13u);
    // Compares two truths, so it fails when an expected parameter is missing and also when
    // pitchBend or bendRange is written.
    for (const auto* id : parameterIds)
        EXPECT_EQ (std::find (ids.begin(), ids.end(), juce::String (id)) != ids.end(),
                   juce::String (id) != "pitchBend" && juce::String (id) != "bendRange")
            << id;

    // Takes the last child whatever its type, which checks the position too: a parameter written
    // after the take would fail the next assertion.
    const auto take = tree.getChild (tree.getNumChildren() - 1);
    ASSERT_TRUE (take.hasType ("Take"));
    EXPECT_EQ (propertyNames (take), (std::vector<juce::String> { "lengthBeats", "tempo", "overflow" }));
    EXPECT_TRUE (take["lengthBeats"].isDouble());
    EXPECT_TRUE (take["tempo"].isDouble());
    EXPECT_TRUE (take["overflow"].isBool());
    EXPECT_EQ ((double) take["tempo"], 111.0);
    // The last of the three notes starts at beat 1.0 and lasts 0.5, so the notes end at 1.5.
    // Finding 2.0 shows that the given length is kept, not worked out again from the notes.
    EXPECT_EQ ((double) take["lengthBeats"], 2.0); // longer than the notes
    ASSERT_EQ (take.getNumChildren(), 3);

    for (int i = 0; i < 3; ++i)
    {
        const auto note = take.getChild (i);
        EXPECT_TRUE (note.hasType ("Note"));
        EXPECT_EQ (propertyNames (note),
                   (std::vector<juce::String> { "pitch", "velocity", "startBeat", "lengthBeats" }));
        EXPECT_TRUE (note["pitch"].isInt());
        EXPECT_TRUE (note["velocity"].isDouble());
        EXPECT_EQ ((int) note["pitch"], notes[(size_t) i].pitch);
        // Widening a float to double is exact, so velocities can be compared without a tolerance.
        EXPECT_EQ ((double) note["velocity"], (double) notes[(size_t) i].velocity);
        EXPECT_EQ ((double) note["startBeat"], notes[(size_t) i].startBeat);
        EXPECT_EQ ((double) note["lengthBeats"], notes[(size_t) i].lengthBeats);
    }
}

TEST (StateSave, ReplacesWhateverTheDestinationHeld)
{
    LumMIDIProcessor p;
    // The block starts out large and zero-filled. A save that appended to it, or left its old tail
    // in place, would differ from one written into an empty block.
    juce::MemoryBlock block (100000, true);
    p.getStateInformation (block);
    const auto fresh = save (p);
    EXPECT_EQ (block, fresh);
}

TEST (StateSaveLoad, FullTakeComesBackUnchanged)
{
    const auto notes = distinctNotes (LumMIDIProcessor::maxNotes, 1);
    // Starts step by 0.5 and lengths run from 0.25 to 0.75, so no earlier note ends after the last
    // one and this is the end of the whole take.
    const auto end = notes.back().startBeat + notes.back().lengthBeats;

    LumMIDIProcessor first;
    // Overflow is set although the notes only just fill the limit, and the length runs 10 beats
    // past the last note. Neither value could be derived from the notes, so both have to travel
    // through the state.
    load (first, stateTree ({}, takeTree (notes, end + 10.0, 97.5, true)));
    lumtest::ProcessorDriver driver (first);
    driver.prepare (48000.0);
    driver.runSilence (512);

    const auto applied = first.snapshot();
    expectSameNotes (applied.notes, notes);
    EXPECT_EQ (applied.tempo, 97.5);
    EXPECT_EQ (applied.lengthBeats, end + 10.0);
    EXPECT_TRUE (applied.overflow);

    const auto block = save (first);
    LumMIDIProcessor second;
    // This processor is never prepared, so its snapshot has to show the loaded take before any
    // audio has run, unlike the first one's.
    load (second, block);
    const auto loaded = second.snapshot();
    expectSameNotes (loaded.notes, notes);
    EXPECT_EQ (loaded.tempo, 97.5);
    EXPECT_EQ (loaded.lengthBeats, end + 10.0);
    EXPECT_TRUE (loaded.overflow);
    // Equal bytes show that a second trip changes nothing, including the parameters that the note
    // checks don't look at.
    EXPECT_EQ (save (second), block);
}

TEST (StateLoad, NoteBeyondTheLimitIsDroppedAndSetsOverflow)
{
    const auto notes = distinctNotes (LumMIDIProcessor::maxNotes + 1, 2);

    LumMIDIProcessor p;
    // The stored length is 0 and the stored overflow flag is false, so the values expected below
    // have to come from the loader itself.
    load (p, stateTree ({}, takeTree (notes, 0.0, 120.0, false)));

    const auto take = p.snapshot();
    expectSameNotes (take.notes, { notes.begin(), notes.end() - 1 });
    EXPECT_TRUE (take.overflow);
    const auto& last = notes[(size_t) LumMIDIProcessor::maxNotes - 1];
    // The length is raised to the end of the last note that was kept. The dropped note starts half
    // a beat later and must not count.
    EXPECT_EQ (take.lengthBeats, last.startBeat + last.lengthBeats);
}

TEST (StateLoad, WhileAudioIsStoppedShowsInSnapshotAndAppliesOnPrepare)
{
    LumMIDIProcessor p;
    const auto first = distinctNotes (4, 5);
    load (p, stateTree ({}, takeTree (first, 1.0, 150.0)));

    // Nothing has run on the audio side, yet the editor and a save already see the loaded take.
    EXPECT_NE (LumMIDIProcessorProbe::mailbox (p).appliedVersion(),
               LumMIDIProcessorProbe::mailbox (p).take().version());
    // The live notes belong to the audio side and stay empty until prepare, while snapshot and
    // save already answer with the waiting take.
    EXPECT_TRUE (LumMIDIProcessorProbe::liveNotes (p).empty());
    expectSameNotes (p.snapshot().notes, first);
    expectSameNotes (notesOf (takeOf (save (p))), first);

    lumtest::ProcessorDriver driver (p);
    driver.prepare (44100.0);
    // Matching versions mean that prepare itself took the waiting take; no block has been run yet.
    EXPECT_EQ (LumMIDIProcessorProbe::mailbox (p).appliedVersion(),
               LumMIDIProcessorProbe::mailbox (p).take().version());
    expectSameNotes (LumMIDIProcessorProbe::liveNotes (p), first);
    EXPECT_EQ (LumMIDIProcessorProbe::recorder (p).tempo(), 150.0);
    expectSameNotes (p.snapshot().notes, first);
    EXPECT_EQ (p.snapshot().tempo, 150.0);

    // Two loads before the next block: only the second one is applied, by the block itself.
    load (p, stateTree ({}, takeTree (distinctNotes (9, 6), 0.0, 60.0)));
    const auto second = distinctNotes (2, 7);
    load (p, stateTree ({}, takeTree (second, 0.0, 70.0)));
    // Still the first take: a load on a prepared processor leaves the live notes alone until a
    // block runs.
    expectSameNotes (LumMIDIProcessorProbe::liveNotes (p), first);
    driver.runSilence (256);
    expectSameNotes (LumMIDIProcessorProbe::liveNotes (p), second);
    EXPECT_EQ (LumMIDIProcessorProbe::recorder (p).tempo(), 70.0);
    EXPECT_EQ (p.snapshot().tempo, 70.0);
}

TEST (StateLoad, StopsPlaybackAndStartsAtBeatZero)
{
    LumMIDIProcessor p;
    // Fifty notes reach to beat 24.875, which leaves playback plenty of take to be in the middle
    // of when the next load comes.
    load (p, stateTree ({}, takeTree (distinctNotes (50, 1), 0.0, 120.0)));
    lumtest::ProcessorDriver driver (p);
    driver.prepare (48000.0);
    p.setPlaying (true);
    driver.runSilence (4800);
    driver.runSilence (4800);
    // Both assertions guard the test itself: had playback never started, the checks for stopped
    // and beat zero below would pass without proving anything.
    ASSERT_TRUE (p.snapshot().playing);
    ASSERT_GT (p.snapshot().playheadBeat, 0.0);

    const auto next = distinctNotes (3, 2);
    load (p, stateTree ({}, takeTree (next, 0.0, 100.0)));
    // Taken before any further block, so the editor sees playback stopped and the playhead back at
    // zero as soon as the load returns.
    const auto waiting = p.snapshot();
    EXPECT_FALSE (waiting.playing);
    EXPECT_EQ (waiting.playheadBeat, 0.0);

    driver.runSilence (256);
    // Checked again once a block has run, since applying the take must neither resume the old
    // playback nor bring back the old playhead.
    const auto applied = p.snapshot();
    expectSameNotes (applied.notes, next);
    EXPECT_FALSE (applied.playing);
    EXPECT_FALSE (applied.recording);
    EXPECT_EQ (applied.playheadBeat, 0.0);
}
