// Notes decided with look-ahead, wherever LumMIDI may wait: the aligned take and the aligned live
// stream of the real processor. The decisions stay within the latency the host is told, are final
// once made (a recording stopped early keeps what it had), do not depend on where the audio falls
// on the tracker's analysis step, bend glides and scoops within their notes, and keep the stream
// rules whatever the input and whatever is switched mid-note.

#include "ProcessorTestKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

using namespace proctest;

namespace
{
constexpr double rate = 48000.0;
constexpr int hop = 256; // the tracker's step at 48 kHz

std::vector<float> stepsAndLeaps()
{
    return lumtest::sungPhrase ({ { -1, 0.3 },
                                  { 60, 0.45 },
                                  { 62, 0.3 },
                                  { 64, 0.5 },
                                  { -1, 0.2 },
                                  { 67, 0.6 },
                                  { 65, 0.35 },
                                  { -1, 0.25 },
                                  { 57, 0.5 },
                                  { -1, 0.4 } },
                                lumtest::sungVoice (25.0, 3), rate);
}

std::vector<float> legatoGlides()
{
    auto style = lumtest::sungVoice (15.0, 5);
    style.glideSeconds = 0.09;
    return lumtest::sungPhrase (
        { { -1, 0.3 }, { 64, 0.4 }, { 66, 0.4 }, { 69, 0.5 }, { 67, 0.4 }, { 64, 0.6 }, { -1, 0.4 } }, style, rate);
}

std::vector<float> repeatedNotes()
{
    return lumtest::sungPhrase ({ { -1, 0.3 },
                                  { 62, 0.3 },
                                  { -1, 0.06 },
                                  { 62, 0.3 },
                                  { -1, 0.06 },
                                  { 62, 0.4 },
                                  { -1, 0.1 },
                                  { 65, 0.5 },
                                  { -1, 0.4 } },
                                lumtest::sungVoice (10.0, 7), rate);
}

// Scoops into each note and a wide vibrato on the long one, as a pitch curve.
std::vector<float> scoopsAndVibrato()
{
    const auto midiAt = [] (double t)
    {
        const auto scoop = [] (double u, double depth) { return depth * std::exp (-u / 0.025); };
        if (t < 0.3 || (t > 0.9 && t < 1.05) || t > 2.3)
            return -1.0;
        if (t < 0.9)
            return 62.0 - scoop (t - 0.3, 1.2);
        return 66.0 - scoop (t - 1.05, 0.8) + 0.6 * std::sin (2.0 * 3.14159265 * 5.5 * (t - 1.05));
    };
    return lumtest::pitchCurve (midiAt, 2.6, rate);
}

struct Recording
{
    const char* name;
    std::function<std::vector<float>()> make;
};

const std::vector<Recording> recordings { { "steps and leaps", stepsAndLeaps },
                                          { "legato glides", legatoGlides },
                                          { "repeated notes", repeatedNotes },
                                          { "scoops and vibrato", scoopsAndVibrato } };

std::vector<float> shifted (const std::vector<float>& signal, int samples)
{
    std::vector<float> out ((size_t) samples, 0.0f);
    out.insert (out.end(), signal.begin(), signal.end());
    return out;
}

// Records `signal` with the given switches, stops, lets the decoder finish, and returns the take.
LumMIDIProcessor::TakeSnapshot recordTake (const std::vector<float>& signal, bool align, int blockSize = 512,
                                           bool bends = false, size_t stopAt = 0)
{
    Rig rig (rate);
    rig.set ("align", align ? 1.0f : 0.0f);
    rig.set ("pitchBend", bends ? 1.0f : 0.0f);
    rig.set ("bendRange", bends ? 1.0f : 0.0f); // 12 semitones
    rig.prepare (rate, blockSize);
    EXPECT_TRUE (rig.processor->startRecording());
    const auto end = stopAt > 0 ? std::min (stopAt, signal.size()) : signal.size();
    rig.run (std::vector<float> (signal.begin(), signal.begin() + (long) end), blockSize);
    rig.processor->stopRecording();
    rig.run (lumtest::silence (rate, 0.2), blockSize);
    return rig.snapshot();
}

double seconds (double beats, const LumMIDIProcessor::TakeSnapshot& take)
{
    return beats * 60.0 / take.tempo;
}

std::string pitchesOf (const LumMIDIProcessor::TakeSnapshot& take)
{
    std::string out;
    for (const auto& n : take.notes)
        out += std::to_string (n.pitch) + " ";
    return out;
}
} // namespace

