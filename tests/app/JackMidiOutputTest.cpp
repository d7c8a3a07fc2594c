// The app's JACK MIDI output on JUCE's real JACK device, on a private JACK server of the test's
// own (dummy back end): a small processor emits MIDI at known places in every block, a JACK
// client of the test reads LumMIDI:midi_out, and every heap allocation and mutex lock made while
// the output writes a block's MIDI is counted (through the sanitizer allocator's hooks and an
// interposed pthread_mutex_lock, as the processor's real-time test counts processBlock's). The
// port's latency is read back through JACK.

#include "JackMidiOutput.h"
#include "ProcessorMidiTap.h"

#include <gtest/gtest.h>
#include <jack/jack.h>
#include <jack/midiport.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

#if __has_include(<sanitizer/allocator_interface.h>)
 #include <sanitizer/allocator_interface.h>
#elif defined(__SANITIZE_ADDRESS__)
extern "C" int __sanitizer_install_malloc_and_free_hooks (void (*mallocHook) (const volatile void*, size_t),
                                                          void (*freeHook) (const volatile void*));
#endif

extern char** environ;

namespace
{
thread_local bool writingMidi = false;
std::atomic<long> allocations { 0 };
std::atomic<long> locks { 0 };

#if defined(__SANITIZE_ADDRESS__)
void countAllocation (const volatile void*, size_t)
{
    if (writingMidi)
        allocations.fetch_add (1, std::memory_order_relaxed);
}

void countFree (const volatile void*)
{
    if (writingMidi)
        allocations.fetch_add (1, std::memory_order_relaxed);
}

const int hooksInstalled = __sanitizer_install_malloc_and_free_hooks (countAllocation, countFree);
#endif

using LockFunction = int (*) (pthread_mutex_t*);
std::atomic<LockFunction> realLock { nullptr };
} // namespace

// Interposed for this test program only: counts, then forwards to the next definition.
extern "C" int pthread_mutex_lock (pthread_mutex_t* mutex)
{
    if (writingMidi)
        locks.fetch_add (1, std::memory_order_relaxed);

    auto f = realLock.load (std::memory_order_acquire);

    if (f == nullptr)
    {
        f = reinterpret_cast<LockFunction> (dlsym (RTLD_NEXT, "pthread_mutex_lock"));
        realLock.store (f, std::memory_order_release);
    }

    return f (mutex);
}

namespace
{
constexpr int period = 256;
constexpr int noteOnAt = 3;
constexpr int bendAt = 100;

// Emits, in every block, a note-on at noteOnAt, a pitch bend at bendAt and a note-off at the
// block's last sample.
class MidiEmitter final : public juce::AudioProcessor
{
public:
    MidiEmitter() : juce::AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo())) {}

    const juce::String getName() const override { return "MidiEmitter"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    using juce::AudioProcessor::processBlock;
    void processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi) override
    {
        audio.clear();
        midi.clear();
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), noteOnAt);
        midi.addEvent (juce::MidiMessage::pitchWheel (1, 9000), bendAt);
        midi.addEvent (juce::MidiMessage::noteOff (1, 60), audio.getNumSamples() - 1);
    }
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}
};

// Hands the blocks on to the output inside the counted region.
class CountedOutput final : public ProcessorMidiTap::Receiver
{
public:
    explicit CountedOutput (JackMidiOutput& output) : output_ (output) {}

    void processorMidi (const juce::MidiBuffer& midi, int numSamples) noexcept override
    {
        writingMidi = true;
        output_.processorMidi (midi, numSamples);
        writingMidi = false;
        blocks.fetch_add (1);
    }

    std::atomic<int> blocks { 0 };

private:
    JackMidiOutput& output_;
};

