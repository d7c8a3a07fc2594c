#pragma once

#include "FileTranscription.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class LumMIDIProcessor;

namespace lumui
{

// Turns a recording dropped on the window (or chosen with Ctrl+O) into the take: picks the file,
// refuses a file that cannot give notes with its reason (never a question, whatever else goes
// on), refuses while a take is being recorded or played or another file is being transcribed,
// asks before a take with notes is replaced, runs the transcription in the background and hands the
// notes to the processor the way a loaded take is handed over. Parameters are never changed.
//
// Message thread only. The editor calls tick() from its 20 Hz timer, which is where progress is
// read and a finished transcription is collected; the transcription's own thread never calls
// back. Destroying it (the window closing) cancels a running transcription and waits for it to
// stop.
class DroppedFileTranscriber
{
public:
    // The question asked before a take with notes is replaced; "%s" is the file's name.
    static constexpr const char* replaceQuestion = "Replace the current take with the notes of %s?";

    // `notify` shows a one-line notice in the window (an empty one takes the notice away).
    DroppedFileTranscriber (LumMIDIProcessor& processor, std::function<void (const juce::String&)> notify);
    ~DroppedFileTranscriber();

    // Dropped or chosen files: the first audio file among them is transcribed.
    void transcribe (const juce::StringArray& paths);

    // Once a tick: when a running transcription is done, puts its notes into the take and says
    // what came of it. Notes whose take was replaced by something else meanwhile (a loaded state,
    // a reset, New take, a recording, a step back) are dropped with a notice, never put over the
    // take that is there now: the user chose to replace the take that was there.
    void tick();

    // Stops a running transcription, leaving the take as it was. False when none runs.
    bool cancel();

    bool isBusy() const noexcept { return running_ != nullptr; }

    // "Transcribing vocal.wav... 42%" while one runs; empty otherwise.
    juce::String activityText() const;

    // Whether a question (replace the take?) is open.
    bool isAsking() const noexcept { return asking_; }

private:
    struct Choice
    {
        juce::File file;
        int dropped = 0; // how many files came with it
    };

    static Choice chooseFile (const juce::StringArray& paths);
    juce::String refusal (const juce::File& file) const;
    void askThenStart (const Choice& choice);
    void start (const Choice& choice);
    void finish();

    // Whether the take is still the one the transcription was started over.
    bool takeIsAsAtStart() const;

    LumMIDIProcessor& processor_;
    std::function<void (const juce::String&)> notify_;
    std::vector<lum::TakeNote> notesAtStart_; // the take a running transcription would replace
    std::uint32_t stepBackAtStart_ = 0;       // the processor's step-back changes at its start
    std::unique_ptr<lum::transcription::FileTranscription> running_;
    std::vector<std::unique_ptr<lum::transcription::FileTranscription>> retiring_; // cancelled, not yet stopped
    int droppedWithIt_ = 0;
    bool asking_ = false;

    JUCE_DECLARE_WEAK_REFERENCEABLE (DroppedFileTranscriber)
    JUCE_DECLARE_NON_COPYABLE (DroppedFileTranscriber)
};

} // namespace lumui
