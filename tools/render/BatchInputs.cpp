/*
 * Turns the files, folders and lists of a command line into one flat list of inputs without
 * repeats. Arguments are taken first and lists after them; folders are searched recursively, and
 * each file found passes through one place that drops paths already seen. Trouble with a single
 * folder becomes an input that carries its problem, so the rest can go on. Trouble with a list is
 * an error that ends the collecting.
 */
#include "BatchInputs.h"

#include "ExitCodes.h"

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
    return "'" + file.getFullPathName() + "'";
}

// A folder's identity, so that a link back to a folder above it is seen as the same folder.
struct FolderId
{
    // An inode number is unique within its device alone, so both are compared; the path is there
    // for the message.
    dev_t device;
    ino_t inode;
    juce::File path;
};

// Deeper than this is a path the system could not open anyway (PATH_MAX is 4096 bytes).
constexpr size_t maximumDepth = 2048;

// Serves one collect() call, which moves the result out.
class Collector
{
public:
    Collector (const InputSources& sources, std::istream& standardInput)
        : sources_ (sources), standardInput_ (standardInput)
    {
    }

    CollectedInputs collect()
    {
        for (const auto& argument : sources_.arguments)
        {
            // A folder's files get paths relative to that folder. A file named directly is not
            // mirrored and is taken whatever its extension.
            if (argument.isDirectory())
                searchRoot (argument, {});
            else
                add ({ argument, argument.getFileName(), false, {} });
        }
        for (const auto& list : sources_.lists)
            if (! readList (list))
                break;
        return std::move (result_);
    }

private:
    juce::File base() const { return sources_.base != juce::File() ? sources_.base : sources_.workingDirectory; }

    void add (BatchInput input)
    {
        // Compares full paths as text, and the first entry stays. A file named alone and then
        // found again in its folder keeps the unmirrored entry. Two different paths to one file,
        // as through a link, count as two.
        if (! named_.insert (input.file.getFullPathName().toStdString()).second)
        {
            result_.notices.push_back (quotedPath (input.file) + " is named more than once; it is transcribed once");
            return;
        }
        result_.inputs.push_back (std::move (input));
    }