// However the host's sample rate turns into tracker steps, every decision fits inside the delay the
// aligned live stream is told to carry, so every aligned event can land where it was sung.
TEST (LookAheadNotes, DecisionsFitInsideTheAlignedLatencyAtEveryRate)
{
    for (const auto r : { 8000.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        lum::MidiEngine engine;
        engine.prepare (r, 512);
        lum::LookAheadNotes notes;
        notes.prepare (r, engine.readingHopSamples(), engine.typicalReadingDelaySamples());
        EXPECT_LE (notes.maxDelaySamples(), LumMIDIProcessor::alignedLatencySamples (r)) << r << " Hz";
        EXPECT_GE (notes.maxDelaySamples(), (long long) (0.15 * r)) << "the decoder no longer waits, at " << r;
    }
}

// The same audio moved by any part of a tracker step gives the same notes, moved with it (within
// one step); today's live decisions are shown beside them, as a measurement.
TEST (LookAheadNotes, TheNotesMoveWithTheAudioWhereverItFallsOnTheTrackersStep)
{
    const std::vector<int> shifts { 0, 1, 8, 31, 64, 100, 127, 128, 129, 160, 200, 248, 255 };
    for (const auto& recording : recordings)
    {
        SCOPED_TRACE (recording.name);
        const auto signal = recording.make();
        const auto reference = recordTake (signal, true);
        ASSERT_GE (reference.notes.size(), 2u);
        int liveChanged = 0;
        double liveWorstMs = 0.0;
        const auto live = recordTake (signal, false);

        for (const auto shift : shifts)
        {
            SCOPED_TRACE ("shift " + std::to_string (shift));
            const auto take = recordTake (shifted (signal, shift), true);
            ASSERT_EQ (pitchesOf (take), pitchesOf (reference));
            for (size_t i = 0; i < take.notes.size(); ++i)
            {
                const auto moved =
                    (seconds (take.notes[i].startBeat, take) - seconds (reference.notes[i].startBeat, reference)) * rate
                    - shift;
                EXPECT_LE (std::abs (moved), (double) hop) << "note " << i;
            }

            const auto plain = recordTake (shifted (signal, shift), false);
            if (pitchesOf (plain) != pitchesOf (live))
                ++liveChanged;
            else
                for (size_t i = 0; i < plain.notes.size(); ++i)
                    liveWorstMs = std::max (liveWorstMs,
                                            1000.0
                                                * std::abs (seconds (plain.notes[i].startBeat, plain)
                                                            - seconds (live.notes[i].startBeat, live) - shift / rate));
        }
        std::printf ("%s: live decisions change their notes at %d of %zu shifts, onsets move up to %.1f ms more\n",
                     recording.name, liveChanged, shifts.size(), liveWorstMs);
    }
}

// Decisions are final once made: a recording stopped early keeps exactly the notes the whole
// recording has, for everything sung longer than the wait before the stop.
TEST (LookAheadNotes, ARecordingStoppedEarlyKeepsWhatTheWholeOneHas)
{
    lum::MidiEngine engine;
    engine.prepare (rate, 512);
    lum::LookAheadNotes decoder;
    decoder.prepare (rate, engine.readingHopSamples(), engine.typicalReadingDelaySamples());
    const auto wait = (double) decoder.maxDelaySamples() / rate;

    for (const auto& recording : recordings)
    {
        SCOPED_TRACE (recording.name);
        const auto signal = recording.make();
        const auto whole = recordTake (signal, true);
        for (const auto stop : { 0.7, 1.1, 1.6, 2.05 })
        {
            SCOPED_TRACE ("stopped at " + std::to_string (stop));
            const auto early = recordTake (signal, true, 512, false, (size_t) (stop * rate));
            size_t kept = 0;
            for (const auto& n : whole.notes)
            {
                if (seconds (n.startBeat + n.lengthBeats, whole) > stop - wait)
                    break;
                ASSERT_LT (kept, early.notes.size());
                const auto& e = early.notes[kept++];
                EXPECT_EQ (e.pitch, n.pitch);
                EXPECT_DOUBLE_EQ (e.startBeat, n.startBeat);
                EXPECT_DOUBLE_EQ (e.lengthBeats, n.lengthBeats);
                EXPECT_EQ (e.velocity, n.velocity);
            }
            EXPECT_LE (early.notes.size(), kept + 2) << "notes after the stop";
        }
    }
}

// A voice whose second harmonic drowns its fundamental for a while is read an octave up there by
// the tracker; the aligned take holds the note at its own octave throughout.
TEST (LookAheadNotes, ASlipAnOctaveUpInsideANoteLeavesTheNoteWhole)
{
    auto signal = lumtest::silence (rate, 0.3);
    const auto length = (int) (1.0 * rate);
    for (int i = 0; i < length; ++i)
    {
        const auto t = (double) i / rate;
        const auto slipped = t > 0.4 && t < 0.65;
        const auto phase = 2.0 * 3.14159265358979 * 220.0 * t;
        const auto fundamental = slipped ? 0.2f : 1.0f;
        const auto second = slipped ? 1.0f : 0.3f;
        signal.push_back (0.3f * (fundamental * (float) std::sin (phase) + second * (float) std::sin (2.0 * phase)));
    }
    lumtest::append (signal, lumtest::silence (rate, 0.4));

    EXPECT_EQ (pitchesOf (recordTake (signal, true)), "57 ");
}

// With pitch bend on, a glide between two notes and a scoop into a note are bent within their
// notes: the take holds the sung notes only, and the bends carry the slide.
TEST (LookAheadNotes, GlidesAndScoopsAreBentWithinTheirNotes)
{
    struct Case
    {
        const char* name;
        std::vector<float> signal;
        std::string pitches;
    };
    const auto glide = lumtest::pitchCurve (
        [] (double t)
        {
            if (t < 0.2 || t > 1.4)
                return -1.0;
            const auto u = std::clamp ((t - 0.7) / 0.2, 0.0, 1.0);
            return 60.0 + 4.0 * 0.5 * (1.0 - std::cos (3.14159265 * u));
        },
        1.6, rate);
    const auto scoop =
        lumtest::pitchCurve ([] (double t)
                             { return t < 0.2 || t > 1.0 ? -1.0 : 67.0 - 1.5 * std::exp (-(t - 0.2) / 0.03); },
                             1.2, rate);
    const std::vector<Case> cases { { "glide up a major third", glide, "60 64 " }, { "scoop", scoop, "67 " } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto take = recordTake (c.signal, true, 512, true);
        EXPECT_EQ (pitchesOf (take), c.pitches);
        ASSERT_FALSE (take.bends.empty());
        const auto widest =
            std::max_element (take.bends.begin(), take.bends.end(),
                              [] (const auto& a, const auto& b) { return std::abs (a.cents) < std::abs (b.cents); });
        EXPECT_GT (std::abs (widest->cents), 60.0f) << "the slide is not in the bends";
        EXPECT_LT (std::abs (widest->cents), 260.0f) << "a bend beyond what was sung";
    }
}

// Whatever comes in and whatever is switched mid-note, the aligned live stream stays well formed
// (no hanging note, no note-off for a note never sent) and the take holds well-formed notes.
TEST (LookAheadNotes, TheStreamAndTheTakeStayWellFormedWhateverComesIn)
{
    auto clipped = stepsAndLeaps();
    for (auto& x : clipped)
        x = std::clamp (x * 40.0f, -1.0f, 1.0f);
    auto loud = lumtest::whiteNoise (rate, 1.5, 0.9f, 11);
    lumtest::append (loud, stepsAndLeaps());

    struct Input
    {
        const char* name;
        std::vector<float> signal;
    };
    const std::vector<Input> inputs { { "silence", lumtest::silence (rate, 2.0) },
                                      { "noise, then a phrase", loud },
                                      { "clipped phrase", clipped },
                                      { "legato glides", legatoGlides() },
                                      { "scoops and vibrato", scoopsAndVibrato() } };

    struct Action
    {
        const char* name;
        std::function<void (Rig&)> act;
    };
    const std::vector<Action> actions {
        { "take switch turned", [] (Rig& r) { r.set ("align", 0.0f); } },
        { "live switch turned off", [] (Rig& r) { r.set ("alignLive", 0.0f); } },
        { "both turned off", [] (Rig& r) { r.set ("align", 0.0f), r.set ("alignLive", 0.0f); } },
        { "pitch bend turned on", [] (Rig& r) { r.set ("pitchBend", 1.0f); } },
        { "recording started mid-note", [] (Rig& r) { r.processor->startRecording(); } },
        { "stopped", [] (Rig& r) { r.processor->stopRecording(); } },
        { "zero-length blocks", [] (Rig& r) { r.silence (0), r.silence (0); } },
        { "the take one note from full",
          [] (Rig& r) { Probe::fillRecording (*r.processor, Processor::maxNotes - 1); } },
        { "prepared again at 44.1 kHz, blocks of 97", [] (Rig& r) { r.prepare (44100.0, 97); } },
    };

    for (const auto& input : inputs)
        for (const auto& action : actions)
            for (const auto when : { 0.55, 1.02 })
            {
                SCOPED_TRACE (std::string (input.name) + ", " + action.name + " at " + std::to_string (when));
                Rig rig (rate);
                rig.set ("align", 1.0f);
                rig.set ("alignLive", 1.0f);
                rig.prepare (rate, 512);
                if (std::string (action.name) != "recording started mid-note")
                {
                    ASSERT_TRUE (rig.processor->startRecording());
                }

                const auto at = (size_t) (when * rate);
                auto all = rig.run (std::vector<float> (input.signal.begin(), input.signal.begin() + (long) at), 512);
                action.act (rig);
                // Small blocks, or the processor's largest chunk, which holds eight readings at once.
                const auto rest = rig.run (std::vector<float> (input.signal.begin() + (long) at, input.signal.end()),
                                           when < 1.0 ? 333 : 2048);
                all.insert (all.end(), rest.begin(), rest.end());
                rig.processor->stopRecording();
                const auto tail = rig.run (lumtest::silence (rate, 0.8), 512);
                all.insert (all.end(), tail.begin(), tail.end());

                EXPECT_EQ (streamFault (all), "");
                const auto take = rig.snapshot();
                for (size_t i = 0; i < take.notes.size(); ++i)
                {
                    EXPECT_GT (take.notes[i].lengthBeats, 0.0);
                    if (i + 1 < take.notes.size())
                    {
                        EXPECT_LE (take.notes[i].startBeat + take.notes[i].lengthBeats,
                                   take.notes[i + 1].startBeat + 1e-9)
                            << "note " << i << " overlaps the next";
                    }
                }
                if (std::string (input.name) == "silence")
                {
                    EXPECT_EQ (take.notes.size(), std::string (action.name) == "the take one note from full"
                                                      ? (size_t) Processor::maxNotes - 1
                                                      : 0u);
                }
            }
}
