#include "LumMIDIProcessor.h"

#include "PitchBend.h"
#include "ProcessorEvents.h"
#include "StateCodec.h"

#include <algorithm>
#include <cmath>
#include <thread>

//==============================================================================
LumMIDIProcessor::LumMIDIProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, "LumMIDIState", layout()),
      instanceID_ (juce::Uuid().toString())
{
    // A host hears of a changed latency from the message thread only. Processors made by our own
    // code (offline transcription, tests) have no host to tell and no timer.
    if (wrapperType != wrapperType_Undefined)
        startTimerHz (10);
}

LumMIDIProcessor::~LumMIDIProcessor()
{
    stopTimer();
}

int LumMIDIProcessor::alignedLatencySamples (double sampleRate) noexcept
{
    return (int) std::lround (alignedLatencyMs * 0.001 * sampleRate);
}

void LumMIDIProcessor::reportLatency()
{
    const auto now = liveLatencySamples();
    if (now != getLatencySamples())
        setLatencySamples (now);
}

juce::AudioProcessorValueTreeState::ParameterLayout LumMIDIProcessor::layout()
{
    return lum::params::createLayout();
}

//==============================================================================
namespace
{
std::atomic<LumMIDIProcessor::EditorFactory> editorFactory { nullptr };
} // namespace

void LumMIDIProcessor::setEditorFactory (EditorFactory factory) noexcept
{
    editorFactory.store (factory);
}

juce::AudioProcessorEditor* LumMIDIProcessor::createEditor()
{
    const auto factory = editorFactory.load();
    return factory != nullptr ? factory (*this) : nullptr;
}

const juce::String LumMIDIProcessor::getName() const
{
    return "LumMIDI";
}
double LumMIDIProcessor::getTailLengthSeconds() const
{
    return 0.1;
}
bool LumMIDIProcessor::acceptsMidi() const
{
    return false;
}
bool LumMIDIProcessor::producesMidi() const
{
    return true;
}
bool LumMIDIProcessor::isMidiEffect() const
{
    return false;
}
bool LumMIDIProcessor::hasEditor() const
{
    return true;
}
int LumMIDIProcessor::getNumPrograms()
{
    return 1;
}
int LumMIDIProcessor::getCurrentProgram()
{
    return 0;
}
// The one program, "Default", is every parameter at its default; the take is not a program's.
void LumMIDIProcessor::setCurrentProgram (int index)
{
    if (index == 0)
        lum::params::setAllToDefaults (parameters);
}
const juce::String LumMIDIProcessor::getProgramName (int)
{
    return "Default";
}
void LumMIDIProcessor::changeProgramName (int, const juce::String&) {}

bool LumMIDIProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();
    return in == out && (out == juce::AudioChannelSet::mono() || out == juce::AudioChannelSet::stereo());
}

//==============================================================================
void LumMIDIProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    const lum::OneThreadAtATime::Entry audioThread (audioCalls_);

    // Nothing asked for before this start runs after it.
    commands_.openSession();

    stopEverything();

    const auto supported = std::isfinite (sampleRate) && sampleRate >= 8000.0 && sampleRate <= 384000.0;
    rate_ = supported ? sampleRate : 48000.0;
    engine_.prepare (rate_, std::max (samplesPerBlock, 1));
    recorder_.prepare (rate_);
    instrument_.prepare (rate_);
    line_.prepare();
    bendOutput_.prepare();
    lookAhead_.prepare (rate_, engine_.readingHopSamples(), engine_.typicalReadingDelaySamples());
    takeSource_.prepare();
    liveSource_.prepare();
    decidedPrefix_.clear();
    delay_.clear();
    followAlignmentSwitch();
    applyRestore();

    recorder_.publish();
    recorder_.closeWriteWindow();

    // The host asks for the latency after preparing; it must already be the one the blocks use.
    setLatencySamples (liveLatencySamples());
}

void LumMIDIProcessor::releaseResources()
{
    const lum::OneThreadAtATime::Entry audioThread (audioCalls_);

    commands_.closeSession();

    stopEverything();
    // The first block after the next start resets the engine and silences the receivers.
    commands_.requestReset();

    recorder_.publish();
    recorder_.closeWriteWindow();
}

void LumMIDIProcessor::stopEverything() noexcept
{
    recorder_.stopTransport();
    instrument_.clear();
}

void LumMIDIProcessor::reset()
{
    commands_.requestReset();
}

