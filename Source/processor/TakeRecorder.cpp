#include "TakeRecorder.h"

#include "PitchBend.h"
#include "ProcessorEvents.h"

#include <algorithm>
#include <cmath>

namespace lum
{

namespace
{
// Beat offsets can be far outside a chunk; clamp in double before converting to int.
int clampedSample (double x, int samples) noexcept
{
    // Needs at least one sample, because std::clamp requires its upper bound not to lie below the
    // lower. With 64 samples, 64.0 becomes 63 and -3.0 becomes 0.
    return (int) std::clamp (x, 0.0, (double) (samples - 1));
}
} // namespace

TakeRecorder::TakeRecorder (Hooks& hooks) noexcept : hooks_ (hooks)
{
    // -1 means the pitch is not held. The zeros from the member initialiser would read as "held by
    // note 0".
    active_.fill (-1);
}

void TakeRecorder::stopTransport() noexcept
{
    closeNotes (recordBeat_);
    recording_ = false;
    playing_ = false;
}

namespace
{
bool sameHeader (const TakeMirror::Header& a, const TakeMirror::Header& b) noexcept
{
    return a.count == b.count && a.bendCount == b.bendCount && a.length == b.length && a.playhead == b.playhead
           && a.tempo == b.tempo && a.recording == b.recording && a.playing == b.playing && a.overflow == b.overflow;
}
} // namespace

void TakeRecorder::beginChangeIfNeeded() noexcept
{
    // A second beginWrite inside an open window would make the version even, and readers would
    // take a half-written take for a finished one.
    if (windowOpen_)
        return;

    published_.beginWrite();
    windowOpen_ = true;
}

void TakeRecorder::closeWriteWindow() noexcept
{
    if (windowOpen_)
        published_.endWrite();

    windowOpen_ = false;
}

void TakeRecorder::publish() noexcept
{
    TakeMirror::Header header;
    header.count = noteCount_;
    header.bendCount = bendCount_;
    header.length = length_;
    header.playhead = recording_ ? recordBeat_ : playhead_;
    header.tempo = takeTempo_;
    header.recording = recording_;
    header.playing = playing_;
    header.overflow = overflow_;

    // Notes stored in this window are only whole for readers with the header that goes with
    // them, so a window opened for notes always stores the header too.
    if (! windowOpen_ && sameHeader (header, publishedHeader_))
        return;

    beginChangeIfNeeded();
    published_.storeHeader (header);
    publishedHeader_ = header;
}

//==============================================================================
void TakeRecorder::handleCommand (int command, MidiEventBuffer& prefix, bool& suppress, double tempo) noexcept
{
    switch (command)
    {
        case startRecordingCommand: startRecording (prefix, tempo); return;

        case clearTakeCommand:
            clear (prefix);
            suppress = true;
            return;

        case startPlaybackCommand: startPlayback (prefix); return;

        default: return;
    }
}

void TakeRecorder::startRecording (MidiEventBuffer& prefix, double tempo) noexcept
{
    if (recording_)
        return;

    hooks_.releaseSoundingNotes (prefix);
    lumevents::emitAllNotesOff (prefix, 0);
    hooks_.silencePreview();
    noteCount_ = 0;
    bendCount_ = 0;
    recordBeat_ = length_ = playhead_ = 0.0;
    takeTempo_ = tempo;
    active_.fill (-1);
    overflow_ = false;
    recording_ = true;
    playing_ = false;
}

void TakeRecorder::clear (MidiEventBuffer& prefix) noexcept
{
    finishRecording (prefix);
    lumevents::emitAllNotesOff (prefix, 0);
    hooks_.silencePreview();
    noteCount_ = 0;
    bendCount_ = 0;
    overflow_ = false;
    recording_ = playing_ = false;
    recordBeat_ = length_ = playhead_ = 0.0;
    active_.fill (-1);
}

void TakeRecorder::startPlayback (MidiEventBuffer& prefix) noexcept
{
    if (noteCount_ <= 0 || recording_)
        return;

    hooks_.releaseSoundingNotes (prefix);
    lumevents::emitAllNotesOff (prefix, 0);
    hooks_.silencePreview();
    playhead_ = 0.0;
    playBend_ = 0;
    playedBend_ = bend::centre; // the all-notes-off leaves the receivers centred (see BendOutput)
    playCursor_.start (notes_, noteCount_);
    playing_ = true;
}

//==============================================================================
void TakeRecorder::finishRecording (MidiEventBuffer& events) noexcept
{
    // Runs even when nothing is being recorded, so clear() also ends live notes that sound outside
    // a recording.
    hooks_.releaseSoundingNotes (events);

    if (recording_)
    {
        closeNotes (recordBeat_);
        length_ = std::max (length_, recordBeat_);
        recording_ = false;
    }
}

void TakeRecorder::abandonOnEventOverflow (MidiEventBuffer& scratch) noexcept
{
    overflow_ = true;
    scratch.clear();
    finishRecording (scratch); // what the engine releases is covered by the caller's all-notes-off
    playing_ = false;
}

void TakeRecorder::restore (const std::array<TakeNote, maxTakeNotes>& notes, const TakeBend* bends,
                            const TakeMirror::Header& header) noexcept
{
    noteCount_ = header.count;

    for (int i = 0; i < noteCount_; ++i)
    {
        notes_[(size_t) i] = notes[(size_t) i];
        storeNote (i);
    }

    bendCount_ = bends != nullptr ? header.bendCount : 0;

    for (int i = 0; i < bendCount_; ++i)
    {
        bends_[(size_t) i] = bends[(size_t) i];
        storeBend (i);
    }

    length_ = header.length;
    takeTempo_ = header.tempo;
    playhead_ = 0.0;
    recordBeat_ = 0.0;
    recording_ = false;
    playing_ = false;
    overflow_ = header.overflow;
    active_.fill (-1);
}

//==============================================================================
void TakeRecorder::recordChunk (MidiEventBuffer& events, int count) noexcept
{
    const auto delta = beatsPerSample();
    capture (events, delta);

    // capture clears recording_ when the take is full, which is how the else branch is reached.
    // Calling this while not recording would therefore end all sounding notes.
    if (recording_)
        advanceRecording (count, delta);
    else
        endWhenFull (events, count);
}

// The take filled up inside this chunk: whatever the engine still sounds ends with the chunk,
// and so does everything the receivers might hold.
void TakeRecorder::endWhenFull (MidiEventBuffer& events, int count) noexcept
{
    MidiEventBuffer released;
    released.clear();
    hooks_.releaseSoundingNotes (released);

    // The releases move to the chunk's last sample so that they do not precede events already in
    // the chunk.
    for (int i = 0; i < released.count; ++i)
        released.events[(size_t) i].offset = count - 1;

    lumevents::append (events, released);
    lumevents::emitAllNotesOff (events, count - 1);
}

void TakeRecorder::closeNotes (double beat) noexcept
{
    const auto d = beatsPerSample();

    for (int p = 0; p < 128; ++p)
        if (active_[(size_t) p] >= 0)
            endHeldNote (p, beat, d);
}

void TakeRecorder::endHeldNote (int pitch, double beat, double beatsPerSample, bool dropLaterBends) noexcept
{
    const auto n = active_[(size_t) pitch];
    auto& note = notes_[(size_t) n];
    note.lengthBeats = std::max (beat - note.startBeat, beatsPerSample);
    storeNote (n);
    active_[(size_t) pitch] = -1;

    // An aligned end can come before bends the voice sang on the way out: they go with it.
    if (dropLaterBends && n == noteCount_ - 1)
        dropBendsFrom (note.startBeat + note.lengthBeats);
}

// The newest points at or after `beat`, the last note's, bend the note that starts there instead.
void TakeRecorder::moveBendsTo (int pitch, double beat) noexcept
{
    if (noteCount_ == 0)
        return;

    const auto shift = 100.0f * (float) (notes_[(size_t) (noteCount_ - 1)].pitch - pitch);
    for (int i = bendCount_; --i >= 0 && bends_[(size_t) i].beat >= beat;)
    {
        auto& b = bends_[(size_t) i];
        b.cents = std::clamp (b.cents + shift, -bend::widestCents, bend::widestCents);
        storeBend (i);
    }
}

// The newest points at or after `beat` go: the bends are in order, and only the last note's can
// be there.
void TakeRecorder::dropBendsFrom (double beat) noexcept
{
    const auto before = bendCount_;
    while (bendCount_ > 0 && bends_[(size_t) (bendCount_ - 1)].beat >= beat)
        --bendCount_;

    if (bendCount_ != before)
        beginChangeIfNeeded();
}

// A bend of the live stream bends the note the take holds last; with none held (the centre
// before a note-on), or pitch bend off, there is nothing to record.
void TakeRecorder::captureBend (const MidiEvent& e, double decided, double sung) noexcept
{
    if (bendRange_ <= 0 || noteCount_ == 0 || bendCount_ >= maxTakeBends)
        return;

    const auto n = noteCount_ - 1;
    const auto& note = notes_[(size_t) n];
    if (active_[(size_t) note.pitch] != n)
        return;

    auto beat = std::max (activeAligned_[(size_t) note.pitch] ? sung : decided, note.startBeat);
    if (bendCount_ > 0)
        beat = std::max (beat, bends_[(size_t) (bendCount_ - 1)].beat);

    bends_[(size_t) bendCount_] = { beat, (float) bend::centsFor (bend::valueOf (e), bendRange_) };
    storeBend (bendCount_);
    ++bendCount_;
}

void TakeRecorder::capture (const MidiEventBuffer& events, double beatsPerSample) noexcept
{
    for (int i = 0; i < events.count && recording_; ++i)
    {
        const auto& e = events.events[(size_t) i];
        const auto decided = recordBeat_ + std::max (e.offset, 0) * beatsPerSample;
        const auto sung = std::max (0.0, decided + events.voiceOffsets[(size_t) i] * beatsPerSample);
        const int p = e.data1;

        if (bend::isPitchBend (e))
        {
            captureBend (e, decided, sung);
            continue;
        }

        if (p > 127)
            continue;

        if (lumevents::isNoteOff (e))
        {
            if (active_[(size_t) p] >= 0)
                endHeldNote (p, activeAligned_[(size_t) p] ? sung : decided, beatsPerSample);

            continue;
        }

        if (! lumevents::isNoteOn (e))
            continue;

        if (noteCount_ >= maxTakeNotes)
        {
            overflow_ = true;
            closeNotes (decided);
            length_ = decided;
            recording_ = false;
            return;
        }

        startNote (p, e.data2, alignToVoice_ ? sung : decided, beatsPerSample);
    }
}

void TakeRecorder::startNote (int pitch, int velocity, double beat, double beatsPerSample) noexcept
{
    if (alignToVoice_)
        keepPreviousNoteBefore (beat, beatsPerSample);

    if (active_[(size_t) pitch] >= 0)
        endHeldNote (pitch, beat, beatsPerSample, false);

    moveBendsTo (pitch, beat);

    const auto n = noteCount_;
    notes_[(size_t) n] = { pitch, (float) velocity / 127.0f, beat, beatsPerSample };
    storeNote (n);
    noteCount_ = n + 1;
    active_[(size_t) pitch] = n;
    activeAligned_[(size_t) pitch] = alignToVoice_;
}

// An aligned start can lie before the end of the take's last note (the voice moved on before
// detection let go of it). The take is monophonic: that note ends where this one starts, but
// keeps at least one sample, and this one starts no earlier than that.
void TakeRecorder::keepPreviousNoteBefore (double& start, double beatsPerSample) noexcept
{
    if (noteCount_ == 0)
        return;

    const auto n = noteCount_ - 1;
    auto& previous = notes_[(size_t) n];
    start = std::max (start, previous.startBeat + beatsPerSample);

    if (active_[(size_t) previous.pitch] == n)
        endHeldNote (previous.pitch, start, beatsPerSample, false);
    else if (previous.startBeat + previous.lengthBeats > start)
    {
        previous.lengthBeats = start - previous.startBeat;
        storeNote (n);
    }
}

void TakeRecorder::advanceRecording (int count, double beatsPerSample) noexcept
{
    recordBeat_ += count * beatsPerSample;
    length_ = recordBeat_;

    // Held notes grow chunk by chunk so the editor sees them while they are sung.
    for (int p = 0; p < 128; ++p)
    {
        const auto n = active_[(size_t) p];

        if (n < 0)
            continue;

        auto& note = notes_[(size_t) n];
        note.lengthBeats = std::max (recordBeat_ - note.startBeat, beatsPerSample);
        storeNote (n);
    }
}

//==============================================================================
void TakeRecorder::playbackEvents (int samples, MidiEventBuffer& events) noexcept
{
    const auto d = beatsPerSample();
    const auto from = playhead_;
    const auto end = from + samples * d;
    const auto offset = [&] (double beat) { return clampedSample (std::round ((beat - from) / d), samples); };

    const auto window = playCursor_.chunkUntil (notes_, noteCount_, end);

    for (int i = window.first; i < window.last; ++i)
    {
        const auto& note = notes_[(size_t) i];
        const auto s = note.startBeat;
        const auto e = PlaybackCursor::endOf (note);

        if (s >= from && s < end)
        {
            playBendsBefore (s, from, end, events, d, samples);
            if (playedBend_ != bend::centre)
                playBend (bend::centre, offset (s), events);

            const auto velocity = std::clamp (std::lround ((double) note.velocity * 127.0), 1L, 127L);
            lumevents::emit (events, offset (s), lumevents::noteOn, note.pitch, (int) velocity);
        }

        if (e >= from && e < end)
            lumevents::emit (events, offset (e), lumevents::noteOff, note.pitch, 0);
    }

    playBendsBefore (end, from, end, events, d, samples);
    if (bendRange_ == 0 && playedBend_ != bend::centre)
        playBend (bend::centre, 0, events);

    playhead_ = std::min (length_, end);
    playCursor_.passNotesEndedBefore (notes_, playhead_);

    if (end >= length_)
    {
        lumevents::emitAllNotesOff (events, clampedSample (std::ceil ((length_ - from) / d), samples));
        playing_ = false;
    }
}

// The bend points before `beat` that fall inside this chunk, [from, end), are sent (those before
// it were passed over); with pitch bend off they are only passed over.
void TakeRecorder::playBendsBefore (double beat, double from, double end, MidiEventBuffer& events,
                                    double beatsPerSample, int samples) noexcept
{
    for (; playBend_ < bendCount_ && bends_[(size_t) playBend_].beat < std::min (beat, end); ++playBend_)
    {
        const auto& b = bends_[(size_t) playBend_];
        if (bendRange_ == 0 || b.beat < from)
            continue;

        const auto offset = clampedSample (std::round ((b.beat - from) / beatsPerSample), samples);
        playBend (bend::valueFor (b.cents, bendRange_), offset, events);
    }
}

void TakeRecorder::playBend (int value, int offset, MidiEventBuffer& events) noexcept
{
    const auto m = bend::message (1, value);
    lumevents::emit (events, offset, m.status, m.data1, m.data2);
    playedBend_ = value;
}

} // namespace lum
