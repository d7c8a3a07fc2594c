#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

namespace lumrender
{

// What became of one input of a batch: a record of the report.
struct InputRecord
{
    juce::String input;    // the input's path as named or found
    juce::String relative; // its path below its folder or base (its share's key)
    juce::String status;   // "written", "overflowed", "no-notes", "refused" or "skipped"
    int exitCode = 0;
    std::vector<juce::String> outputs; // the files written (for "skipped", the ones already there)
    int notes = -1;                    // -1: not transcribed
    double audioSeconds = -1.0;        // -1: not read
    double wallSeconds = 0.0;
    std::vector<juce::String> warnings;
    juce::String message; // the input's line without its path, as printed on standard output
};

// The closing record of a batch.
struct RunSummary
{
    int inputs = 0;     // inputs of the run (of its share, with --shard)
    int allInputs = 0;  // inputs before the share was taken
    juce::String shard; // "K/N", empty without --shard
    int jobs = 1;
    int written = 0, overflowed = 0, noNotes = 0, refused = 0, skipped = 0;
    int notStarted = 0;        // inputs never started because the run was stopped
    juce::String stoppedBy;    // "SIGINT" or "SIGTERM"; empty when the run was not stopped
    double audioSeconds = 0.0; // audio transcribed by this run
    double wallSeconds = 0.0;
    int exitCode = 0;
};

// The --report file: JSON Lines, one object a line, {"type":"input",...} for each input as it
// finishes, then one {"type":"summary",...}. Each line is written whole with one write and the
// file is not buffered, so a run that is killed leaves every record it had finished. A record
// that cannot be written whole (a full disk) is cut off again, so the file never ends in half a
// line, and nothing more is written after it.
//
// Thread-safe: workers add their records at the same time; the summary comes last.
class RunReport
{
public:
    RunReport() = default;
    ~RunReport();

    // Creates or truncates `file`; an error text, empty on success. A file on a file system
    // with no room left is refused at once. With `keepEarlier`, the input records of the report
    // that was there are kept in memory first, for carried().
    juce::String open (const juce::File& file, bool keepEarlier = false);
    bool isOpen() const noexcept { return fd_ >= 0; }

    void add (const InputRecord& record);
    void finish (const RunSummary& summary);

    // The earlier report's record of the input whose path is `input` (the last one when there
    // were several), or empty. Skipped inputs of a resumed run get it again, so that what the
    // earlier run found stays in the report.
    juce::String carried (const juce::String& input) const;

    // Writes an earlier record again, as it was.
    void addCarried (const juce::String& line);

    // The first write that failed, empty when all went well.
    juce::String error();
    bool failed() const noexcept { return failed_.load(); }

    static juce::String line (const InputRecord& record);
    static juce::String line (const RunSummary& summary);

    // `text` as a JSON string literal, quotes included.
    static juce::String jsonString (const juce::String& text);

private:
    void write (const juce::String& line);

    void keepEarlierRecords (const juce::File& file);

    std::mutex lock_;
    int fd_ = -1;
    bool regularFile_ = false;
    off_t whole_ = 0; // the size of the whole records written so far
    juce::File file_;
    juce::String error_;
    std::atomic<bool> failed_ { false };
    std::map<std::string, std::string> earlier_; // the "input" as written in JSON -> its line
};

} // namespace lumrender
