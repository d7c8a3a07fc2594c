/*
 * Writes a block of bytes to a path in two stages: links are followed until the path can be given
 * a kind, then that kind picks between writing straight into what is there and building a new file
 * that is renamed into place. Failures travel up as errno values and end as a juce::Result that
 * names the path. No state is kept between calls, so each write classifies its path afresh.
 */
#include "SafeFileWrite.h"

#include <cerrno>
#include <cstring>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lum
{
namespace
{
constexpr int maxLinkHops = 40; // as the kernel's own limit for a path

juce::String quoted (const juce::String& path)
{
    return "'" + path + "'";
}

juce::String systemError (int error)
{
    return juce::String (std::strerror (error));
}

juce::Result failure (const juce::String& path, const juce::String& why)
{
    return juce::Result::fail ("cannot write " + quoted (path) + ": " + why);
}

// The problem stays empty for the kinds that can be written; the refused ones carry the text that
// writeFileSafely puts into its message.
WriteTarget target (const juce::String& path, WriteTarget::Kind kind, juce::String problem = {})
{
    return { juce::File (path), kind, std::move (problem) };
}

// The file names under /proc/self/fd (and /dev/stdout, /dev/fd/N, which lead there) stand for
// descriptors the user opened: whatever they point at is written through, like a device.
bool isDescriptorAlias (const juce::String& path)
{
    return path.startsWith ("/proc/");
}

juce::String readLink (const juce::String& path, int& error)
{
    char text[4096];
    const auto length = ::readlink (path.toRawUTF8(), text, sizeof (text) - 1);
    if (length < 0)
    {
        error = errno;
        return {};
    }
    // readlink adds no terminating zero, so the text is built from the returned length.
    error = 0;
    return juce::String::fromUTF8 (text, (int) length);
}

// One write may take part of the data: of 10 bytes with 4 accepted, the loop goes on from byte 4
// with 6 left. A size of 0 succeeds without a call.
bool writeAll (int fd, const void* data, size_t size, int& error)
{
    const auto* next = static_cast<const char*> (data);
    while (size > 0)
    {
        const auto written = ::write (fd, next, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
        {
            // A return of 0 sets no errno, so it is reported as a full disk; retrying it could
            // loop for ever.
            error = written < 0 ? errno : ENOSPC;
            return false;
        }
        next += written;
        size -= (size_t) written;
    }
    return true;
}

juce::Result writeToStream (const juce::File& file, const void* data, size_t size)
{
    const auto path = file.getFullPathName();
    // Without O_CREAT a path that has vanished since it was classified is an error, not a new
    // file. O_NOCTTY keeps a terminal from becoming the controlling one.
    const int fd = ::open (path.toRawUTF8(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return failure (path, systemError (errno));

    int error = 0;
    const bool written = writeAll (fd, data, size, error);
    // A close error counts only after a complete write, so an earlier write error keeps its own
    // message.
    if (::close (fd) != 0 && written)
        return failure (path, systemError (errno));
    return written ? juce::Result::ok() : failure (path, systemError (error));
}

// Opens a new hidden file beside `finalPath`. It is created with mode 0666 so that the umask
// applies as it would to the file itself.
int createTemporaryBeside (const juce::File& finalPath, juce::String& temporaryPath)
{
    std::random_device seed;
    std::mt19937_64 random ((std::uint64_t) seed() << 32 | seed());
    const auto folder = finalPath.getParentDirectory();

    for (int attempt = 0; attempt < 100; ++attempt)
    {
        temporaryPath = folder
                            .getChildFile ("." + finalPath.getFileName() + "."
                                           + juce::String::toHexString ((juce::int64) random()) + ".tmp")
                            .getFullPathName();
        // The file must be in the target's folder because rename cannot cross file systems. O_EXCL
        // makes a taken name fail with EEXIST, which draws another name; any other error goes back
        // to the caller in errno.
        const int fd = ::open (temporaryPath.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

// An existing file keeps its permissions, and, when the writer may set them, its owner.
void copyModeAndOwner (int fd, const juce::File& existing)
{
    struct stat info
    {};
    if (::stat (existing.getFullPathName().toRawUTF8(), &info) != 0)
        return;
    // Both are best effort: a file the writer could not give them to is still written.
    const bool ownerKept = ::fchown (fd, info.st_uid, info.st_gid) == 0;
    // The mode comes after the owner, since changing the owner can clear the set-user-ID and
    // set-group-ID bits. The mask drops the file type: 0100644 becomes 0644.
    const bool modeKept = ::fchmod (fd, info.st_mode & 07777) == 0;
    juce::ignoreUnused (ownerKept, modeKept);
}

juce::Result replaceFile (const WriteTarget& target, const void* data, size_t size)
{
    const auto path = target.file.getFullPathName();
    const auto folder = target.file.getParentDirectory();
    if (! folder.isDirectory())
        return failure (path, "the folder " + quoted (folder.getFullPathName()) + " does not exist");

    juce::String temporary;
    const int fd = createTemporaryBeside (target.file, temporary);
    if (fd < 0)
        return failure (path, systemError (errno));

    if (target.kind == WriteTarget::Kind::regularFile)
        copyModeAndOwner (fd, target.file);

    // fsync catches the errors a file system reports only when the data reaches the disk (a
    // full disk on some of them), before the old file is given up for the new one.
    int error = 0;
    // From here the first failure is the one reported, and each later step that needs the data
    // intact is skipped.
    bool ok = writeAll (fd, data, size, error);
    if (ok && ::fsync (fd) != 0)
    {
        ok = false;
        error = errno;
    }
    // The descriptor is closed whatever happened before.
    if (::close (fd) != 0 && ok)
    {
        ok = false;
        error = errno;
    }
    // The target changes at this step and no earlier, so a failure above leaves the old contents
    // alone.
    if (ok && ::rename (temporary.toRawUTF8(), path.toRawUTF8()) != 0)
    {
        ok = false;
        error = errno;
    }
    if (! ok)
    {
        ::unlink (temporary.toRawUTF8());
        return failure (path, systemError (error));
    }
    return juce::Result::ok();
}
} // namespace

WriteTarget resolveWriteTarget (const juce::File& requested)
{
    auto path = requested.getFullPathName();

    // Hop 0 looks at the requested path itself, so a chain of 40 links still resolves at hop 40,
    // and a 41st ends the loop.
    for (int hop = 0; hop <= maxLinkHops; ++hop)
    {
        if (isDescriptorAlias (path))
            return target (requested.getFullPathName(), WriteTarget::Kind::stream);

        struct stat info
        {};
        // lstat reports on the link itself, where stat would follow it and hide the target's path.
        if (::lstat (path.toRawUTF8(), &info) != 0)
        {
            // A missing parent folder gives ENOENT too; replaceFile then refuses it with its own
            // message.
            if (errno == ENOENT)
                return target (path, WriteTarget::Kind::newFile);
            return target (path, WriteTarget::Kind::unusable, systemError (errno));
        }

        if (S_ISLNK (info.st_mode))
        {
            int error = 0;
            const auto link = readLink (path, error);
            if (error != 0)
                return target (path, WriteTarget::Kind::unusable, systemError (error));
            // A relative link counts from the folder that holds it: "../c.mid" in /a/b leads to
            // /a/c.mid.
            path = link.startsWithChar ('/')
                       ? link
                       : juce::File (path).getParentDirectory().getChildFile (link).getFullPathName();
            continue;
        }

        if (S_ISREG (info.st_mode))
            return target (path, WriteTarget::Kind::regularFile);
        if (S_ISDIR (info.st_mode))
            return target (path, WriteTarget::Kind::folder, "it is a folder");
        if (S_ISCHR (info.st_mode) || S_ISBLK (info.st_mode) || S_ISFIFO (info.st_mode))
            return target (requested.getFullPathName(), WriteTarget::Kind::stream);
        return target (path, WriteTarget::Kind::unusable, "it is neither a file nor a device");
    }

    return target (requested.getFullPathName(), WriteTarget::Kind::unusable, "too many levels of symbolic links");
}

juce::Result writeFileSafely (const juce::File& requested, const void* data, size_t size)
{
    const auto resolved = resolveWriteTarget (requested);

    switch (resolved.kind)
    {
        case WriteTarget::Kind::stream: return writeToStream (resolved.file, data, size);
        case WriteTarget::Kind::newFile:
        case WriteTarget::Kind::regularFile: return replaceFile (resolved, data, size);
        case WriteTarget::Kind::folder:
        case WriteTarget::Kind::unusable: break;
    }
    return failure (requested.getFullPathName(), resolved.problem);
}

} // namespace lum
