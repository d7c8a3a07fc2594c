#pragma once

#include "MidiEngine.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

// The plug-in processor: live voice-to-MIDI detection, the take recorder and player, the
// preview instrument, state persistence and MIDI file export.
//
// Threads: processBlock, prepareToPlay and releaseResources run on the audio thread (the host
// never runs them at the same time) and never allocate, lock or wait. Everything the editor
// calls (snapshot, the commands, export, state) runs on the message thread and reaches the
// audio thread only through atomics, the command ring and the two versioned take mirrors.
class LumMIDIProcessor final : public juce::AudioProcessor
{
public:
    static constexpr int maxNotes = 8192;

    // One note of the take; velocity is the MIDI velocity divided by 127.
    struct Note
    {
        int pitch = 60;
        float velocity = 0.0f;
        double startBeat = 0.0;
        double lengthBeats = 0.0;
    };

    // A note whose fields can be read while the audio thread writes them; consistency comes
    // from the version counter of the mirror that holds it.
    struct AtomicNote
    {
        std::atomic<int> pitch { 60 };
        std::atomic<float> velocity { 0.0f };
        std::atomic<double> start { 0.0 };
        std::atomic<double> length { 0.0 };

        Note load() const noexcept;
        void store (Note n) noexcept;
    };

    // Versioned mirror of a take: version is odd while its one writer is inside a write window.
    struct PublishedTake
    {
        std::array<AtomicNote, maxNotes> notes;
        std::atomic<std::uint32_t> version { 0 };
        std::atomic<int> count { 0 };
        std::atomic<double> length { 0.0 };
        std::atomic<double> playhead { 0.0 };
        std::atomic<double> tempo { 120.0 };
        std::atomic<bool> recording { false };
        std::atomic<bool> playing { false };
        std::atomic<bool> overflow { false };
    };

    // The editor's plain copy of the take.
    struct TakeSnapshot
    {
        std::vector<Note> notes;
        double lengthBeats = 0.0;
        double playheadBeat = 0.0;
        double tempo = 120.0;
        bool recording = false;
        bool playing = false;
        bool overflow = false;
    };

    // One preview-instrument voice; there is one per MIDI note number.
    struct Voice
    {
        bool held = false;
        bool active = false;
        double phase = 0.0;
        float envelope = 0.0f;
        float velocity = 0.0f;
    };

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
    // Any thread: the raw value of parameter `index`, or `fallback` when it is not finite.
    float value (int index, float fallback) const noexcept;

    // Message thread: take commands and a consistent copy of the take.
    bool startRecording();
    void stopRecording();
    void clearTake();
    void setPlaying (bool play);
    TakeSnapshot snapshot() const;

    // Message thread: the take as a Standard MIDI File.
    bool exportMidi (const juce::File& file) const;
    juce::File dragMidiFile() const;

    //==============================================================================
    juce::AudioProcessorValueTreeState parameters;
    std::atomic<float> inputDb { -120.0f };
    std::atomic<float> detectedPitch { -1.0f };
    std::atomic<float> confidence { 0.0f };

private:
    friend struct LumMIDIProcessorProbe; // read-mostly access for the tests

    static constexpr int chunkSamples = 2048;     // analysis chunk, the size of input_
    static constexpr int maxBlockMessages = 4096; // MIDI messages written per block
    static constexpr int commandSlots = 64;       // capacity of the command ring

    // Block processing (audio thread).
    double captureTempo() const noexcept;
    lum::MidiParameters engineSettings (bool suppress) const noexcept;
    int loudestChannel (const juce::AudioBuffer<float>& audio, int analysable, int start, int count, float gain) const noexcept;
    void fillAnalysisSamples (const juce::AudioBuffer<float>& audio, int channel, int analysable, int start, int count, float gain) noexcept;
    void recordChunk (lum::MidiEventBuffer& events, int count) noexcept;
    void recoverFromEventOverflow (lum::MidiEventBuffer& events, lum::MidiEventBuffer& scratch) noexcept;
    void writeMidi (juce::MidiBuffer& midi, const lum::MidiEventBuffer& events, int start, int count, int& outgoing) noexcept;
    void renderChunk (juce::AudioBuffer<float>& audio, const lum::MidiEventBuffer& events, int start, int count,
                      float gain, int inputs, bool monitor, bool preview) noexcept;

    // Take recorder and player (audio thread, except enqueue).
    bool enqueue (int command);
    void handleRequests (lum::MidiEventBuffer& prefix, bool& suppress, double tempo) noexcept;
    void handleCommand (int command, lum::MidiEventBuffer& prefix, bool& suppress, double tempo) noexcept;
    void capture (const lum::MidiEventBuffer& events, double beatsPerSample) noexcept;
    void endHeldNote (int pitch, double beat, double beatsPerSample) noexcept;
    void advanceRecording (int count, double beatsPerSample) noexcept;
    void playbackEvents (int samples, lum::MidiEventBuffer& events) noexcept;
    void closeNotes (double beat) noexcept;
    void finishRecording (lum::MidiEventBuffer& events) noexcept;
    void publish() noexcept;
    void openWriteWindow() noexcept;
    void closeWriteWindow() noexcept;
    double beatsPerSample() const noexcept;

    // Preview instrument (audio thread).
    void computeVoiceTables() noexcept;
    void clearVoices() noexcept;
    void eventForVoice (const lum::MidiEvent& e) noexcept;
    float voiceSample() noexcept;

    // State restore (audio thread side).
    void applyRestore() noexcept;

    //==============================================================================
    lum::MidiEngine engine_;
    PublishedTake published_;
    PublishedTake pending_;
    std::array<Note, maxNotes> notes_ {};
    std::array<Note, maxNotes> restoreScratch_ {};
    std::array<int, 128> active_ {};
    std::array<Voice, 128> voices_ {};
    std::array<double, 128> phaseSteps_ {};
    std::array<int, 128> activeVoiceNotes_ {};
    int activeVoiceCount_ = 0;
    float previewAttack_ = 0.0f;
    float previewRelease_ = 0.0f;
    std::array<float, 2048> input_ {};
    std::array<int, 64> commands_ {};
    std::atomic<std::uint32_t> write_ { 0 };
    std::atomic<std::uint32_t> read_ { 0 };
    std::atomic<std::uint32_t> appliedRestore_ { 0 };
    std::atomic<bool> stopRequested_ { false };
    std::atomic<bool> resetRequested_ { false };
    std::atomic<bool> stopPlayRequested_ { false };
    std::mutex commandMutex_;
    std::mutex restoreMutex_;
    std::array<std::atomic<float>*, 11> parameterValues_ {};
    int noteCount_ = 0;
    double rate_ = 48000.0;
    double recordBeat_ = 0.0;
    double length_ = 0.0;
    double playhead_ = 0.0;
    double takeTempo_ = 120.0;
    bool recording_ = false;
    bool playing_ = false;
    bool overflow_ = false;
    juce::String instanceID_;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LumMIDIProcessor)
};
