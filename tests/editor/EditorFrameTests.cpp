// The editor's frame: layout arithmetic, the settings panel's place and layout, and what the
// window shows in its pixels (buttons, meter, status and transport texts, helper line).

#include "EditorHarness.h"

using namespace edtest;

namespace
{
using Rect = juce::Rectangle<int>;

// A panel's 1-px outline lies exactly on the edges of `r`: on the outline pixels and not beside them.
::testing::AssertionResult outlineAt (const juce::Image& image, Rect r)
{
    auto isLine = [&] (int x, int y) { return near (image.getPixelAt (x, y), colours::line); };
    const auto cx = r.getCentreX();
    const auto cy = r.getCentreY();
    // One point in the middle of each edge and its neighbour just outside. getBottom() and
    // getRight() lie one past the last pixel: for { 20, 82, 860, 64 } the bottom line is at y 145
    // and the point outside it at y 146.
    const struct
    {
        const char* edge;
        int x, y, outsideX, outsideY;
    } edges[] {
        { "top", cx, r.getY(), cx, r.getY() - 1 },
        { "bottom", cx, r.getBottom() - 1, cx, r.getBottom() },
        { "left", r.getX(), cy, r.getX() - 1, cy },
        { "right", r.getRight() - 1, cy, r.getRight(), cy },
    };

    // An edge fails in two ways: its own pixel isn't the line colour, or the pixel outside is. The
    // second catches an outline that is too thick or 1 px too far out.
    for (const auto& e : edges)
        if (! isLine (e.x, e.y) || isLine (e.outsideX, e.outsideY))
            return ::testing::AssertionFailure() << "no outline on the " << e.edge << " edge of " << r.toString();

    return ::testing::AssertionSuccess();
}

const char* const hint = "Drag MIDI to an FL Studio instrument. Place its pattern in the Playlist.";
} // namespace

//==============================================================================
class EditorFrame : public EditorTest
{
protected:
    void SetUp() override
    {
        EditorTest::SetUp();
        openEditor();
    }
};

TEST_F (EditorFrame, LayoutWithThePanelClosedMatchesTheDesign)
{
    // The figures fit together and change together: margins of 20 px leave 20 to 880 across, and
    // the roll ends at 230 + 322 = 552, 10 px above the Drag and Save buttons at 562.
    EXPECT_EQ (editor().getBounds(), Rect (0, 0, 900, 650));
    EXPECT_EQ (button ("Settings").getBounds(), Rect (788, 28, 92, 36));
    EXPECT_EQ (button ("Record").getBounds(), Rect (20, 158, 154, 60));
    EXPECT_EQ (button ("Play").getBounds(), Rect (186, 165, 84, 46));
    EXPECT_EQ (button ("New take").getBounds(), Rect (278, 165, 100, 46));
    EXPECT_EQ (button ("Drag MIDI").getBounds(), Rect (20, 562, 116, 42));
    EXPECT_EQ (button ("Save MIDI").getBounds(), Rect (144, 562, 112, 42));
    EXPECT_EQ (roll().getBounds(), Rect (20, 230, 860, 322));
    // Visibility is asked of the settings view itself, which exists from the start and is only
    // hidden while the panel is closed.
    EXPECT_FALSE (settingsView().isVisible());

    const auto image = render();
    keepScreenshot (image, "editor-900x650-empty");

    // The input panel's outline, the transport text and the helper line sit in their rectangles.
    EXPECT_TRUE (outlineAt (image, { 20, 82, 860, 64 }));
    EXPECT_TRUE (textShown (image, { 396, 163, 466, 26 }, "Ready when you are", plainFont (12), colours::muted,
                            colours::background, juce::Justification::centredLeft));
    EXPECT_TRUE (textShown (image, { 396, 188, 466, 30 }, "0 notes  /  0.0 beats  /  120 BPM", monoFont (12),
                            colours::ink, colours::background, juce::Justification::centredLeft));
    EXPECT_TRUE (helperShown (image, { 274, 562, 606, 53 }, hint, colours::muted));

    // The brand lines beside the name and the footer.
    EXPECT_TRUE (textShown (image, { 164, 20, 608, 26 }, "Orbelle Co: Project Solvane", plainFont (13), colours::ink,
                            colours::background, juce::Justification::centredLeft));
    EXPECT_TRUE (textShown (image, { 164, 46, 608, 26 }, "Voice to MIDI recorder", plainFont (11), colours::muted,
                            colours::background, juce::Justification::centredLeft));
    EXPECT_TRUE (textShown (image, { 22, 628, 270, 14 }, "MONOPHONIC  /  VOICE TO MIDI", plainFont (9), colours::muted,
                            colours::background, juce::Justification::centredLeft));
}

