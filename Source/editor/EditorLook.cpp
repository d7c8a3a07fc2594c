/*
 * The drawing helpers set their own font and colour on the graphics context, so they don't depend
 * on what the caller left there; the two text helpers differ only in the font they hand to
 * `drawLine`. The look's constructor fills the framework's colour table for the parts the
 * framework paints itself. Its button and slider overrides read the palette constants directly, so
 * changing a slider's track or thumb colour id leaves its bar as it is. Background and text of a
 * button both ask the same component id test, which keeps the primary button's two halves
 * consistent.
 */
#include "EditorLook.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cstdio>

namespace lumui
{

juce::Font font (float height, bool bold)
{
    return juce::Font (height, bold ? juce::Font::bold : juce::Font::plain);
}

juce::Font numericFont (float height)
{
    return juce::Font (juce::Font::getDefaultMonospacedFontName(), height, juce::Font::plain);
}

void drawLine (juce::Graphics& g, const juce::Font& f, const juce::String& value, juce::Rectangle<int> bounds,
               juce::Colour colour, int alignment)
{
    g.setFont (f);
    g.setColour (colour);
    g.drawText (value, bounds, juce::Justification (alignment), true);
}

void text (juce::Graphics& g, const juce::String& value, juce::Rectangle<int> bounds, float size, juce::Colour colour,
           int alignment)
{
    drawLine (g, font (size), value, bounds, colour, alignment);
}

void number (juce::Graphics& g, const juce::String& value, juce::Rectangle<int> bounds, float size, juce::Colour colour,
             int alignment)
{
    drawLine (g, numericFont (size), value, bounds, colour, alignment);
}

void surface (juce::Graphics& g, juce::Rectangle<float> r, juce::Colour colour, float radius)
{
    g.setColour (colour);
    g.fillRoundedRectangle (r, radius);
    g.setColour (line);
    // A one-pixel stroke is centred on its path; the half-pixel inset keeps all of it inside `r`.
    g.drawRoundedRectangle (r.reduced (0.5f), radius, 1.0f);
}

juce::String noteName (int note)
{
    return juce::MidiMessage::getMidiNoteName (note, true, true, 4);
}

juce::String general (double value)
{
    char buffer[32];
    // "%g" keeps six significant digits and drops trailing zeros: 97.30000305 becomes "97.3" and
    // 120.0 becomes "120". From a million up it switches to an exponent, so 1234567 gives
    // "1.23457e+06".
    std::snprintf (buffer, sizeof (buffer), "%g", value);
    return buffer;
}

StudioLook::StudioLook()
{
    setColour (juce::Label::textColourId, ink);
    setColour (juce::Slider::textBoxTextColourId, ink);
    setColour (juce::Slider::textBoxBackgroundColourId, background);
    setColour (juce::Slider::textBoxOutlineColourId, line);
    setColour (juce::Slider::trackColourId, plum);
    setColour (juce::Slider::thumbColourId, plum);
    setColour (juce::Slider::backgroundColourId, line);
    setColour (juce::ScrollBar::thumbColourId, plum.withAlpha (0.65f));
    setColour (juce::ScrollBar::backgroundColourId, panel);
    setColour (juce::ComboBox::backgroundColourId, raised);
    setColour (juce::ComboBox::textColourId, ink);
    setColour (juce::ComboBox::outlineColourId, line);
    setColour (juce::ComboBox::focusedOutlineColourId, plum);
    setColour (juce::ComboBox::arrowColourId, muted);
    setColour (juce::PopupMenu::backgroundColourId, raised);
    setColour (juce::PopupMenu::textColourId, ink);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, toggledFill);
    setColour (juce::PopupMenu::highlightedTextColourId, ink);
    setColour (juce::ToggleButton::textColourId, ink);
    setColour (juce::ToggleButton::tickColourId, plum);
    setColour (juce::ToggleButton::tickDisabledColourId, muted);
    setColour (juce::TextEditor::textColourId, ink);
    setColour (juce::TextEditor::backgroundColourId, background);
    setColour (juce::TextEditor::highlightColourId, plum.withAlpha (0.3f));
    setColour (juce::TextEditor::highlightedTextColourId, ink);
    setColour (juce::TextEditor::focusedOutlineColourId, plum);
    setColour (juce::CaretComponent::caretColourId, green);
    setColour (juce::TooltipWindow::backgroundColourId, raised);
    setColour (juce::TooltipWindow::textColourId, ink);
    setColour (juce::TooltipWindow::outlineColourId, line);
}

