#pragma once

#include "InputAudio.h"
#include "Renderer.h"
#include "TakeTypes.h"

#include <atomic>
#include <functional>
#include <vector>

class LumMIDIProcessor;

namespace lum::transcription
{

// How a transcription runs.
struct TranscriptionRequest
{
    // After every read of the file (32768 samples): how many of its samples went through.
    using Progress = std::function<void (juce::int64 samplesDone, juce::int64 samplesInAll)>;

    int blockSize = defaultBlockSize;
    bool keepEvents = false;                   // collect the MIDI events the processor sends
    const std::atomic<bool>* cancel = nullptr; // another thread sets it to stop the run early
    Progress progress;
};

// What came of transcribing a file, in facts rather than words: lummidi-render turns it into
// its messages and exit codes, the window into a notice.
struct Transcription
{
    enum class Kind
    {
        notes,      // `take` holds them; take.overflow: it filled up and the notes that fit were kept
        noNotes,    // the file was read, nothing was sung in it
        openFailed, // the file could not be opened: `openFailure` says how, `openError` why
        readFailed, // the file opened but its first read failed: nothing went through
        cancelled   // stopped through the request's cancel flag; `take` holds what came before
    };

    Kind kind = Kind::openFailed;
    OpenFailure openFailure = OpenFailure::none;
    juce::String openError;
    juce::String fileWarning;          // what InputAudio::warning() says about the file itself
    juce::StringArray readingWarnings; // see readingWarnings(); with notes and noNotes
    TakeSnapshot take;
    std::vector<RenderedEvent> events; // only with request.keepEvents
    double audioSeconds = 0.0;         // of the file, run through the processor
    double elapsedSeconds = 0.0;       // opening the file (when given one) and running it
};

// Records one take of `audio` with `processor`, which must be set up already (state, settings,
// play head) and run nowhere else, the way Renderer does. Nothing is printed or written.
// Runs on the thread that owns the processor; `request.progress` is called on it.
Transcription transcribe (InputAudio& audio, LumMIDIProcessor& processor, const TranscriptionRequest& request);

// Opens `file` (naming it `shownName` in the open error; see InputAudio::open) and transcribes it.
Transcription transcribe (const juce::File& file, const juce::String& shownName, LumMIDIProcessor& processor,
                          const TranscriptionRequest& request);

} // namespace lum::transcription
