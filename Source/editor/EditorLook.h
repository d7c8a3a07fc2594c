#pragma once

// The editor's dark studio look: palette, fonts, small drawing helpers and the look-and-feel that
// recolours and redraws the stock widgets. Pure drawing: no state, message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

namespace lumui
{

inline const juce::Colour background { 0xff0b0e12 };
inline const juce::Colour panel { 0xff14171d };
inline const juce::Colour raised { 0xff1a1d24 };
inline const juce::Colour ink { 0xffe4e7eb };
inline const juce::Colour muted { 0xff9da5ae };
inline const juce::Colour green { 0xff82f8b2 };
inline const juce::Colour plum { 0xffb998b6 };
inline const juce::Colour line { 0xff30373d };
inline const juce::Colour canvas { 0xff0d1413 };

// Fill of a toggled-on button and of the highlighted popup-menu item.
inline const juce::Colour toggledFill { 0xff493d4b };

juce::Font font (float height, bool bold = false);

// Monospaced, so that numbers and note names that change while the user watches do not jitter.
juce::Font numericFont (float height);

// One line in `bounds`, shortened with an ellipsis when it does not fit.
void drawLine (juce::Graphics& g, const juce::Font& f, const juce::String& value, juce::Rectangle<int> bounds,
               juce::Colour colour, int alignment);
void text (juce::Graphics& g, const juce::String& value, juce::Rectangle<int> bounds, float size, juce::Colour colour,
           int alignment);
void number (juce::Graphics& g, const juce::String& value, juce::Rectangle<int> bounds, float size, juce::Colour colour,
             int alignment);

// A rounded panel with the studio's hairline outline.
void surface (juce::Graphics& g, juce::Rectangle<float> r, juce::Colour colour, float radius);

// The framework's note names with sharps, middle C (60) being "C4".
juce::String noteName (int note);

// Numbers without a fixed number of decimals: whole values without a point, 12.5 as "12.5",
// and no float noise such as 97.30000305 for a tempo that came from a float parameter.
juce::String general (double value);

constexpr int centredLeft = juce::Justification::centredLeft;
constexpr int centredRight = juce::Justification::centredRight;
constexpr int centred = juce::Justification::centred;
constexpr int centredBottom = juce::Justification::horizontallyCentred | juce::Justification::bottom;
constexpr int centredTop = juce::Justification::horizontallyCentred | juce::Justification::top;

//==============================================================================
// Recolours the stock widgets and draws buttons and horizontal sliders in the studio style. The
// button whose component id is "record" is the primary one: green, with a record/stop symbol.
class StudioLook final : public juce::LookAndFeel_V4
{
public:
    StudioLook();
    ~StudioLook() override = default;

    void drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&, bool over,
                               bool down) override;
    void drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool) override;
    juce::Font getLabelFont (juce::Label& label) override;
    void drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float pos, float, float,
                           juce::Slider::SliderStyle, juce::Slider& slider) override;
    juce::Label* createSliderTextBox (juce::Slider& slider) override;

private:
    static bool isPrimary (const juce::Component& button) { return button.getComponentID() == "record"; }
};

} // namespace lumui
