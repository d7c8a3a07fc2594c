#pragma once

#include <juce_core/juce_core.h>

#include <string>

namespace lumrender
{

// Paths are bytes to the file system, and a juce::String holds UTF-8 only. So that a name is
// used as the bytes it is, whatever they are, every byte of a name that is not part of valid
// UTF-8 is carried in a juce::String as one code point of U+DC80 to U+DCFF (the byte plus
// 0xDC00, as Python's "surrogateescape" carries file names); everything else is the name's
// UTF-8 as it is. Valid UTF-8 never holds those code points, so the mapping loses nothing and
// a name that is UTF-8 is its usual juce::String.
//
// A path carried this way must reach the system through toNative(): juce::File's own calls
// would hand it the code points' UTF-8 instead of the bytes. isNative() says when that makes
// no difference.
//
// Free functions of nothing but their arguments: any thread.

// A name or path as read from the system (a folder entry, a list line, an argument).
juce::String fromNative (const char* bytes, size_t size);
juce::String fromNative (const std::string& bytes);

// The bytes the system knows the path by.
std::string toNative (const juce::String& path);

// True when `path` carries no byte that is not UTF-8: JUCE's file calls may open it as it is.
bool isNative (const juce::String& path);

// `relative` below `folder`, taken as the names it is made of: a leading '~' is a name like any
// other (juce::File::getChildFile would open a home folder), "." and ".." step as usual.
juce::File fileBelow (const juce::File& folder, const juce::String& relative);

// A path given by the user: an absolute one as it is, any other below `workingDirectory`
// (with fileBelow: "~b.wav" is the file of that name in the working folder).
juce::File fileNamed (const juce::File& workingDirectory, const juce::String& path);

// A path for a message, always recoverable: 'PATH' when it is printable UTF-8 without a
// single quote (as always), else the shell's $'...' form with \xHH for each byte that is not
// UTF-8 or a control, \n \r \t, \' and \\ (what `ls --quoting-style=shell-escape` prints, and a
// shell reads back as the same bytes).
juce::String shownPath (const juce::String& path);

// A path at the start of an input's line of standard output: PATH itself when it is printable
// UTF-8 (as always), else the $'...' form of shownPath, so that every input stays one line.
juce::String linePath (const juce::String& path);

} // namespace lumrender
