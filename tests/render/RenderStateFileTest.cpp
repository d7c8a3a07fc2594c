// --state with every hostile and fuzzed state block we keep: the tool ends promptly and either
// refuses the file with a one-line reason (exit 3) or renders with exactly the settings the app
// would have after loading the same block.

#include "ReferenceStateCheck.h"
#include "RenderSupport.h"
#include "Settings.h"
#include "Signals.h"

#include "LumMIDIProcessor.h"

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <regex>
#include <set>
#include <vector>

namespace
{
using namespace rendertest;

// Checks what the tool does with a file given to --state, comparing exit codes, refusal texts and
// the printed settings line. The first test runs each kept block through the tool and also loads
// the well-formed ones into a processor in the test itself, whose settings are the expected ones.
// The second saves a tree with very many notes. The last builds its blocks with the small byte
// helpers, most of them with one defect each, and asks for the exact reason.
constexpr double promptSeconds = 5.0;

// Each folder's files are sorted, so the order of the runs does not depend on the file system. The
// search goes into subfolders, and README.md is left out because it is no state block.
std::vector<juce::File> stateFixtures()
{
    std::vector<juce::File> files;
    for (const char* folder : { "hostile-states", "state-corpus" })
    {
        auto found =
            juce::File (LUM_FIXTURES_DIR).getChildFile (folder).findChildFiles (juce::File::findFiles, true, "*");
        found.removeIf ([] (const juce::File& f) { return f.getFileName() == "README.md"; });
        found.sort();
        files.insert (files.end(), found.begin(), found.end());
    }
    return files;
}

// The kept blocks that are well-formed but carry nothing the processor uses: no setting it
// knows with a finite number or a switch as its value, no note it would load.
const std::set<juce::String> nothingUsable {
    "p1_nan_mix.bin",
    "p2_nanstr_scale.bin",
    "p3_nan_snap.bin",
    "p4_inf_key.bin",
    "p5_bignote.bin",
    "p6_nan_scale.bin",
    "p7_nanstr_mix.bin",
    "s0_control.bin",
    "01c836b128b2b35c8f4ae839c3d7e2739382f6d1",
    "07a3b66c90bcbfed3d5c180890cb34b5fe0ef076",
    "0984e66e3da6a26bc5425890d5c73e5e788848b3",
    "122c087fdee7990115e747ce06f219b7d005194a",
    "1c0ed7db4dd7b3932fc1e87a989e14993cf75388",
    "21e517f464e2ee63b28bafb8b2659ad7c4d12de0",
    "2822c179c2524388d78150619645e94a20e427d4",
    "3a103c9893f9509aa158d22766330dee4c8ee7d1",
    "41e2b4d563d871d5d1f227515a2a38fc6d2755bb",
    "53bb95ad87035aa959241cce2fb898fe946e6026",
    "55849074a85c42552769d5cf2be84ff1abe9e4a7",
    "56ac5f5945d3097e897ef9352dba2ba47a9333d7",
    "583c381da1a5b3f7c211385ea6da4bd86cf85144",
    "775f8bd1bb18721aaa85033c683005bb453b3181",
    "7945874297c0ea6e86577a5830ef6305bf6c9dbf",
    "a5ede6adb5b3aa74c38b0b7932ecf4c8d67b28ea",
    "d197b658ba573dcbdd035117d593da071b727f0c",
    "d63e690ca087e3a823965822244f8b78532f3e42",
    "d7f587813c9fbf3b2a68d5f49684205bb05cc580",
    "e20c8bc6d01794a0925746ae20b2c0f69d4a1008",
    "ec48c0aeccf1814e1874d3c71ef47ac8c836d1d2",
    "fe66b3ee8c018fdeb7b0e6868d693a82eb5d30fb",
};

// What the app does with the block: refuses it, or ends up with these settings. The tool
// refuses in one more case, a block the app would load without anything to use. Whether a block
// is well-formed comes from the tests' own reading of the layout, not from the check under test.
struct AppVerdict
{
    bool wellFormed = false;
    // Has a meaning only when wellFormed is true. It comes from the nothingUsable list by file
    // name, so a newly kept block counts as usable until it is listed there.
    bool usable = false;
    std::string settings; // as --show-settings prints them
};

// A malformed block returns early and is never loaded into the processor here. For a well-formed
// block that is not usable the settings are filled in too, but the test compares them only for
// usable ones.
AppVerdict appVerdict (const juce::File& file, const juce::MemoryBlock& block)
{
    AppVerdict verdict;
    verdict.wellFormed = reference::isWellFormedState (block.getData(), block.getSize());
    if (! verdict.wellFormed)
        return verdict;

    verdict.usable = nothingUsable.count (file.getFileName()) == 0;
    LumMIDIProcessor app;
    app.setStateInformation (block.getData(), (int) block.getSize());
    // The order matters: first the block is loaded, then this call is made, then the settings are
    // described, so the expected text includes whatever the call changes.
    lum::transcription::switchOffAudioOutput (app);
    verdict.settings = lumrender::describeSettings (app).toStdString();
    return verdict;
}

// Returns the text after "settings: ", which is 10 characters long, up to the end of that line. If
// no newline follows, the rest of the text is taken. "settings: align=on\n" gives "align=on".
std::string settingsLine (const std::string& err)
{
    const auto at = err.find ("settings: ");
    if (at == std::string::npos)
        return "(no settings line)";
    const auto start = at + 10;
    return err.substr (start, err.find ('\n', start) - start);
}

TEST (RenderStateFile, EveryKeptStateBlockIsRefusedOrAppliedAsTheAppAppliesIt)
{
    // One line: the refusal and one of the reasons the check gives.
    const std::regex malformedLine (
        "is not a LumMIDI state file \\(saved with Options > Save current state\\.\\.\\.\\): ("
        "it is larger than any state \\(16 MB\\)|it does not start like one"
        "|it is cut short \\(a name, count or value runs past its end\\)"
        "|it holds a count that its bytes cannot hold|it holds an empty name or one that is not UTF-8 text"
        "|it holds a value of a kind a state never holds|it is nested deeper than any state"
        "|it holds more entries than any state)\n");

    TemporaryFolder folder;
    const double rate = 16000.0;
    // One short tune serves all runs, so the state file is the only thing that differs between
    // them.
    writeAudio (folder.file ("tune.wav"), { lumtest::melody ({ { -1, 0.2 }, { 62, 0.5 }, { -1, 0.2 } }, rate) }, rate);

    const auto files = stateFixtures();
    // A missing or emptied fixture folder would otherwise leave the loop with little or nothing to
    // do and the test could pass unnoticed.
    ASSERT_GE (files.size(), 56u);

    // refused counts both kinds of refusal and emptyRefused only the well-formed blocks, so their
    // difference is the number of malformed ones.
    int refused = 0, applied = 0, emptyRefused = 0;
    for (const auto& file : files)
    {
        SCOPED_TRACE (file.getFullPathName().toStdString());
        juce::MemoryBlock block;
        ASSERT_TRUE (file.loadFileAsData (block));
        const auto expected = appVerdict (file, block);

        ChildOptions options;
        options.arguments = { folder.path ("tune.wav"), "--notes", "--quiet",
                              "--show-settings",        "--state", file.getFullPathName().toStdString() };
        // The child is killed at 10 seconds, twice the allowed time. A run of 7 seconds thus fails
        // the time check but still ends by itself and shows its exit code and messages, while a
        // hanging one cannot stall the test.
        options.timeoutSeconds = 2.0 * promptSeconds;
        const auto run = runChild (options);
        EXPECT_FALSE (run.timedOut);
        EXPECT_LT (run.seconds, promptSeconds);

        if (! expected.wellFormed || ! expected.usable)
        {
            EXPECT_EQ (run.exitCode, 3) << run.err;
            const auto shown = "lummidi-render: error: '" + file.getFullPathName().toStdString() + "' ";
            // A well-formed block has one possible refusal, so the full text is compared. For a
            // malformed one the expected verdict does not say which reason applies, so any listed
            // reason will do. regex_match has to cover the whole remainder, so a second line of
            // output would fail.
            if (expected.wellFormed)
                EXPECT_EQ (
                    run.err,
                    shown + "is a LumMIDI state file but holds nothing LumMIDI uses: no setting it knows, no note\n");
            else
                EXPECT_TRUE (run.err.rfind (shown, 0) == 0
                             && std::regex_match (run.err.substr (shown.size()), malformedLine))
                    << run.err;
            // The refusal comes before any result: --notes was asked for, yet nothing may be
            // listed.
            EXPECT_TRUE (run.out.empty());
            ++refused;
            emptyRefused += expected.wellFormed ? 1 : 0;
        }
        else
        {
            // Either exit code counts as having used the file, and the settings line must be there
            // in both cases.
            EXPECT_TRUE (run.exitCode == 0 || run.exitCode == 6) << run.err;
            // The whole line is compared, so a setting that was missed shows up as well as one
            // that was wrongly applied.
            EXPECT_EQ (settingsLine (run.err), expected.settings);
            ++applied;
        }
    }

    // The kept blocks reach all three outcomes.
    EXPECT_GT (refused - emptyRefused, 0);
    EXPECT_GT (emptyRefused, 0);
    EXPECT_GT (applied, 0);
}

TEST (RenderStateFile, LargeTakeStateAppliesItsSettings)
{
    // More notes than the take holds, as a long recording saved by a newer version might carry:
    // the state passes the check and its settings are used.
    TemporaryFolder folder;
    const double rate = 16000.0;
    writeAudio (folder.file ("tune.wav"), { lumtest::melody ({ { -1, 0.2 }, { 62, 0.5 }, { -1, 0.2 } }, rate) }, rate);

    juce::ValueTree state ("LumMIDIState");
    juce::ValueTree threshold ("PARAM");
    // setProperty returns the tree itself, which lets the calls be chained. The null argument
    // means that no undo manager records the change.
    threshold.setProperty ("id", "threshold", nullptr).setProperty ("value", -30.0, nullptr);
    state.appendChild (threshold, nullptr);
    juce::ValueTree take ("Take");
    // Each note lasts a quarter beat and starts half a beat after the one before, so none overlap:
    // 0 to 0.25, 0.5 to 0.75 and so on. The pitches cycle through 60 to 71.
    for (int i = 0; i < 70000; ++i)
    {
        juce::ValueTree note ("Note");
        note.setProperty ("pitch", 60 + i % 12, nullptr).setProperty ("velocity", 0.5, nullptr);
        note.setProperty ("startBeat", i * 0.5, nullptr).setProperty ("lengthBeats", 0.25, nullptr);
        take.appendChild (note, nullptr);
    }
    state.appendChild (take, nullptr);
    juce::FileOutputStream out (folder.file ("big.state"));
    ASSERT_TRUE (out.openedOk());
    state.writeToStream (out);
    // The stream is still open when the child reads the file, so its buffered bytes must be
    // written out first.
    out.flush();

    const auto run = runRender ({ folder.path ("tune.wav"), "--notes", "--quiet", "--show-settings", "--state",
                                  folder.path ("big.state") });
    EXPECT_EQ (run.exitCode, 0) << run.err;
    EXPECT_NE (settingsLine (run.err).find ("threshold=-30"), std::string::npos) << run.err;
}

} // namespace

