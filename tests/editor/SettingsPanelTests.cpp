// The settings panel on its own, with the window's look: every control bound to its parameter,
// its help text and its value format. Its place and layout in the window are checked in
// EditorFrameTests.

#include "EditorHarness.h"
#include "EditorLook.h"
#include "SettingsPanel.h"

using namespace edtest;

namespace
{
// Builds the settings panel over a live processor and checks it against the processor's parameters
// in both directions. Controls are found by walking the panel's component tree for a name or
// title, so the tests do not depend on where a control sits. From control to parameter, a value is
// set with a synchronous notification and the parameter is read straight away. From parameter to
// control, the host-side value is set and pump() must run before the control is read. GoogleTest
// makes a new fixture for each test, so both begin with the default values.
class SettingsPanelTest : public ::testing::Test
{
protected:
    LumMIDIProcessor processor;
    lumui::StudioLook look;
    // Holds references into the two members above, so it is declared last: members are built in
    // order and destroyed in reverse, which keeps the parameters and the look alive for the
    // panel's whole life.
    lumui::SettingsPanel panel { processor.parameters, look };

    // The attachments follow a parameter from a later message.
    static void pump() { juce::MessageManager::getInstance()->runDispatchLoopUntil (30); }

    // Throws when nothing matches, so callers can take a reference without a null check;
    // GoogleTest reports the exception as a failure of that test.
    juce::Component& named (const juce::String& name)
    {
        auto* found = findComponent (panel, [&] (juce::Component& c) { return c.getName() == name; });
        if (found == nullptr)
            throw std::runtime_error (("no component " + name).toStdString());
        return *found;
    }
};
} // namespace

TEST_F (SettingsPanelTest, ControlsAreBoundToTheirParametersAndFormatTheirValues)
{
    auto& body = *panel.getViewedComponent();
    // Matches on type as well as name, and gives null when there is no such slider; the caller
    // asserts on that before using it.
    auto slider = [&] (const char* name)
    {
        return dynamic_cast<juce::Slider*> (findComponent (body,
                                                           [&] (juce::Component& c) {
                                                               return dynamic_cast<juce::Slider*> (&c) != nullptr
                                                                      && c.getName() == name;
                                                           }));
    };

    // Range and default value are in the parameter's own units, and the text is how the default is
    // displayed.
    const struct
    {
        const char* name;
        const char* id;
        double low, high, value;
        const char* text;
    } cases[] {
        { "Input gain", "inputGain", -24, 24, 0, "0 dB" },
        { "Sensitivity", "threshold", -72, -12, -40, "-40 dB" },
        { "Pitch confidence", "confidence", 0, 1, 0.7, "0.70" },
        { "Note smoothing", "smoothing", 0, 100, 15, "15 ms" },
        { "Note release", "release", 20, 300, 80, "80 ms" },
        { "Note stability", "stability", 0, 100, 65, "65 %" },
        { "Fallback tempo", "tempo", 40, 240, 120, "120 BPM" },
    };

    for (const auto& c : cases)
    {
        auto* s = slider (c.name);
        ASSERT_NE (s, nullptr) << c.name;
        EXPECT_EQ (s->getTitle(), c.name);
        EXPECT_TRUE (s->getTooltip().isNotEmpty());
        EXPECT_EQ (s->getDescription(), s->getTooltip());
        EXPECT_DOUBLE_EQ (s->getMinimum(), c.low) << c.name;
        EXPECT_DOUBLE_EQ (s->getMaximum(), c.high) << c.name;
        // The default has to be read here, before the end of this loop body moves the slider to
        // its minimum.
        EXPECT_NEAR (s->getValue(), c.value, 1e-6) << c.name;
        EXPECT_EQ (s->getTextFromValue (s->getValue()), c.text) << c.name;
        // With its wheel handling off, a slider passes wheel turns up to the viewport, so
        // scrolling the panel does not change a value.
        EXPECT_FALSE (s->isScrollWheelEnabled());
        EXPECT_EQ (s->getTextBoxWidth(), 68);
        EXPECT_EQ (s->getTextBoxHeight(), 22);
        // The value box is a Label the slider creates as its own child, so the search starts at
        // the slider.
        auto* valueBox = dynamic_cast<juce::Label*> (
            findComponent (*s, [s] (juce::Component& child)
                           { return &child != s && dynamic_cast<juce::Label*> (&child) != nullptr; }));
        ASSERT_NE (valueBox, nullptr) << c.name;
        EXPECT_EQ (valueBox->getTooltip(), s->getTooltip()) << "the value box explains the control too";
        EXPECT_TRUE (valueBox->isEditable());

        // Moving the control moves the parameter.
        s->setValue (c.low, juce::sendNotificationSync);
        // The raw value is in real units, not 0 to 1. Each minimum differs from its default, so a
        // slider without a working attachment would fail here.
        EXPECT_NEAR (processor.parameters.getRawParameterValue (c.id)->load(), c.low, 1e-6) << c.name;
    }

    // Rounded to the nearest, not cut off: truncating would give 0.45 here and -31 dB below.
    EXPECT_EQ (slider ("Pitch confidence")->getTextFromValue (0.456), "0.46");
    EXPECT_EQ (slider ("Sensitivity")->getTextFromValue (-31.6), "-32 dB");

    auto* key = dynamic_cast<juce::ComboBox*> (findComponent (body,
                                                              [] (juce::Component& c) {
                                                                  return dynamic_cast<juce::ComboBox*> (&c) != nullptr
                                                                         && c.getTitle() == "Key";
                                                              }));
    ASSERT_NE (key, nullptr);
    ASSERT_EQ (key->getNumItems(), 12);
    EXPECT_EQ (key->getItemText (1), "C#");
    // Item ids run one ahead of the indices, because JUCE keeps id 0 for "nothing selected".
    EXPECT_EQ (key->getItemId (11), 12);
    // The host call takes a 0 to 1 value, so the choice index is converted first: 9 of 0 to 11
    // becomes about 0.82, and index 9 counted from C is A.
    processor.parameters.getParameter ("key")->setValueNotifyingHost (
        processor.parameters.getParameter ("key")->convertTo0to1 (9.0f));
    pump();
    EXPECT_EQ (key->getText(), "A");

    auto& monitor = dynamic_cast<juce::ToggleButton&> (named ("Hear mic input"));
    EXPECT_FALSE (monitor.getToggleState());
    EXPECT_EQ (monitor.getDescription(), monitor.getTooltip());
    monitor.setToggleState (true, juce::sendNotificationSync);
    EXPECT_EQ (processor.parameters.getRawParameterValue ("monitor")->load(), 1.0f);
    EXPECT_TRUE (dynamic_cast<juce::ToggleButton&> (named ("Preview sound")).getToggleState());

    // Off by default; says what it does and that live MIDI is not touched.
    auto& align = dynamic_cast<juce::ToggleButton&> (named ("Align notes to the voice"));
    EXPECT_FALSE (align.getToggleState());
    EXPECT_EQ (align.getDescription(), align.getTooltip());
    EXPECT_TRUE (align.getTooltip().contains ("where you sang it"));
    EXPECT_TRUE (align.getTooltip().contains ("Live MIDI output is unaffected"));
    align.setToggleState (true, juce::sendNotificationSync);
    EXPECT_EQ (processor.parameters.getRawParameterValue ("align")->load(), 1.0f);
    processor.parameters.getParameter ("align")->setValueNotifyingHost (0.0f);
    pump();
    EXPECT_FALSE (align.getToggleState());
}

