// Names are names: inputs whose names start with '~', are not UTF-8, hold newlines, quotes or
// a leading dash, found in folders, named in lists and given as arguments, through the binary.
// Each is read as the file of those bytes, mirrored byte for byte, named in one line of
// standard output and in a report line that is valid JSON and gives its bytes back.

#include "PathNames.h"
#include "RenderSupport.h"
#include "RunReport.h"
#include "Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <dirent.h>
#include <filesystem>
#include <set>
#include <sys/stat.h>

namespace
{
using namespace rendertest;
namespace fs = std::filesystem;

constexpr double rate = 16000.0;

// The test's library: a name as its bytes below the library folder, and the output it mirrors to.
struct Named
{
    std::string input;
    std::string output;
};

const std::vector<Named> library {
    { "~/a.wav", "~/a.mid" },
    { "~root/b.wav", "~root/b.mid" },
    { "~old takes/c.wav", "~old takes/c.mid" },
    { "~b.wav", "~b.mid" },
    { "d\xfcr/x.wav", "d\xfcr/x.mid" },
    { "bad\xff"
      "byte.aiff",
      "bad\xff"
      "byte.mid" },
    { "new\nline.wav", "new\nline.mid" },
    { "-dash.wav", "-dash.mid" },
    { "it's \"quoted\".flac", "it's \"quoted\".mid" },
    { "back\\slash.wav", "back\\slash.mid" },
    { "caf\xc3\xa9.wav", "caf\xc3\xa9.mid" },
    { "\xed\xb2\x80 like an escape.wav", "\xed\xb2\x80 like an escape.mid" },
};

// Every file below `folder` by the bytes of its path, hidden ones too.
std::set<std::string> filesBelow (const std::string& folder, const std::string& prefix = {})
{
    std::set<std::string> files;
    auto* directory = ::opendir ((folder + "/" + prefix).c_str());
    if (directory == nullptr)
        return files;
    while (const auto* entry = ::readdir (directory))
    {
        const std::string name (entry->d_name);
        if (name == "." || name == "..")
            continue;
        const auto relative = prefix.empty() ? name : prefix + "/" + name;
        struct stat info
        {};
        ::lstat ((folder + "/" + relative).c_str(), &info);
        if (S_ISDIR (info.st_mode))
            files.merge (filesBelow (folder, relative));
        else
            files.insert (relative);
    }
    ::closedir (directory);
    return files;
}

std::size_t linesOf (const std::string& text)
{
    return (std::size_t) std::count (text.begin(), text.end(), '\n');
}

// The report's "input" and "relative" of every input record as bytes (hex), read by Python's
// json and os.fsencode, which must take every line as UTF-8 and JSON.
std::set<std::string> reportedNames (const std::string& report, const char* field)
{
    TemporaryFolder scratch;
    const auto script = scratch.path ("read.py");
    juce::File (script).replaceWithText ("import json, os, sys\n"
                                         "for line in open(sys.argv[1], 'rb').read().decode('utf-8').splitlines():\n"
                                         "    record = json.loads(line)\n"
                                         "    if record['type'] == 'input':\n"
                                         "        print(os.fsencode(record[sys.argv[2]]).hex())\n");
    std::string out;
    auto* python = ::popen (("/usr/bin/python3 " + script + " " + report + " " + field).c_str(), "r");
    char buffer[4096];
    for (size_t got; (got = std::fread (buffer, 1, sizeof (buffer), python)) > 0;)
        out.append (buffer, got);
    EXPECT_EQ (::pclose (python), 0) << out;
    std::set<std::string> names;
    juce::StringArray lines;
    lines.addLines (juce::String (out));
    lines.removeEmptyStrings();
    for (const auto& line : lines)
    {
        juce::MemoryBlock bytes;
        bytes.loadFromHexString (line);
        names.insert (std::string ((const char*) bytes.getData(), bytes.getSize()));
    }
    return names;
}

class BatchNames : public testing::Test
{
protected:
    void SetUp() override
    {
        const auto tune = lumtest::melody ({ { -1, 0.2 }, { 60, 0.5 }, { 65, 0.5 }, { -1, 0.2 } }, rate);
        for (const auto& named : library)
            make ("lib/" + named.input, tune);
        make ("lib/.hidden.wav", tune);
        fs::create_directories (root + "/home");
    }

