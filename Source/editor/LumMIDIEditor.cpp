#include "LumMIDIEditor.h"

#include "AudioWatch.h"
#include "DragMidiButton.h"
#include "DroppedFileTranscriber.h"
#include "EditorLook.h"
#include "FileDialogs.h"
#include "InputPanel.h"
#include "LumMIDIProcessor.h"
#include "PianoRoll.h"
#include "SettingsPanel.h"
#include "TakeExport.h"
#include "TakeNotices.h"
#include "TransportBar.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

using namespace lumui;

namespace
{

// Compares the notes in order and exactly, so the smallest shift of a start or length counts as a
// change.
bool sameNotes (const Snapshot& a, const Snapshot& b)
{
    if (a.notes.size() != b.notes.size())
        return false;

    for (size_t i = 0; i < a.notes.size(); ++i)
    {
        const auto& x = a.notes[i];
        const auto& y = b.notes[i];

        if (x.pitch != y.pitch || x.startBeat != y.startBeat || x.lengthBeats != y.lengthBeats)
            return false;
    }

    return true;
}

// The roll draws the take's sung line only while the take bends; its points are in cents, so the
// range they are sent at does not change the drawing.
bool showsSungLine (const Snapshot& s)
{
    return s.bendRange > 0 && ! s.bends.empty();
}

bool sameSungLine (const Snapshot& a, const Snapshot& b)
{
    if (showsSungLine (a) != showsSungLine (b))
        return false;

    return ! showsSungLine (a)
           || std::equal (a.bends.begin(), a.bends.end(), b.bends.begin(), b.bends.end(),
                          [] (const auto& x, const auto& y) { return x.beat == y.beat && x.cents == y.cents; });
}

// Decides whether the input panel and the transport line are redrawn. Only the number of notes is
// compared; refresh() checks the last pitch separately, as the panel shows that too.
bool transportChanged (const Snapshot& a, const Snapshot& b)
{
    return a.recording != b.recording || a.playing != b.playing || a.overflow != b.overflow
           || a.notes.size() != b.notes.size() || std::abs (a.lengthBeats - b.lengthBeats) > 0.04 || a.tempo != b.tempo;
}

bool rollChanged (const Snapshot& a, const Snapshot& b)
{
    return a.recording != b.recording || a.playing != b.playing || std::abs (a.playheadBeat - b.playheadBeat) > 0.002
           || ! sameNotes (a, b) || ! sameSungLine (a, b);
}

const char* const hintText = "Drag MIDI to an FL Studio instrument. Place its pattern in the Playlist.";

} // namespace

//==============================================================================
// The frame that holds the parts together: the header and footer chrome, the layout, the helper
// line with its notices, the keys, the step back to the last take, the dropped-file transcription
// and the actions of the buttons; the 20 Hz timer that refreshes the take snapshot the roll draws
// and ticks the parts. Message thread only; the processor is reached through its message-thread
// calls and meters.
struct LumMIDIEditor::Impl final : private juce::Timer, public juce::KeyListener
{
    Impl (LumMIDIEditor& editor, LumMIDIProcessor& p);
    ~Impl() override;

    void installActions();
    void showNotice (const juce::String& message);
    void timerCallback() override
    {
        JUCE_ASSERT_MESSAGE_THREAD
        refresh();
    }
    void refresh();
    void watchAudio();
    bool bringBackLastTake();
    juce::String stepBackNotice() const;
    TakeNotices::Kept keptTake() const;
    void followStepBack();
    void followRecording();
    void ownStepBack() { seenStepBack = processor.stepBackChanges(); }
    bool handlesKey (const juce::KeyPress& key);
    bool keyPressed (const juce::KeyPress& press, juce::Component*) override
    {
        JUCE_ASSERT_MESSAGE_THREAD
        return handlesKey (press);
    }
    void listenToWindowKeys();
    void chooseRecording();
    void followTranscription();
    void resized();
    void rebuildChrome();
    void paint (juce::Graphics& g);

