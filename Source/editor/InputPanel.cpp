/*
 * Turns the processor's level and pitch meters into the values of the input strip, then draws
 * them. measure() stores the rounded level and pitch, and statusText() and paint() read those
 * stored values, so the two show what the last tick found. Its result lets the caller skip
 * repaints in which nothing visible moved.
 */
#include "InputPanel.h"

#include "EditorLook.h"
#include "LumMIDIProcessor.h"

#include <cmath>

namespace lumui
{

namespace
{
// The level shown moves in 0.5 dB steps, so small fluctuations do not repaint the input panel.
float quantisedLevel (float db)
{
    // Doubling, rounding and halving gives the steps: -42.3 becomes -84.6, then -85, then -42.5. A
    // level that is not finite becomes -120, so it cannot upset the comparisons in measure().
    return std::isfinite (db) ? std::round (db * 2.0f) * 0.5f : -120.0f;
}
} // namespace

bool InputPanel::measure (bool audioRunning)
{
    JUCE_ASSERT_MESSAGE_THREAD

    const auto previousDb = inputDb_;
    const auto previousPitch = livePitch_;

    inputDb_ = audioRunning ? quantisedLevel (processor_.inputDb.load()) : -120.0f;
    const auto detectedPitch = processor_.detectedPitch.load();
    const auto pitchConfidence = processor_.confidence.load();

    const auto confidenceNeeded = processor_.values.raw (lum::params::confidence);
    const auto shown = audioRunning && std::isfinite (detectedPitch) && detectedPitch >= 0.0f && detectedPitch <= 127.0f
                       && pitchConfidence >= confidenceNeeded;
    livePitch_ = shown ? std::nearbyint (detectedPitch) : -1.0f;

    const auto thresholdNow = processor_.values.raw (lum::params::threshold);
    // Rounded levels differ by at least 0.5, so the limit of 0.45 catches a single step and leaves
    // room for float error. The threshold counts as well, since moving it can change the status
    // with the level at rest.
    const auto moved =
        thresholdNow != lastThreshold_ || livePitch_ != previousPitch || std::abs (inputDb_ - previousDb) > 0.45f;
    lastThreshold_ = thresholdNow;
    return moved;
}

juce::String InputPanel::statusText (const lum::TakeSnapshot& take, bool audioRunning, bool transcribing) const
{
    if (! audioRunning)
        return "No audio";
    if (take.overflow)
        return "Take full - save";
    if (take.recording)
        return "Recording";
    if (transcribing)
        return "Transcribing";
    if (take.playing)
        return "Playing take";
    // The live states below are reached only while the take is empty.
    if (! take.notes.empty())
        return "Take ready";
    if (processor_.values.raw (lum::params::threshold) > inputDb_)
        return "No input";
    if (livePitch_ >= 0.0f)
        return "Pitch detected";
    return "Finding pitch";
}

void InputPanel::paint (juce::Graphics& g, juce::Rectangle<int> bounds, const lum::TakeSnapshot& take,
                        bool audioRunning, bool transcribing) const
{
    // The three readouts take fixed widths from the right, 293 in all, and the meter gets the
    // rest.
    auto inner = bounds.reduced (16, 9);
    const auto pitchColumn = inner.removeFromRight (73);
    const auto capturedColumn = inner.removeFromRight (94);
    const auto statusColumn = inner.removeFromRight (126);
    const auto meterColumn = inner;

    text (g, "LIVE PITCH", pitchColumn.withHeight (15), 9.0f, muted, centredRight);
    const auto live = livePitch_ >= 0.0f;
    number (g, live ? noteName (juce::roundToInt (livePitch_)) : "--", pitchColumn.withTrimmedTop (16), 24.0f,
            live ? green : muted, centredRight);

    text (g, "CAPTURED", capturedColumn.withHeight (15), 9.0f, muted, centred);
    const auto captured = lastPitch (take);
    number (g, captured >= 0 ? noteName (captured) : "--", capturedColumn.withTrimmedTop (16), 24.0f,
            captured >= 0 ? green : muted, centred);

    text (g, statusText (take, audioRunning, transcribing), statusColumn.reduced (10, 0), 12.0f,
          ! audioRunning ? plum : (take.recording || take.overflow ? green : muted), centredLeft);

    const auto labelHeight = std::min (18, inner.getHeight());
    const auto label = meterColumn.withHeight (labelHeight);
    text (g, "MIC INPUT", label, 9.0f, muted, centredLeft);
    number (g, inputDb_ > -90.0f ? general (inputDb_) + " dB" : juce::String ("-- dB"), label, 10.0f, muted,
            centredRight);

    const juce::Rectangle<float> bar { (float) meterColumn.getX(), (float) (bounds.getY() + labelHeight + 20),
                                       (float) meterColumn.getWidth(), 5.0f };
    g.setColour (line);
    g.fillRoundedRectangle (bar, 2.0f);
    g.setColour (green);
    // The bar runs from -60 dB (empty) to 0 dB (full), so -15 dB fills three quarters. Without the
    // limit the resting -120 would give a negative width.
    g.fillRoundedRectangle (bar.withWidth (bar.getWidth() * juce::jlimit (0.0f, 1.0f, (inputDb_ + 60.0f) / 60.0f)),
                            2.0f);
}

} // namespace lumui
