#pragma once

#include <juce_core/juce_core.h>

#include <istream>
#include <vector>

namespace lumrender
{

// One input of a batch, as it was named or found.
struct BatchInput
{
    juce::File file;       // the path as named or found; links are not resolved
    juce::String relative; // its path below the folder it was found in (or the list's base),
                           // '/'-separated; for a plain file argument, its file name
    bool mirrored = false; // found in a folder or a list: its outputs mirror `relative`
    juce::String problem;  // why it is no input at all (a link loop, a folder that cannot be read)
};

// Where the inputs of a batch come from.
struct InputSources
{
    std::vector<juce::File> arguments; // files or folders named on the command line, in order
    std::vector<juce::String> lists;   // --from-list values: a path, or "-" for standard input
    juce::File base;                   // --base: what list entries are relative to and mirrored below
    juce::File workingDirectory;       // the base when there is no --base
};

struct CollectedInputs
{
    std::vector<BatchInput> inputs;
    std::vector<juce::String> notices; // for standard error: duplicates, files left out by name
    int errorCode = 0;                 // a refusal before any work: its exit code and message
    juce::String error;
};

// The audio types lummidi-render reads, by the name's extension (any case): what a folder
// search picks up. WAV (.wav .wave .bwf .rf64), AIFF (.aif .aiff .aifc), FLAC, Ogg (.ogg .oga).
bool isAudioFileName (const juce::String& name);

// Every path is the bytes it is (see PathNames.h): a name starting with '~' is a name, and one
// that is not UTF-8 is carried, not changed.
//
// Gathers the inputs of `sources`: plain file arguments as they are; folders searched
// recursively for audio files by name, skipping hidden files and folders (names starting with
// '.', counted in a notice per folder argument like the files left out by name), each folder's
// entries in byte order of their names; lists read line by line (blank
// lines skipped, "\r\n" endings allowed), each entry relative to the base, a folder entry
// searched like a folder argument. Links to files and folders are followed, except a link back
// to a folder that holds it, which is reported as a problem input instead of being followed
// forever. A path named twice is kept once, where it was first named, with a notice. A list
// that cannot be read and an entry outside the base are refused before any work.
//
// Memory grows with the number of inputs only (no file is opened but folders and lists).
// Any thread; it touches nothing but the file system and `standardInput`.
CollectedInputs collectInputs (const InputSources& sources, std::istream& standardInput);

} // namespace lumrender
