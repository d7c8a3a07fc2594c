// The processor's hot paths: processBlock at 48 kHz in stereo blocks of 256 samples (white noise,
// a sung tone with the preview instrument sounding, recording a sung melody with the notes placed
// where they were decided or where they were sung, recording a sung vibrato line with and without
// pitch bend, playback of a full take) and snapshot() of a full take. "x_realtime" is seconds of
// audio processed per second of CPU time on one core; the bare note engine on the same noise is
// the baseline.

#include "LumMIDIProcessor.h"
#include "ProcessorProbe.h"
#include "Signals.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <memory>

namespace
{
// A take of `notes` evenly spaced notes, installed as a restored state would install it.
void loadTake (LumMIDIProcessor& p, int notes, double spacingBeats, double tempo)
{
    std::vector<LumMIDIProcessor::Note> take;
    for (int i = 0; i < notes; ++i)
        take.push_back ({ 36 + i % 48, 0.8f, i * spacingBeats, 0.5 * spacingBeats });
    LumMIDIProcessorProbe::loadTake (p, take, notes * spacingBeats, tempo);
}
} // namespace

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 256;

struct Host
{
    Host()
    {
        processor->setRateAndBufferSizeDetails (rate, blockSize);
        processor->prepareToPlay (rate, blockSize);
        audio.setSize (2, blockSize);
        midi.ensureSize (65536);
    }

    void process (const std::vector<float>& signal)
    {
        for (int ch = 0; ch < 2; ++ch)
            audio.copyFrom (ch, 0, signal.data() + cursor, blockSize);
        cursor = cursor + 2 * blockSize <= signal.size() ? cursor + blockSize : 0;
        processor->processBlock (audio, midi);
    }

    std::unique_ptr<LumMIDIProcessor> processor = std::make_unique<LumMIDIProcessor>();
    juce::AudioBuffer<float> audio;
    juce::MidiBuffer midi;
    size_t cursor = 0;
};

void countRealTime (benchmark::State& state)
{
    state.counters["x_realtime"] =
        benchmark::Counter ((double) state.iterations() * blockSize / rate, benchmark::Counter::kIsRate);
}

void BM_EngineAloneOnWhiteNoise (benchmark::State& state)
{
    const auto noise = lumtest::whiteNoise (rate, 10.0, 0.5f);
    auto engine = std::make_unique<lum::MidiEngine>();
    engine->prepare (rate, blockSize);
    lum::MidiParameters settings;
    settings.minMidi = 0;
    settings.maxMidi = 127;
    settings.bendMode = 0;
    auto events = std::make_unique<lum::MidiEventBuffer>();
    size_t cursor = 0;

    for (auto _ : state)
    {
        const float* channel[] { noise.data() + cursor };
        engine->setParameters (settings);
        engine->process (channel, 1, blockSize, *events);
        benchmark::DoNotOptimize (events->count);
        cursor = cursor + 2 * blockSize <= noise.size() ? cursor + blockSize : 0;
    }
    countRealTime (state);
}
BENCHMARK (BM_EngineAloneOnWhiteNoise);

void BM_ProcessBlockWhiteNoise (benchmark::State& state)
{
    const auto noise = lumtest::whiteNoise (rate, 10.0, 0.5f);
    Host host;
    for (auto _ : state)
    {
        host.process (noise);
        benchmark::DoNotOptimize (host.audio.getReadPointer (0)[0]);
    }
    countRealTime (state);
}
BENCHMARK (BM_ProcessBlockWhiteNoise);

void BM_ProcessBlockSungToneWithPreview (benchmark::State& state)
{
    std::vector<lumtest::MelodyNote> notes;
    for (const auto p : { 57, 60, 64, 62, 59, 67, 65, 64 })
        notes.push_back ({ p, 0.6 });
    const auto sung = lumtest::melody (notes, rate);
    Host host;
    host.processor->parameters.getRawParameterValue ("preview")->store (1.0f);
    long noteOns = 0;

    for (auto _ : state)
    {
        host.process (sung);
        for (const auto metadata : host.midi)
            noteOns += (metadata.data[0] & 0xF0) == 0x90 ? 1 : 0;
        benchmark::DoNotOptimize (host.audio.getReadPointer (0)[0]);
    }
    countRealTime (state);
    state.counters["note_ons"] = (double) noteOns;
}
BENCHMARK (BM_ProcessBlockSungToneWithPreview);

