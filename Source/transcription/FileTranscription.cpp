#include "FileTranscription.h"

#include "OfflineSetup.h"
#include "Transcription.h"

#include <sys/stat.h>

namespace lum::transcription
{
namespace
{
// What identifies the bytes of a file without reading them: a recorder still writing it, or a
// file replaced meanwhile, changes its size or its modification time.
struct FileStamp
{
    bool exists = false;
    long long size = 0;
    long long modifiedSeconds = 0;
    long long modifiedNanoseconds = 0;

    bool operator== (const FileStamp&) const = default;
};

FileStamp stampOf (const juce::File& file)
{
    struct stat info
    {};
    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return {};
    return { true, (long long) info.st_size, (long long) info.st_mtim.tv_sec, (long long) info.st_mtim.tv_nsec };
}
} // namespace

FileTranscription::FileTranscription (const juce::File& file, LumMIDIProcessor& live, int blockSize)
    : file_ (file), name_ (file.getFileName()), blockSize_ (blockSize)
{
    // The live processor's settings, exactly as a saved state carries them (lummidi-render's
    // --state), with the tempo a recording would be made at now, which may be the host's.
    juce::MemoryBlock state;
    live.getStateInformation (state);

    processor_ = std::make_unique<LumMIDIProcessor>();
    processor_->setStateInformation (state.getData(), (int) state.getSize());
    switchOffAudioOutput (*processor_);
    playHead_ = std::make_unique<FixedTempoPlayHead> (live.recordingTempo());
    processor_->setPlayHead (playHead_.get());

    thread_ = std::thread ([this] { run(); });
}

FileTranscription::~FileTranscription()
{
    cancel();
    if (thread_.joinable())
        thread_.join();
}

TranscriptionOutcome FileTranscription::takeOutcome()
{
    jassert (isFinished());
    if (thread_.joinable())
        thread_.join();
    return std::move (outcome_);
}

juce::String FileTranscription::notesText (const juce::String& name, int notes)
{
    return name + ": " + juce::String (notes) + (notes == 1 ? " note" : " notes");
}

juce::String FileTranscription::noNotesText (const juce::String& name)
{
    return "no notes were detected in " + name;
}

juce::String FileTranscription::cancelledText (const juce::String& name)
{
    return "Transcription of " + name + " cancelled. The take is unchanged.";
}

void FileTranscription::run()
{
    try
    {
        outcome_ = transcribe();
    }
    catch (const std::exception& e)
    {
        outcome_ = {};
        outcome_.message = "could not transcribe " + name_ + ": " + juce::String (e.what());
    }
    finished_.store (true, std::memory_order_release);
}

TranscriptionOutcome FileTranscription::transcribe()
{
    using Kind = TranscriptionOutcome::Kind;
    TranscriptionOutcome outcome;

    const auto before = stampOf (file_);
    TranscriptionRequest request;
    request.blockSize = blockSize_;
    request.cancel = &cancel_;
    request.progress = [this] (juce::int64 done, juce::int64 total)
    { progress_.store ((double) done / (double) total, std::memory_order_relaxed); };
    auto transcription = lum::transcription::transcribe (file_, name_, *processor_, request);

    using Done = Transcription::Kind;
    if (transcription.kind == Done::openFailed)
    {
        outcome.message = transcription.openError;
        return outcome;
    }

    outcome.audioSeconds = transcription.audioSeconds;
    outcome.elapsedSeconds = transcription.elapsedSeconds;

    if (transcription.kind == Done::cancelled)
    {
        outcome.kind = Kind::cancelled;
        outcome.message = cancelledText (name_);
        return outcome;
    }

    // A file that grows, shrinks or is replaced while it is read gives notes of no file at all.
    if (stampOf (file_) != before)
    {
        outcome.message = name_ + " changed while it was read. Drop it again once it is complete.";
        return outcome;
    }

    if (transcription.kind == Done::readFailed)
    {
        outcome.message = "cannot read " + name_ + ": reading failed at its start";
        return outcome;
    }

    if (transcription.kind == Done::noNotes)
    {
        outcome.kind = Kind::noNotes;
        outcome.message = noNotesText (name_);
        return outcome;
    }

    // What the user should know besides the notes, in the tool's words.
    juce::StringArray remarks;
    if (transcription.fileWarning.isNotEmpty())
        remarks.add (transcription.fileWarning);
    remarks.addArray (transcription.readingWarnings);
    if (transcription.take.overflow)
        remarks.add ("the take is full; the notes that fit were kept");

    outcome.kind = Kind::notes;
    outcome.message = notesText (name_, (int) transcription.take.notes.size())
                      + (remarks.isEmpty() ? juce::String() : " (" + remarks.joinIntoString ("; ") + ")");
    outcome.take = std::move (transcription.take);
    return outcome;
}

} // namespace lum::transcription
