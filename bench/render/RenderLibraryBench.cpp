// lummidi-render over a library of one-second recordings (16 kHz, 16-bit mono WAV) found by
// searching a folder: 10,000 files with one job and with two, and 2,500 files with one job to
// show that memory does not grow with the number of files. Each run is one run of the real
// binary; "files_per_s" is inputs transcribed per second of wall time, "peak_MB" the binary's
// peak resident memory (from wait4).

#include "ChildRun.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <map>

namespace
{
constexpr int folders = 100, perFolder = 100; // 10,000 files, the first quarter in part-a
constexpr double rate = 16000.0;

// Renders one second of a sine in memory as a complete WAV. MIDI pitch 69 gives 440 Hz and 57, an
// octave lower, 220 Hz.
juce::MemoryBlock toneWav (int pitch)
{
    std::vector<float> signal ((size_t) rate);
    const auto frequency = 440.0 * std::pow (2.0, (pitch - 69) / 12.0);
    // 320 samples. The gain climbs linearly from 0 at sample 0 through 0.5 at sample 160 to 1 at
    // 320, and falls the same way to 0 at the last sample, so the tone starts and ends without a
    // click.
    const auto fade = (size_t) (0.02 * rate);
    for (size_t i = 0; i < signal.size(); ++i)
    {
        const auto gain =
            std::min ({ 1.0, (double) i / (double) fade, (double) (signal.size() - 1 - i) / (double) fade });
        signal[i] =
            (float) (0.4 * gain * std::sin (2.0 * juce::MathConstants<double>::pi * frequency * (double) i / rate));
    }
    juce::MemoryBlock bytes;
    {
        // The inner scope matters: the writer completes the WAV header when destroyed, and its
        // stream then trims the block to the size written. Only after that may bytes be returned.
        juce::WavAudioFormat wav;
        auto stream = std::make_unique<juce::MemoryOutputStream> (bytes, false);
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, 1, 16, {}, 0));
        // The writer owns the stream from here and deletes it; without release() it would be
        // deleted twice.
        stream.release();
        const float* channels[] { signal.data() };
        writer->writeFromFloatArrays (channels, 1, (int) signal.size());
    }
    return bytes;
}

// The input tree on disk, which lives as long as this object: the constructor writes it and the
// destructor deletes it.
struct Library
{
    Library()
    {
        // Only 30 different tones are rendered, and the files cycle through them: folder 1, take 0
        // is file 100, and 100 % 30 = 10 picks pitch 58.
        std::vector<juce::MemoryBlock> tones;
        for (int pitch = 48; pitch < 78; ++pitch)
            tones.push_back (toneWav (pitch));
        for (int f = 0; f < folders; ++f)
        {
            // Folders 0 to 24 go to part-a, which makes its 2,500 files.
            const auto folder = root.getChildFile (f < folders / 4 ? "part-a" : "part-b")
                                    .getChildFile ("singer-" + juce::String (f).paddedLeft ('0', 3));
            folder.createDirectory();
            for (int t = 0; t < perFolder; ++t)
                folder.getChildFile ("take" + juce::String (t + 1).paddedLeft ('0', 3) + ".wav")
                    .replaceWithData (tones[(size_t) (f * perFolder + t) % tones.size()].getData(),
                                      tones[(size_t) (f * perFolder + t) % tones.size()].getSize());
        }
    }
    ~Library() { root.deleteRecursively(); }

    juce::File root = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getChildFile ("lummidi-render-library-bench-" + juce::Uuid().toString());
};

// Built on the first call and deleted at normal program exit, so the benchmarks share one tree.
const Library& library()
{
    static const Library instance;
    return instance;
}

using Run = lumbench::ChildRun;

// Clears outDir first, so that no run finds the output of an earlier one.
Run runLibrary (const juce::File& input, int jobs, const juce::File& outDir)
{
    outDir.deleteRecursively();
    return lumbench::runToEnd ({ LUM_RENDER_BINARY, input.getFullPathName().toStdString(), "--out-dir",
                                 outDir.getFullPathName().toStdString(), "--jobs", std::to_string (jobs), "--quiet" },
                               lumbench::Errors::discarded);
}

std::map<std::pair<int, int>, Run> runs; // by (files, jobs)

void BM_Library (benchmark::State& state)
{
    const auto files = (int) state.range (0);
    const auto jobs = (int) state.range (1);
    // The count only chooses between the whole tree and part-a, so the Args below must be one of
    // these two sizes for files_per_s to be right.
    const auto input = files == folders * perFolder ? library().root : library().root.getChildFile ("part-a");
    Run last;
    for (auto _ : state)
    {
        // The output goes beside the root, not inside it, so a search of the root cannot meet it.
        // The Library destructor does not reach it either, hence the deletion after the loop.
        last = runLibrary (input, jobs, library().root.getSiblingFile (library().root.getFileName() + "-out"));
        if (last.code != 0)
            state.SkipWithError ("lummidi-render failed");
        // The child's own wall time, which leaves out clearing the output folder.
        state.SetIterationTime (last.seconds);
    }
    library().root.getSiblingFile (library().root.getFileName() + "-out").deleteRecursively();
    runs[{ files, jobs }] = last;
    state.counters["files_per_s"] = (double) files / last.seconds;
    state.counters["peak_MB"] = (double) last.peakKilobytes / 1024.0;
}
BENCHMARK (BM_Library)
    ->Args ({ folders * perFolder / 4, 1 })
    ->Args ({ folders * perFolder, 1 })
    ->Args ({ folders * perFolder, 2 })
    ->Iterations (1)
    ->UseManualTime()
    ->Unit (benchmark::kSecond);
} // namespace

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    library(); // written before any timing
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const auto& [key, run] : runs)
        std::printf ("%d files, --jobs %d: %.1f s, %.0f files/s, peak %.1f MB\n", key.first, key.second, run.seconds,
                     key.first / run.seconds, run.peakKilobytes / 1024.0);
    // Looked up with find because a benchmark filter may have skipped either run; the comparison
    // is then not printed.
    const auto quarter = runs.find ({ folders * perFolder / 4, 1 });
    const auto whole = runs.find ({ folders * perFolder, 1 });
    if (quarter != runs.end() && whole != runs.end())
        std::printf ("memory with 4 times the files: %.1f MB -> %.1f MB (%+.1f MB)\n",
                     quarter->second.peakKilobytes / 1024.0, whole->second.peakKilobytes / 1024.0,
                     (whole->second.peakKilobytes - quarter->second.peakKilobytes) / 1024.0);
    return 0;
}
