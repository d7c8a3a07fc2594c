#include "Progress.h"

#include "HeldAudio.h"

#include <cstdio>
#include <sys/ioctl.h>
#include <unistd.h>

namespace lumrender
{
namespace
{
constexpr int widestBar = 30;
constexpr int narrowestBar = 5;
constexpr int defaultColumns = 80;

void writeToTerminal (const juce::String& text)
{
    std::fputs (text.toRawUTF8(), stderr);
    std::fflush (stderr);
}
} // namespace

// Redirected to a file or a pipe, standard error gets no bar, which keeps control codes out of
// logs.
ProgressBar::ProgressBar (bool wanted) : shown_ (wanted && isatty (STDERR_FILENO) != 0) {}

ProgressBar::~ProgressBar()
{
    // Clears the bar on an early return or an exception as well; after an explicit finish it does
    // nothing.
    finish();
}

int ProgressBar::terminalColumns()
{
    winsize size {};
    // A terminal may answer with a width of 0, which counts as unknown.
    if (ioctl (STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return defaultColumns;
}

juce::String ProgressBar::line (double fraction, const juce::String& detail, int columns)
{
    fraction = juce::jlimit (0.0, 1.0, fraction);
    // Truncated, so 100% appears only at the very end; padding keeps the width steady.
    const auto percent = juce::String ((int) (fraction * 100.0)).paddedLeft (' ', 3) + "%";
    const auto room = columns - 1; // the last column would make the terminal wrap
    const auto fixed = juce::String ("rendering [] ").length() + percent.length() + 2 + detail.length();

    // With a detail of 13 characters the fixed part takes 32. 80 columns leave 47, cut to 30; 40
    // columns leave 7; 36 leave 3, too few, so only percentage and detail are shown.
    const auto barWidth = juce::jmin (widestBar, room - fixed);
    if (barWidth < narrowestBar)
        return (percent + "  " + detail).substring (0, juce::jmax (0, room)).trimEnd();

    const auto filled = (int) (fraction * barWidth);
    return "rendering [" + juce::String::repeatedString ("#", filled)
           + juce::String::repeatedString (".", barWidth - filled) + "] " + percent + "  " + detail;
}

juce::String ProgressBar::timeDetail (juce::int64 samplesDone, juce::int64 totalSamples, double sampleRate)
{
    using lum::transcription::clockText;
    return clockText ((double) samplesDone / sampleRate) + " of " + clockText ((double) totalSamples / sampleRate);
}

juce::String ProgressBar::line (juce::int64 samplesDone, juce::int64 totalSamples, double sampleRate)
{
    // An empty input counts as done, which avoids dividing by zero.
    const auto fraction = totalSamples > 0 ? (double) samplesDone / (double) totalSamples : 1.0;
    return line (fraction, timeDetail (samplesDone, totalSamples, sampleRate), defaultColumns);
}

void ProgressBar::update (double fraction, const juce::String& detail)
{
    if (! shown_)
        return;
    const std::lock_guard<std::mutex> guard (lock_);
    fraction_ = fraction;
    detail_ = detail;
    draw (false);
}

void ProgressBar::draw (bool force)
{
    // At most about ten redraws a second, however often the workers report: a terminal that is
    // sent more only scrolls slower.
    // The end of the bar is always shown.
    const auto now = juce::Time::getMillisecondCounterHiRes();
    if (now - drawnAt_ < redrawMilliseconds && fraction_ < 1.0)
        return;
    const auto text = line (fraction_, detail_, terminalColumns());
    if (text == drawn_ && visible_ && ! force)
        return;
    drawn_ = text;
    drawnAt_ = now;
    visible_ = true;
    // Wiping to the end of the line first keeps a shorter line (after the window narrowed)
    // free of the old one's tail.
    writeToTerminal ("\r\x1b[K" + text);
}

void ProgressBar::wipe()
{
    if (visible_)
        writeToTerminal ("\r\x1b[K");
    visible_ = false;
}

void ProgressBar::printLine (std::FILE* stream, const juce::String& text)
{
    const std::lock_guard<std::mutex> guard (lock_);
    if (shown_)
        wipe();
    std::fputs ((text + "\n").toRawUTF8(), stream);
    std::fflush (stream);
    if (shown_ && drawn_.isNotEmpty())
        draw (true); // when the last redraw is long enough ago; else at the next update
}

void ProgressBar::finish()
{
    const std::lock_guard<std::mutex> guard (lock_);
    if (! shown_)
        return;
    shown_ = false;
    wipe();
}

} // namespace lumrender
