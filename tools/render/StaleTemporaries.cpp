#include "StaleTemporaries.h"

#include "NativePaths.h"
#include "PathNames.h"

#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <set>
#include <string>
#include <unistd.h>

namespace lumrender
{
namespace
{
bool isHexadecimal (const std::string& text)
{
    // One to sixteen lowercase digits, as many as a 64-bit value can need.
    return ! text.empty() && text.size() <= 16 && text.find_first_not_of ("0123456789abcdef") == std::string::npos;
}

// The name `entry` is the temporary of (".NAME.HEX.tmp" -> "NAME"), or empty.
std::string temporaryOf (const std::string& entry)
{
    const std::string suffix (".tmp");
    if (entry.size() < 1 + suffix.size() + 2 || entry[0] != '.'
        || entry.compare (entry.size() - suffix.size(), suffix.size(), suffix) != 0)
        return {};
    const auto stem = entry.substr (1, entry.size() - 1 - suffix.size());
    // The last dot is the one that counts, as the name may hold dots itself: ".a.mid.1f.tmp" has
    // the stem "a.mid.1f" and gives "a.mid".
    const auto dot = stem.rfind ('.');
    if (dot == std::string::npos || dot == 0 || ! isHexadecimal (stem.substr (dot + 1)))
        return {};
    return stem.substr (0, dot);
}

// Removes the entries of `folder` that are left-overs of `names` (what is written under each:
// the output itself, or the stand-in of one whose name is not UTF-8).
int clean (const std::string& folder, const std::set<std::string>& written, const std::set<std::string>& standIns)
{
    auto* directory = ::opendir (folder.c_str());
    if (directory == nullptr)
        return 0; // not made yet: nothing left in it
    // Names are collected first and removed after the scan, because deleting entries while readdir
    // runs leaves it open which ones it still returns.
    std::vector<std::string> stale;
    while (const auto* entry = ::readdir (directory))
    {
        const std::string name (entry->d_name);
        if (name[0] != '.')
            continue;
        if (standIns.count (name) > 0)
            stale.push_back (name);
        else if (const auto of = temporaryOf (name);
                 ! of.empty() && (written.count (of) > 0 || standIns.count (of) > 0))
            stale.push_back (name);
    }
    // Belongs to the open directory, so the removals have to come before closedir.
    const auto descriptor = ::dirfd (directory);
    int removed = 0;
    // An entry that cannot be removed, such as a directory, is not counted and does not stop the
    // rest.
    for (const auto& name : stale)
        removed += ::unlinkat (descriptor, name.c_str(), 0) == 0 ? 1 : 0;
    ::closedir (directory);
    return removed;
}
} // namespace

int removeStaleTemporaries (const std::vector<juce::File>& outputs)
{
    struct Names
    {
        std::set<std::string> written, standIns;
    };
    std::map<std::string, Names> byFolder;
    for (const auto& output : outputs)
    {
        auto& names = byFolder[toNative (output.getParentDirectory().getFullPathName())];
        const auto name = output.getFileName();
        if (isNative (name))
            names.written.insert (toNative (name));
        else
            names.standIns.insert (standInName (toNative (name)));
    }
    int removed = 0;
    for (const auto& [folder, names] : byFolder)
        removed += clean (folder, names.written, names.standIns);
    return removed;
}

} // namespace lumrender
