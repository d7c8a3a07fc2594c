/*
 * Runs the lummidi-render binary as a child process and turns what it leaves behind into values a
 * test can compare. runRender fills a ChildOptions for runChild, which forks, sends both output
 * streams to files in a TemporaryFolder and reads them back before that folder goes; runOnTerminal
 * spawns the binary on a pseudo-terminal instead and collects the drawing while it runs. The
 * captured text then goes to errorLine, settingValue, parseNotes or parseEvents. The audio helpers
 * make and read sound files, and matchedNotes and fMeasure score transcriptions. When no child can
 * be started, a test failure is recorded and a default result returned, so the calling test
 * carries on.
 */
#include "RenderSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <poll.h>
#include <sstream>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace rendertest
{
namespace
{
constexpr const char* gnuTime = "/usr/bin/time";

std::string readAll (const juce::File& file)
{
    return file.loadFileAsString().toStdString();
}

std::vector<std::string> splitLine (const std::string& line)
{
    std::vector<std::string> fields;
    std::stringstream stream (line);
    std::string field;
    // A trailing comma adds no empty field: "a,b," gives two fields, not three, so a row with an
    // empty last column fails the callers' column count.
    while (std::getline (stream, field, ','))
        fields.push_back (field);
    return fields;
}

// Lines after the header; the header must be `expectedHeader`.
std::vector<std::vector<std::string>> csvRows (const std::string& csv, const std::string& expectedHeader)
{
    std::vector<std::vector<std::string>> rows;
    std::stringstream stream (csv);
    std::string line;
    if (! std::getline (stream, line))
    {
        ADD_FAILURE() << "empty listing";
        return rows;
    }
    // A wrong header is recorded without stopping, so the rows below it are still split and
    // returned.
    EXPECT_EQ (line, expectedHeader);
    while (std::getline (stream, line))
        if (! line.empty())
            rows.push_back (splitLine (line));
    return rows;
}
} // namespace

// The pointers hold only while the strings stay where they are, so finish building the list before
// calling this. An empty list gives a lone null, which execve takes as an empty environment.
std::vector<char*> pointersTo (std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (auto& s : strings)
        pointers.push_back (s.data());
    pointers.push_back (nullptr);
    return pointers;
}

std::vector<std::string> renderCommand (const std::vector<std::string>& arguments)
{
    std::vector<std::string> command { LUM_RENDER_BINARY };
    command.insert (command.end(), arguments.begin(), arguments.end());
    return command;
}

namespace
{
// A checkout inside a private folder (root's home, mode 0700, where a new user clones as root)
// is out of another user's reach: a child that drops to that user runs a copy of the binary
// from this run's own temporary folder, which every user can enter.
std::vector<std::string> renderCommandFor (int user, const TemporaryFolder& folder,
                                           const std::vector<std::string>& arguments)
{
    const auto copy = folder.file ("lummidi-render");
    // A failure here is recorded but the command is still returned; if the copy is not there,
    // execve fails in the child and the run ends with exit code 127.
    if (! juce::File (LUM_RENDER_BINARY).copyFileTo (copy) || chmod (copy.getFullPathName().toRawUTF8(), 0755) != 0
        || chmod (copy.getParentDirectory().getFullPathName().toRawUTF8(), 0755) != 0)
        ADD_FAILURE() << "cannot copy " << LUM_RENDER_BINARY << " for user " << user;

    std::vector<std::string> command { copy.getFullPathName().toStdString() };
    command.insert (command.end(), arguments.begin(), arguments.end());
    return command;
}
} // namespace

std::string errorLine (const std::string& err)
{
    const std::string prefix = "lummidi-render: error: ";
    const auto at = err.find (prefix);
    if (at == std::string::npos)
        return "(no error line)";
    const auto start = at + prefix.size();
    // Without a closing newline, find gives npos and the count stays huge, which substr cuts to
    // the end of the text. For "lummidi-render: error: bad\n" the prefix takes 23 characters, the
    // newline is at 26, and the 3 characters between are returned.
    return err.substr (start, err.find ('\n', start) - start);
}

TerminalRun runOnTerminal (const std::vector<std::string>& arguments, const std::string& outPath, int columns)
{
    TerminalRun result;
    // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test
    // process.
    const int master = posix_openpt (O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt (master) != 0 || unlockpt (master) != 0)
    {
        ADD_FAILURE() << "no pseudo-terminal";
        return result;
    }
    // 24 rows by `columns`, set before the child starts so that it finds the right width the first
    // time it asks.
    const winsize size { 24, (unsigned short) columns, 0, 0 };
    ioctl (master, TIOCSWINSZ, &size);
    // ptsname returns a buffer that a later call may overwrite, hence the copy into a string.
    const std::string terminal = ptsname (master);

    auto argv = renderCommand (arguments);
    const auto pointers = pointersTo (argv);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
    if (outPath.empty())
        posix_spawn_file_actions_addopen (&actions, 1, terminal.c_str(), O_RDWR | O_NOCTTY, 0);
    else
        posix_spawn_file_actions_addopen (&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen (&actions, 2, terminal.c_str(), O_RDWR | O_NOCTTY, 0);
    const auto started = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const auto spawned = posix_spawn (&pid, argv[0].c_str(), &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy (&actions);
    if (spawned != 0)
    {
        close (master);
        ADD_FAILURE() << "cannot start " << argv[0];
        return result;
    }
    // Read while it runs, so that a full terminal buffer never blocks it.
    int status = 0;
    for (bool running = true; running;)
    {
        // The exit check comes before the drain. Once the child is gone the loop body still runs
        // one last time, with a zero poll timeout, and picks up what was written just before the
        // exit.
        running = waitpid (pid, &status, WNOHANG) == 0;
        pollfd readable { master, POLLIN, 0 };
        // While the child lives, each poll waits up to 20 ms, which also keeps the outer loop from
        // spinning.
        while (poll (&readable, 1, running ? 20 : 0) > 0 && (readable.revents & POLLIN) != 0)
        {
            char chunk[4096];
            const auto n = read (master, chunk, sizeof (chunk));
            if (n <= 0)
                break;
            result.terminal.append (chunk, (size_t) n);
        }
    }
    close (master);
    result.seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
    // A child ended by a signal gives -1 here, not the 128 + signal that runChild reports.
    result.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    return result;
}

RunResult runChild (const ChildOptions& options)
{
    TemporaryFolder folder;
    const auto outPath = folder.path ("stdout");
    const auto errPath = folder.path ("stderr");

    // Everything the child needs is prepared before fork: after it, only calls that are safe in
    // a child of a threaded process.
    // A forked child's peak memory starts at the size of this (much larger) test process, so the
    // binary is started through GNU time, a small process whose own child is measured alone.
    const auto memoryPath = folder.path ("memory");
    const bool timed = access (gnuTime, X_OK) == 0 && options.runAsUser < 0; // its report file is ours
    std::vector<std::string> argv;
    // "%M" is the peak resident size in kilobytes. "--quiet" keeps GNU time from adding a line
    // about a non-zero exit, so the report holds just the number that is parsed below.
    if (timed)
        argv = { gnuTime, "--quiet", "-f", "%M", "-o", memoryPath };
    const auto command = options.runAsUser >= 0 ? renderCommandFor (options.runAsUser, folder, options.arguments)
                                                : renderCommand (options.arguments);
    argv.insert (argv.end(), command.begin(), command.end());
    auto argPointers = pointersTo (argv);

    std::vector<std::string> envCopy = options.environment;
    auto envPointers = pointersTo (envCopy);
    // Without replaceEnvironment the entries in options.environment are not used at all, not added
    // to the inherited ones.
    char* const* childEnvironment = options.replaceEnvironment ? envPointers.data() : environ;

    RunResult result;
    const auto started = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0)
    {
        ADD_FAILURE() << "cannot start " << argv[0];
        return result;
    }
    if (pid == 0)
    {
        setpgid (0, 0); // its own group, so that a timeout ends the binary and not only GNU time
        const int in = open ("/dev/null", O_RDONLY);
        const int out = open (outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open (errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // _exit skips the exit handlers and the stdio buffers copied from the parent, which would
        // otherwise run or be flushed twice. Code 126 means the setup failed, 127 that execve did.
        if (in < 0 || out < 0 || err < 0 || dup2 (in, 0) < 0 || dup2 (out, 1) < 0 || dup2 (err, 2) < 0)
            _exit (126);
        if (options.fileSizeLimit >= 0)
        {
            // An ignored signal stays ignored across execve, so a write past the limit fails with
            // an error instead of killing the binary. The limit also covers the captured standard
            // output and error, as they are regular files.
            signal (SIGXFSZ, SIG_IGN);
            const rlimit limit { (rlim_t) options.fileSizeLimit, (rlim_t) options.fileSizeLimit };
            if (setrlimit (RLIMIT_FSIZE, &limit) != 0)
                _exit (126);
        }
        // The order matters: after setuid the process no longer has the right to change its
        // groups. The output files are already open by now, so the new user needs no access to
        // them.
        if (options.runAsUser >= 0
            && (setgroups (0, nullptr) != 0 || setgid ((gid_t) options.runAsUser) != 0
                || setuid ((uid_t) options.runAsUser) != 0))
            _exit (126);
        execve (argv[0].c_str(), argPointers.data(), childEnvironment);
        _exit (127);
    }

    // With a timeout of 0 the deadline is the start itself, so the test for a positive timeout in
    // the loop is what prevents an immediate kill.
    const auto deadline = started + std::chrono::duration<double> (options.timeoutSeconds);
    int status = 0;
    rusage usage {};
    for (;;)
    {
        const auto finished = wait4 (pid, &status, WNOHANG, &usage);
        if (finished == pid || (finished < 0 && errno != EINTR))
            break;
        // timedOut also makes sure the kill is sent once; the loop then goes on until wait4 has
        // reaped the child.
        if (options.timeoutSeconds > 0.0 && std::chrono::steady_clock::now() > deadline && ! result.timedOut)
        {
            result.timedOut = true;
            // A negative pid addresses the whole process group that the child made with setpgid.
            kill (-pid, SIGKILL);
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    result.seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
    result.peakKilobytes = timed ? folder.file ("memory").loadFileAsString().getLargeIntValue() : usage.ru_maxrss;
    // A child killed at the timeout dies of SIGKILL, signal 9, and so reports 137.
    result.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
    result.out = readAll (folder.file ("stdout"));
    result.err = readAll (folder.file ("stderr"));
    return result;
}

// Leaves the other options at their defaults: no timeout, no change of user and no file size
// limit.
RunResult runRender (const std::vector<std::string>& arguments, bool replaceEnvironment,
                     const std::vector<std::string>& environment)
{
    ChildOptions options;
    options.arguments = arguments;
    options.replaceEnvironment = replaceEnvironment;
    options.environment = environment;
    return runChild (options);
}

// The ASSERT macros return from this function only, so a caller goes on after a failure here
// unless it checks for one itself.
void writeAudio (const juce::File& file, const std::vector<std::vector<float>>& channels, double rate,
                 int bitsPerSample)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    auto* format = formats.findFormatForFileExtension (file.getFileExtension());
    ASSERT_NE (format, nullptr) << file.getFullPathName();

    // FileOutputStream writes after the existing content of a file, so an old one has to go first.
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    ASSERT_TRUE (stream->openedOk());
    std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (stream.get(), rate,
                                                                              (unsigned int) channels.size(),
                                                                              bitsPerSample, {}, 0));
    ASSERT_NE (writer, nullptr);
    // createWriterFor takes the stream over only when it succeeds, so the release comes after the
    // null check; before that, unique_ptr still has to free it.
    stream.release(); // the writer owns it now

    // The first channel sets the length, so the others must hold at least as many samples.
    const auto samples = channels.empty() ? 0 : channels[0].size();
    std::vector<const float*> pointers;
    for (const auto& c : channels)
        pointers.push_back (c.data());
    if (samples > 0)
    {
        ASSERT_TRUE (writer->writeFromFloatArrays (pointers.data(), (int) pointers.size(), (int) samples));
    }
}

// Returns the first channel alone, whatever the file holds. When the file cannot be read, the
// result is empty and `rate` is left as it was.
std::vector<float> readMono (const juce::File& file, double& rate)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
    {
        ADD_FAILURE() << "cannot read " << file.getFullPathName();
        return {};
    }
    rate = reader->sampleRate;
    juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
    return std::vector<float> (buffer.getReadPointer (0), buffer.getReadPointer (0) + buffer.getNumSamples());
}

std::vector<ListedNote> parseNotes (const std::string& csv)
{
    std::vector<ListedNote> notes;
    for (const auto& row : csvRows (csv, "pitch,velocity,start_beats,length_beats,start_seconds,length_seconds"))
    {
        if (row.size() != 6)
        {
            ADD_FAILURE() << "bad notes row";
            continue;
        }
        // stoi and stod throw on text that is not a number; only the number of columns is checked
        // beforehand.
        notes.push_back ({ std::stoi (row[0]), std::stoi (row[1]), std::stod (row[2]), std::stod (row[3]),
                           std::stod (row[4]), std::stod (row[5]) });
    }
    return notes;
}

std::vector<ListedEvent> parseEvents (const std::string& csv)
{
    std::vector<ListedEvent> events;
    for (const auto& row : csvRows (csv, "sample,status,data1,data2"))
    {
        if (row.size() != 4)
        {
            ADD_FAILURE() << "bad events row";
            continue;
        }
        // The status column is hexadecimal, the others decimal: "90" is read as 144, a note-on on
        // the first channel.
        events.push_back ({ std::stoll (row[0]), std::stoi (row[1], nullptr, 16), std::stoi (row[2]),
                            std::stoi (row[3]) });
    }
    return events;
}

TemporaryFolder::TemporaryFolder()
    : folder_ (juce::File::getSpecialLocation (juce::File::tempDirectory)
                   .getChildFile ("lummidi-render-test-" + juce::Uuid().toString())) // unique across parallel tests
{
    folder_.createDirectory();
}

// Paths handed out by file and path lead nowhere after this, so read results back while the object
// lives.
TemporaryFolder::~TemporaryFolder()
{
    folder_.deleteRecursively();
}

int matchedNotes (const std::vector<TimedNote>& reference, const std::vector<TimedNote>& estimate,
                  double onsetTolerance, double pitchToleranceCents)
{
    auto compatible = [&] (size_t r, size_t e)
    {
        // The 1e-9 lets a difference of exactly the tolerance pass despite floating-point
        // rounding. Pitches are in semitones, so 60.0 against 60.4 is 40 cents.
        return std::abs (reference[r].onset - estimate[e].onset) <= onsetTolerance + 1e-9
               && std::abs (reference[r].pitch - estimate[e].pitch) * 100.0 <= pitchToleranceCents + 1e-9;
    };

    // Augmenting paths (Kuhn's algorithm): a maximum matching, as mir_eval computes it.
    std::vector<int> owner (estimate.size(), -1);
    // Finds an estimate for reference r, moving earlier owners elsewhere if need be; `seen` stops
    // it from trying an estimate twice. With equal pitches, a tolerance of 0.05, references at
    // 0.04 and 0.00 and estimates at 0.04 and 0.08, the first reference takes the first estimate.
    // The second fits only that one, so the first moves to 0.08 and both match, where a greedy
    // pass would count one.
    std::function<bool (size_t, std::vector<bool>&)> augment = [&] (size_t r, std::vector<bool>& seen)
    {
        for (size_t e = 0; e < estimate.size(); ++e)
        {
            if (seen[e] || ! compatible (r, e))
                continue;
            seen[e] = true;
            if (owner[e] < 0 || augment ((size_t) owner[e], seen))
            {
                owner[e] = (int) r;
                return true;
            }
        }
        return false;
    };

    int matched = 0;
    for (size_t r = 0; r < reference.size(); ++r)
    {
        // Each reference needs a fresh `seen`. A success never leaves an earlier reference without
        // an estimate, so counting the successes gives the size of the matching.
        std::vector<bool> seen (estimate.size(), false);
        if (augment (r, seen))
            ++matched;
    }
    return matched;
}

double fMeasure (int matched, size_t referenceCount, size_t estimateCount)
{
    // No match or an empty side scores 0, which also avoids dividing by zero.
    if (matched == 0 || referenceCount == 0 || estimateCount == 0)
        return 0.0;
    const auto precision = matched / (double) estimateCount;
    const auto recall = matched / (double) referenceCount;
    // The harmonic mean: 3 matches of 4 references and 6 estimates give precision 0.5, recall 0.75
    // and a score of 0.6.
    return 2.0 * precision * recall / (precision + recall);
}

std::string settingValue (const std::string& stderrText, const std::string& id)
{
    const auto line = stderrText.find ("settings: ");
    if (line == std::string::npos)
        return "(no settings line)";
    // "settings: " has ten characters, so the search starts at its final space and finds the first
    // setting too. The space before the id keeps it from matching the end of a longer id.
    const auto at = stderrText.find (" " + id + "=", line + 9);
    if (at == std::string::npos)
        return "(missing)";
    // The 2 skips the space and the equals sign. In "settings: key=E tempo=120" the match for key
    // is at 9, so the value starts at 14 and ends at the next space.
    const auto start = at + id.size() + 2;
    return stderrText.substr (start, stderrText.find_first_of (" \n", start) - start);
}

} // namespace rendertest
