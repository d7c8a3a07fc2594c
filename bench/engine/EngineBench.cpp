// Cost of the detection engine: one minute of 48 kHz audio through MidiEngine::process in the
// processor's chunk sizes. The "realtime" counter is seconds of audio per second of CPU.
//
// White noise is the worst case: no lag qualifies, so every analysis searches all lags.

#include "MidiEngine.h"
#include "Signals.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace
{
// Three registered benchmarks, each run with chunks of 256 and 2048 samples, hand a kind of signal
// to processMinute. It takes the matching buffer from minuteOf and feeds it to one engine, chunk
// by chunk, as a single channel. Buffers and engine are set up before the timed loop. The same
// engine then serves every iteration without being prepared again, so a later pass starts from
// whatever state the previous minute left.
constexpr double sampleRate = 48000.0;
constexpr double seconds = 60.0;

enum class Input
{
    tone,
    noise,
    silence
};

// The first call builds all three buffers, whichever one is asked for; the returned reference
// stays valid for the rest of the program.
const std::vector<float>& minuteOf (Input input)
{
    static const auto tone = lumtest::sungTone (220.0, sampleRate, seconds, 0.4f);
    static const auto noise = lumtest::whiteNoise (sampleRate, seconds, 0.5f, 11);
    static const auto silence = lumtest::silence (sampleRate, seconds);
    switch (input)
    {
        case Input::tone: return tone;
        case Input::noise: return noise;
        case Input::silence: break;
    }
    return silence;
}

lum::MidiParameters processorLikeParameters()
{
    lum::MidiParameters p;
    p.minMidi = 0;
    p.maxMidi = 127;
    p.bendMode = 0;
    return p;
}

void processMinute (benchmark::State& state, Input input)
{
    const auto& signal = minuteOf (input);
    const auto chunk = (size_t) state.range (0);
    const auto parameters = processorLikeParameters();

    auto engine = std::make_unique<lum::MidiEngine>();
    auto out = std::make_unique<lum::MidiEventBuffer>();
    engine->setParameters (parameters);
    engine->prepare (sampleRate, (int) chunk);

    long long notes = 0;
    for (auto _ : state)
    {
        for (size_t start = 0; start < signal.size(); start += chunk)
        {
            // The last chunk may be short: 2,880,000 samples in chunks of 2048 give 1406 full ones
            // and a remainder of 512, while 256 divides evenly.
            const auto count = (int) std::min (chunk, signal.size() - start);
            const float* channel[1] { signal.data() + start };
            // Set again before every chunk, so its cost is part of the measured time.
            engine->setParameters (parameters);
            engine->process (channel, 1, count, *out);
            notes += out->count;
        }
        benchmark::DoNotOptimize (notes);
    }

    state.counters["realtime"] =
        benchmark::Counter (seconds * (double) state.iterations(), benchmark::Counter::kIsRate);
    // The sum of out->count averaged over the passes, so it does not grow with the iteration
    // count.
    state.counters["events"] = benchmark::Counter ((double) notes / (double) state.iterations());
}

void BM_EngineSungTone (benchmark::State& state)
{
    processMinute (state, Input::tone);
}
void BM_EngineWhiteNoise (benchmark::State& state)
{
    processMinute (state, Input::noise);
}
void BM_EngineSilence (benchmark::State& state)
{
    processMinute (state, Input::silence);
}

} // namespace

BENCHMARK (BM_EngineSungTone)->Arg (256)->Arg (2048)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_EngineWhiteNoise)->Arg (256)->Arg (2048)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_EngineSilence)->Arg (256)->Arg (2048)->Unit (benchmark::kMillisecond);

BENCHMARK_MAIN();
