#include "DragFolder.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lum
{

namespace
{
// The drag folders live in the shared temporary directory, where another local user could
// create them first or plant a link in them. A folder is used only when it is a real directory
// (not a link) owned by this user; it is created, or kept, readable and writable by the owner
// only.
bool isPrivateFolder (const juce::File& folder)
{
    const auto path = folder.getFullPathName();

    if (::mkdir (path.toRawUTF8(), 0700) != 0 && errno != EEXIST)
        return false;

    const int fd = ::open (path.toRawUTF8(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);

    if (fd < 0)
        return false;

    struct stat info
    {};
    bool usable = ::fstat (fd, &info) == 0 && S_ISDIR (info.st_mode) && info.st_uid == ::geteuid();

    if (usable && (info.st_mode & 07777) != 0700)
        usable = ::fchmod (fd, 0700) == 0;

    ::close (fd);
    return usable;
}
} // namespace

juce::File privateDragFolder()
{
    const auto temporary = juce::File::getSpecialLocation (juce::File::tempDirectory);

    if (! temporary.isDirectory() && temporary.createDirectory().failed())
        return {};

    const auto company = temporary.getChildFile ("Orbelle Co");
    const auto folder = company.getChildFile ("LumMIDI exports");

    if (! isPrivateFolder (company) || ! isPrivateFolder (folder))
        return {};

    return folder;
}

} // namespace lum
