// Take commands and the audio that carries them out: a command acts while the audio it was given
// to runs, or is refused at once; nothing waits for audio to come back. And one step back for a
// take that New take, a new recording, a loaded state or a reset replaced.

#include "ProcessorTestKit.h"

#include <gtest/gtest.h>

using namespace proctest;

namespace
{
constexpr double rate = 48000.0;

// The last field is a note's length in beats: the third note starts at beat 2 and lasts 2, so the
// line ends at beat 4, the length holdMelody() gives the take.
const std::vector<Note> melody { { 60, 0.8f, 0.0, 1.0 }, { 64, 0.7f, 1.0, 1.0 }, { 67, 0.9f, 2.0, 2.0 } };

// Reduces a take to its pitches in stored order. Comparing two results catches a lost, added or
// reordered note, but not a changed start, length or velocity.
std::vector<int> pitchesOf (const LumMIDIProcessor::TakeSnapshot& take)
{
    std::vector<int> pitches;
    for (const auto& n : take.notes)
        pitches.push_back (n.pitch);
    return pitches;
}

// Written out by hand, so a change to the notes in melody has to be made here too.
const std::vector<int> melodyPitches { 60, 64, 67 };

// A processor driven like a device that can be absent, start and stop.
struct Device : OwnedProcessor, lumtest::ProcessorDriver
{
    // Bases are built in the order they are listed, so OwnedProcessor has to come before
    // ProcessorDriver: the driver's constructor is handed *processor. Nothing is prepared here, so
    // a new Device has no audio until start().
    Device() : lumtest::ProcessorDriver (*processor, 2, 512) {}

    // May be called again with no stop() between; the tests use that as a device restart.
    void start() { prepare (rate); }
    void stop() { processor->releaseResources(); }
    // Each pass is one processed block, so run (3) raises processedBlocks() by 3. The default four
    // blocks are 2048 samples, about 43 ms at 48000 Hz, which gives pending commands blocks to act
    // in.
    void run (int blocks = 4)
    {
        for (int i = 0; i < blocks; ++i)
            silence (512);
    }
    void holdMelody() { Probe::loadTake (*processor, melody, 4.0, 120.0); }
};

// Everything a user can click, as the editor calls it.
enum class Click
{
    record,
    play,
    newTake
};

// The result of startRecording() is dropped, so a caller sees a refusal only in a later snapshot.
// There is no default branch: a new Click value does nothing until it gets a case.
void clickOn (LumMIDIProcessor& p, Click click)
{
    switch (click)
    {
        case Click::record: p.startRecording(); break;
        case Click::play: p.setPlaying (true); break;
        case Click::newTake: p.clearTake(); break;
    }
}
} // namespace