// A JACK client of the test with one MIDI input, connected to the app's port: what arrives, by
// frame within the period.
class Reader
{
public:
    explicit Reader (const char* server)
    {
        jack_status_t status {};
        client_ = jack_client_open ("midi-reader", static_cast<jack_options_t> (JackNoStartServer | JackServerName),
                                    &status, server);

        if (client_ == nullptr)
            return;

        input_ = jack_port_register (client_, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        jack_set_process_callback (client_, &Reader::process, this);
        jack_activate (client_);
    }

    ~Reader()
    {
        if (client_ != nullptr)
        {
            jack_deactivate (client_);
            jack_client_close (client_);
        }
    }

    bool isOpen() const { return client_ != nullptr && input_ != nullptr; }
    jack_client_t* client() const { return client_; }
    bool connect (const char* source) { return jack_connect (client_, source, jack_port_name (input_)) == 0; }

    std::atomic<int> periods { 0 }, withEvents { 0 }, misplaced { 0 };

private:
    static int process (jack_nframes_t frames, void* context)
    {
        auto& self = *static_cast<Reader*> (context);
        auto* buffer = jack_port_get_buffer (self.input_, frames);
        const auto count = jack_midi_get_event_count (buffer);
        self.periods.fetch_add (1);

        if (count == 0)
            return 0;

        // The emitter's three events, each at its own frame.
        const std::uint8_t statuses[] = { 0x90, 0xe0, 0x80 };
        const jack_nframes_t at[] = { noteOnAt, bendAt, frames - 1 };
        auto right = count == 3;

        for (std::uint32_t i = 0; right && i < count; ++i)
        {
            jack_midi_event_t event {};
            right = jack_midi_event_get (&event, buffer, i) == 0 && event.time == at[i] && event.size >= 1
                    && event.buffer[0] == statuses[i];
        }

        (right ? self.withEvents : self.misplaced).fetch_add (1);
        return 0;
    }

    jack_client_t* client_ = nullptr;
    jack_port_t* input_ = nullptr;
};

// jackd with the dummy back end under a name of its own, ended with SIGTERM.
class PrivateServer
{
public:
    PrivateServer()
    {
        name_ = "lummidi-midi-test-" + std::to_string (getpid());
        const std::string periodText = std::to_string (period);
        const char* argv[] = { "jackd", "--no-realtime", "-n", name_.c_str(),      "-t",   "5000", "-d", "dummy",
                               "-r",    "48000",         "-p", periodText.c_str(), nullptr };
        // Its chatter (xruns of the non-realtime server on a loaded machine) stays out of the
        // test's output.
        posix_spawn_file_actions_t quiet;
        posix_spawn_file_actions_init (&quiet);
        posix_spawn_file_actions_addopen (&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen (&quiet, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

        if (posix_spawnp (&pid_, "jackd", &quiet, nullptr, const_cast<char**> (argv), environ) != 0)
            pid_ = -1;

        posix_spawn_file_actions_destroy (&quiet);
    }

    ~PrivateServer()
    {
        if (pid_ > 0)
        {
            kill (pid_, SIGTERM);
            waitpid (pid_, nullptr, 0);
        }
    }

    const char* name() const { return name_.c_str(); }
    bool started() const { return pid_ > 0; }

private:
    std::string name_;
    pid_t pid_ = -1;
};

template <typename Condition>
bool waitUntil (Condition condition, int seconds = 20)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (seconds);

    while (! condition())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;

        // The message thread's timers (the output's latency follows the processor from one) run
        // meanwhile.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    }

    return true;
}

jack_latency_range_t captureLatency (jack_client_t* client, const char* port)
{
    jack_latency_range_t range {};
    jack_port_get_latency_range (jack_port_by_name (client, port), JackCaptureLatency, &range);
    return range;
}
} // namespace

TEST (JackMidiOutput, WritesEveryEventAtItsFrameWithoutAllocatingOrLockingAndReportsTheLatency)
{
#if defined(__SANITIZE_ADDRESS__)
    ASSERT_NE (hooksInstalled, 0);
#endif
    PrivateServer server;
    ASSERT_TRUE (server.started());
    setenv ("JACK_DEFAULT_SERVER", server.name(), 1);

    // The counters see an allocation and a lock made inside the counted region.
    {
        writingMidi = true;
        static void* volatile sink = nullptr;
        sink = new int (3);
        delete static_cast<int*> (sink);
        {
            juce::CriticalSection section;
            const juce::ScopedLock lock (section);
        }
        writingMidi = false;
#if defined(__SANITIZE_ADDRESS__)
        EXPECT_GT (allocations.exchange (0), 0);
#endif
        EXPECT_GT (locks.exchange (0), 0);
        allocations = 0;
    }

    std::unique_ptr<Reader> reader;
    ASSERT_TRUE (waitUntil (
        [&]
        {
            reader = std::make_unique<Reader> (server.name());
            return reader->isOpen();
        }))
        << "the private JACK server did not start";

    JackMidiOutput output;
    CountedOutput counted (output);
    ProcessorMidiTap tap ({ &counted });
    std::atomic<int> latency { 777 };
    output.followLatency ([&] { return latency.load(); });

    juce::AudioDeviceManager devices;
    devices.setCurrentAudioDeviceType ("JACK", true);
    auto setup = devices.getAudioDeviceSetup();
    setup.outputDeviceName = "system";
    setup.inputDeviceName = "system";
    setup.useDefaultInputChannels = setup.useDefaultOutputChannels = true;
    ASSERT_TRUE (devices.initialise (2, 2, nullptr, false, {}, &setup).isEmpty());
    ASSERT_NE (devices.getCurrentAudioDevice(), nullptr);
    ASSERT_TRUE (output.hasPort());

    MidiEmitter emitter;
    juce::AudioProcessorPlayer player;
    player.setProcessor (&emitter);
    tap.follow (player);
    devices.addAudioCallback (&player);

    const auto port = juce::String (JucePlugin_Name) + ":" + JackMidiOutput::portName;
    ASSERT_TRUE (reader->connect (port.toRawUTF8())) << port;
    EXPECT_TRUE (waitUntil ([&] { return reader->withEvents.load() >= 200; }));

    devices.removeAudioCallback (&player);
    EXPECT_GT (counted.blocks.load(), 0);
    EXPECT_EQ (allocations.load(), 0) << "allocations or frees while the output wrote MIDI";
    EXPECT_EQ (locks.load(), 0) << "mutex locks while the output wrote MIDI";
    EXPECT_EQ (reader->misplaced.load(), 0) << "periods whose events were not the emitter's at their frames";

    // The latency: the app's outputs leave the processor's latency after what feeds its inputs,
    // and follow it when it changes.
    const auto input = juce::String (JucePlugin_Name) + ":in_1";
    const auto added = [&]
    {
        return static_cast<int> (captureLatency (reader->client(), port.toRawUTF8()).max)
               - static_cast<int> (captureLatency (reader->client(), input.toRawUTF8()).max);
    };
    EXPECT_TRUE (waitUntil ([&] { return added() == 777; })) << added();
    latency = 0;
    EXPECT_TRUE (waitUntil ([&] { return added() == 0; })) << added();

    devices.closeAudioDevice();
    EXPECT_FALSE (output.hasPort());
}
