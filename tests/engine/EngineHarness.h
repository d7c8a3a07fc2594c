#pragma once

// Drives the real tracker and note engine over generated signals and records what they report.

#include "MidiEngine.h"
#include "PitchEngine.h"
#include "Signals.h"
#include "TimedMessage.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace lum
{
// Read-only views of the normalised settings, which have no public getter.
struct PitchEngineProbe
{
    static const PitchParameters& parameters (const PitchEngine& e) { return e.parameters_; }
};

struct MidiEngineProbe
{
    static const MidiParameters& parameters (const MidiEngine& e) { return e.p_; }
};
} // namespace lum

namespace enginetest
{

constexpr double rate48k = 48000.0;
constexpr int stepSamples = 32;

// A message with its position counted in samples since the engine was prepared.
// The engine also reports where the voice began or ended each note, relative to the message.
struct TimedEvent : lumtest::TimedMessage
{
    int voiceOffset = 0;
};

// What the engine reports after a control step (only recorded when chunks are 32 samples).
struct StepReading
{
    long long sample = 0; // index of the sample that completed the step
    float levelDb = 0.0f;
    float pitch = 0.0f;
    float confidence = 0.0f;
};

// Owns one engine (on the heap: the engine is large) and feeds it chunk by chunk, calling
// setParameters before every chunk the way the processor does.
class EngineRun
{
public:
    explicit EngineRun (double sampleRate = rate48k, lum::MidiParameters parameters = chromaticFullRange());

    static lum::MidiParameters chromaticFullRange();

    lum::MidiEngine& engine() { return *engine_; }
    lum::MidiParameters parameters;

    // Processes `signal` in chunks of `chunk` samples and appends the messages.
    void feed (const std::vector<float>& signal, int chunk = 256);
    // Processes `count` samples from a null input pointer (or other missing-input forms).
    void feedMissing (int count, int chunk, int mode);
    // One process call with count 0.
    void flush();

    std::vector<TimedEvent> events;
    std::vector<StepReading> steps;
    std::vector<bool> overflowed; // per process call
    long long position = 0;

    // Appends a buffer's messages at the current position (for panic/reset buffers).
    void take (const lum::MidiEventBuffer& buffer);

private:
    void processChunk (const float* data, int channels, int count);

    std::unique_ptr<lum::MidiEngine> engine_;
    std::unique_ptr<lum::MidiEventBuffer> out_;
};

// Steps whose public readings meet the voicing conditions of pitch, confidence and level.
bool readingVoiced (const StepReading& s, const lum::MidiParameters& p);

// Frequency whose reading by the engine's tracker is `midi` (found by a few corrections).
double calibratedHz (double midi, double sampleRate = rate48k);

// A sine that moves, phase-continuously, from one frequency to the next at the given times.
struct ToneSegment
{
    double hz = 440.0;
    double seconds = 0.5;
    float amplitude = 0.5f;
};
std::vector<float> tones (const std::vector<ToneSegment>& segments, double sampleRate = rate48k);

// Control-step index (0-based, counted since prepare or reset) of the step holding `sample`.
inline long long stepOf (long long sample)
{
    return sample / stepSamples;
}

bool isNoteOn (const TimedEvent& e);
bool isNoteOff (const TimedEvent& e);

} // namespace enginetest