    LumMIDIEditor& owner;
    LumMIDIProcessor& processor;
    StudioLook look;
    juce::TooltipWindow tooltips { &owner, 550 };
    Snapshot take; // the processor's take as of the last tick, drawn by the roll
    TransportBar transportBar;
    juce::TextButton save { "Save MIDI" };
    juce::TextButton settings { "Settings" };
    DragMidiButton drag;
    PianoRoll roll { take };
    SettingsPanel settingsPanel { processor.parameters, look };
    FileDialogs fileDialogs { processor, [this] (const juce::String& text) { showNotice (text); },
                              [this] { refresh(); } };
    juce::Rectangle<int> inputBounds;
    juce::Rectangle<int> transportInfo;
    juce::Rectangle<int> settingsBounds;
    juce::Rectangle<int> helperBounds;
    juce::Image chrome;
    juce::String notice;
    int noticeTicks = 0;
    bool expanded = false;
    InputPanel inputPanel { processor };
    AudioWatch audioWatch { processor };
    std::uint32_t seenStepBack = processor.stepBackChanges(); // the changes of the step back shown so far
    bool inputMuted = false;                              // the application's input mute (no application: never muted)
    bool recordingSeen = false;                           // a recording runs with audio, as of the last tick
    bool recordingReplaces = false;                       // the recording Record started replaced a take with notes
    juce::Component::SafePointer<juce::Component> window; // the top-level component whose keys we hear
    DroppedFileTranscriber transcriber { processor, [this] (const juce::String& text) { showNotice (text); } };
};

LumMIDIEditor::Impl::Impl (LumMIDIEditor& editor, LumMIDIProcessor& p) : owner (editor), processor (p)
{
    JUCE_ASSERT_MESSAGE_THREAD

    owner.setLookAndFeel (&look);
    owner.setWantsKeyboardFocus (true);
    owner.setTitle ("LumMIDI voice to MIDI recorder");
    owner.setDescription ("Record a sung melody, audition it, then drag or save a MIDI take.");

    for (auto* c : std::initializer_list<juce::Component*> { &transportBar.record, &transportBar.play,
                                                             &transportBar.clear, &save, &settings, &drag, &roll })
        owner.addAndMakeVisible (c);

    // Added without being made visible; the Settings button shows it.
    owner.addChildComponent (settingsPanel);

    settings.setClickingTogglesState (true);

    const std::pair<juce::TextButton*, const char*> buttonHelp[] {
        { &save,
          "Save this take as a standard MIDI file for an instrument in your DAW. This saves notes, not microphone "
          "audio. The default folder is on SanDisk." },
        { &settings,
          "Show or hide recording and pitch-detection settings. Scroll the panel to reach every setting in a "
          "smaller window." },
        { &drag, "Drag onto an instrument's Piano Roll or Channel Rack in FL Studio, then place the pattern in the "
                 "Playlist." },
    };

    for (const auto& [button, help] : buttonHelp)
    {
        button->setTooltip (help);
        button->setDescription (help);
    }

    installActions();

    // Fills the snapshot and sets the button states before the first tick. The rectangles are
    // still empty here; the editor's setSize() lays them out once this object exists.
    refresh();
    startTimerHz (20);
}

LumMIDIEditor::Impl::~Impl()
{
    // The timer stops first, so no tick can run while the parts are being taken down.
    stopTimer();

    if (window != nullptr)
        window->removeKeyListener (this);

    // The editor's base outlives this object, so it must let go of `look` before that member is
    // destroyed.
    owner.setLookAndFeel (nullptr);
}

