#include "LumMIDIProcessor.h"
#include "LumMIDIProcessorParts.h"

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
      parts_ (std::make_unique<Parts> (*this)),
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

bool LumMIDIProcessor::isAudioRunning() const noexcept
{
    return parts_->commands.isSessionOpen();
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
    parts_->commands.openSession();

    stopEverything();

    const auto supported = std::isfinite (sampleRate) && sampleRate >= 8000.0 && sampleRate <= 384000.0;
    rate_ = supported ? sampleRate : 48000.0;
    parts_->engine.prepare (rate_, std::max (samplesPerBlock, 1));
    parts_->recorder.prepare (rate_);
    parts_->instrument.prepare (rate_);
    parts_->line.prepare();
    parts_->bendOutput.prepare();
    parts_->lookAhead.prepare (rate_, parts_->engine.readingHopSamples(), parts_->engine.typicalReadingDelaySamples());
    parts_->takeSource.prepare();
    parts_->liveSource.prepare();
    parts_->decidedPrefix.clear();
    parts_->delay.clear();
    followAlignmentSwitch();
    applyRestore();

    parts_->recorder.publish();
    parts_->recorder.closeWriteWindow();

    // The host asks for the latency after preparing; it must already be the one the blocks use.
    setLatencySamples (liveLatencySamples());
}

void LumMIDIProcessor::releaseResources()
{
    const lum::OneThreadAtATime::Entry audioThread (audioCalls_);

    parts_->commands.closeSession();

    stopEverything();
    // The first block after the next start resets the engine and silences the receivers.
    parts_->commands.requestReset();

    parts_->recorder.publish();
    parts_->recorder.closeWriteWindow();
}

void LumMIDIProcessor::stopEverything() noexcept
{
    parts_->recorder.stopTransport();
    parts_->instrument.clear();
}

void LumMIDIProcessor::reset()
{
    parts_->commands.requestReset();
}

//==============================================================================
void LumMIDIProcessor::processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi)
{
    const lum::OneThreadAtATime::Entry audioThread (audioCalls_);

    juce::ScopedNoDenormals noDenormals;
    midi.clear();
    bypassed_ = false;

    applyRestore();

    auto& prefix = parts_->blockPrefix;
    auto& generated = parts_->chunkGenerated;
    auto& events = parts_->chunkEvents;
    prefix.clear();

    bool suppress = false;
    const auto host = hostTempo();
    blockHostTempo_.store (host, std::memory_order_relaxed);
    handleRequests (prefix, suppress, tempoWith (host));
    parts_->recorder.setAlignToVoice (values.align());
    followAlignmentSwitch();
    followLookAheadSwitch();
    const auto bendRange = bendSemitones();
    parts_->recorder.setBendRange (bendRange);
    parts_->bendOutput.setRange (bendRange, 1);
    parts_->instrument.setBendRange (bendRange);
    parts_->line.setBendRange (bendRange);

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

        parts_->engine.setParameters (engineSettings (suppress));
        generated.clear();
        events.clear();
        const float* analysis[] { parts_->input.data() };
        parts_->engine.process (analysis, 1, count, generated);

        if (start == 0)
            lumevents::append (events, prefix);

        lumevents::append (events, generated);

        auto* live = &events;
        if (! usesDecidedStream())
        {
            if (parts_->recorder.isPlaying())
                parts_->recorder.playbackEvents (count, events);

            if (parts_->recorder.isRecording())
                parts_->recorder.recordChunk (events, count);

            parts_->takeSource.observeLive (events);
            parts_->liveSource.observeLive (events);
        }
        else
        {
            parts_->decidedEvents.clear();
            if (start == 0)
                lumevents::append (parts_->decidedEvents, prefix);
            lumevents::append (parts_->decidedEvents, parts_->decidedPrefix);
            parts_->decidedPrefix.clear();
            decideAhead (count, ! suppress && ! parts_->recorder.isPlaying());

            if (parts_->recorder.isPlaying())
            {
                parts_->playedEvents.clear();
                parts_->recorder.playbackEvents (count, parts_->playedEvents);
                lumevents::append (events, parts_->playedEvents);
                lumevents::append (parts_->decidedEvents, parts_->playedEvents);
            }

            auto& take = parts_->takeSource.select (events, parts_->decidedEvents, lookingAhead_ && values.align());
            if (parts_->recorder.isRecording())
            {
                const auto before = take.count;
                parts_->recorder.recordChunk (take, count);
                shareAdded (take, before, events, parts_->decidedEvents);
            }

            live = &parts_->liveSource.select (events, parts_->decidedEvents, lookingAhead_ && values.alignLive());
        }

        if (live->overflow || events.overflow)
        {
            recoverFromEventOverflow (*live, generated);
            panicLookAhead();
        }

        lumevents::sortEvents (*live);
        const auto& leaving = parts_->bendOutput.process (toReceivers (*live, count));
        writeMidi (midi, leaving, start, count, outgoing);
        parts_->delay.process (audio.getArrayOfWritePointers(), audio.getNumChannels(), start, count);
        renderChunk (audio, leaving, start, count, gain, inputs, monitor, preview);
    }

    // A zero-length block still tells the receivers what the commands handled in it did.
    if (total == 0)
        addAtStart (midi, parts_->bendOutput.process (toReceivers (prefix, 0)));

    inputDb.store (parts_->engine.levelDb());
    detectedPitch.store (parts_->engine.pitchMidi());
    confidence.store (parts_->engine.confidence());

    parts_->recorder.publish();
    parts_->recorder.closeWriteWindow();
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
    parts_->commands.drain ([] (int) {});
    followAlignmentSwitch();

    const auto samples = audio.getNumSamples();
    auto& ends = parts_->lineOutput;
    ends.clear();

    if (! bypassed_)
    {
        parts_->line.silence (ends, 0, samples, parts_->line.isActive());
        lumevents::emitAllNotesOff (ends, 0);
        parts_->commands.requestReset();
        bypassed_ = true;
    }
    else
        parts_->line.observe (ends, samples);

    parts_->bendOutput.setRange (0, 1);
    addAtStart (midi, parts_->bendOutput.process (ends));

    parts_->delay.process (audio.getArrayOfWritePointers(), audio.getNumChannels(), 0, samples);
    for (int ch = getMainBusNumInputChannels(); ch < audio.getNumChannels(); ++ch)
        audio.clear (ch, 0, samples);
}