//==============================================================================
void LumMIDIProcessor::processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi)
{
    const lum::OneThreadAtATime::Entry audioThread (audioCalls_);

    juce::ScopedNoDenormals noDenormals;
    midi.clear();
    bypassed_ = false;

    applyRestore();

    lum::MidiEventBuffer prefix;
    lum::MidiEventBuffer generated;
    lum::MidiEventBuffer events;
    prefix.clear();

    bool suppress = false;
    const auto host = hostTempo();
    blockHostTempo_.store (host, std::memory_order_relaxed);
    handleRequests (prefix, suppress, tempoWith (host));
    recorder_.setAlignToVoice (values.align());
    followAlignmentSwitch();
    followLookAheadSwitch();
    const auto bendRange = bendSemitones();
    recorder_.setBendRange (bendRange);
    bendOutput_.setRange (bendRange, 1);
    instrument_.setBendRange (bendRange);
    line_.setBendRange (bendRange);

    const auto gain = std::pow (10.0f, juce::jlimit (-24.0f, 24.0f, values.inputGainDb()) * 0.05f);
    const auto monitor = values.monitor();
    const auto preview = values.preview();

    const auto inputs = getTotalNumInputChannels();
    const auto total = audio.getNumSamples();
    const auto analysable = std::min (inputs, audio.getNumChannels());
    int outgoing = 0;

    for (int start = 0; start < total; start += chunkSamples)
    {
        const auto count = std::min (total - start, chunkSamples);

        const auto channel = loudestChannel (audio, analysable, start, count, gain);
        fillAnalysisSamples (audio, channel, analysable, start, count, gain);

        engine_.setParameters (engineSettings (suppress));
        generated.clear();
        events.clear();
        const float* analysis[] { input_.data() };
        engine_.process (analysis, 1, count, generated);

        if (start == 0)
            lumevents::append (events, prefix);

        lumevents::append (events, generated);

        auto* live = &events;
        if (! usesDecidedStream())
        {
            if (recorder_.isPlaying())
                recorder_.playbackEvents (count, events);

            if (recorder_.isRecording())
                recorder_.recordChunk (events, count);

            takeSource_.observeLive (events);
            liveSource_.observeLive (events);
        }
        else
        {
            decidedEvents_.clear();
            if (start == 0)
                lumevents::append (decidedEvents_, prefix);
            lumevents::append (decidedEvents_, decidedPrefix_);
            decidedPrefix_.clear();
            decideAhead (count, ! suppress && ! recorder_.isPlaying());

            if (recorder_.isPlaying())
            {
                playedEvents_.clear();
                recorder_.playbackEvents (count, playedEvents_);
                lumevents::append (events, playedEvents_);
                lumevents::append (decidedEvents_, playedEvents_);
            }

            auto& take = takeSource_.select (events, decidedEvents_, lookingAhead_ && values.align());
            if (recorder_.isRecording())
            {
                const auto before = take.count;
                recorder_.recordChunk (take, count);
                shareAdded (take, before, events, decidedEvents_);
            }

            live = &liveSource_.select (events, decidedEvents_, lookingAhead_ && values.alignLive());
        }

        if (live->overflow || events.overflow)
        {
            recoverFromEventOverflow (*live, generated);
            panicLookAhead();
        }

        lumevents::sortEvents (*live);
        const auto& leaving = bendOutput_.process (toReceivers (*live, count));
        writeMidi (midi, leaving, start, count, outgoing);
        delay_.process (audio.getArrayOfWritePointers(), audio.getNumChannels(), start, count);
        renderChunk (audio, leaving, start, count, gain, inputs, monitor, preview);
    }

    // A zero-length block still tells the receivers what the commands handled in it did.
    if (total == 0)
        addAtStart (midi, bendOutput_.process (toReceivers (prefix, 0)));

    inputDb.store (engine_.levelDb());
    detectedPitch.store (engine_.pitchMidi());
    confidence.store (engine_.confidence());

    recorder_.publish();
    recorder_.closeWriteWindow();
    blocks_.fetch_add (1, std::memory_order_relaxed);
}

