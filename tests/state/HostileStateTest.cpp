// Hostile and odd state blocks: the reproducers of the tree reader's failures, the fuzzing
// corpus, random and mutated bytes. Every one must load promptly as nothing, or as sane values,
// and whatever is saved afterwards must reload to the same state.

#include "ReferenceStateCheck.h"
#include "StateBlockCheck.h"
#include "StateTestKit.h"

#include <chrono>
#include <random>
#include <set>

using namespace statetest;

namespace
{
// The bad inputs take minutes in the unguarded reader; a sanitised build loads a good state of
// this size in milliseconds.
constexpr double promptSeconds = 2.0;

const juce::File fixtures (LUM_FIXTURES_DIR);

std::vector<juce::File> filesIn (const juce::File& folder)
{
    auto files = folder.findChildFiles (juce::File::findFiles, true, "*");
    files.removeIf ([] (const juce::File& f) { return f.getFileName() == "README.md"; });
    files.sort();
    return { files.begin(), files.end() };
}

double secondsFor (const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}

// Loads `block` into a fresh processor, runs a block and saves; the save must be what it was
// made from.
void expectReloadsIdentically (const juce::MemoryBlock& saved)
{
    LumMIDIProcessor again;
    load (again, saved);
    lumtest::ProcessorDriver driver (again, 2, 256);
    driver.prepare (48000.0);
    driver.runSilence (256);
    const auto reloaded = save (again);
    EXPECT_EQ (reloaded, saved) << "a saved state does not reload to itself:\n"
                                << juce::ValueTree::readFromData (saved.getData(), saved.getSize()).toXmlString()
                                << "\nreloads as\n"
                                << juce::ValueTree::readFromData (reloaded.getData(), reloaded.getSize()).toXmlString();
}

enum class Expect
{
    nothingChanges, // refused whole: parameters and take stay as they were
    emptyTakeOnly,  // a readable state with no usable take and no usable parameter besides stability
    anythingSane    // unknown content: only the invariants are checked
};

// Loads one block into the baseline processor and checks what the loader promises for it.
void checkBlock (const juce::MemoryBlock& block, Expect expect)
{
    BaselineProcessor base;
    auto& p = base.processor;
    const auto before = save (p);
    const auto previous = p.snapshot();
    std::vector<float> parametersBefore;
    for (const auto* id : parameterIds)
        parametersBefore.push_back (parameter (p, id));

    const auto loadSeconds = secondsFor ([&] { load (p, block); });
    juce::MemoryBlock after;
    const auto blockAndSaveSeconds = secondsFor (
        [&]
        {
            base.driver.runSilence (256);
            after = save (p);
        });
    EXPECT_LT (loadSeconds, promptSeconds);
    EXPECT_LT (blockAndSaveSeconds, promptSeconds);

    expectSaneState (p);

    if (expect == Expect::nothingChanges)
    {
        EXPECT_EQ (after, before) << "a refused block changed the state";
    }

    if (expect == Expect::emptyTakeOnly)
    {
        EXPECT_TRUE (p.snapshot().notes.empty());
        EXPECT_EQ (p.snapshot().tempo, 120.0);
        // Stability and align came later: a block without them gives them their defaults.
        for (size_t i = 0; i < std::size (parameterIds); ++i)
        {
            const juce::String id (parameterIds[i]);
            if (id != "stability" && id != "align")
            {
                EXPECT_EQ (parameter (p, parameterIds[i]), parametersBefore[i]) << parameterIds[i];
            }
        }
        EXPECT_FLOAT_EQ (parameter (p, "stability"), 65.0f);
        EXPECT_FLOAT_EQ (parameter (p, "align"), 0.0f);
        EXPECT_FALSE (previous.notes.empty());
    }

    expectReloadsIdentically (after);
}

// What a block is expected to be comes from the reference reading of the documented layout, not
// from the check under test; the two must agree on every block.
bool expectedWellFormed (const juce::MemoryBlock& block)
{
    const bool expected = reference::isWellFormedState (block.getData(), block.getSize());
    EXPECT_EQ (StateBlockCheck::isWellFormed (block.getData(), block.getSize()), expected)
        << "the state block check and the reference disagree on a block of " << block.getSize() << " bytes";
    return expected;
}

juce::MemoryBlock contentsOf (const juce::File& file)
{
    juce::MemoryBlock block;
    EXPECT_TRUE (file.loadFileAsData (block)) << file.getFullPathName();
    return block;
}
} // namespace

TEST (HostileStates, ReproducersLoadAsNothingOrAsTheirSaneValues)
{
    const auto folder = fixtures.getChildFile ("hostile-states");
    const auto files = filesIn (folder);
    ASSERT_GE (files.size(), 36u) << folder.getFullPathName();

    // The small valid trees: NaN, infinite and text parameter values, unknown ids, a note with a
    // huge pitch, notes missing their values. None of them carries a usable take or parameter.
    const std::set<juce::String> readable { "s0_control.bin",   "p1_nan_mix.bin",   "p2_nanstr_scale.bin",
                                            "p3_nan_snap.bin",  "p4_inf_key.bin",   "p5_bignote.bin",
                                            "p6_nan_scale.bin", "p7_nanstr_mix.bin" };
    int readableSeen = 0;

    for (const auto& file : files)
    {
        SCOPED_TRACE (file.getFileName().toStdString());
        const auto isReadable = readable.count (file.getFileName()) > 0;
        readableSeen += isReadable ? 1 : 0;
        checkBlock (contentsOf (file), isReadable ? Expect::emptyTakeOnly : Expect::nothingChanges);
    }

    EXPECT_EQ (readableSeen, (int) readable.size());
}

TEST (HostileStates, FuzzCorpusReplays)
{
    const auto folder = fixtures.getChildFile ("state-corpus");
    const auto files = filesIn (folder);
    ASSERT_GE (files.size(), 20u) << folder.getFullPathName();

    int wellFormed = 0;
    for (const auto& file : files)
    {
        SCOPED_TRACE (file.getFileName().toStdString());
        const auto block = contentsOf (file);
        const bool accepted = expectedWellFormed (block);
        wellFormed += accepted ? 1 : 0;
        checkBlock (block, accepted ? Expect::anythingSane : Expect::nothingChanges);
    }

    // The corpus reaches past the check into the loader, not only into the refusals.
    EXPECT_GT (wellFormed, 0);
}

TEST (HostileStates, RandomAndMutatedBytes)
{
    std::mt19937 random (20240611);
    const auto valid = bytesOf (BaselineProcessor::baselineState());
    int accepted = 0;

    for (int i = 0; i < 600; ++i)
    {
        SCOPED_TRACE (i);
        juce::MemoryBlock block;

        if (i % 3 == 0)
        {
            block.setSize (1 + random() % 4096);
            for (size_t k = 0; k < block.getSize(); ++k)
                block[k] = (char) random();
        }
        else
        {
            // A real state with a few bytes changed, inserted or cut.
            block = valid;
            for (int edits = 1 + (int) (random() % 4); --edits >= 0;)
            {
                const auto at = random() % block.getSize();
                switch (random() % 3)
                {
                    case 0: block[at] = (char) random(); break;
                    case 1:
                    {
                        const char b = (char) random();
                        block.insert (&b, 1, at);
                        break;
                    }
                    default: block.removeSection (at, 1); break;
                }
            }
        }

        const bool wellFormed = expectedWellFormed (block);
        accepted += wellFormed ? 1 : 0;
        checkBlock (block, wellFormed ? Expect::anythingSane : Expect::nothingChanges);

        if (testing::Test::HasFailure())
            break;
    }

    EXPECT_GT (accepted, 10);
}