TEST_F (EditorFrame, OpeningTheSettingsPanelShortensTheRollAndLaysOutTheGrid)
{
    click (button ("Settings"));

    EXPECT_TRUE (button ("Settings").getToggleState());
    EXPECT_TRUE (settingsView().isVisible());
    // The view shows whole rows of 54 px: three of them in the 186 px the panel has inside.
    EXPECT_EQ (settingsView().getBounds(), Rect (30, 358, 840, 162));
    auto* body = settingsView().getViewedComponent();
    ASSERT_NE (body, nullptr);
    EXPECT_EQ (body->getWidth(), 826);
    // Six rows of 54 px, twice what the view can show at this size, so the panel has to scroll
    // even in the default window.
    EXPECT_EQ (body->getHeight(), 324);
    // The roll gives up the panel's room: it now ends at 230 + 110 = 340, 10 px above the panel at
    // 350, while the top row of buttons stays where it was.
    EXPECT_EQ (roll().getBounds(), Rect (20, 230, 860, 110));
    EXPECT_EQ (button ("Record").getBounds(), Rect (20, 158, 154, 60));

    // Three columns of 275 px, each control 261 px wide.
    const struct
    {
        const char* name;
        Rect bounds;
    } sliders[] {
        { "Note stability", { 6, 18, 261, 32 } },   { "Input gain", { 281, 18, 261, 32 } },
        { "Sensitivity", { 556, 18, 261, 32 } },    { "Pitch confidence", { 6, 72, 261, 32 } },
        { "Note smoothing", { 281, 72, 261, 32 } }, { "Note release", { 556, 72, 261, 32 } },
        { "Fallback tempo", { 6, 126, 261, 32 } },
    };
    // The columns start at x 6, 281 and 556. In every row of 54 px the caption takes the first 18
    // px and the slider the next 32, so the sliders are at y 18, 72 and 126.
    for (const auto& s : sliders)
    {
        // The type is checked along with the name, so another component with the same name can't
        // be taken for the slider.
        auto* slider = dynamic_cast<juce::Slider*> (
            findComponent (*body, [&] (juce::Component& c)
                           { return dynamic_cast<juce::Slider*> (&c) != nullptr && c.getName() == s.name; }));
        ASSERT_NE (slider, nullptr) << s.name;
        EXPECT_EQ (slider->getBounds(), s.bounds) << s.name;
        auto* caption = findComponent (*body,
                                       [&] (juce::Component& c) {
                                           return dynamic_cast<juce::Label*> (&c) != nullptr
                                                  && dynamic_cast<juce::Label&> (c).getText() == s.name;
                                       });
        ASSERT_NE (caption, nullptr) << s.name;
        // The caption sits directly on its slider, equally wide: for "Note stability" at y 18 it
        // is { 6, 0, 261, 18 }.
        EXPECT_EQ (caption->getBounds(), s.bounds.withY (s.bounds.getY() - 18).withHeight (18)) << s.name;
    }

    // Combo boxes are looked up by their accessible title, not by name as the sliders are, so a
    // changed title makes this return nullptr.
    auto combo = [&] (const char* title)
    {
        return findComponent (*body, [&] (juce::Component& c)
                              { return dynamic_cast<juce::ComboBox*> (&c) != nullptr && c.getTitle() == title; });
    };
    ASSERT_NE (combo ("Key"), nullptr);
    ASSERT_NE (combo ("Scale"), nullptr);
    // A combo box is 26 px high and centred in the 32 px a slider would have: 126 + (32 - 26) / 2
    // = 129.
    EXPECT_EQ (combo ("Key")->getBounds(), Rect (281, 129, 261, 26));
    EXPECT_EQ (combo ("Scale")->getBounds(), Rect (556, 129, 261, 26));
    // The switches are 30 px high and centred in their row: the fourth row starts at 162, and 162
    // + (54 - 30) / 2 = 174.
    EXPECT_EQ (named ("Hear mic input").getBounds(), Rect (6, 174, 401, 30));
    EXPECT_EQ (named ("Preview sound").getBounds(), Rect (419, 174, 401, 30));
    EXPECT_EQ (named ("Align notes to the voice").getBounds(), Rect (6, 228, 401, 30));
    // The last row starts at 270 and has captions, so its controls are centred in the 32 px from y
    // 288: the switch at 289 and the combo box at 291.
    EXPECT_EQ (named ("Pitch bend").getBounds(), Rect (6, 289, 401, 30));
    ASSERT_NE (combo ("Bend range"), nullptr);
    EXPECT_EQ (combo ("Bend range")->getBounds(), Rect (419, 291, 261, 26));

    const auto image = render();
    keepScreenshot (image, "editor-900x650-settings");
    EXPECT_TRUE (outlineAt (image, { 20, 350, 860, 202 }));

    // Toggled on: the Settings button is filled with the toggled colour and outlined in plum.
    EXPECT_TRUE (near (image.getPixelAt (795, 46), colours::toggled))
        << image.getPixelAt (795, 46).toDisplayString (false);
    // The point is in the middle of the button's top edge, 1 px below y 28. The tolerance is much
    // wider than for the fill, so a blended outline pixel still passes.
    EXPECT_TRUE (near (image.getPixelAt (834, 29), colours::plum, 40));

    click (button ("Settings"));
    EXPECT_FALSE (settingsView().isVisible());
    EXPECT_EQ (roll().getBounds(), Rect (20, 230, 860, 322));
    const auto closed = render();
    EXPECT_TRUE (near (closed.getPixelAt (795, 46), colours::raised));
    // y 500 was inside the open panel, which reached from 350 to 552. The canvas colour there
    // shows that the roll is drawn again over the whole height, not just laid out.
    EXPECT_TRUE (near (closed.getPixelAt (300, 500), colours::canvas, 12)) << "the roll covers the panel's place";
}