// The host's bypass: the input passes through as if LumMIDI were not there. A note LumMIDI
// started must not hang on in the instrument it feeds, so the first bypassed block silences the
// receivers; the first block after the bypass handles a reset (the detection starts over, a
// running recording or playback ends, the take stays). A take command clicked meanwhile is
// dropped: it must not act later, when the host lifts the bypass.
//
// With "Align live MIDI" on, the notes the line sent are ended before the all-notes-off (what it
// holds back is dropped), and the input passes through with the same delay as the processed
// audio, so that the host's latency compensation stays right while bypassed.
void LumMIDIProcessor::processBlockBypassed (juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi)
{
    const lum::OneThreadAtATime::Entry audioThread (audioCalls_);

    midi.clear();
    commands_.drain ([] (int) {});
    followAlignmentSwitch();

    const auto samples = audio.getNumSamples();
    auto& ends = lineOutput_;
    ends.clear();

    if (! bypassed_)
    {
        line_.silence (ends, 0, samples, line_.isActive());
        lumevents::emitAllNotesOff (ends, 0);
        commands_.requestReset();
        bypassed_ = true;
    }
    else
        line_.observe (ends, samples);

    bendOutput_.setRange (0, 1);
    addAtStart (midi, bendOutput_.process (ends));

    delay_.process (audio.getArrayOfWritePointers(), audio.getNumChannels(), 0, samples);
    for (int ch = getMainBusNumInputChannels(); ch < audio.getNumChannels(); ++ch)
        audio.clear (ch, 0, samples);
}

// The switch is read once per block; the latency it asks for applies to what arrives from then
// on (see AlignedMidiLine), the audio delay at once.
void LumMIDIProcessor::followAlignmentSwitch() noexcept
{
    const auto latency = values.alignLive() ? alignedLatencySamples (rate_) : 0;
    line_.setLatency (latency);
    delay_.setDelay (latency);
    liveLatency_.store (latency, std::memory_order_relaxed);
}

// The decoder runs while either align switch asks for notes placed where they were sung; it
// starts over quietly whenever it starts or stops (the source switches end what it sounded).
void LumMIDIProcessor::followLookAheadSwitch() noexcept
{
    const auto on = lookAheadAllowed_.load (std::memory_order_relaxed) && (values.align() || values.alignLive());
    if (on == lookingAhead_)
        return;

    lookAhead_.reset();
    decidedPrefix_.clear();
    lookingAhead_ = on;
}

bool LumMIDIProcessor::usesDecidedStream() const noexcept
{
    return lookingAhead_ || ! takeSource_.passesLiveUntouched() || ! liveSource_.passesLiveUntouched();
}

// One chunk of the decoder's stream. While the live notes are held back (a command, playback)
// the voice makes no notes there either.
void LumMIDIProcessor::decideAhead (int count, bool listening) noexcept
{
    if (! lookingAhead_)
        return;

    if (! listening)
        lookAhead_.panic (decidedEvents_);

    lum::NoteDecoderSettings settings;
    settings.thresholdDb = values.thresholdDb();
    lookAhead_.process (engine_, listening ? count : 0, count, settings, bendSemitones(), decidedEvents_);
}

// A recording that ends takes the decoder's last decisions with it: what still waits is decided
// now and goes into the take placed where it was sung, and into the decoder's stream.
void LumMIDIProcessor::finishDecidedTake() noexcept
{
    if (! lookingAhead_ || ! recorder_.isRecording())
        return;

    const auto before = decidedPrefix_.count;
    lookAhead_.finish (decidedPrefix_);

    if (! values.align())
        return;

    playedEvents_.clear();
    for (int i = before; i < decidedPrefix_.count; ++i)
        lumevents::emit (playedEvents_, 0, decidedPrefix_.events[(size_t) i].status,
                         decidedPrefix_.events[(size_t) i].data1, decidedPrefix_.events[(size_t) i].data2,
                         decidedPrefix_.voiceOffsets[(size_t) i]);
    recorder_.recordChunk (playedEvents_, 0);
}

void LumMIDIProcessor::panicLookAhead() noexcept
{
    if (lookingAhead_)
        lookAhead_.panic (decidedPrefix_);
}

// What the take added to the stream it records (its end when it fills up) reaches every receiver.
void LumMIDIProcessor::shareAdded (const lum::MidiEventBuffer& from, int before, lum::MidiEventBuffer& live,
                                   lum::MidiEventBuffer& decided) noexcept
{
    for (int i = before; i < from.count; ++i)
        for (auto* stream : { &live, &decided })
            if (stream != &from)
            {
                const auto& e = from.events[(size_t) i];
                lumevents::emit (*stream, e.offset, e.status, e.data1, e.data2, from.voiceOffsets[(size_t) i]);
            }
}

