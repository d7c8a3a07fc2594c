#include "JackMidiOutput.h"

#include <jack/midiport.h>

#include <dlfcn.h>

#include <algorithm>
#include <vector>

// The hook the build adds to JUCE's JACK device (Source/app/jack).
extern "C"
{
    typedef void (*juce_JackClientHook) (void* context, int event, jack_client_t* client, jack_nframes_t frames);
    void juce_setJackClientHook (juce_JackClientHook hook, void* context);
}

namespace
{
// The device's events, as the JACK device's hook numbers them.
enum ClientEvent
{
    clientOpened = 0,
    periodStarts = 1,
    clientClosing = 2,
    serverGone = 3
};
} // namespace

// JACK's functions, from the library that JUCE's JACK device opened (it links none, so that the
// app starts where JACK is not installed): looked up when the first client arrives.
struct JackMidiOutput::Api
{
    template <typename Function>
    static Function* find (void* library, const char* name)
    {
        return library != nullptr ? reinterpret_cast<Function*> (dlsym (library, name)) : nullptr;
    }

    static void* openedLibrary()
    {
        for (const auto* name : { "libjack.so.0", "libjack.so" })
            if (auto* library = dlopen (name, RTLD_LAZY | RTLD_NOLOAD))
                return library;

        return nullptr;
    }

    Api() : library (openedLibrary()) {}

    bool isComplete() const
    {
        return portRegister != nullptr && portUnregister != nullptr && portGetBuffer != nullptr
               && midiClearBuffer != nullptr && midiEventWrite != nullptr && setLatencyCallback != nullptr
               && getLatencyRange != nullptr && setLatencyRange != nullptr && recomputeLatencies != nullptr
               && getPorts != nullptr && portByName != nullptr && portFlags != nullptr && portConnected != nullptr
               && freeMemory != nullptr && clientName != nullptr;
    }

    void* library;
    decltype (&::jack_port_register) portRegister =
        find<decltype (::jack_port_register)> (library, "jack_port_register");
    decltype (&::jack_port_unregister) portUnregister =
        find<decltype (::jack_port_unregister)> (library, "jack_port_unregister");
    decltype (&::jack_port_get_buffer) portGetBuffer =
        find<decltype (::jack_port_get_buffer)> (library, "jack_port_get_buffer");
    decltype (&::jack_midi_clear_buffer) midiClearBuffer =
        find<decltype (::jack_midi_clear_buffer)> (library, "jack_midi_clear_buffer");
    decltype (&::jack_midi_event_write) midiEventWrite =
        find<decltype (::jack_midi_event_write)> (library, "jack_midi_event_write");
    decltype (&::jack_set_latency_callback) setLatencyCallback =
        find<decltype (::jack_set_latency_callback)> (library, "jack_set_latency_callback");
    decltype (&::jack_port_get_latency_range) getLatencyRange =
        find<decltype (::jack_port_get_latency_range)> (library, "jack_port_get_latency_range");
    decltype (&::jack_port_set_latency_range) setLatencyRange =
        find<decltype (::jack_port_set_latency_range)> (library, "jack_port_set_latency_range");
    decltype (&::jack_recompute_total_latencies) recomputeLatencies =
        find<decltype (::jack_recompute_total_latencies)> (library, "jack_recompute_total_latencies");
    decltype (&::jack_get_ports) getPorts = find<decltype (::jack_get_ports)> (library, "jack_get_ports");
    decltype (&::jack_port_by_name) portByName = find<decltype (::jack_port_by_name)> (library, "jack_port_by_name");
    decltype (&::jack_port_flags) portFlags = find<decltype (::jack_port_flags)> (library, "jack_port_flags");
    decltype (&::jack_port_connected) portConnected =
        find<decltype (::jack_port_connected)> (library, "jack_port_connected");
    decltype (&::jack_free) freeMemory = find<decltype (::jack_free)> (library, "jack_free");
    decltype (&::jack_get_client_name) clientName =
        find<decltype (::jack_get_client_name)> (library, "jack_get_client_name");
};

JackMidiOutput::JackMidiOutput()
{
    juce_setJackClientHook (&JackMidiOutput::clientHook, this);
}

JackMidiOutput::~JackMidiOutput()
{
    stopTimer();
    juce_setJackClientHook (nullptr, nullptr);
}

void JackMidiOutput::followLatency (std::function<int()> processorLatency)
{
    processorLatency_ = std::move (processorLatency);
    timerCallback();
    startTimer (20);
}

void JackMidiOutput::timerCallback()
{
    if (processorLatency_ != nullptr)
        setProcessorLatency (processorLatency_());
}