TEST_F (EditorFrame, AtTheMinimumSizeThePanelScrollsAndTheRollKeepsItsRoom)
{
    editor().setSize (720, 500);
    click (button ("Settings"));

    // At 720 x 500 the panel is 70 px high, from 332 to 402. Its edges take 16 px, which leaves
    // exactly one row of 54 px.
    EXPECT_EQ (settingsView().getHeight(), 54);
    EXPECT_EQ (settingsView().getBounds(), Rect (30, 340, 660, 54));
    EXPECT_EQ (roll().getBounds(), Rect (20, 230, 680, 92));
    EXPECT_EQ (settingsView().getViewedComponent()->getHeight(), 324);
    EXPECT_TRUE (settingsView().getVerticalScrollBar().isVisible());
    EXPECT_FALSE (settingsView().getHorizontalScrollBar().isVisible());

    // The position is far past the end on purpose: the view has to stop at 324 - 54 = 270, the top
    // of the sixth and last row.
    settingsView().setViewPosition (0, 1000);
    EXPECT_EQ (settingsView().getViewPositionY(), 324 - 54);

    const auto image = render();
    keepScreenshot (image, "editor-720x500-settings");
    EXPECT_TRUE (outlineAt (image, { 20, 332, 680, 70 }));
}

// At the default and the smallest size, wherever the panel is scrolled to (by the wheel or by
// the scroll bar's arrows), every control is whole inside the view or out of it, never cut at
// the panel's edge, and every switch's text fits beside its tick; each switch is shown whole at
// some position. The pictures are kept with $LUM_EDITOR_SCREENSHOTS.
TEST_F (EditorFrame, EverySwitchIsReadableAndNoRowIsCutAtThePanelsEdge)
{
    const juce::StringArray switches { "Hear mic input", "Preview sound", "Align notes to the voice",
                                       "Align live MIDI (adds latency)", "Pitch bend" };
    for (const auto& [width, height] : { std::pair { 900, 650 }, { 720, 500 } })
    {
        SCOPED_TRACE (juce::String (width) + "x" + juce::String (height));
        editor().setSize (width, height);
        // The panel stays open from the first size to the second, and another click would close
        // it, so the button is only clicked while it is off.
        if (! button ("Settings").getToggleState())
            click (button ("Settings"));
        auto& view = settingsView();
        auto& body = *view.getViewedComponent();
        view.setViewPosition (0, 0);
        juce::StringArray seenWhole;

        // In the smaller window the view shows one row of six, so five moves of a single row reach
        // the last. The remaining steps check that the view stays there.
        for (auto step = 0; step < 7; ++step)
        {
            // The view area is in the body's coordinates, as are the bounds of the body's
            // children, so the two can be compared directly.
            const auto shown = view.getViewArea();
            SCOPED_TRACE (shown.getY());
            EXPECT_EQ (shown.getY() % 54, 0) << "the view stops at a row's top";

            for (auto* c : body.getChildren())
            {
                const auto bounds = c->getBounds();
                // Rectangles that only touch don't intersect, so a control that ends exactly where
                // the view begins counts as outside.
                EXPECT_TRUE (shown.contains (bounds) || ! shown.intersects (bounds))
                    << c->getName() << " " << bounds.toString() << " is cut at the edge of " << shown.toString();
                // Collected over all positions, because in the smaller window no single position
                // shows every switch.
                if (auto* toggle = dynamic_cast<juce::ToggleButton*> (c); toggle != nullptr && shown.contains (bounds))
                    seenWhole.addIfNotAlreadyThere (toggle->getButtonText());
            }

            keepScreenshot (render(), "settings-" + juce::String (width) + "x" + juce::String (height) + "-at-"
                                          + juce::String (shown.getY()));
            // The wheel and the scroll bar reach the view by different ways, and both have to stop
            // at whole rows, so the steps take turns between them.
            if (step % 2 == 0)
                turnWheel (view, -0.2f);
            else
                view.getVerticalScrollBar().moveScrollbarInSteps (1);
            pump (20); // the scroll bar tells the view asynchronously
        }
        EXPECT_EQ (view.getViewPositionY(), body.getHeight() - view.getHeight()) << "the last row is reached";

        for (const auto& name : switches)
        {
            EXPECT_TRUE (seenWhole.contains (name)) << name;
            auto& toggle = named (name);
            // JUCE's switch: its text at 15 pt right of a tick 1.1 font heights wide and 10 px more,
            // 2 px short of the switch's right edge.
            const auto room = (float) (toggle.getWidth() - juce::roundToInt (15.0f * 1.1f) - 10 - 2);
            EXPECT_LE (plainFont (15).getStringWidthFloat (name), room) << name;
        }
    }
}

