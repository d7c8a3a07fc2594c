#pragma once

#include "OfflineSetup.h"
#include "Parameters.h"
#include "RenderOptions.h"

#include <array>

class LumMIDIProcessor;

namespace lumrender
{

// A command-line option that sets one of the app's user settings (a processor parameter).
struct SettingOption
{
    const char* option;      // "--threshold"
    const char* parameterId; // "threshold"
    const char* valueName;   // "DB", shown in --help
    const char* unit;        // "dB", shown after ranges; empty when the value has no unit
};

const std::array<SettingOption, 9>& settingOptions();
const SettingOption* findSettingOption (const juce::String& option);

// A processor made ready for a run: the state file (when given) loaded, the settings of the
// command line applied, the audio output switched off. `error` is empty on success; `code` is
// the exit code of a failure.
struct SetUpResult
{
    int code = 0;
    juce::String error;
};

SetUpResult setUpProcessor (LumMIDIProcessor& processor, const RenderOptions& options);

// Sets each requested parameter the way a control of the app does (through its normalised
// value). Values outside the parameter's range, and unknown key or scale names, are refused;
// the returned error text names the accepted values. Nothing is changed when it is not empty.
juce::String applySettings (LumMIDIProcessor& processor, const std::vector<SettingRequest>& requests);

// Turns a switch parameter on, the way its control in the app does.
void switchOn (LumMIDIProcessor& processor, lum::params::Index index);

// Turns "Pitch bend" on with a range of `semitones` (one of lum::bend::ranges).
void switchOnPitchBend (LumMIDIProcessor& processor, int semitones);

// The settings the processor will use, read back from its parameters, as one line:
// "inputGain=0 threshold=-40 ... key=C scale=Chromatic align=off alignLive=off".
juce::String describeSettings (LumMIDIProcessor& processor);

// The option lines of --help, with the ranges and defaults of the processor's parameters.
juce::String describeSettingOptions (LumMIDIProcessor& processor);

// A parameter value as people write it ("0.7", "-40", "12.5").
juce::String formatNumber (float value);

} // namespace lumrender
