// Loads, saves and exports on the message thread racing with blocks on an audio thread: the
// audio side only ever applies a take that was loaded, whole, and a save or export writes the
// take that was loaded last, never a mix.

#include "StateTestKit.h"
#include "TakeExport.h"

#include <atomic>
#include <chrono>
#include <iostream>
#include <mutex>
#include <thread>

using namespace statetest;

namespace
{
struct LoadedTake
{
    std::vector<Note> notes;
    double tempo;
};

// Takes that differ in every value, of very different sizes (a full take included), each
// recognisable by its tempo.
std::vector<LoadedTake> makeTakes()
{
    std::vector<LoadedTake> takes;
    const int sizes[] { 1, 37, 500, LumMIDIProcessor::maxNotes, 200, 900, 3, 1200 };
    int k = 0;
    for (auto size : sizes)
    {
        takes.push_back ({ distinctNotes (size, k + 1), 60.0 + k });
        ++k;
    }
    return takes;
}

int takeIndexForTempo (double tempo, size_t count)
{
    const auto k = (int) std::lround (tempo - 60.0);
    return tempo == 60.0 + k && k >= 0 && (size_t) k < count ? k : -1;
}

int noteOnsIn (const juce::File& file)
{
    juce::FileInputStream in (file);
    juce::MidiFile midi;
    if (! in.openedOk() || ! midi.readFrom (in) || midi.getNumTracks() != 1)
        return -1;
    int count = 0;
    for (const auto* holder : *midi.getTrack (0))
        count += holder->message.isNoteOn() ? 1 : 0;
    return count;
}

int tempoOf (const juce::File& file)
{
    juce::FileInputStream in (file);
    juce::MidiFile midi;
    if (! in.openedOk() || ! midi.readFrom (in) || midi.getNumTracks() != 1)
        return -1;
    for (const auto* holder : *midi.getTrack (0))
        if (holder->message.isTempoMetaEvent())
        {
            const auto* data = holder->message.getMetaEventData();
            return (data[0] << 16) | (data[1] << 8) | data[2];
        }
    return -1;
}
} // namespace

