#pragma once

// Shared helpers of the processor tests: a rig that runs a real LumMIDIProcessor (with the real
// note engine) block by block, and event buffers for driving its take recorder directly.

#include "LumMIDIProcessor.h"
#include "ProcessorProbe.h"
#include "Signals.h"

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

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

// Feeds one chunk of events to the processor's take recorder as processBlock does.
inline void recordChunk (Processor& p, lum::MidiEventBuffer chunk, int count)
{
    Probe::recorder (p).recordChunk (chunk, count);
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