//==============================================================================
void LumMIDIEditor::Impl::installActions()
{
    transportBar.record.onClick = [this]
    {
        if (transcriber.isBusy())
            transcriber.cancel();
        else if (take.recording)
        {
            processor.stopRecording();
        }
        else
        {
            processor.setPlaying (false);
            roll.scrollBeat = -1.0;
            const auto replaced = (int) take.notes.size();

            if (processor.startRecording())
            {
                ownStepBack();
                recordingReplaces = replaced > 0;

                if (const auto starts = TakeNotices::recordingStarts (replaced, inputMuted); starts.isNotEmpty())
                    showNotice (starts);
            }
            else
            {
                showNotice (processor.isAudioRunning() ? juce::String ("Could not start recording. Try again.")
                                                       : audioWatch.problemText());
            }
        }

        refresh();
    };

    transportBar.play.onClick = [this]
    {
        processor.setPlaying (! take.playing);
        roll.scrollBeat = -1.0;
        refresh();
    };

    // The helper line is not repainted here: a cleared notice disappears with the next repaint.
    transportBar.clear.onClick = [this]
    {
        const auto hadNotes = ! take.notes.empty();
        processor.clearTake();
        ownStepBack();
        roll.scrollBeat = -1.0;
        notice.clear();

        if (hadNotes)
            showNotice (TakeNotices::takeCleared);

        refresh();
    };

    settings.onClick = [this]
    {
        expanded = settings.getToggleState();
        settingsPanel.setVisible (expanded);
        owner.resized();
        owner.repaint();
    };

    drag.prepareFile = [this]
    {
        auto file = lum::writeDragFile (processor.snapshot(), processor.instanceId());

        if (! file.existsAsFile())
            showNotice ("MIDI export failed. Check the permissions of the temporary folder.");

        return file;
    };

    drag.report = [this] (bool started)
    {
        if (! started)
            showNotice ("Drag could not start. Use Save MIDI instead.");
    };

    save.onClick = [this] { fileDialogs.saveMidi(); };
}

void LumMIDIEditor::Impl::showNotice (const juce::String& message)
{
    notice = message;
    // 120 ticks at 20 Hz keep a notice for about six seconds. A newer notice replaces the text and
    // starts the count again.
    noticeTicks = 120;
    owner.repaint (helperBounds);
}

void LumMIDIEditor::Impl::watchAudio()
{
    if (audioWatch.tick())
    {
        owner.repaint (inputBounds);
        owner.repaint (transportInfo);
    }
}

// Serves both the editor's own key callback and the window listener. True means the key is used
// up; false lets it travel on.
bool LumMIDIEditor::Impl::handlesKey (const juce::KeyPress& press)
{
    // The command modifier is Ctrl on Windows and Linux and Command on macOS.
    if (press == juce::KeyPress ('z', juce::ModifierKeys::commandModifier, 0))
        return bringBackLastTake();

    if (press == juce::KeyPress ('o', juce::ModifierKeys::commandModifier, 0))
    {
        chooseRecording();
        return true;
    }

    // Escape is used up only when cancel() reports that it did something; otherwise it stays free
    // for the window or the host.
    if (press == juce::KeyPress (juce::KeyPress::escapeKey) && transcriber.cancel())
    {
        refresh();
        return true;
    }

    return false;
}

// Keys reach the focused component and then its parents up to the window; before anything of
// the editor has focus they reach only the window, so the editor listens there as well.
void LumMIDIEditor::Impl::listenToWindowKeys()
{
    auto* top = owner.getTopLevelComponent();

    // The parent can change without a new top-level window; the listener then stays as it is.
    if (top == window.getComponent())
        return;

    if (window != nullptr)
        window->removeKeyListener (this);

    // Without a parent the editor is its own top-level component. It hears its keys through
    // keyPressed() already, so no listener is added.
    window = top != &owner ? top : nullptr;

    if (window != nullptr)
        window->addKeyListener (this);
}

bool LumMIDIEditor::Impl::bringBackLastTake()
{
    // During a recording the step back is refused and the key is passed on.
    if (take.recording)
        return false;

    // With nothing to bring back the key is still used up, as the notice is the answer to it.
    if (! processor.bringBackLastTake())
    {
        showNotice ("There is no earlier take to bring back.");
        return true;
    }

    ownStepBack();
    roll.scrollBeat = -1.0;
    showNotice (stepBackNotice());
    refresh();
    return true;
}

