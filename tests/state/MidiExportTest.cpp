// The take as a Standard MIDI File: the exact bytes of a small take, tempo, rounding, velocity
// and event order, refusals, the drag file and its folders, and the file read back by an
// independent MIDI reader, pitch bend included.

#include "MidiFileWriter.h"
#include "MidoRead.h"
#include "PitchBend.h"
#include "StateTestKit.h"
#include "TakeExport.h"

#include <cstdlib>
#include <atomic>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace statetest;

namespace
{
// One track event with its absolute tick, the sum of the delta times up to it. A channel event
// holds its status and data bytes; a meta event holds 0xff, the type, the length and then the
// payload, so a tempo event takes six bytes and an end of track three.
struct TimedEvent
{
    int tick;
    std::vector<std::uint8_t> bytes;
};

// The result of the load is not checked, so an unreadable file comes back as an empty vector and
// shows up in the caller's comparison.
std::vector<std::uint8_t> fileBytes (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return vectorOf (block);
}

// Every event of the first track with its tick, in file order, read straight from the bytes
// (JUCE's own reader re-sorts events of equal time, which would hide the order written).
// Running status is expanded, so every event carries its status byte.
std::vector<TimedEvent> eventsIn (const juce::File& file)
{
    const auto bytes = fileBytes (file);
    std::vector<TimedEvent> events;
    // Parsing starts at byte 22: 14 bytes of header chunk, then 4 of track id and 4 of length. The
    // track length itself is not read; the loops run to the end of the file, which works because
    // the export holds a single track.
    size_t at = 14 + 8; // header chunk, then the track chunk's id and length
    if (bytes.size() < at || std::string (bytes.begin() + 14, bytes.begin() + 18) != "MTrk")
    {
        ADD_FAILURE() << "no track chunk";
        return events;
    }

    // Reads a MIDI variable-length number and moves `at` past it. Each byte gives seven bits, high
    // part first, and a set top bit means another byte follows: 0x87 0x40 is 7 * 128 + 64 = 960.
    // Delta times and meta lengths both use it.
    const auto variableLength = [&]
    {
        int value = 0;
        while (at < bytes.size())
        {
            const auto b = bytes[at++];
            value = (value << 7) | (b & 0x7f);
            if ((b & 0x80) == 0)
                break;
        }
        return value;
    };

    int tick = 0;
    // Kept across iterations, because under running status an event may leave out a status byte
    // equal to the previous one.
    std::uint8_t status = 0;
    while (at < bytes.size())
    {
        tick += variableLength();
        if (at >= bytes.size())
            break;
        // A byte with its top bit set is a new status and is consumed. Otherwise it is already the
        // first data byte, so `at` must stay where it is.
        if (bytes[at] & 0x80)
            status = bytes[at++];

        TimedEvent e { tick, { status } };
        if (status == 0xff)
        {
            // A meta event has its type byte straight after 0xff, then a variable-length size,
            // then that many bytes of payload.
            e.bytes.push_back (bytes[at++]);
            const auto length = variableLength();
            e.bytes.push_back ((std::uint8_t) length);
            e.bytes.insert (e.bytes.end(), bytes.begin() + (std::ptrdiff_t) at,
                            bytes.begin() + (std::ptrdiff_t) (at + (size_t) length));
            at += (size_t) length;
        }
        else
        {
            // Masking with 0xe0 catches 0xc0 and 0xd0 together, program change and channel
            // pressure, which carry one data byte. The other channel messages, notes and pitch
            // wheel among them, carry two.
            const auto dataBytes = (status & 0xe0) == 0xc0 ? 1u : 2u;
            e.bytes.insert (e.bytes.end(), bytes.begin() + (std::ptrdiff_t) at,
                            bytes.begin() + (std::ptrdiff_t) (at + dataBytes));
            at += dataBytes;
        }
        events.push_back (e);
    }
    return events;
}

// Microseconds per beat from the first tempo event, whose three payload bytes are big-endian: 0x07
// 0xa1 0x20 is 500000. Returns -1 if the track has no such event, a value none of the tests
// expects.
int tempoIn (const juce::File& file)
{
    for (const auto& e : eventsIn (file))
        if (e.bytes.size() == 6 && e.bytes[0] == 0xff && e.bytes[1] == 0x51 && e.bytes[2] == 3)
            return (e.bytes[3] << 16) | (e.bytes[4] << 8) | e.bytes[5];
    return -1;
}

// Gives each test its own folder, processor and driver. A test loads a take, exports it into the
// folder and reads the bytes back; tests that drag also call privateTemporaryFolder() first, so
// that drag files land inside the same folder.
struct ExportTest : testing::Test
{
    void SetUp() override
    {
        // The random name keeps test processes that run at the same time out of each other's
        // files.
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getChildFile ("lum-export-test-" + juce::Uuid().toString());
        ASSERT_TRUE (folder.createDirectory());
    }

