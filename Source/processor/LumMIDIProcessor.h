#pragma once

#include "OneThreadAtATime.h"
#include "Parameters.h"
#include "TakeHistory.h"
#include "TakeTypes.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace lum
{
struct MidiEventBuffer;
struct MidiParameters;
} // namespace lum

// The plug-in processor: runs the live voice-to-MIDI detection block by block and coordinates
// its parts, the take recorder and player, the preview instrument and the state codec. It writes
// no files: whoever wants the take on disk writes a snapshot of it through the files layer.
//
// Threads, named the same way at every member below:
//   - audio thread: the one thread at a time that runs prepareToPlay, processBlock,
//     processBlockBypassed and releaseResources (a host never overlaps them; debug builds check
//     it). A device's or a host's audio thread; for a private processor (a dropped file's
//     transcription, each worker of lummidi-render's batch mode) the thread that renders it. It
//     never allocates, locks or waits.
//   - a control thread — any one non-audio thread, several for commands: the take commands,
//     reset(), snapshot(), getStateInformation and the step back's questions may come from
//     several at once (the window's message thread, a host's threads, a renderer); the calls
//     that replace the take (setStateInformation, resetToDefaults, replaceTake,
//     bringBackLastTake) come from one at a time (debug builds check it). A renderer is its
//     private processor's control thread too, between the blocks it runs.
//   - message thread: only the latency timer, which JUCE runs there (the editor, made through
//     the factory, is the app layer's).
// The audio thread and the control threads meet only in atomics, the command ring, the published
// take and the restore mailbox.
class LumMIDIProcessor final : public juce::AudioProcessor, private juce::Timer
{
public:
    static constexpr int maxNotes = lum::maxTakeNotes;

    // The processor analyses its input in chunks of this many samples, counted from the start of
    // each block: an offline run that feeds it from a file maps channels chunk by chunk too.
    static constexpr int chunkSamples = 2048;

    // "Align live MIDI": the live stream leaves this long after the voice made each event, and
    // the host is told so. It is the smallest whole number of milliseconds that covers the
    // detection delay of 99% of the note-ons of the accuracy benchmark's recorded voices (173
    // note-ons: median 96 ms, 95% within 178 ms, 99% within 312 ms; after silence the median is
    // 31 ms, at legato changes 99 ms). An event decided later still leaves as soon as it is known.
    static constexpr double alignedLatencyMs = 312.0;
    static int alignedLatencySamples (double sampleRate) noexcept;

    using Note = lum::TakeNote;
    using TakeSnapshot = lum::TakeSnapshot;

    LumMIDIProcessor();
    ~LumMIDIProcessor() override;

    static juce::AudioProcessorValueTreeState::ParameterLayout layout();

    // The window is not part of this layer: the app layer installs the function that makes it,
    // before it creates a processor. Without one (the command-line tools) there is no editor.
    using EditorFactory = juce::AudioProcessorEditor* (*) (LumMIDIProcessor&);
    static void setEditorFactory (EditorFactory factory) noexcept;

    //==============================================================================
    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    void processBlockBypassed (juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlockBypassed;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    void reset() override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destination) override;
    void setStateInformation (const void* data, int size) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    //==============================================================================
    // Control threads, several at once: take commands and a consistent copy of the take.
    // Starting a recording or playback needs running audio: without it they are refused at once
    // (startRecording returns false) and nothing waits for audio to come back. New take works
    // either way: without audio the empty take goes the way a loaded take goes.
    bool startRecording();
    void stopRecording();
    void clearTake();
    void setPlaying (bool play);
    TakeSnapshot snapshot() const;

    // Any thread: whether audio runs for the processor (started and not stopped since), and the
    // number of blocks processed so far, which a watcher sees move while audio really flows.
    bool isAudioRunning() const noexcept;
    std::uint32_t processedBlocks() const noexcept { return blocks_.load (std::memory_order_relaxed); }

    // Control threads: one step back (canBringBackLastTake from several at once, bringBackLastTake
    // from one at a time). The take that New take, a new recording, a loaded state or
    // a reset replaced is kept (one of them, until the next replaces it; an empty take replaces
    // nothing worth keeping); bringBackLastTake restores it the way a loaded take is restored and
    // keeps the take it replaces instead, the empty take too, so every call swaps the two.
    // Refused while recording.
    bool canBringBackLastTake() const { return history_.canBringBack(); }
    bool bringBackLastTake();

    // Control threads, several at once: the take bringBackLastTake would bring back now, for a
    // window to name it. `earlier` tells whether it is the take that was replaced (true) or the
    // one a step back replaced in its turn, the newer of the two (false).
    using KeptTake = lum::TakeHistory::Kept;
    KeptTake keptTake() const { return history_.kept(); }

    // Any thread: how many times the step back changed (a take kept, or the two swapped), and
    // whether the last change was a swap. A window follows changes it did not make itself (a
    // menu, a loaded state) with them, so that what it says about the step back stays true.
    std::uint32_t stepBackChanges() const noexcept { return history_.changes(); }
    bool lastStepBackWasSwap() const noexcept { return history_.lastChangeWasSwap(); }

    // One control thread at a time: every parameter back to its default and an empty take, the
    // way a fresh processor starts; the replaced take is kept for bringBackLastTake. A running
    // recording or playback ends.
    void resetToDefaults();

    // One control thread at a time: replaces the take with one made elsewhere (a transcribed
    // recording), the way a loaded take is restored; the parameters stay as they are. The take it
    // replaces is kept for bringBackLastTake. Refused (false) while recording.
    bool replaceTake (const TakeSnapshot& take);