    // Writes the audio under a name of UTF-8 and moves it to the name's bytes.
    void make (const std::string& relative, const std::vector<float>& samples)
    {
        const fs::path target (root + "/" + relative);
        fs::create_directories (target.parent_path());
        const auto extension = target.extension().string();
        const auto written = folder.file ("written" + juce::String (extension));
        writeAudio (written, { samples }, rate, 16);
        fs::rename (written.getFullPathName().toStdString(), target);
    }

    // lummidi-render run in `directory` (relative arguments are below it) with HOME set to a
    // folder of the test's own, which must stay empty.
    RunResult render (const std::string& directory, const std::vector<std::string>& arguments)
    {
        ChildOptions options;
        options.arguments = arguments;
        options.replaceEnvironment = true;
        options.environment = { "PATH=/usr/bin:/bin", "HOME=" + root + "/home" };
        for (const auto* name : { "ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS" })
            if (const auto* value = std::getenv (name))
                options.environment.push_back (std::string (name) + "=" + value);
        options.timeoutSeconds = 120.0;
        // The child starts in the test's working folder: this one, for the time of the run.
        const auto previous = fs::current_path();
        fs::current_path (directory);
        auto result = runChild (options);
        fs::current_path (previous);
        return result;
    }

    TemporaryFolder folder;
    const std::string root = folder.path ("");
};

TEST_F (BatchNames, NamesFoundInAFolderAreReadMirroredAndReportedByteForByte)
{
    const auto run = render (root, { "lib", "--out-dir", "out", "--report", "report.jsonl" });
    EXPECT_EQ (run.exitCode, 0) << run.out << run.err;

    std::set<std::string> outputs, inputs;
    for (const auto& named : library)
    {
        outputs.insert (named.output);
        inputs.insert (root + "/lib/" + named.input);
    }
    EXPECT_EQ (filesBelow (root + "/out"), outputs);
    EXPECT_TRUE (filesBelow (root + "/home").empty());

    // One line per input, whatever its name holds; a name that needs escapes in the $'...' form.
    EXPECT_EQ (linesOf (run.out), library.size()) << run.out;
    EXPECT_NE (run.out.find ("$'" + root + "/lib/new\\nline.wav': written $'" + root + "/out/new\\nline.mid'"),
               std::string::npos)
        << run.out;
    EXPECT_NE (run.out.find ("$'" + root + "/lib/d\\xfcr/x.wav': written"), std::string::npos) << run.out;
    EXPECT_NE (run.out.find (root + "/lib/~b.wav: written " + root + "/out/~b.mid ("), std::string::npos) << run.out;
    EXPECT_NE (run.err.find ("1 hidden name is left out"), std::string::npos) << run.err;

    EXPECT_EQ (reportedNames (root + "/report.jsonl", "input"), inputs);
    std::set<std::string> relatives;
    for (const auto& named : library)
        relatives.insert (named.input);
    EXPECT_EQ (reportedNames (root + "/report.jsonl", "relative"), relatives);
}

TEST_F (BatchNames, NamesGivenAsArgumentsAreTheFilesOfThoseNames)
{
    // Plain file arguments, relative to the working folder, land flat in the output folder.
    struct Case
    {
        const char* name;
        std::string argument;
        std::string output;
    };
    const std::vector<Case> cases {
        { "a leading ~", "~b.wav", "~b.mid" },
        { "a folder that is not UTF-8", "d\xfcr/x.wav", "x.mid" },
        { "a name that is not UTF-8",
          "bad\xff"
          "byte.aiff",
          "bad\xff"
          "byte.mid" },
        { "a newline", "new\nline.wav", "new\nline.mid" },
        { "quotes", "it's \"quoted\".flac", "it's \"quoted\".mid" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        fs::remove_all (root + "/out");
        const auto run = render (root + "/lib", { "--out-dir", root + "/out", "--", c.argument, "-dash.wav" });
        EXPECT_EQ (run.exitCode, 0) << run.out << run.err;
        EXPECT_EQ (filesBelow (root + "/out"), (std::set<std::string> { c.output, "-dash.mid" }));
        EXPECT_EQ (linesOf (run.out), 2u) << run.out;
    }

    // A single run: -o and the input by their bytes, '~' and all.
    const auto run = render (root + "/lib", { "~b.wav", "-o", "~\xfc.mid" });
    EXPECT_EQ (run.exitCode, 0) << run.err;
    EXPECT_TRUE (fs::exists (root + "/lib/~\xfc.mid"));
    const auto intoFolder = render (root + "/lib", { "~b.wav", "-o", "d\xfcr/~out.mid" });
    EXPECT_EQ (intoFolder.exitCode, 0) << intoFolder.err;
    EXPECT_TRUE (fs::exists (root + "/lib/d\xfcr/~out.mid"));
    EXPECT_TRUE (filesBelow (root + "/home").empty());
}

TEST_F (BatchNames, NamesInAListAreBelowTheBaseAsTheyAre)
{
    // '~' as a folder entry, '~...' as file entries, and bytes that are not UTF-8.
    const std::string list ("~\n~old takes/c.wav\n~b.wav\nd\xfcr/x.wav\nbad\xff"
                            "byte.aiff\n");
    juce::File (root + "/list.txt").replaceWithData (list.data(), list.size());
    const auto run =
        render (root, { "--from-list", "list.txt", "--base", "lib", "--out-dir", "out", "--report", "~report" });
    EXPECT_EQ (run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ (filesBelow (root + "/out"),
               (std::set<std::string> { "~/a.mid", "~old takes/c.mid", "~b.mid", "d\xfcr/x.mid",
                                        "bad\xff"
                                        "byte.mid" }));
    EXPECT_TRUE (fs::exists (root + "/~report"));
    EXPECT_TRUE (filesBelow (root + "/home").empty());
}

TEST (PathNames, BytesThatAreNotUtf8RoundTripAndAreShownRecoverably)
{
    struct Case
    {
        std::string bytes;
        const char* shown; // shownPath
        const char* json;  // RunReport::jsonString
    };
    const std::vector<Case> cases {
        { "plain.wav", "'plain.wav'", "\"plain.wav\"" },
        { "~b.wav", "'~b.wav'", "\"~b.wav\"" },
        { "caf\xc3\xa9", "'caf\xc3\xa9'", "\"caf\xc3\xa9\"" },
        { "d\xfcr", "$'d\\xfcr'", "\"d\\udcfcr\"" },
        { "\xed\xb2\x80", "$'\\xed\\xb2\\x80'", "\"\\udced\\udcb2\\udc80\"" },
        { "\xc0\xaf overlong", "$'\\xc0\\xaf overlong'", "\"\\udcc0\\udcaf overlong\"" },
        { "new\nline", "$'new\\nline'", "\"new\\nline\"" },
        { "it's", "$'it\\'s'", "\"it's\"" },
        { "back\\slash", "'back\\slash'", "\"back\\\\slash\"" },
        { "tab\tbell\x07", "$'tab\\tbell\\x07'", "\"tab\\tbell\\u0007\"" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.bytes);
        const auto carried = lumrender::fromNative (c.bytes);
        EXPECT_EQ (lumrender::toNative (carried), c.bytes);
        EXPECT_EQ (lumrender::isNative (carried), lumrender::toNative (carried) == carried.toStdString());
        EXPECT_EQ (lumrender::shownPath (carried).toStdString(), c.shown);
        EXPECT_EQ (lumrender::RunReport::jsonString (carried).toStdString(), c.json);
    }

    // '~' is a name like any other below a folder; "." and ".." step as usual.
    const juce::File base ("/data/lib");
    EXPECT_EQ (lumrender::fileBelow (base, "~").getFullPathName(), "/data/lib/~");
    EXPECT_EQ (lumrender::fileBelow (base, "~root/./a/../b.wav").getFullPathName(), "/data/lib/~root/b.wav");
    EXPECT_EQ (lumrender::fileBelow (base, ".").getFullPathName(), "/data/lib");
    EXPECT_EQ (lumrender::fileNamed (base, "/abs/~x").getFullPathName(), "/abs/~x");
}

} // namespace
