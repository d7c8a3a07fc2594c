// lummidi-render transcribing a folder of 20 one-minute sung vocals (48 kHz, 16-bit WAV) in one
// batch, with --jobs 1 and --jobs 2. Each iteration is a whole run of the real binary, timed on
// the wall clock; "audio_x" is seconds of audio transcribed per second of wall time and
// "cores_used" the CPU time of the run over its wall time. After both, the speed-up of two jobs
// over one is printed.

#include "ChildRun.h"
#include "SungVocal.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <benchmark/benchmark.h>

#include <map>
#include <random>
#include <sys/resource.h>

namespace
{
constexpr int vocals = 20;
constexpr double seconds = 60.0;
constexpr double rate = 48000.0;

std::vector<float> vocal (unsigned seed)
{
    return lumbench::sungVocal (seed, seconds, rate);
}

void writeWav (const juce::File& file, const std::vector<float>& signal)
{
    juce::WavAudioFormat wav;
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, 1, 16, {}, 0));
    if (writer == nullptr)
        throw std::runtime_error ("cannot write " + file.getFullPathName().toStdString());
    stream.release();
    const float* channels[] { signal.data() };
    writer->writeFromFloatArrays (channels, 1, (int) signal.size());
}

struct Corpus
{
    Corpus()
    {
        folder.createDirectory();
        for (int i = 0; i < vocals; ++i)
        {
            const auto file = folder.getChildFile ("vocal-" + juce::String (i).paddedLeft ('0', 2) + ".wav");
            writeWav (file, vocal ((unsigned) i + 1));
            inputs.push_back (file.getFullPathName().toStdString());
        }
    }
    ~Corpus() { folder.deleteRecursively(); }

    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getChildFile ("lummidi-render-bench-" + juce::Uuid().toString());
    std::vector<std::string> inputs;
};

const Corpus& corpus()
{
    static const Corpus instance;
    return instance;
}

int runBatch (int jobs, const std::string& outDir)
{
    std::vector<std::string> argv { LUM_RENDER_BINARY };
    argv.insert (argv.end(), corpus().inputs.begin(), corpus().inputs.end());
    argv.insert (argv.end(), { "--out-dir", outDir, "--jobs", std::to_string (jobs), "--quiet" });
    return lumbench::runToEnd (argv, lumbench::Errors::shown).code;
}

std::map<int, double> secondsPerBatch;

// CPU time (user and system) of the finished children so far.
double childCpuSeconds()
{
    rusage usage {};
    getrusage (RUSAGE_CHILDREN, &usage);
    return (double) usage.ru_utime.tv_sec + (double) usage.ru_utime.tv_usec * 1e-6 + (double) usage.ru_stime.tv_sec
           + (double) usage.ru_stime.tv_usec * 1e-6;
}

void BM_Batch (benchmark::State& state)
{
    const auto jobs = (int) state.range (0);
    const auto outDir = corpus().folder.getChildFile ("out-" + juce::String (jobs)).getFullPathName().toStdString();
    double total = 0.0, processorSeconds = 0.0;
    for (auto _ : state)
    {
        const auto cpuBefore = childCpuSeconds();
        const auto started = std::chrono::steady_clock::now();
        const auto code = runBatch (jobs, outDir);
        const auto elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
        processorSeconds += childCpuSeconds() - cpuBefore;
        if (code != 0)
            state.SkipWithError ("lummidi-render failed");
        state.SetIterationTime (elapsed);
        total += elapsed;
    }
    secondsPerBatch[jobs] = total / (double) state.iterations();
    // On a machine shared with other work, fewer cores than jobs may be free: this shows how
    // many the batch actually had.
    state.counters["cores_used"] = processorSeconds / total;
    state.counters["audio_x"] =
        benchmark::Counter (vocals * seconds * (double) state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK (BM_Batch)->Arg (1)->Arg (2)->Iterations (2)->UseManualTime()->Unit (benchmark::kSecond);
} // namespace

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    corpus(); // written before any timing
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (secondsPerBatch.count (1) > 0 && secondsPerBatch.count (2) > 0)
        std::printf ("%d vocals of %.0f s: --jobs 1 %.2f s, --jobs 2 %.2f s, speed-up %.2fx; %.0f s of audio per "
                     "second with 2 jobs\n",
                     vocals, seconds, secondsPerBatch[1], secondsPerBatch[2], secondsPerBatch[1] / secondsPerBatch[2],
                     vocals * seconds / secondsPerBatch[2]);
    return 0;
}
