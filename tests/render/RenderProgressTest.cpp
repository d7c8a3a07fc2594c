// The progress bar shows on a terminal for long inputs only, and --quiet silences it.

#include "Progress.h"
#include "RenderSupport.h"
#include "Signals.h"

#include <gtest/gtest.h>

namespace
{
using namespace rendertest;

// What lummidi-render drew on a terminal `columns` wide, its standard output thrown away.
std::string drawnOnTerminal (const std::vector<std::string>& arguments, int& exitCode, int columns = 80)
{
    const auto run = runOnTerminal (arguments, "/dev/null", columns);
    exitCode = run.exitCode;
    return run.terminal;
}

TEST (RenderProgress, DrawsABarOnATerminalForLongInputsUnlessQuiet)
{
    TemporaryFolder folder;
    const double rate = 16000.0;
    auto longInput = lumtest::silence (rate, 1.0);
    lumtest::append (longInput,
                     lumtest::sungTone (lumtest::hzFromMidi (62), rate, lumrender::ProgressBar::minimumSeconds + 2.0));
    writeAudio (folder.file ("long.wav"), { longInput }, rate);
    writeAudio (folder.file ("short.wav"), { lumtest::sungTone (lumtest::hzFromMidi (62), rate, 1.0) }, rate);

    int exitCode = -1;
    const auto drawn = drawnOnTerminal ({ folder.path ("long.wav"), "--notes" }, exitCode);
    EXPECT_EQ (exitCode, 0) << drawn;
    EXPECT_NE (drawn.find ("rendering ["), std::string::npos) << drawn;
    EXPECT_NE (drawn.find ("100%"), std::string::npos) << drawn;
    EXPECT_NE (drawn.find ("\x1b[K"), std::string::npos) << drawn;   // the bar is wiped when done
    EXPECT_NE (drawn.find ("1 note, "), std::string::npos) << drawn; // then the summary

    const auto quiet = drawnOnTerminal ({ folder.path ("long.wav"), "--notes", "--quiet" }, exitCode);
    EXPECT_EQ (exitCode, 0);
    EXPECT_TRUE (quiet.empty()) << quiet;

    const auto shortRun = drawnOnTerminal ({ folder.path ("short.wav"), "--notes" }, exitCode);
    EXPECT_EQ (exitCode, 0);
    EXPECT_EQ (shortRun.find ("rendering ["), std::string::npos) << shortRun;

    // Not a terminal: no bar even for a long input.
    const auto piped = runRender ({ folder.path ("long.wav"), "--notes" });
    EXPECT_EQ (piped.exitCode, 0);
    EXPECT_EQ (piped.err.find ("rendering ["), std::string::npos) << piped.err;
}

// Each redraw of the bar, as the terminal shows it: the text between carriage returns, without
// the erase sequences.
std::vector<std::string> drawnLines (const std::string& drawn)
{
    // Empty pieces are dropped, so a return followed only by an erase does not count as a redraw.
    // For example, "\r 50%\x1b[K\r" gives the one line " 50%".
    std::vector<std::string> lines;
    std::string current;
    for (size_t i = 0; i < drawn.size(); ++i)
    {
        if (drawn.compare (i, 3, "\x1b[K") == 0)
        {
            // Two here and one from the loop's own step pass over the three bytes of the sequence.
            i += 2;
            continue;
        }
        if (drawn[i] == '\r' || drawn[i] == '\n')
        {
            if (! current.empty())
                lines.push_back (current);
            current.clear();
            continue;
        }
        current += drawn[i];
    }
    if (! current.empty())
        lines.push_back (current);
    return lines;
}

TEST (RenderProgress, BarFitsTheTerminalWidth)
{
    TemporaryFolder folder;
    const double rate = 16000.0;
    writeAudio (folder.file ("long.wav"),
                { lumtest::sungTone (lumtest::hzFromMidi (62), rate, lumrender::ProgressBar::minimumSeconds + 3.0) },
                rate);

    for (const int columns : { 120, 40, 24, 12 })
    {
        SCOPED_TRACE (columns);
        int exitCode = -1;
        const auto drawn =
            drawnOnTerminal ({ folder.path ("long.wav"), "--notes=" + folder.path ("notes.csv") }, exitCode, columns);
        EXPECT_EQ (exitCode, 0) << drawn;
        int bars = 0;
        for (const auto& line : drawnLines (drawn))
        {
            if (line.rfind ("lummidi-render: ", 0) == 0)
                continue; // the summary after the bar is gone
            ++bars;
            EXPECT_LT ((int) line.size(), columns) << line; // never the last column: no wrapping
            EXPECT_NE (line.find ('%'), std::string::npos) << line;
        }
        EXPECT_GT (bars, 0) << drawn;
        EXPECT_EQ (drawn.find ('\n'), drawn.rfind ('\n')) << drawn; // one line: only the summary ends one
    }
}

TEST (RenderProgress, LineShrinksToTheColumnsItHas)
{
    struct WidthCase
    {
        int columns;
        const char* expected;
    };
    // Around the bar, the text takes 31 characters and one column stays free, so the bar gets
    // columns - 32 places, at most 30. That gives 8 at 40 columns and 5 at 37; at 36 only 4 would
    // be left, so the bar goes. At 12 columns the total time goes as well.
    const WidthCase cases[] {
        { 200, "rendering [###############...............]  50%  0:45 of 1:30" },
        { 80, "rendering [###############...............]  50%  0:45 of 1:30" },
        { 40, "rendering [####....]  50%  0:45 of 1:30" },
        { 37, "rendering [##...]  50%  0:45 of 1:30" }, // the narrowest bar, five wide
        { 36, " 50%  0:45 of 1:30" },                   // one column less: no bar
        { 34, " 50%  0:45 of 1:30" },
        { 12, " 50%  0:45" },
        { 1, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.columns);
        const auto line = lumrender::ProgressBar::line (0.5, "0:45 of 1:30", c.columns);
        EXPECT_EQ (line, c.expected);
        EXPECT_LT (line.length(), c.columns);
    }
}

TEST (RenderProgress, LineShowsTheShareDoneAndBothTimes)
{
    // The arguments are frames done, frames in all and the sample rate: 48000 * 90 frames at 48000
    // per second are 1:30.
    EXPECT_EQ (lumrender::ProgressBar::line (0, 48000 * 90, 48000.0),
               "rendering [..............................]   0%  0:00 of 1:30");
    EXPECT_EQ (lumrender::ProgressBar::line (48000 * 45, 48000 * 90, 48000.0),
               "rendering [###############...............]  50%  0:45 of 1:30");
    // Shares are cut, never rounded: the bar reads 100% only at the very end.
    EXPECT_EQ (lumrender::ProgressBar::line (48000 * 45 - 480, 48000 * 90, 48000.0),
               "rendering [##############................]  49%  0:44 of 1:30");
    // Ten milliseconds before the end, 89.99 of 90 seconds is 99.99 percent, cut to 99. The bar's
    // 29.997 marks are cut to 29 and the time to 1:29.
    EXPECT_EQ (lumrender::ProgressBar::line (48000 * 90 - 480, 48000 * 90, 48000.0),
               "rendering [#############################.]  99%  1:29 of 1:30");
    EXPECT_EQ (lumrender::ProgressBar::line (48000 * 90, 48000 * 90, 48000.0),
               "rendering [##############################] 100%  1:30 of 1:30");
}

} // namespace
