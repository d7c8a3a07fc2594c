// The desktop application: JUCE's standalone plug-in window and holder, with the settings and
// window values of the stock standalone application. What differs: how the main window closes,
// an Options entry that brings back the last take, a window that keeps its size and steps aside
// for another instance (LumMIDIWindow), and an audio device choice that sticks (DeviceWatch).
// For the end-to-end tests it can also tell where the editor's parts are (LayoutReport).

#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include "AlsaSequencerOutput.h"
#include "JackMidiOutput.h"
#include "LayoutReport.h"
#include "NoSequencerNote.h"
#include "ProcessorMidiTap.h"
#include "LumMIDIEditor.h"
#include "LumMIDIProcessor.h"

namespace
{

//==============================================================================
// The window's LumMIDI editor, while one is open.
LumMIDIEditor* editorOf (juce::AudioProcessor* processor)
{
    return processor != nullptr ? dynamic_cast<LumMIDIEditor*> (processor->getActiveEditor()) : nullptr;
}

// Keeps the audio device the user chose (or the first one that worked) and tells the window why
// no audio runs, and whether the wrapper mutes the input. With no stored choice it opens the default device of the first type that works,
// JACK when a server runs, else ALSA, and stores it. A stored device that is missing stays the
// choice: the window says so, and it is opened again as soon as it is back (looked for every two
// seconds, and whenever the Audio/MIDI Settings dialog is about to open).
//
// Message thread only.
class DeviceWatch final : private juce::Timer
{
public:
    DeviceWatch (juce::StandalonePluginHolder& holder, juce::PropertySet& settings)
        : holder_ (holder), settings_ (settings)
    {
        wanted_ = settings_.getXmlValue ("audioSetup");

        if (wanted_ == nullptr)
            chooseFirstWorkingDevice();

        chosenType_ = holder_.deviceManager.getCurrentAudioDeviceType();
        startTimer (500);
        timerCallback();
    }

    // Opens the chosen device again when it is back, in place of no audio or of the device the
    // framework fell back to.
    void reopenIfBack()
    {
        if (wanted_ == nullptr || (isRunning() && isWanted()) || ! isAvailable (*wanted_))
            return;

        const auto setup = *wanted_;
        holder_.deviceManager.closeAudioDevice();
        open (setup);
    }

private:
    bool isRunning() const
    {
        auto* device = holder_.deviceManager.getCurrentAudioDevice();
        return device != nullptr && device->isOpen() && device->isPlaying();
    }

    bool isWanted() const
    {
        const auto& manager = holder_.deviceManager;
        return wanted_ != nullptr && manager.getCurrentAudioDeviceType() == wanted_->getStringAttribute ("deviceType")
               && manager.getAudioDeviceSetup().outputDeviceName
                      == wanted_->getStringAttribute ("audioOutputDeviceName");
    }

    juce::AudioIODeviceType* typeNamed (const juce::String& name) const
    {
        for (auto* type : holder_.deviceManager.getAvailableDeviceTypes())
            if (type->getTypeName() == name)
                return type;

        return nullptr;
    }

    // Whether the stored device can be opened now: its type lists its output (or input) device.
    bool isAvailable (const juce::XmlElement& setup) const
    {
        auto* type = typeNamed (setup.getStringAttribute ("deviceType"));

        if (type == nullptr)
            return false;

        type->scanForDevices();
        const auto output = setup.getStringAttribute ("audioOutputDeviceName");
        const auto input = setup.getStringAttribute ("audioInputDeviceName");
        return (output.isNotEmpty() && type->getDeviceNames (false).contains (output))
               || (input.isNotEmpty() && type->getDeviceNames (true).contains (input));
    }

    struct DefaultDevices
    {
        juce::String output, input; // empty when the type offers none
    };

    // A type's default output and input device, from a fresh scan of its devices.
    static DefaultDevices defaultDevicesOf (juce::AudioIODeviceType& type)
    {
        type.scanForDevices();
        const auto outputs = type.getDeviceNames (false);
        const auto inputs = type.getDeviceNames (true);
        return { outputs.isEmpty() ? juce::String() : outputs[std::max (0, type.getDefaultDeviceIndex (false))],
                 inputs.isEmpty() ? juce::String() : inputs[std::max (0, type.getDefaultDeviceIndex (true))] };
    }

