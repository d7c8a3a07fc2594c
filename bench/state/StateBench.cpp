// Saving and loading a full state (8192 notes) and exporting a full take as a MIDI file, through
// the processor's public interface, in milliseconds per call. Baselines in the same run: the
// framework's bare tree reader and writer on the same block, and the state block check alone.

#include "LumMIDIProcessor.h"
#include "StateBlockCheck.h"
#include "TakeExport.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
// A full take of ordinary sung notes, loaded the way a state file is and applied by prepare.
std::unique_ptr<LumMIDIProcessor> processorWithFullTake()
{
    juce::ValueTree take ("Take");
    take.setProperty ("lengthBeats", 0.0, nullptr);
    take.setProperty ("tempo", 120.0, nullptr);
    take.setProperty ("overflow", false, nullptr);
    // Notes start every half beat and last 0.375, so none overlap; pitches cycle through 48 to 83.
    // With 8192 notes the last one starts at beat 4095.5.
    for (int i = 0; i < LumMIDIProcessor::maxNotes; ++i)
    {
        juce::ValueTree note ("Note");
        note.setProperty ("pitch", 48 + i % 36, nullptr);
        // Velocities cycle from 1/127 to 1. Dividing as float before widening stores a value that
        // a float holds exactly.
        note.setProperty ("velocity", (double) ((float) (1 + i % 127) / 127.0f), nullptr);
        note.setProperty ("startBeat", i * 0.5, nullptr);
        note.setProperty ("lengthBeats", 0.375, nullptr);
        take.appendChild (note, nullptr);
    }
    juce::ValueTree state ("LumMIDIState");
    state.appendChild (take, nullptr);

    juce::MemoryBlock block;
    {
        // The stream must be destroyed before the block is used: only then is the block trimmed to
        // the bytes written.
        juce::MemoryOutputStream out (block, false);
        state.writeToStream (out);
    }

    auto p = std::make_unique<LumMIDIProcessor>();
    p->setStateInformation (block.getData(), (int) block.getSize());
    p->prepareToPlay (48000.0, 256);
    return p;
}

// Returns the bytes the processor itself saves after taking in the hand-built tree, so the loading
// benchmarks and the baselines work on its own output.
juce::MemoryBlock savedFullState()
{
    auto p = processorWithFullTake();
    juce::MemoryBlock block;
    p->getStateInformation (block);
    return block;
}

void saveFullState (benchmark::State& state)
{
    auto p = processorWithFullTake();
    juce::MemoryBlock block;
    for (auto _ : state)
    {
        p->getStateInformation (block);
        benchmark::DoNotOptimize (block.getData());
    }
    // Size of the last save, read after timing ends.
    state.counters["bytes"] = (double) block.getSize();
}

// The processor is never prepared and gets no audio here, so only setStateInformation is timed;
// loadAndApplyFullState adds the cost of a block.
void loadFullState (benchmark::State& state)
{
    const auto block = savedFullState();
    auto p = std::make_unique<LumMIDIProcessor>();
    for (auto _ : state)
        p->setStateInformation (block.getData(), (int) block.getSize());
}

void loadAndApplyFullState (benchmark::State& state)
{
    const auto block = savedFullState();
    auto p = std::make_unique<LumMIDIProcessor>();
    p->prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> audio (2, 256);
    juce::MidiBuffer midi;
    for (auto _ : state)
    {
        p->setStateInformation (block.getData(), (int) block.getSize());
        // processBlock works in place, so the buffer is cleared to give each iteration silence as
        // input.
        audio.clear();
        p->processBlock (audio, midi); // applies the loaded take
    }
}

// The snapshot is taken inside the loop, so copying the take counts towards the time along with
// writing the file.
void exportFullTake (benchmark::State& state)
{
    auto p = processorWithFullTake();
    // Deletes the file when it goes out of scope, so its size has to be read before the function
    // ends.
    const juce::TemporaryFile file (".mid");
    for (auto _ : state)
        if (! lum::exportTake (p->snapshot(), file.getFile()))
            state.SkipWithError ("export failed");
    state.counters["bytes"] = (double) file.getFile().getSize();
}

// The tree is parsed once before timing. Each iteration then writes into a new, empty block, so
// the time includes growing the memory.
void baselineTreeWrite (benchmark::State& state)
{
    const auto block = savedFullState();
    const auto tree = juce::ValueTree::readFromData (block.getData(), block.getSize());
    for (auto _ : state)
    {
        juce::MemoryBlock out;
        juce::MemoryOutputStream stream (out, false);
        tree.writeToStream (stream);
        benchmark::DoNotOptimize (out.getData());
    }
}

void baselineTreeRead (benchmark::State& state)
{
    const auto block = savedFullState();
    for (auto _ : state)
        benchmark::DoNotOptimize (juce::ValueTree::readFromData (block.getData(), block.getSize()));
}

// Runs the check on the same kind of block that loadFullState loads, so its time can be set
// against a whole load.
void stateBlockCheckOnly (benchmark::State& state)
{
    const auto block = savedFullState();
    for (auto _ : state)
        benchmark::DoNotOptimize (StateBlockCheck::check (block.getData(), block.getSize()));
    // Adds a bytes-per-second figure: the block size times the number of iterations, divided by
    // the measured time.
    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) block.getSize());
}
} // namespace

BENCHMARK (saveFullState)->Unit (benchmark::kMillisecond);
BENCHMARK (loadFullState)->Unit (benchmark::kMillisecond);
BENCHMARK (loadAndApplyFullState)->Unit (benchmark::kMillisecond);
BENCHMARK (exportFullTake)->Unit (benchmark::kMillisecond);
BENCHMARK (baselineTreeWrite)->Unit (benchmark::kMillisecond);
BENCHMARK (baselineTreeRead)->Unit (benchmark::kMillisecond);
BENCHMARK (stateBlockCheckOnly)->Unit (benchmark::kMillisecond);
