#pragma once

#include "PathNames.h"

#include <juce_core/juce_core.h>

#include <cstdio>

namespace lumrender
{

// The tool's messages on standard error, one line each: "lummidi-render: error: ...".
inline juce::String messageLine (const juce::String& kind, const juce::String& text)
{
    // An empty kind drops its colon too: "done" becomes "lummidi-render: done".
    return "lummidi-render: " + (kind.isEmpty() ? text : kind + ": " + text);
}

inline void printMessage (const juce::String& text)
{
    std::fprintf (stderr, "%s\n", messageLine ({}, text).toRawUTF8());
}

inline void printError (const juce::String& text)
{
    std::fprintf (stderr, "%s\n", messageLine ("error", text).toRawUTF8());
}

inline void printWarning (const juce::String& text)
{
    std::fprintf (stderr, "%s\n", messageLine ("warning", text).toRawUTF8());
}

// A path in a message: 'PATH', or $'...' when it needs escapes to be told apart (see shownPath).
inline juce::String quoted (const juce::File& file)
{
    return shownPath (file.getFullPathName());
}

} // namespace lumrender
