/*
 * Turns one run of the Renderer into a Transcription that callers can act on. The overload for a
 * file opens it and either returns the refusal or hands the audio to the other overload, which
 * wires up cancel and progress, runs the renderer and sorts the outcome into a kind.
 */
#include "Transcription.h"

#include "LumMIDIProcessor.h"

namespace lum::transcription
{
namespace
{
double secondsSince (double startMs)
{
    return (juce::Time::getMillisecondCounterHiRes() - startMs) * 0.001;
}
} // namespace

Transcription transcribe (InputAudio& audio, LumMIDIProcessor& processor, const TranscriptionRequest& request)
{
    using Kind = Transcription::Kind;
    const auto total = audio.length();
    const auto rate = audio.sampleRate();

    Renderer renderer (processor, request.blockSize, request.keepEvents);
    if (request.cancel != nullptr)
        renderer.cancelWhen (*request.cancel);
    Renderer::Progress progress;
    // Stays empty when nobody asked, and the renderer then skips the call. Holding request by
    // reference is enough, as the run ends inside this function.
    if (request.progress)
        progress = [&request, total] (juce::int64 done) { request.progress (done, total); };

    const auto started = juce::Time::getMillisecondCounterHiRes();
    auto result = renderer.run (audio, progress);

    Transcription transcription;
    transcription.elapsedSeconds = secondsSince (started);
    transcription.audioSeconds = (double) result.samples / rate;
    transcription.fileWarning = audio.warning();
    // Cancelling outranks the rest. A read that fails later, say at 32768, still counts as notes
    // or noNotes, with a warning.
    if (result.cancelled)
        transcription.kind = Kind::cancelled;
    else if (! result.readOk && result.failedAt == 0)
        transcription.kind = Kind::readFailed;
    else
    {
        // Must look at the notes before the take is moved out below.
        transcription.kind = result.take.notes.empty() ? Kind::noNotes : Kind::notes;
        transcription.readingWarnings = readingWarnings (result, rate);
    }
    transcription.take = std::move (result.take);
    transcription.events = std::move (result.events);
    return transcription;
}

Transcription transcribe (const juce::File& file, const juce::String& shownName, LumMIDIProcessor& processor,
                          const TranscriptionRequest& request)
{
    const auto started = juce::Time::getMillisecondCounterHiRes();
    auto opened = InputAudio::open (file, shownName);
    if (opened.audio == nullptr)
    {
        Transcription refused;
        refused.openFailure = opened.failure;
        refused.openError = opened.error;
        return refused;
    }

    auto transcription = transcribe (*opened.audio, processor, request);
    // Replaces the time of the run alone with one that includes opening.
    transcription.elapsedSeconds = secondsSince (started);
    return transcription;
}

} // namespace lum::transcription
