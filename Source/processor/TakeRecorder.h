#pragma once

#include "MidiEngine.h"
#include "PlaybackCursor.h"
#include "TakeMirror.h"
#include "TakeTypes.h"

#include <array>

namespace lum
{

// The take: records the note events of the live stream into beats at the tempo captured when
// recording started, plays a take back as note events, and carries out the editor's take
// commands. Every change is written to the published mirror that other threads copy.
//
// A take is monophonic in practice but kept per pitch: a note-on of a pitch that is already held
// ends the held note first. Notes grow chunk by chunk while they are held, so the editor sees
// them as they are sung. A recording that reaches maxTakeNotes stops and marks the take full.
//
// Aligned notes: detection decides late, by a varying amount, and the engine says beside each
// note event where the voice really began or ended it. With alignment on, a note that starts
// is placed there instead of at the decision: never before the start of the recording, never
// overlapping the note before it (whose end moves back instead), never shorter than one sample;
// its pitch and velocity stay. The switch is read at each note-on, so turning it over during a
// recording applies from the next note, and a note ends the way it started.
//
// Bends: while pitch bend is on, the live stream's bends are recorded as points of the sung line
// (in cents, so the take keeps its line whatever range plays it later) inside the note they bend,
// placed like that note's start (at the decision, or where the voice sang them). Points after an
// aligned note's end are dropped; points after where the next aligned note starts (detection
// moved on late, the bends still followed the old note) move over to it, re-expressed against its
// pitch, so the line stays the one that was sung. A take holds maxTakeBends;
// beyond it the notes go on recording without bends. Playback sends the points as bends at the
// range in use, centred before each note, and the centre when pitch bend is switched off.
//
// Threads: everything here runs on the audio thread (prepareToPlay and releaseResources
// included); the published mirror is the only part other threads read.
class TakeRecorder
{
public:
    enum Command
    {
        startRecordingCommand = 1,
        clearTakeCommand = 2,
        startPlaybackCommand = 3
    };

    // What a take command needs from the rest of the processor: the live notes the engine still
    // sounds ended into a buffer, and the preview instrument silenced.
    struct Hooks
    {
        virtual ~Hooks() = default;
        virtual void releaseSoundingNotes (MidiEventBuffer& out) noexcept = 0;
        virtual void silencePreview() noexcept = 0;
    };

    explicit TakeRecorder (Hooks& hooks) noexcept;

    void prepare (double sampleRate) noexcept { rate_ = sampleRate; }

    // Whether notes that start from now on are placed where the voice began and ended them.
    void setAlignToVoice (bool on) noexcept { alignToVoice_ = on; }

    // The bend range in semitones that recording reads and playback writes bends with; 0 when
    // pitch bend is off (nothing is recorded, nothing but a centre is played).
    void setBendRange (int semitones) noexcept { bendRange_ = semitones > 0 ? semitones : 0; }

    // Ends recording (closing held notes at the recording position) and playback at once.
    void stopTransport() noexcept;

    // A take command from the editor, at the start of a block. `tempo` is the tempo a recording
    // started now would capture; `suppress` becomes true when the live stream must stay quiet
    // for the rest of the block.
    void handleCommand (int command, MidiEventBuffer& prefix, bool& suppress, double tempo) noexcept;

    // Ends a recording: whatever the engine sounds is released into `events`, held notes end at
    // the recording position and the take's length covers it.
    void finishRecording (MidiEventBuffer& events) noexcept;
    void stopPlayback() noexcept { playing_ = false; }

    // One analysis chunk of `count` samples: its events (offsets inside the chunk) go into the
    // take and the recording clock moves on. When the take fills up, the end of everything
    // sounding is added to `events` at the chunk's last sample.
    void recordChunk (MidiEventBuffer& events, int count) noexcept;

    // One chunk of playback: the take's note events inside the next `samples` samples are added
    // to `events`; at the end of the take an all-notes-off follows and playback stops.
    void playbackEvents (int samples, MidiEventBuffer& events) noexcept;

    // The block's event buffer overflowed: the take is marked, recording and playback end.
    void abandonOnEventOverflow (MidiEventBuffer& scratch) noexcept;
    void markOverflow() noexcept { overflow_ = true; }