// The chunk's events as they go to the MIDI output and the preview instrument: through the
// aligning line while it works, else untouched (the line only follows them).
const lum::MidiEventBuffer& LumMIDIProcessor::toReceivers (const lum::MidiEventBuffer& events, int count) noexcept
{
    if (! line_.isActive())
    {
        line_.observe (events, count);
        return events;
    }

    lineOutput_.clear();
    line_.process (events, count, lineOutput_);
    return lineOutput_;
}

void LumMIDIProcessor::addAtStart (juce::MidiBuffer& midi, const lum::MidiEventBuffer& events) noexcept
{
    for (int i = 0; i < events.count; ++i)
    {
        const auto& e = events.events[(size_t) i];
        const juce::uint8 bytes[] { e.status, e.data1, e.data2 };
        midi.addEvent (bytes, 3, 0);
    }
}

double LumMIDIProcessor::hostTempo() const noexcept
{
    if (auto* head = getPlayHead())
        if (const auto position = head->getPosition())
            if (const auto bpm = position->getBpm())
                if (std::isfinite (*bpm) && *bpm >= 20.0 && *bpm <= 400.0)
                    return *bpm;

    return 0.0;
}

double LumMIDIProcessor::tempoWith (double host) const noexcept
{
    return host > 0.0 ? host : (double) juce::jlimit (40.0f, 240.0f, values.tempoBpm());
}

lum::MidiParameters LumMIDIProcessor::engineSettings (bool suppress) const noexcept
{
    lum::MidiParameters settings;
    settings.pitchEnabled = recorder_.isPlaying() ? false : ! suppress;
    settings.key = values.key();
    settings.scale = values.scale();
    settings.minMidi = 0;
    settings.maxMidi = 127;
    settings.thresholdDb = values.thresholdDb();
    settings.confidence = values.confidence();
    settings.attackMs = values.smoothingMs();
    settings.releaseMs = values.releaseMs();
    settings.stability = values.stability();
    settings.bendMode = 0;
    settings.pitchBendEnabled = values.pitchBend();
    settings.bendRange = (float) chosenBendRange();
    return settings;
}

int LumMIDIProcessor::chosenBendRange() const noexcept
{
    return lum::bend::rangeAt (values.bendRange());
}

int LumMIDIProcessor::bendSemitones() const noexcept
{
    return values.pitchBend() ? chosenBendRange() : 0;
}

int LumMIDIProcessor::loudestChannel (const juce::AudioBuffer<float>& audio, int analysable, int start, int count,
                                      float gain) const noexcept
{
    int best = 0;
    double bestEnergy = 0.0;

    for (int ch = 0; ch < analysable; ++ch)
    {
        const auto* x = audio.getReadPointer (ch, start);
        double energy = 0.0;

        for (int s = 0; s < count; ++s)
        {
            const auto y = (double) lumevents::finiteValue (x[s] * gain, -4.0f, 4.0f, 0.0f);
            energy += y * y;
        }

        // Strictly louder only: ties and silence stay with the lower channel.
        if (energy > bestEnergy)
        {
            bestEnergy = energy;
            best = ch;
        }
    }

    return best;
}

void LumMIDIProcessor::fillAnalysisSamples (const juce::AudioBuffer<float>& audio, int channel, int analysable,
                                            int start, int count, float gain) noexcept
{
    if (analysable <= 0)
    {
        std::fill (input_.begin(), input_.begin() + count, 0.0f);
        return;
    }

    const auto* x = audio.getReadPointer (channel, start);

    for (int s = 0; s < count; ++s)
        input_[(size_t) s] = lumevents::finiteValue (x[s] * gain, -4.0f, 4.0f, 0.0f);
}

void LumMIDIProcessor::recoverFromEventOverflow (lum::MidiEventBuffer& events, lum::MidiEventBuffer& scratch) noexcept
{
    recorder_.abandonOnEventOverflow (scratch);

    events.clear();
    lumevents::emitAllNotesOff (events, 0);
    instrument_.clear();
}

