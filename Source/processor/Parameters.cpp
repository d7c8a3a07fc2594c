/*
 * Turns the table of parameter specs into JUCE parameters and reads their current values back. The
 * layout comes first, one parameter per table row; a Values built on the store holding them then
 * looks up each id once. Later reads go by index straight to the cached atomics.
 */
#include "Parameters.h"

#include <cmath>

namespace lum::params
{

juce::StringArray choiceNames (Index index)
{
    juce::StringArray names;

    if (index == key)
        for (const auto* name : keyNames)
            names.add (name);
    else if (index == scale)
        for (const auto* name : scaleNames)
            names.add (name);
    else if (index == bendRange)
        for (const auto* name : bendRangeNames)
            names.add (name);

    return names;
}

namespace
{
std::unique_ptr<juce::RangedAudioParameter> createParameter (Index index)
{
    const auto& s = spec (index);
    const juce::ParameterID parameterId { s.id, 1 };

    switch (s.kind)
    {
        case Kind::choice:
            return std::make_unique<juce::AudioParameterChoice> (parameterId, s.name, choiceNames (index),
                                                                 (int) s.defaultValue);
        case Kind::toggle:
            return std::make_unique<juce::AudioParameterBool> (parameterId, s.name, s.defaultValue >= 0.5f);
        case Kind::number: break;
    }

    // The range has no step, so values between the ends are not snapped.
    return std::make_unique<juce::AudioParameterFloat> (parameterId, s.name,
                                                        juce::NormalisableRange<float> (s.low, s.high), s.defaultValue);
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout createLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    for (int i = 0; i < count; ++i)
        layout.add (createParameter ((Index) i));

    return layout;
}

void setAllToDefaults (juce::AudioProcessorValueTreeState& store)
{
    // Both calls work in the normalised 0 to 1 scale, not the table's units: tempo's default of
    // 120 in 40 to 240 is passed as 0.4.
    for (const auto& s : specs)
        if (auto* parameter = store.getParameter (s.id))
            parameter->setValueNotifyingHost (parameter->getDefaultValue());
}

Values::Values (juce::AudioProcessorValueTreeState& store)
{
    // The pointers belong to the store, so it must already hold these parameters and outlive this
    // object.
    for (int i = 0; i < count; ++i)
        values_[(size_t) i] = store.getRawParameterValue (specs[(size_t) i].id);
}

float Values::number (Index index) const noexcept
{
    // Loaded once, so the value tested is the value returned even if another thread sets it
    // meanwhile.
    const auto x = raw (index);
    return std::isfinite (x) ? x : spec (index).defaultValue;
}

int Values::choice (Index index) const noexcept
{
    // Kept inside the range where the conversion to int is defined; the engines normalise the
    // index further.
    return (int) juce::jlimit (-1.0e6f, 1.0e6f, number (index));
}

} // namespace lum::params