    // Keeps the first error; later ones do not replace it.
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
        // Summed over the whole tree below the folder, which gives one notice instead of one per
        // subfolder.
        int leftOut = 0;
        std::vector<FolderId> above;
        search (folder, prefix, above, leftOut);
        if (leftOut > 0)
            result_.notices.push_back (quotedPath (folder) + ": " + juce::String (leftOut)
                                       + (leftOut == 1 ? " file is" : " files are")
                                       + " left out, not named as WAV, AIFF, FLAC or Ogg audio");
    }

    // `above` holds the chain of folders from the root down to this one, not every folder visited.
    // A link to a folder outside that chain is therefore followed.
    void search (const juce::File& folder, const juce::String& prefix, std::vector<FolderId>& above, int& leftOut)
    {
        auto problem = [&] (const juce::String& why) { add ({ folder, prefix, true, why }); };

        struct stat info
        {};
        if (::stat (folder.getFullPathName().toRawUTF8(), &info) != 0)
            return problem ("cannot read the folder: " + juce::String (std::strerror (errno)));
        for (const auto& outer : above)
            if (outer.device == info.st_dev && outer.inode == info.st_ino)
                return problem ("a symbolic link back to the folder " + quotedPath (outer.path)
                                + " that holds it; not followed");
        if (above.size() >= maximumDepth)
            return problem ("folders nested more than " + juce::String ((int) maximumDepth) + " deep; not searched");

        // Names are gathered and the directory closed before going deeper, so nesting does not use
        // up file handles.
        std::vector<std::string> names;
        {
            auto* directory = ::opendir (folder.getFullPathName().toRawUTF8());
            if (directory == nullptr)
                return problem ("cannot read the folder: " + juce::String (std::strerror (errno)));
            while (const auto* entry = ::readdir (directory))
                if (entry->d_name[0] != '.') // hidden, and the folder itself and its parent
                    names.emplace_back (entry->d_name);
            ::closedir (directory);
        }
        // readdir gives no fixed order; sorting by bytes makes the list the same on each run.
        std::sort (names.begin(), names.end());

        // Paired with the pop_back at the end. The early returns all lie before this line, so the
        // chain stays balanced.
        above.push_back ({ info.st_dev, info.st_ino, folder });
        for (const auto& name : names)
        {
            const auto text = juce::String::fromUTF8 (name.c_str());
            const auto path = folder.getChildFile (text);
            const auto relative = prefix.isEmpty() ? text : prefix + "/" + text;
            struct stat entry
            {};
            // stat follows links, so a link to a folder is searched like a folder. If stat fails,
            // the name alone decides.
            const bool isFolder = ::stat (path.getFullPathName().toRawUTF8(), &entry) == 0 && S_ISDIR (entry.st_mode);
            if (isFolder)
                search (path, relative, above, leftOut);
            else if (isAudioFileName (text))
                add ({ path, relative, true, {} }); // a dangling link is refused when it is opened
            else
                ++leftOut;
        }
        above.pop_back();
    }

    // Returns false after a refusal.
    bool readList (const juce::String& name)
    {
        const bool isStandardInput = name == "-";
        // The list itself is found from the working directory, while its entries are resolved
        // against base().
        const auto listFile = sources_.workingDirectory.getChildFile (name);
        const auto shown = isStandardInput ? juce::String ("the list on standard input") : quotedPath (listFile);
        std::ifstream file;
        if (! isStandardInput)
        {
            if (listFile.isDirectory())
            {
                refuse (exitUnreadableInput, "cannot read the list " + shown + ": it is a folder");
                return false;
            }
            file.open (listFile.getFullPathName().toStdString());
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
        // Blank lines are counted too, so the number in a message matches the line in an editor.
        for (int number = 1; std::getline (stream, line); ++number)
        {
            // Lists with Windows line ends would otherwise leave a carriage return in each name.
            if (! line.empty() && line.back() == '\r')
                line.pop_back();
            const auto entry = juce::String::fromUTF8 (line.c_str());
            // Trimmed for this test alone: spaces at the ends of a name are kept, as they may
            // belong to it.
            if (entry.trim().isEmpty())
                continue;
            const auto path = root.getChildFile (entry);
            // Handled apart because a folder is not a child of itself and would be refused below.
            if (path == root)
            {
                searchRoot (root, {});
                continue;
            }
            // The path below the base decides where the output goes, so an entry outside has no
            // place. With base /music, /other/a.wav ends the collecting, while live/a.wav is added
            // as live/a.wav.
            if (! path.isAChildOf (root))
            {
                refuse (exitUsage, quotedPath (path) + " (line " + juce::String (number) + " of " + shown
                                       + ") is not below " + quotedPath (root) + "; give --base DIR holding every "
                                       + "listed path");
                return false;
            }
            const auto relative = path.getRelativePathFrom (root);
            if (path.isDirectory())
                searchRoot (path, relative);
            else
                add ({ path, relative, true, {} });
        }
        // getline stops in the same way at the end and at a read error; bad() tells them apart, so
        // a list cut short is not taken as complete.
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
};
} // namespace

bool isAudioFileName (const juce::String& name)
{
    static const juce::StringArray extensions { "wav",  "wave", "bwf",  "rf64", "aif",
                                                "aiff", "aifc", "flac", "ogg",  "oga" };
    const auto dot = name.lastIndexOfChar ('.');
    // The last dot counts and case does not: Song.WAV passes, a.wav.txt does not. A name without a
    // dot, or with its one dot in front such as .wav, is no audio name.
    return dot > 0 && extensions.contains (name.substring (dot + 1), true);
}

CollectedInputs collectInputs (const InputSources& sources, std::istream& standardInput)
{
    return Collector (sources, standardInput).collect();
}

} // namespace lumrender
