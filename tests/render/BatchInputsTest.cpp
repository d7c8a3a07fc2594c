// The inputs of a batch gathered from folders, lists and plain arguments.

#include "BatchInputs.h"
#include "RenderSupport.h"

#include <gtest/gtest.h>

#include <sstream>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
using namespace lumrender;
using rendertest::TemporaryFolder;

// "relative" for an input, "relative !" for a problem input.
std::vector<std::string> shown (const CollectedInputs& collected)
{
    std::vector<std::string> lines;
    // The order of the inputs is kept, so comparing the result with an expected list checks the
    // order as well as the names.
    for (const auto& input : collected.inputs)
        lines.push_back ((input.relative + (input.problem.isNotEmpty() ? " !" : "")).toStdString());
    return lines;
}

// Each test gets a fixture object of its own, and so a newly built folder tree that it may change
// without affecting the others.
class BatchInputs : public testing::Test
{
protected:
    void SetUp() override
    {
        // The names cover what a search has to tell apart: upper and lower case, an extension that
        // is not audio, a hidden file, a hidden folder, nested folders and a file outside lib.
        for (const auto* name :
             { "lib/b/take1.wav", "lib/a/take1.wav", "lib/a/Take2.FLAC", "lib/a/notes.txt", "lib/a/.hidden.wav",
               "lib/.git/x.wav", "lib/z.ogg", "lib/c/deep/er/one.aiff", "other/take1.wav" })
        {
            // The parent has to exist before the text can be written. The text is not audio, so
            // these tests rest on names and places alone.
            folder.file (name).getParentDirectory().createDirectory();
            folder.file (name).replaceWithText ("not read here");
        }
        // An empty folder adds neither an input nor a notice to the search of lib.
        folder.file ("lib/c/empty").createDirectory();
        // A link's target is taken from the folder holding the link: from lib/c/deep, "../.."
        // leads to lib.
        EXPECT_EQ (symlink ("../..", folder.path ("lib/c/deep/up").c_str()), 0); // back to lib
        EXPECT_EQ (symlink ("a", folder.path ("lib/d").c_str()), 0);             // a second way into a
        // The target does not exist, yet the search still lists gone.wav, and without a problem.
        EXPECT_EQ (symlink ("nowhere.wav", folder.path ("lib/gone.wav").c_str()), 0);
    }

    // Arguments are made absolute below the test's folder, while lists are passed as written, to
    // be found from the working directory or read from `standardInput` when named "-". An empty
    // `base` leaves the source's base unset.
    CollectedInputs collect (std::vector<juce::String> arguments, std::vector<juce::String> lists = {},
                             const juce::String& base = {}, const std::string& standardInput = {})
    {
        InputSources sources;
        for (const auto& a : arguments)
            sources.arguments.push_back (folder.file (a));
        sources.lists = std::move (lists);
        if (base.isNotEmpty())
            sources.base = folder.file (base);
        sources.workingDirectory = folder.file ("");
        std::istringstream in (standardInput);
        return collectInputs (sources, in);
    }

    // The problem of the one input collected from `argument`, by a process that may not read
    // every folder: root may, so as root a child process gives up root first (to user and group
    // 65534, "nobody") and sends the problem back.
    std::string problemOfTheOnlyInputAsAUser (const juce::String& argument)
    {
        // If there is not exactly one input, the count is returned as text, so the caller's
        // comparison fails with a readable reason.
        const auto problemOf = [&]
        {
            const auto collected = collect ({ argument });
            return collected.inputs.size() == 1 ? collected.inputs[0].problem.toStdString()
                                                : std::to_string (collected.inputs.size()) + " inputs";
        };
        // A process that is not root is already refused by the folder's mode and needs no child.
        if (geteuid() != 0)
            return problemOf();

        int pipeEnds[2];
        if (pipe (pipeEnds) != 0)
            return "no pipe";
        const auto child = fork();
        if (child == 0)
        {
            close (pipeEnds[0]);
            // The order matters: once setuid has given up root, the process may no longer change
            // its groups. If any step fails, the chain stops and the message sent back fails the
            // caller's comparison.
            const auto text = setgroups (0, nullptr) == 0 && setgid (65534) == 0 && setuid (65534) == 0
                                  ? problemOf()
                                  : std::string ("root could not be given up");
            const auto written = write (pipeEnds[1], text.data(), text.size());
            // _exit ends the child here, without running exit handlers or flushing stdio buffers
            // copied from the parent, and keeps it from going on with the tests.
            _exit (written == (ssize_t) text.size() ? 0 : 1);
        }
        // The parent must close its own write end, or read would never see the end of the pipe and
        // the loop below would wait forever.
        close (pipeEnds[1]);
        std::string text;
        char buffer[256];
        // Reads until the child's end is closed (0) or an error (-1). Draining the pipe before
        // waitpid means the child cannot be stuck writing to a full one.
        for (ssize_t got; (got = read (pipeEnds[0], buffer, sizeof (buffer))) > 0;)
            text.append (buffer, (size_t) got);
        close (pipeEnds[0]);
        // Stays -1 if waitpid fails, which WIFEXITED does not take for a normal exit, so the check
        // below fails too.
        int status = -1;
        waitpid (child, &status, 0);
        EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << status;
        return text;
    }

