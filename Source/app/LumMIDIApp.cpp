// The desktop application: JUCE's standalone plug-in window and holder, with the settings and
// window values of the stock standalone application. The one difference is how the main window
// closes, see LumMIDIWindow.

#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

namespace
{

// Closing the window from the desktop (its close box, or the window manager) while a dialog of
// the window is open, such as Audio/MIDI Settings, must not quit under the dialog: the dialog
// still refers to the audio device manager that quitting destroys. So a close goes the way a
// system quit request goes, which dismisses open dialogs first and saves the state.
class LumMIDIWindow final : public juce::StandaloneFilterWindow
{
public:
    using juce::StandaloneFilterWindow::StandaloneFilterWindow;

    void closeButtonPressed() override
    {
        if (auto* app = juce::JUCEApplicationBase::getInstance())
            app->systemRequestedQuit();
    }
};

class LumMIDIApp final : public juce::JUCEApplication
{
public:
    LumMIDIApp()
    {
        juce::PropertiesFile::Options options;
        options.applicationName = getApplicationName();
        options.filenameSuffix = ".settings";
        options.osxLibrarySubFolder = "Application Support";
        options.folderName = "~/.config";
        properties_.setStorageParameters (options);
    }

    const juce::String getApplicationName() override { return JucePlugin_Name; }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted (const juce::String&) override {}

    void initialise (const juce::String&) override
    {
        window_ = std::make_unique<LumMIDIWindow> (
            getApplicationName(),
            juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
            properties_.getUserSettings(), false);
        window_->setVisible (true);
    }

    void shutdown() override
    {
        window_ = nullptr;
        properties_.saveIfNeeded();
    }

    void systemRequestedQuit() override
    {
        if (window_ != nullptr)
            window_->pluginHolder->savePluginState();

        // Dialogs go first; the quit is asked again once they have had time to close.
        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
        {
            juce::Timer::callAfterDelay (100,
                                         []
                                         {
                                             if (auto* app = juce::JUCEApplicationBase::getInstance())
                                                 app->systemRequestedQuit();
                                         });
            return;
        }

        quit();
    }

private:
    juce::ApplicationProperties properties_;
    std::unique_ptr<LumMIDIWindow> window_;
};

} // namespace

START_JUCE_APPLICATION (LumMIDIApp)
