#include "DroppedFileTranscriber.h"

#include "InputAudio.h"
#include "LumMIDIProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>

namespace lumui
{
namespace
{
bool hasAudioExtension (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    return formats.findFormatForFileExtension (file.getFileExtension()) != nullptr;
}
} // namespace

DroppedFileTranscriber::DroppedFileTranscriber (LumMIDIProcessor& processor,
                                                std::function<void (const juce::String&)> notify)
    : processor_ (processor), notify_ (std::move (notify))
{
}

DroppedFileTranscriber::~DroppedFileTranscriber() = default;

// The first file that looks like audio by its name; without one, the first file, whose reading
// then says what it is.
DroppedFileTranscriber::Choice DroppedFileTranscriber::chooseFile (const juce::StringArray& paths)
{
    Choice choice;
    choice.dropped = paths.size();

    for (const auto& path : paths)
    {
        const juce::File file (path);
        if (file.existsAsFile() && hasAudioExtension (file))
        {
            choice.file = file;
            return choice;
        }
    }

    if (! paths.isEmpty())
        choice.file = juce::File (paths[0]);
    return choice;
}

juce::String DroppedFileTranscriber::refusal (const juce::File& file) const
{
    const auto name = file.getFileName();
    if (running_ != nullptr)
        return "Already transcribing " + running_->file().getFileName() + ". Press Escape to cancel it first.";

    const auto take = processor_.snapshot();
    if (take.recording)
        return "Stop recording before transcribing " + name + ".";
    if (take.playing)
        return "Stop playback before transcribing " + name + ".";
    return {};
}

void DroppedFileTranscriber::transcribe (const juce::StringArray& paths)
{
    const auto choice = chooseFile (paths);
    if (choice.file == juce::File())
        return;

    // A file that cannot give notes (a folder, a vanished or unknown file, one without a single
    // sample) gets the transcription's own words at once, whatever else goes on: it could not
    // replace anything, so nothing is asked about it.
    if (const auto unreadable = lum::transcription::InputAudio::check (choice.file, choice.file.getFileName());
        unreadable.isNotEmpty())
    {
        notify_ (unreadable);
        return;
    }

    if (asking_)
    {
        notify_ ("Answer the open question first.");
        return;
    }

    if (const auto refused = refusal (choice.file); refused.isNotEmpty())
        notify_ (refused);
    else if (! processor_.snapshot().notes.empty())
        askThenStart (choice);
    else
        start (choice);
}

void DroppedFileTranscriber::askThenStart (const Choice& choice)
{
    asking_ = true;
    const auto name = choice.file.getFileName();
    const juce::WeakReference<DroppedFileTranscriber> self { this };

    juce::AlertWindow::showOkCancelBox (
        juce::MessageBoxIconType::QuestionIcon, "Transcribe " + name,
        juce::String (replaceQuestion).replace ("%s", name), "Replace", "Keep the take", nullptr,
        juce::ModalCallbackFunction::create (
            [self, choice] (int answer)
            {
                if (self == nullptr)
                    return;

                self->asking_ = false;
                if (answer == 0)
                {
                    self->notify_ ("The take was kept; " + choice.file.getFileName() + " was not transcribed.");
                    return;
                }

                // Things may have moved on while the question was open.
                if (const auto refused = self->refusal (choice.file); refused.isNotEmpty())
                {
                    self->notify_ (refused);
                    return;
                }

                self->start (choice);
            }));
}

void DroppedFileTranscriber::start (const Choice& choice)
{
    droppedWithIt_ = choice.dropped;
    notesAtStart_ = processor_.snapshot().notes;
    stepBackAtStart_ = processor_.stepBackChanges();
    running_ = std::make_unique<lum::transcription::FileTranscription> (choice.file, processor_);
    notify_ ({}); // an earlier notice gives way to the progress
}

void DroppedFileTranscriber::tick()
{
    retiring_.erase (std::remove_if (retiring_.begin(), retiring_.end(), [] (auto& t) { return t->isFinished(); }),
                     retiring_.end());

    if (running_ != nullptr && running_->isFinished())
        finish();
}

// Nothing waits here: opening a long compressed file is a pass over all of it, which does not
// stop half way. The cancelled work finishes on its own and is collected by a later tick.
bool DroppedFileTranscriber::cancel()
{
    if (running_ == nullptr)
        return false;

    running_->cancel();
    notify_ (lum::transcription::FileTranscription::cancelledText (running_->file().getFileName()));
    retiring_.push_back (std::move (running_));
    return true;
}

juce::String DroppedFileTranscriber::activityText() const
{
    if (running_ == nullptr)
        return {};

    auto text = "Transcribing " + running_->file().getFileName() + "... "
                + juce::String ((int) (running_->progress() * 100.0)) + "%";
    if (droppedWithIt_ > 1)
        text << " (the first audio file of the " << droppedWithIt_ << " dropped)";
    return text;
}

bool DroppedFileTranscriber::takeIsAsAtStart() const
{
    const auto now = processor_.snapshot();
    return processor_.stepBackChanges() == stepBackAtStart_
           && std::equal (now.notes.begin(), now.notes.end(), notesAtStart_.begin(), notesAtStart_.end(),
                          [] (const auto& a, const auto& b)
                          {
                              return a.pitch == b.pitch && a.velocity == b.velocity && a.startBeat == b.startBeat
                                     && a.lengthBeats == b.lengthBeats;
                          });
}

void DroppedFileTranscriber::finish()
{
    auto outcome = running_->takeOutcome();
    const auto name = running_->file().getFileName();
    running_.reset(); // the private processor goes here, on the message thread

    using Kind = lum::transcription::TranscriptionOutcome::Kind;
    auto message = outcome.message;

    if (outcome.kind == Kind::notes && ! takeIsAsAtStart())
        message = "The take changed while " + name
                  + " was transcribed, so its notes were not used. Drop it again "
                    "to replace the take that is there now.";
    else if (outcome.kind == Kind::notes && ! processor_.replaceTake (outcome.take))
        message = "The take is being recorded; the notes of the file were not used.";
    else if (outcome.kind == Kind::notes && droppedWithIt_ > 1)
        message << ". Only the first audio file of the " << droppedWithIt_ << " dropped was transcribed.";

    notify_ (message);
}

} // namespace lumui