    TemporaryFolder folder;
};

TEST_F (BatchInputs, FoldersAreSearchedInByteOrderSkippingHiddenNamesAndLoops)
{
    // Byte order puts "Take2" before "take1", since 'T' is 0x54 and 't' is 0x74. The two files
    // left out as not audio are one notes.txt, seen through a and again through d.
    const auto collected = collect ({ "lib" });
    EXPECT_EQ (shown (collected),
               (std::vector<std::string> { "a/Take2.FLAC", "a/take1.wav", "b/take1.wav", "c/deep/er/one.aiff",
                                           "c/deep/up !", "d/Take2.FLAC", "d/take1.wav", "gone.wav", "z.ogg" }));
    // Stops the test here if the count is wrong, since the lines below index into the inputs.
    ASSERT_EQ (collected.inputs.size(), 9u);
    EXPECT_EQ (collected.inputs[4].problem, "a symbolic link back to the folder '"
                                                + folder.file ("lib").getFullPathName()
                                                + "' that holds it; not followed");
    EXPECT_EQ (collected.inputs[0].file, folder.file ("lib/a/Take2.FLAC"));
    EXPECT_EQ (collected.inputs[5].file, folder.file ("lib/d/Take2.FLAC")); // the link is not resolved
    for (const auto& input : collected.inputs)
        EXPECT_TRUE (input.mirrored);
    // a/.hidden.wav (also seen through d) and .git
    EXPECT_EQ (collected.notices,
               (std::vector<juce::String> {
                   "'" + folder.file ("lib").getFullPathName()
                       + "': 2 files are left out, not named as WAV, AIFF, FLAC or Ogg audio",
                   "'" + folder.file ("lib").getFullPathName()
                       + "': 3 hidden names are left out (files and folders whose names start with '.')" }));
    EXPECT_TRUE (collected.error.isEmpty());
}

TEST_F (BatchInputs, AFolderThatCannotBeReadIsAProblemInput)
{
    ASSERT_EQ (chmod (folder.path ("lib/b").c_str(), 0), 0);
    const auto problem = problemOfTheOnlyInputAsAUser ("lib/b");
    // The mode is restored before the check, so the folder is accessible again whatever the
    // result.
    chmod (folder.path ("lib/b").c_str(), 0755);
    EXPECT_EQ (problem, "cannot read the folder: Permission denied");
}

TEST_F (BatchInputs, PlainArgumentsKeepTheirNamesAndDuplicatesAreKeptOnce)
{
    // Five arguments give three inputs. The folder lib/b yields lib/b/take1.wav, so the fourth
    // argument repeats it, and the fifth repeats the first. The two inputs shown as "take1.wav"
    // both stay because their full paths differ.
    const auto collected =
        collect ({ "other/take1.wav", "lib/b", "missing.wav", "lib/b/take1.wav", "other/take1.wav" });
    EXPECT_EQ (shown (collected), (std::vector<std::string> { "take1.wav", "take1.wav", "missing.wav" }));
    ASSERT_EQ (collected.inputs.size(), 3u);
    EXPECT_FALSE (collected.inputs[0].mirrored);
    EXPECT_TRUE (collected.inputs[1].mirrored); // found in the folder lib/b
    EXPECT_FALSE (collected.inputs[2].mirrored);
    // One notice for every path named twice.
    EXPECT_EQ (collected.notices, (std::vector<juce::String> { "2 paths are named more than once (the first: '"
                                                               + folder.file ("lib/b/take1.wav").getFullPathName()
                                                               + "'); each is transcribed once" }));
}