    void chooseFirstWorkingDevice()
    {
        for (const auto* name : { "JACK", "ALSA" })
        {
            auto* type = typeNamed (name);

            if (type == nullptr)
                continue;

            const auto defaults = defaultDevicesOf (*type);

            if (defaults.output.isEmpty())
                continue;

            juce::XmlElement choice ("DEVICESETUP");
            choice.setAttribute ("deviceType", name);
            choice.setAttribute ("audioOutputDeviceName", defaults.output);
            choice.setAttribute ("audioInputDeviceName", defaults.input);

            // Opened the way a stored choice is opened, which also makes it the device manager's
            // own choice, the one the holder stores again when the application quits.
            if (open (choice) && holder_.deviceManager.getCurrentAudioDevice() != nullptr)
            {
                wanted_ = holder_.deviceManager.createStateXml();
                settings_.setValue ("audioSetup", wanted_.get());

                if (auto* file = dynamic_cast<juce::PropertiesFile*> (&settings_))
                    file->saveIfNeeded();

                return;
            }
        }
    }

    // A device type chosen in the Audio/MIDI Settings dialog comes with no input and no output
    // when the framework's list of its devices is older than its server (a JACK server started
    // after LumMIDI). Its list is read again and its default devices opened, as on a first start,
    // once per choice of a type, so that a "<< none >>" the user picks afterwards stays.
    void openDefaultsOfANewType()
    {
        auto& manager = holder_.deviceManager;
        const auto type = manager.getCurrentAudioDeviceType();

        if (type == chosenType_)
            return;

        chosenType_ = type;
        auto setup = manager.getAudioDeviceSetup();
        auto* devices = typeNamed (type);

        if (devices == nullptr || manager.getCurrentAudioDevice() != nullptr || setup.inputDeviceName.isNotEmpty()
            || setup.outputDeviceName.isNotEmpty())
            return;

        // Only the user's choice of the type: the framework falling back from a stored device that
        // is missing (a JACK server not running) changes the type too, and that choice must stay.
        const auto chosen = manager.createStateXml();

        if (chosen == nullptr || chosen->getStringAttribute ("deviceType") != type
            || chosen->getStringAttribute ("audioOutputDeviceName").isNotEmpty()
            || chosen->getStringAttribute ("audioInputDeviceName").isNotEmpty())
            return;

        const auto defaults = defaultDevicesOf (*devices);

        if (defaults.output.isEmpty())
            return;

        // Only the audio devices change: the MIDI choices stay as they are.
        setup.outputDeviceName = defaults.output;
        setup.inputDeviceName = defaults.input;
        setup.useDefaultInputChannels = setup.useDefaultOutputChannels = true;
        manager.setAudioDeviceSetup (setup, true);
    }

    bool open (const juce::XmlElement& setup)
    {
        auto* processor = holder_.processor.get();
        const auto inputs = processor != nullptr ? processor->getMainBusNumInputChannels() : 2;
        const auto outputs = processor != nullptr ? processor->getMainBusNumOutputChannels() : 2;
        return holder_.deviceManager.initialise (inputs, outputs, &setup, false).isEmpty();
    }

    void timerCallback() override
    {
        openDefaultsOfANewType();

        // The choice follows the user's: what the Audio/MIDI Settings dialog last chose.
        if (auto chosen = holder_.deviceManager.createStateXml())
            wanted_ = std::move (chosen);

        if (isRunning() && holder_.deviceManager.getCurrentAudioDeviceType() == "JACK")
            jackRan_ = true;

        // Scanning a device type is not free: every two seconds, and only while it matters.
        if ((! isRunning() || ! isWanted()) && ++ticksSinceCheck_ >= 4)
        {
            ticksSinceCheck_ = 0;
            reopenIfBack();
        }

        tellEditor (isRunning() ? juce::String() : reason());
    }

