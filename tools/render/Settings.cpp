/*
 * Carries the settings of the command line and an optional state file into the processor's
 * parameters, and turns those parameters back into text. The options table ties each option to a
 * parameter; lookup, help and the settings line all work from it, so a new entry shows up in each.
 * A request goes from text to a checked number or choice index, and from there to the 0 to 1 form
 * in which JUCE parameters are set. setUpProcessor() fixes the order: state file, requests,
 * switches, then audio output off.
 */
#include "Settings.h"

#include "PitchBend.h"

#include "ExitCodes.h"
#include "LumMIDIProcessor.h"
#include "StateFile.h"

#include <charconv>
#include <cstdio>
#include <cmath>
#include <optional>

namespace lumrender
{
namespace
{
// The size is repeated in the type settingOptions() returns, so adding an entry means changing
// both. The order here is the order in which the settings are printed.
constexpr std::array<SettingOption, 9> options { {
    { "--gain", lum::params::id (lum::params::inputGain), "DB", "dB" },
    { "--threshold", lum::params::id (lum::params::threshold), "DB", "dB" },
    { "--confidence", lum::params::id (lum::params::confidence), "X", "" },
    { "--smoothing", lum::params::id (lum::params::smoothing), "MS", "ms" },
    { "--release", lum::params::id (lum::params::release), "MS", "ms" },
    { "--stability", lum::params::id (lum::params::stability), "X", "" },
    { "--tempo", lum::params::id (lum::params::tempo), "BPM", "BPM" },
    { "--key", lum::params::id (lum::params::key), "KEY", "" },
    { "--scale", lum::params::id (lum::params::scale), "SCALE", "" },
} };

// Flat names are accepted for the keys the app spells with sharps.
constexpr std::array<std::pair<const char*, const char*>, 5> flatNames {
    { { "Db", "C#" }, { "Eb", "D#" }, { "Gb", "F#" }, { "Ab", "G#" }, { "Bb", "A#" } }
};

// Accepts one finite number that fills the whole text apart from blanks around it. For "12dB" the
// parse stops at the d, next differs from end, and the text is refused.
std::optional<double> parseNumber (const juce::String& text)
{
    auto s = text.trim().toStdString();
    // from_chars takes no leading plus sign, so "+3" is parsed as "3".
    if (! s.empty() && s.front() == '+')
        s.erase (0, 1);
    double result = 0.0;
    const auto* end = s.data() + s.size();
    // from_chars ignores the locale, so the decimal sign is a point on every machine. It also
    // reads inf and nan, which the isfinite test turns away.
    const auto [next, error] = std::from_chars (s.data(), end, result);
    if (s.empty() || error != std::errc() || next != end || ! std::isfinite (result))
        return std::nullopt;
    return result;
}

// Gives the position of the text among the choices, ignoring case. Names are tried before
// positions, so a choice spelled in digits would win over the position of that number.
std::optional<int> parseChoice (const juce::AudioParameterChoice& parameter, const juce::String& text, bool allowIndex)
{
    auto name = text.trim();
    // A flat is replaced only when its sharp is among the choices, so a list of other words is
    // left alone. For the key, "eb" becomes "D#".
    for (const auto& [flat, sharp] : flatNames)
        if (name.equalsIgnoreCase (flat) && parameter.choices.contains (sharp))
            name = sharp;

    for (int i = 0; i < parameter.choices.size(); ++i)
        if (parameter.choices[i].equalsIgnoreCase (name))
            return i;

    // Three digits at most keep getIntValue far from overflow. With twelve choices, 11 is accepted
    // and 12 falls through to nullopt.
    if (allowIndex && name.containsOnly ("0123456789") && name.length() <= 3)
    {
        const auto index = name.getIntValue();
        if (index < parameter.choices.size())
            return index;
    }
    return std::nullopt;
}

juce::String withUnit (const juce::String& number, const char* unit)
{
    return juce::String (unit).isEmpty() ? number : number + " " + unit;
}

juce::String rangeText (const juce::RangedAudioParameter& parameter, const char* unit)
{
    const auto& range = parameter.getNormalisableRange();
    return withUnit (formatNumber (range.start) + " to " + formatNumber (range.end), unit);
}

juce::String choiceList (const juce::AudioParameterChoice& parameter)
{
    return parameter.choices.joinIntoString (", ");
}

bool isKey (const SettingOption& option)
{
    // Compared as a juce::String, by content; two plain char pointers would be compared by
    // address.
    return juce::String (option.parameterId) == lum::params::id (lum::params::key);
}

juce::RangedAudioParameter& parameterFor (LumMIDIProcessor& processor, const SettingOption& option)
{
    // Gives null for an id the processor does not have, so the ids in the options table must all
    // exist there; the jassert checks this in debug builds.
    auto* parameter = processor.parameters.getParameter (option.parameterId);
    jassert (parameter != nullptr);
    return *parameter;
}

// The normalised value that puts `parameter` at `text`, or an error naming the accepted values.
std::optional<float> normalisedValue (juce::RangedAudioParameter& parameter, const SettingOption& option,
                                      const juce::String& text, juce::String& error)
{
    const auto shown = "'" + text + "'";
    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (&parameter))
    {
        // The position is the plain value of a choice parameter, which convertTo0to1 then scales.
        // Only the key may be given as a number.
        if (const auto index = parseChoice (*choice, text, isKey (option)))
            return parameter.convertTo0to1 ((float) *index);
        error = juce::String (option.option) + " " + shown + " is not a " + parameter.getName (64).toLowerCase()
                + ": use one of " + choiceList (*choice)
                + (isKey (option) ? " (or Db, Eb, Gb, Ab, Bb, or 0 to 11)" : "");
        return std::nullopt;
    }