// "Bend range" is greyed while "Pitch bend" is off, whoever switches it: a click, or the
// parameter set as a host or a loaded state sets it.
TEST_F (EditorFrame, BendRangeIsGreyedWhilePitchBendIsOff)
{
    click (button ("Settings"));
    auto* body = settingsView().getViewedComponent();
    // The combo box is found by its title and the label by its text. Both read "Bend range", so
    // each search also checks the type.
    auto* range =
        findComponent (*body, [] (juce::Component& c)
                       { return dynamic_cast<juce::ComboBox*> (&c) != nullptr && c.getTitle() == "Bend range"; });
    auto* caption = findComponent (*body,
                                   [] (juce::Component& c) {
                                       return dynamic_cast<juce::Label*> (&c) != nullptr
                                              && dynamic_cast<juce::Label&> (c).getText() == "Bend range";
                                   });
    ASSERT_NE (range, nullptr);
    ASSERT_NE (caption, nullptr);
    // A cast to a reference throws when the component isn't a toggle button, so a wrong type ends
    // the test here.
    auto& pitchBend = dynamic_cast<juce::ToggleButton&> (named ("Pitch bend"));
    auto* parameter = processor->parameters.getParameter ("pitchBend");

    EXPECT_FALSE (pitchBend.getToggleState()) << "off by default";
    EXPECT_FALSE (range->isEnabled());
    EXPECT_FALSE (caption->isEnabled());

    // The click is posted as a message and takes effect only while pump() runs the message loop.
    pitchBend.triggerClick();
    pump (50);
    EXPECT_TRUE (pitchBend.getToggleState());
    EXPECT_TRUE (range->isEnabled());
    EXPECT_TRUE (caption->isEnabled());

    // The value is in the normalised range of a host, 0 to 1, so for this switch 0 is off and 1 is
    // on. The button isn't touched: the greying has to follow the parameter.
    parameter->setValueNotifyingHost (0.0f);
    pump (100);
    EXPECT_FALSE (range->isEnabled());
    parameter->setValueNotifyingHost (1.0f);
    pump (100);
    EXPECT_TRUE (range->isEnabled());
}

