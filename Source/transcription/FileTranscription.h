#pragma once

#include "LumMIDIProcessor.h"
#include "Renderer.h"

#include <atomic>
#include <memory>
#include <thread>

namespace lum::transcription
{

// What came of a transcribed file.
struct TranscriptionOutcome
{
    enum class Kind
    {
        notes,    // `take` holds them
        noNotes,  // the file was read, nothing was sung in it
        failed,   // the file could not be read, or changed while it was read
        cancelled // stopped by cancel()
    };

    Kind kind = Kind::failed;
    LumMIDIProcessor::TakeSnapshot take;
    juce::String message;      // one line for the user: "vocal.wav: 37 notes", or why nothing came of it
    double audioSeconds = 0.0; // of the file, run through the processor
    double elapsedSeconds = 0.0;
};

// Transcribes one audio file into a take on a thread of its own, the way lummidi-render does
// with a state file: a private processor gets the settings of a live one (its state, and the
// tempo a recording started now would be made at), the file is transcribed with it by the same
// transcribe() (Transcription.h), in blocks of `blockSize` samples, and the take comes back,
// with a message in the window's words. The live processor is only read, once, at the start;
// putting the take into it is the caller's business.
//
// Memory stays flat whatever the length of the file: the file is read in pieces of 32768
// samples, and a take is at most 8192 notes.
//
// Threads: made, polled, cancelled and destroyed on one control thread, its owner (the window's
// message thread; the live processor is read there, as a control thread reads it). The private
// processor is made, set up and destroyed there too, where the parameter store's timer runs; in
// between, the transcription's own thread opens the file and is the processor's audio thread and
// control thread (see Renderer). Destroying it cancels the work and waits for the thread, which
// stops within one read of the file.
class FileTranscription
{
public:
    FileTranscription (const juce::File& file, LumMIDIProcessor& live, int blockSize = defaultBlockSize);
    ~FileTranscription();

    const juce::File& file() const noexcept { return file_; }

    // Asks the work to stop; the outcome is then `cancelled` (unless it had finished already).
    void cancel() noexcept { cancel_.store (true); }

    // How much of the file has gone through, 0 to 1.
    double progress() const noexcept { return progress_.load (std::memory_order_relaxed); }

    bool isFinished() const noexcept { return finished_.load (std::memory_order_acquire); }

    // Once isFinished(): what came of it (moved out; call once).
    TranscriptionOutcome takeOutcome();

    // The one-line texts, shared with what the user reads elsewhere.
    static juce::String notesText (const juce::String& name, int notes);
    static juce::String noNotesText (const juce::String& name);
    static juce::String cancelledText (const juce::String& name);

private:
    void run();
    TranscriptionOutcome transcribe();

    // Set by the owner before the thread starts, then only read. The processor and its play head
    // are made and set up by the owner, used by the thread alone until it ends, and destroyed by
    // the owner after joining it.
    juce::File file_;
    juce::String name_;
    std::unique_ptr<LumMIDIProcessor> processor_;
    std::unique_ptr<juce::AudioPlayHead> playHead_;
    int blockSize_;
    std::atomic<bool> cancel_ { false };   // set by the owner; read by the thread
    std::atomic<double> progress_ { 0.0 }; // written by the thread; read by the owner
    std::atomic<bool> finished_ { false }; // written by the thread; read by the owner
    TranscriptionOutcome outcome_;         // written by the thread before finished_, read after it
    std::thread thread_;                   // the owner's

    JUCE_DECLARE_NON_COPYABLE (FileTranscription)
};

} // namespace lum::transcription