TEST (StateConcurrency, LoadsSavesAndExportsRaceWithBlocks)
{
    const auto takes = makeTakes();
    std::vector<juce::MemoryBlock> blocksToLoad;
    for (size_t k = 0; k < takes.size(); ++k)
        blocksToLoad.push_back (bytesOf (stateTree ({ { "tempo", 100.0 + (double) k } },
                                                    takeTree (takes[k].notes, 0.0, takes[k].tempo))));
    LumMIDIProcessor p;
    lumtest::ProcessorDriver driver (p, 2, 64);
    driver.prepare (48000.0);

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::atomic<int> applied { 0 };
    std::mutex failureMutex;
    std::vector<std::string> failures;

    std::thread audio (
        [&]
        {
            auto lastApplied = LumMIDIProcessorProbe::mailbox (p).appliedVersion();
            while (! stop.load())
            {
                driver.runSilence (64);
                blocks.fetch_add (1);
                // A device leaves time between blocks; without it a copy of a full take could
                // never find the mirror outside a block.
                std::this_thread::sleep_for (std::chrono::microseconds (200));

                const auto nowApplied = LumMIDIProcessorProbe::mailbox (p).appliedVersion();
                if (nowApplied == lastApplied)
                    continue;
                lastApplied = nowApplied;
                applied.fetch_add (1);

                // The take the audio side now plays from must be one of the loaded ones, whole.
                const auto k = takeIndexForTempo (LumMIDIProcessorProbe::recorder (p).tempo(), takes.size());
                const auto live = LumMIDIProcessorProbe::liveNotes (p);
                if (k < 0 || ! sameNotes (live, takes[(size_t) k].notes))
                {
                    const std::lock_guard<std::mutex> lock (failureMutex);
                    failures.push_back ("applied a take that was never loaded: tempo "
                                        + std::to_string (LumMIDIProcessorProbe::recorder (p).tempo()) + ", "
                                        + std::to_string (live.size()) + " notes");
                }
            }
        });

    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getChildFile ("lum-state-race-" + juce::Uuid().toString());
    ASSERT_TRUE (folder.createDirectory());
    const auto exportFile = folder.getChildFile ("race.mid");

    // Three rounds through the takes, each loaded over a different one every round (5 and 8 have
    // no common factor). A count, not a time budget: a slow machine runs the same race longer.
    const int rounds = 3;
    int loads = 0;
    for (int i = 0; i < rounds * (int) takes.size(); ++i)
    {
        const auto k = (size_t) ((i * 5) % (int) takes.size());
        load (p, blocksToLoad[k]);
        ++loads;

        // Let the audio side catch up now and then, so that applies happen while saves run.
        if (i % 3 == 0)
            std::this_thread::sleep_for (std::chrono::microseconds (300));

        const auto saved = save (p);
        const auto take = takeOf (saved);
        EXPECT_EQ ((double) take["tempo"], takes[k].tempo) << "load " << i;
        EXPECT_TRUE (sameNotes (notesOf (take), takes[k].notes)) << "load " << i << ": the save mixed takes";

        if (i % 4 == 1)
        {
            ASSERT_TRUE (lum::exportTake (p.snapshot(), exportFile));
            EXPECT_EQ (noteOnsIn (exportFile), (int) takes[k].notes.size()) << "load " << i;
            EXPECT_EQ (tempoOf (exportFile), (int) std::lround (60000000.0 / takes[k].tempo)) << "load " << i;
        }

        if (testing::Test::HasFailure())
            break;
    }

    // Wait until the last load has been applied, then stop the audio side.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
    while (LumMIDIProcessorProbe::mailbox (p).appliedVersion() != LumMIDIProcessorProbe::mailbox (p).take().version()
           && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    stop.store (true);
    audio.join();
    folder.deleteRecursively();

    std::cout << loads << " loads, " << applied.load() << " applied, " << blocks.load() << " blocks\n";
    for (const auto& f : failures)
        ADD_FAILURE() << f;
    EXPECT_EQ (LumMIDIProcessorProbe::mailbox (p).appliedVersion(),
               LumMIDIProcessorProbe::mailbox (p).take().version());
    EXPECT_EQ (loads, rounds * (int) takes.size());
    EXPECT_GT (applied.load(), 5) << "the audio side applied too few loads for the race to mean anything";
    EXPECT_GT (blocks.load(), loads);
}

// The mailbox alone: a loader posts take after take, each of whose values all carry its serial,
// while the audio side collects. After an odd load the loader waits only until the audio side has
// begun another collect, so that the next load lands while that collect copies; after an even one
// it lets a whole collect run. A load that starts during the copy tears it; the mailbox must
// notice and give nothing, so every take collected carries one serial throughout. A count of
// loads, not a time budget.
TEST (StateConcurrency, ACollectedTakeIsNeverTornByALoadDuringTheCopy)
{
    constexpr int notes = 128;
    constexpr int loads = 1000;
    lum::RestoreMailbox box;
    std::atomic<bool> loading { true };
    std::atomic<int> collects { 0 }; // collects begun
    std::atomic<int> finished { 0 }; // collects over

    std::thread loader (
        [&]
        {
            for (int serial = 1; serial <= loads; ++serial)
            {
                {
                    lum::RestoreMailbox::Posting posting (box);
                    for (int i = 0; i < notes; ++i)
                        posting.storeNote (i, { serial % 128, 0.5f, (double) serial, (double) serial });
                    lum::TakeMirror::Header header;
                    header.count = notes;
                    header.tempo = (double) serial;
                    header.length = (double) serial;
                    posting.storeHeader (header);
                }
                const auto next = collects.load() + 1; // the first collect to begin after this load
                while ((serial % 2 == 1 ? collects.load() : finished.load()) < next)
                    std::this_thread::yield();
            }
            loading.store (false);
        });

    auto scratch = std::make_unique<std::array<lum::TakeNote, lum::maxTakeNotes>>();
    auto bendScratch = lum::makeTakeBendStore();
    int collected = 0, torn = 0;
    for (bool more = true; more;)
    {
        more = loading.load();
        lum::TakeMirror::Header header;
        collects.fetch_add (1);
        const auto version = box.collect (*scratch, bendScratch.get(), header);
        if (version == 0)
        {
            finished.fetch_add (1);
            continue;
        }
        ++collected;
        const auto serial = header.tempo;
        bool whole = header.count == notes && header.length == serial;
        for (int i = 0; i < notes && whole; ++i)
        {
            const auto& n = (*scratch)[(size_t) i];
            whole = n.startBeat == serial && n.lengthBeats == serial && n.pitch == (int) serial % 128;
        }
        torn += whole ? 0 : 1;
        box.markApplied (version);
        finished.fetch_add (1);
    }
    loader.join();

    std::cout << loads << " loads, " << collected << " collected, " << torn << " torn\n";
    EXPECT_EQ (torn, 0) << "a collected take mixed two loads";
    EXPECT_GE (collected, loads / 2) << "every even load is collected whole";
}