// The switch is read once per block; the latency it asks for applies to what arrives from then
// on (see AlignedMidiLine), the audio delay at once.
void LumMIDIProcessor::followAlignmentSwitch() noexcept
{
    const auto latency = values.alignLive() ? alignedLatencySamples (rate_) : 0;
    parts_->line.setLatency (latency);
    parts_->delay.setDelay (latency);
    liveLatency_.store (latency, std::memory_order_relaxed);
}

// The decoder runs while either align switch asks for notes placed where they were sung; it
// starts over quietly whenever it starts or stops (the source switches end what it sounded).
void LumMIDIProcessor::followLookAheadSwitch() noexcept
{
    const auto on = lookAheadAllowed_.load (std::memory_order_relaxed) && (values.align() || values.alignLive());
    if (on == lookingAhead_)
        return;

    parts_->lookAhead.reset();
    parts_->decidedPrefix.clear();
    lookingAhead_ = on;
    parts_->engine.setReadsOctaveBelow (on);
}

bool LumMIDIProcessor::usesDecidedStream() const noexcept
{
    return lookingAhead_ || ! parts_->takeSource.passesLiveUntouched() || ! parts_->liveSource.passesLiveUntouched();
}

// One chunk of the decoder's stream. While the live notes are held back (a command, playback)
// the voice makes no notes there either.
void LumMIDIProcessor::decideAhead (int count, bool listening) noexcept
{
    if (! lookingAhead_)
        return;

    if (! listening)
        parts_->lookAhead.panic (parts_->decidedEvents);

    lum::NoteDecoderSettings settings;
    settings.thresholdDb = values.thresholdDb();
    parts_->lookAhead.process (parts_->engine, listening ? count : 0, count, settings, bendSemitones(),
                               parts_->decidedEvents);
}

// A recording that ends takes the decoder's last decisions with it: what still waits is decided
// now and goes into the take placed where it was sung, and into the decoder's stream.
void LumMIDIProcessor::finishDecidedTake() noexcept
{
    if (! lookingAhead_ || ! parts_->recorder.isRecording())
        return;

    const auto before = parts_->decidedPrefix.count;
    parts_->lookAhead.finish (parts_->decidedPrefix);

    if (! values.align())
        return;

    parts_->playedEvents.clear();
    for (int i = before; i < parts_->decidedPrefix.count; ++i)
        lumevents::emit (parts_->playedEvents, 0, parts_->decidedPrefix.events[(size_t) i].status,
                         parts_->decidedPrefix.events[(size_t) i].data1, parts_->decidedPrefix.events[(size_t) i].data2,
                         parts_->decidedPrefix.voiceOffsets[(size_t) i]);
    parts_->recorder.recordChunk (parts_->playedEvents, 0);
}

void LumMIDIProcessor::panicLookAhead() noexcept
{
    if (lookingAhead_)
        parts_->lookAhead.panic (parts_->decidedPrefix);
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
    if (! parts_->line.isActive())
    {
        parts_->line.observe (events, count);
        return events;
    }

    parts_->lineOutput.clear();
    parts_->line.process (events, count, parts_->lineOutput);
    return parts_->lineOutput;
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
    settings.pitchEnabled = parts_->recorder.isPlaying() ? false : ! suppress;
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
        std::fill (parts_->input.begin(), parts_->input.begin() + count, 0.0f);
        return;
    }

    const auto* x = audio.getReadPointer (channel, start);

    for (int s = 0; s < count; ++s)
        parts_->input[(size_t) s] = lumevents::finiteValue (x[s] * gain, -4.0f, 4.0f, 0.0f);
}

