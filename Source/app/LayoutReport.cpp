#include "LayoutReport.h"

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>

namespace
{
// The class of a component as its source spells it ("lumui::PianoRoll"): what identifies the
// parts that have no name.
juce::String typeName (const juce::Component& c)
{
    const auto* mangled = typeid (c).name();
    int status = 0;
    char* plain = abi::__cxa_demangle (mangled, nullptr, nullptr, &status);
    const juce::String result (status == 0 && plain != nullptr ? plain : mangled);
    std::free (plain);
    return result;
}

juce::var boundsOf (juce::Rectangle<int> r)
{
    return juce::Array<juce::var> { r.getX(), r.getY(), r.getWidth(), r.getHeight() };
}

// What a person reads on the component: a button's or label's text, a combo box's choice.
juce::String textOf (const juce::Component& c)
{
    if (const auto* button = dynamic_cast<const juce::Button*> (&c))
        return button->getButtonText();

    if (const auto* label = dynamic_cast<const juce::Label*> (&c))
        return label->getText();

    if (const auto* combo = dynamic_cast<const juce::ComboBox*> (&c))
        return combo->getText();

    return {};
}

// Whether the component and everything between it and the editor are visible. Component's own
// isShowing also asks the window system whether the window is minimised: a request to the X
// server from a timer, whose replies would leave other events waiting in the client's queue.
bool shownInEditor (const juce::Component& c, const juce::Component& editor)
{
    for (auto* p = &c; p != nullptr && p != &editor; p = p->getParentComponent())
        if (! p->isVisible())
            return false;

    return editor.isVisible();
}

void describeChildren (juce::Component& editor, juce::Component& parent, int parentIndex,
                       juce::Rectangle<int> parentClip, juce::Array<juce::var>& out)
{
    for (auto* child : parent.getChildren())
    {
        const auto bounds = editor.getLocalArea (child, child->getLocalBounds());
        const auto clip = bounds.getIntersection (parentClip);

        auto* entry = new juce::DynamicObject();
        entry->setProperty ("type", typeName (*child));
        entry->setProperty ("name", child->getName());
        entry->setProperty ("id", child->getComponentID());
        entry->setProperty ("text", textOf (*child));
        entry->setProperty ("parent", parentIndex);
        entry->setProperty ("visible", child->isVisible());
        entry->setProperty ("showing", shownInEditor (*child, editor));
        entry->setProperty ("bounds", boundsOf (bounds));
        entry->setProperty ("clip", boundsOf (clip));

        if (const auto* button = dynamic_cast<const juce::Button*> (child))
            entry->setProperty ("on", button->getToggleState());

        const auto index = out.size();
        out.add (juce::var (entry));
        describeChildren (editor, *child, index, clip, out);
    }
}

void collectTexts (const juce::Component& parent, juce::Array<juce::var>& out)
{
    for (auto* child : parent.getChildren())
    {
        if (const auto text = textOf (*child); text.isNotEmpty())
            out.add (text);

        collectTexts (*child, out);
    }
}

// The app's other windows (dialogs such as Audio/MIDI Settings): each one's title and every
// text shown in it, in the order of its component tree.
juce::Array<juce::var> describeDialogs (const juce::Component* editor)
{
    juce::Array<juce::var> dialogs;

    for (auto i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
    {
        auto* window = juce::TopLevelWindow::getTopLevelWindow (i);

        if (window == nullptr || (editor != nullptr && window->isParentOf (editor)))
            continue;

        auto* entry = new juce::DynamicObject();
        juce::Array<juce::var> texts;
        collectTexts (*window, texts);
        entry->setProperty ("title", window->getName());
        entry->setProperty ("texts", texts);
        dialogs.add (juce::var (entry));
    }

    return dialogs;
}

juce::String describe (juce::Component* editor)
{
    auto* report = new juce::DynamicObject();
    report->setProperty ("dialogs", describeDialogs (editor));

    if (editor == nullptr)
    {
        report->setProperty ("editor", juce::var());
        return juce::JSON::toString (juce::var (report));
    }

    auto* frame = new juce::DynamicObject();
    frame->setProperty ("type", typeName (*editor));
    frame->setProperty ("width", editor->getWidth());
    frame->setProperty ("height", editor->getHeight());
    report->setProperty ("editor", juce::var (frame));

    juce::Array<juce::var> components;
    describeChildren (*editor, *editor, -1, editor->getLocalBounds(), components);
    report->setProperty ("components", components);
    return juce::JSON::toString (juce::var (report));
}
} // namespace

std::unique_ptr<LayoutReport> LayoutReport::fromEnvironment (EditorFinder findEditor)
{
    const auto path = juce::SystemStats::getEnvironmentVariable ("LUM_LAYOUT_REPORT", {});

    if (path.isEmpty())
        return nullptr;

    return std::make_unique<LayoutReport> (juce::File::getCurrentWorkingDirectory().getChildFile (path),
                                           std::move (findEditor));
}

LayoutReport::LayoutReport (juce::File target, EditorFinder findEditor)
    : target_ (std::move (target)), findEditor_ (std::move (findEditor))
{
    startTimer (50);
}

LayoutReport::~LayoutReport()
{
    stopTimer();
}

void LayoutReport::timerCallback()
{
    auto text = describe (findEditor_());

    if (text == written_)
        return;

    // Replaced whole (a temporary file renamed over it), so a reader never meets half a report.
    if (target_.replaceWithText (text))
        written_ = std::move (text);
}
