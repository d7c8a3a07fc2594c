#pragma once

// The one way tests and benchmarks look inside a LumMIDIProcessor: its parts, read-only except
// for the few set-ups that would otherwise take minutes of singing (a take installed as a
// restore installs it, a recording pushed close to the note limit). Everything else is driven
// through processBlock and the public interface.

#include "LumMIDIProcessor.h"
#include "LumMIDIProcessorParts.h"

#include <array>
#include <memory>
#include <vector>

struct LumMIDIProcessorProbe
{
    using P = LumMIDIProcessor;

    // The parts. The recorder and the instrument belong to the thread that runs the blocks.
    static const lum::TakeRecorder& recorder (const P& p) { return p.parts_->recorder; }
    static lum::TakeRecorder& recorder (P& p) { return p.parts_->recorder; }
    static const lum::PreviewInstrument& instrument (const P& p) { return p.parts_->instrument; }
    static const lum::RestoreMailbox& mailbox (const P& p) { return p.parts_->restore; }

    static const std::array<float, 2048>& analysis (const P& p) { return p.parts_->input; }
    static double rate (const P& p) { return p.rate_; }
    static bool resetPending (const P& p) { return p.parts_->commands.isResetRequested(); }
    static juce::String instanceId (const P& p) { return p.instanceID_; }

    // How many times a thread entered the audio thread's calls, or the calls that replace the
    // take, while another was inside (0 when every caller kept its thread role). Only a build that
    // keeps the check can count: any other would always say 0, so a test asking it does not build.
    template <typename Processor = P>
    static int roleClashes (const Processor& p)
    {
        static_assert (sizeof (Processor) > 0 && LUM_ONE_THREAD_AT_A_TIME,
                       "the tests are built with the thread-role check (LUM_CHECK_THREAD_ROLES)");
        return p.audioCalls_.clashes() + p.takeReplacements_.clashes();
    }

    // The audio thread's own take, read from the thread that runs the blocks.
    static std::vector<P::Note> liveNotes (const P& p)
    {
        std::vector<P::Note> notes;
        for (int i = 0; i < p.parts_->recorder.noteCount(); ++i)
            notes.push_back (p.parts_->recorder.note (i));
        return notes;
    }

    // Installs a take the way an applied restore does: stopped, in the take and its mirror.
    static void loadTake (P& p, const std::vector<P::Note>& notes, double length, double tempo,
                          const std::vector<lum::TakeBend>& bends = {})
    {
        auto scratch = std::make_unique<std::array<P::Note, P::maxNotes>>();
        auto bendScratch = lum::makeTakeBendStore();
        std::copy (notes.begin(), notes.end(), scratch->begin());
        std::copy (bends.begin(), bends.end(), bendScratch.get());
        lum::TakeMirror::Header header;
        header.count = (int) notes.size();
        header.bendCount = (int) bends.size();
        header.length = length;
        header.tempo = tempo;

        auto& recorder = p.parts_->recorder;
        recorder.restore (*scratch, bendScratch.get(), header);
        recorder.publish();
        recorder.closeWriteWindow();
    }

    // Posts a take to the restore mailbox as a state load does, without applying it.
    static void stageRestore (P& p, const std::vector<P::Note>& notes, double length, double tempo)
    {
        lum::TakeMirror::Header header;
        header.count = (int) notes.size();
        header.length = length;
        header.tempo = tempo;

        lum::RestoreMailbox::Posting posting (p.parts_->restore);
        for (size_t i = 0; i < notes.size(); ++i)
            posting.storeNote ((int) i, notes[i]);
        posting.storeHeader (header);
    }

    // Records `count` more short notes into a running recording at its current position, through
    // the recorder's own chunk handling (chunks of no length, so the clock does not move).
    static void fillRecording (P& p, int count)
    {
        auto& recorder = p.parts_->recorder;

        while (count > 0 && recorder.isRecording())
        {
            lum::MidiEventBuffer chunk;
            chunk.clear();

            for (; count > 0 && chunk.count + 2 <= lum::MidiEventBuffer::capacity; --count)
            {
                const auto pitch = (std::uint8_t) (40 + count % 12);
                chunk.events[(size_t) chunk.count++] = { 0, 0x90, pitch, 64 };
                chunk.events[(size_t) chunk.count++] = { 0, 0x80, pitch, 0 };
            }

            recorder.recordChunk (chunk, 0);
        }

        recorder.publish();
        recorder.closeWriteWindow();
    }
};
