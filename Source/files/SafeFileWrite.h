#pragma once

#include <juce_core/juce_core.h>

namespace lum
{

// Where a write to a path the user named really lands.
//
// A symbolic link is followed to the file it names (as editors and cp do), so the link stays and
// its target gets the new contents; a dangling link names the file to create. A path that is
// not a regular file (a device such as /dev/null, a FIFO, a terminal, or a descriptor alias
// such as /dev/stdout) is a stream: it is written to directly and never replaced, since
// replacing it would turn a device into an ordinary file.
struct WriteTarget
{
    enum class Kind
    {
        newFile,     // nothing there yet: created
        regularFile, // replaced whole
        stream,      // written to directly
        folder,      // refused
        unusable     // refused: a link loop, a socket, or a path that cannot be looked at
    };

    juce::File file; // the resolved path (the requested one for a stream)
    Kind kind = Kind::unusable;
    juce::String problem; // why it is unusable
};

WriteTarget resolveWriteTarget (const juce::File& requested);

// Writes `size` bytes to `requested` following the rules of WriteTarget. A file is written to a
// hidden temporary file beside it, flushed to disk, checked, and renamed over the target, so
// the target holds the old or the new contents and never a part of them; an existing file keeps
// its permissions, a new one gets the usual ones (0666 less the umask). Every step is checked,
// and on failure the temporary file is removed and the message says what failed.
//
// Any thread; it touches nothing but the file system. Two writers of the same target each
// replace it whole, the later one winning.
juce::Result writeFileSafely (const juce::File& requested, const void* data, size_t size);

} // namespace lum
