// lummidi-render: records a LumMIDI take from an audio file instead of a microphone and saves it
// as the app's Save MIDI does. Everything musical happens in the app's own processor.

#include "Batch.h"
#include "ExitCodes.h"
#include "InputAudio.h"
#include "InputPipeline.h"
#include "LumMIDIProcessor.h"
#include "Messages.h"
#include "NativePaths.h"
#include "OutputPaths.h"
#include "Progress.h"
#include "RenderOptions.h"
#include "RenderOutcome.h"
#include "SafeFileWrite.h"
#include "Settings.h"

#include <juce_events/juce_events.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
using namespace lumrender;
using namespace lum::transcription;

// Every file the run writes, with the option that names it.
std::vector<std::pair<juce::String, juce::File>> outputFiles (const RenderOptions& options)
{
    // A wanted listing without a file goes to standard output and is left out here, so the checks
    // below see only named files.
    std::vector<std::pair<juce::String, juce::File>> files;
    if (options.output != juce::File())
        files.emplace_back ("-o", options.output);
    if (options.notes.wanted && options.notes.file != juce::File())
        files.emplace_back ("--notes", options.notes.file);
    if (options.events.wanted && options.events.file != juce::File())
        files.emplace_back ("--events", options.events.file);
    return files;
}

// Looks for two names that land on one file and returns an error text, empty when there is none.
// Each output is held against the input and against the outputs after it, which covers every pair
// once. If --notes names a link to the file given with -o, both resolve to the same place and the
// text names both options.
juce::String sameFileError (const RenderOptions& options)
{
    const auto files = outputFiles (options);
    // The input may itself be a link to the file an output names, so it is resolved before the
    // comparison too.
    const auto input = landingPlace (options.input);
    for (size_t i = 0; i < files.size(); ++i)
    {
        const auto target = lum::resolveWriteTarget (files[i].second);
        if (target.kind == lum::WriteTarget::Kind::stream)
            continue; // a device or a pipe can take any number of listings
        if (target.file == input)
            return files[i].first + " " + quoted (files[i].second) + " would overwrite the input";
        for (size_t j = i + 1; j < files.size(); ++j)
            if (target.file == landingPlace (files[j].second))
                return files[i].first + " and " + files[j].first + " name the same file " + quoted (files[i].second);
    }
    return {};
}

// Refuses, before any work, outputs that cannot be written. The write itself is checked again.
juce::String unwritableOutputError (const RenderOptions& options)
{
    for (const auto& [option, file] : outputFiles (options))
    {
        const auto target = lum::resolveWriteTarget (file);
        using Kind = lum::WriteTarget::Kind;
        if (target.kind == Kind::folder || target.kind == Kind::unusable)
            return "cannot write " + quoted (file) + ": " + target.problem;
        if (target.kind == Kind::stream)
            continue;
        const auto folder = toNative (target.file.getParentDirectory().getFullPathName());
        struct stat info
        {};
        if (::stat (folder.c_str(), &info) != 0 || ! S_ISDIR (info.st_mode))
            return "cannot write " + quoted (file) + ": the folder " + quoted (target.file.getParentDirectory())
                   + " does not exist";
        if (access (folder.c_str(), W_OK | X_OK) != 0)
            return "cannot write " + quoted (file) + ": " + juce::String (std::strerror (errno));
    }
    return {};
}

// Single-file mode's part of the steps of its one input: its warnings and progress bar on
// standard error, the refusal of outputs that cannot be written once the input has opened, the
// settings line, and every failed write told at once while the others are still written.
// Lives on the main thread, for one run.
class SingleInputHooks final : public PipelineHooks
{
public:
    explicit SingleInputHooks (const RenderOptions& options) : options_ (options) {}

    void fileWarning (const juce::String& text) override { printWarning (quoted (options_.input) + ": " + text); }

    void readingWarning (const juce::String& text) override { printWarning (text); }

    std::optional<RenderOutcome> opened (const InputAudio& audio, LumMIDIProcessor& processor) override
    {
        if (const auto error = unwritableOutputError (options_); error.isNotEmpty())
            return RenderOutcome::refused (RenderOutcome::Kind::unwritableOutput, error);

        const auto rate = audio.sampleRate();
        if (options_.showSettings)
            printMessage ("settings: " + describeSettings (processor));
        if (options_.showSettings && processor.values.isOn (lum::params::alignLive))
            printMessage ("live MIDI latency: " + juce::String (LumMIDIProcessor::alignedLatencySamples (rate))
                          + " samples at " + juce::String (rate) + " Hz");
        progress_.emplace (! options_.quiet && (double) audio.length() / rate > ProgressBar::minimumSeconds);
        return std::nullopt;
    }

    void progress (juce::int64 done, juce::int64 total, double rate) override
    {
        progress_->update ((double) done / (double) total, ProgressBar::timeDetail (done, total, rate));
    }

    void transcribed() override { progress_->finish(); }

    bool keepWritingAfter (const WriteFailure& failure) override
    {
        printError (failure.midi ? failure.error + " (an existing file is left as it was)" : failure.error);
        return true;
    }

private:
    const RenderOptions& options_;
    std::optional<ProgressBar> progress_;
};

// The single run's last words: a refusal, or what the take came to.
int tellOutcome (const RenderOptions& options, const RenderOutcome& outcome)
{
    if (! outcome.transcribed)
    {
        printError (outcome.reason);
        return exitCodeOf (outcome.kind);
    }
    if (outcome.notes == 0)
        printError (noNotesError (options.input, options.output));
    if (outcome.overflow)
        printWarning (overflowWarning (outcome));
    if (! options.quiet)
        printMessage (summaryLine (outcome));
    return exitCodeOf (outcome.kind);
}

// One input through the same pipeline as every input of a batch.
int render (const RenderOptions& options)
{
    if (const auto error = sameFileError (options); error.isNotEmpty())
    {
        printError (error);
        return exitUsage;
    }

    InputJob job;
    job.input = options.input;
    job.referredToAs = quoted (options.input);
    job.midi = options.output;
    job.notes = options.notes;
    job.events = options.events;

    SingleInputHooks hooks (options);
    return tellOutcome (options, InputPipeline (options, hooks).run (job));
}
} // namespace

int main (int argc, char* argv[])
{
    juce::StringArray arguments;
    for (int i = 1; i < argc; ++i)
        arguments.add (fromNative (argv[i], std::strlen (argv[i])));

    const auto parsed = parseCommandLine (arguments, juce::File::getCurrentWorkingDirectory());
    if (parsed.action == Action::fail)
    {
        printError (parsed.error);
        std::fprintf (stderr, "Try 'lummidi-render --help'.\n");
        return exitUsage;
    }
    if (parsed.action == Action::version)
    {
        std::printf ("lummidi-render %s\n", LUM_RENDER_VERSION);
        return exitSuccess;
    }

    try
    {
        // The processor's parameter tree runs a timer, which needs a message manager. Nothing
        // here opens a window, so no display is needed.
        juce::ScopedJuceInitialiser_GUI juceSystem;

        if (parsed.action == Action::help)
        {
            LumMIDIProcessor processor;
            std::fputs (helpText (describeSettingOptions (processor)).toRawUTF8(), stdout);
            return exitSuccess;
        }
        if (parsed.options.outDir != juce::File())
            return renderBatch (parsed.options);
        return render (parsed.options);
    }
    catch (const std::exception& e)
    {
        printError (juce::String ("unexpected failure: ") + e.what());
        return exitFailure;
    }
}
