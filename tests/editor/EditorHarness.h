#pragma once

// Shared fixture for the editor tests: a real processor, the real editor created through the
// processor, widgets found through the public component tree, pixels read from component
// snapshots, and HOME/TMPDIR pointed at a private folder so nothing touches the user's files.

#include "LumMIDIEditor.h"
#include "LumMIDIProcessor.h"
#include "ProcessorDriver.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

// Runs one timer tick of the editor at once, so that tests can count ticks exactly.
struct LumMIDIEditorProbe
{
    static void tick (LumMIDIEditor& editor) { editor.runTimerTick(); }
};

namespace edtest
{

// The editor's palette, as a user sees it in the pixels.
namespace colours
{
const juce::Colour background { 0xff0b0e12 };
const juce::Colour panel { 0xff14171d };
const juce::Colour raised { 0xff1a1d24 };
const juce::Colour ink { 0xffe4e7eb };
const juce::Colour muted { 0xff9da5ae };
const juce::Colour green { 0xff82f8b2 };
const juce::Colour plum { 0xffb998b6 };
const juce::Colour line { 0xff30373d };
const juce::Colour canvas { 0xff0d1413 };
const juce::Colour toggled { 0xff493d4b };
const juce::Colour whiteKey { 0xff45534e };
const juce::Colour blackKey { 0xff25322e };
const juce::Colour whiteRow { 0xff13201b };
const juce::Colour blackRow { 0xff0f1715 };
} // namespace colours

struct TakeNote
{
    int pitch = 60;
    double start = 0.0;
    double length = 1.0;
    float velocity = 100.0f / 127.0f;
};

// HOME and TMPDIR point at a fresh folder for the life of the object.
class ScopedHome
{
public:
    ScopedHome();
    ~ScopedHome();

    juce::File root() const { return root_; }
    juce::File documents() const { return root_.getChildFile ("home/Documents"); }
    juce::File temp() const { return root_.getChildFile ("tmp"); }
    juce::File dragFolder() const { return temp().getChildFile ("Orbelle Co/LumMIDI exports"); }

    // Makes the temporary folder unusable: TMPDIR names a plain file.
    void breakTemporaryFolder();

private:
    juce::File root_;
    std::string oldHome_, oldTmp_;
    bool hadHome_ = false, hadTmp_ = false;
};

// One point of a take's sung line: from `beat` on, its note is bent by `cents`.
struct TakeBend
{
    double beat = 0.0;
    float cents = 0.0f;
};

// Hands a take to the processor the way a stored state does, with the points of its sung line.
void loadTake (LumMIDIProcessor& processor, const std::vector<TakeNote>& notes, double lengthBeats,
               double tempo = 120.0, bool overflow = false, const std::vector<TakeBend>& bends = {});

// Notes spread evenly over `lengthBeats`, cycling through `pitches`.
std::vector<TakeNote> evenNotes (int count, double lengthBeats, std::vector<int> pitches = { 60, 62, 64, 65, 67 });

// The first window of type `Window` on the desktop (a dialog, a question), or nullptr.
template <typename Window>
Window* openOnDesktop()
{
    auto& desktop = juce::Desktop::getInstance();
    for (auto i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* window = dynamic_cast<Window*> (desktop.getComponent (i)))
            return window;
    return nullptr;
}

inline juce::FileChooserDialogBox* openDialog()
{
    return openOnDesktop<juce::FileChooserDialogBox>();
}

inline juce::AlertWindow* openQuestion()
{
    return openOnDesktop<juce::AlertWindow>();
}

juce::Component* findComponent (juce::Component& root, const std::function<bool (juce::Component&)>& match);

// The file browser of a file chooser dialog, and the dialog's button that reads `text`.
juce::FileBrowserComponent* browserOf (juce::FileChooserDialogBox& dialog);
juce::TextButton* dialogButton (juce::FileChooserDialogBox& dialog, const juce::String& text);

// Compares two colours channel by channel.
bool near (juce::Colour a, juce::Colour b, int tolerance = 2);

// Draws `value` the way the editor draws a line of text, over `backdrop`, and tells whether `area`
// of `image` shows exactly that.
bool textShown (const juce::Image& image, juce::Rectangle<int> area, const juce::String& value, const juce::Font& font,
                juce::Colour colour, juce::Colour backdrop, juce::Justification justification);

// The same for the helper line, which fits its text into up to three lines.
bool helperShown (const juce::Image& image, juce::Rectangle<int> area, const juce::String& value, juce::Colour colour);

juce::Font plainFont (float height);
juce::Font monoFont (float height);

// Saves `image` as a PNG into $LUM_EDITOR_SCREENSHOTS when that variable is set.
void keepScreenshot (const juce::Image& image, const juce::String& name);

// Records every area of a component that is asked to repaint, including its children's.
class RepaintRecorder final : public juce::CachedComponentImage
{
public:
    explicit RepaintRecorder (juce::Component& owner) : owner_ (owner) {}