namespace
{
using Bytes = std::vector<std::uint8_t>;

// Takes int values so that characters and numbers such as 0x81 can stand in one list; each is cut
// to its low eight bits.
Bytes bytes (std::initializer_list<int> values)
{
    Bytes b;
    for (const auto v : values)
        b.push_back ((std::uint8_t) v);
    return b;
}

// The left operand is a copy that grows and is returned, so a shared block such as root can be
// used again and again.
Bytes operator+ (Bytes a, const Bytes& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}

// A node type or property name as the tree writes it: its text and a zero byte.
Bytes text (const std::string& s)
{
    // The text must not hold a zero byte itself, since a reader would take that as the end of the
    // name. text ("a") gives the two bytes 0x61 and 0.
    Bytes b (s.begin(), s.end());
    b.push_back (0);
    return b;
}

// A block that starts with this has the right root type, so a refusal must come from what follows
// it.
const Bytes root = text ("LumMIDIState");

// Written by the tree's own code, so the layout is valid. The bytes are copied because the stream
// frees its memory on return.
Bytes treeBytes (const juce::ValueTree& tree)
{
    juce::MemoryOutputStream out;
    tree.writeToStream (out);
    const auto* data = static_cast<const std::uint8_t*> (out.getData());
    return Bytes (data, data + out.getDataSize());
}

// A state holding one "PARAM" entry and nothing else.
Bytes onlySetting (const char* id, const juce::var& value)
{
    // The value keeps its type when written: true is stored as a switch and 1.0 as a number, which
    // the two align cases rely on.
    juce::ValueTree state ("LumMIDIState");
    juce::ValueTree parameter ("PARAM");
    parameter.setProperty ("id", id, nullptr).setProperty ("value", value, nullptr);
    state.appendChild (parameter, nullptr);
    return treeBytes (state);
}

// `levels` nodes, each the only child of the one before.
Bytes nested (int levels)
{
    // After its name, each node has a property count and a child count. A count is stored as a
    // length byte and then the value, and zero is a single 0. So 0, 1, 1 means no properties and
    // one child, and 0, 0 means no properties and no children, which ends the chain.
    Bytes b;
    for (int level = 0; level < levels; ++level)
        b = b + (level == 0 ? root : text ("n")) + (level + 1 < levels ? bytes ({ 0, 1, 1 }) : bytes ({ 0, 0 }));
    return b;
}

Bytes rootWithChildren (int children)
{
    // The child count is written as three bytes, lowest first, so it must stay below 2^24; 262144
    // becomes 0, 0, 4. Each child takes four bytes, so that many children need just 1 MiB and stay
    // well under the size limit, leaving the number of entries as the reason.
    auto b = root + bytes ({ 0, 3, children & 0xff, (children >> 8) & 0xff, (children >> 16) & 0xff });
    const auto child = text ("n") + bytes ({ 0, 0 });
    for (int i = 0; i < children; ++i)
        b.insert (b.end(), child.begin(), child.end());
    return b;
}

// The test looks at make first, then at reason, then at setting. The folder case can therefore
// leave its reason empty without being taken for a file that is used.
struct StateFileCase
{
    const char* name;
    std::function<Bytes()> make; // none: the path is a folder
    int exitCode;
    std::string reason;       // after "'PATH' "; empty: the file is used
    std::string setting = {}; // for a used file: one of the settings it gives
};

const std::string notAState = "is not a LumMIDI state file (saved with Options > Save current state...): ";

TEST (RenderStateFile, EachVerdictGivesItsOwnReasonAndAFileWithOneSettingIsUsed)
{
    TemporaryFolder folder;
    const double rate = 16000.0;
    writeAudio (folder.file ("tune.wav"), { lumtest::melody ({ { -1, 0.2 }, { 62, 0.5 }, { -1, 0.2 } }, rate) }, rate);

    const std::vector<StateFileCase> cases {
        { "text",
          [] {
              // These 14 bytes are longer than the root's name with its zero byte, which takes 13,
              // so the block cannot be taken for a shortened state.
              return bytes ({ 'l', 'a', ' ', 'l', 'a', ' ', 'l', 'a', ' ', 'l', 'a', ' ', 'l', 'a' });
          },
          3, notAState + "it does not start like one" },
        { "the root's type and nothing more", [] { return root; }, 3,
          notAState + "it is cut short (a name, count or value runs past its end)" },
        { "a negative property count",
          [] {
              // The top bit of the length byte marks a negative number and the other bits give its
              // length, so 0x81, 1 reads as -1 properties. The last 0 is the child count.
              return root + bytes ({ 0x81, 1, 0 });
          },
          3, notAState + "it holds a count that its bytes cannot hold" },
        { "a property name that is not UTF-8",
          [] {
              // One property whose name is the byte 0xff, which never occurs in UTF-8. A valid
              // value and child count follow, so the name is the only defect.
              return root + bytes ({ 1, 1 }) + text ("\xff") + bytes ({ 1, 1, 2, 0 });
          },
          3, notAState + "it holds an empty name or one that is not UTF-8 text" },
        { "a value of an unknown kind",
          [] {
              // Built like the case above but with a good name and the kind byte 7 in place of 2;
              // the length and child count are still right.
              return root + bytes ({ 1, 1 }) + text ("a") + bytes ({ 1, 1, 7, 0 });
          },
          3, notAState + "it holds a value of a kind a state never holds" },
        { "nine levels of nodes", [] { return nested (9); }, 3, notAState + "it is nested deeper than any state" },
        { "262145 nodes", [] { return rootWithChildren (262144); }, 3,
          notAState + "it holds more entries than any state" },
        { "16 MiB and one byte, a usable state at its start",
          []
          {
              // The zeros added behind a usable state bring it to 16777217 bytes, so the size
              // alone can be the reason for refusing it.
              auto b = onlySetting ("threshold", -30.0);
              b.resize ((16u << 20) + 1, 0);
              return b;
          },
          3, notAState + "it is larger than any state (16 MB)" },
        { "a setting no parameter has", [] { return onlySetting ("loudness", 3.0); }, 3,
          "is a LumMIDI state file but holds nothing LumMIDI uses: no setting it knows, no note" },
        { "a folder", {}, 3, "" },
        { "only the align switch, as a switch", [] { return onlySetting ("align", true); }, 0, "", "align=on" },
        { "only the align switch, as a number", [] { return onlySetting ("align", 1.0); }, 0, "", "align=on" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = folder.file ("case.state");
        // All cases share one path. What the last case left has to go first, be it a file or a
        // folder, or the next could not be put in its place.
        file.deleteRecursively();
        if (c.make)
        {
            const auto b = c.make();
            ASSERT_TRUE (file.replaceWithData (b.data(), b.size()));
        }
        else
        {
            ASSERT_TRUE (file.createDirectory());
        }

        const auto run = runRender ({ folder.path ("tune.wav"), "--notes", "--quiet", "--show-settings", "--state",
                                      file.getFullPathName().toStdString() });
        EXPECT_EQ (run.exitCode, c.exitCode) << run.err;
        const auto shown = "'" + file.getFullPathName().toStdString() + "'";
        // The refusals are compared with the whole of standard error, so no settings line may be
        // printed beside them although --show-settings is given.
        if (! c.make)
            EXPECT_EQ (run.err, "lummidi-render: error: cannot read the state file " + shown + ": it is a folder\n");
        else if (! c.reason.empty())
            EXPECT_EQ (run.err, "lummidi-render: error: " + shown + " " + c.reason + "\n");
        else
            EXPECT_NE (settingsLine (run.err).find (c.setting), std::string::npos) << run.err;
    }
}
} // namespace
