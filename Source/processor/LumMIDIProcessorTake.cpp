/*
 * Converts note events between samples and beats: while recording, capture turns a chunk's events
 * into notes and advanceRecording then moves the clock; while playing, playbackEvents turns notes
 * back into events. Starts and clears arrive through a ring and stops through flags, and
 * handleRequests applies them all on the audio thread. Notes are mirrored as they change and
 * publish mirrors the rest, so those calls belong between openWriteWindow and closeWriteWindow, or
 * snapshot could return a half-written take.
 */
#include "LumMIDIProcessor.h"

#include "ProcessorEvents.h"

#include <algorithm>
#include <cmath>
#include <thread>

// The take: recording note events into beats, playing them back, the editor's commands and
// the versioned mirror the editor copies.
//
// The audio thread (processBlock, and prepareToPlay/releaseResources while no block runs) is the
// only writer of the take and of published_. The message thread reaches it only through the
// command ring, the request flags and snapshot().

namespace
{
enum Command
{
    startRecordingCommand = 1,
    clearTakeCommand = 2,
    startPlaybackCommand = 3
};

// Halves go away from zero whatever the floating-point rounding mode: 2.5 gives 3, and -2.5 gives
// -3.
double roundHalfAway (double x) noexcept
{
    return std::round (x);
}

// Beat offsets can be far outside a chunk; clamp in double before converting to int.
int clampedSample (double x, int samples) noexcept
{
    // The last valid offset is samples - 1, so 2048 in a chunk of 2048 becomes 2047. Needs at
    // least one sample, or the limits cross.
    return (int) juce::jlimit (0.0, (double) (samples - 1), x);
}
} // namespace

//==============================================================================
// The mirror is a sequence lock without fences: stores are releases and loads acquires, so a
// reader that sees any store made inside a write window also sees the counter turned odd when it
// looks again, and retries.
LumMIDIProcessor::Note LumMIDIProcessor::AtomicNote::load() const noexcept
{
    // Each field is atomic but the four together are not: a note caught mid-store can mix old and
    // new values, and only the version check in snapshot rejects it.
    return { pitch.load (std::memory_order_acquire), velocity.load (std::memory_order_acquire),
             start.load (std::memory_order_acquire), length.load (std::memory_order_acquire) };
}

void LumMIDIProcessor::AtomicNote::store (Note n) noexcept
{
    pitch.store (n.pitch, std::memory_order_release);
    velocity.store (n.velocity, std::memory_order_release);
    start.store (n.startBeat, std::memory_order_release);
    length.store (n.lengthBeats, std::memory_order_release);
}

//==============================================================================
bool LumMIDIProcessor::startRecording()
{
    // True means the command was queued, not that recording has begun; handleCommand ignores it if
    // a recording is already running.
    return enqueue (startRecordingCommand);
}

void LumMIDIProcessor::stopRecording()
{
    // A flag cannot be refused by a full ring. It is read after the ring is drained, so a start
    // followed by a stop before the same drain ends stopped.
    stopRequested_.store (true);
}

void LumMIDIProcessor::clearTake()
{
    // With the ring full the take cannot be emptied, but recording and playback still stop.
    if (! enqueue (clearTakeCommand))
        resetRequested_.store (true);
}

void LumMIDIProcessor::setPlaying (bool play)
{
    if (play)
        enqueue (startPlaybackCommand);
    else
        stopPlayRequested_.store (true);
}

bool LumMIDIProcessor::enqueue (int command)
{
    // Serialises the producers only; the audio thread drains the ring without taking this lock.
    const std::lock_guard<std::mutex> lock (commandMutex_);
    const auto w = write_.load (std::memory_order_relaxed);
    // Pairs with the release store of read_ in handleRequests, so a slot is reused only after its
    // command has been read.
    const auto r = read_.load (std::memory_order_acquire);

    // Unsigned subtraction gives the fill level even after write_ wraps: write 2 and read
    // 4294967294 make 4.
    if (w - r >= (std::uint32_t) commandSlots)
        return false;

    commands_[(size_t) (w % commandSlots)] = command;
    // Publishes the slot filled above; advancing the counter first would let the audio thread read
    // a stale command.
    write_.store (w + 1, std::memory_order_release);
    return true;
}