void LumMIDIProcessor::writeMidi (juce::MidiBuffer& midi, const lum::MidiEventBuffer& events, int start, int count,
                                  int& outgoing) noexcept
{
    for (int i = 0; i < events.count; ++i)
    {
        const auto n = outgoing + i;

        if (n > maxBlockMessages)
            break;

        const auto& e = events.events[(size_t) i];
        const auto position = start + juce::jlimit (0, count - 1, e.offset);

        if (n < maxBlockMessages)
        {
            const juce::uint8 bytes[] { e.status, e.data1, e.data2 };
            midi.addEvent (bytes, 3, position);
        }
        else
        {
            // One message past the limit: silence the receivers and start over next block.
            const juce::uint8 bytes[] { (juce::uint8) lumevents::controlChange,
                                        (juce::uint8) lumevents::allNotesOffController, 0 };
            midi.addEvent (bytes, 3, position);
            recorder_.markOverflow();
            commands_.requestReset();
        }
    }

    outgoing += events.count;
}

void LumMIDIProcessor::renderChunk (juce::AudioBuffer<float>& audio, const lum::MidiEventBuffer& events, int start,
                                    int count, float gain, int inputs, bool monitor, bool preview) noexcept
{
    if (! preview)
        instrument_.clear();

    const auto channels = audio.getNumChannels();
    auto* const* data = audio.getArrayOfWritePointers();
    int cursor = 0;

    for (int s = 0; s < count; ++s)
    {
        for (; cursor < events.count && events.events[(size_t) cursor].offset <= s; ++cursor)
            if (preview)
                instrument_.handle (events.events[(size_t) cursor]);

        const auto sound = preview && instrument_.isSounding() ? instrument_.nextSample() : 0.0f;

        for (int ch = 0; ch < channels; ++ch)
        {
            auto& x = data[ch][start + s];
            const auto dry = ch < inputs && monitor ? lumevents::finiteValue (x * gain, -4.0f, 4.0f, 0.0f) : 0.0f;
            x = juce::jlimit (-4.0f, 4.0f, dry + sound);
        }
    }
}

//==============================================================================
void LumMIDIProcessor::handleRequests (lum::MidiEventBuffer& prefix, bool& suppress, double tempo) noexcept
{
    if (commands_.takeResetRequest())
    {
        finishDecidedTake();
        recorder_.finishRecording (prefix);
        lumevents::emitAllNotesOff (prefix, 0);
        engine_.reset (&prefix);
        panicLookAhead();
        recorder_.stopPlayback();
        instrument_.clear();
        suppress = true;
    }

    commands_.drain ([&] (int command) { recorder_.handleCommand (command, prefix, suppress, tempo); });

    if (commands_.takeStopRequest())
    {
        finishDecidedTake();
        recorder_.finishRecording (prefix);
        instrument_.clear();
        suppress = true;
    }

    if (commands_.takeStopPlaybackRequest())
    {
        lumevents::emitAllNotesOff (prefix, 0);
        recorder_.stopPlayback();
        instrument_.clear();
        suppress = true;
    }
}

// A loaded state's take replaces the take at the start of a block; the engine starts over and
// the receivers are silenced by the reset that follows.
void LumMIDIProcessor::applyRestore() noexcept
{
    lum::TakeMirror::Header header;
    const auto version = restore_.collect (restoreScratch_, restoreBendScratch_.get(), header);

    if (version == 0)
        return;

    recorder_.restore (restoreScratch_, restoreBendScratch_.get(), header);
    instrument_.clear();
    engine_.reset (nullptr);

    commands_.requestReset();
    restore_.markApplied (version);
}

double LumMIDIProcessor::recordingTempo() const noexcept
{
    return tempoWith (isAudioRunning() ? blockHostTempo_.load (std::memory_order_relaxed) : 0.0);
}

//==============================================================================
bool LumMIDIProcessor::startRecording()
{
    const auto replaced = snapshot();
    const auto queued =
        commands_.enqueue (lum::TakeRecorder::startRecordingCommand) == lum::TakeCommands::Outcome::queued;

    // A recording started from a stopped take replaces it; one started during a recording is
    // ignored by the recorder and replaces nothing.
    if (queued && ! replaced.recording)
        history_.keep (replaced);

    return queued;
}

void LumMIDIProcessor::stopRecording()
{
    commands_.requestStop();
}

void LumMIDIProcessor::clearTake()
{
    const auto replaced = snapshot();

    switch (commands_.enqueue (lum::TakeRecorder::clearTakeCommand))
    {
        case lum::TakeCommands::Outcome::queued: break;

        // With the ring full the take cannot be emptied, but recording and playback still stop.
        case lum::TakeCommands::Outcome::full: commands_.requestReset(); return;

        // No block runs, so nothing records or plays: the empty take is handed over like a
        // loaded one, visible at once and applied when audio starts.
        case lum::TakeCommands::Outcome::noAudio:
        {
            TakeSnapshot empty;
            empty.tempo = replaced.tempo;
            postTake (empty);
            break;
        }
    }

    history_.keep (replaced);
}

