#pragma once

#include "LumMIDIProcessor.h"

#include "AlignedMidiLine.h"
#include "AudioDelay.h"
#include "BendOutput.h"
#include "LookAheadNotes.h"
#include "MidiEngine.h"
#include "PreviewInstrument.h"
#include "RestoreMailbox.h"
#include "SourceSwitch.h"
#include "TakeCommands.h"
#include "TakeRecorder.h"

#include <array>

// The processor's parts, for the processor's own code and the tests' probe only: everything else
// sees the processor's header, which does not name them.
//
// Threads: audio thread only (prepared in prepareToPlay), except the recorder's published take,
// which any thread copies (snapshot), the command ring, which control threads fill and the audio
// thread drains, and the restore mailbox, which control threads post to (one at a time, on its
// lock) and the audio thread collects from.
struct LumMIDIProcessor::Parts final : private lum::TakeRecorder::Hooks
{
    explicit Parts (LumMIDIProcessor& owner) : owner_ (owner) {}

    lum::MidiEngine engine;
    lum::TakeRecorder recorder { *this };
    lum::PreviewInstrument instrument;
    lum::AlignedMidiLine line;
    lum::BendOutput bendOutput;
    lum::MidiEventBuffer lineOutput; // what leaves the line in one chunk (a member, so that no
                                     // block zeroes a buffer of its own for it)
    // One block's events: what its commands say first, what the engine decides in a chunk, and
    // the chunk's whole stream. Members for the same reason: a block only clears them.
    lum::MidiEventBuffer blockPrefix;
    lum::MidiEventBuffer chunkGenerated;
    lum::MidiEventBuffer chunkEvents;
    lum::AudioDelay delay { alignedLatencySamples (384000.0) };
    // Wherever notes may wait (either align switch on), the look-ahead decoder decides them: its
    // stream runs beside the engine's, and each switch chooses which one its receiver gets.
    lum::LookAheadNotes lookAhead;
    lum::SourceSwitch takeSource;
    lum::SourceSwitch liveSource;
    lum::MidiEventBuffer decidedPrefix; // the decoder's own endings, ahead of the next chunk's events
    lum::MidiEventBuffer decidedEvents; // one chunk of the decoder's stream
    lum::MidiEventBuffer playedEvents;  // one chunk of take playback, for both streams
    // Control threads give commands and requests, the audio thread drains them (and requests
    // resets of its own: after a restored take, on an overflow, when bypassed or stopped).
    lum::TakeCommands commands;
    // Control threads post a take (one at a time, on its lock); the audio thread collects it.
    lum::RestoreMailbox restore;
    std::array<Note, maxNotes> restoreScratch {};
    lum::TakeBendStore restoreBendScratch = lum::makeTakeBendStore();
    std::array<float, chunkSamples> input {};

private:
    // The take recorder's hooks.
    void releaseSoundingNotes (lum::MidiEventBuffer& out) noexcept override
    {
        engine.panic (out);
        owner_.panicLookAhead();
    }
    void silencePreview() noexcept override { instrument.clear(); }

    LumMIDIProcessor& owner_;
};
