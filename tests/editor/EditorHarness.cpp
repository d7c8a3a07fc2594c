/*
 * Gives editor tests a private environment, a processor and an editor to drive, and ways to feed,
 * find and compare what is on screen. HOME and TMPDIR are redirected before the processor exists,
 * because the fixture's home member is constructed ahead of it. A test can then load a take, open
 * the editor and move time on by timer ticks, message loop pumping or blocks of silence. The
 * widget lookups search the open editor's component tree, so openEditor() has to come first. Pixel
 * checks draw the expected text into an image of their own and compare it with a snapshot within a
 * small tolerance.
 */
#include "EditorHarness.h"

#include <cstdlib>

namespace edtest
{

namespace
{
void setVariable (const char* name, const juce::File& value)
{
    ::setenv (name, value.getFullPathName().toRawUTF8(), 1);
}

// An unset variable and an empty one are different states, so `had` decides between them, not the
// content of `value`.
void restoreVariable (const char* name, bool had, const std::string& value)
{
    if (had)
        ::setenv (name, value.c_str(), 1);
    else
        ::unsetenv (name);
}
} // namespace

ScopedHome::ScopedHome()
{
    // The values are copied into strings at once, because a later setenv may invalidate the
    // pointer that getenv returned.
    if (const auto* h = std::getenv ("HOME"))
    {
        hadHome_ = true;
        oldHome_ = h;
    }
    if (const auto* t = std::getenv ("TMPDIR"))
    {
        hadTmp_ = true;
        oldTmp_ = t;
    }

    // A name of its own: two test processes starting together would both find the same
    // "nonexistent" name free, share the folder, and the first to finish would delete it.
    root_ = juce::File::getSpecialLocation (juce::File::tempDirectory)
                .getChildFile ("lum-editor-test-" + juce::Uuid().toString());
    root_.getChildFile ("home").createDirectory();
    temp().createDirectory();
    // Redirected only now: root_ had to be worked out from the old temporary folder, and both
    // folders exist by the time the variables name them.
    setVariable ("HOME", root_.getChildFile ("home"));
    setVariable ("TMPDIR", temp());
}

ScopedHome::~ScopedHome()
{
    // The variables go back first, so the environment does not name a folder that is already
    // deleted.
    restoreVariable ("HOME", hadHome_, oldHome_);
    restoreVariable ("TMPDIR", hadTmp_, oldTmp_);
    root_.deleteRecursively();
}

void ScopedHome::breakTemporaryFolder()
{
    // Nothing can be created beneath a plain file, not even by a superuser, whom permission bits
    // would not stop. The file lies in root_, so the destructor removes it and puts TMPDIR back.
    const auto blocker = root_.getChildFile ("not-a-folder");
    blocker.replaceWithText ("x");
    setVariable ("TMPDIR", blocker);
}

// Builds a whole state tree, with the processor's current children and the new take, and passes it
// in as binary through setStateInformation, so the take goes through the processor's own loading
// code.
void loadTake (LumMIDIProcessor& processor, const std::vector<TakeNote>& notes, double lengthBeats, double tempo,
               bool overflow, const std::vector<TakeBend>& bends)
{
    juce::ValueTree state ("LumMIDIState");
    juce::ValueTree take ("Take");
    take.setProperty ("lengthBeats", lengthBeats, nullptr);
    take.setProperty ("tempo", tempo, nullptr);
    take.setProperty ("overflow", overflow, nullptr);

    for (const auto& n : notes)
    {
        juce::ValueTree note ("Note");
        note.setProperty ("pitch", n.pitch, nullptr);
        note.setProperty ("velocity", (double) n.velocity, nullptr);
        note.setProperty ("startBeat", n.start, nullptr);
        note.setProperty ("lengthBeats", n.length, nullptr);
        take.appendChild (note, nullptr);
    }

    // "beat,cents" pairs, one space apart, as a saved take keeps them.
    if (! bends.empty())
    {
        // A bend of -50.5 cents at beat 1.5 becomes "1.5,-50.5". Without bends the property is
        // left out altogether.
        juce::StringArray points;
        for (const auto& b : bends)
            points.add (juce::String (b.beat) + "," + juce::String (b.cents));
        take.setProperty ("bends", points.joinIntoString (" "), nullptr);
    }

    // Parameters stay as they are: the block carries the current ones.
    auto current = processor.parameters.copyState();
    // Any take already there is dropped, so the state carries just the new one. Counting down
    // keeps the remaining indices valid while children are removed.
    for (auto i = current.getNumChildren(); --i >= 0;)
        if (current.getChild (i).hasType ("Take"))
            current.removeChild (i, nullptr);
    // A tree node can have only one parent, so each child is copied before it joins the new state.
    for (const auto& child : current)
        state.appendChild (child.createCopy(), nullptr);
    state.appendChild (take, nullptr);

    juce::MemoryOutputStream out;
    state.writeToStream (out);
    processor.setStateInformation (out.getData(), (int) out.getDataSize());
}

// Each note fills half of its step, which leaves a gap before the next. Four notes over 8 beats
// start at 0, 2, 4 and 6 and last 1 beat each. `pitches` must not be empty, since the index is
// taken modulo its size.
std::vector<TakeNote> evenNotes (int count, double lengthBeats, std::vector<int> pitches)
{
    std::vector<TakeNote> notes;
    const auto step = lengthBeats / (double) count;

    for (auto i = 0; i < count; ++i)
        notes.push_back ({ pitches[(size_t) i % pitches.size()], step * i, step * 0.5 });

    return notes;
}

// Depth first, parent before children, with the root itself included. Where several components
// match, the first in child order wins, whether or not it is visible.
juce::Component* findComponent (juce::Component& root, const std::function<bool (juce::Component&)>& match)
{
    if (match (root))
        return &root;

    for (auto* child : root.getChildren())
        if (auto* found = findComponent (*child, match))
            return found;

    return nullptr;
}

// The tolerance is inclusive and applies to each channel alone: with 2, a red of 100 matches 102
// but not 103. Alpha is not compared.
bool near (juce::Colour a, juce::Colour b, int tolerance)
{
    return std::abs ((int) a.getRed() - (int) b.getRed()) <= tolerance
           && std::abs ((int) a.getGreen() - (int) b.getGreen()) <= tolerance
           && std::abs ((int) a.getBlue() - (int) b.getBlue()) <= tolerance;
}

namespace
{
// `expected` has its origin at the corner of `area`, hence the offset on one side only. An area
// that reaches past the right or bottom edge is a mismatch.
bool sameRegion (const juce::Image& image, juce::Rectangle<int> area, const juce::Image& expected)
{
    if (area.getRight() > image.getWidth() || area.getBottom() > image.getHeight())
        return false;

    for (auto y = 0; y < area.getHeight(); ++y)
        for (auto x = 0; x < area.getWidth(); ++x)
            if (! near (image.getPixelAt (area.getX() + x, area.getY() + y), expected.getPixelAt (x, y), 3))
                return false;

    return true;
}
} // namespace

bool textShown (const juce::Image& image, juce::Rectangle<int> area, const juce::String& value, const juce::Font& font,
                juce::Colour colour, juce::Colour backdrop, juce::Justification justification)
{
    juce::Image expected (juce::Image::ARGB, area.getWidth(), area.getHeight(), true);
    {
        // The inner scope ends the Graphics object, and with it the drawing, before the pixels are
        // read.
        juce::Graphics g (expected);
        g.fillAll (backdrop);
        g.setFont (font);
        g.setColour (colour);
        // The last argument lets text that is too wide end in an ellipsis, so a shortened line in
        // the editor can still match.
        g.drawText (value, area.withZeroOrigin(), justification, true);
    }
    return sameRegion (image, area, expected);
}

bool helperShown (const juce::Image& image, juce::Rectangle<int> area, const juce::String& value, juce::Colour colour)
{
    juce::Image expected (juce::Image::ARGB, area.getWidth(), area.getHeight(), true);
    {
        juce::Graphics g (expected);
        g.fillAll (colours::background);
        g.setFont (plainFont (12.0f));
        g.setColour (colour);
        // The line limit and the smallest horizontal squeeze decide where the text wraps, so both
        // must agree with the way the editor draws this line.
        g.drawFittedText (value, area.withZeroOrigin(), juce::Justification::centredLeft, 3, 0.95f);
    }
    return sameRegion (image, area, expected);
}

juce::Font plainFont (float height)
{
    return juce::Font (height, juce::Font::plain);
}

juce::Font monoFont (float height)
{
    return juce::Font (juce::Font::getDefaultMonospacedFontName(), height, juce::Font::plain);
}

void keepScreenshot (const juce::Image& image, const juce::String& name)
{
    const auto* folder = std::getenv ("LUM_EDITOR_SCREENSHOTS");
    if (folder == nullptr || *folder == 0)
        return;

    const auto file = juce::File (folder).getChildFile (name + ".png");
    // The parent is created rather than `folder`, so a name with a subfolder in it works too.
    file.getParentDirectory().createDirectory();
    // A FileOutputStream opens an existing file at its end, so an old picture would otherwise stay
    // in front of the new one.
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
}

//==============================================================================
// The editor asks for the desktop's file chooser (zenity or kdialog) where one is installed. The
// framework looks for them once per process on PATH, so a PATH that holds only `which` (what it
// looks with) makes every test drive the framework's own dialog, on any machine.
void hideDesktopFileChoosers()
{
    // The static runs the lambda once per process, and PATH stays replaced afterwards. It has to
    // come before anything else asks for a file chooser, as the framework keeps its first answer.
    static const bool hidden = []
    {
        const auto bin = juce::File::createTempFile ("lum-editor-path");
        // createTempFile only picks a free name; the folder is made here.
        bin.createDirectory();
        bin.getChildFile ("which").createSymbolicLink (juce::File ("/usr/bin/which"), true);
        ::setenv ("PATH", bin.getFullPathName().toRawUTF8(), 1);
        return ! juce::FileChooser::isPlatformDialogAvailable();
    }();
    // Outside the lambda, so every test reports the problem, not just the first. A failed ASSERT
    // returns from this function only, and SetUp goes on.
    ASSERT_TRUE (hidden) << "a desktop file chooser is still visible";
}

void EditorTest::SetUp()
{
    quietXErrors();
    hideDesktopFileChoosers();
    // The factory is set before any editor can be asked for; openEditor() relies on it to get a
    // LumMIDIEditor.
    LumMIDIProcessor::setEditorFactory (&LumMIDIEditor::create);
    processor = std::make_unique<LumMIDIProcessor>();
    driver = std::make_unique<lumtest::ProcessorDriver> (*processor);

    if (audioAtStart)
        driver->prepare (48000.0);
}

void EditorTest::TearDown()
{
    // Reverse order of creation: the editor belongs to the processor, and the driver was built on
    // a reference to it.
    closeEditor();
    driver.reset();
    processor.reset();
}

void EditorTest::openEditor (int width, int height)
{
    auto* created = processor->createEditor();
    editor_.reset (dynamic_cast<LumMIDIEditor*> (created));
    // A null pointer here also means that an editor of another type was created. The ASSERT leaves
    // only this method, not the calling test.
    ASSERT_NE (editor_, nullptr);
    editor_->setSize (width, height);
    editor_->setVisible (true);
}

void EditorTest::closeEditor()
{
    if (editor_ != nullptr && editor_->isOnDesktop())
        editor_->removeFromDesktop();
    editor_.reset();
}

void EditorTest::showOnDesktop()
{
    editor_->setTopLeftPosition (40, 40);
    editor_->addToDesktop (0);
    editor_->setVisible (true);
    // Parks the pointer away from the window, which at the default size spans 40,40 to 940,690, so
    // that no widget is drawn as hovered.
    juce::Desktop::setMousePosition ({ 1500, 1150 });
    pump (150);
}

void EditorTest::tick (int count)
{
    for (auto i = 0; i < count; ++i)
        LumMIDIEditorProbe::tick (*editor_);
}

void EditorTest::pump (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

// The condition is tested before the first pump, so one that already holds costs no time. A
// timeout is not reported; the caller has to check the outcome itself.
void EditorTest::pumpUntil (const std::function<bool()>& done, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! done() && juce::Time::getMillisecondCounter() < end)
        pump (10);
}

void EditorTest::closeOpenQuestions()
{
    // A question leaves the desktop only once the message loop has run its callback.
    const auto until = juce::Time::getMillisecondCounterHiRes() + 5000.0;
    while (auto* question = openQuestion())
    {
        if (juce::Time::getMillisecondCounterHiRes() > until)
        {
            ADD_FAILURE() << "a question stays open";
            break;
        }
        // This only requests the end of the modal state. Without the pump after it, the same
        // question would be found again.
        question->exitModalState (0);
        pump (10);
    }
    pump (20);
}

void EditorTest::click (juce::Button& b)
{
    ASSERT_TRUE (b.isEnabled()) << b.getName();
    // Set by the listener below, since triggerClick() only posts a message and returns before the
    // click has happened.
    auto clicked = false;
    struct Watch final : juce::Button::Listener
    {
        bool& flag;
        explicit Watch (bool& f) : flag (f) {}
        void buttonClicked (juce::Button*) override { flag = true; }
    } watch { clicked };

    b.addListener (&watch);
    b.triggerClick();
    // Waits for at most 200 rounds of 5 ms, about one second.
    for (auto i = 0; i < 200 && ! clicked; ++i)
        pump (5);
    // Removed before the ASSERT, which may return early and would leave the button with a pointer
    // to a dead local.
    b.removeListener (&watch);
    ASSERT_TRUE (clicked) << b.getName();
    // A clicked button shows itself pressed until it has been painted once and 100 ms have passed;
    // a screen would paint it, so the test does too.
    b.createComponentSnapshot (b.getLocalBounds());
    pump (130);
}

juce::TextButton& EditorTest::button (const juce::String& name)
{
    // The type is checked along with the name, so another kind of component with the same name is
    // passed over. The lookups throw because an ASSERT cannot be used in a function that returns a
    // reference.
    auto* found = findComponent (*editor_, [&] (juce::Component& c)
                                 { return c.getName() == name && dynamic_cast<juce::TextButton*> (&c) != nullptr; });
    if (found == nullptr)
        throw std::runtime_error (("no button " + name).toStdString());
    return *dynamic_cast<juce::TextButton*> (found);
}

juce::Component& EditorTest::roll()
{
    auto* found = findComponent (*editor_, [] (juce::Component& c) { return c.getTitle() == "Recorded melody"; });
    if (found == nullptr)
        throw std::runtime_error ("no piano roll");
    return *found;
}

juce::Viewport& EditorTest::settingsView()
{
    auto* found =
        findComponent (*editor_, [] (juce::Component& c) { return dynamic_cast<juce::Viewport*> (&c) != nullptr; });
    if (found == nullptr)
        throw std::runtime_error ("no settings viewport");
    return *dynamic_cast<juce::Viewport*> (found);
}

juce::Component& EditorTest::named (const juce::String& name)
{
    auto* found = findComponent (*editor_, [&] (juce::Component& c) { return c.getName() == name; });
    if (found == nullptr)
        throw std::runtime_error (("no component " + name).toStdString());
    return *found;
}

juce::Image EditorTest::render()
{
    // A scale of 1 keeps one image pixel per component unit, so component bounds can be used
    // directly as image areas.
    return editor_->createComponentSnapshot (editor_->getLocalBounds(), true, 1.0f);
}

juce::Image EditorTest::renderRoll()
{
    auto& r = roll();
    return r.createComponentSnapshot (r.getLocalBounds(), true, 1.0f);
}

RepaintRecorder& EditorTest::recordRepaints()
{
    // The editor takes ownership, so the returned reference is valid only until the editor is
    // closed or given another cached image.
    auto* recorder = new RepaintRecorder (*editor_);
    editor_->setCachedComponentImage (recorder);
    recorder->areas.clear(); // installing it repaints everything once
    return *recorder;
}

void EditorTest::runSilence (double seconds)
{
    // The rate matches the one SetUp prepares. One second is 48000 samples: 93 full blocks and a
    // last one of 384.
    const auto total = (int) (seconds * 48000.0);
    for (auto done = 0; done < total; done += 512)
        driver->runSilence (std::min (512, total - done));
}

//==============================================================================
RollGeometry RollGeometry::of (int width, int height)
{
    // For 800 by 300, the keys start at x 15 and the grid at 57 with a width of 728. The ruler is
    // at y 41, and the grid runs from 58 for 230 pixels, ending 12 above the bottom edge.
    const auto areaX = 15;
    const auto areaWidth = std::max (width - 30, 0);
    const auto areaHeight = std::max (height - 24, 0);
    const auto afterHeader = std::max (areaHeight - 29, 0);
    const auto rulerTop = 12 + 29;
    return { areaX, areaX + 42, std::max (areaWidth - 42, 0), rulerTop + 17, afterHeader - 17, rulerTop };
}

juce::MouseEvent mouseEvent (juce::Component& target, juce::Point<float> position, juce::Point<float> downPosition)
{
    const auto now = juce::Time::getCurrentTime();
    // A left button event with a click count of 1. It counts as a drag as soon as the position
    // differs from where the button went down.
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position,
                             juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                             &target, &target, now, downPosition, now, 1, position != downPosition);
}

void turnWheel (juce::Component& target, float deltaY)
{
    // The braces zero the other fields, so the turn is purely vertical and neither reversed,
    // smooth nor inertial.
    juce::MouseWheelDetails details {};
    details.deltaY = deltaY;
    const auto centre = target.getLocalBounds().getCentre().toFloat();
    target.mouseWheelMove (mouseEvent (target, centre, centre), details);
}

juce::FileBrowserComponent* browserOf (juce::FileChooserDialogBox& dialog)
{
    return dynamic_cast<juce::FileBrowserComponent*> (findComponent (
        dialog, [] (juce::Component& c) { return dynamic_cast<juce::FileBrowserComponent*> (&c) != nullptr; }));
}

juce::TextButton* dialogButton (juce::FileChooserDialogBox& dialog, const juce::String& text)
{
    // Matches the visible text, unlike EditorTest::button(), which goes by component name. Gives
    // nullptr when no button reads so.
    return dynamic_cast<juce::TextButton*> (findComponent (dialog,
                                                           [&] (juce::Component& c)
                                                           {
                                                               auto* b = dynamic_cast<juce::TextButton*> (&c);
                                                               return b != nullptr && b->getButtonText() == text;
                                                           }));
}

} // namespace edtest
