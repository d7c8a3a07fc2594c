// lummidi-render: records a LumMIDI take from an audio file instead of a microphone and saves it
// as the app's Save MIDI does. Everything musical happens in the app's own processor.

#include "Batch.h"
#include "ExitCodes.h"
#include "InputAudio.h"
#include "Listings.h"
#include "Messages.h"
#include "NativePaths.h"
#include "OutputPaths.h"
#include "PathNames.h"
#include "Progress.h"
#include "RenderOptions.h"
#include "Settings.h"
#include "SafeFileWrite.h"
#include "Transcription.h"

#include <juce_events/juce_events.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
using namespace lumrender;
using namespace lum::transcription;

// Every file the run writes, with the option that names it.
std::vector<std::pair<juce::String, juce::File>> outputFiles (const RenderOptions& options)
{
    std::vector<std::pair<juce::String, juce::File>> files;
    if (options.output != juce::File())
        files.emplace_back ("-o", options.output);
    if (options.notes.wanted && options.notes.file != juce::File())
        files.emplace_back ("--notes", options.notes.file);
    if (options.events.wanted && options.events.file != juce::File())
        files.emplace_back ("--events", options.events.file);
    return files;
}

juce::String sameFileError (const RenderOptions& options)
{
    const auto files = outputFiles (options);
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

juce::String summary (const Transcription& transcription, const juce::File& written)
{
    const auto& take = transcription.take;
    const auto audioSeconds = transcription.audioSeconds;
    const auto elapsedSeconds = transcription.elapsedSeconds;
    juce::String text;
    text << (int) take.notes.size() << (take.notes.size() == 1 ? " note, " : " notes, ")
         << juce::String (take.lengthBeats, 2) << " beats at " << formatNumber ((float) take.tempo) << " BPM, from "
         << juce::String (audioSeconds, 2) << " s of audio in " << juce::String (elapsedSeconds, 3) << " s";
    if (elapsedSeconds > 0.0)
        text << " (" << juce::roundToInt (audioSeconds / elapsedSeconds) << "x real time)";
    if (written != juce::File())
        text << " -> " << linePath (written.getFullPathName());
    return text;
}

// A listing to standard output (no file) or to a file, by the bytes of its path.
juce::String writeListingOf (const juce::String& text, const juce::File& file)
{
    if (file == juce::File())
        return writeListing (text, file);
    return writeOutput (file, [&] (const juce::File& target) { return writeListing (text, target); });
}

// A failure: the message to print and the exit code; an empty message means none.
struct Outcome
{
    int code = exitSuccess;
    juce::String error;
};

// Writes the listings and the MIDI file; returns the exit code. `written` names the MIDI file
// when it was written.
int writeResults (const RenderOptions& options, const Transcription& transcription, const LumMIDIProcessor& processor,
                  juce::File& written)
{
    auto status = (int) exitSuccess;
    auto fail = [&status] (int code, const juce::String& error)
    {
        printError (error);
        if (status == exitSuccess)
            status = code;
    };

    if (options.events.wanted)
        if (const auto error = writeListingOf (eventsCsv (transcription.events), options.events.file);
            error.isNotEmpty())
            fail (exitUnwritableOutput, error);
    if (options.notes.wanted)
        if (const auto error = writeListingOf (notesCsv (transcription.take), options.notes.file); error.isNotEmpty())
            fail (exitUnwritableOutput, error);

    const auto& take = transcription.take;
    if (transcription.kind == Transcription::Kind::noNotes)
    {
        fail (exitNoNotes, "no notes were detected in " + quoted (options.input)
                               + (options.output != juce::File() ? "; " + quoted (options.output) + " was not written"
                                                                 : juce::String()));
    }
    else if (options.output != juce::File())
    {
        // writeTake writes a hidden file beside the target and renames it over the target.
        const auto snapshot = processor.snapshot();
        if (const auto error =
                writeOutput (options.output, [&] (const juce::File& target) { return writeTake (snapshot, target); });
            error.isEmpty())
            written = options.output;
        else
            fail (exitUnwritableOutput, error + " (an existing file is left as it was)");
    }

    if (take.overflow)
    {
        printWarning ("the take overflowed (more than " + juce::String (LumMIDIProcessor::maxNotes)
                      + " notes, or too many events at once) and recording stopped there; the "
                      + juce::String ((int) take.notes.size()) + " notes that fit were kept");
        if (status == exitSuccess)
            status = exitTakeOverflow;
    }
    return status;
}

int render (const RenderOptions& options)
{
    auto refuse = [] (const Outcome& outcome)
    {
        printError (outcome.error);
        return outcome.code;
    };

    if (const auto error = sameFileError (options); error.isNotEmpty())
        return refuse ({ exitUsage, error });

    auto processor = std::make_unique<LumMIDIProcessor>();
    if (const auto setUp = setUpProcessor (*processor, options); setUp.error.isNotEmpty())
        return refuse ({ setUp.code, setUp.error });

    const ReadablePath readable (options.input);
    auto opened = InputAudio::open (readable.file(), quoted (options.input));
    if (opened.audio == nullptr)
        return refuse ({ exitCodeFor (opened.failure), opened.error });
    auto& input = *opened.audio;
    if (input.warning().isNotEmpty())
        printWarning (quoted (options.input) + ": " + input.warning());

    if (const auto error = unwritableOutputError (options); error.isNotEmpty())
        return refuse ({ exitUnwritableOutput, error });

    if (options.showSettings)
        printMessage ("settings: " + describeSettings (*processor));
    if (options.showSettings && processor->values.isOn (lum::params::alignLive))
        printMessage ("live MIDI latency: "
                      + juce::String (LumMIDIProcessor::alignedLatencySamples (input.sampleRate())) + " samples at "
                      + juce::String (input.sampleRate()) + " Hz");

    const auto rate = input.sampleRate();
    ProgressBar progress (! options.quiet && (double) input.length() / rate > ProgressBar::minimumSeconds);
    TranscriptionRequest request;
    request.blockSize = options.blockSize;
    request.keepEvents = options.events.wanted;
    request.progress = [&] (juce::int64 done, juce::int64 total)
    { progress.update ((double) done / (double) total, ProgressBar::timeDetail (done, total, rate)); };
    const auto transcription = transcribe (input, *processor, request);
    progress.finish();

    if (transcription.kind == Transcription::Kind::readFailed)
        return refuse ({ exitUnreadableInput,
                         "cannot read " + quoted (options.input) + ": reading failed at its start" });
    for (const auto& warning : transcription.readingWarnings)
        printWarning (warning);

    juce::File written;
    const auto status = writeResults (options, transcription, *processor, written);
    if (! options.quiet)
        printMessage (summary (transcription, written));
    return status;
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