TEST_F (SettingsPanelTest, PitchBendControlsAreBoundToTheirParameters)
{
    auto& body = *panel.getViewedComponent();
    auto& pitchBend = dynamic_cast<juce::ToggleButton&> (named ("Pitch bend"));
    auto* range = dynamic_cast<juce::ComboBox*> (findComponent (body,
                                                                [] (juce::Component& c) {
                                                                    return dynamic_cast<juce::ComboBox*> (&c) != nullptr
                                                                           && c.getTitle() == "Bend range";
                                                                }));
    ASSERT_NE (range, nullptr);

    // Off by default, at the General MIDI range; each says what it does and what to set on a synth
    // that ignores the range LumMIDI announces.
    EXPECT_FALSE (pitchBend.getToggleState());
    // Zero stands for bending switched off, even though the range box already shows 2 semitones.
    EXPECT_EQ (processor.bendSemitones(), 0);
    EXPECT_EQ (range->getText(), "2 semitones");
    // Both are cast to Component because a braced list in a range-for needs one common type; the
    // tooltip interface is then reached by a cross-cast.
    for (auto* control : { static_cast<juce::Component*> (&pitchBend), static_cast<juce::Component*> (range) })
    {
        const auto help = dynamic_cast<juce::SettableTooltipClient*> (control)->getTooltip();
        EXPECT_EQ (control->getDescription(), help);
        EXPECT_TRUE (help.contains ("ignores") && help.contains ("same number of semitones")) << help;
    }
    EXPECT_TRUE (pitchBend.getTooltip().contains ("channel 1"));

    const auto names = lum::params::choiceNames (lum::params::bendRange);
    ASSERT_EQ (range->getNumItems(), names.size());
    for (auto i = 0; i < names.size(); ++i)
        EXPECT_EQ (range->getItemText (i), names[i]);

    // Control to parameter.
    pitchBend.setToggleState (true, juce::sendNotificationSync);
    EXPECT_EQ (processor.parameters.getRawParameterValue ("pitchBend")->load(), 1.0f);
    const struct
    {
        int item;
        int semitones;
    } choices[] { { 3, 24 }, { 4, 48 }, { 2, 12 }, { 1, 2 } };
    // Needs pitch bend on, as set above, or every result would be 0. The order starts away from
    // the default item 1 and never repeats an item, so each step is a real change; selecting the
    // current id again would send no notification.
    for (const auto& c : choices)
    {
        range->setSelectedId (c.item, juce::sendNotificationSync);
        EXPECT_EQ (processor.bendSemitones(), c.semitones) << range->getText();
    }

    // Parameter to control.
    auto* parameter = processor.parameters.getParameter ("bendRange");
    // Index 1 is the second choice, 12 semitones, and differs from the 2 semitones the loop ended
    // on, so the box has to follow.
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (1.0f));
    processor.parameters.getParameter ("pitchBend")->setValueNotifyingHost (0.0f);
    pump();
    EXPECT_EQ (range->getText(), "12 semitones");
    EXPECT_FALSE (pitchBend.getToggleState());
    EXPECT_EQ (processor.bendSemitones(), 0);
}
