/*
 * Finds the open Audio/MIDI settings window on a timer and renames the empty choice of its MIDI
 * output list. A list that already has the new text is skipped, so a pass changes something only
 * after the list was rebuilt.
 */
#include "NoSequencerNote.h"

namespace
{
constexpr int noDeviceId = -1; // the settings' id of the empty choice of the MIDI output

// The combo box that a label reading `text` is attached to, inside `parent`.
juce::ComboBox* comboLabelled (juce::Component& parent, const juce::String& text)
{
    for (auto* child : parent.getChildren())
    {
        // Checks the child itself before its descendants, so the walk goes depth first and stops
        // at the first match.
        if (auto* label = dynamic_cast<juce::Label*> (child); label != nullptr && label->getText() == text)
            if (auto* combo = dynamic_cast<juce::ComboBox*> (label->getAttachedComponent()))
                return combo;

        if (auto* found = comboLabelled (*child, text))
            return found;
    }

    return nullptr;
}
} // namespace

NoSequencerNote::NoSequencerNote()
{
    startTimer (200);
}

NoSequencerNote::~NoSequencerNote()
{
    stopTimer();
}

void NoSequencerNote::timerCallback()
{
    for (auto i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
    {
        auto* window = juce::TopLevelWindow::getTopLevelWindow (i);

        if (window == nullptr || window->getName() != "Audio/MIDI Settings")
            continue;

        auto* outputs = comboLabelled (*window, "MIDI Output:");

        if (outputs == nullptr || outputs->indexOfItemId (noDeviceId) < 0
            || outputs->getItemText (outputs->indexOfItemId (noDeviceId)) == noneText)
            continue;

        outputs->changeItemText (noDeviceId, noneText);

        // An id of 0 means nothing is selected. Selecting the choice again shows its new text
        // without calling the list's listeners.
        if (outputs->getSelectedId() == noDeviceId || outputs->getSelectedId() == 0)
            outputs->setSelectedId (noDeviceId, juce::dontSendNotification);
    }
}