LumMIDIProcessor::TakeSnapshot LumMIDIProcessor::snapshot() const
{
    TakeSnapshot copy;

    for (;;)
    {
        // A restore that has been loaded but not applied yet is what the take is about to be.
        const auto pv = pending_.version.load (std::memory_order_acquire);
        // Pending data counts only when its version is even (fully written) and differs from the
        // one last applied.
        const auto fromPending = (pv & 1u) == 0 && pv != appliedRestore_.load (std::memory_order_acquire);
        const auto& source = fromPending ? pending_ : published_;

        const auto v = source.version.load (std::memory_order_acquire);

        if ((v & 1u) != 0)
        {
            std::this_thread::yield();
            continue;
        }

        // The count may come from a write in progress, so it is limited before it sizes the copy
        // and indexes the array.
        const auto n = juce::jlimit (0, maxNotes, source.count.load (std::memory_order_acquire));
        copy.notes.resize ((size_t) n);

        for (int i = 0; i < n; ++i)
            copy.notes[(size_t) i] = source.notes[(size_t) i].load();

        copy.tempo = source.tempo.load (std::memory_order_acquire);
        copy.lengthBeats = source.length.load (std::memory_order_acquire);
        copy.playheadBeat = source.playhead.load (std::memory_order_acquire);
        copy.recording = source.recording.load (std::memory_order_acquire);
        copy.playing = source.playing.load (std::memory_order_acquire);
        copy.overflow = source.overflow.load (std::memory_order_acquire);

        // Accepts the copy only if no write began meanwhile: version 6 before and after is good,
        // while 7 or 8 afterwards means another round.
        if (source.version.load (std::memory_order_acquire) == v
            && (! fromPending || pending_.version.load (std::memory_order_acquire) == pv))
            return copy;
    }
}

//==============================================================================
void LumMIDIProcessor::openWriteWindow() noexcept
{
    // Makes the version odd, which holds readers off. Windows must not nest: a second open would
    // make it even again in the middle of a write.
    published_.version.fetch_add (1);
}

void LumMIDIProcessor::closeWriteWindow() noexcept
{
    published_.version.fetch_add (1);
}

void LumMIDIProcessor::publish() noexcept
{
    published_.count.store (noteCount_, std::memory_order_release);
    published_.length.store (length_, std::memory_order_release);
    // One field serves both modes: the recording position while recording, the playback position
    // otherwise.
    published_.playhead.store (recording_ ? recordBeat_ : playhead_, std::memory_order_release);
    published_.tempo.store (takeTempo_, std::memory_order_release);
    published_.recording.store (recording_, std::memory_order_release);
    published_.playing.store (playing_, std::memory_order_release);
    published_.overflow.store (overflow_, std::memory_order_release);
}

double LumMIDIProcessor::beatsPerSample() const noexcept
{
    // At 120 beats per minute and 48000 Hz this is 1/24000, so a beat lasts 24000 samples.
    return takeTempo_ / (rate_ * 60.0);
}

//==============================================================================
void LumMIDIProcessor::handleRequests (lum::MidiEventBuffer& prefix, bool& suppress, double tempo) noexcept
{
    // exchange reads and clears in one step, so a request raised during the handling stays set for
    // the next call. The take's notes survive a reset.
    if (resetRequested_.exchange (false))
    {
        finishRecording (prefix);
        lumevents::emitAllNotesOff (prefix, 0);
        engine_.reset (&prefix);
        playing_ = false;
        clearVoices();
        suppress = true;
    }

    const auto r = read_.load (std::memory_order_relaxed);
    // The end is read once, so commands queued during the loop wait for the next call and the work
    // stays bounded.
    const auto w = write_.load (std::memory_order_acquire);

    for (auto counter = r; counter != w; ++counter)
        handleCommand (commands_[(size_t) (counter % commandSlots)], prefix, suppress, tempo);

    read_.store (w, std::memory_order_release);

    if (stopRequested_.exchange (false))
    {
        finishRecording (prefix);
        clearVoices();
        suppress = true;
    }

    if (stopPlayRequested_.exchange (false))
    {
        lumevents::emitAllNotesOff (prefix, 0);
        playing_ = false;
        clearVoices();
        suppress = true;
    }
}

void LumMIDIProcessor::handleCommand (int command, lum::MidiEventBuffer& prefix, bool& suppress, double tempo) noexcept
{
    switch (command)
    {
        case startRecordingCommand:
            // A repeated start must not wipe the take being recorded.
            if (recording_)
                return;

            engine_.panic (prefix);
            lumevents::emitAllNotesOff (prefix, 0);
            clearVoices();
            noteCount_ = 0;
            recordBeat_ = length_ = playhead_ = 0.0;
            // Fixed for the whole take, since beatsPerSample uses it: a later tempo change does
            // not shift the recorded beats.
            takeTempo_ = tempo;
            // -1 means no held note at that pitch. A leftover index would let a later note-off
            // alter a note of the new take.
            active_.fill (-1);
            overflow_ = false;
            recording_ = true;
            playing_ = false;
            return;

        case clearTakeCommand:
            finishRecording (prefix);
            lumevents::emitAllNotesOff (prefix, 0);
            clearVoices();
            // Zeroing the count is what empties the take; the old entries stay in storage but lie
            // beyond what the loops read.
            noteCount_ = 0;
            overflow_ = false;
            recording_ = playing_ = false;
            recordBeat_ = length_ = playhead_ = 0.0;
            active_.fill (-1);
            suppress = true;
            return;

        case startPlaybackCommand:
            if (noteCount_ <= 0 || recording_)
                return;

            engine_.panic (prefix);
            lumevents::emitAllNotesOff (prefix, 0);
            clearVoices();
            playhead_ = 0.0;
            playing_ = true;
            return;

        default:
            return;
    }
}

