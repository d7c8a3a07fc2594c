#pragma once

#include "TimedMessage.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <string>
#include <sys/types.h>
#include <vector>

namespace rendertest
{

// What a run of the lummidi-render binary left behind.
struct RunResult
{
    int exitCode = -1; // 128 + the signal when it was killed
    std::string out;
    std::string err;
    double seconds = 0.0;   // wall time
    long peakKilobytes = 0; // its peak resident memory (GNU time's wait4 of it, else our own)
    bool timedOut = false;  // killed at the timeout
};

// How to run the binary as a child process.
struct ChildOptions
{
    std::vector<std::string> arguments;
    double timeoutSeconds = 0.0; // the child is killed after this long; 0: never
    int runAsUser = -1;          // when running as root: the uid (and gid) the child drops to
    long fileSizeLimit = -1;     // RLIMIT_FSIZE in bytes, SIGXFSZ ignored: writes past it fail
    bool replaceEnvironment = false;
    std::vector<std::string> environment; // "NAME=value"
};

RunResult runChild (const ChildOptions& options);

// The null-terminated array of C strings that execve and posix_spawn take, pointing into
// `strings` (which must outlive it).
std::vector<char*> pointersTo (std::vector<std::string>& strings);

// The built binary followed by `arguments`: a child's argument vector.
std::vector<std::string> renderCommand (const std::vector<std::string>& arguments);

// What lummidi-render drew on a terminal, and how it ended.
struct TerminalRun
{
    std::string terminal; // what standard error drew on the terminal
    int exitCode = -1;
    double seconds = 0.0;
};

// Runs the built lummidi-render with its standard error on a pseudo-terminal `columns` wide and
// its standard output in `outPath`, or on the terminal too when `outPath` is empty.
TerminalRun runOnTerminal (const std::vector<std::string>& arguments, const std::string& outPath, int columns);

// Runs the built lummidi-render with `arguments` as a child process, standard output and error
// captured separately. `environment` entries ("NAME=value") replace the inherited environment
// when `replaceEnvironment` is set.
RunResult runRender (const std::vector<std::string>& arguments, bool replaceEnvironment = false,
                     const std::vector<std::string>& environment = {});

// The first error line of a run's standard error without its "lummidi-render: error: ", or
// "(no error line)".
std::string errorLine (const std::string& err);

// Writes channels of float samples as an audio file in the format its extension names.
void writeAudio (const juce::File& file, const std::vector<std::vector<float>>& channels, double rate,
                 int bitsPerSample = 24);

std::vector<float> readMono (const juce::File& file, double& rate);

// One line of the --notes listing.
struct ListedNote
{
    int pitch = 0;
    int velocity = 0;
    double startBeats = 0.0;
    double lengthBeats = 0.0;
    double startSeconds = 0.0;
    double lengthSeconds = 0.0;

    bool operator== (const ListedNote&) const = default;
};

std::vector<ListedNote> parseNotes (const std::string& csv);

// One line of the --events listing.
using ListedEvent = lumtest::TimedMessage;

std::vector<ListedEvent> parseEvents (const std::string& csv);

// The value --show-settings gives a setting on its "settings: " line of standard error, or a
// text in brackets saying why there is none.
std::string settingValue (const std::string& stderrText, const std::string& id);

// A fresh folder under the system's temporary folder, deleted with the object.
class TemporaryFolder
{
public:
    TemporaryFolder();
    ~TemporaryFolder();

    juce::File file (const juce::String& name) const { return folder_.getChildFile (name); }
    std::string path (const juce::String& name) const { return file (name).getFullPathName().toStdString(); }

private:
    juce::File folder_;
};

// A note with a start and end in seconds, for scoring transcriptions.
struct TimedNote
{
    double onset = 0.0;
    double offset = 0.0;
    double pitch = 0.0; // MIDI note number
};

// Number of reference notes matched one-to-one with estimated notes whose onset lies within
// `onsetTolerance` seconds and whose pitch lies within `pitchToleranceCents` (a maximum
// bipartite matching, as transcription scores count it).
int matchedNotes (const std::vector<TimedNote>& reference, const std::vector<TimedNote>& estimate,
                  double onsetTolerance = 0.05, double pitchToleranceCents = 50.0);

double fMeasure (int matched, size_t referenceCount, size_t estimateCount);

} // namespace rendertest
