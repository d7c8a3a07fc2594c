#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

class LumMIDIProcessor;

namespace lumui
{

// The window's file dialogs: Save MIDI's dialog with its overwrite question, and the dialog that
// picks a recording to transcribe. Both start in the documents folder, made when missing; the save
// dialog suggests the next free "LumMIDI take.mid". One dialog is open at a time; a dialog is let
// go from a later message, as its callback runs inside it.
//
// Message thread only: the framework's dialogs call back on it, and `notify` and `changed` are
// called on it.
class FileDialogs
{
public:
    // `notify` shows a one-line notice in the window; `changed` is called when a dialog opens or
    // closes, so that the window can update what depends on it.
    FileDialogs (LumMIDIProcessor& processor, std::function<void (const juce::String&)> notify,
                 std::function<void()> changed);
    ~FileDialogs();

    // Asks where to save the take; `suggestion` (the file a Cancel of the overwrite question came
    // back from) replaces the suggested name.
    void saveMidi (const juce::File& suggestion = {});

    // Asks for a recording; `chosen` gets it unless the dialog was cancelled. Nothing happens
    // while another dialog is open.
    void chooseRecording (std::function<void (const juce::File&)> chosen);

    bool isOpen() const noexcept { return chooser_ != nullptr; }

    // The file a save dialog in `folder` suggests: "LumMIDI take.mid", then "LumMIDI take (2).mid"...
    static juce::File suggestedSaveFile (const juce::File& folder);

    // Where the dialogs start; made when missing. Says so and returns no file when it cannot be.
    juce::File documentsFolder();

private:
    void saveTo (const juce::File& target);
    void confirmOverwrite (const juce::File& target, std::function<void()> done);
    void releaseChooserLater();

    LumMIDIProcessor& processor_;
    std::function<void (const juce::String&)> notify_;
    std::function<void()> changed_;
    std::unique_ptr<juce::FileChooser> chooser_;

    JUCE_DECLARE_WEAK_REFERENCEABLE (FileDialogs)
    JUCE_DECLARE_NON_COPYABLE (FileDialogs)
};

} // namespace lumui
