#pragma once

// Audio files whose metadata lies: every metadata chunk and block that JUCE's WAV, AIFF, FLAC
// and Ogg readers (or the codec libraries behind them) parse, with sizes and counts that run past
// the end of the file, past the end of their own chunk, that are zero or odd, before and after the
// audio. The audio itself is always intact, so a file is either read with exactly its notes or
// refused because nothing can be found past the lie. Shared by the table that runs lummidi-render
// and the one that drops the files on the window.

#include "HostileAudio.h"

#include <string>
#include <vector>

namespace rendertest
{

struct MetadataCase
{
    std::string name;
    std::string fileName;
    Bytes bytes;
    int exitCode = 0;    // 0: read, with the notes of `voice`; 3: refused
    std::string message; // the refusal's reason, or the warning of a read file (empty: none)
};

// `voice` is mono audio at `rate`; `folder` takes the files JUCE's writers make from it.
std::vector<MetadataCase> metadataCases (const std::vector<float>& voice, double rate, const juce::File& folder);

} // namespace rendertest
