#include "Batch.h"

#include "ExitCodes.h"
#include "HeldAudio.h"
#include "InputAudio.h"
#include "LumMIDIProcessor.h"
#include "Messages.h"
#include "OutputPaths.h"
#include "Progress.h"
#include "Settings.h"
#include "TakeExport.h"
#include "Transcription.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>

namespace lumrender
{
using namespace lum::transcription;

namespace
{
// How bad an exit code is, for the worst-of rule: a written take (even one that overflowed) is
// better than nothing written, and nothing to read is better than a write that failed.
int severity (int code)
{
    constexpr int order[] { exitSuccess,         exitTakeOverflow,     exitNoNotes, exitEmptyInput,
                            exitUnreadableInput, exitUnwritableOutput, exitFailure };
    for (int i = 0; i < (int) std::size (order); ++i)
        if (order[i] == code)
            return i;
    return (int) std::size (order);
}

int worse (int a, int b)
{
    return severity (b) > severity (a) ? b : a;
}

juce::String planError (const RenderOptions& options)
{
    std::map<juce::String, juce::File> writers;
    std::map<juce::String, juce::File> inputs;
    for (const auto& input : options.inputs)
        inputs[landingPlace (input).getFullPathName()] = input;

    for (const auto& input : options.inputs)
    {
        const auto output = outputFor (options.outDir, input);
        const auto place = landingPlace (output).getFullPathName();
        if (const auto other = writers.find (place); other != writers.end())
            return quoted (other->second) + " and " + quoted (input) + " would both write " + quoted (output);
        if (inputs.count (place) > 0)
            return quoted (output) + " (for " + quoted (input) + ") would overwrite the input "
                   + quoted (inputs[place]);
        writers[place] = input;
    }
    return {};
}

juce::String outDirError (const juce::File& folder)
{
    if (folder.existsAsFile())
        return "cannot write into " + quoted (folder) + ": it is not a folder";
    if (! folder.isDirectory())
        if (const auto created = folder.createDirectory(); created.failed())
            return "cannot create the folder " + quoted (folder) + ": " + created.getErrorMessage();
    return {};
}

// What became of one input.
struct FileOutcome
{
    int code = exitSuccess;
    juce::String line;
};

class Batch
{
public:
    explicit Batch (const RenderOptions& options)
        : options_ (options), progress_ (! options.quiet && options.inputs.size() > 1)
    {
    }

    int run()
    {
        const auto jobs =
            (size_t) std::clamp (options_.jobs > 0 ? options_.jobs : (int) std::thread::hardware_concurrency(), 1,
                                 (int) options_.inputs.size());
        showProgress();
        std::vector<std::thread> workers;
        for (size_t i = 0; i < jobs; ++i)
            workers.emplace_back ([this] { work(); });
        for (auto& worker : workers)
            worker.join();
        progress_.finish();

        if (! options_.quiet)
            printMessage (juce::String ((int) options_.inputs.size()) + " inputs, " + juce::String (written_.load())
                          + " written, " + clockText (audioMillis_.load() * 0.001) + " of audio in "
                          + juce::String ((juce::Time::getMillisecondCounterHiRes() - started_) * 0.001, 1) + " s with "
                          + juce::String ((int) jobs) + (jobs == 1 ? " job" : " jobs"));
        return worst_.load();
    }

private:
    void work()
    {
        for (auto index = next_++; index < options_.inputs.size(); index = next_++)
        {
            const auto& input = options_.inputs[index];
            FileOutcome outcome;
            try
            {
                outcome = transcribe (input);
            }
            catch (const std::exception& e)
            {
                outcome = { exitFailure, "refused: unexpected failure: " + juce::String (e.what()) };
            }
            finishFile (input, outcome);
        }
    }

