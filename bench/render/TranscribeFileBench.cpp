// A recording transcribed the way the window transcribes a dropped file: FileTranscription on
// its own thread, beside a live processor whose blocks keep coming at the pace of an audio device
// (512 samples at 48 kHz). Files of one minute and of one hour of sung notes (48 kHz, 24-bit
// WAV, written piece by piece). "audio_x" is seconds of audio transcribed per second of wall
// time; "rss_growth_MB" how far the resident memory of the process rose above what it was when
// the transcription started, sampled at every live block: flat means it does not grow with the
// length of the file.

#include "FileTranscription.h"
#include "SungVocal.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <benchmark/benchmark.h>

#include <fstream>
#include <thread>

namespace
{
constexpr double rate = 48000.0;

juce::File recording (int minutes)
{
    auto file = juce::File::getSpecialLocation (juce::File::tempDirectory)
                    .getChildFile ("lummidi-transcribe-bench-" + juce::String (minutes) + ".wav");
    if (file.existsAsFile())
        return file;

    juce::WavAudioFormat wav;
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, 1, 24, {}, 0));
    if (writer == nullptr)
        throw std::runtime_error ("cannot write " + file.getFullPathName().toStdString());
    stream.release();
    for (int m = 0; m < minutes; ++m)
    {
        const auto minute = lumbench::sungVocal ((unsigned) m % 7, 60.0, rate);
        const float* channels[] { minute.data() };
        writer->writeFromFloatArrays (channels, 1, (int) minute.size());
    }
    return file;
}

double residentMegabytes()
{
    std::ifstream status ("/proc/self/status");
    std::string key;
    while (status >> key)
    {
        if (key == "VmRSS:")
        {
            double kb = 0.0;
            status >> kb;
            return kb / 1024.0;
        }
        status.ignore (4096, '\n');
    }
    return 0.0;
}

void BM_TranscribeBesideLiveBlocks (benchmark::State& state)
{
    const auto minutes = (int) state.range (0);
    const auto file = recording (minutes);

    LumMIDIProcessor live;
    live.setRateAndBufferSizeDetails (rate, 512);
    live.prepareToPlay (rate, 512);
    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;
    const auto blockTime = std::chrono::microseconds ((long) (512.0 / rate * 1.0e6));

    double growth = 0.0, notes = 0.0;
    for (auto _ : state)
    {
        const auto baseline = residentMegabytes();
        const auto started = std::chrono::steady_clock::now();
        lum::transcription::FileTranscription transcription (file, live);
        auto next = started;
        while (! transcription.isFinished())
        {
            block.clear();
            midi.clear();
            live.processBlock (block, midi);
            growth = std::max (growth, residentMegabytes() - baseline);
            next += blockTime;
            std::this_thread::sleep_until (next);
        }
        const auto elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
        state.SetIterationTime (elapsed);
        const auto outcome = transcription.takeOutcome();
        notes = (double) outcome.take.notes.size();
        state.counters["audio_x"] = outcome.audioSeconds / elapsed;
    }
    live.releaseResources();

    state.counters["rss_growth_MB"] = growth;
    state.counters["notes"] = notes;
}
} // namespace

BENCHMARK (BM_TranscribeBesideLiveBlocks)
    ->Arg (1)
    ->Arg (60)
    ->Iterations (1)
    ->UseManualTime()
    ->Unit (benchmark::kSecond);
