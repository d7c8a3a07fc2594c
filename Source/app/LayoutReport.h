#pragma once

// Where the editor's parts are, for the end-to-end tests that drive the window with the mouse:
// with LUM_LAYOUT_REPORT naming a file, the application writes there, as JSON, every component
// inside the editor (type, name, component ID, button or label text, whether it shows, bounds
// and visible part relative to the editor), the editor's size and type and the texts of the
// app's other windows (the dialogs), and
// writes it again whenever any of that changes (a resize, the settings panel opening, a scroll).
// Without the variable nothing is created and the window is what it always is.
//
// Message thread only: it polls the component tree from a timer, so it sees every change
// whatever file or class made it. It never paints or changes a component and never talks to
// the window system.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

class LayoutReport final : private juce::Timer
{
public:
    // The editor shown now, or null while there is none.
    using EditorFinder = std::function<juce::Component*()>;

    // A report to the file the environment names, or null when it names none.
    static std::unique_ptr<LayoutReport> fromEnvironment (EditorFinder findEditor);

    LayoutReport (juce::File target, EditorFinder findEditor);
    ~LayoutReport() override;

private:
    void timerCallback() override;

    juce::File target_;
    EditorFinder findEditor_;
    juce::String written_;

    JUCE_DECLARE_NON_COPYABLE (LayoutReport)
};