    void paint (juce::Graphics& g) override { owner_.paintEntireComponent (g, false); }
    bool invalidateAll() override
    {
        areas.push_back (owner_.getLocalBounds());
        return true;
    }
    bool invalidate (const juce::Rectangle<int>& area) override
    {
        areas.push_back (area);
        return true;
    }
    void releaseResources() override {}

    std::vector<juce::Rectangle<int>> areas;

private:
    juce::Component& owner_;
};

class EditorTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    void openEditor (int width = 900, int height = 650);
    void closeEditor();
    LumMIDIEditor& editor() { return *editor_; }
    void showOnDesktop();

    void tick (int count = 1);
    static void pump (int milliseconds);
    // Runs the message loop until `done` or the time is up.
    static void pumpUntil (const std::function<bool()>& done, int timeoutMs = 5000);
    // A real click through the button's own click handling, delivered by the message loop.
    void click (juce::Button& button);
    // Dismisses every question left open (a failed expectation's leftover is not the next test's);
    // one that does not leave within 5 s is a failure, not a hang.
    static void closeOpenQuestions();

    juce::TextButton& button (const juce::String& name);
    juce::Component& roll();
    juce::Viewport& settingsView();
    juce::Component& named (const juce::String& name);

    juce::Image render();
    juce::Image renderRoll();

    // Starts recording a RepaintRecorder on the editor; returns it (owned by the editor).
    RepaintRecorder& recordRepaints();

    // Processes `seconds` of silence at 48 kHz in 512-sample blocks.
    void runSilence (double seconds);

    ScopedHome home;
    // Whether SetUp starts the processor as a running audio device does (most tests look at the
    // window of an app whose audio runs; the tests of the window without audio clear it).
    bool audioAtStart = true;
    std::unique_ptr<LumMIDIProcessor> processor;
    std::unique_ptr<lumtest::ProcessorDriver> driver;

private:
    std::unique_ptr<LumMIDIEditor> editor_;
};

// Geometry of the roll's drawing, derived from its size the way a user measures it on screen.
struct RollGeometry
{
    int keysX, gridX, gridWidth, gridTop, gridHeight, rulerTop;

    static RollGeometry of (int width, int height);
    float rowHeight (int low, int high) const { return (float) gridHeight / (float) (high - low + 1); }
    int rowCentre (int low, int high, int pitch) const
    {
        return (int) ((float) gridTop + ((float) (high - pitch) + 0.5f) * rowHeight (low, high));
    }
    int xOf (double beat, double start, double length) const
    {
        return (int) ((double) gridX + (beat - start) * (double) gridWidth / length);
    }
};

// Ignores X protocol errors the way a JUCE application does.
void quietXErrors();

juce::MouseEvent mouseEvent (juce::Component& target, juce::Point<float> position, juce::Point<float> downPosition);

// One turn of the mouse wheel by `deltaY` over the middle of `target`.
void turnWheel (juce::Component& target, float deltaY);

} // namespace edtest