//==============================================================================
TEST (AudioSession, CommandsThatNeedTheAudioThreadAreRefusedWhileNoAudioRuns)
{
    struct Case
    {
        const char* name;
        void (*arrange) (Device&); // leaves the device without running audio
    };
    const Case cases[] {
        { "no device yet", [] (Device&) {} },
        { "device stopped",
          [] (Device& d)
          {
              d.start();
              d.run();
              d.stop();
          } },
        { "device stopped twice",
          [] (Device& d)
          {
              d.start();
              d.run();
              d.stop();
              // Released a second time with no start between, which has to leave the same state as
              // one stop.
              d.stop();
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Device device;
        c.arrange (device);
        // Loaded after the device is gone, so that a refused Record has a take it could wrongly
        // replace.
        device.holdMelody();
        EXPECT_FALSE (device.processor->isAudioRunning());

        EXPECT_FALSE (device.processor->startRecording()) << "refused at once";
        // Nothing is checked on this line; that Play was refused shows further down, in
        // take.playing once blocks run again.
        device.processor->setPlaying (true);

        // Audio comes back: nothing clicked before it runs.
        device.start();
        EXPECT_TRUE (device.processor->isAudioRunning());
        // A command that had been kept instead of refused would act in these blocks, before the
        // snapshot is taken.
        device.run();
        const auto take = device.snapshot();
        EXPECT_FALSE (take.recording);
        EXPECT_FALSE (take.playing);
        EXPECT_EQ (pitchesOf (take), melodyPitches) << "the take is unchanged";
    }
}

TEST (AudioSession, NoCommandGivenBeforeAStartRunsAfterIt)
{
    // Clicks accepted while audio ran, but not yet carried out when the device stopped (or
    // restarted without stopping, as a device does when its settings change).
    struct Case
    {
        const char* name;
        Click click;
        bool stopBetween;
    };
    const Case cases[] {
        { "Record, then stop and start", Click::record, true },
        { "Play, then stop and start", Click::play, true },
        { "New take, then stop and start", Click::newTake, true },
        { "Record, then a restart", Click::record, false },
        { "Play, then a restart", Click::play, false },
        { "New take, then a restart", Click::newTake, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Device device;
        device.start();
        device.holdMelody();
        device.run();

        // No block may run between this click and the stop or start below. One block would carry
        // the command out, and the case would no longer test a pending one.
        clickOn (*device.processor, c.click);
        if (c.stopBetween)
            device.stop();
        // For the cases with stopBetween false this is a second start() in a row.
        device.start();
        device.run();

        const auto take = device.snapshot();
        // The same three checks serve every click: a leftover Record shows in recording, a
        // leftover Play in playing, and a leftover New take in the missing pitches.
        EXPECT_FALSE (take.recording);
        EXPECT_FALSE (take.playing);
        EXPECT_EQ (pitchesOf (take), melodyPitches);
    }
}

TEST (AudioSession, ADeviceThatStopsMidRecordingKeepsWhatWasRecordedAndRecordsNothingByItself)
{
    Device device;
    device.start();
    ASSERT_TRUE (device.processor->startRecording());
    device.run (1);
    // The device feeds only silence, so the notes are put into the running recording by hand. The
    // block before this carries out the Record command first.
    Probe::fillRecording (*device.processor, 3);
    device.run (20);
    const auto before = device.snapshot();
    // Asserted, since without a running recording of three notes the checks after the stop would
    // prove nothing.
    ASSERT_TRUE (before.recording);
    ASSERT_EQ (before.notes.size(), 3u);

    device.stop();
    // Read with no block after the stop, so the end of the recording has to show without the audio
    // thread's help.
    const auto stopped = device.snapshot();
    EXPECT_FALSE (stopped.recording) << "stopping the device ends the recording";
    EXPECT_EQ (stopped.notes.size(), 3u);

    device.processor->stopRecording(); // what a click on Stop does now
    device.start();
    device.run (20);
    const auto after = device.snapshot();
    EXPECT_FALSE (after.recording);
    EXPECT_EQ (after.notes.size(), 3u);
    // Compared with the take as it stood after the stop: the 20 silent blocks since the restart,
    // about 213 ms, must not lengthen it.
    EXPECT_DOUBLE_EQ (after.lengthBeats, stopped.lengthBeats);
}

// Stop clicked while no audio runs finds nothing to stop; it must not wait for the next start
// and end the first recording made after it.
TEST (AudioSession, AStopClickedWithoutAudioDoesNotEndTheNextRecording)
{
    Device device;
    device.start();
    device.run();
    device.stop();

    device.processor->stopRecording();
    device.start();
    ASSERT_TRUE (device.processor->startRecording());
    // Two blocks, so that a Stop left over from before the start would have acted by the time
    // recording is read.
    device.run (2);
    EXPECT_TRUE (device.snapshot().recording);
}

TEST (AudioSession, NewTakeWithoutAudioEmptiesTheTakeAtOnceAndForGood)
{
    Device device;
    device.start();
    device.holdMelody();
    // Blocks run with the melody loaded before the device stops, so the take being cleared is one
    // that audio has already run with.
    device.run();
    device.stop();

    device.processor->clearTake();
    EXPECT_TRUE (device.snapshot().notes.empty()) << "shown at once, with no block";

    device.start();
    device.run();
    EXPECT_TRUE (device.snapshot().notes.empty()) << "and applied when audio starts";
    // Reads the notes through Probe as well, so the test does not rest on the snapshot alone.
    EXPECT_TRUE (Probe::liveNotes (*device.processor).empty());
}

TEST (AudioSession, TheBlockCountMovesOnlyWhileBlocksRun)
{
    Device device;
    EXPECT_EQ (device.processor->processedBlocks(), 0u);
    device.start();
    // Preparing counts nothing, and stopping below neither counts nor resets: the readings go 0,
    // 0, 3, 3.
    EXPECT_EQ (device.processor->processedBlocks(), 0u);
    device.run (3);
    EXPECT_EQ (device.processor->processedBlocks(), 3u);
    device.stop();
    EXPECT_EQ (device.processor->processedBlocks(), 3u);
}

//==============================================================================
TEST (LastTake, NewTakeAndARecordingOverATakeCanBeUndone)
{
    struct Case
    {
        const char* name;
        Click click;
        // False only goes with New take: Record is refused without audio, so it would replace
        // nothing.
        bool audio;
        bool recordAgain = false; // Record pressed once more during the recording
    };
    const Case cases[] {
        { "New take", Click::newTake, true },
        { "New take without audio", Click::newTake, false },
        { "Record over the take", Click::record, true },
        { "Record over the take, and Record again while recording", Click::record, true, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Device device;
        device.start();
        device.holdMelody();
        device.run();
        if (! c.audio)
            device.stop();

        // Loading the melody through Probe over the empty take leaves nothing to bring back, so
        // whatever is kept later comes from the click.
        EXPECT_FALSE (device.processor->canBringBackLastTake());
        clickOn (*device.processor, c.click);
        if (c.audio)
            device.run();
        if (c.click == Click::record)
        {
            // Two notes make the new take differ from an empty one; the EXPECT_NE below makes sure
            // it differs from the melody too.
            Probe::fillRecording (*device.processor, 2);
            if (c.recordAgain)
            {
                // Ignored by the recording; the take it replaced stays the one kept.
                device.processor->startRecording();
                device.run();
            }
            // The recording has to end before the step back, which is refused while one runs.
            device.processor->stopRecording();
            device.run();
        }

        const auto replacing = pitchesOf (device.snapshot());
        EXPECT_NE (replacing, melodyPitches);
        ASSERT_TRUE (device.processor->canBringBackLastTake());

        ASSERT_TRUE (device.processor->bringBackLastTake());
        EXPECT_EQ (pitchesOf (device.snapshot()), melodyPitches) << "visible at once";
        if (! c.audio)
            device.start();
        device.run();
        const auto back = device.snapshot();
        ASSERT_EQ (pitchesOf (back), melodyPitches) << "and the take the audio thread holds";
        EXPECT_DOUBLE_EQ (back.lengthBeats, 4.0);
        // pitchesOf() drops the timing, so one length is checked here: the third note's 2 beats.
        EXPECT_EQ (back.notes[2].lengthBeats, 2.0);
        EXPECT_FALSE (back.recording || back.playing);

        // The take it replaced is kept in its place, the empty one too: a second step back
        // undoes the first.
        ASSERT_TRUE (device.processor->bringBackLastTake());
        device.run();
        EXPECT_EQ (pitchesOf (device.snapshot()), replacing);
        // Now the melody is the kept take again, so stepping back never runs out.
        EXPECT_TRUE (device.processor->canBringBackLastTake());
    }
}

// Options > Load a saved state... and Reset to default state keep the take they replace, as New
// take does; the parameters are the state's, or the defaults. With or without audio.
TEST (LastTake, ALoadedStateOrAResetKeepsTheTakeItReplaces)
{
    // Builds the state in a processor of its own, which is gone when the bytes are returned, so a
    // state reaches the tested device only through setStateInformation().
    const auto stateWith = [] (const std::vector<Note>& notes, float threshold)
    {
        OwnedProcessor other;
        Probe::loadTake (*other.processor, notes, 2.0, 100.0);
        // setValueNotifyingHost() takes a value from 0 to 1, so a threshold such as -30 is
        // converted with the parameter's own range first.
        other.processor->parameters.getParameter ("threshold")
            ->setValueNotifyingHost (other.processor->parameters.getParameter ("threshold")->convertTo0to1 (threshold));
        juce::MemoryBlock bytes;
        other.processor->getStateInformation (bytes);
        return bytes;
    };
    const auto saved = stateWith ({ { 72, 0.5f, 0.0, 1.0 }, { 74, 0.5f, 1.0, 1.0 } }, -30.0f);
    // Only the notes match the device's take: this one is saved with 2.0 and 100.0 where
    // holdMelody() uses 4.0 and 120.0. It is still expected to leave nothing to bring back.
    const auto sameTake = stateWith (melody, -30.0f);

    struct Case
    {
        const char* name;
        // A std::function and not a plain function pointer, because the lambdas that load a state
        // capture its bytes by reference.
        std::function<void (LumMIDIProcessor&)> replace;
        std::vector<int> replacedBy;
        float threshold;
        bool kept;
    };
    // Read from a fresh processor, so the test follows the default if it changes. The value is
    // copied before the temporary processor goes.
    const auto defaultThreshold = OwnedProcessor().processor->values.thresholdDb();
    const Case cases[] {
        { "a loaded state",
          [&] (LumMIDIProcessor& p) { p.setStateInformation (saved.getData(), (int) saved.getSize()); },
          { 72, 74 },
          -30.0f,
          true },
        { "a reset", [] (LumMIDIProcessor& p) { p.resetToDefaults(); }, {}, defaultThreshold, true },
        { "a state with the same notes",
          [&] (LumMIDIProcessor& p) { p.setStateInformation (sameTake.getData(), (int) sameTake.getSize()); },
          melodyPitches, -30.0f, false },
    };

    for (const auto audio : { true, false })
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::string (c.name) + (audio ? ", audio runs" : ", no audio"));
            Device device;
            device.start();
            device.holdMelody();
            // 0.9 is on the 0 to 1 scale. The replacement has to overwrite it with the state's -30
            // or with the default.
            device.processor->parameters.getParameter ("threshold")->setValueNotifyingHost (0.9f);
            device.run();
            if (! audio)
                device.stop();

            // Taken after the setup, so only the replacement counts: one more when the old take is
            // kept, no change when the notes are the same.
            const auto changes = device.processor->stepBackChanges();
            c.replace (*device.processor);
            if (audio)
                device.run();
            EXPECT_EQ (pitchesOf (device.snapshot()), c.replacedBy);
            EXPECT_FLOAT_EQ (device.processor->values.thresholdDb(), c.threshold);
            EXPECT_EQ (device.processor->canBringBackLastTake(), c.kept);
            EXPECT_EQ (device.processor->stepBackChanges(), changes + (c.kept ? 1u : 0u));
            if (! c.kept)
                continue;

            // Tells the two origins of a kept take apart: false after a replacement, true once
            // bringBackLastTake() has exchanged the takes.
            EXPECT_FALSE (device.processor->lastStepBackWasSwap());
            ASSERT_TRUE (device.processor->bringBackLastTake());
            if (! audio)
                device.start();
            device.run();
            EXPECT_EQ (pitchesOf (device.snapshot()), melodyPitches);
            EXPECT_TRUE (device.processor->lastStepBackWasSwap());
        }
    }
}

TEST (LastTake, AStepBackSwapsTheTwoTakes)
{
    Device device;
    device.start();
    device.holdMelody();
    device.run();
    ASSERT_TRUE (device.processor->startRecording());
    device.run();
    Probe::fillRecording (*device.processor, 2);
    device.processor->stopRecording();
    device.run();
    // Read back, not written out, because fillRecording() chooses the notes.
    const auto second = pitchesOf (device.snapshot());

    // The recording is the current take at first, so the steps give the melody, the recording,
    // then the melody again.
    for (const auto& expected : { melodyPitches, second, melodyPitches })
    {
        ASSERT_TRUE (device.processor->bringBackLastTake());
        device.run();
        EXPECT_EQ (pitchesOf (device.snapshot()), expected);
    }
}

TEST (LastTake, NothingToBringBack)
{
    struct Case
    {
        const char* name;
        void (*arrange) (Device&);
    };
    // An empty take that is replaced is not kept, and a refused command keeps nothing. This
    // differs from a step back, which does keep an empty take.
    const Case cases[] {
        { "a fresh processor", [] (Device&) {} },
        { "New take on an empty take",
          [] (Device& d)
          {
              d.processor->clearTake();
              d.run();
          } },
        { "a recording over an empty take",
          [] (Device& d)
          {
              d.processor->startRecording();
              d.run();
              // Only silence was fed, so this recording ends without notes.
              d.processor->stopRecording();
              d.run();
          } },
        { "a reset of an empty take",
          [] (Device& d)
          {
              d.processor->resetToDefaults();
              d.run();
          } },
        { "a refused recording",
          [] (Device& d)
          {
              // A take is loaded here so that a refused Record has something it could wrongly set
              // aside.
              d.holdMelody();
              d.stop();
              d.processor->startRecording();
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Device device;
        device.start();
        device.run();
        c.arrange (device);
        // The melody's pitches in the refused case and none in the others; a failed step back must
        // leave them as they are.
        const auto before = pitchesOf (device.snapshot());
        EXPECT_FALSE (device.processor->canBringBackLastTake());
        EXPECT_FALSE (device.processor->bringBackLastTake());
        EXPECT_EQ (pitchesOf (device.snapshot()), before);
    }
}

TEST (LastTake, NotWhileRecording)
{
    Device device;
    device.start();
    device.holdMelody();
    device.run();
    ASSERT_TRUE (device.processor->startRecording());
    // Record acts only once a block runs, so the replaced take and the recording flag are read
    // after this.
    device.run();
    ASSERT_TRUE (device.snapshot().recording);
    // This says that a take is kept, not that it may be brought back now: it stays true while the
    // call below is refused.
    ASSERT_TRUE (device.processor->canBringBackLastTake());
    EXPECT_FALSE (device.processor->bringBackLastTake());
    device.run();
    EXPECT_TRUE (device.snapshot().recording);
    EXPECT_TRUE (device.processor->canBringBackLastTake()) << "still there for after the recording";
}