// What a change of the step back means for the user, told after the change: after a swap the
// take that is back and the one the next Ctrl+Z brings, after a take was kept the way back to it.
juce::String LumMIDIEditor::Impl::stepBackNotice() const
{
    const auto notesNow = (int) processor.snapshot().notes.size();

    if (processor.lastStepBackWasSwap())
        return TakeNotices::afterSwap (notesNow, keptTake());

    return notesNow == 0 ? TakeNotices::takeCleared : TakeNotices::takeReplaced;
}

TakeNotices::Kept LumMIDIEditor::Impl::keptTake() const
{
    const auto kept = processor.keptTake();
    return { kept.exists, kept.notes, kept.earlier };
}

// A recording ends by Stop or because audio stopped under it (a device gone, a JACK server
// killed): either way the helper line says what the take holds now, why it is empty when the
// input was muted, and that the take it replaced is one Ctrl+Z away.
void LumMIDIEditor::Impl::followRecording()
{
    const auto running = take.recording && audioWatch.isRunning();

    if (running || ! recordingSeen)
    {
        recordingSeen = running;
        return;
    }

    recordingSeen = false;
    const auto audioStopped = ! audioWatch.isRunning();
    const auto ends = TakeNotices::recordingEnds ((int) take.notes.size(), audioStopped, inputMuted, keptTake(),
                                                  recordingReplaces, ! take.recording);
    recordingReplaces = false;

    if (ends.isNotEmpty())
        showNotice (ends);
}

// A change the window did not make (the Options menu, a loaded state, a reset) gets its notice,
// which also replaces one that is no longer true.
void LumMIDIEditor::Impl::followStepBack()
{
    // Several changes between two ticks give one notice, worded for the state they ended in.
    if (processor.stepBackChanges() == seenStepBack)
        return;

    ownStepBack();
    roll.scrollBeat = -1.0;
    showNotice (stepBackNotice());
}

void LumMIDIEditor::Impl::refresh()
{
    watchAudio();
    followStepBack();
    followTranscription();

    auto next = processor.snapshot();
    const auto transport = transportChanged (next, take);
    const auto rollMoved = rollChanged (next, take);

    const auto previousPitch = InputPanel::lastPitch (take);
    const auto previousDetected = roll.detected;

    take = std::move (next);
    followRecording();

    const auto inputMoved = inputPanel.measure (audioWatch.isRunning());
    roll.detected = inputPanel.livePitch();

    transportBar.update (take, audioWatch.isRunning(), transcriber.isBusy());

    // Without audio only what needs no audio thread can act: New take, saving and dragging.
    const auto hasNotes = ! take.notes.empty();
    drag.setEnabled (! take.recording && hasNotes);
    save.setEnabled (! take.recording && hasNotes && ! fileDialogs.isOpen());

    if (noticeTicks > 0 && --noticeTicks == 0)
    {
        notice.clear();
        owner.repaint (helperBounds);
    }

    const auto detectedChanged = roll.detected != previousDetected;

    if (detectedChanged || rollMoved)
        roll.repaint();

    if (inputMoved || transport || InputPanel::lastPitch (take) != previousPitch)
        owner.repaint (inputBounds);

    if (transport)
        owner.repaint (transportInfo);
}

// The transcription's progress in the helper line and the roll, and in the transport line that it
// runs; its result arrives as a notice and as the take the next snapshot shows.
void LumMIDIEditor::Impl::followTranscription()
{
    // Read before tick(), which can end the transcription; the pair of readings shows the moment
    // it finishes.
    const auto wasBusy = transcriber.isBusy();
    transcriber.tick();

    // A finished transcription says itself what became of the take.
    if (wasBusy && ! transcriber.isBusy())
        ownStepBack();

    const auto activity = transcriber.activityText();
    if (activity == roll.activity)
        return;

    // The new take is shown from its start; a scroll made while it was coming stays until then.
    if (activity.isEmpty())
        roll.scrollBeat = -1.0;

    // Worked out before the old text is overwritten. Progress from one text to the next leaves the
    // transport line alone; only the start and the end change what it shows.
    const auto startedOrEnded = activity.isEmpty() != roll.activity.isEmpty();
    roll.activity = activity;
    roll.repaint();
    owner.repaint (helperBounds);
    owner.repaint (inputBounds);

    if (startedOrEnded)
        owner.repaint (transportInfo);
}

