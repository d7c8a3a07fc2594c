/*
 * A press stores the file and clears the flag; the first drag far enough uses both, then tells the
 * editor whether the system drag started.
 */
#include "DragMidiButton.h"

namespace lumui
{

void DragMidiButton::mouseDown (const juce::MouseEvent& e)
{
    juce::TextButton::mouseDown (e);
    dragged = false;
    file = isEnabled() && prepareFile ? prepareFile() : juce::File();
}

void DragMidiButton::mouseDrag (const juce::MouseEvent& e)
{
    juce::TextButton::mouseDrag (e);

    if (dragged || ! isEnabled() || e.getDistanceFromDragStart() < minimumDragDistance)
        return;

    // Set before the drag call, so later moves of this press return early even when no drag could
    // start.
    dragged = true;
    auto started = false;

    if (file.existsAsFile())
        started = juce::DragAndDropContainer::performExternalDragDropOfFiles ({ file.getFullPathName() }, false, this,
                                                                              nullptr);

    if (report)
        report (started);
}

} // namespace lumui
