#include "FileDialogs.h"

#include "LumMIDIProcessor.h"
#include "TakeExport.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace lumui
{

FileDialogs::FileDialogs (LumMIDIProcessor& processor, std::function<void (const juce::String&)> notify,
                          std::function<void()> changed)
    : processor_ (processor), notify_ (std::move (notify)), changed_ (std::move (changed))
{
}

FileDialogs::~FileDialogs() = default;

juce::File FileDialogs::suggestedSaveFile (const juce::File& folder)
{
    auto file = folder.getChildFile ("LumMIDI take.mid");

    for (auto n = 2; file.exists(); ++n)
        file = folder.getChildFile ("LumMIDI take (" + juce::String (n) + ").mid");

    return file;
}

juce::File FileDialogs::documentsFolder()
{
    const auto folder = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);

    if (! folder.isDirectory() && ! folder.createDirectory().wasOk())
    {
        notify_ ("Cannot open the documents folder.");
        return {};
    }

    return folder;
}

void FileDialogs::saveMidi (const juce::File& suggestion)
{
    JUCE_ASSERT_MESSAGE_THREAD

    const auto folder = documentsFolder();

    if (folder == juce::File())
        return;

    chooser_ =
        std::make_unique<juce::FileChooser> ("Save your MIDI take",
                                             suggestion != juce::File() ? suggestion : suggestedSaveFile (folder),
                                             "*.mid", true, false, nullptr);

    const auto flags = juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                       | juce::FileBrowserComponent::warnAboutOverwriting;
    const juce::WeakReference<FileDialogs> self { this };

    chooser_->launchAsync (flags,
                           [this, self] (const juce::FileChooser& dialog)
                           {
                               if (self == nullptr)
                                   return;

                               // The chooser is running this callback, so it goes once the save
                               // (and any question) is over.
                               const auto finished = [this] { releaseChooserLater(); };

                               const auto result = dialog.getResult();

                               if (result == juce::File())
                               {
                                   finished();
                                   return;
                               }

                               // The dialog asked about the name as typed; when the ".mid" that
                               // is added lands on another file that exists, the same question
                               // is asked about that one.
                               const auto target = result.withFileExtension ("mid");

                               if (target != result && target.exists())
                                   confirmOverwrite (target, finished);
                               else
                               {
                                   saveTo (target);
                                   finished();
                               }
                           });

    changed_();
}

// A chooser's callback runs inside the chooser, so the chooser is destroyed from a later message.
void FileDialogs::releaseChooserLater()
{
    const juce::WeakReference<FileDialogs> self { this };
    juce::MessageManager::callAsync (
        [this, self]
        {
            if (self == nullptr)
                return;

            chooser_.reset();
            changed_();
        });
}

// The same folder as Save MIDI's, and every format the transcription reads.
void FileDialogs::chooseRecording (std::function<void (const juce::File&)> chosen)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (chooser_ != nullptr)
        return;

    const auto folder = documentsFolder();

    if (folder == juce::File())
        return;

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    chooser_ = std::make_unique<juce::FileChooser> ("Choose a recording to transcribe", folder,
                                                    formats.getWildcardForAllFormats(), true, false, nullptr);

    const juce::WeakReference<FileDialogs> self { this };
    chooser_->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                           [this, self, chosen = std::move (chosen)] (const juce::FileChooser& dialog)
                           {
                               if (self == nullptr)
                                   return;

                               const auto result = dialog.getResult();
                               releaseChooserLater();

                               if (result != juce::File())
                                   chosen (result);
                           });

    changed_();
}

void FileDialogs::saveTo (const juce::File& target)
{
    if (lum::exportTake (processor_.snapshot(), target))
        notify_ ("MIDI saved: " + target.getFileName());
    else
        notify_ ("Could not save MIDI. Check the destination.");
}

// The framework's own overwrite question, word for word, so that both ways to name a file meet
// the same one, and the same answers: Cancel returns to the file dialog, as the dialog's own
// question does for a name typed with ".mid", so that another name can be chosen.
void FileDialogs::confirmOverwrite (const juce::File& target, std::function<void()> done)
{
    const juce::WeakReference<FileDialogs> self { this };

    juce::AlertWindow::showOkCancelBox (
        juce::MessageBoxIconType::WarningIcon, TRANS ("File already exists"),
        TRANS ("There's already a file called: FLNM").replace ("FLNM", target.getFullPathName()) + "\n\n"
            + TRANS ("Are you sure you want to overwrite it?"),
        TRANS ("Overwrite"), TRANS ("Cancel"), nullptr,
        juce::ModalCallbackFunction::create (
            [this, self, target, done] (int answer)
            {
                if (self == nullptr)
                    return;

                if (answer == 0)
                {
                    // The dialog's callback is over, so its chooser can make way for the next.
                    chooser_.reset();
                    saveMidi (target);
                    return;
                }

                saveTo (target);
                done();
            }));
}

} // namespace lumui