void StudioLook::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&, bool over,
                                       bool down)
{
    const auto primary = isPrimary (button);
    const auto toggled = button.getToggleState();
    // Primary wins over toggled, so a primary button that is on stays green.
    auto fill = primary ? green : (toggled ? toggledFill : raised);
    const auto r = button.getLocalBounds().toFloat().reduced (1.0f);

    if (down)
        fill = fill.darker (0.14f);
    else if (over && button.isEnabled())
        fill = fill.brighter (0.08f);

    // Comes after the hover and press shading, so a disabled button is flat whatever the mouse
    // does.
    if (! button.isEnabled())
        fill = panel;

    g.setColour (fill);
    g.fillRoundedRectangle (r, 10.0f);

    // A toggled button keeps its plum outline when disabled, so its state still shows although the
    // fill is gone.
    g.setColour (primary && button.isEnabled() ? green : (toggled ? plum : line));
    g.drawRoundedRectangle (r.reduced (0.5f), 10.0f, 1.0f);

    if (button.hasKeyboardFocus (true))
    {
        g.setColour (plum);
        // The ring lies inside the outline, and its radius shrinks with the 2 px inset to keep the
        // corners parallel.
        g.drawRoundedRectangle (r.reduced (2.0f), 8.0f, 2.0f);
    }
}

void StudioLook::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    const auto primary = isPrimary (button);
    auto r = button.getLocalBounds();
    const auto colour = (primary ? background : ink).withAlpha (button.isEnabled() ? 1.0f : 0.38f);

    g.setColour (colour);
    g.setFont (primary ? font (19.0f, true) : font (13.0f, true));

    if (primary)
    {
        // The symbol sits a fixed 46 px left of the centre, whatever the caption's width: in a
        // button 200 wide and 40 high its box starts at x 54, y 15. A longer caption or a larger
        // font needs this offset checked.
        const auto x = (float) (r.getX() + r.getWidth() / 2 - 46);
        const auto y = (float) (r.getY() + r.getHeight() / 2 - 5);

        // The caption itself selects the symbol, so renaming "Stop" would turn the square into the
        // record dot.
        if (button.getButtonText() == "Stop")
            g.fillRoundedRectangle (x, y, 10.0f, 10.0f, 1.5f);
        else
            g.fillEllipse (x, y, 10.0f, 10.0f);

        // Moves only the caption, to make room for the symbol already drawn.
        r.translate (9, 0);
    }

    g.drawText (button.getButtonText(), r.reduced (7, 0), juce::Justification::centred, true);
}

juce::Font StudioLook::getLabelFont (juce::Label& label)
{
    // A slider's value box is a label inside the slider, so an ancestor search finds it and gives
    // its digits equal widths.
    for (auto* parent = label.getParentComponent(); parent != nullptr; parent = parent->getParentComponent())
        if (dynamic_cast<juce::Slider*> (parent) != nullptr)
            return numericFont (12.0f);

    return font (12.0f);
}

// `pos` is the thumb's x coordinate in pixels, not the slider's value. The style is not looked at,
// so the bar is horizontal for each style that arrives here.
void StudioLook::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float pos, float, float,
                                   juce::Slider::SliderStyle, juce::Slider& slider)
{
    const auto cy = (float) y + (float) height * 0.5f;
    const auto left = (float) x;

    g.setColour (line);
    g.fillRoundedRectangle (left, cy - 2.0f, (float) width, 4.0f, 2.0f);

    g.setColour (slider.isEnabled() ? plum : muted);
    // With x 10 and `pos` 60 the filled part is 50 px long and the thumb spans 55 to 65. The
    // maximum keeps the length from going negative when `pos` lies left of the bar.
    g.fillRoundedRectangle (left, cy - 2.0f, std::max (pos - left, 0.0f), 4.0f, 2.0f);
    g.fillEllipse (pos - 5.0f, cy - 5.0f, 10.0f, 10.0f);

    if (slider.hasKeyboardFocus (true))
    {
        g.setColour (ink);
        g.drawEllipse (pos - 7.0f, cy - 7.0f, 14.0f, 14.0f, 1.0f);
    }
}

juce::Label* StudioLook::createSliderTextBox (juce::Slider& slider)
{
    auto* label = juce::LookAndFeel_V4::createSliderTextBox (slider);
    label->setTooltip (slider.getTooltip());
    // The text editor exists only while the value is being edited, so it gets the tooltip each
    // time it opens. The callback is stored in the label it captures, so the pointer is valid
    // whenever the label calls it.
    label->onEditorShow = [label]
    {
        if (auto* editor = label->getCurrentTextEditor())
            editor->setTooltip (label->getTooltip());
    };
    return label;
}

} // namespace lumui
