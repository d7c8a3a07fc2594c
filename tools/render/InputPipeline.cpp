/*
 * Takes one input from a fresh processor to its written files and tells how it ended as a
 * RenderOutcome. run() sets up and opens, transcribeAndWrite() fills in the figures, and
 * writeOutputs() writes the files and settles the kind. A failure up to the first read returns a
 * refusal with nothing written; a failed write is noted in the outcome, which keeps its figures.
 * The hooks are called in between, and some can end the input early.
 */
#include "InputPipeline.h"

#include "ExitCodes.h"
#include "InputAudio.h"
#include "Listings.h"
#include "LumMIDIProcessor.h"
#include "Messages.h"
#include "NativePaths.h"
#include "Settings.h"
#include "Transcription.h"

#include <memory>

namespace lumrender
{
using namespace lum::transcription;
using Kind = RenderOutcome::Kind;

namespace
{
// A listing to standard output (no file) or to a file, by the bytes of its path.
juce::String writeListingTo (const juce::String& text, const juce::File& file)
{
    if (file == juce::File())
        return writeListing (text, file);
    return writeOutput (file, [&] (const juce::File& target) { return writeListing (text, target); });
}

// A processor that could not be set up: its state file is an input that cannot be read; the
// rest is the command line's.
Kind setUpFailure (int code)
{
    return code == exitUnreadableInput ? Kind::unreadableInput : Kind::badSetting;
}

Kind openFailure (OpenFailure failure)
{
    // Every failure other than an empty file counts as unreadable.
    return failure == OpenFailure::empty ? Kind::emptyInput : Kind::unreadableInput;
}
} // namespace

// No value means go on.
std::optional<RenderOutcome> PipelineHooks::opened (const InputAudio&, LumMIDIProcessor&)
{
    return std::nullopt;
}

void PipelineHooks::progress (juce::int64, juce::int64, double) {}

void PipelineHooks::transcribed() {}

// An empty text means that the outputs can be written.
juce::String PipelineHooks::prepareOutputs()
{
    return {};
}

// By default a failed listing also keeps the MIDI file from being written.
bool PipelineHooks::keepWritingAfter (const WriteFailure&)
{
    return false;
}

InputPipeline::InputPipeline (const RenderOptions& options, PipelineHooks& hooks) : options_ (options), hooks_ (hooks)
{
}

RenderOutcome InputPipeline::run (const InputJob& job)
{
    // Set up before the input is opened, so a bad setting is reported even when the input is
    // unreadable too.
    auto processor = std::make_unique<LumMIDIProcessor>();
    if (const auto setUp = setUpProcessor (*processor, options_); setUp.error.isNotEmpty())
        return RenderOutcome::refused (setUpFailure (setUp.code), setUp.error);

    // A named local declared before `opened`, so it outlives the open audio. Messages quote
    // job.input, not the path that is actually opened.
    const ReadablePath readable (job.input);
    auto opened = InputAudio::open (readable.file(), quoted (job.input));
    if (opened.audio == nullptr)
        return RenderOutcome::refused (openFailure (opened.failure), opened.error);
    return transcribeAndWrite (job, *opened.audio, *processor);
}

RenderOutcome InputPipeline::transcribeAndWrite (const InputJob& job, InputAudio& audio, LumMIDIProcessor& processor)
{
    // Given before the hook below can refuse, so the user sees it either way.
    if (audio.warning().isNotEmpty())
        hooks_.fileWarning (audio.warning());
    if (auto refusal = hooks_.opened (audio, processor))
        return std::move (*refusal);

    TranscriptionRequest request;
    request.blockSize = options_.blockSize;
    // Events are kept only for their listing; nothing else here reads them.
    request.keepEvents = job.events.wanted;
    request.progress = [this, rate = audio.sampleRate()] (juce::int64 done, juce::int64 total)
    { hooks_.progress (done, total, rate); };
    const auto transcription = transcribe (audio, processor, request);
    // Comes before the check for a failed read, so whatever a hook winds up here is wound up on
    // failure as well.
    hooks_.transcribed();

    // Only a failure at the start refuses the input. Reading warnings are passed on below and the
    // outputs are still written.
    if (transcription.kind == Transcription::Kind::readFailed)
        return RenderOutcome::refused (Kind::unreadableInput,
                                       "cannot read " + job.referredToAs + ": reading failed at its start");
    for (const auto& warning : transcription.readingWarnings)
        hooks_.readingWarning (warning);

    RenderOutcome outcome;
    const auto& take = transcription.take;
    outcome.transcribed = true;
    outcome.notes = (int) take.notes.size();
    outcome.overflow = take.overflow;
    outcome.lengthBeats = take.lengthBeats;
    outcome.tempo = take.tempo;
    outcome.audioSeconds = transcription.audioSeconds;
    outcome.elapsedSeconds = transcription.elapsedSeconds;
    // Comes after the figures are filled in, because it reads outcome.overflow to choose the kind.
    writeOutputs (job, transcription, processor, outcome);
    return outcome;
}

// The listings first and the MIDI file last, so that a batch stopped between them leaves the
// input to be done again by --skip-existing.
void InputPipeline::writeOutputs (const InputJob& job, const Transcription& transcription,
                                  const LumMIDIProcessor& processor, RenderOutcome& outcome)
{
    // Must precede the listings, which are the first files written.
    if (const auto error = hooks_.prepareOutputs(); error.isNotEmpty())
    {
        outcome.kind = Kind::unwritableOutput;
        outcome.reason = error;
        return;
    }
    if (! writeListings (job, transcription, outcome))
        return;

    // The listings are written even without notes. The kind changes only from `written`, so a
    // listing that failed stays the reported result.
    if (transcription.kind == Transcription::Kind::noNotes)
    {
        if (outcome.kind == Kind::written)
            outcome.kind = Kind::noNotes;
        return;
    }

    if (job.midi != juce::File())
    {
        // writeTake writes a hidden file beside the target and renames it over the target.
        const auto snapshot = processor.snapshot();
        const auto error =
            writeOutput (job.midi, [&] (const juce::File& target) { return writeTake (snapshot, target); });
        if (error.isNotEmpty())
        {
            // The answer is ignored, as nothing is left to write after the MIDI file.
            goesOnAfter ({ error, true }, outcome);
            return;
        }
        // Set only after success, so the outcome names no file that was not written.
        outcome.midi = job.midi;
    }
    // A failed write outranks an overflow: if a listing failed and the hooks went on, the kind
    // stays unwritableOutput although the MIDI file is there.
    if (outcome.kind == Kind::written && outcome.overflow)
        outcome.kind = Kind::overflowed;
}

// False when a listing could not be written and the hooks stop there.
bool InputPipeline::writeListings (const InputJob& job, const Transcription& transcription, RenderOutcome& outcome)
{
    // Both texts are built before either is written. An unwanted one is left empty and skipped in
    // the loop.
    const std::pair<const ListingTarget*, juce::String> listings[] {
        { &job.events, job.events.wanted ? eventsCsv (transcription.events) : juce::String() },
        { &job.notes, job.notes.wanted ? notesCsv (transcription.take) : juce::String() }
    };
    for (const auto& [target, text] : listings)
    {
        if (! target->wanted)
            continue;
        if (const auto error = writeListingTo (text, target->file); error.isNotEmpty())
        {
            // When the hooks go on, the loop moves to the next listing and the failed one is not
            // recorded.
            if (! goesOnAfter ({ error, false }, outcome))
                return false;
        }
        else if (target->file != juce::File())
        {
            // A listing sent to standard output has no file to record.
            outcome.listings.push_back (target->file);
        }
    }
    return true;
}

// The first write that fails is the outcome's reason.
bool InputPipeline::goesOnAfter (const WriteFailure& failure, RenderOutcome& outcome)
{
    if (outcome.kind != Kind::unwritableOutput)
    {
        outcome.kind = Kind::unwritableOutput;
        outcome.reason = failure.error;
    }
    // Asked at every failure, not just the first one, whose reason is kept.
    return hooks_.keepWritingAfter (failure);
}

} // namespace lumrender
