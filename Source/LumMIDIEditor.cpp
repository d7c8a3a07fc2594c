/*
 * Fills the plug-in window with JUCE's generic parameter editor, which is kept behind a private
 * Impl and stretched over the whole client area.
 */
#include "LumMIDIEditor.h"

#include "LumMIDIProcessor.h"

// Placeholder until the studio editor lands: a generic parameter editor.
struct LumMIDIEditor::Impl
{
    explicit Impl (LumMIDIEditor& owner, LumMIDIProcessor& p) : generic (p)
    {
        owner.addAndMakeVisible (generic);
    }

    juce::GenericAudioProcessorEditor generic;
};

LumMIDIEditor::LumMIDIEditor (LumMIDIProcessor& p)
    : juce::AudioProcessorEditor (p), impl (std::make_unique<Impl> (*this, p))
{
    setResizable (true, true);
    // Runs after impl exists, because setSize calls resized(), which gives the generic editor its
    // first bounds.
    setSize (900, 650);
}

LumMIDIEditor::~LumMIDIEditor() = default;

void LumMIDIEditor::paint (juce::Graphics& g) { g.fillAll (juce::Colours::black); }

void LumMIDIEditor::resized()
{
    if (impl != nullptr)
        impl->generic.setBounds (getLocalBounds());
}