    const auto number = parseNumber (text);
    if (! number)
    {
        error = juce::String (option.option) + " " + shown + " is not a number; " + parameter.getName (64) + " takes "
                + rangeText (parameter, option.unit);
        return std::nullopt;
    }

    const auto& range = parameter.getNormalisableRange();
    // Checked here because convertTo0to1 would clamp a value outside the range without a word.
    // Both ends of the range are accepted, and the comparison is made in double, before the number
    // is narrowed to float.
    if (*number < (double) range.start || *number > (double) range.end)
    {
        error = juce::String (option.option) + " " + text.trim() + " is out of range: " + parameter.getName (64)
                + " takes " + rangeText (parameter, option.unit);
        return std::nullopt;
    }
    return parameter.convertTo0to1 ((float) *number);
}

juce::String valueText (juce::RangedAudioParameter& parameter, float raw)
{
    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (&parameter))
    {
        const auto index = (int) raw;
        // A raw value that matches no choice is shown as a number instead of being used as an
        // index.
        return juce::isPositiveAndBelow (index, choice->choices.size()) ? choice->choices[index] : formatNumber (raw);
    }
    return formatNumber (raw);
}
} // namespace

const std::array<SettingOption, 9>& settingOptions()
{
    return options;
}

// Matches the option exactly, case included. The pointer leads into the static table, so it stays
// valid for the whole run; null means the table has no such option.
const SettingOption* findSettingOption (const juce::String& option)
{
    for (const auto& o : options)
        if (option == o.option)
            return &o;
    return nullptr;
}

juce::String formatNumber (float value)
{
    // Six significant digits: a value set through the parameter's normalised form reads back
    // as 15.000001 where 15 was meant.
    char text[32] {};
    // The float nearest to 0.7 is about 0.69999999, which six digits round to 0.7. %g also drops
    // trailing zeros, so -40 prints without decimals.
    std::snprintf (text, sizeof (text), "%.6g", (double) value);
    return text;
}

juce::String applySettings (LumMIDIProcessor& processor, const std::vector<SettingRequest>& requests)
{
    // Filled completely before the first parameter is touched, so an error in the last request
    // leaves the earlier ones unapplied as well.
    std::vector<std::pair<juce::RangedAudioParameter*, float>> changes;
    for (const auto& request : requests)
    {
        const auto* option = findSettingOption (request.option);
        if (option == nullptr)
            return "unknown setting " + request.option;

        auto& parameter = parameterFor (processor, *option);
        juce::String error;
        const auto value = normalisedValue (parameter, *option, request.text, error);
        if (! value)
            return error;
        changes.emplace_back (&parameter, *value);
    }

    // Applied in the order given: an option named twice ends at its later value.
    for (const auto& [parameter, value] : changes)
        parameter->setValueNotifyingHost (value);
    return {};
}

