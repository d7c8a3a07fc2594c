#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

// Every JUCE-side test binary runs with a message manager on the main thread, as the app does.
int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
