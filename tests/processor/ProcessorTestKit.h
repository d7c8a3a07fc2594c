#pragma once

// Shared helpers of the processor tests: a rig that runs a real LumMIDIProcessor (with the real
// note engine) block by block, and event buffers for driving its take recorder directly.

#include "LumMIDIProcessor.h"
#include "ProcessorDriver.h"
#include "ProcessorProbe.h"
#include "Signals.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace proctest
{

using Processor = LumMIDIProcessor;
using Note = LumMIDIProcessor::Note;
using Probe = LumMIDIProcessorProbe;

constexpr int allNotesOffStatus = 0xB0;

using Message = lumtest::TimedMessage;
using lumtest::messagesOf;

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

// An independent check of the stream rules: per channel at most one note sounds at a time, a
// note-off only ends a note that sounds, positions never go back, and at the end nothing is
// left sounding. Returns what is wrong, or an empty string.
inline std::string streamFault (const std::vector<Message>& messages, bool mustEndSilent = true)
{
    std::map<int, int> sounding; // channel -> pitch
    long long last = -1;

    for (const auto& m : messages)
    {
        const auto channel = m.status & 0x0F;
        const auto where = " at " + std::to_string (m.sample);

        if (m.sample < last)
            return "a message goes back in time" + where;
        last = m.sample;

        if ((m.status & 0xF0) == 0xB0 && (m.data1 == 123 || m.data1 == 120))
            sounding.erase (channel);
        else if (m.isNoteOn())
        {
            if (sounding.count (channel) != 0)
                return "note " + std::to_string (m.data1) + " starts while " + std::to_string (sounding[channel])
                       + " sounds" + where;
            sounding[channel] = m.data1;
        }
        else if (m.isNoteOff())
        {
            if (sounding.count (channel) == 0 || sounding[channel] != m.data1)
                return "note-off of " + std::to_string (m.data1) + ", which does not sound" + where;
            sounding.erase (channel);
        }
    }

    if (mustEndSilent && ! sounding.empty())
        return "note " + std::to_string (sounding.begin()->second) + " is left hanging";
    return {};
}

// A processor of its own, created before the driver that runs it.
struct OwnedProcessor
{
    std::unique_ptr<Processor> processor = std::make_unique<Processor>();
};

// A real processor driven like an audio device (see lumtest::ProcessorDriver), prepared at
// `rate` for blocks of up to `maxBlock` samples, its output audio kept.
class Rig : public OwnedProcessor, public lumtest::ProcessorDriver
{
public:
    explicit Rig (double rate = 48000.0, int channels = 2, int maxBlock = 8192)
        : lumtest::ProcessorDriver (*processor, channels, maxBlock)
    {
        keepOutput = true;
        prepare (rate, maxBlock);
    }
};

// Beats per sample at a tempo and rate, as the take counts them.
inline double beatsPerSample (double tempo, double rate)
{
    return tempo / (rate * 60.0);
}

// Writes mono float samples as a 24-bit WAV file, as a recorder leaves a finished recording.
inline bool writeWav (const juce::File& file, const std::vector<float>& samples, double rate)
{
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    if (! stream->openedOk())
        return false;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, 1, 24, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release(); // the writer owns it now
    const float* channels[] { samples.data() };
    return writer->writeFromFloatArrays (channels, 1, (int) samples.size());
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

// Feeds one chunk of events to the processor's take recorder as processBlock does, publishing
// the take and closing the write window as a block's end does.
inline void recordChunk (Processor& p, lum::MidiEventBuffer chunk, int count)
{
    auto& recorder = Probe::recorder (p);
    recorder.recordChunk (chunk, count);
    recorder.publish();
    recorder.closeWriteWindow();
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