// A recording chosen in the dialog is transcribed as a dropped one is.
void LumMIDIEditor::Impl::chooseRecording()
{
    // The callback runs after the dialog closes. It passes the one path as a list, the form in
    // which dropped files arrive.
    fileDialogs.chooseRecording ([this] (const juce::File& file)
                                 { transcriber.transcribe ({ file.getFullPathName() }); });
}

//==============================================================================
void LumMIDIEditor::Impl::resized()
{
    auto area = owner.getLocalBounds().reduced (20);

    auto header = area.removeFromTop (52);
    const auto settingsArea = header.removeFromRight (92);
    settings.setBounds (settingsArea.getX(), settingsArea.getY() + 8, settingsArea.getWidth(),
                        std::max (settingsArea.getHeight() - 16, 0));

    area.removeFromTop (10);
    inputBounds = area.removeFromTop (64);

    area.removeFromTop (12);
    auto row = area.removeFromTop (60);
    transportBar.record.setBounds (row.removeFromLeft (154));
    row.removeFromLeft (12);
    transportBar.play.setBounds (row.removeFromLeft (84).reduced (0, 7));
    row.removeFromLeft (8);
    transportBar.clear.setBounds (row.removeFromLeft (100).reduced (0, 7));
    transportInfo = row.reduced (18, 0);

    area.removeFromTop (12);
    auto bottom = area.removeFromBottom (68);
    auto actions = bottom.removeFromLeft (236);
    drag.setBounds (actions.removeFromLeft (116).withHeight (42));
    actions.removeFromLeft (8);
    save.setBounds (actions.withHeight (42));
    bottom.removeFromLeft (18);
    helperBounds = bottom.withHeight (53);

    area.removeFromBottom (10);

    if (expanded)
    {
        const auto remaining = area.getHeight();
        const auto panelHeight = std::min (remaining, std::min (202, std::max (remaining, 162) - 102));
        settingsBounds = area.removeFromBottom (panelHeight);
        const auto view = settingsBounds.reduced (10, 8);
        settingsPanel.setBounds (view.withHeight (SettingsPanel::wholeRowsHeight (view.getHeight())));
        settingsPanel.layoutBody (std::max (settingsPanel.getWidth(), 314) - 14);
        area.removeFromBottom (10);
    }

    roll.setBounds (area);
    rebuildChrome();
}

// Renders what changes only with the layout, so the frequent partial repaints copy an image
// instead of drawing text and surfaces again. Anything that changes with the take belongs in
// paint().
void LumMIDIEditor::Impl::rebuildChrome()
{
    const auto width = owner.getWidth();
    const auto height = owner.getHeight();

    if (width <= 0 || height <= 0)
        return;

    chrome = juce::Image (juce::Image::RGB, width, height, true);
    juce::Graphics g (chrome);
    g.fillAll (background);

    auto header = owner.getLocalBounds().reduced (22, 20);
    header = header.removeFromTop (52);

    g.setFont (font (27.0f, true));
    g.setColour (ink);
    g.drawText ("LumMIDI", header.removeFromLeft (142), juce::Justification::centredLeft, true);

    // Keeps the brand lines clear of the Settings button, which is 92 wide at the right edge; the
    // width cannot fall below zero.
    auto brand = header.withWidth (std::max (header.getWidth() - 106, 0));
    text (g, "Orbelle Co: Project Solvane", brand.removeFromTop (26), 13.0f, ink, centredLeft);
    text (g, "Voice to MIDI recorder", brand, 11.0f, muted, centredLeft);

    surface (g, inputBounds.toFloat(), panel, 12.0f);

    if (expanded)
        surface (g, settingsBounds.toFloat(), panel, 12.0f);

    text (g, "MONOPHONIC  /  VOICE TO MIDI", { 22, height - 22, 270, 14 }, 9.0f, muted, centredLeft);
}

