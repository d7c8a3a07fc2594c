/*
 * Flattens the files, folders and lists named for a batch into one sequence of inputs, with
 * notices for the user or one refusal. Arguments are taken before lists, and every input passes
 * through add(), which drops a path it has seen. A folder that cannot be searched becomes an input
 * carrying its problem, so the rest goes on, while a bad list ends the gathering. Inputs found
 * before a refusal stay in the result, so its error text has to be looked at first. A Collector
 * serves a single collect() call.
 */
#include "BatchInputs.h"

#include "ExitCodes.h"
#include "Messages.h"
#include "PathNames.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unordered_set>

namespace lumrender
{
namespace
{
juce::String quotedPath (const juce::File& file)
{
    return quoted (file);
}

// The same form feeds the system calls and the duplicate check. Links are not resolved, so a file
// and a link to it count as two inputs.
std::string nativePath (const juce::File& file)
{
    return toNative (file.getFullPathName());
}

// stat follows links, so a link to a folder is a folder. Any failure, such as a missing path,
// gives false, and the callers then treat the path as a file.
bool isFolder (const juce::File& file)
{
    struct stat info
    {};
    return ::stat (nativePath (file).c_str(), &info) == 0 && S_ISDIR (info.st_mode);
}

juce::String countOf (int count, const char* one, const char* many)
{
    return juce::String (count) + " " + (count == 1 ? one : many);
}

// A folder's identity, so that a link back to a folder above it is seen as the same folder.
struct FolderId
{
    // Inode numbers are unique only within one device, so the two are compared together.
    dev_t device;
    ino_t inode;
    juce::File path;
};

// Deeper than this is a path the system could not open anyway (PATH_MAX is 4096 bytes).
constexpr size_t maximumDepth = 2048;

class Collector
{
public:
    // Both references are kept, not copied, and must outlive the Collector.
    Collector (const InputSources& sources, std::istream& standardInput)
        : sources_ (sources), standardInput_ (standardInput)
    {
    }

    // The order decides which form of a duplicate survives: a file given as an argument and again
    // in a list as "a/x.wav" keeps the relative path "x.wav" and is not mirrored.
    CollectedInputs collect()
    {
        for (const auto& argument : sources_.arguments)
        {
            // The empty prefix leaves the folder's own name out of the relative paths: "takes"
            // holding "a/1.wav" yields "a/1.wav".
            if (isFolder (argument))
                searchRoot (argument, {});
            else
                add ({ argument, argument.getFileName(), false, {} });
        }
        for (const auto& list : sources_.lists)
            if (! readList (list))
                break;
        // One notice for all the paths named twice, however many: lists can hold thousands.
        if (duplicates_ == 1)
            result_.notices.push_back (quotedPath (firstDuplicate_)
                                       + " is named more than once; it is transcribed once");
        else if (duplicates_ > 1)
            result_.notices.push_back (juce::String (duplicates_) + " paths are named more than once (the first: "
                                       + quotedPath (firstDuplicate_) + "); each is transcribed once");
        // A member is not moved implicitly on return; without std::move the whole result would be
        // copied. It leaves result_ used up.
        return std::move (result_);
    }

private:
    // Applies to list entries only; the list's own name is resolved against the working directory.
    juce::File base() const { return sources_.base != juce::File() ? sources_.base : sources_.workingDirectory; }

    void add (BatchInput input)
    {
        if (! named_.insert (nativePath (input.file)).second)
        {
            if (duplicates_++ == 0)
                firstDuplicate_ = input.file;
            return;
        }
        result_.inputs.push_back (std::move (input));
    }

    // Keeps the first refusal; a later one changes nothing.
    void refuse (int code, const juce::String& error)
    {
        if (result_.error.isEmpty())
        {
            result_.errorCode = code;
            result_.error = error;
        }
    }

    // A folder named on the command line or in a list: `prefix` is its own path below the base.
    void searchRoot (const juce::File& folder, const juce::String& prefix)
    {
        // Counters and the chain of folders start afresh for each root. A link in the root to a
        // folder above it is therefore followed once, until the search comes back to the root and
        // stops there.
        LeftOut leftOut;
        std::vector<FolderId> above;
        search (folder, prefix, above, leftOut);
        if (leftOut.byName > 0)
            result_.notices.push_back (quotedPath (folder) + ": " + juce::String (leftOut.byName)
                                       + (leftOut.byName == 1 ? " file is" : " files are")
                                       + " left out, not named as WAV, AIFF, FLAC or Ogg audio");
        if (leftOut.hidden > 0)
            result_.notices.push_back (quotedPath (folder) + ": "
                                       + countOf (leftOut.hidden, "hidden name is", "hidden names are")
                                       + " left out (files and folders whose names start with '.')");
    }

    // What a folder search leaves out, counted for one notice each.
    struct LeftOut
    {
        int byName = 0;
        int hidden = 0;
    };