TEST_F (BatchInputs, ListsTakeEntriesBelowTheirBase)
{
    // Covers a CRLF ending, an empty line, a line of blanks, a repeat spelled with "./", a missing
    // file, a folder, and an absolute path without a final newline. Only the repeat causes a
    // notice.
    folder.file ("list.txt")
        .replaceWithText ("a/take1.wav\r\n\n   \nb/take1.wav\n./a/take1.wav\nmissing.wav\nc/deep/er\n"
                          + folder.path ("lib/z.ogg"));
    struct ListCase
    {
        const char* name;
        std::vector<juce::String> lists;
        const char* base;
        std::string standardInput;
        std::vector<std::string> inputs;
        std::vector<std::string> files; // below the test's folder
        size_t notices;
    };
    // A file found through a listed folder is named from the base, not from that folder: c/deep/er
    // gives "c/deep/er/one.aiff".
    const std::vector<ListCase> cases {
        { "a file, below --base",
          { "list.txt" },
          "lib",
          "",
          { "a/take1.wav", "b/take1.wav", "missing.wav", "c/deep/er/one.aiff", "z.ogg" },
          { "lib/a/take1.wav", "lib/b/take1.wav", "lib/missing.wav", "lib/c/deep/er/one.aiff", "lib/z.ogg" },
          1 },
        { "standard input, below the working folder",
          { "-" },
          "",
          "lib/z.ogg\nother/take1.wav\n\nlib/z.ogg\n",
          { "lib/z.ogg", "other/take1.wav" },
          { "lib/z.ogg", "other/take1.wav" },
          1 },
        { "the base itself", { "-" }, "lib/b", ".\n", { "take1.wav" }, { "lib/b/take1.wav" }, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto collected = collect ({}, c.lists, c.base, c.standardInput);
        EXPECT_TRUE (collected.error.isEmpty()) << collected.error;
        EXPECT_EQ (shown (collected), c.inputs);
        std::vector<std::string> files;
        // Taking the path from the test's folder drops the temporary prefix, so the expected files
        // can be written as constants.
        for (const auto& input : collected.inputs)
            files.push_back (input.file.getRelativePathFrom (folder.file ("")).toStdString());
        EXPECT_EQ (files, c.files);
        EXPECT_EQ (collected.notices.size(), c.notices);
    }
}

TEST_F (BatchInputs, ListsThatCannotBeUsedAreRefusedBeforeAnyWork)
{
    // The second line steps from lib to other/take1.wav, which exists, so the refusal is about its
    // place and not a missing file.
    folder.file ("outside.txt").replaceWithText ("a/take1.wav\n../other/take1.wav\n");
    struct RefusalCase
    {
        const char* name;
        juce::String list;
        int code;
        juce::String error;
    };
    // Code 2 goes with an entry outside the base, code 3 with a list that cannot be read. The
    // error shows the entry's full path with ".." already resolved.
    const std::vector<RefusalCase> cases {
        { "an entry outside the base", "outside.txt", 2,
          "'" + folder.file ("other/take1.wav").getFullPathName() + "' (line 2 of '"
              + folder.file ("outside.txt").getFullPathName() + "') is not below '"
              + folder.file ("lib").getFullPathName() + "'; give --base DIR holding every listed path" },
        { "a missing list", "nolist.txt", 3,
          "cannot read the list '" + folder.file ("nolist.txt").getFullPathName() + "': No such file or directory" },
        { "a folder", "lib", 3,
          "cannot read the list '" + folder.file ("lib").getFullPathName() + "': it is a folder" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto collected = collect ({}, { c.list }, "lib");
        EXPECT_EQ (collected.errorCode, c.code);
        EXPECT_EQ (collected.error, c.error);
    }
}

} // namespace
