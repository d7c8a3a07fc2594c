// How the live pitch bend ends with the notes it bends: sung lines that end in a glide, in
// vibrato or in a drop-off (the pitch falling as the voice fades), through the real processor,
// live with "Align live MIDI" off and on, and in the take's MIDI file. After every note-off that
// leaves the channel silent the receiver is centred, and no bend goes further from the note than
// the voice went (within the tracker's error).

#include "BendReceiver.h"
#include "MidoRead.h"
#include "PitchBend.h"
#include "ProcessorTestKit.h"
#include "TakeExport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <string>

namespace
{
using namespace proctest;

constexpr double rate = 48000.0;
constexpr double twoPi = 6.283185307179586;
constexpr int lead = 4096;                            // silence before the voice's recording starts
constexpr int voiceStart = lead + (int) (0.2 * rate); // the voice's first sample
constexpr double trackerErrorCents = 50.0;
constexpr double reachSeconds = 0.15; // how far back a bend may follow the voice

// A sung line: its pitch and its level (0..1) at each time, over `seconds`.
struct Line
{
    const char* name;
    std::function<double (double)> midi;
    std::function<double (double)> level;
    double seconds;
    double fundamentalGoneAt = 1e9; // from here on only the second harmonic is left
};

double fadeOut (double t, double end, double over)
{
    return t < end - over ? 1.0 : std::max (0.0, std::exp (-6.0 * (t - (end - over)) / over));
}

// A voice with a strong second harmonic, which a fading voice leaves as the loudest part.
std::vector<float> voice (const Line& line)
{
    const auto n = (size_t) std::llround (line.seconds * rate);
    std::vector<float> out ((size_t) (voiceStart - lead), 0.0f);
    double phase = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        const auto t = (double) i / rate;
        phase = std::fmod (phase + twoPi * 440.0 * std::pow (2.0, (line.midi (t) - 69.0) / 12.0) / rate, twoPi);
        const auto attack = std::min (1.0, t / 0.01);
        const auto whole = t < line.fundamentalGoneAt ? 1.0 : 0.0;
        const auto v = whole * std::sin (phase) + 0.8 * std::sin (2.0 * phase) + whole * 0.3 * std::sin (3.0 * phase);
        out.push_back ((float) (0.25 * attack * line.level (t) * v));
    }
    out.resize (out.size() + (size_t) (0.5 * rate), 0.0f);
    return out;
}

const Line lines[] {
    { "drop-off", [] (double t) { return t < 0.6 ? 62.0 : 62.0 - 0.6 * std::min (1.0, (t - 0.6) / 0.2); },
      [] (double t) { return fadeOut (t, 0.9, 0.25); }, 0.9 },
    { "long drop-off", [] (double t) { return t < 0.5 ? 64.0 : 64.0 - 2.5 * std::min (1.0, (t - 0.5) / 0.3); },
      [] (double t) { return fadeOut (t, 0.9, 0.3); }, 0.9 },
    { "vibrato ending", [] (double t) { return 60.0 + 0.45 * std::sin (twoPi * 5.5 * t); },
      [] (double t) { return fadeOut (t, 1.2, 0.2); }, 1.2 },
    { "glide up", [] (double t) { return t < 0.4 ? 60.0 : 60.0 + 1.6 * std::min (1.0, (t - 0.4) / 0.35); },
      [] (double t) { return fadeOut (t, 0.85, 0.1); }, 0.85 },
    { "drop-off into its harmonic",
      [] (double t) { return t < 0.5 ? 62.0 : 62.0 - 0.6 * std::min (1.0, (t - 0.5) / 0.2); },
      [] (double t) { return fadeOut (t, 0.8, 0.15); }, 0.8, 0.74 },
    { "held into its harmonic", [] (double) { return 57.0; }, [] (double) { return 1.0; }, 0.8, 0.72 },
    { "glide down, cut", [] (double t) { return t < 0.4 ? 67.0 : 67.0 - 1.2 * std::min (1.0, (t - 0.4) / 0.3); },
      [] (double) { return 1.0; }, 0.75 },
};

// Where the voice went, in cents from `note`, over the voiced part of [from, to] seconds of the
// line; empty when it was silent all along.
std::optional<std::pair<double, double>> voiceSpan (const Line& line, int note, double from, double to)
{
    std::optional<std::pair<double, double>> span;
    for (auto t = std::max (from, 0.0); t <= std::min (to, line.seconds); t += 0.001)
    {
        if (line.level (t) < 0.05)
            continue;
        // Where only the second harmonic is left, a note made of it (a decision the aligned
        // output may take) is bent from the harmonic's pitch; a note that holds is bent from the
        // voice's.
        auto cents = (line.midi (t) - note) * 100.0;
        if (t >= line.fundamentalGoneAt && std::abs (cents + 1200.0) < std::abs (cents))
            cents += 1200.0;
        span = span ? std::pair { std::min (span->first, cents), std::max (span->second, cents) }
                    : std::pair { cents, cents };
    }
    return span;
}

struct Run
{
    std::vector<Message> live;
    lum::TakeSnapshot take;
    int latency = 0;
};

Run sing (const Line& line, int range, bool aligned, const std::function<void (Rig&)>& midway, double midwaySeconds)
{
    Rig rig (rate);
    rig.set ("pitchBend", 1.0f);
    rig.set ("bendRange", range == 2 ? 0.0f : 1.0f);
    rig.set ("alignLive", aligned ? 1.0f : 0.0f);
    Run run;
    run.live = rig.silence (lead);
    EXPECT_TRUE (rig.processor->startRecording());
    const auto audio = voice (line);
    const auto split = midway ? (size_t) (voiceStart - lead + midwaySeconds * rate) : audio.size();
    const std::vector<float> first (audio.begin(), audio.begin() + (long) split);
    const std::vector<float> second (audio.begin() + (long) split, audio.end());
    for (const auto* part : { &first, &second })
    {
        if (part == &second && midway)
            midway (rig);
        const auto out = rig.run (*part, 256);
        run.live.insert (run.live.end(), out.begin(), out.end());
    }
    rig.processor->stopRecording();
    const auto tail = rig.silence (512);
    run.live.insert (run.live.end(), tail.begin(), tail.end());
    run.take = rig.snapshot();
    run.latency = aligned ? LumMIDIProcessor::alignedLatencySamples (rate) : 0;
    return run;
}

