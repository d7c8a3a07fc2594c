// --state with every hostile and fuzzed state block we keep: the tool ends promptly and either
// refuses the file with a one-line reason (exit 3) or renders with exactly the settings the app
// would have after loading the same block.

#include "RenderSupport.h"
#include "Settings.h"
#include "Signals.h"
#include "StateBlockCheck.h"

#include "LumMIDIProcessor.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using namespace rendertest;

constexpr double promptSeconds = 5.0;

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

bool isFiniteNumber (const juce::var& v)
{
    return (v.isInt() || v.isInt64() || v.isDouble()) && std::isfinite ((double) v);
}

// What the app does with the block: refuses it, or ends up with these settings. The tool
// refuses in one more case, a block the app would load without anything to use.
struct AppVerdict
{
    bool wellFormed = false;
    bool usable = false;
    std::string settings; // as --show-settings prints them
};

AppVerdict appVerdict (const juce::MemoryBlock& block)
{
    AppVerdict verdict;
    verdict.wellFormed = StateBlockCheck::isWellFormed (block.getData(), block.getSize());
    if (! verdict.wellFormed)
        return verdict;

    LumMIDIProcessor app;
    const auto tree = juce::ValueTree::readFromData (block.getData(), block.getSize());
    for (const auto& child : tree)
        if (child.hasType ("PARAM") && child["id"].isString()
            && app.parameters.getParameter (child["id"].toString()) != nullptr
            && (isFiniteNumber (child["value"]) || child["value"].isBool()))
            verdict.usable = true;

    app.setStateInformation (block.getData(), (int) block.getSize());
    verdict.usable = verdict.usable || ! app.snapshot().notes.empty();
    lumrender::switchOffAudioOutput (app);
    verdict.settings = lumrender::describeSettings (app).toStdString();
    return verdict;
}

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
    TemporaryFolder folder;
    const double rate = 16000.0;
    writeAudio (folder.file ("tune.wav"), { lumtest::melody ({ { -1, 0.2 }, { 62, 0.5 }, { -1, 0.2 } }, rate) }, rate);

    const auto files = stateFixtures();
    ASSERT_GE (files.size(), 56u);

    int refused = 0, applied = 0, emptyRefused = 0;
    for (const auto& file : files)
    {
        SCOPED_TRACE (file.getFullPathName().toStdString());
        juce::MemoryBlock block;
        ASSERT_TRUE (file.loadFileAsData (block));
        const auto expected = appVerdict (block);

        ChildOptions options;
        options.arguments = { folder.path ("tune.wav"), "--notes", "--quiet",
                              "--show-settings",        "--state", file.getFullPathName().toStdString() };
        options.timeoutSeconds = 2.0 * promptSeconds;
        const auto run = runChild (options);
        EXPECT_FALSE (run.timedOut);
        EXPECT_LT (run.seconds, promptSeconds);

        if (! expected.wellFormed || ! expected.usable)
        {
            EXPECT_EQ (run.exitCode, 3) << run.err;
            EXPECT_EQ (std::count (run.err.begin(), run.err.end(), '\n'), 1) << run.err; // one line
            EXPECT_NE (run.err.find (expected.wellFormed ? "holds nothing LumMIDI uses"
                                                         : "is not a LumMIDI state file"),
                       std::string::npos)
                << run.err;
            EXPECT_TRUE (run.out.empty());
            ++refused;
            emptyRefused += expected.wellFormed ? 1 : 0;
        }
        else
        {
            EXPECT_TRUE (run.exitCode == 0 || run.exitCode == 6) << run.err;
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
    threshold.setProperty ("id", "threshold", nullptr).setProperty ("value", -30.0, nullptr);
    state.appendChild (threshold, nullptr);
    juce::ValueTree take ("Take");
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
    out.flush();

    const auto run = runRender ({ folder.path ("tune.wav"), "--notes", "--quiet", "--show-settings", "--state",
                                  folder.path ("big.state") });
    EXPECT_EQ (run.exitCode, 0) << run.err;
    EXPECT_NE (settingsLine (run.err).find ("threshold=-30"), std::string::npos) << run.err;
}

} // namespace
