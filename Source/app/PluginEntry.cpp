#include "LumMIDIEditor.h"
#include "LumMIDIProcessor.h"

// What every plug-in format and the standalone application create: the processor, with the
// editor as its window.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    LumMIDIProcessor::setEditorFactory (&LumMIDIEditor::create);
    return new LumMIDIProcessor();
}