    // Any thread: the delay, in samples, that the live MIDI and the audio output carry now
    // (0 with "Align live MIDI" off); written by the audio thread. The host is told it at the
    // next prepareToPlay or, by the message thread's timer, within a tenth of a second of a change.
    int liveLatencySamples() const noexcept { return liveLatency_.load (std::memory_order_relaxed); }

    // Any thread: whether notes that may wait ("Align notes to the voice", "Align live MIDI") are
    // decided with look-ahead (the default) or the live way, placed where they were sung all the
    // same; the latter is there to compare the two. Applies from the next block.
    void setLookAheadDecisions (bool on) noexcept { lookAheadAllowed_.store (on, std::memory_order_relaxed); }

    // Message thread: tells the host the delay the output carries now, if it changed.
    void reportLatency();

    // Any thread: the bend range in semitones that the live MIDI, playback and exports use now;
    // 0 while "Pitch bend" is off.
    int bendSemitones() const noexcept;

    // Any thread: the tempo a recording started now would be made at, the host's tempo when it
    // gave one in the last block while audio runs, else the "tempo" parameter.
    double recordingTempo() const noexcept;

    // Any thread: this instance's own id, fixed when it is made; it names what belongs to this
    // instance alone, such as its drag file.
    const juce::String& instanceId() const noexcept { return instanceID_; }

    //==============================================================================
    // The parameter store: set by a host, the window or a state load on their threads; the audio
    // thread only reads the values' atomics (through `values`). Its tree is copied and replaced
    // by control threads under the store's own lock; its timer and its attachments' listeners
    // run on the message thread.
    juce::AudioProcessorValueTreeState parameters;
    const lum::params::Values values { parameters };

    // Written by the audio thread at the end of each block; read on any thread (the window's
    // meters, on the message thread).
    std::atomic<float> inputDb { -120.0f };
    std::atomic<float> detectedPitch { -1.0f };
    std::atomic<float> confidence { 0.0f };

private:
    friend struct LumMIDIProcessorProbe; // read-only access to the parts for the tests

    static constexpr int maxBlockMessages = 4096; // MIDI messages written per block

    // Block processing (audio thread).
    double hostTempo() const noexcept;             // 0 when the host gives none
    double tempoWith (double host) const noexcept; // a recording's tempo: the host's, else the parameter
    lum::MidiParameters engineSettings (bool suppress) const noexcept;
    int chosenBendRange() const noexcept; // "Bend range" in semitones, whether pitch bend is on or not
    int loudestChannel (const juce::AudioBuffer<float>& audio, int analysable, int start, int count,
                        float gain) const noexcept;
    void fillAnalysisSamples (const juce::AudioBuffer<float>& audio, int channel, int analysable, int start, int count,
                              float gain) noexcept;
    void handleRequests (lum::MidiEventBuffer& prefix, bool& suppress, double tempo) noexcept;
    void recoverFromEventOverflow (lum::MidiEventBuffer& events, lum::MidiEventBuffer& scratch) noexcept;
    void writeMidi (juce::MidiBuffer& midi, const lum::MidiEventBuffer& events, int start, int count,
                    int& outgoing) noexcept;
    void renderChunk (juce::AudioBuffer<float>& audio, const lum::MidiEventBuffer& events, int start, int count,
                      float gain, int inputs, bool monitor, bool preview) noexcept;
    void stopEverything() noexcept;
    void applyRestore() noexcept;
    void followAlignmentSwitch() noexcept;
    const lum::MidiEventBuffer& toReceivers (const lum::MidiEventBuffer& events, int count) noexcept;
    void followLookAheadSwitch() noexcept;
    void decideAhead (int count, bool listening) noexcept;
    bool usesDecidedStream() const noexcept;
    void finishDecidedTake() noexcept;
    void panicLookAhead() noexcept;
    static void shareAdded (const lum::MidiEventBuffer& from, int before, lum::MidiEventBuffer& live,
                            lum::MidiEventBuffer& decided) noexcept;
    static void addAtStart (juce::MidiBuffer& midi, const lum::MidiEventBuffer& events) noexcept;
    void timerCallback() override { reportLatency(); }

    // Control threads. Hands a take to the audio thread through the restore mailbox (posters
    // serialise on its lock).
    void postTake (const TakeSnapshot& take);

    //==============================================================================
    // The parts (the engine, the take recorder and player, the preview instrument, the aligned
    // line and the look-ahead decoder with their buffers, the command ring and the restore
    // mailbox), made with the processor and kept behind it, so that its includers do not depend
    // on them: see LumMIDIProcessorParts.h for what each thread does with them.
    struct Parts;
    const std::unique_ptr<Parts> parts_;
    bool lookingAhead_ = false;                   // audio thread: the decoder runs
    std::atomic<bool> lookAheadAllowed_ { true }; // set by any thread, read by the audio thread
    std::atomic<int> liveLatency_ { 0 };          // written by the audio thread; read on any thread
    // Audio thread only.
    double rate_ = 48000.0;
    // Written by the audio thread; read on any thread.
    std::atomic<std::uint32_t> blocks_ { 0 };
    std::atomic<double> blockHostTempo_ { 0.0 }; // the host's tempo in the last block; 0 when none
    // The take the step back brings back: control threads, several at once; never the audio thread.
    lum::TakeHistory history_;
    bool bypassed_ = false; // audio thread: the host's last block was a bypassed one
    // Debug builds: one thread at a time inside the audio thread's calls, and inside the calls
    // that replace the take. Any thread.
    lum::OneThreadAtATime audioCalls_;
    lum::OneThreadAtATime takeReplacements_;
    juce::String instanceID_;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LumMIDIProcessor)
};
