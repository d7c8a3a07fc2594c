#include "Progress.h"

#include <cstdio>
#include <unistd.h>

namespace lumrender
{
namespace
{
constexpr int barWidth = 30;

juce::String clockText (double seconds)
{
    const auto whole = (int) seconds;
    return juce::String (whole / 60) + ":" + juce::String (whole % 60).paddedLeft ('0', 2);
}

void writeToTerminal (const juce::String& text)
{
    std::fputs (text.toRawUTF8(), stderr);
    std::fflush (stderr);
}
} // namespace

ProgressBar::ProgressBar (juce::int64 totalSamples, double sampleRate, bool silenced)
    : total_ (totalSamples),
      rate_ (sampleRate),
      shown_ (! silenced && sampleRate > 0.0 && (double) totalSamples / sampleRate > minimumSeconds
              && isatty (STDERR_FILENO) != 0)
{
}

ProgressBar::~ProgressBar()
{
    finish();
}

juce::String ProgressBar::line (juce::int64 samplesDone, juce::int64 totalSamples, double sampleRate)
{
    const auto fraction =
        totalSamples > 0 ? juce::jlimit (0.0, 1.0, (double) samplesDone / (double) totalSamples) : 1.0;
    const auto filled = (int) (fraction * barWidth);
    return "rendering [" + juce::String::repeatedString ("#", filled)
           + juce::String::repeatedString (".", barWidth - filled) + "] "
           + juce::String ((int) (fraction * 100.0)).paddedLeft (' ', 3) + "%  "
           + clockText ((double) samplesDone / sampleRate) + " of " + clockText ((double) totalSamples / sampleRate);
}

void ProgressBar::update (juce::int64 samplesDone)
{
    if (! shown_)
        return;
    const auto permille =
        total_ > 0 ? (int) (1000 * juce::jlimit<juce::int64> (0, total_, samplesDone) / total_) : 1000;
    if (permille == lastPermille_)
        return;
    lastPermille_ = permille;
    writeToTerminal ("\r" + line (samplesDone, total_, rate_));
}

void ProgressBar::finish()
{
    if (! shown_)
        return;
    shown_ = false;
    writeToTerminal ("\r\x1b[K");
}

} // namespace lumrender
