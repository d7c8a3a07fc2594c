#pragma once

// The fixture of the tests that drop a recording on the window: an open editor, a folder of the
// test's own to write recordings in, the drop as JUCE delivers it, and a wait that ticks the
// window as its timer does, with audio running, until the transcription is over.
// Message thread only, as the editor.

#include "EditorHarness.h"

namespace edtest
{
class DroppedFileTest : public EditorTest
{
protected:
    void SetUp() override
    {
        EditorTest::SetUp();
        openEditor();
        folder = home.root().getChildFile ("recordings");
        folder.createDirectory();
    }

    void TearDown() override
    {
        closeOpenQuestions();
        EditorTest::TearDown();
    }

    void drop (const juce::StringArray& paths) { editor().filesDropped (paths, 400, 300); }
    void drop (const juce::File& file) { drop (juce::StringArray { file.getFullPathName() }); }

    // False when the transcription has not ended within `seconds`.
    bool transcriptionEnds (double seconds)
    {
        const auto until = juce::Time::getMillisecondCounterHiRes() + seconds * 1000.0;
        tick(); // Record turns into Stop at the first tick of a transcription
        while (button ("Record").getButtonText() == "Stop" && juce::Time::getMillisecondCounterHiRes() < until)
        {
            driver->runSilence (512);
            tick();
            pump (5);
        }
        tick();
        return button ("Record").getButtonText() == "Record";
    }

    juce::File folder;
};
} // namespace edtest
