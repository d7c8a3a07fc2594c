#pragma once

// The "Drag MIDI" button: pressing it prepares a MIDI file, dragging it 6 px or more starts one
// operating-system drag of that file per press. It knows nothing about the processor; the editor
// supplies the file and is told whether the drag started. Message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace lumui
{

class DragMidiButton final : public juce::TextButton
{
public:
    DragMidiButton() : juce::TextButton ("Drag MIDI") {}
    ~DragMidiButton() override = default;

    // The file is written at every press, before any movement, so the drag can start at once.
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;

    std::function<juce::File()> prepareFile;
    std::function<void (bool)> report;

private:
    static constexpr int minimumDragDistance = 6;

    juce::File file;
    bool dragged = false;
};

} // namespace lumui
