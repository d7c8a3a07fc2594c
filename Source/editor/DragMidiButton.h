#pragma once

// The "Drag MIDI" button: pressing it prepares a MIDI file, dragging it 6 px or more starts one
// operating-system drag of that file per press. It knows nothing about the processor; the editor
// supplies the file and is told whether the drag started. Included only by LumMIDIEditor.cpp.
// Message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace
{

class DragMidiButton final : public juce::TextButton
{
public:
    DragMidiButton() : juce::TextButton ("Drag MIDI") {}
    ~DragMidiButton() override = default;

    // The file is written at every press, before any movement, so the drag can start at once.
    void mouseDown (const juce::MouseEvent& e) override
    {
        juce::TextButton::mouseDown (e);
        dragged = false;
        file = isEnabled() && prepareFile ? prepareFile() : juce::File();
    }

    void mouseDrag (const juce::MouseEvent& e) override
    {
        juce::TextButton::mouseDrag (e);

        if (dragged || ! isEnabled() || e.getDistanceFromDragStart() < minimumDragDistance)
            return;

        dragged = true;
        auto started = false;

        if (file.existsAsFile())
            started = juce::DragAndDropContainer::performExternalDragDropOfFiles ({ file.getFullPathName() }, false,
                                                                                 this, nullptr);

        if (report)
            report (started);
    }

    std::function<juce::File()> prepareFile;
    std::function<void (bool)> report;

private:
    static constexpr int minimumDragDistance = 6;

    juce::File file;
    bool dragged = false;
};

} // namespace
