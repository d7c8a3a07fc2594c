#pragma once

#include "Parameters.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <vector>

namespace lumui
{

// The settings panel the Settings button opens: every recording and pitch-detection setting as a
// captioned control bound to its parameter, with its help text as tooltip and accessible
// description, on a body that scrolls when the window is too small for it. The editor places and
// sizes the panel; the panel lays out its own body.
//
// Message thread only, as every component; the controls reach the parameters through the
// framework's attachments.
class SettingsPanel final : public juce::Viewport
{
public:
    // `look` is the window's: the controls make parts of themselves (a slider's value box) with
    // the look they have when they are made, before the panel is in the window.
    SettingsPanel (juce::AudioProcessorValueTreeState& parameters, juce::LookAndFeel& look);
    ~SettingsPanel() override;

    // Three columns of controls on a body `bodyWidth` wide; the body keeps its height and scrolls.
    void layoutBody (int bodyWidth);

    // The body is six rows of this height: the three rows of the grid, then the switches, two to
    // a row. The view shows whole rows only and scrolls by rows, so that no row is ever cut at
    // the panel's edge.
    static constexpr int rowHeight = 54;
    static constexpr int bodyHeight = 6 * rowHeight;

    // The height of a view that shows as many whole rows as fit into `available` px (all of it
    // when not even one fits).
    static int wholeRowsHeight (int available) noexcept;

    void visibleAreaChanged (const juce::Rectangle<int>& area) override;

private:
    void setupSlider (juce::Slider& control, juce::Label& label, const juce::String& name, lum::params::Index parameter,
                      const juce::String& suffix, const juce::String& help);
    template <typename Control>
    void addCaptioned (Control& control, juce::Label& label, const juce::String& name, const juce::String& help);
    void setupCombo (juce::ComboBox& control, juce::Label& label, lum::params::Index parameter,
                     const juce::String& name, const juce::String& help);
    void attachToggle (juce::ToggleButton& toggle, lum::params::Index parameter);
    void followPitchBendSwitch();

    juce::AudioProcessorValueTreeState& parameters_;
    juce::Component body_;
    juce::ComboBox key_;
    juce::ComboBox scale_;
    juce::ComboBox bendRange_;
    juce::ToggleButton monitor_ { "Hear mic input" };
    juce::ToggleButton preview_ { "Preview sound" };
    juce::ToggleButton align_ { "Align notes to the voice" };
    juce::ToggleButton alignLive_ { "Align live MIDI (adds latency)" };
    juce::ToggleButton pitchBend_ { "Pitch bend" };
    juce::Slider gain_, threshold_, confidence_, smoothing_, release_, tempo_, stability_;
    juce::Label gainLabel_, thresholdLabel_, confidenceLabel_, smoothingLabel_, releaseLabel_, tempoLabel_,
        stabilityLabel_, keyLabel_, scaleLabel_, bendRangeLabel_;
    std::vector<std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>> sliderAttachments_;
    std::vector<std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment>> comboAttachments_;
    std::vector<std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment>> buttonAttachments_;
    int shownRowTop_ = 0; // the body's y at the view's top, a row's top

    JUCE_DECLARE_NON_COPYABLE (SettingsPanel)
};

} // namespace lumui