//==============================================================================
void LumMIDIEditor::Impl::paint (juce::Graphics& g)
{
    // Covers a paint that comes before a layout with a usable size has made the image.
    if (! chrome.isValid())
        rebuildChrome();

    g.drawImageAt (chrome, 0, 0);

    inputPanel.paint (g, inputBounds, take, audioWatch.isRunning(), transcriber.isBusy());
    TransportBar::paintInfo (g, transportInfo, take, roll.activity.isNotEmpty(), audioWatch.isRunning(),
                             audioWatch.problemText(), owner.getWidth() < 800);

    // A notice, else what the window is busy with, else the hint.
    const auto helper = notice.isNotEmpty() ? notice : (roll.activity.isNotEmpty() ? roll.activity : hintText);
    g.setFont (font (12.0f));
    // Compared by text, not by source: the hint is muted, while notices and progress are green.
    g.setColour (helper == hintText ? muted : green);
    g.drawFittedText (helper, helperBounds, juce::Justification::centredLeft, 3, 0.95f);
}

//==============================================================================
juce::AudioProcessorEditor* LumMIDIEditor::create (LumMIDIProcessor& processor)
{
    // Ownership passes to the caller, as the framework expects of an editor factory.
    return new LumMIDIEditor (processor);
}

LumMIDIEditor::LumMIDIEditor (LumMIDIProcessor& p)
    : juce::AudioProcessorEditor (p), impl (std::make_unique<Impl> (*this, p))
{
    setResizable (true, true);
    setResizeLimits (720, 500, 1600, 1100);
    // Must come after `impl` is built, since it triggers resized(), which does the first layout.
    setSize (900, 650);
}

LumMIDIEditor::~LumMIDIEditor() = default;

void LumMIDIEditor::paint (juce::Graphics& g)
{
    impl->paint (g);
}

void LumMIDIEditor::resized()
{
    // A call that arrives while the Impl is still being built finds the pointer null and is
    // skipped.
    if (impl != nullptr)
        impl->resized();
}

void LumMIDIEditor::runTimerTick()
{
    JUCE_ASSERT_MESSAGE_THREAD
    impl->refresh();
}

bool LumMIDIEditor::keyPressed (const juce::KeyPress& press)
{
    // Keys the window does not use go to the base class.
    JUCE_ASSERT_MESSAGE_THREAD
    return impl->handlesKey (press) || juce::AudioProcessorEditor::keyPressed (press);
}

void LumMIDIEditor::parentHierarchyChanged()
{
    juce::AudioProcessorEditor::parentHierarchyChanged();

    // The top-level window may have changed, so the key listener has to move with it.
    if (impl != nullptr)
        impl->listenToWindowKeys();
}

bool LumMIDIEditor::isInterestedInFileDrag (const juce::StringArray&)
{
    JUCE_ASSERT_MESSAGE_THREAD
    return true;
}

void LumMIDIEditor::filesDropped (const juce::StringArray& files, int, int)
{
    JUCE_ASSERT_MESSAGE_THREAD
    impl->transcriber.transcribe (files);
    // Shows the progress or the notice at once instead of at the next tick.
    impl->refresh();
}

void LumMIDIEditor::chooseRecordingToTranscribe()
{
    JUCE_ASSERT_MESSAGE_THREAD
    impl->chooseRecording();
}

void LumMIDIEditor::setInputMuted (bool muted)
{
    JUCE_ASSERT_MESSAGE_THREAD
    impl->inputMuted = muted;
}

void LumMIDIEditor::setAudioProblem (const juce::String& text)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (impl->audioWatch.setProblem (text))
        repaint (impl->transportInfo);
}
