/*
 * Transcribes a set of inputs in one run, sharing them out among worker threads. renderBatch first
 * collects the inputs and refuses name clashes, bad settings, an unusable output folder or an
 * unusable report, so these end the run before a worker starts. It then keeps this shard's share,
 * clears stale temporaries and hands over to Batch. There each worker takes the next index, runs
 * that input through InputPipeline with its own hooks, and folds the outcome into shared counters,
 * the report and the worst exit code. Once the workers are joined, those totals give the closing
 * line, the report's summary and the exit code.
 */
#include "Batch.h"

#include "BatchInputs.h"
#include "ExitCodes.h"
#include "HeldAudio.h"
#include "InputPipeline.h"
#include "LumMIDIProcessor.h"
#include "Messages.h"
#include "NativePaths.h"
#include "OutputPaths.h"
#include "PathNames.h"
#include "Progress.h"
#include "RenderOutcome.h"
#include "RunReport.h"
#include "Settings.h"
#include "StaleTemporaries.h"
#include "StopSignal.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <iostream>
#include <map>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace lumrender
{
using namespace lum::transcription;

namespace
{
// How bad an exit code is, for the worst-of rule: a written take (even one that overflowed) is
// better than nothing written, and nothing to read is better than a write that failed.
int severity (int code)
{
    // The position in this list is the severity, so moving an entry changes which code a batch
    // returns.
    constexpr int order[] { exitSuccess,         exitTakeOverflow,     exitNoNotes, exitEmptyInput,
                            exitUnreadableInput, exitUnwritableOutput, exitFailure };
    for (int i = 0; i < (int) std::size (order); ++i)
        if (order[i] == code)
            return i;
    // A code not in the list ranks above those listed, so a new one counts as the worst until it
    // is given a place.
    return (int) std::size (order);
}

int worse (int a, int b)
{
    // A tie keeps `a`. For exitNoNotes and exitEmptyInput the ranks are 2 and 3, so the result is
    // exitEmptyInput.
    return severity (b) > severity (a) ? b : a;
}

// Refuses, before any work, two inputs that would write one file and an output (or the report)
// that would overwrite an input: every such clash, so that one refusal names them all. Every
// input counts, not only this run's share, so that every machine of a sharded run refuses the
// same way.
std::vector<juce::String> planErrors (const RenderOptions& options, const std::vector<BatchInput>& all)
{
    std::vector<juce::String> errors;
    // Both maps are keyed by the path landingPlace gives, so inputs and outputs are compared in
    // the same form; the values keep the files as given, for the messages.
    std::map<juce::String, juce::File> writers;
    std::map<juce::String, juce::File> inputs;
    for (const auto& input : all)
        if (input.problem.isEmpty())
            inputs[landingPlace (input.file).getFullPathName()] = input.file;

    // Returns the input that a write to `output` would replace, or null. The pointer leads into
    // `inputs`, which is not changed after the loop above, so it stays valid.
    auto overwritten = [&inputs] (const juce::File& output) -> const juce::File*
    {
        const auto found = inputs.find (landingPlace (output).getFullPathName());
        return found != inputs.end() ? &found->second : nullptr;
    };

    for (const auto& input : all)
    {
        // An input with a problem is refused by render before it has outputs, so it can clash with
        // nothing.
        if (input.problem.isNotEmpty())
            continue;
        for (const auto& output :
             batchOutputs (options.outDir, input, options.notes.wanted, options.events.wanted).all())
        {
            const auto place = landingPlace (output).getFullPathName();
            // The first input to claim a place keeps it, and later ones are reported against it:
            // if a, b and c share an output, the errors name a with b and a with c. An output that
            // would overwrite an input is not entered as a claim.
            if (const auto other = writers.find (place); other != writers.end())
                errors.push_back (quoted (other->second) + " and " + quoted (input.file) + " would both write "
                                  + quoted (output));
            else if (const auto* victim = overwritten (output))
                errors.push_back (quoted (output) + " (for " + quoted (input.file) + ") would overwrite the input "
                                  + quoted (*victim));
            else
                writers[place] = input.file;
        }
    }
    if (options.report != juce::File())
        if (const auto* victim = overwritten (options.report))
            errors.push_back ("the report " + quoted (options.report) + " would overwrite the input "
                              + quoted (*victim));
    return errors;
}

// stat follows symbolic links, so a link to a folder counts as a folder. Any failure of stat, such
// as a missing path, gives false.
bool isFolder (const juce::File& folder)
{
    struct stat info
    {};
    return ::stat (toNative (folder.getFullPathName()).c_str(), &info) == 0 && S_ISDIR (info.st_mode);
}

bool isThere (const juce::File& file)
{
    struct stat info
    {};
    return ::stat (toNative (file.getFullPathName()).c_str(), &info) == 0;
}

// Makes a folder of the outputs, by the bytes of its path. Workers make folders at once, and a
// folder or one of its parents that another made meanwhile is as good as made.
juce::String makeFolder (const juce::File& folder)
{
    std::error_code error;
    // The folder is tested before each attempt, so an existing one is not created again. The
    // error_code overload reports failure without throwing, and up to three attempts let a worker
    // get past a clash with another making the same parents.
    for (int attempt = 0; attempt < 3 && ! isFolder (folder); ++attempt)
        std::filesystem::create_directories (toNative (folder.getFullPathName()), error);
    // What counts is whether the folder exists now, not `error`, which may still hold a failure
    // from an attempt that another worker's success made harmless.
    if (isFolder (folder))
        return {};
    return "cannot create the folder " + quoted (folder) + ": " + juce::String (error.message());
}

juce::String outDirError (const juce::File& folder)
{
    // Tested first, so that a plain file in the folder's place gets a message of its own and not a
    // failed creation.
    if (isThere (folder) && ! isFolder (folder))
        return "cannot write into " + quoted (folder) + ": it is not a folder";
    // Paths for which isNative is true are made by their bytes through makeFolder; the others go
    // through JUCE, which supplies its own error text.
    if (! isNative (folder.getFullPathName()))
        return makeFolder (folder);
    if (! folder.isDirectory())
        if (const auto created = folder.createDirectory(); created.failed())
            return "cannot create the folder " + quoted (folder) + ": " + created.getErrorMessage();
    return {};
}

// One object serves the whole run and its workers share it. The inputs are const and the counters
// atomic, so no lock is taken here; report_ and progress_ are called from several workers at once
// and have to cope with that themselves. The options and the report are held by reference and must
// outlive the run.
class Batch
{
public:
    Batch (const RenderOptions& options, std::vector<BatchInput> inputs, int allInputs, RunReport& report)
        : options_ (options),
          inputs_ (std::move (inputs)),
          allInputs_ (allInputs),
          report_ (report),
          progress_ (! options.quiet && inputs_.size() > 1)
    {
    }

    int run()
    {
        // hardware_concurrency may return 0 when it cannot tell, which the lower bound turns into
        // 1. The upper bound avoids idle threads: 8 jobs for 3 inputs start 3. With no inputs a
        // single worker starts and returns at once.
        const auto jobs =
            (size_t) std::clamp (options_.jobs > 0 ? options_.jobs : (int) std::thread::hardware_concurrency(), 1,
                                 std::max (1, (int) inputs_.size()));
        showProgress();
        std::vector<std::thread> workers;
        for (size_t i = 0; i < jobs; ++i)
            workers.emplace_back ([this] { work(); });
        for (auto& worker : workers)
            worker.join();
        // The workers are joined by now, so the counters read from here on are final and no worker
        // prints between the closing lines.
        progress_.finish();

        const auto stoppedBy = StopSignal::received();
        const auto wallSeconds = (juce::Time::getMillisecondCounterHiRes() - started_) * 0.001;
        // With 10 inputs of which 4 were taken, 6 were not started. This is above 0 only when a
        // signal or a failed report ended the workers' loops early.
        const auto notStarted = (int) inputs_.size() - (int) std::min (taken_.load(), inputs_.size());
        // A stop signal decides the exit code whatever the inputs ended in, and the code tells
        // which signal it was.
        const auto code = stoppedBy != 0 ? exitInterrupted + stoppedBy : worst_.load();
        printMessage (juce::String ((int) inputs_.size()) + " inputs, " + statusCounts (notStarted)
                      + clockText (audioSeconds_.load()) + " of audio in " + juce::String (wallSeconds, 1) + " s with "
                      + juce::String ((int) jobs) + (jobs == 1 ? " job" : " jobs"));
        if (stoppedBy != 0)
            printError (juce::String ("stopped by ") + StopSignal::name (stoppedBy) + ": "
                        + juce::String ((int) done_.load()) + " inputs finished, " + juce::String (notStarted)
                        + " not started; the same command with --skip-existing does the rest");

        if (report_.isOpen())
        {
            RunSummary summary;
            summary.inputs = (int) inputs_.size();
            summary.allInputs = allInputs_;
            if (options_.shard)
                summary.shard = juce::String (options_.shard->index) + "/" + juce::String (options_.shard->count);
            summary.jobs = (int) jobs;
            // written_ includes the overflowed takes, so they are taken out here for the statuses
            // to add up to the inputs: 10 with 1 overflowed is reported as 9 and 1.
            summary.written = written_ - overflowed_;
            summary.overflowed = overflowed_;
            summary.noNotes = noNotes_;
            summary.refused = refused_;
            summary.skipped = skipped_;
            summary.notStarted = notStarted;
            if (stoppedBy != 0)
                summary.stoppedBy = StopSignal::name (stoppedBy);
            summary.audioSeconds = audioSeconds_.load();
            summary.wallSeconds = wallSeconds;
            summary.exitCode = code;
            report_.finish (summary);
            // Looked at after finish, so that a failure to write the summary counts too. It can
            // only raise the exit code, and it leaves the code of a stopped run alone.
            if (const auto error = report_.error(); error.isNotEmpty())
            {
                // A worker may have shown the report's error already; the exchange lets whoever
                // comes first print it, once.
                if (! reportErrorShown_.exchange (true))
                    printError (error);
                return stoppedBy != 0 ? code : worse (code, exitUnwritableOutput);
            }
        }
        return code;
    }

private:
    // "9 written, 1 overflowed, 1 with no notes, 1 refused, 2 skipped, 3 not started, ": every
    // status the inputs ended in (those that none did left out but "written"), adding up to the
    // inputs of the run.
    juce::String statusCounts (int notStarted) const
    {
        juce::String text (juce::String (written_.load() - overflowed_.load()) + " written, ");
        const std::pair<int, const char*> others[] { { overflowed_.load(), " overflowed, " },
                                                     { noNotes_.load(), " with no notes, " },
                                                     { refused_.load(), " refused, " },
                                                     { skipped_.load(), " skipped, " },
                                                     { notStarted, " not started, " } };
        for (const auto& [count, name] : others)
            if (count > 0)
                text << count << name;
        return text;
    }

    void work()
    {
        // Tested between inputs, so this loop does not abandon an input it has taken. A failed
        // report ends it as well, since further results could not be recorded.
        while (StopSignal::received() == 0 && ! report_.failed())
        {
            // The atomic increment gives each index to exactly one worker. Each worker that finds
            // nothing left still raises next_, so it can pass the number of inputs; taken_ counts
            // only the real ones.
            const auto index = next_++;
            if (index >= inputs_.size())
                return;
            ++taken_;
            const auto& input = inputs_[index];
            const auto started = juce::Time::getMillisecondCounterHiRes();
            std::vector<juce::String> warnings;
            RenderOutcome outcome;
            // An exception leaving a thread's function would end the whole process. Turned into a
            // refusal, it costs one input, which is still counted and recorded by finishFile.
            try
            {
                outcome = render (input, warnings);
            }
            catch (const std::exception& e)
            {
                outcome = RenderOutcome::refused (RenderOutcome::Kind::failure,
                                                  "unexpected failure: " + juce::String (e.what()));
            }
            finishFile (input, outcome, warnings, (juce::Time::getMillisecondCounterHiRes() - started) * 0.001);
        }
    }

    // A batch's part of the steps of one input: its warnings shown with its name and kept for
    // its record, its audio counted into the progress bar as it is read, and its mirrored folder
    // made before its outputs. Made and used on the worker that took the input.
    class InputHooks final : public PipelineHooks
    {
    public:
        // Keeps references only, to locals of render and work, so the hooks must not be used after
        // the pipeline's run has returned.
        InputHooks (Batch& batch, const BatchInput& input, const BatchOutputs& outputs,
                    std::vector<juce::String>& warnings)
            : batch_ (batch), input_ (input), outputs_ (outputs), warnings_ (warnings)
        {
        }

        void fileWarning (const juce::String& text) override { batch_.warn (input_, text, warnings_); }

        void readingWarning (const juce::String& text) override { batch_.warn (input_, text, warnings_); }

        void progress (juce::int64 done, juce::int64, double rate) override
        {
            // `done` is a running total for the input, so only the part since the last call is
            // added: at 48000 Hz, calls with 48000 and then 96000 add one second each.
            batch_.audioSeconds_ += (double) (done - counted_) / rate; // exact: nothing rounded per step
            counted_ = done;
            batch_.showProgress();
        }

        // Mirrored outputs land in folders of their own, made as they are needed.
        juce::String prepareOutputs() override { return makeFolder (outputs_.midi.getParentDirectory()); }

    private:
        Batch& batch_;
        const BatchInput& input_;
        const BatchOutputs& outputs_;
        std::vector<juce::String>& warnings_;
        juce::int64 counted_ = 0;
    };

    RenderOutcome render (const BatchInput& input, std::vector<juce::String>& warnings)
    {
        // Comes before the outputs are worked out, so a bad input is reported as refused even with
        // --skip-existing.
        if (input.problem.isNotEmpty())
            return RenderOutcome::refused (RenderOutcome::Kind::unreadableInput, input.problem);

        const auto outputs = batchOutputs (options_.outDir, input, options_.notes.wanted, options_.events.wanted);
        // A single missing output is enough to render the input again, so asking for an extra
        // listing later redoes the inputs that lack it.
        if (options_.skipExisting && allPresent (outputs))
            return skipped (outputs);

        InputJob job;
        job.input = input.file;
        job.referredToAs = "it";
        job.midi = outputs.midi;
        job.notes = { options_.notes.wanted, outputs.notes };
        job.events = { options_.events.wanted, outputs.events };
        InputHooks hooks (*this, input, outputs, warnings);
        return InputPipeline (options_, hooks).run (job);
    }

    static RenderOutcome skipped (const BatchOutputs& outputs)
    {
        RenderOutcome outcome;
        outcome.kind = RenderOutcome::Kind::skipped;
        const auto files = outputs.all();
        // Relies on all() giving the MIDI file first and the listings after it, and on it never
        // being empty.
        outcome.midi = files.front();
        outcome.listings.assign (files.begin() + 1, files.end());
        return outcome;
    }

    void warn (const BatchInput& input, const juce::String& text, std::vector<juce::String>& warnings)
    {
        // The list belongs to the worker that took the input, so it needs no lock; the line goes
        // through the progress bar's printer, which workers share.
        warnings.push_back (text);
        progress_.printLine (stderr, messageLine ("warning", quoted (input.file) + ": " + text));
    }

    void finishFile (const BatchInput& input, const RenderOutcome& outcome, std::vector<juce::String>& warnings,
                     double wallSeconds)
    {
        const auto code = exitCodeOf (outcome.kind);
        // When another worker changes the value first, the exchange fails and loads the new value
        // into `worst`, and worse is worked out again. A plain load and store could let a milder
        // code replace a more severe one.
        for (auto worst = worst_.load(); ! worst_.compare_exchange_weak (worst, worse (worst, code));)
        {
        }
        count (outcome.kind);

        if (report_.isOpen())
        {
            // A refused input's record has no outputs and no figures, whatever was written or
            // transcribed before the refusal.
            const auto refused = isRefusal (outcome.kind);
            const auto figures = outcome.transcribed && ! refused;
            InputRecord record;
            record.input = input.file.getFullPathName();
            record.relative = input.mirrored ? input.relative : input.file.getFileName();
            record.status = reportStatusOf (outcome.kind);
            record.exitCode = code;
            if (! refused)
                for (const auto& file : outcome.outputs())
                    record.outputs.push_back (file.getFullPathName());
            // -1 marks a figure that does not exist, which keeps it apart from a take of 0 notes.
            record.notes = figures ? outcome.notes : -1;
            record.audioSeconds = figures ? outcome.audioSeconds : -1.0;
            record.wallSeconds = wallSeconds;
            // The warnings are moved out, so the vector must not be read after this line.
            record.warnings = std::move (warnings);
            record.message = batchLine (outcome);
            // For an input skipped this time, a record carried over from an earlier report is kept
            // in place of a new one, which would have no figures. Without such a record the skip
            // itself is recorded.
            const auto earlier =
                outcome.kind == RenderOutcome::Kind::skipped ? report_.carried (record.input) : juce::String();
            if (earlier.isNotEmpty())
                report_.addCarried (earlier);
            else
                report_.add (record);
            // Several workers may see the failure at once, but only the first prints it. The test
            // in work then keeps the others from taking more inputs.
            if (report_.failed() && ! reportErrorShown_.exchange (true))
                progress_.printLine (stderr, messageLine ("error", report_.error() + "; no more inputs are started"));
        }
        // Raised before the progress is shown below, so the last input to finish brings the bar to
        // its full length.
        ++done_;
        // --quiet keeps the lines of the inputs refused: they are errors. On a terminal that shows
        // the bar, the inputs written or skipped as asked are left to the closing line's count, so
        // a library of thousands does not scroll by a line each (--each-input keeps them).
        using Kind = RenderOutcome::Kind;
        const auto routine = outcome.kind == Kind::written || outcome.kind == Kind::skipped;
        const auto terse = progress_.isShown() && isatty (STDOUT_FILENO) != 0 && ! options_.eachInput;
        // A refusal is printed in every mode. Takes that overflowed or had no notes are not
        // routine, so the terse mode shows them and only --quiet hides them.
        if ((! options_.quiet || isRefusal (outcome.kind)) && ! (terse && routine))
            progress_.printLine (stdout, linePath (input.file.getFullPathName()) + ": " + batchLine (outcome));
        showProgress();
    }

    // The closing line's and the summary's counts.
    void count (RenderOutcome::Kind kind)
    {
        using Kind = RenderOutcome::Kind;
        // An overflowed take was still written, so it raises two counters; the places that print
        // or report the counts subtract one from the other.
        if (kind == Kind::written || kind == Kind::overflowed)
            ++written_;
        if (kind == Kind::overflowed)
            ++overflowed_;
        else if (kind == Kind::noNotes)
            ++noNotes_;
        else if (kind == Kind::skipped)
            ++skipped_;
        else if (isRefusal (kind))
            ++refused_;
    }

    void showProgress()
    {
        // The bar moves by finished files, not by audio read, so it can stand still during a long
        // file while the audio time beside it grows. The floor of 1 avoids dividing by zero when a
        // share is empty.
        const auto total = inputs_.size();
        const auto done = done_.load();
        progress_.update ((double) done / (double) std::max<size_t> (total, 1),
                          juce::String ((int) done) + " of " + juce::String ((int) total) + " files, "
                              + clockText (audioSeconds_.load()) + " of audio");
    }

    const RenderOptions& options_;
    const std::vector<BatchInput> inputs_;
    const int allInputs_;
    RunReport& report_;
    // Must stay declared after inputs_: members are initialised in order of declaration, and the
    // constructor reads inputs_.size() to decide on the bar.
    ProgressBar progress_;
    std::atomic<size_t> next_ { 0 };
    std::atomic<size_t> taken_ { 0 };
    std::atomic<size_t> done_ { 0 };
    std::atomic<int> written_ { 0 }, overflowed_ { 0 }, noNotes_ { 0 }, refused_ { 0 }, skipped_ { 0 };
    std::atomic<int> worst_ { exitSuccess };
    std::atomic<bool> reportErrorShown_ { false };
    std::atomic<double> audioSeconds_ { 0.0 };
    // Set when the Batch is constructed, so the reported wall time leaves out the collecting and
    // checking done before.
    const double started_ = juce::Time::getMillisecondCounterHiRes();
};
} // namespace

int renderBatch (const RenderOptions& options)
{
    InputSources sources;
    sources.arguments = options.inputs;
    sources.lists = options.lists;
    sources.base = options.base;
    sources.workingDirectory = juce::File::getCurrentWorkingDirectory();
    auto collected = collectInputs (sources, std::cin);
    if (collected.error.isNotEmpty())
    {
        printError (collected.error);
        return collected.errorCode;
    }
    for (const auto& notice : collected.notices)
        printWarning (notice);

    if (const auto errors = planErrors (options, collected.inputs); ! errors.empty())
    {
        for (const auto& error : errors)
            printError (error);
        if (errors.size() > 1)
            printError (juce::String ((int) errors.size()) + " clashes of names; nothing was transcribed");
        return exitUsage;
    }

    // The state file and the settings are the same for every input: a mistake in them is the
    // command line's, reported once.
    {
        // This processor serves only the check and the settings line; the block ends its life
        // before the workers start.
        LumMIDIProcessor check;
        if (const auto setUp = setUpProcessor (check, options); setUp.error.isNotEmpty())
        {
            printError (setUp.error);
            return setUp.code;
        }
        if (options.showSettings)
            printMessage ("settings: " + describeSettings (check));
    }

    // Done after the clash and settings checks, so that a command refused by them does not leave a
    // new output folder behind.
    if (const auto error = outDirError (options.outDir); error.isNotEmpty())
    {
        printError (error);
        return exitUnwritableOutput;
    }

    RunReport report;
    if (options.report != juce::File())
        if (const auto error = report.open (options.report, options.skipExisting); error.isNotEmpty())
        {
            printError (error);
            return exitUnwritableOutput;
        }

    // Counted before the share is taken, so the summary can give both the size of the whole set
    // and that of this run.
    const auto allInputs = (int) collected.inputs.size();
    std::vector<BatchInput> share;
    // The shard is chosen by the relative path or the bare file name, not by the full path, so
    // machines that keep the same library under different roots ask about the same names. Without
    // a shard the whole set is kept.
    for (auto& input : collected.inputs)
        if (! options.shard || options.shard->holds (input.mirrored ? input.relative : input.file.getFileName()))
            share.push_back (std::move (input));
    // Some elements have been moved from and the rest belong to other shards, so the list is
    // emptied and its memory given back before the long part of the run.
    collected.inputs.clear();
    collected.inputs.shrink_to_fit();

    {
        // Only the outputs of this run's share are handed over, not those of other shards that may
        // be running into the same folder. It comes before the workers start, while this run has
        // no output of its own under way.
        std::vector<juce::File> outputs;
        for (const auto& input : share)
            if (input.problem.isEmpty())
                for (const auto& file :
                     batchOutputs (options.outDir, input, options.notes.wanted, options.events.wanted).all())
                    outputs.push_back (file);
        if (const auto removed = removeStaleTemporaries (outputs); removed > 0 && ! options.quiet)
            printMessage ("removed " + juce::String (removed) + (removed == 1 ? " temporary file" : " temporary files")
                          + " that a stopped run left beside its outputs");
    }

    // Installed before the workers start, since their loop watches for the signal, and removed
    // only after run has joined them and read which signal came.
    StopSignal::install();
    const auto code = Batch (options, std::move (share), allInputs, report).run();
    StopSignal::uninstall();
    return code;
}

} // namespace lumrender