void LumMIDIProcessor::setPlaying (bool play)
{
    if (play)
        commands_.enqueue (lum::TakeRecorder::startPlaybackCommand);
    else
        commands_.requestStopPlayback();
}

//==============================================================================
bool LumMIDIProcessor::bringBackLastTake()
{
    const lum::OneThreadAtATime::Entry oneControlThread (takeReplacements_);

    const auto current = snapshot();

    if (current.recording)
        return false;

    return history_.swapWith (current, [this] (const TakeSnapshot& back) { postTake (back); });
}

void LumMIDIProcessor::resetToDefaults()
{
    const lum::OneThreadAtATime::Entry oneControlThread (takeReplacements_);

    for (auto* parameter : getParameters())
        parameter->setValueNotifyingHost (parameter->getDefaultValue());

    history_.keep (snapshot());

    TakeSnapshot empty;
    empty.tempo = tempoWith (0.0);
    postTake (empty);
}

bool LumMIDIProcessor::replaceTake (const TakeSnapshot& take)
{
    const lum::OneThreadAtATime::Entry oneControlThread (takeReplacements_);

    const auto current = snapshot();

    if (current.recording)
        return false;

    history_.keep (current);
    postTake (take);
    return true;
}

void LumMIDIProcessor::postTake (const TakeSnapshot& take)
{
    lum::TakeMirror::Header header;
    header.count = std::min ((int) take.notes.size(), maxNotes);
    header.bendCount = std::min ((int) take.bends.size(), lum::maxTakeBends);
    header.length = take.lengthBeats;
    header.tempo = take.tempo;
    header.overflow = take.overflow;

    lum::RestoreMailbox::Posting posting (restore_);

    for (int i = 0; i < header.count; ++i)
        posting.storeNote (i, take.notes[(size_t) i]);
    for (int i = 0; i < header.bendCount; ++i)
        posting.storeBend (i, take.bends[(size_t) i]);

    posting.storeHeader (header);
}

LumMIDIProcessor::TakeSnapshot LumMIDIProcessor::snapshot() const
{
    TakeSnapshot copy;
    const auto& published = recorder_.published();
    const auto& pending = restore_.take();

    for (;;)
    {
        // A restore that has been loaded but not applied yet is what the take is about to be.
        const auto pv = pending.version();
        const auto fromPending = restore_.isWaiting (pv);
        const auto& source = fromPending ? pending : published;
        const auto v = source.version();

        if ((v & 1u) != 0)
        {
            std::this_thread::yield();
            continue;
        }

        source.copyTo (copy);

        if (source.version() == v && (! fromPending || pending.version() == pv))
        {
            copy.bendRange = bendSemitones();
            return copy;
        }
    }
}

//==============================================================================
namespace
{
bool sameNotes (const std::vector<lum::TakeNote>& a, const std::vector<lum::TakeNote>& b)
{
    return std::equal (a.begin(), a.end(), b.begin(), b.end(),
                       [] (const auto& x, const auto& y)
                       {
                           return x.pitch == y.pitch && x.velocity == y.velocity && x.startBeat == y.startBeat
                                  && x.lengthBeats == y.lengthBeats;
                       });
}
} // namespace

void LumMIDIProcessor::getStateInformation (juce::MemoryBlock& destination)
{
    lum::state::encode (parameters, snapshot(), destination);
}

void LumMIDIProcessor::setStateInformation (const void* data, int size)
{
    const lum::OneThreadAtATime::Entry oneControlThread (takeReplacements_);

    if (data == nullptr || size <= 0)
        return;

    auto decoded = lum::state::decode (data, (std::size_t) size, parameters);

    if (! decoded)
        return;

    // The take a loaded state replaces is kept like one New take replaces, unless the state
    // brings the same notes back (a host restoring what it saved).
    auto& take = decoded->take;
    if (const auto current = snapshot(); ! sameNotes (current.notes, take.notes))
        history_.keep (current);

    TakeSnapshot loaded;
    loaded.notes = std::move (take.notes);
    loaded.bends = std::move (take.bends);
    loaded.lengthBeats = take.lengthBeats;
    loaded.tempo = take.tempo;
    loaded.overflow = take.overflow;
    postTake (loaded);
    parameters.replaceState (decoded->parameters);
}
