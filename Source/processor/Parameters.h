#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>

// The processor's parameters in one table: id, name, range, default and choices of each, in
// the order the host sees them. The layout, the processor's typed reads, the editor's
// controls, the renderer's options, the fuzz target and the tests all take them from here.
namespace lum::params
{

enum class Kind
{
    number,
    choice,
    toggle
};

// One parameter. A choice's range is its index range; a toggle's is 0 to 1.
struct Spec
{
    const char* id;
    const char* name;
    Kind kind;
    float low;
    float high;
    float defaultValue;
};

// Indices into `specs`, and the handle type of the typed reads.
enum Index : int
{
    inputGain,
    threshold,
    confidence,
    smoothing,
    release,
    tempo,
    key,
    scale,
    monitor,
    preview,
    stability,
    align,
    alignLive,
    pitchBend,
    bendRange,
    count
};

inline constexpr std::array<Spec, count> specs { {
    { "inputGain", "Input gain", Kind::number, -24.0f, 24.0f, 0.0f },
    { "threshold", "Sensitivity threshold", Kind::number, -72.0f, -12.0f, -40.0f },
    { "confidence", "Pitch confidence", Kind::number, 0.0f, 1.0f, 0.7f },
    { "smoothing", "Note smoothing", Kind::number, 0.0f, 100.0f, 15.0f },
    { "release", "Note release", Kind::number, 20.0f, 300.0f, 80.0f },
    { "tempo", "Tempo", Kind::number, 40.0f, 240.0f, 120.0f },
    { "key", "Key", Kind::choice, 0.0f, 11.0f, 0.0f },
    { "scale", "Scale", Kind::choice, 0.0f, 2.0f, 0.0f },
    { "monitor", "Input monitoring", Kind::toggle, 0.0f, 1.0f, 0.0f },
    { "preview", "Preview sound", Kind::toggle, 0.0f, 1.0f, 1.0f },
    { "stability", "Note stability", Kind::number, 0.0f, 100.0f, 65.0f },
    { "align", "Align notes to the voice", Kind::toggle, 0.0f, 1.0f, 0.0f },
    { "alignLive", "Align live MIDI (adds latency)", Kind::toggle, 0.0f, 1.0f, 0.0f },
    { "pitchBend", "Pitch bend", Kind::toggle, 0.0f, 1.0f, 0.0f },
    { "bendRange", "Bend range", Kind::choice, 0.0f, 3.0f, 0.0f },
} };

inline constexpr std::array<const char*, 12> keyNames {
    "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"
};
inline constexpr std::array<const char*, 3> scaleNames { "Chromatic", "Major", "Minor" };
// The bend ranges of lum::bend::ranges, as the choice shows them.
inline constexpr std::array<const char*, 4> bendRangeNames { "2 semitones", "12 semitones", "24 semitones",
                                                             "48 semitones" };

constexpr const Spec& spec (Index index) noexcept
{
    return specs[(size_t) index];
}
constexpr const char* id (Index index) noexcept
{
    return spec (index).id;
}

// The choice names of a choice parameter; empty for the others.
juce::StringArray choiceNames (Index index);

juce::AudioProcessorValueTreeState::ParameterLayout createLayout();

// Sets every parameter of `store` to its default and tells the host of each, as the built-in
// program "Default" does. Any thread but the audio thread: the processor's program calls, which
// a host makes from its own threads.
void setAllToDefaults (juce::AudioProcessorValueTreeState& store);

// Typed reads of the values, for any thread, the audio thread included: each a relaxed-enough
// atomic load of the value last set, on its own thread, by the host, the window or a state load.
// A number reads in its unit, a choice as its index, a switch as on or off. A value that is not
// finite (a host may send anything) reads as the parameter's default; a finite one is not
// clamped to its range here (a choice only to where the conversion to int is defined), which
// is left to whoever uses it.
class Values
{
public:
    explicit Values (juce::AudioProcessorValueTreeState& store);

    float inputGainDb() const noexcept { return number (inputGain); }
    float thresholdDb() const noexcept { return number (threshold); }
    float confidence() const noexcept { return number (params::confidence); }
    float smoothingMs() const noexcept { return number (smoothing); }
    float releaseMs() const noexcept { return number (release); }
    float tempoBpm() const noexcept { return number (tempo); }
    float stability() const noexcept { return number (params::stability); }

    int key() const noexcept { return choice (params::key); }
    int scale() const noexcept { return choice (params::scale); }
    int bendRange() const noexcept { return choice (params::bendRange); }

    bool monitor() const noexcept { return isOn (params::monitor); }
    bool preview() const noexcept { return isOn (params::preview); }
    bool align() const noexcept { return isOn (params::align); }
    bool alignLive() const noexcept { return isOn (params::alignLive); }
    bool pitchBend() const noexcept { return isOn (params::pitchBend); }

    // A switch named by its index, for code that takes the switch as an argument.
    bool isOn (Index index) const noexcept { return number (index) >= 0.5f; }

    // The value as it was stored, not finite ones included.
    float raw (Index index) const noexcept { return values_[(size_t) index]->load(); }

private:
    float number (Index index) const noexcept;
    int choice (Index index) const noexcept;

    std::array<std::atomic<float>*, count> values_ {};
};

} // namespace lum::params
