// Where lummidi-render's outputs land: links are followed and their targets replaced, devices and
// pipes are written to and never replaced, and a write that fails leaves nothing half-written.

#include "RenderSupport.h"
#include "Signals.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <atomic>
#include <chrono>
#include <thread>
#include <unistd.h>

namespace
{
using namespace rendertest;

constexpr double rate = 16000.0;
constexpr int nobody = 65534;

class RenderOutputTargets : public testing::Test
{
protected:
    void SetUp() override
    {
        writeAudio (folder.file ("tune.wav"),
                    { lumtest::melody ({ { -1, 0.2 }, { 60, 0.5 }, { 67, 0.5 }, { -1, 0.2 } }, rate) }, rate);
    }

    std::string input() const { return folder.path ("tune.wav"); }

    // The files of a folder, hidden ones included: nothing may be left beside a target.
    static juce::StringArray namesIn (const juce::File& dir)
    {
        juce::StringArray names;
        for (const auto& f : dir.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
            names.add (f.getFileName());
        names.sort (false);
        return names;
    }

    static mode_t typeOf (const std::string& path)
    {
        struct stat info
        {};
        return lstat (path.c_str(), &info) == 0 ? (info.st_mode & S_IFMT) : 0;
    }

    static bool isMidi (const juce::File& file)
    {
        juce::FileInputStream stream (file);
        juce::MidiFile midi;
        return stream.openedOk() && midi.readFrom (stream) && midi.getNumTracks() == 1;
    }

    TemporaryFolder folder;
};

struct LinkCase
{
    const char* name;
    const char* option; // "-o" or a listing option
    bool targetExists;
};

TEST_F (RenderOutputTargets, LinksAreFollowedAndTheirTargetsReplaced)
{
    const LinkCase cases[] {
        { "MIDI through a link", "-o", true },
        { "MIDI through a dangling link", "-o", false },
        { "notes through a link", "--notes", true },
        { "events through a dangling link", "--events", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto dir = folder.file (c.name);
        ASSERT_TRUE (dir.createDirectory().wasOk());
        const auto target = dir.getChildFile ("keep.out");
        if (c.targetExists)
        {
            ASSERT_TRUE (target.replaceWithText ("earlier contents"));
        }
        const auto link = dir.getChildFile ("link.out").getFullPathName().toStdString();
        ASSERT_EQ (symlink ("keep.out", link.c_str()), 0);

        const auto option = std::string (c.option);
        std::vector<std::string> arguments { input(), "--quiet" };
        if (option == "-o")
        {
            arguments.insert (arguments.end(), { "-o", link });
        }
        else
        {
            arguments.push_back (option + "=" + link);
        }
        const auto run = runRender (arguments);
        ASSERT_EQ (run.exitCode, 0) << run.err;

        EXPECT_EQ (typeOf (link), (mode_t) S_IFLNK); // the link stays a link
        if (option == "-o")
        {
            EXPECT_TRUE (isMidi (target));
        }
        else
        {
            EXPECT_TRUE (target.loadFileAsString().startsWith (option == "--notes" ? "pitch," : "sample,"));
        }
        EXPECT_EQ (namesIn (dir), juce::StringArray ({ "keep.out", "link.out" }));
    }
}

TEST_F (RenderOutputTargets, DevicesAndPipesAreWrittenToNeverReplaced)
{
    // A private null device and a private "disk full" device, never the system's own.
    const auto null = folder.path ("null");
    const auto full = folder.path ("full");
    if (mknod (null.c_str(), S_IFCHR | 0666, makedev (1, 3)) != 0
        || mknod (full.c_str(), S_IFCHR | 0666, makedev (1, 7)) != 0)
        GTEST_SKIP() << "cannot make device nodes here (" << std::strerror (errno)
                     << "); needs root outside a nodev mount";

    for (const auto& arguments : std::vector<std::vector<std::string>> {
             { "-o", null }, { "--notes=" + null }, { "--events=" + null, "--notes=" + null, "-o", null } })
    {
        SCOPED_TRACE (testing::PrintToString (arguments));
        std::vector<std::string> all { input(), "--quiet" };
        all.insert (all.end(), arguments.begin(), arguments.end());
        const auto run = runRender (all);
        EXPECT_EQ (run.exitCode, 0) << run.err;
        EXPECT_EQ (typeOf (null), (mode_t) S_IFCHR);
    }

    const auto disk = runRender ({ input(), "--quiet", "--notes=" + full });
    EXPECT_EQ (disk.exitCode, 5) << disk.err;
    EXPECT_NE (disk.err.find ("No space left on device"), std::string::npos) << disk.err;
    EXPECT_EQ (typeOf (full), (mode_t) S_IFCHR);
}

TEST_F (RenderOutputTargets, AFifoGetsTheListingThroughIt)
{
    const auto fifo = folder.path ("pipe");
    ASSERT_EQ (mkfifo (fifo.c_str(), 0600), 0);

    std::string received;
    std::atomic<bool> readerDone { false };
    std::thread reader (
        [&]
        {
            const int fd = open (fifo.c_str(), O_RDONLY);
            char chunk[4096];
            for (ssize_t n; fd >= 0 && (n = read (fd, chunk, sizeof (chunk))) > 0;)
                received.append (chunk, (size_t) n);
            if (fd >= 0)
                close (fd);
            readerDone.store (true);
        });
    ChildOptions options;
    options.arguments = { input(), "--quiet", "--notes=" + fifo };
    options.timeoutSeconds = 30.0;
    const auto run = runChild (options);
    // A run that never opened the pipe leaves the reader waiting for a writer: be that writer,
    // so that the test fails at once rather than hanging. The
    // reader may not have reached its own open yet, so again until it is done.
    while (! readerDone.load())
    {
        if (const int fd = open (fifo.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0)
            close (fd);
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    reader.join();

    EXPECT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ (typeOf (fifo), (mode_t) S_IFIFO);
    EXPECT_EQ (parseNotes (received).size(), 2u) << received;
}

TEST_F (RenderOutputTargets, DashMeansStandardOutputForListings)
{
    const auto run = runRender ({ input(), "--quiet", "--notes=-" });
    EXPECT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ (parseNotes (run.out).size(), 2u) << run.out;
    EXPECT_FALSE (folder.file ("-").exists());
}

TEST_F (RenderOutputTargets, ReadOnlyFolderRefusesAndKeepsWhatWasThere)
{
    // Permission bits do not stop root: as root the tool runs as "nobody" for this case.
    const bool asRoot = geteuid() == 0;
    const auto dir = folder.file ("read-only");
    ASSERT_TRUE (dir.createDirectory().wasOk());
    const auto kept = dir.getChildFile ("take.mid");
    ASSERT_TRUE (kept.replaceWithText ("earlier contents"));
    ASSERT_EQ (chmod (dir.getFullPathName().toRawUTF8(), 0555), 0);
    ASSERT_EQ (chmod (input().c_str(), 0644), 0);

    for (const auto& arguments : std::vector<std::vector<std::string>> {
             { "-o", kept.getFullPathName().toStdString() },
             { "--notes=" + dir.getChildFile ("notes.csv").getFullPathName().toStdString() } })
    {
        SCOPED_TRACE (testing::PrintToString (arguments));
        ChildOptions options;
        options.arguments = { input(), "--quiet" };
        options.arguments.insert (options.arguments.end(), arguments.begin(), arguments.end());
        options.runAsUser = asRoot ? nobody : -1;
        const auto run = runChild (options);
        EXPECT_EQ (run.exitCode, 5) << run.err;
        EXPECT_NE (run.err.find ("Permission denied"), std::string::npos) << run.err;
        EXPECT_EQ (kept.loadFileAsString(), "earlier contents");
        EXPECT_EQ (namesIn (dir), juce::StringArray ({ "take.mid" }));
    }
    chmod (dir.getFullPathName().toRawUTF8(), 0755);
}

TEST_F (RenderOutputTargets, AShortWriteFailsAndLeavesNothingHalfWritten)
{
    // The file size limit makes the write fail part way, as a full disk does. The listing of a
    // long run of notes is larger than the limit, the error message (on standard error, also a
    // file here) smaller.
    std::vector<lumtest::MelodyNote> run;
    for (int i = 0; i < 30; ++i)
        run.push_back ({ 60 + (i % 2) * 7, 0.3 });
    writeAudio (folder.file ("tune.wav"), { lumtest::melody (run, rate) }, rate);
    const auto notes = folder.file ("notes.csv");
    ASSERT_TRUE (notes.replaceWithText ("earlier contents"));

    ChildOptions options;
    options.arguments = { input(), "--quiet", "--events=" + notes.getFullPathName().toStdString() };
    options.fileSizeLimit = 400;
    const auto result = runChild (options);
    EXPECT_EQ (result.exitCode, 5) << result.err;
    EXPECT_NE (result.err.find ("cannot write '" + notes.getFullPathName().toStdString() + "'"), std::string::npos)
        << result.err;
    EXPECT_EQ (notes.loadFileAsString(), "earlier contents");
    EXPECT_EQ (namesIn (folder.file ("")), juce::StringArray ({ "notes.csv", "tune.wav" }));
}

} // namespace