    // Replaces the take with a restored one, stopped.
    void restore (const std::array<TakeNote, maxTakeNotes>& notes, const TakeBend* bends,
                  const TakeMirror::Header& header) noexcept;

    // The published mirror: a write window opens at the first change and stays open until
    // closeWriteWindow(), which the owner calls after publish() once a block (or a start or
    // stop) is done. publish() stores the transport, and only when it moved: a block that
    // changes nothing (an idle take) leaves the version alone, so a copy of a large take made
    // meanwhile on another thread does not have to start over.
    void closeWriteWindow() noexcept;
    void publish() noexcept;
    const TakeMirror& published() const noexcept { return published_; }

    // The take as the audio thread sees it; read on the audio thread (or by tests driving it).
    bool isRecording() const noexcept { return recording_; }
    bool isPlaying() const noexcept { return playing_; }
    bool hasOverflowed() const noexcept { return overflow_; }
    int noteCount() const noexcept { return noteCount_; }
    const TakeNote& note (int index) const noexcept { return notes_[(size_t) index]; }
    int bendCount() const noexcept { return bendCount_; }
    const TakeBend& bend (int index) const noexcept { return bends_[(size_t) index]; }
    double recordBeat() const noexcept { return recordBeat_; }
    double lengthBeats() const noexcept { return length_; }
    double playheadBeat() const noexcept { return playhead_; }
    double tempo() const noexcept { return takeTempo_; }
    double beatsPerSample() const noexcept { return takeTempo_ / (rate_ * 60.0); }
    int heldNoteIndex (int pitch) const noexcept { return active_[(size_t) pitch]; }

private:
    void startRecording (MidiEventBuffer& prefix, double tempo) noexcept;
    void clear (MidiEventBuffer& prefix) noexcept;
    void startPlayback (MidiEventBuffer& prefix) noexcept;
    void capture (const MidiEventBuffer& events, double beatsPerSample) noexcept;
    void startNote (int pitch, int velocity, double beat, double beatsPerSample) noexcept;
    void keepPreviousNoteBefore (double& start, double beatsPerSample) noexcept;
    void advanceRecording (int count, double beatsPerSample) noexcept;
    void endWhenFull (MidiEventBuffer& events, int count) noexcept;
    void closeNotes (double beat) noexcept;
    void endHeldNote (int pitch, double beat, double beatsPerSample, bool dropLaterBends = true) noexcept;
    void captureBend (const MidiEvent& e, double decided, double sung) noexcept;
    void dropBendsFrom (double beat) noexcept;
    void moveBendsTo (int pitch, double beat) noexcept;
    void playBendsBefore (double beat, double from, double end, MidiEventBuffer& events, double beatsPerSample,
                          int samples) noexcept;
    void playBend (int value, int offset, MidiEventBuffer& events) noexcept;
    void storeNote (int index) noexcept
    {
        beginChangeIfNeeded();
        published_.storeNote (index, notes_[(size_t) index]);
    }
    void storeBend (int index) noexcept
    {
        beginChangeIfNeeded();
        published_.storeBend (index, bends_[(size_t) index]);
    }
    void beginChangeIfNeeded() noexcept;

    // Audio thread only, but published_, which it writes and any thread copies.
    Hooks& hooks_;
    TakeMirror published_;
    TakeMirror::Header publishedHeader_ {};
    bool windowOpen_ = false;
    std::array<TakeNote, maxTakeNotes> notes_ {};
    std::array<int, 128> active_ {};
    std::array<bool, 128> activeAligned_ {};
    int noteCount_ = 0;
    TakeBendStore bends_ = makeTakeBendStore(); // bendCount_ of them are the take's
    int bendCount_ = 0;
    int bendRange_ = 0;
    PlaybackCursor playCursor_; // playback: the notes the next chunk can start or end
    int playBend_ = 0;          // playback: the next bend point to play
    int playedBend_ = 8192;     // playback: the bend value the receivers hold from it
    double rate_ = 48000.0;
    double recordBeat_ = 0.0;
    double length_ = 0.0;
    double playhead_ = 0.0;
    double takeTempo_ = 120.0;
    bool recording_ = false;
    bool playing_ = false;
    bool overflow_ = false;
    bool alignToVoice_ = false;
};

} // namespace lum