void JackMidiOutput::setProcessorLatency (int samples)
{
    if (latency_.exchange (std::max (0, samples)) == std::max (0, samples))
        return;

    if (auto* client = client_.load(); client != nullptr && api_ != nullptr)
        api_->recomputeLatencies (client);
}

void JackMidiOutput::clientHook (void* context, int event, jack_client_t* client, jack_nframes_t frames)
{
    auto& self = *static_cast<JackMidiOutput*> (context);

    switch (event)
    {
        case ClientEvent::clientOpened: self.clientOpened (client); break;
        case ClientEvent::periodStarts: self.periodStarts (frames); break;
        case ClientEvent::clientClosing: self.clientClosing (client); break;
        case ClientEvent::serverGone: self.serverGone(); break;
        default: break;
    }
}

void JackMidiOutput::latencyCallback (jack_latency_callback_mode_t mode, void* context)
{
    static_cast<JackMidiOutput*> (context)->answerLatency (mode);
}

void JackMidiOutput::clientOpened (jack_client_t* client)
{
    if (api_ == nullptr)
    {
        static const Api api;
        api_ = api.isComplete() ? &api : nullptr;
    }

    if (api_ == nullptr || client == nullptr)
        return;

    // The device's client is not active yet: the latency callback can still be set.
    api_->setLatencyCallback (client, &JackMidiOutput::latencyCallback, this);
    port_.store (api_->portRegister (client, portName, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0));
    client_.store (client);
}

void JackMidiOutput::clientClosing (jack_client_t* client)
{
    if (client == nullptr || client != client_.load() || api_ == nullptr)
        return;

    // The device has deactivated the client: no period runs while the port goes.
    if (auto* port = port_.exchange (nullptr))
        api_->portUnregister (client, port);

    client_.store (nullptr);
}

void JackMidiOutput::serverGone()
{
    // The server took the client and its ports with it.
    port_.store (nullptr);
    client_.store (nullptr);
}

void JackMidiOutput::periodStarts (jack_nframes_t frames) noexcept
{
    buffer_ = nullptr;
    frames_ = frames;
    filled_ = 0;

    // A JACK MIDI output holds whatever it held last unless it is cleared in every period.
    if (auto* port = port_.load(); port != nullptr && api_ != nullptr)
        if ((buffer_ = api_->portGetBuffer (port, frames)) != nullptr)
            api_->midiClearBuffer (buffer_);
}

void JackMidiOutput::processorMidi (const juce::MidiBuffer& midi, int numSamples) noexcept
{
    if (buffer_ != nullptr && frames_ > 0)
    {
        // The player may cut a period into several blocks: each block's events sit after the
        // blocks before it.
        for (const auto metadata : midi)
        {
            const auto frame =
                std::min<jack_nframes_t> (filled_ + static_cast<jack_nframes_t> (std::max (0, metadata.samplePosition)),
                                          frames_ - 1);
            api_->midiEventWrite (buffer_, frame, metadata.data, static_cast<size_t> (metadata.numBytes));
        }
    }

    filled_ += static_cast<jack_nframes_t> (std::max (0, numSamples));
}

void JackMidiOutput::answerLatency (jack_latency_callback_mode_t mode)
{
    auto* client = client_.load();

    if (client == nullptr || api_ == nullptr)
        return;

    // The app's own ports, found by its client's name: the device's audio ports and midi_out.
    const auto pattern = "^" + juce::String (api_->clientName (client)).replace (".", "\\.") + ":";
    std::vector<jack_port_t*> inputs, outputs;

    if (const auto** names = api_->getPorts (client, pattern.toRawUTF8(), nullptr, 0))
    {
        for (auto** name = names; *name != nullptr; ++name)
            if (auto* port = api_->portByName (client, *name))
                ((api_->portFlags (port) & JackPortIsInput) != 0 ? inputs : outputs).push_back (port);

        api_->freeMemory (names);
    }

    // Every output leaves the processor's latency after what fed the inputs (capture), and every
    // input is that much further from where the outputs are heard (playback).
    const auto extra = static_cast<jack_nframes_t> (latency_.load());
    const auto& from = mode == JackCaptureLatency ? inputs : outputs;
    const auto& to = mode == JackCaptureLatency ? outputs : inputs;
    jack_latency_range_t range { 0, 0 };
    auto first = true;

    // Only what is connected: a port that nothing feeds (or hears) says nothing of the latency.
    for (auto* port : from)
    {
        if (api_->portConnected (port) <= 0)
            continue;

        jack_latency_range_t each {};
        api_->getLatencyRange (port, mode, &each);
        range.min = first ? each.min : std::min (range.min, each.min);
        range.max = first ? each.max : std::max (range.max, each.max);
        first = false;
    }

    range.min += extra;
    range.max += extra;

    for (auto* port : to)
        api_->setLatencyRange (port, mode, &range);
}
