#include "NativePaths.h"

#include "PathNames.h"

#include <cstdint>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace lumrender
{
namespace
{
juce::File descriptorEntry (int descriptor)
{
    return juce::File ("/proc/self/fd/" + juce::String (descriptor));
}

// The same through /dev/fd, for a folder: lum::writeFileSafely writes to a path under /proc
// as to a device, and files in the folder are to be made and replaced like any other.
juce::File folderEntry (int descriptor)
{
    return juce::File ("/dev/fd/" + juce::String (descriptor));
}
} // namespace

std::string standInName (const std::string& name)
{
    std::uint64_t hash = 14695981039346656037ull;
    for (const auto c : name)
        hash = (hash ^ (unsigned char) c) * 1099511628211ull;
    char text[48];
    std::snprintf (text, sizeof (text), ".lummidi-%016llx.partial", (unsigned long long) hash);
    return text;
}

ReadablePath::ReadablePath (const juce::File& path) : file_ (path)
{
    if (isNative (path.getFullPathName()))
        return;
    // Non-blocking, so that a FIFO is refused by the reader instead of waiting for a writer.
    descriptor_ = ::open (toNative (path.getFullPathName()).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor_ >= 0)
        file_ = descriptorEntry (descriptor_);
}

ReadablePath::~ReadablePath()
{
    if (descriptor_ >= 0)
        ::close (descriptor_);
}

WritablePath::WritablePath (const juce::File& path) : file_ (path)
{
    if (isNative (path.getFullPathName()))
        return;
    const auto folder = path.getParentDirectory();
    folder_ = ::open (toNative (folder.getFullPathName()).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder_ < 0)
        return; // the writer says that the folder is not there
    const auto name = path.getFileName();
    if (isNative (name))
    {
        file_ = fileBelow (folderEntry (folder_), name);
        return;
    }
    name_ = toNative (name);
    standIn_ = standInName (name_);
    file_ = fileBelow (folderEntry (folder_), juce::String (standIn_));
}

WritablePath::~WritablePath()
{
    if (! standIn_.empty())
        ::unlinkat (folder_, standIn_.c_str(), 0); // left only when commit() was not reached
    if (folder_ >= 0)
        ::close (folder_);
}

juce::String WritablePath::commit()
{
    if (standIn_.empty())
        return {};
    const auto renamed = ::renameat (folder_, standIn_.c_str(), folder_, name_.c_str());
    const auto error = errno;
    if (renamed != 0)
        return juce::String (std::strerror (error));
    standIn_.clear();
    return {};
}

} // namespace lumrender