    // Depth first. `above` holds the folders from the root down to the parent of `folder`, and
    // `leftOut` is shared by the whole search.
    void search (const juce::File& folder, const juce::String& prefix, std::vector<FolderId>& above, LeftOut& leftOut)
    {
        auto problem = [&] (const juce::String& why) { add ({ folder, prefix, true, why }); };

        struct stat info
        {};
        // Repeats the caller's stat because the device and inode are needed here.
        if (::stat (nativePath (folder).c_str(), &info) != 0)
            return problem ("cannot read the folder: " + juce::String (std::strerror (errno)));
        // Compares with the enclosing folders only, not with all those visited: two links side by
        // side to one folder are both searched, and its files appear under both paths.
        for (const auto& outer : above)
            if (outer.device == info.st_dev && outer.inode == info.st_ino)
                return problem ("a symbolic link back to the folder " + quotedPath (outer.path)
                                + " that holds it; not followed");
        if (above.size() >= maximumDepth)
            return problem ("folders nested more than " + juce::String ((int) maximumDepth) + " deep; not searched");

        std::vector<std::string> names;
        {
            // The names are read in full and the directory closed before any recursion, so a deep
            // tree holds only one directory open at a time.
            auto* directory = ::opendir (nativePath (folder).c_str());
            if (directory == nullptr)
                return problem ("cannot read the folder: " + juce::String (std::strerror (errno)));
            while (const auto* entry = ::readdir (directory))
            {
                // Copied at once, since the next readdir may overwrite the entry.
                const std::string name (entry->d_name);
                if (name == "." || name == "..")
                    continue;
                if (name[0] == '.')
                    ++leftOut.hidden;
                else
                    names.push_back (name);
            }
            ::closedir (directory);
        }
        // readdir promises no order. Sorting by bytes makes runs repeatable, with "take10" before
        // "take2" and capitals before small letters.
        std::sort (names.begin(), names.end());

        // Pushed only after the early returns above, so each push meets its pop at the end.
        above.push_back ({ info.st_dev, info.st_ino, folder });
        for (const auto& name : names)
        {
            const auto text = fromNative (name);
            const auto path = fileBelow (folder, text);
            const auto relative = prefix.isEmpty() ? text : prefix + "/" + text;
            // The folder test comes before the name test, so a folder called "x.wav" is searched,
            // not taken as audio.
            if (isFolder (path))
                search (path, relative, above, leftOut);
            else if (isAudioFileName (text))
                add ({ path, relative, true, {} }); // a dangling link is refused when it is opened
            else
                ++leftOut.byName;
        }
        above.pop_back();
    }

    // Returns false after a refusal.
    bool readList (const juce::String& name)
    {
        const bool isStandardInput = name == "-";
        const auto listFile = fileNamed (sources_.workingDirectory, name);
        const auto shown = isStandardInput ? juce::String ("the list on standard input") : quotedPath (listFile);
        std::ifstream file;
        if (! isStandardInput)
        {
            // Opening a folder as a stream can succeed and fail only at the first read, so it is
            // caught here with a clear reason.
            if (isFolder (listFile))
            {
                refuse (exitUnreadableInput, "cannot read the list " + shown + ": it is a folder");
                return false;
            }
            file.open (nativePath (listFile));
            if (! file.is_open())
            {
                refuse (exitUnreadableInput,
                        "cannot read the list " + shown + ": " + juce::String (std::strerror (errno)));
                return false;
            }
        }
        auto& stream = isStandardInput ? standardInput_ : static_cast<std::istream&> (file);

        const auto root = base();
        std::string line;
        // Blank lines are counted too, so the number in a refusal is the line's place in the list.
        for (int number = 1; std::getline (stream, line); ++number)
        {
            // getline strips only the '\n'.
            if (! line.empty() && line.back() == '\r')
                line.pop_back();
            const auto entry = fromNative (line);
            // Trimming serves this test alone; spaces at either end of an entry may belong to the
            // name and are kept.
            if (entry.trim().isEmpty())
                continue;
            const auto path = fileNamed (root, entry);
            // Has to come before the next check, because the base is not a child of itself.
            if (path == root)
            {
                searchRoot (root, {});
                continue;
            }
            // Outputs mirror the relative path, which for a path outside the base would climb out
            // through "..".
            if (! path.isAChildOf (root))
            {
                refuse (exitUsage, quotedPath (path) + " (line " + juce::String (number) + " of " + shown
                                       + ") is not below " + quotedPath (root) + "; give --base DIR holding every "
                                       + "listed path");
                return false;
            }
            const auto relative = path.getRelativePathFrom (root);
            // A listed folder passes its own path on as prefix: entry "a" holding "1.wav" gives
            // "a/1.wav". A listed file is taken whatever its extension.
            if (isFolder (path))
                searchRoot (path, relative);
            else
                add ({ path, relative, true, {} });
        }
        // The loop ends at the end of the list and on a read error alike; bad() singles out the
        // error.
        if (stream.bad())
        {
            refuse (exitUnreadableInput, "cannot read the list " + shown + ": " + juce::String (std::strerror (errno)));
            return false;
        }
        return true;
    }

    const InputSources& sources_;
    std::istream& standardInput_;
    CollectedInputs result_;
    std::unordered_set<std::string> named_;
    int duplicates_ = 0;
    juce::File firstDuplicate_;
};
} // namespace

// `dot > 0` rules out a name without a dot (-1) and one that is only an extension, like ".wav"
// (0). "take.1.WAV" is cut at its last dot and matches, as case is ignored.
bool isAudioFileName (const juce::String& name)
{
    static const juce::StringArray extensions { "wav",  "wave", "bwf",  "rf64", "aif",
                                                "aiff", "aifc", "flac", "ogg",  "oga" };
    const auto dot = name.lastIndexOfChar ('.');
    return dot > 0 && extensions.contains (name.substring (dot + 1), true);
}

CollectedInputs collectInputs (const InputSources& sources, std::istream& standardInput)
{
    return Collector (sources, standardInput).collect();
}

} // namespace lumrender