    FileOutcome transcribe (const juce::File& input)
    {
        auto processor = std::make_unique<LumMIDIProcessor>();
        if (const auto setUp = setUpProcessor (*processor, options_); setUp.error.isNotEmpty())
            return { setUp.code, "refused: " + setUp.error };

        auto opened = InputAudio::open (input);
        if (opened.audio == nullptr)
            return { exitCodeFor (opened.failure), "refused: " + opened.error };
        auto& audio = *opened.audio;
        if (audio.warning().isNotEmpty())
            warn (input, audio.warning());

        TranscriptionRequest request;
        request.blockSize = options_.blockSize;
        juce::int64 counted = 0;
        const auto rate = audio.sampleRate();
        request.progress = [&] (juce::int64 done, juce::int64)
        {
            audioMillis_ += (juce::int64) ((double) (done - counted) * 1000.0 / rate);
            counted = done;
            showProgress();
        };
        const auto transcription = lum::transcription::transcribe (audio, *processor, request);
        if (transcription.kind == Transcription::Kind::readFailed)
            return { exitUnreadableInput, "refused: cannot read it: reading failed at its start" };
        for (const auto& warning : transcription.readingWarnings)
            warn (input, warning);

        const auto& take = transcription.take;
        const auto seconds = clockText (transcription.audioSeconds);
        if (transcription.kind == Transcription::Kind::noNotes)
            return { exitNoNotes, "no notes detected in " + seconds + " of audio, nothing written" };

        const auto output = outputFor (options_.outDir, input);
        if (! lum::exportTake (processor->snapshot(), output))
            return { exitUnwritableOutput, "refused: cannot write " + quoted (output) };

        ++written_;
        const auto notes = juce::String ((int) take.notes.size()) + (take.notes.size() == 1 ? " note" : " notes");
        if (take.overflow)
            return { exitTakeOverflow, "written " + output.getFullPathName() + " (" + notes + " from " + seconds
                                           + " of audio; the take overflowed and the notes that fit were kept)" };
        return { exitSuccess,
                 "written " + output.getFullPathName() + " (" + notes + " from " + seconds + " of audio)" };
    }

    void warn (const juce::File& input, const juce::String& text)
    {
        progress_.printLine (stderr, messageLine ("warning", quoted (input) + ": " + text));
    }

    void finishFile (const juce::File& input, const FileOutcome& outcome)
    {
        for (auto worst = worst_.load(); ! worst_.compare_exchange_weak (worst, worse (worst, outcome.code));)
        {
        }
        ++done_;
        progress_.printLine (stdout, input.getFullPathName() + ": " + outcome.line);
        showProgress();
    }

    void showProgress()
    {
        const auto total = options_.inputs.size();
        const auto done = done_.load();
        progress_.update ((double) done / (double) total, juce::String ((int) done) + " of "
                                                              + juce::String ((int) total) + " files, "
                                                              + clockText (audioMillis_.load() * 0.001) + " of audio");
    }

    const RenderOptions& options_;
    ProgressBar progress_;
    std::atomic<size_t> next_ { 0 };
    std::atomic<size_t> done_ { 0 };
    std::atomic<int> written_ { 0 };
    std::atomic<int> worst_ { exitSuccess };
    std::atomic<juce::int64> audioMillis_ { 0 };
    const double started_ = juce::Time::getMillisecondCounterHiRes();
};
} // namespace

int renderBatch (const RenderOptions& options)
{
    if (const auto error = planError (options); error.isNotEmpty())
    {
        printError (error);
        return exitUsage;
    }

    // The state file and the settings are the same for every input: a mistake in them is the
    // command line's, reported once.
    {
        LumMIDIProcessor check;
        if (const auto setUp = setUpProcessor (check, options); setUp.error.isNotEmpty())
        {
            printError (setUp.error);
            return setUp.code;
        }
        if (options.showSettings)
            printMessage ("settings: " + describeSettings (check));
    }

    if (const auto error = outDirError (options.outDir); error.isNotEmpty())
    {
        printError (error);
        return exitUnwritableOutput;
    }

    return Batch (options).run();
}

} // namespace lumrender