//==============================================================================
void LumMIDIProcessor::finishRecording (lum::MidiEventBuffer& events) noexcept
{
    // Runs even when nothing is being recorded, so sounding notes are released either way. Held
    // notes in the take are closed below, not by the events written here.
    engine_.panic (events);

    if (recording_)
    {
        closeNotes (recordBeat_);
        length_ = std::max (length_, recordBeat_);
        recording_ = false;
    }
}

void LumMIDIProcessor::closeNotes (double beat) noexcept
{
    const auto d = beatsPerSample();

    for (int p = 0; p < 128; ++p)
        if (active_[(size_t) p] >= 0)
            endHeldNote (p, beat, d);
}

// Requires a held note at this pitch: active_ must not be -1, as it is used as an index.
void LumMIDIProcessor::endHeldNote (int pitch, double beat, double beatsPerSample) noexcept
{
    const auto n = active_[(size_t) pitch];
    auto& note = notes_[(size_t) n];
    // At least one sample long, so a note that starts and ends on the same beat does not get zero
    // length.
    note.lengthBeats = std::max (beat - note.startBeat, beatsPerSample);
    published_.notes[(size_t) n].store (note);
    active_[(size_t) pitch] = -1;
}

void LumMIDIProcessor::capture (const lum::MidiEventBuffer& events, double beatsPerSample) noexcept
{
    for (int i = 0; i < events.count && recording_; ++i)
    {
        const auto& e = events.events[(size_t) i];
        // recordBeat_ is still the chunk's start here, so capture must run before
        // advanceRecording. From beat 2, offset 12000 at 1/24000 beat per sample gives beat 2.5.
        const auto beat = recordBeat_ + std::max (e.offset, 0) * beatsPerSample;
        const int p = e.data1;

        if (p > 127)
            continue;

        if (lumevents::isNoteOff (e))
        {
            if (active_[(size_t) p] >= 0)
                endHeldNote (p, beat, beatsPerSample);

            continue;
        }

        if (! lumevents::isNoteOn (e))
            continue;

        // The note that no longer fits ends the recording at its own beat; held notes are closed
        // there and the loop stops.
        if (noteCount_ >= maxNotes)
        {
            overflow_ = true;
            closeNotes (beat);
            length_ = beat;
            recording_ = false;
            return;
        }

        // A second note-on without a note-off ends the earlier note first, because active_ holds
        // one note per pitch.
        if (active_[(size_t) p] >= 0)
            endHeldNote (p, beat, beatsPerSample);

        const auto n = noteCount_;
        // Velocity is stored from 0 to 1: 100 becomes about 0.787, which playback turns back into
        // 100. The length starts at one sample and grows while held.
        notes_[(size_t) n] = { p, (float) e.data2 / 127.0f, beat, beatsPerSample };
        published_.notes[(size_t) n].store (notes_[(size_t) n]);
        noteCount_ = n + 1;
        active_[(size_t) p] = n;
    }
}

void LumMIDIProcessor::advanceRecording (int count, double beatsPerSample) noexcept
{
    recordBeat_ += count * beatsPerSample;
    // Overwrites the length unconditionally, so call this only while recording_ still holds; after
    // an overflow it would replace the end that capture set.
    length_ = recordBeat_;

    // Held notes grow chunk by chunk so the editor sees them while they are sung.
    for (int p = 0; p < 128; ++p)
    {
        const auto n = active_[(size_t) p];

        if (n < 0)
            continue;

        auto& note = notes_[(size_t) n];
        note.lengthBeats = std::max (recordBeat_ - note.startBeat, beatsPerSample);
        published_.notes[(size_t) n].store (note);
    }
}

void LumMIDIProcessor::playbackEvents (int samples, lum::MidiEventBuffer& events) noexcept
{
    const auto d = beatsPerSample();
    const auto from = playhead_;
    const auto end = from + samples * d;
    const auto offset = [&] (double beat) { return clampedSample (roundHalfAway ((beat - from) / d), samples); };

    for (int i = 0; i < noteCount_; ++i)
    {
        const auto& note = notes_[(size_t) i];
        const auto s = note.startBeat;
        const auto e = s + note.lengthBeats;

        // The end is excluded, so a note starting exactly on a chunk boundary sounds once, in the
        // later chunk. The whole take is scanned, so notes need no particular order.
        if (s >= from && s < end)
        {
            // Never below 1, because MIDI treats a note-on with velocity 0 as a note-off.
            const auto velocity = juce::jlimit (1L, 127L, std::lround ((double) note.velocity * 127.0));
            lumevents::emit (events, offset (s), lumevents::noteOn, note.pitch, (int) velocity);
        }

        if (e >= from && e < end)
            lumevents::emit (events, offset (e), lumevents::noteOff, note.pitch, 0);
    }

    playhead_ = std::min (length_, end);

    if (end >= length_)
    {
        // Also ends notes that stop exactly at end, which the half-open test above leaves out.
        // Rounding up keeps this from landing before the rounded offset of the last note-off.
        lumevents::emitAllNotesOff (events, clampedSample (std::ceil ((length_ - from) / d), samples));
        playing_ = false;
    }
}
