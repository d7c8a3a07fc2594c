#pragma once

#include <juce_core/juce_core.h>

#include <mutex>

namespace lumrender
{

// A one-line progress bar on standard error, redrawn in place. It draws only when standard error
// is a terminal and it was not silenced. Every redraw asks the terminal for its width (a cheap
// ioctl), so a window that is resized, narrower or wider, gets a line that fits it: the bar
// shrinks first, then the detail is cut, and the line never reaches the last column (where a
// terminal would wrap it and every redraw would leave a broken line behind). It redraws at most
// every redrawMilliseconds, so that thousands of small files do not flood the terminal.
//
// Thread-safe: worker threads may update it and print messages through it at the same time.
class ProgressBar
{
public:
    static constexpr double minimumSeconds = 5.0;
    static constexpr double redrawMilliseconds = 100.0;

    explicit ProgressBar (bool wanted);
    ~ProgressBar();

    bool isShown() const noexcept { return shown_; }

    // Draws `fraction` (0 to 1) of the bar followed by `detail` ("0:45 of 1:30").
    void update (double fraction, const juce::String& detail);

    // Writes a whole line to `stream` (stdout or stderr) without breaking the bar: the bar is
    // wiped, the line written, and the bar drawn again below it.
    void printLine (std::FILE* stream, const juce::String& text);

    // Removes the bar, leaving the cursor at the start of an empty line.
    void finish();

    // The line drawn for `fraction` and `detail` on a terminal `columns` wide (without the
    // leading carriage return). It is at most columns - 1 characters long.
    static juce::String line (double fraction, const juce::String& detail, int columns);

    // The line of a single file, "rendering [####......]  40%  0:36 of 1:30", on 80 columns.
    static juce::String line (juce::int64 samplesDone, juce::int64 totalSamples, double sampleRate);

    // "0:36 of 1:30"
    static juce::String timeDetail (juce::int64 samplesDone, juce::int64 totalSamples, double sampleRate);

    // The terminal's width in columns, or 80 when it does not say.
    static int terminalColumns();

private:
    void draw (bool force);
    void wipe();

    std::mutex lock_;
    bool shown_;
    double fraction_ = 0.0;
    juce::String detail_;
    juce::String drawn_;
    double drawnAt_ = -redrawMilliseconds; // the millisecond counter at the last redraw
    bool visible_ = false;                 // the bar is on the terminal now
};

} // namespace lumrender
