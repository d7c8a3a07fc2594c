#pragma once

// Shared helpers of the processor tests: a rig that runs a real LumMIDIProcessor (with the real
// note engine) block by block, and the probe that reads its private state. Each test program
// includes this header once, so the probe is defined once per program.

#include "LumMIDIProcessor.h"
#include "Signals.h"

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

// Read-mostly access to the processor's internals. The only writers are loadTake (a take set
// up directly, as a restored state would) and fillRecording (a running recording pushed close to
// the note limit); everything else is driven through processBlock and the public API.
struct LumMIDIProcessorProbe
{
    using P = LumMIDIProcessor;

    static const std::array<float, 2048>& analysis (const P& p) { return p.input_; }
    static double rate (const P& p) { return p.rate_; }
    static double recordBeat (const P& p) { return p.recordBeat_; }
    static double length (const P& p) { return p.length_; }
    static double playhead (const P& p) { return p.playhead_; }
    static int noteCount (const P& p) { return p.noteCount_; }
    static bool recording (const P& p) { return p.recording_; }
    static bool playing (const P& p) { return p.playing_; }
    static bool overflow (const P& p) { return p.overflow_; }
    static bool resetPending (const P& p) { return p.resetRequested_.load(); }
    static double beatsPerSample (const P& p) { return p.beatsPerSample(); }
    static std::uint32_t version (const P& p) { return p.published_.version.load(); }
    static const P::Voice& voice (const P& p, int n) { return p.voices_[(size_t) n]; }
    static int activeVoiceCount (const P& p) { return p.activeVoiceCount_; }
    static double phaseStep (const P& p, int n) { return p.phaseSteps_[(size_t) n]; }
    static float attack (const P& p) { return p.previewAttack_; }
    static float release (const P& p) { return p.previewRelease_; }
    static int active (const P& p, int pitch) { return p.active_[(size_t) pitch]; }
    static juce::String instanceId (const P& p) { return p.instanceID_; }

    // Feeds events to the recorder as processBlock does for one chunk (capture, then the clock).
    static void captureChunk (P& p, const lum::MidiEventBuffer& events, int count)
    {
        const auto d = p.beatsPerSample();
        p.capture (events, d);
        if (p.recording_)
            p.advanceRecording (count, d);
    }

    static void playback (P& p, int samples, lum::MidiEventBuffer& events) { p.playbackEvents (samples, events); }

    // Installs a take the way a restore would: audio side and mirror, not playing or recording.
    static void loadTake (P& p, const std::vector<P::Note>& notes, double length, double tempo)
    {
        p.openWriteWindow();
        p.noteCount_ = (int) notes.size();
        for (size_t i = 0; i < notes.size(); ++i)
        {
            p.notes_[i] = notes[i];
            p.published_.notes[i].store (notes[i]);
        }
        p.length_ = length;
        p.takeTempo_ = tempo;
        p.playhead_ = p.recordBeat_ = 0.0;
        p.recording_ = p.playing_ = false;
        p.publish();
        p.closeWriteWindow();
    }

    // Writes a take into the restore mailbox with its version protocol, as a state load does,
    // without applying it.
    static void stageRestore (P& p, const std::vector<P::Note>& notes, double length, double tempo)
    {
        const std::lock_guard<std::mutex> lock (p.restoreMutex_);
        p.pending_.version.fetch_add (1);
        for (size_t i = 0; i < notes.size(); ++i)
            p.pending_.notes[i].store (notes[i]);
        p.pending_.count.store ((int) notes.size());
        p.pending_.length.store (length);
        p.pending_.tempo.store (tempo);
        p.pending_.playhead.store (0.0);
        p.pending_.overflow.store (false);
        p.pending_.recording.store (false);
        p.pending_.playing.store (false);
        p.pending_.version.fetch_add (1);
    }

    // Adds `count` finished one-beat notes to a running recording, at beats before the current
    // recording position; used to bring a recording close to the note limit quickly.
    static void fillRecording (P& p, int count)
    {
        p.openWriteWindow();
        for (int i = 0; i < count && p.noteCount_ < P::maxNotes; ++i)
        {
            const P::Note note { 40 + (i % 12), 0.5f, p.recordBeat_ * (double) i / (double) count, 1.0e-3 };
            p.notes_[(size_t) p.noteCount_] = note;
            p.published_.notes[(size_t) p.noteCount_].store (note);
            ++p.noteCount_;
        }
        p.publish();
        p.closeWriteWindow();
    }
};

namespace proctest
{

using Processor = LumMIDIProcessor;
using Note = LumMIDIProcessor::Note;
using Probe = LumMIDIProcessorProbe;

constexpr int allNotesOffStatus = 0xB0;

struct Message
{
    long long sample = 0;
    int status = 0;
    int data1 = 0;
    int data2 = 0;