    // TMPDIR belongs to the whole process, so it has to be put back before the next test, whose
    // SetUp looks up the temporary folder again. A variable that was unset, or empty, before the
    // test ends up unset.
    void TearDown() override
    {
        if (const char* old = previousTmpdir.empty() ? nullptr : previousTmpdir.c_str())
            ::setenv ("TMPDIR", old, 1);
        else if (tmpdirChanged)
            ::unsetenv ("TMPDIR");
        ::chmod (folder.getFullPathName().toRawUTF8(), 0700);
        folder.deleteRecursively();
    }

    // Points the system temporary folder of this process at the test's own folder.
    juce::File privateTemporaryFolder()
    {
        // The old value must be saved before setenv below replaces it. Call this once per test: a
        // second call would save the test's own folder as the value to restore.
        if (const char* old = std::getenv ("TMPDIR"))
            previousTmpdir = old;
        tmpdirChanged = true;
        const auto tmp = folder.getChildFile ("tmp");
        EXPECT_TRUE (tmp.createDirectory());
        ::setenv ("TMPDIR", tmp.getFullPathName().toRawUTF8(), 1);
        // Checks that JUCE follows TMPDIR. If it did not, the drag tests would be working in the
        // user's real temporary folder.
        EXPECT_EQ (juce::File::getSpecialLocation (juce::File::tempDirectory), tmp);
        return tmp;
    }

    // Puts the take into the processor the way a user does: a loaded state, applied by the audio
    // side's prepare.
    void loadTake (const std::vector<Note>& notes, double lengthBeats = 0.0, double tempo = 120.0)
    {
        // The empty first argument leaves the parameters out, so the state carries just the take.
        // With lengthBeats at its default of 0, the end of the track comes from the last note
        // instead.
        load (processor, stateTree ({}, takeTree (notes, lengthBeats, tempo)));
        driver.prepare (48000.0);
        driver.runSilence (64);
    }

    // Save MIDI and a drag, as the window does them: the processor's take through the files layer.
    bool exportTo (const juce::File& file) const { return lum::exportTake (processor.snapshot(), file); }
    // The instance id becomes part of the file name, which is why two drags from one processor
    // share a file and two processors do not.
    static juce::File dragFile (const LumMIDIProcessor& p) { return lum::writeDragFile (p.snapshot(), p.instanceId()); }

    // Exports under a fixed name, so a second call in the same test replaces the first file. A
    // failed export is reported here, but the file is returned all the same.
    juce::File exported (const char* name = "take.mid")
    {
        const auto file = folder.getChildFile (name);
        EXPECT_TRUE (exportTo (file));
        return file;
    }

    juce::File folder;
    std::string previousTmpdir;
    bool tmpdirChanged = false;
    LumMIDIProcessor processor;
    // Declared after the processor because it is built from it; members are constructed in this
    // order and destroyed in reverse.
    lumtest::ProcessorDriver driver { processor, 2, 256 };
};

// Permission bits of the path itself, or -1 if it does not exist. lstat does not follow links, so
// a link put in a folder's place would show its own mode and not its target's.
int modeOf (const juce::File& f)
{
    struct stat info
    {};
    return ::lstat (f.getFullPathName().toRawUTF8(), &info) == 0 ? (int) (info.st_mode & 07777) : -1;
}
} // namespace