// Stops at the first failure. A refused setting does not undo the state file loaded before it, so
// after an error the processor may already differ from its defaults.
SetUpResult setUpProcessor (LumMIDIProcessor& processor, const RenderOptions& options)
{
    if (options.stateFile != juce::File())
        if (const auto error = loadStateFile (processor, options.stateFile); error.isNotEmpty())
            return { exitUnreadableInput, error };

    // Comes after the state file so that the command line has the last word.
    if (const auto error = applySettings (processor, options.settings); error.isNotEmpty())
        return { exitUsage, error };

    // This option and those below only act when given; without them the processor keeps what the
    // state file or its defaults set.
    if (options.align)
        switchOn (processor, lum::params::align);
    if (options.alignLive)
        switchOn (processor, lum::params::alignLive);
    if (options.liveDecisions)
        processor.setLookAheadDecisions (false);
    if (options.pitchBend > 0)
        switchOnPitchBend (processor, options.pitchBend);

    lum::transcription::switchOffAudioOutput (processor);
    return {};
}

void switchOn (LumMIDIProcessor& processor, lum::params::Index index)
{
    // The plain value of a switch that is on is 1; setValueNotifyingHost expects it in normalised
    // form. An id the processor does not have is passed over.
    if (auto* parameter = processor.parameters.getParameter (lum::params::id (index)))
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (1.0f));
}

void switchOnPitchBend (LumMIDIProcessor& processor, int semitones)
{
    switchOn (processor, lum::params::pitchBend);
    const auto& ranges = lum::bend::ranges;
    // The range parameter holds a position in the list, not the semitones: if 12 were the second
    // entry, the value set would be 1. The caller must pass a listed range, since for any other
    // find returns end, which is no position.
    const auto index = (int) (std::find (ranges.begin(), ranges.end(), semitones) - ranges.begin());
    if (auto* parameter = processor.parameters.getParameter (lum::params::id (lum::params::bendRange)))
        parameter->setValueNotifyingHost (parameter->convertTo0to1 ((float) index));
}

// Reads the values from the processor, not from the requests, so the line also shows what came
// from the state file or from defaults.
juce::String describeSettings (LumMIDIProcessor& processor)
{
    juce::StringArray parts;
    for (const auto& option : options)
    {
        auto& parameter = parameterFor (processor, option);
        // The raw value is already in the parameter's own unit, so it goes to valueText() without
        // conversion.
        const auto raw = processor.parameters.getRawParameterValue (option.parameterId)->load();
        parts.add (juce::String (option.parameterId) + "=" + valueText (parameter, raw));
    }
    parts.add (juce::String (lum::params::id (lum::params::align)) + "=" + (processor.values.align() ? "on" : "off"));
    parts.add (juce::String (lum::params::id (lum::params::alignLive)) + "="
               + (processor.values.alignLive() ? "on" : "off"));

    // Named only when on, so that the line of a run without pitch bend stays what it was.
    if (const auto range = processor.bendSemitones(); range > 0)
        parts.add ("pitchBend=on bendRange=" + juce::String (range));
    return parts.joinIntoString (" ");
}

juce::String describeSettingOptions (LumMIDIProcessor& processor)
{
    juce::String text;
    for (const auto& option : options)
    {
        auto& parameter = parameterFor (processor, option);
        // getDefaultValue gives the normalised form, which has to be converted before it is shown.
        const auto defaultRaw = parameter.convertFrom0to1 (parameter.getDefaultValue());
        juce::String accepted;
        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (&parameter))
            accepted = choiceList (*choice) + (isKey (option) ? " (flats and 0-11 too)" : "");
        else
            accepted = rangeText (parameter, option.unit);

        const auto left = juce::String (option.option) + " " + option.valueName;
        // Padding fills up to 18 columns and does not cut: "--threshold DB" has 14 characters and
        // gets 4 blanks.
        text << "  " << left.paddedRight (' ', 18) << parameter.getName (64) << ": " << accepted << "; default "
             << valueText (parameter, defaultRaw) << "\n";
    }
    return text;
}

} // namespace lumrender
