// The progress bar shows on a terminal for long inputs only, and --quiet silences it.

#include "Progress.h"
#include "RenderSupport.h"
#include "Signals.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs the render binary with its standard error on a pseudo-terminal and checks the characters it
// drew, then checks the text of the bar directly. runOnTerminal starts the child and gathers its
// bytes until it ends, and drawnLines cuts them into single redraws so that each can be measured
// against the terminal's width. The last two tests start no process: they call ProgressBar::line
// with fixed numbers and compare whole strings.
extern char** environ;

namespace
{
using namespace rendertest;

// Runs lummidi-render with its standard error on a pseudo-terminal; returns what it drew there.
// `columns` is the terminal's width.
std::string runOnTerminal (const std::vector<std::string>& arguments, int& exitCode, int columns = 80)
{
    // O_NOCTTY keeps the terminal from becoming the test process's own controlling terminal.
    // grantpt and unlockpt must both succeed before the child can open the other side by name.
    const int master = posix_openpt (O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt (master) != 0 || unlockpt (master) != 0)
    {
        ADD_FAILURE() << "no pseudo-terminal";
        return {};
    }
    // Set before the child starts, so the width is already in place when it first draws. The
    // fields are rows, columns and two pixel sizes.
    const winsize size { 24, (unsigned short) columns, 0, 0 };
    ioctl (master, TIOCSWINSZ, &size);
    const std::string terminal = ptsname (master);

    // argv has to stay alive and unchanged until posix_spawn returns, because the pointers lead
    // into its strings.
    auto argv = renderCommand (arguments);
    const auto pointers = pointersTo (argv);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    // Input and normal output go to the null device, so whatever arrives on the master was written
    // to standard error.
    posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen (&actions, 2, terminal.c_str(), O_RDWR | O_NOCTTY, 0);
    pid_t pid = 0;
    // posix_spawn returns the error number itself and 0 on success.
    const auto spawned = posix_spawn (&pid, argv[0].c_str(), &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy (&actions);
    if (spawned != 0)
    {
        close (master);
        ADD_FAILURE() << "cannot start " << argv[0];
        return {};
    }

    // Read while it runs, so a full terminal buffer never blocks it.
    std::string drawn;
    int status = 0;
    for (bool running = true; running;)
    {
        // With WNOHANG, waitpid gives 0 while the child runs and something else once it has ended
        // or the call fails. It is asked before the reading below, so the final pass still
        // collects what the child left in the terminal's buffer.
        running = waitpid (pid, &status, WNOHANG) == 0;
        pollfd readable { master, POLLIN, 0 };
        // The wait of up to 20 ms keeps the loop from spinning while the child is silent; after
        // its end, only what is already there is taken. The POLLIN test leaves the loop when
        // nothing but a hang-up is reported.
        while (poll (&readable, 1, running ? 20 : 0) > 0 && (readable.revents & POLLIN) != 0)
        {
            char chunk[4096];
            const auto n = read (master, chunk, sizeof (chunk));
            if (n <= 0)
                break;
            drawn.append (chunk, (size_t) n);
        }
    }
    close (master);
    // A child ended by a signal gives -1, which cannot pass for a normal exit.
    exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    return drawn;
}

TEST (RenderProgress, DrawsABarOnATerminalForLongInputsUnlessQuiet)
{
    TemporaryFolder folder;
    const double rate = 16000.0;
    // One second of silence and a tone two seconds over the minimum put the input three seconds
    // past the length at which a bar appears. The single tone is the "1 note" of the summary.
    auto longInput = lumtest::silence (rate, 1.0);
    lumtest::append (longInput,
                     lumtest::sungTone (lumtest::hzFromMidi (62), rate, lumrender::ProgressBar::minimumSeconds + 2.0));
    writeAudio (folder.file ("long.wav"), { longInput }, rate);
    writeAudio (folder.file ("short.wav"), { lumtest::sungTone (lumtest::hzFromMidi (62), rate, 1.0) }, rate);

    int exitCode = -1;
    const auto drawn = runOnTerminal ({ folder.path ("long.wav"), "--notes" }, exitCode);
    EXPECT_EQ (exitCode, 0) << drawn;
    EXPECT_NE (drawn.find ("rendering ["), std::string::npos) << drawn;
    EXPECT_NE (drawn.find ("100%"), std::string::npos) << drawn;
    EXPECT_NE (drawn.find ("\x1b[K"), std::string::npos) << drawn;   // the bar is wiped when done
    EXPECT_NE (drawn.find ("1 note, "), std::string::npos) << drawn; // then the summary

    const auto quiet = runOnTerminal ({ folder.path ("long.wav"), "--notes", "--quiet" }, exitCode);
    EXPECT_EQ (exitCode, 0);
    // Quiet covers the summary and the erase sequence too, not only the bar.
    EXPECT_TRUE (quiet.empty()) << quiet;

    const auto shortRun = runOnTerminal ({ folder.path ("short.wav"), "--notes" }, exitCode);
    EXPECT_EQ (exitCode, 0);
    EXPECT_EQ (shortRun.find ("rendering ["), std::string::npos) << shortRun;

    // Not a terminal: no bar even for a long input.
    const auto piped = runRender ({ folder.path ("long.wav"), "--notes" });
    EXPECT_EQ (piped.exitCode, 0);
    // runRender sends standard error to a file, so the same input that drew a bar above must draw
    // none here.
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
            runOnTerminal ({ folder.path ("long.wav"), "--notes=" + folder.path ("notes.csv") }, exitCode, columns);
        EXPECT_EQ (exitCode, 0) << drawn;
        int bars = 0;
        for (const auto& line : drawnLines (drawn))
        {
            // rfind from position 0 can match only at the start, which makes it a prefix test.
            if (line.rfind ("lummidi-render: ", 0) == 0)
                continue; // the summary after the bar is gone
            ++bars;
            EXPECT_LT ((int) line.size(), columns) << line; // never the last column: no wrapping
            EXPECT_NE (line.find ('%'), std::string::npos) << line;
        }
        // Without this, a run that drew nothing would pass, as the checks above run once per line
        // found.
        EXPECT_GT (bars, 0) << drawn;
        // The first and the last newline are the same one, so a bar that moved to a new line with
        // each redraw would fail.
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
