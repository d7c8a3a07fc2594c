#pragma once

#include "Messages.h"

#include <juce_core/juce_core.h>

#include <string>

namespace lumrender
{

// juce::File hands a path to the system as the UTF-8 of its juce::String, so a path that carries
// bytes that are not UTF-8 (see PathNames.h) must be opened by its bytes here and given to JUCE
// (and to the project's own writers) by a name that is UTF-8: the descriptor's /proc/self/fd
// entry. A path that is UTF-8 passes through unchanged, with no descriptor.
//
// Each object belongs to one thread; it holds one descriptor at most, closed with it.

// A file to read.
class ReadablePath
{
public:
    explicit ReadablePath (const juce::File& path);
    ~ReadablePath();
    ReadablePath (const ReadablePath&) = delete;
    ReadablePath& operator= (const ReadablePath&) = delete;

    // The file to open; the path itself when it is UTF-8 or could not be opened (so that the
    // reader says why).
    const juce::File& file() const noexcept { return file_; }

private:
    int descriptor_ = -1;
    juce::File file_;
};

// The stand-in of an output whose name (`name`, its bytes) is not UTF-8:
// ".lummidi-<FNV-1a 64 of the name, in hexadecimal>.partial" in the same folder, the same for
// the same name in every run, so that one an earlier run left is known as this output's.
std::string standInName (const std::string& name);

// A file to write whole (by lum::writeFileSafely or lum::exportTake, which write a temporary
// file beside it and rename it into place). When only its folder's path is not UTF-8, the file
// is written in that folder through the folder's descriptor; when its own name is not UTF-8,
// under a stand-in name of UTF-8 in that folder, renamed to the real name by commit().
class WritablePath
{
public:
    explicit WritablePath (const juce::File& path);
    ~WritablePath();
    WritablePath (const WritablePath&) = delete;
    WritablePath& operator= (const WritablePath&) = delete;

    const juce::File& file() const noexcept { return file_; }

    // After a write to file() succeeded: puts it under its real name. An error text, empty on
    // success (and always empty when no stand-in was needed).
    juce::String commit();

private:
    int folder_ = -1;
    juce::File file_;
    std::string standIn_; // the stand-in's name in the folder; empty when none
    std::string name_;    // the real name's bytes
};

// Writes `output` through `write` (writeListing or writeTake, given the file to write, returning
// an error text) by the bytes of its path; the error names the output as the user knows it.
template <typename Write>
juce::String writeOutput (const juce::File& output, Write&& write)
{
    WritablePath target (output);
    auto error = write (target.file());
    if (error.isEmpty())
        if (const auto failed = target.commit(); failed.isNotEmpty())
            error = "cannot write " + quoted (output) + ": " + failed;
    return error.replace ("'" + target.file().getFullPathName() + "'", quoted (output));
}

} // namespace lumrender