TEST_F (EditorFrame, ThePanelHeightFollowsTheWindowWithinItsLimits)
{
    click (button ("Settings"));

    // Up to 202 px the panel takes the height that is left while the roll keeps 92 px: 500 - 430 =
    // 70, 560 - 430 = 130, 600 - 430 = 170. At 650 that would give 220, so the limit of 202
    // applies and the roll gets the rest.
    for (const auto& [height, panel] :
         { std::pair { 500, 70 }, { 560, 130 }, { 600, 170 }, { 650, 202 }, { 1100, 202 } })
    {
        editor().setSize (900, height);
        // The view inside the panel shows whole rows of 54 px.
        EXPECT_EQ (settingsView().getHeight(), (panel - 16) / 54 * 54) << height;
        // Adds up the window from the roll down: a gap of 10, the panel, a gap of 10, 68 px for
        // the bottom row and footer, and the margin of 20. At 650 that is 340 + 10 + 202 + 10 + 68
        // = 630.
        EXPECT_EQ (roll().getBottom() + 10 + panel + 10 + 68, height - 20) << height;
    }
}

TEST_F (EditorFrame, ButtonsCarryTheirTooltipsAndAccessibleTexts)
{
    EXPECT_EQ (editor().getTitle(), "LumMIDI voice to MIDI recorder");
    EXPECT_EQ (editor().getDescription(), "Record a sung melody, audition it, then drag or save a MIDI take.");
    EXPECT_EQ (button ("Record").getComponentID(), "record");

    // The description is what a screen reader is given. It has to equal the tooltip, so the two
    // texts can only be changed together.
    for (const auto* name : { "Record", "Play", "New take", "Save MIDI", "Settings", "Drag MIDI" })
    {
        auto& b = button (name);
        EXPECT_TRUE (b.getTooltip().isNotEmpty()) << name;
        EXPECT_EQ (b.getDescription(), b.getTooltip()) << name;
    }
    EXPECT_TRUE (button ("Drag MIDI").getTooltip().contains ("Channel Rack"));
    EXPECT_EQ (roll().getDescription(),
               "Live piano roll. Notes appear as you sing. Scroll horizontally to inspect a longer take.");
    // The roll doesn't take the keyboard focus, so clicking it can't draw key presses away from
    // the rest of the window.
    EXPECT_FALSE (roll().getWantsKeyboardFocus());
}

//==============================================================================
TEST_F (EditorFrame, ThePrimaryButtonIsGreenWithARecordOrStopSymbol)
{
    auto image = render();
    // Body green, the symbol dark: a circle leaves its box corner green.
    EXPECT_TRUE (near (image.getPixelAt (30, 165), colours::green));
    // The symbol's centre is at 56, 188. The next point is 5 px up and left of it, about 7 px
    // away: outside the circle, but inside a square of the symbol's size. That one pixel tells the
    // two shapes apart.
    EXPECT_TRUE (near (image.getPixelAt (56, 188), colours::background, 8));
    EXPECT_TRUE (near (image.getPixelAt (51, 183), colours::green, 8));

    auto& record = button ("Record");
    // The text is set by hand and drawn without a tick in between, because the window's own tick
    // sets this text as well.
    record.setButtonText ("Stop");
    image = render();
    EXPECT_FALSE (near (image.getPixelAt (51, 183), colours::green, 40)) << "a square fills its corner";
    EXPECT_TRUE (near (image.getPixelAt (56, 188), colours::background, 8));

    // The symbol is chosen by the button's exact text, capital letter included. A translated or
    // reworded label would show the circle.
    record.setButtonText ("stop");
    image = render();
    EXPECT_TRUE (near (image.getPixelAt (51, 183), colours::green, 8)) << "only \"Stop\" makes the square";

    // Disabled, the primary button loses its green.
    record.setEnabled (false);
    image = render();
    EXPECT_TRUE (near (image.getPixelAt (30, 165), colours::panel));
    // 1 px below the top edge, about half way along the button, where the disabled outline runs.
    // The wide tolerance allows for a blended pixel.
    EXPECT_TRUE (near (image.getPixelAt (96, 159), colours::line, 40));
}