TEST_F (ExportTest, OneNoteTakeIsWrittenByteForByte)
{
    loadTake ({ { 60, 100.0f / 127.0f, 0.0, 1.0 } }, 4.0, 120.0);
    const auto file = exported();

    // The track name the file must carry. It is 37 characters long, so its length fits the single
    // byte written after 0xff 0x03.
    const std::string name = "LumMIDI - Orbelle Co: Project Solvane";
    std::vector<std::uint8_t> track { 0x00, 0xff, 0x03, (std::uint8_t) name.size() };
    track.insert (track.end(), name.begin(), name.end());
    // Delta times count from the event before: 0x87 0x40 is 960 ticks, one beat. 0x96 0x41 is 22 *
    // 128 + 65 = 2881, and 960 + 2881 = 3841, one tick past the four beats of the take.
    for (int b : { 0x00, 0xff, 0x51, 0x03, 0x07, 0xa1, 0x20, // tempo 500000 at tick 0
                   0x00, 0x90, 0x3c, 0x64,                   // note-on 60, velocity 100, tick 0
                   0x87, 0x40, 0x80, 0x3c, 0x00,             // note-off at tick 960
                   0x96, 0x41, 0xff, 0x2f, 0x00 })           // end of track at tick 3841
        track.push_back ((std::uint8_t) b);

    // The header holds its size of 6, format 0, one track and 0x03c0 = 960 ticks per beat.
    std::vector<std::uint8_t> expected { 'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x03, 0xc0, 'M', 'T', 'r', 'k' };
    const auto length = (std::uint32_t) track.size();
    // Chunk lengths are big-endian, so the highest byte goes first.
    for (int shift : { 24, 16, 8, 0 })
        expected.push_back ((std::uint8_t) (length >> shift));
    expected.insert (expected.end(), track.begin(), track.end());

    EXPECT_EQ (fileBytes (file), expected);
}

TEST_F (ExportTest, TempoIsClampedAndRounded)
{
    // The tempo is held between 20 and 400 beats per minute and stored as 60000000 / tempo. So 10
    // gives the same 3000000 as 20, 500 the same 150000 as 400, and 90 gives 666666.67, rounded up
    // to 666667.
    const std::pair<double, int> cases[] { { 10.0, 3000000 }, { 500.0, 150000 }, { 120.0, 500000 },
                                           { 90.0, 666667 },  { 400.0, 150000 }, { 20.0, 3000000 } };
    for (const auto& [tempo, microseconds] : cases)
    {
        SCOPED_TRACE (tempo);
        loadTake ({ { 60, 0.5f, 0.0, 1.0 } }, 1.0, tempo);
        EXPECT_EQ (tempoIn (exported()), microseconds);
    }
}

TEST_F (ExportTest, TimesAreRoundedToTicksWhenWritten)
{
    // 0.0001 beats is 0.096 ticks and rounds to 0. The second start is a hair over 960.5 ticks, so
    // it must become 961; the extra 1e-9 keeps the result from depending on how an exact half is
    // rounded. Its end, 1200.5 and a little, becomes 1201.
    loadTake ({ { 60, 0.5f, 0.0001, 1.0 }, { 62, 0.5f, 1.0 + 1.0 / 1920.0 + 1e-9, 0.25 } });
    std::vector<std::pair<int, int>> notes; // tick, status
    for (const auto& e : eventsIn (exported()))
        if ((e.bytes[0] & 0xf0) == 0x90 || (e.bytes[0] & 0xf0) == 0x80)
            notes.emplace_back (e.tick, e.bytes[0]);
    const std::vector<std::pair<int, int>> expected { { 0, 0x90 }, { 960, 0x80 }, { 961, 0x90 }, { 1201, 0x80 } };
    EXPECT_EQ (notes, expected);
}

TEST_F (ExportTest, VelocityBytes)
{
    // Velocities 1 to 127 must survive the trip through float and back unchanged. The notes start
    // a beat apart and last half a beat, so they leave the track in the order they were added and
    // `velocities` can be compared by position.
    std::vector<Note> take;
    for (int k = 1; k <= 127; ++k)
        take.push_back ({ 60, (float) k / 127.0f, k - 1.0, 0.5 });
    // Loaded velocities that would round to 0 still sound: a note-on of velocity 0 is a note-off.
    take.push_back ({ 61, 0.3f / 127.0f, 200.0, 0.5 });
    // 0.6 rounds to 1 by itself and 126.4 rounds down to 126, so the lower limit of 1 must not
    // disturb ordinary rounding.
    take.push_back ({ 62, 0.6f / 127.0f, 201.0, 0.5 });
    take.push_back ({ 63, 126.4f / 127.0f, 202.0, 0.5 });
    loadTake (take);

    std::vector<int> velocities;
    for (const auto& e : eventsIn (exported()))
        if ((e.bytes[0] & 0xf0) == 0x90)
            velocities.push_back (e.bytes[2]);

    std::vector<int> expected;
    for (int k = 1; k <= 127; ++k)
        expected.push_back (k);
    // The three late notes in order: 0.3 raised to 1, 0.6 rounded to 1 and 126.4 rounded to 126.
    expected.insert (expected.end(), { 1, 1, 126 });
    EXPECT_EQ (velocities, expected);
}

TEST_F (ExportTest, NoteOffComesBeforeANoteOnAtTheSameTick)
{
    // Each note starts on the tick where the one before it ends. For the repeated 60 at tick 960
    // the order decides what is heard: a note-on written first would be ended at once by the
    // note-off meant for the earlier note.
    loadTake ({ { 60, 0.5f, 0.0, 1.0 }, { 60, 0.5f, 1.0, 1.0 }, { 62, 0.5f, 2.0, 1.0 }, { 64, 0.5f, 3.0, 1.0 } });
    std::vector<std::tuple<int, int, int>> notes; // tick, status, pitch
    for (const auto& e : eventsIn (exported()))
        if (e.bytes[0] == 0x90 || e.bytes[0] == 0x80)
            notes.emplace_back (e.tick, e.bytes[0], e.bytes[1]);

    const std::vector<std::tuple<int, int, int>> expected {
        { 0, 0x90, 60 },    { 960, 0x80, 60 },  { 960, 0x90, 60 },  { 1920, 0x80, 60 },
        { 1920, 0x90, 62 }, { 2880, 0x80, 62 }, { 2880, 0x90, 64 }, { 3840, 0x80, 64 },
    };
    EXPECT_EQ (notes, expected);
}

TEST_F (ExportTest, OverlappingNotesOfOnePitchAreMatchedInPairs)
{
    // A loaded take can hold what a recording never does: a second note-on before the first
    // note's end. A note-off is inserted just before it.
    loadTake ({ { 60, 0.5f, 0.0, 2.0 }, { 60, 0.5f, 1.0, 0.5 } }, 3.0);
    std::vector<std::pair<int, int>> notes;
    for (const auto& e : eventsIn (exported()))
        if (e.bytes[0] == 0x90 || e.bytes[0] == 0x80)
            notes.emplace_back (e.tick, e.bytes[0]);
    // The inserted note-off at 960 ends the first note early, the second runs from 960 to 1440,
    // and the first note's own end at 1920 is still written. That makes three note-offs for two
    // note-ons.
    const std::vector<std::pair<int, int>> expected {
        { 0, 0x90 }, { 960, 0x80 }, { 960, 0x90 }, { 1440, 0x80 }, { 1920, 0x80 }
    };
    EXPECT_EQ (notes, expected);
}

TEST_F (ExportTest, EndOfTrackFollowsTheLaterOfLengthAndLastNote)
{
    // The take says 2 beats, tick 1920, but its last note ends at 2.5 beats, tick 2400. The later
    // one counts, and the end of track goes one tick after it, at 2401.
    loadTake ({ { 60, 0.5f, 0.0, 1.0 }, { 61, 0.5f, 2.0, 0.5 } }, 2.0);
    const auto events = eventsIn (exported());
    ASSERT_FALSE (events.empty());
    EXPECT_EQ (events.back().bytes, (std::vector<std::uint8_t> { 0xff, 0x2f, 0x00 }));
    EXPECT_EQ (events.back().tick, 2401);
}

TEST_F (ExportTest, RefusedWhileRecordingOrForAnEmptyTake)
{
    // Needed because this test also asks for drag files, which go below the system temporary
    // folder.
    privateTemporaryFolder();
    const auto file = folder.getChildFile ("existing.mid");
    ASSERT_TRUE (file.replaceWithText ("keep me"));

    EXPECT_FALSE (exportTo (file)); // nothing recorded yet
    EXPECT_EQ (file.loadFileAsString(), "keep me");

    loadTake ({ { 60, 0.5f, 0.0, 1.0 } });
    ASSERT_TRUE (processor.startRecording());
    // startRecording() is a request that the audio side takes up in a processed block, so a block
    // has to run before the snapshot shows `recording`. The same holds for stopRecording() below.
    driver.runSilence (256);
    ASSERT_TRUE (processor.snapshot().recording);
    EXPECT_FALSE (exportTo (file));
    EXPECT_EQ (file.loadFileAsString(), "keep me");
    // A default juce::File is how the drag says that it wrote nothing.
    EXPECT_TRUE (dragFile (processor) == juce::File());

    processor.stopRecording();
    driver.runSilence (256);
    ASSERT_FALSE (processor.snapshot().recording);
    ASSERT_TRUE (processor.snapshot().notes.empty()); // recording silence emptied the take
    EXPECT_FALSE (exportTo (file));
    EXPECT_EQ (file.loadFileAsString(), "keep me");

    // A recording that already holds notes (a Save dialog left open while one started): refused,
    // the drag too; the same take once stopped is written.
    lum::TakeSnapshot recording;
    // Built by hand so that the `recording` flag is the sole reason left for a refusal: there is a
    // note, and the same snapshot is written once the flag is cleared.
    recording.notes.push_back ({ 60, 0.5f, 0.0, 1.0 });
    recording.lengthBeats = 1.0;
    recording.recording = true;
    EXPECT_FALSE (lum::exportTake (recording, file));
    EXPECT_EQ (file.loadFileAsString(), "keep me");
    EXPECT_TRUE (lum::writeDragFile (recording, "recording") == juce::File());
    recording.recording = false;
    EXPECT_TRUE (lum::exportTake (recording, file));
    // 22 bytes of chunk headers, 41 for the name event, 7 for the tempo, 4 for the note-on, 5 for
    // the note-off and 4 for the end of track. The last is a byte shorter than in the
    // byte-for-byte test because its delta is 1.
    EXPECT_EQ (fileBytes (file).size(), 83u);
}

TEST_F (ExportTest, ReplacesAnExistingFileAndFailsWhereNothingCanBeWritten)
{
    loadTake ({ { 60, 0.5f, 0.0, 1.0 } });
    const auto file = folder.getChildFile ("existing.mid");
    // 4000 bytes of old text, far longer than the new file. Writing over the start without cutting
    // off the rest would leave a tail, which the size limit below would catch.
    ASSERT_TRUE (file.replaceWithText (juce::String::repeatedString ("old ", 1000)));
    EXPECT_TRUE (exportTo (file));
    const auto bytes = fileBytes (file);
    ASSERT_GE (bytes.size(), 4u);
    EXPECT_EQ (std::string (bytes.begin(), bytes.begin() + 4), "MThd");
    EXPECT_LT (bytes.size(), 200u);

    // The parent folder does not exist, and the export must fail rather than create it; the counts
    // below would show a new folder.
    EXPECT_FALSE (exportTo (folder.getChildFile ("missing").getChildFile ("take.mid")));

    // Nothing is left behind beside the target.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"),
               1);
    // Counted again with hidden entries included, since a leftover temporary file may have a name
    // starting with a dot.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1);
}

