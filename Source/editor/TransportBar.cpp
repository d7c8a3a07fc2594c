/*
 * Keeps the transport buttons in step with the take and draws the status text beside them. Both
 * update and paintInfo work from their arguments alone, so they agree only when given the same
 * take and flags, and update must run again whenever one of these changes.
 */
#include "TransportBar.h"

#include "EditorLook.h"

namespace lumui
{

TransportBar::TransportBar()
{
    JUCE_ASSERT_MESSAGE_THREAD

    record.setComponentID ("record");

    const std::pair<juce::TextButton*, const char*> buttonHelp[] {
        { &record,
          "Record a new take from your microphone. Recording replaces the current take. Press again to stop." },
        { &play,
          "Play the recorded MIDI take from the beginning; press again to stop. Enable Preview sound in Settings "
          "to hear LumMIDI's built-in instrument." },
        { &clear, "Clear the recorded notes and start a fresh take. Save or drag the current MIDI first if you want to "
                  "keep it." },
    };

    for (const auto& [button, help] : buttonHelp)
    {
        button->setTooltip (help);
        button->setDescription (help);
    }
}

void TransportBar::update (const lum::TakeSnapshot& take, bool audioRunning, bool transcribing)
{
    // While a file is transcribed, Record's place is its Stop.
    record.setButtonText (take.recording || transcribing ? "Stop" : "Record");
    play.setButtonText (take.playing ? "Stop" : "Play");

    const auto hasNotes = ! take.notes.empty();
    // Record also serves as Stop for a transcription, which needs no audio, so it stays usable
    // without it.
    record.setEnabled (audioRunning || transcribing);
    // take.playing is not tested, since Play must stay enabled to act as Stop.
    play.setEnabled (audioRunning && ! take.recording && ! transcribing && hasNotes);
    // The overflow flag alone is enough: such a take can be cleared even when it holds no notes.
    clear.setEnabled (! take.recording && ! transcribing && (hasNotes || take.overflow));
}

void TransportBar::paintInfo (juce::Graphics& g, juce::Rectangle<int> bounds, const lum::TakeSnapshot& take,
                              bool transcribing, bool audioRunning, const juce::String& problem, bool narrow)
{
    const auto r = bounds;

    if (transcribing)
    {
        // A transcription needs no audio, so it is told even while none runs.
        text (g, "Transcribing a recording. Escape cancels.", { r.getX(), r.getY() + 5, r.getWidth(), 26 }, 12.0f,
              green, centredLeft);
    }
    else if (audioRunning)
    {
        text (g, take.recording ? "Capturing your melody" : (take.playing ? "Listening back" : "Ready when you are"),
              { r.getX(), r.getY() + 5, r.getWidth(), 26 }, 12.0f, muted, centredLeft);
    }
    else
    {
        // Two lines when the window is too narrow for one.
        g.setFont (font (12.0f));
        g.setColour (plum);
        // The text may wrap to two lines and be squeezed to 90 % of its width to fit.
        g.drawFittedText (problem, { r.getX(), r.getY() + 1, r.getWidth(), 30 }, juce::Justification::centredLeft, 2,
                          0.9f);
    }

    const auto count = (int) take.notes.size();
    const auto detail = juce::String (count) + (count == 1 ? " note" : " notes") + "  /  "
                        + juce::String (take.lengthBeats, 1) + " beats  /  " + general (take.tempo) + " BPM";
    // This line starts 30 pixels down; in bounds less tall than that its height becomes 0 rather
    // than negative.
    number (g, detail, { r.getX(), r.getY() + 30, r.getWidth(), std::max (r.getHeight() - 30, 0) },
            narrow ? 10.0f : 12.0f, ink, centredLeft);
}

} // namespace lumui
