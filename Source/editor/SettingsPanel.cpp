/*
 * Builds the controls on one body component, ties each to its parameter and lays them out in rows.
 * The constructor sets the look and attaches the body, then runs each slider and combo box through
 * its setup method and each switch through attachToggle; from then on the attachments carry values
 * both ways between controls and parameters. Controls have no bounds until the first layoutBody
 * call, which a width change must repeat. Scrolling comes back through visibleAreaChanged, which
 * snaps the view to whole rows using the row top it last stored.
 */
#include "SettingsPanel.h"

#include "EditorLook.h"
#include "LumMIDIProcessor.h"

#include <algorithm>

namespace lumui
{

// The order matters: the look is set and the body is inside the viewport before any control is
// made, so each control finds that look through its parents. The parameter tree is held by
// reference and must outlive the panel.
SettingsPanel::SettingsPanel (juce::AudioProcessorValueTreeState& parameters, juce::LookAndFeel& look)
    : parameters_ (parameters)
{
    JUCE_ASSERT_MESSAGE_THREAD

    setLookAndFeel (&look);
    // False leaves ownership with this class: the body is a member, and the viewport must not
    // delete it.
    setViewedComponent (&body_, false);
    // Vertical bar only. The body is laid out to the width given to layoutBody, so nothing is
    // meant to scroll sideways.
    setScrollBarsShown (true, false, false, false);

    // The suffix is put directly after the number, hence its leading space: 3 shows as "3 dB".
    setupSlider (gain_, gainLabel_, "Input gain", lum::params::inputGain, " dB",
                 "Raise or lower the microphone level before pitch detection and mic monitoring. Raise it for quiet "
                 "singing; too much gain also boosts room noise.");
    setupSlider (threshold_, thresholdLabel_, "Sensitivity", lum::params::threshold, " dB",
                 "Sets the minimum microphone level accepted as a note. Lower, more negative dB values catch quieter "
                 "singing but can admit noise; higher values reject quiet sounds.");
    setupSlider (confidence_, confidenceLabel_, "Pitch confidence", lum::params::confidence, {},
                 "Sets how certain pitch detection must be before accepting a note. Higher values reject uncertain "
                 "pitches but can miss soft or breathy notes; lower values accept more of them and more mistakes.");
    setupSlider (smoothing_, smoothingLabel_, "Note smoothing", lum::params::smoothing, " ms",
                 "Sets how long a pitch must remain stable before the first note starts after silence. Higher ms "
                 "rejects short false starts but delays that onset; lower ms starts sooner. Note stability controls "
                 "later pitch changes.");
    setupSlider (release_, releaseLabel_, "Note release", lum::params::release, " ms",
                 "Sets how long a detected note continues when input becomes too quiet or uncertain. Higher ms bridges "
                 "brief gaps but can join phrases; lower ms ends notes sooner and keeps short pauses.");
    setupSlider (stability_, stabilityLabel_, "Note stability", lum::params::stability, " %",
                 "Holds the note through small pitch wobbles. Lower for fast melodies. Higher values need stronger, "
                 "longer evidence before changing a held note; they do not add delay to the first note after silence.");
    setupSlider (tempo_, tempoLabel_, "Fallback tempo", lum::params::tempo, " BPM",
                 "Sets the recording tempo only when the host provides no valid tempo. Higher BPM fits more beats into "
                 "the same sung phrase. A take keeps the tempo captured when Record was pressed.");

    setupCombo (key_, keyLabel_, lum::params::key, "Key",
                "Chooses the root note used by the Major or Minor scale for newly detected notes. It has no effect in "
                "Chromatic mode and does not retune an existing take.");
    setupCombo (scale_, scaleLabel_, lum::params::scale, "Scale",
                "Chromatic keeps every semitone. Major and Minor move newly detected MIDI notes to the nearest note in "
                "the selected key. This changes MIDI notes, not your microphone audio or an existing take.");
    setupCombo (bendRange_, bendRangeLabel_, lum::params::bendRange, "Bend range",
                "Sets how far pitch bend reaches either side of a note while Pitch bend is on. LumMIDI announces this "
                "range to the synth when MIDI output starts and when it changes. If your synth ignores that, set its "
                "own pitch-bend range to the same number of semitones; 2 is the General MIDI default.");

    // The help text quotes the processor's own constant, so the number shown follows any change to
    // it.
    const auto latencyMs = juce::String (LumMIDIProcessor::alignedLatencyMs);
    const std::pair<juce::ToggleButton*, juce::String> toggleHelp[] {
        { &monitor_,
          "On: hear microphone audio through LumMIDI, including Input gain. Off: mute that audio while "
          "keeping pitch detection and MIDI recording active. Leave off if your DAW already monitors the mic "
          "to avoid doubling." },
        { &preview_, "On: hear LumMIDI's built-in instrument follow detected notes and Play. Off: silence that "
                     "instrument while MIDI output, recording and export keep working. This does not change the saved "
                     "MIDI." },
        { &align_, "On: each recorded note starts and ends where you sang it, not where LumMIDI was sure of it, so a "
                   "take dragged into a DAW needs no nudging. Applies from the next recorded note. Live MIDI output "
                   "is unaffected: it is always sent as soon as a note is detected." },
        { &alignLive_,
          "On: the live MIDI output is delayed by a fixed " + latencyMs
              + " ms and each note is sent that long after "
                "you sang it, and LumMIDI tells the host this latency so the DAW moves it back: MIDI recorded "
                "from a vocal track lands where it was sung. For recorded vocals in a DAW, not for playing a "
                "synth live while you sing. The sound you hear from LumMIDI is delayed too." },
        { &pitchBend_,
          "On: pitch bend on channel 1 follows your voice around each note (vibrato, scoops, glides), is centred "
          "before every note, and the take records it. Off: notes only, no pitch-bend messages. If your synth ignores "
          "the range LumMIDI announces, set its pitch-bend range to the same number of semitones as Bend range." },
    };

    for (const auto& [toggle, help] : toggleHelp)
    {
        body_.addAndMakeVisible (toggle);
        toggle->setWantsKeyboardFocus (true);
        toggle->setTooltip (help);
        toggle->setDescription (help);
    }

    attachToggle (monitor_, lum::params::monitor);
    attachToggle (preview_, lum::params::preview);
    attachToggle (align_, lum::params::align);
    attachToggle (alignLive_, lum::params::alignLive);
    attachToggle (pitchBend_, lum::params::pitchBend);

    // The range means nothing while pitch bend is off; the switch is set by its attachment (a
    // host, a loaded state) as by a click.
    pitchBend_.onStateChange = [this] { followPitchBendSwitch(); };
    // The attachment set the switch's initial state before the callback above was assigned, so
    // this call brings the range control in line with it. Hover and press changes also fire that
    // callback, so the method must stay cheap and harmless to repeat.
    followPitchBendSwitch();
}

// Greys out the range and its caption while the switch is off. The range keeps its attachment, so
// its value is kept and the host can still change it.
void SettingsPanel::followPitchBendSwitch()
{
    const auto on = pitchBend_.getToggleState();
    bendRange_.setEnabled (on);
    bendRangeLabel_.setEnabled (on);
}

int SettingsPanel::wholeRowsHeight (int available) noexcept
{
    // Integer division drops the part row: 200 gives 3 * 54 = 162, while 40 stays 40 and a
    // negative height becomes 0. The result is not capped at the body's height: 400 gives 378,
    // though the body is 324.
    return available >= rowHeight ? available / rowHeight * rowHeight : std::max (available, 0);
}

// Whatever moved the view (the wheel, the scroll bar's arrows or thumb, a program) leaves it at
// the top of a row: the next one in the direction it moved.
void SettingsPanel::visibleAreaChanged (const juce::Rectangle<int>& area)
{
    const auto y = area.getY();
    // Rounds up when moving down and down when moving up, so even a small wheel step reaches the
    // next row. From 54, a move to 60 gives (60 + 53) / 54 * 54 = 108; from 108, a move back to
    // 100 gives 54.
    const auto rowTop = y > shownRowTop_ ? (y + rowHeight - 1) / rowHeight * rowHeight : y / rowHeight * rowHeight;
    // Limits the target to the last position the body can scroll to. That is a row's top only if
    // the view's height is a whole number of rows: 324 - 162 = 162, the top of the fourth row.
    shownRowTop_ = std::min (rowTop, std::max (bodyHeight - getMaximumVisibleHeight(), 0));

    // Moving the view calls this method again. The nested call finds the view already at a row's
    // top and moves nothing, which ends the recursion.
    if (shownRowTop_ != y)
        setViewPosition (0, shownRowTop_);
}

// Detaches the body while it still exists, since members are destroyed before the viewport base,
// and lets go of the look, which belongs to the window.
SettingsPanel::~SettingsPanel()
{
    setViewedComponent (nullptr, false);
    setLookAndFeel (nullptr);
}

// A settings control and its caption share the name and the help text; the control's own
// tooltip setter is used (a combo box passes it on to its text area).
template <typename Control>
void SettingsPanel::addCaptioned (Control& control, juce::Label& label, const juce::String& name,
                                  const juce::String& help)
{
    // Joining the body comes first so that the control already has the panel's look when
    // setupSlider builds its value box.
    body_.addAndMakeVisible (control);
    body_.addAndMakeVisible (label);

    label.setText (name, juce::dontSendNotification);
    label.setFont (font (11.0f));
    label.setTooltip (help);
    label.setDescription (help);

    control.setName (name);
    control.setTitle (name);
    control.setDescription (help);
    control.setTooltip (help);
}

void SettingsPanel::setupSlider (juce::Slider& control, juce::Label& label, const juce::String& name,
                                 lum::params::Index parameter, const juce::String& suffix, const juce::String& help)
{
    addCaptioned (control, label, name, help);

    const auto id = lum::params::id (parameter);
    // Confidence needs the fraction, so 0.85 shows as "0.85"; the other sliders show whole
    // numbers, 3.4 as "3".
    const auto decimals = parameter == lum::params::confidence ? 2 : 0;
    control.setSliderStyle (juce::Slider::LinearHorizontal);
    control.setTextBoxStyle (juce::Slider::TextBoxRight, false, 68, 22);
    control.setTextValueSuffix (suffix);
    control.setNumDecimalPlacesToDisplay (decimals);
    // With its own wheel handling off, a slider passes the wheel on to the viewport, so scrolling
    // the panel over a slider cannot change a setting.
    control.setScrollWheelEnabled (false);
    control.setWantsKeyboardFocus (true);

    sliderAttachments_.push_back (std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (parameters_,
                                                                                                          id, control));

    // The attachment installs the parameter's own text conversion; the box shows the editor's format.
    control.textFromValueFunction = [decimals] (double v)
    { return decimals > 0 ? juce::String (v, decimals) : juce::String (juce::roundToInt (v)); };
    control.setTextValueSuffix (suffix);
    control.setNumDecimalPlacesToDisplay (decimals);
    // Assigning the text function does not redraw the box, so the text already there is refreshed
    // here. The function returns the bare number and the slider adds the suffix.
    control.updateText();
}

void SettingsPanel::setupCombo (juce::ComboBox& control, juce::Label& label, lum::params::Index parameter,
                                const juce::String& name, const juce::String& help)
{
    addCaptioned (control, label, name, help);
    // Items must be in the list before the attachment is made, because it selects the current
    // choice by position at once. Ids start at 1 since a combo box uses 0 for no selection.
    control.addItemList (lum::params::choiceNames (parameter), 1);

    comboAttachments_.push_back (std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (
        parameters_, lum::params::id (parameter), control));
}

void SettingsPanel::attachToggle (juce::ToggleButton& toggle, lum::params::Index parameter)
{
    // The attachment vectors are declared after the controls, so they are destroyed first and each
    // attachment can still unhook itself from a living control.
    buttonAttachments_.push_back (std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (
        parameters_, lum::params::id (parameter), toggle));
}

void SettingsPanel::layoutBody (int bodyWidth)
{
    body_.setSize (bodyWidth, bodyHeight);

    // At a width of 600, columns start at 6, 206 and 406 and each control is 186 wide, leaving a
    // 14 px gap between neighbours.
    const auto cw = bodyWidth / 3;
    const auto column = [cw] (int c) { return c * cw + 6; };
    const auto width = cw - 14;

    // Indexed by row, then column. The two empty cells of the last row are where the key and scale
    // boxes go, placed separately below because they are not sliders.
    const std::pair<juce::Slider*, juce::Label*> sliders[3][3] {
        { { &stability_, &stabilityLabel_ }, { &gain_, &gainLabel_ }, { &threshold_, &thresholdLabel_ } },
        { { &confidence_, &confidenceLabel_ }, { &smoothing_, &smoothingLabel_ }, { &release_, &releaseLabel_ } },
        { { &tempo_, &tempoLabel_ }, { nullptr, nullptr }, { nullptr, nullptr } },
    };

    for (auto r = 0; r < 3; ++r)
    {
        for (auto c = 0; c < 3; ++c)
        {
            const auto [slider, label] = sliders[r][c];

            if (slider == nullptr)
                continue;

            label->setBounds (column (c), r * 54, width, 18);
            slider->setBounds (column (c), r * 54 + 18, width, 32);
        }
    }

    // 108 is the top of the third row, 2 * 54. A box at 129 with height 26 is centred at 142,
    // level with the tempo slider beside it (126 plus half of 32). These numbers must change
    // together with rowHeight.
    keyLabel_.setBounds (column (1), 108, width, 18);
    key_.setBounds (column (1), 129, width, 26);
    scaleLabel_.setBounds (column (2), 108, width, 18);
    scale_.setBounds (column (2), 129, width, 26);

    // Two switches to a row, each 12 px below its row's top.
    const auto half = bodyWidth / 2;
    monitor_.setBounds (6, 3 * rowHeight + 12, half - 12, 30);
    preview_.setBounds (half + 6, 3 * rowHeight + 12, half - 12, 30);
    align_.setBounds (6, 4 * rowHeight + 12, half - 12, 30);
    alignLive_.setBounds (half + 6, 4 * rowHeight + 12, half - 12, 30);

    // The switch beside the range it bends by, level with the range's box under its caption, as
    // the key's box sits under its caption.
    const auto bendRow = 5 * rowHeight;
    pitchBend_.setBounds (6, bendRow + 19, half - 12, 30);
    bendRangeLabel_.setBounds (half + 6, bendRow, width, 18);
    bendRange_.setBounds (half + 6, bendRow + 21, width, 26);
}

} // namespace lumui