struct Ending
{
    const Line& line;
    std::function<void (Rig&)> midway = {};
    double midwaySeconds = 0.0;
    const char* change = "";
};
} // namespace

// Every sung ending, at 2 and 12 semitones, live with "Align live MIDI" off and on: the receiver
// is centred after each note-off that leaves it silent (at that sample), no bend goes further from
// its note than the voice went in the time before it (clamped to the range) by more than the
// tracker's error, and the take's MIDI file, read by mido, ends each note the same way. Also with
// the range changed, and the switch turned off, in the middle of a note.
TEST (BendEndings, EveryBentChannelIsCentredAfterItsLastNoteAndNoBendOvershootsTheVoice)
{
    std::vector<Ending> endings;
    for (const auto& line : lines)
        endings.push_back ({ line });
    endings.push_back ({ lines[1], [] (Rig& rig) { rig.set ("bendRange", 1.0f); }, 0.6, "range 2 -> 12 mid-note" });
    endings.push_back ({ lines[2], [] (Rig& rig) { rig.set ("pitchBend", 0.0f); }, 0.5, "switched off mid-note" });

    const auto folder = juce::File::createTempFile ("bend-endings");
    ASSERT_TRUE (folder.createDirectory());
    int bendsChecked = 0;

    for (const auto& ending : endings)
    {
        for (const auto range : { 2, 12 })
        {
            for (const auto aligned : { false, true })
            {
                const auto& line = ending.line;
                SCOPED_TRACE (juce::String (line.name) + " " + ending.change + ", range " + juce::String (range)
                              + (aligned ? ", aligned" : ""));
                const auto run = sing (line, range, aligned, ending.midway, ending.midwaySeconds);
                const auto changedRange =
                    ending.midway && range == 2 && juce::String (ending.change).startsWith ("range");

                // Live: the receiver after each sample position's events.
                lumtest::BendReceiver rx;
                auto notes = 0;
                for (size_t i = 0; i < run.live.size(); ++i)
                {
                    const auto& m = run.live[i];
                    rx.feed (m);
                    notes += m.isNoteOn() ? 1 : 0;
                    const auto ms = (double) m.sample * 1000.0 / rate;

                    if (lumtest::isPitchBend (m) && rx.note >= 0)
                    {
                        const auto voiceAt = (double) (m.sample - run.latency - voiceStart) / rate;
                        const auto span = voiceSpan (line, rx.note, voiceAt - reachSeconds, voiceAt);
                        const auto bendRange = changedRange && voiceAt >= ending.midwaySeconds ? 12 : range;
                        const auto cents = lum::bend::centsFor (lumtest::bendValueOf (m), rx.range);
                        if (span)
                        {
                            const auto limit = 100.0 * bendRange;
                            const auto low = std::clamp (span->first, -limit, limit) - trackerErrorCents;
                            const auto high = std::clamp (span->second, -limit, limit) + trackerErrorCents;
                            EXPECT_TRUE (cents >= low && cents <= high)
                                << cents << " cents at " << ms << " ms; the voice went " << span->first << " to "
                                << span->second << " over the " << reachSeconds << " s before";
                            ++bendsChecked;
                        }
                    }

                    const auto lastAtSample = i + 1 == run.live.size() || run.live[i + 1].sample != m.sample;
                    if (lastAtSample && rx.note < 0)
                    {
                        EXPECT_EQ (rx.bend, lum::bend::centre) << "left bent after the events at " << ms << " ms";
                    }
                }
                EXPECT_GE (notes, 1);
                EXPECT_EQ (rx.bend, lum::bend::centre) << "at the end";

                // The take's file: after every note-off that leaves nothing sounding, the wheel
                // is centred at that tick.
                if (aligned)
                    continue;
                const auto file = folder.getChildFile ("take.mid");
                ASSERT_TRUE (lum::exportTake (run.take, file));
                const auto read = lumtest::readWithMido (file);
                ASSERT_TRUE (read.isObject());
                const auto* messages = read["messages"].getArray();
                ASSERT_NE (messages, nullptr);
                auto wheel = 0;
                auto sounding = 0;
                auto wheels = 0;
                for (int i = 0; i < messages->size(); ++i)
                {
                    const auto& m = (*messages)[i];
                    const auto type = m[1].toString();
                    if (type == "pitchwheel")
                    {
                        wheel = (int) m[3];
                        ++wheels;
                    }
                    else if (type == "note_on" && (int) m[4] > 0)
                        ++sounding;
                    else if (type == "note_off" || type == "note_on")
                        sounding = std::max (sounding - 1, 0);

                    const auto lastAtTick = i + 1 == messages->size() || (int) (*messages)[i + 1][0] != (int) m[0];
                    if (lastAtTick && sounding == 0)
                    {
                        EXPECT_EQ (wheel, 0) << "the file is left bent at tick " << (int) m[0];
                    }
                }
                EXPECT_EQ (wheel, 0) << "the file's end";
                if (! ending.midway)
                {
                    EXPECT_GT (wheels, 0) << "the file bends";
                }
            }
        }
    }
    folder.deleteRecursively();
    std::printf ("%d live bends checked against the voice\n", bendsChecked);
}
