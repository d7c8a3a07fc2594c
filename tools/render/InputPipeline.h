#pragma once

#include "RenderOptions.h"
#include "RenderOutcome.h"

#include <juce_core/juce_core.h>

#include <optional>

class LumMIDIProcessor;

namespace lum::transcription
{
class InputAudio;
struct Transcription;
} // namespace lum::transcription

namespace lumrender
{

// One input and where its results go.
struct InputJob
{
    juce::File input;
    // How a refusal names the input after its line has named it already: "it" in a batch,
    // whose lines begin with the input's path; its quoted path in a single run.
    juce::String referredToAs;
    juce::File midi;      // none: no MIDI file
    ListingTarget notes;  // a file none: standard output
    ListingTarget events; // a file none: standard output
};

// A write that failed: its error text, and whether it was the MIDI file's (the listings are
// written first).
struct WriteFailure
{
    juce::String error;
    bool midi = false;
};

// What a mode of the tool does at the steps of an input: where its warnings and its progress
// go, and the checks and preparations that only that mode makes. Called on the thread running
// the pipeline.
class PipelineHooks
{
public:
    virtual ~PipelineHooks() = default;

    // What the user should know about the file itself (InputAudio::warning()).
    virtual void fileWarning (const juce::String& text) = 0;

    // What the user should know about how reading it went (see readingWarnings()).
    virtual void readingWarning (const juce::String& text) = 0;

    // The input is open and about to be transcribed by `processor`: a refusal ends it here.
    virtual std::optional<RenderOutcome> opened (const lum::transcription::InputAudio& audio,
                                                 LumMIDIProcessor& processor);

    // After every read of the input: how many of its samples went through.
    virtual void progress (juce::int64 samplesDone, juce::int64 samplesInAll, double sampleRate);

    // The input went through the processor (or its first read failed).
    virtual void transcribed();

    // Before the first output is written: makes what the outputs need. An error text refuses
    // the input; nothing is written then.
    virtual juce::String prepareOutputs();

    // An output could not be written: true writes the others anyway.
    virtual bool keepWritingAfter (const WriteFailure& failure);
};

// The one way of an input through lummidi-render, whichever the mode: a processor of its own
// set up from the command line (the state file, the settings), the input opened and
// transcribed, the listings written and then the MIDI file, and what became of it told as a
// RenderOutcome. What differs between a single run and a batch comes through PipelineHooks;
// what the outcome means in words, codes and report statuses is RenderOutcome's.
//
// Threads: run() is called on one thread (the main thread, or a batch worker), which makes the
// processor, is its audio and control thread, and destroys it; nothing is shared between runs.
class InputPipeline
{
public:
    InputPipeline (const RenderOptions& options, PipelineHooks& hooks);

    RenderOutcome run (const InputJob& job);

private:
    RenderOutcome transcribeAndWrite (const InputJob& job, lum::transcription::InputAudio& audio,
                                      LumMIDIProcessor& processor);
    void writeOutputs (const InputJob& job, const lum::transcription::Transcription& transcription,
                       const LumMIDIProcessor& processor, RenderOutcome& outcome);
    bool writeListings (const InputJob& job, const lum::transcription::Transcription& transcription,
                        RenderOutcome& outcome);
    bool goesOnAfter (const WriteFailure& failure, RenderOutcome& outcome);

    const RenderOptions& options_;
    PipelineHooks& hooks_;
};

} // namespace lumrender
