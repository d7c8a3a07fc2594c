#pragma once

#include "ProcessorMidiTap.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <jack/jack.h>

#include <atomic>
#include <functional>

// The standalone app's own JACK MIDI output, "midi_out" on the JACK device's client (so
// LumMIDI:midi_out beside LumMIDI's audio ports), whenever the audio device is JACK. It carries
// exactly the MIDI the processor emits, each event at its own frame within the JACK period, and
// tells JACK the port's latency: the processor's reported latency (the aligned-live latency while
// "Align live MIDI" is on, else 0) on top of the latency of what feeds the app's inputs.
//
// JUCE's JACK device calls it through the hook that the build adds to it (Source/app/jack): when
// it makes and closes its client, at every period and when the server goes away. The processor's
// MIDI comes through the ProcessorMidiTap.
//
// Threads: made, destroyed and told the processor's latency on the message thread, before any
// JACK device is made and after the last is gone. The client's arrival and departure come on the
// message thread; the period and the MIDI on JACK's process thread, which never allocates, locks
// or waits here; the latency question and the server's departure on JACK's own threads.
class JackMidiOutput final : public ProcessorMidiTap::Receiver, private juce::Timer
{
public:
    JackMidiOutput();
    ~JackMidiOutput() override;

    // Message thread: where the processor's latency is read (fifty times a second, so that JACK
    // hears of a change a period or two after the processor reports it; JACK is asked to
    // recompute the latencies when it changed). Until then the latency is 0.
    void followLatency (std::function<int()> processorLatency);

    // Audio thread (JACK's process thread).
    void processorMidi (const juce::MidiBuffer& midi, int numSamples) noexcept override;

    // Any thread: whether the port is there now.
    bool hasPort() const noexcept { return port_.load() != nullptr; }

    static constexpr const char* portName = "midi_out";

private:
    struct Api;

    static void clientHook (void* context, int event, jack_client_t* client, jack_nframes_t frames);
    static void latencyCallback (jack_latency_callback_mode_t mode, void* context);

    void clientOpened (jack_client_t* client);
    void clientClosing (jack_client_t* client);
    void serverGone();
    void periodStarts (jack_nframes_t frames) noexcept;
    void answerLatency (jack_latency_callback_mode_t mode);

    void timerCallback() override;
    void setProcessorLatency (int samples);

    const Api* api_ = nullptr; // set on the first client's arrival, before its activation
    std::function<int()> processorLatency_;
    std::atomic<jack_client_t*> client_ { nullptr };
    std::atomic<jack_port_t*> port_ { nullptr };
    std::atomic<int> latency_ { 0 };

    // JACK's process thread only: this period's port buffer, its length and how much of it the
    // player's blocks have filled.
    void* buffer_ = nullptr;
    jack_nframes_t frames_ = 0;
    jack_nframes_t filled_ = 0;
};