// Recording a sung melody: mode 0 with both align switches off; 1 with "Align notes to the voice"
// and the notes decided the live way; 2 with it and the look-ahead decoder (the default); 3 with
// both switches on and the decoder, which then feeds the take and the delayed live stream. A take
// that fills up is started again, so every block records.
void BM_ProcessBlockRecordingSungMelody (benchmark::State& state)
{
    std::vector<lumtest::MelodyNote> notes;
    for (const auto p : { 57, 60, 64, 62, 59, 67, 65, 64 })
        notes.push_back ({ p, 0.3 });
    notes.push_back ({ -1, 0.2 });
    const auto sung = lumtest::melody (notes, rate);
    const auto mode = state.range (0);
    Host host;
    host.processor->parameters.getRawParameterValue ("preview")->store (0.0f);
    host.processor->parameters.getRawParameterValue ("align")->store (mode > 0 ? 1.0f : 0.0f);
    host.processor->parameters.getRawParameterValue ("alignLive")->store (mode == 3 ? 1.0f : 0.0f);
    host.processor->setLookAheadDecisions (mode != 1);
    host.processor->startRecording();

    for (auto _ : state)
    {
        host.process (sung);
        if (! LumMIDIProcessorProbe::recorder (*host.processor).isRecording())
            host.processor->startRecording();
        benchmark::DoNotOptimize (host.audio.getReadPointer (0)[0]);
    }
    countRealTime (state);
    state.counters["notes"] = (double) LumMIDIProcessorProbe::recorder (*host.processor).noteCount();
}
BENCHMARK (BM_ProcessBlockRecordingSungMelody)->ArgName ("mode")->DenseRange (0, 3);

// Recording a sung line with a 6 Hz vibrato of 50 cents on every note, with "Pitch bend" off (0)
// and on at 2 semitones (1), notes placed where they were decided or where they were sung: the
// cost of following the voice with bends, beside the same line without them.
void BM_ProcessBlockRecordingSungVibrato (benchmark::State& state)
{
    constexpr double noteSeconds = 0.3;
    constexpr double twoPi = 6.283185307179586;
    static constexpr int pitches[] { 57, 60, 64, 62, 59, 67, 65, 64 };
    constexpr auto count = (int) std::size (pitches);
    auto sung = lumtest::pitchCurve (
        [] (double t)
        {
            const auto note = pitches[std::min (count - 1, (int) (t / noteSeconds))];
            return note + 0.5 * std::sin (twoPi * 6.0 * t);
        },
        count * noteSeconds, rate);
    lumtest::append (sung, lumtest::silence (rate, 0.2));
    Host host;
    host.processor->parameters.getRawParameterValue ("preview")->store (0.0f);
    host.processor->parameters.getRawParameterValue ("pitchBend")->store ((float) state.range (0));
    host.processor->parameters.getRawParameterValue ("align")->store ((float) state.range (1));
    host.processor->startRecording();
    long bends = 0;

    for (auto _ : state)
    {
        host.process (sung);
        for (const auto metadata : host.midi)
            bends += (metadata.data[0] & 0xF0) == 0xE0 ? 1 : 0;
        if (! LumMIDIProcessorProbe::recorder (*host.processor).isRecording())
            host.processor->startRecording();
        benchmark::DoNotOptimize (host.audio.getReadPointer (0)[0]);
    }
    countRealTime (state);
    state.counters["bends_per_s"] =
        benchmark::Counter ((double) bends / ((double) state.iterations() * blockSize / rate));
}
BENCHMARK (BM_ProcessBlockRecordingSungVibrato)->ArgNames ({ "bend", "align" })->ArgsProduct ({ { 0, 1 }, { 0, 1 } });

void BM_ProcessBlockPlayingAFullTake (benchmark::State& state)
{
    const auto silence = lumtest::silence (rate, 1.0);
    Host host;
    // 8192 notes, one every quarter beat: at 120 BPM one note every 3000 samples.
    loadTake (*host.processor, LumMIDIProcessor::maxNotes, 0.25, 120.0);
    host.processor->setPlaying (true);

    for (auto _ : state)
    {
        host.process (silence);
        if (! LumMIDIProcessorProbe::recorder (*host.processor).isPlaying())
            host.processor->setPlaying (true);
        benchmark::DoNotOptimize (host.audio.getReadPointer (0)[0]);
    }
    countRealTime (state);
}
BENCHMARK (BM_ProcessBlockPlayingAFullTake);

void BM_SnapshotOfAFullTake (benchmark::State& state)
{
    Host host;
    loadTake (*host.processor, LumMIDIProcessor::maxNotes, 0.25, 120.0);
    for (auto _ : state)
    {
        auto copy = host.processor->snapshot();
        benchmark::DoNotOptimize (copy.notes.data());
    }
}
BENCHMARK (BM_SnapshotOfAFullTake)->Unit (benchmark::kMillisecond);
} // namespace