TEST_F (EditorFrame, ButtonsThatCannotActAreDrawnDisabled)
{
    const auto image = render();
    // No take has been recorded or loaded yet, so these four have nothing to act on.
    for (const auto* name : { "Play", "New take", "Save MIDI", "Drag MIDI" })
    {
        auto& b = button (name);
        EXPECT_FALSE (b.isEnabled()) << name;
        // 5 px in from the left edge at half height is inside the outline and left of the text, so
        // the pixel shows the plain fill.
        EXPECT_TRUE (near (image.getPixelAt (b.getX() + 5, b.getBounds().getCentreY()), colours::panel)) << name;
    }
    auto& settings = button ("Settings");
    EXPECT_TRUE (near (image.getPixelAt (settings.getX() + 5, settings.getBounds().getCentreY()), colours::raised));
}

TEST_F (EditorFrame, TheMeterSpansMinusSixtyToZeroDecibels)
{
    // Draws the window anew on each call and reads the bar at a fraction of its 535 px, so the
    // caller has to tick() first for a new level to show.
    auto barPixel = [&] (float fraction)
    {
        const auto image = render();
        return image.getPixelAt (36 + (int) (535.0f * fraction), 122);
    };

    // Both levels leave the bar empty, but only the first has no reading: -60 dB is the bottom of
    // the scale and is still shown as a number.
    for (const auto& [db, label] : { std::pair { -120.0f, "-- dB" }, { -60.0f, "-60 dB" } })
    {
        processor->inputDb = db;
        tick();
        EXPECT_TRUE (near (barPixel (0.02f), colours::line)) << db;
        EXPECT_TRUE (near (barPixel (0.98f), colours::line)) << db;
        EXPECT_TRUE (textShown (render(), { 471, 91, 100, 18 }, label, monoFont (10), colours::muted, colours::panel,
                                juce::Justification::centredRight))
            << label;
    }

    // The bar is filled to (60 - 30.2) / 60, just under 50%, so it is green at 45% and empty at
    // 55%. The label goes to the nearest half decibel, -30.0, and leaves out the zero.
    processor->inputDb = -30.2f;
    tick();
    EXPECT_TRUE (near (barPixel (0.45f), colours::green));
    EXPECT_TRUE (near (barPixel (0.55f), colours::line));
    EXPECT_TRUE (textShown (render(), { 471, 91, 100, 18 }, "-30 dB", monoFont (10), colours::muted, colours::panel,
                            juce::Justification::centredRight));

    // The nearest half decibel to -12.3 is -12.5, so here the decimal is shown.
    processor->inputDb = -12.3f;
    tick();
    EXPECT_TRUE (textShown (render(), { 471, 91, 100, 18 }, "-12.5 dB", monoFont (10), colours::muted, colours::panel,
                            juce::Justification::centredRight));

    // A level above 0 dB fills the bar just as 0 dB does and must not run past its end.
    for (const auto db : { 0.0f, 6.0f })
    {
        processor->inputDb = db;
        tick();
        EXPECT_TRUE (near (barPixel (0.02f), colours::green)) << db;
        EXPECT_TRUE (near (barPixel (0.99f), colours::green, 40)) << db;
    }
    keepScreenshot (render(), "editor-meter-full");
}