void LumMIDIProcessor::recoverFromEventOverflow (lum::MidiEventBuffer& events, lum::MidiEventBuffer& scratch) noexcept
{
    parts_->recorder.abandonOnEventOverflow (scratch);

    events.clear();
    lumevents::emitAllNotesOff (events, 0);
    parts_->instrument.clear();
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
            parts_->recorder.markOverflow();
            parts_->commands.requestReset();
        }
    }

    outgoing += events.count;
}

void LumMIDIProcessor::renderChunk (juce::AudioBuffer<float>& audio, const lum::MidiEventBuffer& events, int start,
                                    int count, float gain, int inputs, bool monitor, bool preview) noexcept
{
    if (! preview)
        parts_->instrument.clear();

    const auto channels = audio.getNumChannels();
    auto* const* data = audio.getArrayOfWritePointers();
    int cursor = 0;

    for (int s = 0; s < count; ++s)
    {
        for (; cursor < events.count && events.events[(size_t) cursor].offset <= s; ++cursor)
            if (preview)
                parts_->instrument.handle (events.events[(size_t) cursor]);

        const auto sound = preview && parts_->instrument.isSounding() ? parts_->instrument.nextSample() : 0.0f;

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
    if (parts_->commands.takeResetRequest())
    {
        finishDecidedTake();
        parts_->recorder.finishRecording (prefix);
        lumevents::emitAllNotesOff (prefix, 0);
        parts_->engine.reset (&prefix);
        panicLookAhead();
        parts_->recorder.stopPlayback();
        parts_->instrument.clear();
        suppress = true;
    }

    parts_->commands.drain ([&] (int command) { parts_->recorder.handleCommand (command, prefix, suppress, tempo); });

    if (parts_->commands.takeStopRequest())
    {
        finishDecidedTake();
        parts_->recorder.finishRecording (prefix);
        parts_->instrument.clear();
        suppress = true;
    }

    if (parts_->commands.takeStopPlaybackRequest())
    {
        lumevents::emitAllNotesOff (prefix, 0);
        parts_->recorder.stopPlayback();
        parts_->instrument.clear();
        suppress = true;
    }
}

// A loaded state's take replaces the take at the start of a block; the engine starts over and
// the receivers are silenced by the reset that follows.
void LumMIDIProcessor::applyRestore() noexcept
{
    lum::TakeMirror::Header header;
    const auto version = parts_->restore.collect (parts_->restoreScratch, parts_->restoreBendScratch.get(), header);

    if (version == 0)
        return;

    parts_->recorder.restore (parts_->restoreScratch, parts_->restoreBendScratch.get(), header);
    parts_->instrument.clear();
    parts_->engine.reset (nullptr);

    parts_->commands.requestReset();
    parts_->restore.markApplied (version);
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
        parts_->commands.enqueue (lum::TakeRecorder::startRecordingCommand) == lum::TakeCommands::Outcome::queued;

    // A recording started from a stopped take replaces it; one started during a recording is
    // ignored by the recorder and replaces nothing.
    if (queued && ! replaced.recording)
        history_.keep (replaced);

    return queued;
}

void LumMIDIProcessor::stopRecording()
{
    parts_->commands.requestStop();
}

void LumMIDIProcessor::clearTake()
{
    const auto replaced = snapshot();

    switch (parts_->commands.enqueue (lum::TakeRecorder::clearTakeCommand))
    {
        case lum::TakeCommands::Outcome::queued: break;

        // With the ring full the take cannot be emptied, but recording and playback still stop.
        case lum::TakeCommands::Outcome::full: parts_->commands.requestReset(); return;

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
        parts_->commands.enqueue (lum::TakeRecorder::startPlaybackCommand);
    else
        parts_->commands.requestStopPlayback();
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

    lum::RestoreMailbox::Posting posting (parts_->restore);

    for (int i = 0; i < header.count; ++i)
        posting.storeNote (i, take.notes[(size_t) i]);
    for (int i = 0; i < header.bendCount; ++i)
        posting.storeBend (i, take.bends[(size_t) i]);

    posting.storeHeader (header);
}

LumMIDIProcessor::TakeSnapshot LumMIDIProcessor::snapshot() const
{
    TakeSnapshot copy;
    const auto& published = parts_->recorder.published();
    const auto& pending = parts_->restore.take();

    for (;;)
    {
        // A restore that has been loaded but not applied yet is what the take is about to be.
        const auto pv = pending.version();
        const auto fromPending = parts_->restore.isWaiting (pv);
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