TEST_F (ExportTest, SaveFollowsLinksAndWritesIntoAFifoWithoutReplacingIt)
{
    loadTake ({ { 60, 0.5f, 0.0, 1.0 } });
    // The same take saved to an ordinary path; the links and the FIFO must deliver exactly these
    // bytes.
    const auto expected = fileBytes (exported ("reference.mid"));

    struct LinkCase
    {
        const char* name;
        bool targetExists;
    };
    for (const auto& c : { LinkCase { "link to a file", true }, LinkCase { "dangling link", false } })
    {
        SCOPED_TRACE (c.name);
        const auto dir = folder.getChildFile (c.name);
        ASSERT_TRUE (dir.createDirectory());
        const auto target = dir.getChildFile ("kept.mid");
        if (c.targetExists)
        {
            ASSERT_TRUE (target.replaceWithText ("earlier contents"));
        }
        const auto link = dir.getChildFile ("link.mid");
        // The link text is relative, so it has to be resolved against the folder of the link and
        // not the working directory of the process.
        ASSERT_EQ (::symlink ("kept.mid", link.getFullPathName().toRawUTF8()), 0);

        EXPECT_TRUE (exportTo (link));
        // Replacing the path by a rename would leave a plain file here and the target untouched.
        // For the dangling link, the export has to create the missing target.
        EXPECT_TRUE (link.isSymbolicLink());
        EXPECT_EQ (fileBytes (target), expected);
        // Two entries, the link and its target, hidden ones counted too.
        EXPECT_EQ (dir.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 2); // nothing left beside
    }

    // A FIFO is written through, as a device would be, and stays a FIFO.
    const auto fifo = folder.getChildFile ("pipe.mid");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    std::vector<std::uint8_t> received;
    std::atomic<bool> readerDone { false };
    // The reader needs its own thread: a blocking open of a FIFO waits until the other end is
    // opened as well, so opening both ends in turn on one thread would hang.
    std::thread reader (
        [&]
        {
            const int fd = ::open (fifo.getFullPathName().toRawUTF8(), O_RDONLY);
            std::uint8_t chunk[256];
            // read() returns 0 once the last writer has closed the pipe, and that ends the loop.
            for (ssize_t n; fd >= 0 && (n = ::read (fd, chunk, sizeof (chunk))) > 0;)
                received.insert (received.end(), chunk, chunk + n);
            if (fd >= 0)
                ::close (fd);
            readerDone.store (true);
        });
    EXPECT_TRUE (exportTo (fifo));
    // An export that never opened the pipe leaves the reader waiting for a writer: be that
    // writer, so that the test fails at once rather than hanging. The
    // reader may not have reached its own open yet, so again until it is done.
    while (! readerDone.load())
    {
        // With O_NONBLOCK the open fails at once while no reader has the pipe open, instead of
        // blocking. When it succeeds, closing it without a write gives the reader its end of file.
        // After a successful export it adds no bytes.
        if (const int fd = ::open (fifo.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK); fd >= 0)
            ::close (fd);
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    // `received` has no lock. It is read just after the join, when the thread can no longer append
    // to it.
    reader.join();
    EXPECT_EQ (received, expected);
    struct stat info
    {};
    ASSERT_EQ (::lstat (fifo.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_TRUE (S_ISFIFO (info.st_mode));
}

TEST_F (ExportTest, TwoDragsGiveTheSamePrivateFile)
{
    const auto tmp = privateTemporaryFolder();
    loadTake ({ { 60, 0.5f, 0.0, 1.0 } });
    const auto first = dragFile (processor);
    ASSERT_NE (first, juce::File());

    const auto exports = tmp.getChildFile ("Orbelle Co").getChildFile ("LumMIDI exports");
    EXPECT_EQ (first.getParentDirectory(), exports);
    EXPECT_TRUE (first.getFileName().startsWith ("LumMIDI-"));
    EXPECT_TRUE (first.getFileName().endsWith (".mid"));
    // What stands between the prefix and the extension must be 32 lower-case hex digits, so the
    // name needs no escaping in a path.
    const auto id = first.getFileNameWithoutExtension().fromFirstOccurrenceOf ("LumMIDI-", false, false);
    EXPECT_EQ (id.length(), 32);
    EXPECT_TRUE (id.containsOnly ("0123456789abcdef"));
    EXPECT_EQ (modeOf (exports), 0700);
    EXPECT_EQ (modeOf (exports.getParentDirectory()), 0700);
    // Events 0 and 1 are the track name and the tempo, so event 2 is the first note-on and its
    // second byte is the pitch.
    EXPECT_EQ (eventsIn (first)[2].bytes[1], 60);

    loadTake ({ { 72, 0.5f, 0.0, 1.0 } });
    const auto second = dragFile (processor);
    EXPECT_EQ (second, first);
    // The name stays the same but the contents must be those of the new take, so the second drag
    // has to rewrite the file.
    EXPECT_EQ (eventsIn (second)[2].bytes[1], 72);

    LumMIDIProcessor other;
    load (other, stateTree ({}, takeTree ({ { 50, 0.5f, 0.0, 1.0 } })));
    const auto theirs = dragFile (other);
    EXPECT_NE (theirs, juce::File());
    EXPECT_NE (theirs, first);
}

TEST_F (ExportTest, DragRefusesFoldersItDoesNotOwnOrThatAreLinks)
{
    // Each step puts one wrong thing in the path, expects a refusal and removes it again, so that
    // the next step meets a single obstacle.
    const auto tmp = privateTemporaryFolder();
    loadTake ({ { 60, 0.5f, 0.0, 1.0 } });
    const auto company = tmp.getChildFile ("Orbelle Co");
    const auto elsewhere = folder.getChildFile ("elsewhere");
    ASSERT_TRUE (elsewhere.createDirectory());

    // A link planted where the company folder goes.
    ASSERT_EQ (::symlink (elsewhere.getFullPathName().toRawUTF8(), company.getFullPathName().toRawUTF8()), 0);
    EXPECT_EQ (dragFile (processor), juce::File());
    // The refusal must come before anything is created through the link, so the folder it points
    // at stays empty.
    EXPECT_EQ (elsewhere.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 0);
    // unlink() removes the link itself and leaves the folder behind it alone.
    ASSERT_EQ (::unlink (company.getFullPathName().toRawUTF8()), 0);

    // A plain file in its place.
    ASSERT_TRUE (company.replaceWithText ("x"));
    EXPECT_EQ (dragFile (processor), juce::File());
    ASSERT_TRUE (company.deleteFile());

    // A link planted where the exports folder goes, inside a company folder of our own.
    ASSERT_EQ (::mkdir (company.getFullPathName().toRawUTF8(), 0700), 0);
    const auto exports = company.getChildFile ("LumMIDI exports");
    ASSERT_EQ (::symlink (elsewhere.getFullPathName().toRawUTF8(), exports.getFullPathName().toRawUTF8()), 0);
    EXPECT_EQ (dragFile (processor), juce::File());
    EXPECT_EQ (elsewhere.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 0);
    ASSERT_EQ (::unlink (exports.getFullPathName().toRawUTF8()), 0);

    // Folders of our own made by someone less careful are made private and used.
    ASSERT_EQ (::chmod (company.getFullPathName().toRawUTF8(), 0777), 0);
    ASSERT_EQ (::mkdir (exports.getFullPathName().toRawUTF8(), 0755), 0);
    // mkdir's mode is cut down by the umask, so chmod sets it exactly. Both folders then start out
    // wider than 0700, and the drag has to narrow them.
    ASSERT_EQ (::chmod (exports.getFullPathName().toRawUTF8(), 0755), 0);
    EXPECT_NE (dragFile (processor), juce::File());
    EXPECT_EQ (modeOf (company), 0700);
    EXPECT_EQ (modeOf (exports), 0700);
}

TEST_F (ExportTest, DragRefusesAFolderOwnedByAnotherUser)
{
    // Giving a folder away takes root. Root can also write into it whatever its mode, so the
    // refusals below have to come from a check of the owner and not from a failed write.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a folder to another user";

    const auto tmp = privateTemporaryFolder();
    loadTake ({ { 60, 0.5f, 0.0, 1.0 } });
    const auto company = tmp.getChildFile ("Orbelle Co");
    const auto exports = company.getChildFile ("LumMIDI exports");
    ASSERT_EQ (::mkdir (company.getFullPathName().toRawUTF8(), 0777), 0);
    ASSERT_EQ (::chown (company.getFullPathName().toRawUTF8(), 65534, 65534), 0);
    EXPECT_EQ (dragFile (processor), juce::File());

    // The outer folder is handed back to root, so that the check gets as far as the exports
    // folder, now the one with a foreign owner.
    ASSERT_EQ (::chown (company.getFullPathName().toRawUTF8(), 0, 0), 0);
    ASSERT_EQ (::mkdir (exports.getFullPathName().toRawUTF8(), 0777), 0);
    ASSERT_EQ (::chown (exports.getFullPathName().toRawUTF8(), 65534, 65534), 0);
    EXPECT_EQ (dragFile (processor), juce::File());
    EXPECT_EQ (exports.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 0);
}

TEST_F (ExportTest, AnIndependentReaderReadsTheSameTake)
{
    // Covers the edges: the lowest and highest pitch and velocity, notes of different pitch that
    // overlap, and a length of 0.001 beats, 0.96 ticks, which must still come out as one tick,
    // from 2880 to 2881.
    const std::vector<Note> take { { 60, 100.0f / 127.0f, 0.0, 1.0 }, { 64, 1.0f / 127.0f, 0.5, 1.25 },
                                   { 67, 127.0f / 127.0f, 1.0, 0.5 }, { 60, 64.0f / 127.0f, 2.0, 0.75 },
                                   { 0, 0.5f, 3.0, 0.001 },           { 127, 0.25f, 3.25, 2.0 } };
    loadTake (take, 10.0, 97.0);
    const auto file = exported();

    const auto result = lumtest::readWithMido (file);
    ASSERT_TRUE (result.isObject());
    EXPECT_EQ ((int) result["type"], 0);
    EXPECT_EQ ((int) result["ticks_per_beat"], 960);
    EXPECT_EQ ((int) result["tracks"], 1);
    EXPECT_EQ (result["name"].toString(), "LumMIDI - Orbelle Co: Project Solvane");
    ASSERT_EQ (result["tempos"].size(), 1);
    EXPECT_EQ ((int) result["tempos"][0][0], 0);
    // 60000000 / 97 is 618556.7, rounded to 618557.
    EXPECT_EQ ((int) result["tempos"][0][1], 618557);
    EXPECT_EQ ((int) result["unmatched"], 0);
    for (const auto& channel : *result["channels"].getArray())
        EXPECT_EQ ((int) channel, 0); // the reader counts channels from 0

    std::vector<std::array<int, 4>> expected;
    // Start and end are each rounded from their position in beats, so a rounded length is not
    // added to a rounded start.
    for (const auto& n : take)
        expected.push_back ({ n.pitch, juce::roundToInt (n.velocity * 127.0f), juce::roundToInt (n.startBeat * 960.0),
                              juce::roundToInt ((n.startBeat + n.lengthBeats) * 960.0) });
    // Ordered by start tick and then pitch, the order in which the reader's notes are compared.
    std::sort (expected.begin(), expected.end(),
               [] (const auto& a, const auto& b) { return std::tie (a[2], a[0]) < std::tie (b[2], b[0]); });

    std::vector<std::array<int, 4>> read;
    for (const auto& n : *result["notes"].getArray())
        read.push_back ({ (int) n[0], (int) n[1], (int) n[2], (int) n[3] });
    EXPECT_EQ (read, expected);
    // Here the take's length of 10 beats outlasts the last note, which ends at 5.25, so the end of
    // track is at 9601.
    EXPECT_EQ ((int) result["end_of_track"], 10 * 960 + 1);
}

namespace
{
// One expected line for a wheel event. The reader gives positions relative to the centre, so the
// centre is taken off. The value comes from the same valueFor() as the code under test, so these
// tests pin down where bends are placed, not how cents become wheel steps.
std::string wheel (int tick, double cents, int range)
{
    return std::to_string (tick) + " wheel " + std::to_string (lum::bend::valueFor (cents, range) - lum::bend::centre);
}

// Written as a plain 0, so that a return to centre is checked without the help of valueFor().
std::string centred (int tick)
{
    return std::to_string (tick) + " wheel 0";
}
} // namespace

TEST_F (ExportTest, BendsAreWrittenAroundTheNotesTheyBend)
{
    struct BendCase
    {
        const char* what;
        std::vector<lum::TakeNote> notes;
        std::vector<lum::TakeBend> bends;
        // In semitones. 0 stands for a file without pitch bend, which the second half of the loop
        // relies on.
        int range;
        // In file order, as "tick on pitch" or "tick wheel offset". Order matters within a tick
        // too: a point at a note's start comes after its note-on, and the return to centre comes
        // before the next note-on.
        std::vector<std::string> expected; // after the range set-up
    };

    // A point belongs to the note sounding at its unrounded time. In the rounding case 1.0 -
    // 1.0e-4 is tick 959.904 and becomes 960, yet it bends the first note, so it and the return to
    // centre precede the second note-on. Points outside a note, or exactly at its end such as 2.0
    // in the fifth case, are left out.
    const std::vector<BendCase> cases {
        { "points inside notes, 2 semitones",
          { { 60, 0.5f, 0.0, 1.0 }, { 62, 0.5f, 2.0, 1.0 } },
          { { 0.25, 30.0f }, { 0.5, -20.0f }, { 2.5, 10.0f } },
          2,
          { "0 on 60", wheel (240, 30.0, 2), wheel (480, -20.0, 2), centred (960), "1920 on 62", wheel (2400, 10.0, 2),
            centred (2880) } },
        { "points at notes' starts, 12 semitones",
          { { 60, 0.5f, 0.0, 1.0 }, { 64, 0.5f, 1.0, 1.0 } },
          { { 0.0, 40.0f }, { 1.0, -25.0f } },
          12,
          { "0 on 60", wheel (0, 40.0, 12), centred (960), "960 on 64", wheel (960, -25.0, 12), centred (1920) } },
        { "a note left bent, then another after a rest, 48 semitones",
          { { 60, 0.5f, 0.0, 1.0 }, { 67, 0.5f, 1.5, 1.0 } },
          { { 0.75, 100.0f } },
          48,
          { "0 on 60", wheel (720, 100.0, 48), centred (960), "1440 on 67" } },
        { "points that round onto the tick of the next note-on, 2 semitones",
          { { 60, 0.5f, 0.0, 1.0 }, { 62, 0.5f, 1.0, 1.0 } },
          { { 0.5, 0.0f }, { 1.0 - 1.0e-4, 80.0f }, { 1.0 + 1.0e-4, -30.0f } },
          2,
          { "0 on 60", centred (480), wheel (960, 80.0, 2), centred (960), "960 on 62", wheel (960, -30.0, 2),
            centred (1920) } },
        { "points where no note sounds, 12 semitones",
          { { 60, 0.5f, 1.0, 1.0 } },
          { { 0.5, 30.0f }, { 1.5, 20.0f }, { 2.0, 15.0f }, { 2.5, 10.0f } },
          12,
          { "960 on 60", wheel (1440, 20.0, 12), centred (1920) } },
        { "no bends, 24 semitones", { { 60, 0.5f, 0.0, 1.0 } }, {}, 24, { "0 on 60" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        lum::TakeSnapshot take;
        take.notes = c.notes;
        take.bends = c.bends;
        // Three beats reach at least to the end of the last note in each case, so the end of track
        // is at 2881 throughout.
        take.lengthBeats = 3.0;
        take.bendRange = c.range;
        const auto file = folder.getChildFile ("bent.mid");
        ASSERT_TRUE (lum::midifile::write (take, file));
        const auto read = lumtest::readWithMido (file);
        ASSERT_TRUE (read.isObject());

        // The messages that set the bend range come first and are compared as well, even in the
        // case without bends.
        auto expected = lumtest::bendRangeLines (c.range);
        expected.insert (expected.end(), c.expected.begin(), c.expected.end());
        const auto lines = lumtest::noteAndBendLines (read);
        EXPECT_EQ (lines, expected);

        // Whatever the points, each note starts from a centred wheel, and the file ends centred.
        int wheelAt = 0;
        // Each message is an array with the tick first and the type second; for a wheel message
        // the fourth entry is the offset from the centre.
        for (const auto& m : *read["messages"].getArray())
        {
            if (m[1].toString() == "pitchwheel")
                wheelAt = (int) m[3];
            else if (m[1].toString() == "note_on")
            {
                EXPECT_EQ (wheelAt, 0) << "the note-on at tick " << (int) m[0];
            }
        }
        EXPECT_EQ (wheelAt, 0) << "the end";

        // The notes and the track's end are those of the take without pitch bend, whose file
        // ignores the bends altogether.
        auto plain = take;
        plain.bendRange = 0;
        // Written while the bends are still in the take, then compared with the bytes after they
        // are cleared: with a range of 0 they must make no difference.
        const auto plainBytes = lum::midifile::bytesOf (plain);
        plain.bends.clear();
        EXPECT_EQ (vectorOf (plainBytes), vectorOf (lum::midifile::bytesOf (plain)));
        const auto plainFile = folder.getChildFile ("plain.mid");
        ASSERT_TRUE (lum::midifile::write (plain, plainFile));
        const auto plainRead = lumtest::readWithMido (plainFile);
        ASSERT_TRUE (plainRead.isObject());
        // Compared as JSON text, which covers pitch, velocity, start and end of each note in one
        // go.
        EXPECT_EQ (juce::JSON::toString (read["notes"]), juce::JSON::toString (plainRead["notes"]));
        EXPECT_EQ ((int) read["end_of_track"], (int) plainRead["end_of_track"]);
    }
}

TEST_F (ExportTest, TheDragFileCarriesTheBends)
{
    privateTemporaryFolder();
    // Parameters take normalised values from 0 to 1, so 1.0 switches this one on, while the range
    // has to be converted from its own value first.
    processor.parameters.getParameter ("pitchBend")->setValueNotifyingHost (1.0f);
    auto* range = processor.parameters.getParameter ("bendRange");
    range->setValueNotifyingHost (range->convertTo0to1 (1.0f)); // 12 semitones

    // `bendRange` is left unset in this take, so the range of 12 found in the file has to come
    // from the processor's parameter by way of its snapshot.
    lum::TakeSnapshot take;
    take.notes = { { 60, 0.5f, 0.0, 1.0 }, { 62, 0.5f, 1.0, 1.0 } };
    take.bends = { { 0.5, 50.0f } };
    take.lengthBeats = 2.0;
    ASSERT_TRUE (processor.replaceTake (take));
    // As in loadTake(), the new take is applied by prepare, so this has to come before the drag.
    driver.prepare (48000.0);
    driver.runSilence (64);

    const auto file = dragFile (processor);
    ASSERT_NE (file, juce::File());
    const auto read = lumtest::readWithMido (file);
    ASSERT_TRUE (read.isObject());
    auto expected = lumtest::bendRangeLines (12);
    // The point at 0.5 beats lands on tick 480. The wheel is centred at 960, where the first note
    // ends, ahead of the note-on of 62 on that same tick.
    expected.insert (expected.end(), { "0 on 60", wheel (480, 50.0, 12), centred (960), "960 on 62" });
    EXPECT_EQ (lumtest::noteAndBendLines (read), expected);
}