    bool isAllNotesOff() const { return status == 0xB0 && data1 == 123 && data2 == 0; }
    bool isNoteOn() const { return (status & 0xF0) == 0x90 && data2 > 0; }
    bool isNoteOff() const { return (status & 0xF0) == 0x80 || ((status & 0xF0) == 0x90 && data2 == 0); }
};

inline std::vector<Message> messagesOf (const juce::MidiBuffer& midi, long long offset = 0)
{
    std::vector<Message> out;
    for (const auto metadata : midi)
    {
        Message m;
        m.sample = offset + metadata.samplePosition;
        m.status = metadata.data[0];
        m.data1 = metadata.numBytes > 1 ? metadata.data[1] : 0;
        m.data2 = metadata.numBytes > 2 ? metadata.data[2] : 0;
        out.push_back (m);
    }
    return out;
}

inline std::vector<Message> noteOns (const std::vector<Message>& messages)
{
    std::vector<Message> out;
    for (const auto& m : messages)
        if (m.isNoteOn())
            out.push_back (m);
    return out;
}

inline std::vector<Message> noteOffs (const std::vector<Message>& messages)
{
    std::vector<Message> out;
    for (const auto& m : messages)
        if (m.isNoteOff())
            out.push_back (m);
    return out;
}

// A real processor driven like an audio device: blocks of a given size, every input channel
// fed by its own generator (by default the same mono signal), outputs collected per channel.
class Rig
{
public:
    explicit Rig (double rate = 48000.0, int channels = 2, int maxBlock = 8192)
        : processor (std::make_unique<Processor>()), channels_ (channels)
    {
        audio.setSize (channels, maxBlock);
        midi.ensureSize (65536); // as a careful host would, so JUCE's own growth never shows
        prepare (rate, maxBlock);
    }

    void prepare (double rate, int maxBlock)
    {
        processor->setRateAndBufferSizeDetails (rate, maxBlock);
        processor->prepareToPlay (rate, maxBlock);
    }

    void set (const char* id, float raw) { processor->parameters.getRawParameterValue (id)->store (raw); }

    // One block whose channel ch sample s is source (ch, s); returns the block's MIDI with
    // absolute positions and keeps the output audio.
    std::vector<Message> block (int samples, const std::function<float (int, int)>& source)
    {
        audio.setSize (channels_, samples, false, false, true);
        for (int ch = 0; ch < channels_; ++ch)
            for (int s = 0; s < samples; ++s)
                audio.setSample (ch, s, source (ch, s));

        midi.clear();
        if (onCallback)
            onCallback (true);
        processor->processBlock (audio, midi);
        if (onCallback)
            onCallback (false);
        auto messages = messagesOf (midi, position);

        for (int ch = 0; ch < std::min (channels_, 2); ++ch)
            for (int s = 0; s < samples; ++s)
                output[(size_t) ch].push_back (audio.getSample (ch, s));

        position += samples;
        return messages;
    }

    std::vector<Message> silence (int samples)
    {
        return block (samples, [] (int, int) { return 0.0f; });
    }

    // Runs a mono signal (on every channel) through blocks of blockSize samples.
    std::vector<Message> run (const std::vector<float>& signal, int blockSize)
    {
        std::vector<Message> all;
        for (size_t start = 0; start < signal.size(); start += (size_t) blockSize)
        {
            const auto n = (int) std::min<size_t> ((size_t) blockSize, signal.size() - start);
            const auto* x = signal.data() + start;
            auto messages = block (n, [x] (int, int s) { return x[s]; });
            all.insert (all.end(), messages.begin(), messages.end());
        }
        return all;
    }

    Processor::TakeSnapshot snapshot() const { return processor->snapshot(); }

    std::unique_ptr<Processor> processor;
    juce::AudioBuffer<float> audio;
    juce::MidiBuffer midi;
    long long position = 0;
    std::array<std::vector<float>, 2> output;
    std::function<void (bool)> onCallback; // called around processBlock: true before, false after

private:
    int channels_;
};

// Beats per sample at a tempo and rate, as the take counts them.
inline double beatsPerSample (double tempo, double rate)
{
    return tempo / (rate * 60.0);
}

inline lum::MidiEvent event (int offset, int status, int data1, int data2)
{
    lum::MidiEvent e;
    e.offset = offset;
    e.status = (std::uint8_t) status;
    e.data1 = (std::uint8_t) data1;
    e.data2 = (std::uint8_t) data2;
    return e;
}

inline lum::MidiEventBuffer events (std::initializer_list<lum::MidiEvent> list)
{
    lum::MidiEventBuffer buffer;
    buffer.clear();
    for (const auto& e : list)
        buffer.events[(size_t) buffer.count++] = e;
    return buffer;
}

} // namespace proctest
