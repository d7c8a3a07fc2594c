/*
 * Runs a MIDI engine on synthetic signals and records its events and readings against absolute
 * sample positions. Each call passes the parameters on again, processes one chunk and collects its
 * events before the position advances, because event offsets count from the chunk's start. The
 * free functions make test tones, tune a frequency to the pitch the engine reads, and classify
 * readings and events.
 */
#include "EngineHarness.h"

#include <algorithm>
#include <cmath>

namespace enginetest
{

EngineRun::EngineRun (double sampleRate, lum::MidiParameters p)
    : parameters (p), engine_ (std::make_unique<lum::MidiEngine>()), out_ (std::make_unique<lum::MidiEventBuffer>())
{
    engine_->setParameters (parameters);
    engine_->prepare (sampleRate, 2048);
}

lum::MidiParameters EngineRun::chromaticFullRange()
{
    lum::MidiParameters p;
    p.minMidi = 0;
    p.maxMidi = 127;
    p.bendMode = 0;
    return p;
}

// `chunk` must be above zero or the loop never ends. The last chunk may be shorter: 1000 samples
// in chunks of 480 go in as 480, 480 and 40.
void EngineRun::feed (const std::vector<float>& signal, int chunk)
{
    for (size_t start = 0; start < signal.size(); start += (size_t) chunk)
    {
        const auto count = (int) std::min ((size_t) chunk, signal.size() - start);
        processChunk (signal.data() + start, 1, count);
    }
}

// Mode 0 passes no channel array, mode 1 valid data with a channel count of zero, and other modes
// a null channel pointer. The data is 0.25 throughout, so reading it by mistake would not look
// like silence.
void EngineRun::feedMissing (int count, int chunk, int mode)
{
    const float* nullChannel[1] { nullptr };
    const std::vector<float> unused ((size_t) chunk, 0.25f);
    const float* someChannel[1] { unused.data() };

    for (int done = 0; done < count; done += chunk)
    {
        const auto n = std::min (chunk, count - done);
        engine_->setParameters (parameters);
        if (mode == 0)
            engine_->process (nullptr, 1, n, *out_);
        else if (mode == 1)
            engine_->process (someChannel, 0, n, *out_);
        else
            engine_->process (nullChannel, 1, n, *out_);
        take (*out_);
        overflowed.push_back (out_->overflow);
        position += n;
    }
}

// Processes zero samples, so events come out while the position stays put.
void EngineRun::flush()
{
    engine_->setParameters (parameters);
    const float* none[1] { nullptr };
    engine_->process (none, 1, 0, *out_);
    take (*out_);
    overflowed.push_back (out_->overflow);
}

void EngineRun::processChunk (const float* data, int channels, int count)
{
    engine_->setParameters (parameters);
    const float* input[1] { data };
    engine_->process (input, channels, count, *out_);
    take (*out_);
    overflowed.push_back (out_->overflow);

    // Readings are kept only for whole steps ending on a step boundary, stamped with the step's
    // last sample.
    if (count == stepSamples && (position + count) % stepSamples == 0)
        steps.push_back ({ position + count - 1, engine_->levelDb(), engine_->pitchMidi(), engine_->confidence() });

    position += count;
}

void EngineRun::take (const lum::MidiEventBuffer& buffer)
{
    for (int i = 0; i < buffer.count; ++i)
    {
        const auto& e = buffer.events[(size_t) i];
        events.push_back ({ { position + e.offset, e.status, e.data1, e.data2 }, buffer.voiceOffsets[(size_t) i] });
    }
}

bool readingVoiced (const StepReading& s, const lum::MidiParameters& p)
{
    return s.pitch >= 0.0f && s.confidence >= p.confidence && s.levelDb >= p.thresholdDb;
}

namespace
{
// Averages the second half of the readings, leaving out the start while the pitch settles.
float steadyReading (double hz, double sampleRate)
{
    EngineRun run (sampleRate);
    run.feed (tones ({ { hz, 0.4, 0.5f } }, sampleRate), stepSamples);
    double sum = 0.0;
    int n = 0;
    for (size_t i = run.steps.size() / 2; i < run.steps.size(); ++i)
    {
        sum += run.steps[i].pitch;
        ++n;
    }
    return (float) (sum / n);
}
} // namespace

// Corrects the frequency by the reading's error, four times over. If 60 is wanted and 60.12 is
// read, hz is multiplied by 2^(-0.01), about 0.993.
double calibratedHz (double midi, double sampleRate)
{
    auto hz = lumtest::hzFromMidi (midi);
    for (int i = 0; i < 4; ++i)
        hz *= std::pow (2.0, (midi - (double) steadyReading (hz, sampleRate)) / 12.0);
    return hz;
}

std::vector<float> tones (const std::vector<ToneSegment>& segments, double sampleRate)
{
    constexpr double twoPi = 6.283185307179586;
    std::vector<float> out;
    // The phase carries over between segments, so a change of pitch makes no jump in the wave.
    double phase = 0.0;
    for (const auto& segment : segments)
    {
        const auto n = (size_t) std::llround (segment.seconds * sampleRate);
        const auto step = twoPi * segment.hz / sampleRate;
        for (size_t i = 0; i < n; ++i)
        {
            out.push_back ((float) (segment.amplitude * std::sin (phase)));
            phase = std::fmod (phase + step, twoPi);
        }
    }
    return out;
}

bool isNoteOn (const TimedEvent& e)
{
    // The mask drops the channel. A note-on with velocity 0 means note-off in MIDI, so it is not
    // counted.
    return (e.status & 0xF0) == 0x90 && e.data2 > 0;
}

bool isNoteOff (const TimedEvent& e)
{
    return (e.status & 0xF0) == 0x80;
}

} // namespace enginetest