TEST_F (EditorFrame, TheStatusTextSaysWhatApplies)
{
    const Rect status { 581, 91, 106, 46 };
    auto shows = [&] (const char* text, juce::Colour colour)
    {
        return textShown (render(), status, text, plainFont (12), colour, colours::panel,
                          juce::Justification::centredLeft);
    };

    EXPECT_TRUE (shows ("No input", colours::muted)) << "before any audio the level is -120 dB";

    // The level is now above the threshold but no pitch has been found, which is the state between
    // "No input" and "Pitch detected".
    processor->inputDb = -20.0f;
    tick();
    EXPECT_TRUE (shows ("Finding pitch", colours::muted));

    // Note 69 is A4. The confidence is set along with the pitch, since the pair stands for one
    // measurement.
    processor->detectedPitch = 69.0f;
    processor->confidence = 0.9f;
    tick();
    EXPECT_TRUE (shows ("Pitch detected", colours::muted));
    keepScreenshot (render(), "editor-pitch-detected");
    EXPECT_TRUE (textShown (render(), { 791, 107, 73, 30 }, "A4", monoFont (24), colours::green, colours::panel,
                            juce::Justification::centredRight));

    // The parameter takes a normalised value, and 1 is the top of its range. The level of -20 dB
    // now lies below the threshold, so the status goes back to "No input" although pitch and
    // confidence are unchanged.
    processor->parameters.getParameter ("threshold")->setValueNotifyingHost (1.0f); // -12 dB
    tick();
    EXPECT_TRUE (shows ("No input", colours::muted));

    // The threshold is still at -12 dB, so this also shows that a finished take comes before "No
    // input" in the status. The note in the field at x 697 is the take's E4, not the live pitch at
    // x 791.
    loadTake (*processor, { { 64, 0.0, 1.0 } }, 4.0);
    tick();
    EXPECT_TRUE (shows ("Take ready", colours::muted));
    EXPECT_TRUE (textShown (render(), { 697, 107, 94, 30 }, "E4", monoFont (24), colours::green, colours::panel,
                            juce::Justification::centred));
    // One note is written in the singular, while zero notes take the plural.
    EXPECT_TRUE (textShown (render(), { 396, 188, 466, 30 }, "1 note  /  4.0 beats  /  120 BPM", monoFont (12),
                            colours::ink, colours::background, juce::Justification::centredLeft));

    // The last argument marks the take as full. That alone decides the status: the take has no
    // notes and still asks to be saved, in green. The tempo keeps its decimal, where 120 is shown
    // without one.
    loadTake (*processor, {}, 0.0, 97.3, true);
    tick();
    keepScreenshot (render(), "editor-take-full");
    EXPECT_TRUE (shows ("Take full - save", colours::green));
    EXPECT_TRUE (textShown (render(), { 396, 188, 466, 30 }, "0 notes  /  0.0 beats  /  97.3 BPM", monoFont (12),
                            colours::ink, colours::background, juce::Justification::centredLeft));
}

TEST_F (EditorFrame, ANarrowWindowUsesTheSmallerDetailLine)
{
    // The text has 740 - 18 - 396 = 326 px here, against 466 in the default window, and the detail
    // line is drawn at 10 pt instead of 12.
    editor().setSize (760, 560);
    tick();
    // The transport text starts at 396 and ends 18 px before the row's end at 740.
    EXPECT_TRUE (textShown (render(), { 396, 188, 326, 30 }, "0 notes  /  0.0 beats  /  120 BPM", monoFont (10),
                            colours::ink, colours::background, juce::Justification::centredLeft));
}

TEST_F (EditorFrame, TheWindowOpensOnTheDesktopWithinItsSizeLimits)
{
    showOnDesktop();
    // A component has a peer only while it is in a window on the desktop, so this proves that a
    // real window was opened.
    ASSERT_NE (editor().getPeer(), nullptr);
    EXPECT_TRUE (editor().isShowing());
    EXPECT_TRUE (editor().isResizable());

    auto* limits = editor().getConstrainer();
    ASSERT_NE (limits, nullptr);
    EXPECT_EQ (limits->getMinimumWidth(), 720);
    EXPECT_EQ (limits->getMinimumHeight(), 500);
    EXPECT_EQ (limits->getMaximumWidth(), 1600);
    EXPECT_EQ (limits->getMaximumHeight(), 1100);

    // The largest size the limits allow. pump() gives the window system time to deliver the resize
    // before the layout is read.
    editor().setSize (1600, 1100);
    pump (50);
    // The roll takes all the extra room: 1600 - 40 = 1560 px wide, and with the panel closed it
    // ends 10 + 68 + 20 px above the window's bottom, at 1002, which makes it 772 px high.
    EXPECT_EQ (roll().getBounds(), Rect (20, 230, 1560, 772));
    const auto image = render();
    keepScreenshot (image, "editor-1600x1100-empty");
    EXPECT_TRUE (outlineAt (image, { 20, 82, 1560, 64 }));
    // The same pixel as in the default window: Record stays at the top left whatever the window's
    // size.
    EXPECT_TRUE (near (image.getPixelAt (30, 165), colours::green));
}
