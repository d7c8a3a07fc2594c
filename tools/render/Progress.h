#pragma once

#include <juce_core/juce_core.h>

namespace lumrender
{

// A one-line progress bar on standard error, redrawn in place, for inputs long enough to wait
// for. It draws only when standard error is a terminal and it was not silenced.
class ProgressBar
{
public:
    static constexpr double minimumSeconds = 5.0;

    ProgressBar (juce::int64 totalSamples, double sampleRate, bool silenced);
    ~ProgressBar();

    bool isShown() const noexcept { return shown_; }

    void update (juce::int64 samplesDone);

    // Removes the bar, leaving the cursor at the start of an empty line.
    void finish();

    // The line drawn for `samplesDone` (without the leading carriage return).
    static juce::String line (juce::int64 samplesDone, juce::int64 totalSamples, double sampleRate);

private:
    juce::int64 total_;
    double rate_;
    bool shown_;
    int lastPermille_ = -1;
};

} // namespace lumrender