    juce::String reason() const
    {
        auto* device = holder_.deviceManager.getCurrentAudioDevice();
        const auto type = device != nullptr ? device->getTypeName()
                                            : (wanted_ != nullptr ? wanted_->getStringAttribute ("deviceType") : "");

        // A server that offers ports, none of them chosen: the fix is in the dialog, not the server.
        if (type == "JACK" && device == nullptr && wanted_ != nullptr
            && wanted_->getStringAttribute ("audioOutputDeviceName").isEmpty()
            && wanted_->getStringAttribute ("audioInputDeviceName").isEmpty() && hasDevices (type))
            return "No audio: no JACK input or output is chosen. Choose them in Options > Audio/MIDI Settings.";

        if (type == "JACK" && jackRan_)
            return LumMIDIEditor::jackGoneText;

        if (wanted_ != nullptr && device == nullptr)
        {
            const auto name = wanted_->getStringAttribute ("audioOutputDeviceName",
                                                           wanted_->getStringAttribute ("audioInputDeviceName"));

            if (type == "JACK")
                return "No audio: the JACK server is not running. LumMIDI uses it as soon as it starts.";

            if (name.isNotEmpty())
                return "No audio: " + type + " device \"" + name
                       + "\" is missing. LumMIDI uses it as soon as it is back.";
        }

        return {}; // the editor's own explanation
    }

    // From the type's last scan: whether it offers devices to choose.
    bool hasDevices (const juce::String& typeName) const
    {
        auto* type = typeNamed (typeName);
        return type != nullptr && ! type->getDeviceNames (false).isEmpty();
    }

    void tellEditor (const juce::String& problem)
    {
        if (auto* editor = editorOf (holder_.processor.get()))
        {
            editor->setAudioProblem (problem);
            editor->setInputMuted ((bool) holder_.getMuteInputValue().getValue());
        }
    }

    juce::StandalonePluginHolder& holder_;
    juce::PropertySet& settings_;
    std::unique_ptr<juce::XmlElement> wanted_;
    juce::String chosenType_; // the device type the timer last saw
    int ticksSinceCheck_ = 0;
    bool jackRan_ = false; // a JACK device ran: no audio with JACK now means its server went away
};

// Closing the window from the desktop (its close box, or the window manager) while a dialog of
// the window is open, such as Audio/MIDI Settings, must not quit under the dialog: the dialog
// still refers to the audio device manager that quitting destroys. So a close goes the way a
// system quit request goes, which dismisses open dialogs first and saves the state.
//
// The window also keeps its size with its position, and opens a little aside from the windows
// of other running instances: each instance holds the lowest free slot of a small set of
// inter-process locks, and slot n opens n steps down and to the right.
class LumMIDIWindow final : public juce::StandaloneFilterWindow
{
public:
    LumMIDIWindow (const juce::String& title, juce::Colour background, juce::PropertySet* settings)
        : juce::StandaloneFilterWindow (title, background, settings, false), settings_ (*settings)
    {
        takeInstanceSlot();
        restoreSizeAndStepAside();
        devices_ = std::make_unique<DeviceWatch> (*pluginHolder, settings_);
    }

    ~LumMIDIWindow() override
    {
        devices_ = nullptr;
        settings_.setValue ("windowWidth", getWidth());
        settings_.setValue ("windowHeight", getHeight());

        // The stored position is the instance's own, without the step aside.
        setTopLeftPosition (getX() - slot_ * step, getY() - slot_ * step);
    }

    void closeButtonPressed() override
    {
        if (auto* app = juce::JUCEApplicationBase::getInstance())
            app->systemRequestedQuit();
    }

    // The Options menu: the wrapper's entries, a recording to transcribe and one step back for
    // the take.
    void buttonClicked (juce::Button*) override
    {
        auto* processor = dynamic_cast<LumMIDIProcessor*> (getAudioProcessor());
        const auto canBringBack = processor != nullptr && processor->canBringBackLastTake();

        juce::PopupMenu m;
        m.addItem (1, TRANS ("Audio/MIDI Settings..."));
        m.addSeparator();
        m.addItem (2, TRANS ("Save current state..."));
        m.addItem (3, TRANS ("Load a saved state..."));
        m.addSeparator();
        juce::PopupMenu::Item transcribe ("Transcribe an audio file...");
        transcribe.itemID = transcribeItem;
        transcribe.shortcutKeyDescription = "Ctrl+O";
        m.addItem (transcribe);
        m.addItem (bringBackItem, "Bring back the last take", canBringBack);
        m.addItem (resetItem, TRANS ("Reset to default state"));

        const juce::Component::SafePointer<LumMIDIWindow> window { this };
        m.showMenuAsync (juce::PopupMenu::Options(),
                         [window] (int result)
                         {
                             if (window != nullptr && result != 0)
                                 window->handleChoice (result);
                         });
    }

private:
    static constexpr int step = 32;
    static constexpr int slots = 8;
    static constexpr int bringBackItem = 100;
    static constexpr int transcribeItem = 101;
    static constexpr int resetItem = 4; // the wrapper's number for it

    void handleChoice (int result)
    {
        if (result == bringBackItem)
        {
            if (auto* processor = dynamic_cast<LumMIDIProcessor*> (getAudioProcessor()))
                processor->bringBackLastTake();
            return;
        }

        if (result == transcribeItem)
        {
            if (auto* editor = editorOf (getAudioProcessor()))
                editor->chooseRecordingToTranscribe();
            return;
        }

        // The wrapper's reset makes a new processor, which would lose the take it replaces; this
        // one keeps it for Ctrl+Z, as New take does. Devices and the input mute stay as they are.
        if (result == resetItem)
        {
            if (auto* processor = dynamic_cast<LumMIDIProcessor*> (getAudioProcessor()))
                processor->resetToDefaults();
            return;
        }

        if (result == 1)
            devices_->reopenIfBack();

        handleMenuResult (result);
    }

    void takeInstanceSlot()
    {
        for (auto n = 0; n < slots; ++n)
        {
            auto lock = std::make_unique<juce::InterProcessLock> ("LumMIDI-window-" + juce::String (n));

            if (lock->enter (0))
            {
                slotLock_ = std::move (lock);
                slot_ = n;
                return;
            }
        }

        slot_ = slots;
    }

    void restoreSizeAndStepAside()
    {
        auto bounds = getBounds();
        const auto width = settings_.getIntValue ("windowWidth", 0);
        const auto height = settings_.getIntValue ("windowHeight", 0);

        if (width > 0 && height > 0)
            bounds.setSize (width, height);

        bounds.translate (slot_ * step, slot_ * step);

        // Inside the display the window opens on, as the wrapper keeps its position.
        if (const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (bounds))
            bounds = bounds.constrainedWithin (display->userArea);

        setBoundsConstrained (bounds);
    }

    juce::PropertySet& settings_;
    std::unique_ptr<juce::InterProcessLock> slotLock_;
    int slot_ = 0;
    std::unique_ptr<DeviceWatch> devices_;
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
        // The app's own MIDI outputs, before the window: its audio device may be JACK's, whose
        // client gets the MIDI port when it is made.
        jackMidi_ = std::make_unique<JackMidiOutput>();
        sequencerMidi_ = std::make_unique<AlsaSequencerOutput>();
        midiTap_ = std::make_unique<ProcessorMidiTap> (std::initializer_list<ProcessorMidiTap::Receiver*> {
            jackMidi_.get(), sequencerMidi_.get() });

        if (! AlsaSequencerOutput::systemHasSequencer())
            noSequencerNote_ = std::make_unique<NoSequencerNote>();

        window_ = std::make_unique<LumMIDIWindow> (
            getApplicationName(),
            juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
            properties_.getUserSettings());
        window_->setVisible (true);
        midiTap_->follow (window_->pluginHolder->player);
        jackMidi_->followLatency (
            [this]
            {
                auto* processor = window_ != nullptr ? window_->getAudioProcessor() : nullptr;
                return processor != nullptr ? processor->getLatencySamples() : 0;
            });

        layoutReport_ = LayoutReport::fromEnvironment (
            [this]() -> juce::Component*
            { return window_ != nullptr ? editorOf (window_->getAudioProcessor()) : nullptr; });
    }

    void shutdown() override
    {
        layoutReport_ = nullptr;
        window_ = nullptr;
        // After the window, whose audio device is the JACK client and whose player feeds the tap.
        noSequencerNote_ = nullptr;
        midiTap_ = nullptr;
        sequencerMidi_ = nullptr;
        jackMidi_ = nullptr;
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
    std::unique_ptr<JackMidiOutput> jackMidi_;
    std::unique_ptr<AlsaSequencerOutput> sequencerMidi_;
    std::unique_ptr<ProcessorMidiTap> midiTap_;
    std::unique_ptr<NoSequencerNote> noSequencerNote_; // only where the system has no sequencer
    std::unique_ptr<LumMIDIWindow> window_;
    std::unique_ptr<LayoutReport> layoutReport_; // only when the environment asks for one
};

} // namespace

START_JUCE_APPLICATION (LumMIDIApp)
