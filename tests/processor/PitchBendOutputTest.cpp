// Pitch bend through the real processor: the live stream, its range announcements, the take that
// records and plays the bends, and every way the receivers are silenced.

#include "BendReceiver.h"
#include "PitchBend.h"
#include "ProcessorTestKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

namespace
{
using namespace proctest;
using lumtest::BendReceiver;

constexpr double rate = 48000.0;
constexpr double twoPi = 6.283185307179586;

using lumtest::bendsOf;

bool isBend (const Message& m)
{
    return lumtest::isPitchBend (m);
}

int bendValue (const Message& m)
{
    return lumtest::bendValueOf (m);
}

void append (std::vector<Message>& to, const std::vector<Message>& more)
{
    to.insert (to.end(), more.begin(), more.end());
}

// A line that holds 62 with a 6 Hz vibrato of 50 cents, steps to 64 and scoops into 60.
double sungLine (double t)
{
    if (t < 0.9)
        return 62.0 + 0.5 * std::sin (twoPi * 6.0 * t);
    if (t < 1.4)
        return 64.0 + 0.2 * std::sin (twoPi * 5.0 * t);
    return 60.0 - 0.7 * std::exp (-(t - 1.4) / 0.05);
}

std::vector<float> sung (double seconds = 2.0)
{
    auto signal = lumtest::silence (rate, 0.1);
    lumtest::append (signal, lumtest::pitchCurve (sungLine, seconds, rate));
    lumtest::append (signal, lumtest::silence (rate, 0.3));
    return signal;
}

// A note held 30 cents sharp, the bend away from the centre for as long as it lasts.
std::vector<float> sharpTone (double seconds)
{
    return lumtest::pitchCurve ([] (double) { return 60.3; }, seconds, rate);
}

void switchBendOn (Rig& rig, int rangeIndex = 0)
{
    rig.set ("pitchBend", 1.0f);
    rig.set ("bendRange", (float) rangeIndex);
}

bool isController (const Message& m, int number, int value)
{
    return m.status == 0xB0 && m.data1 == number && m.data2 == value;
}

// The six messages of a range announcement, in order, starting at `at`.
bool announcesAt (const std::vector<Message>& messages, size_t at, int range)
{
    const auto expected = lum::bend::rangeAnnouncement (range);
    if (at + expected.size() > messages.size())
        return false;
    for (size_t i = 0; i < expected.size(); ++i)
        if (! isController (messages[at + i], expected[i].number, expected[i].value))
            return false;
    return true;
}

TEST (PitchBendOutput, OffLeavesTheStreamWithoutBendsOrAnnouncements)
{
    Rig rig;
    const auto messages = rig.run (sung());
    EXPECT_FALSE (noteOns (messages).empty());
    EXPECT_TRUE (bendsOf (messages).empty());
    EXPECT_TRUE (std::none_of (messages.begin(), messages.end(),
                               [] (const Message& m) { return m.status == 0xB0 && m.data1 == 101; }));
}

TEST (PitchBendOutput, TheLiveStreamAnnouncesTheRangeAndCarriesTheSungLine)
{
    for (const auto rangeIndex : { 0, 1, 3 })
    {
        const auto range = lum::bend::rangeAt (rangeIndex);
        SCOPED_TRACE ("range " + std::to_string (range));
        Rig rig;
        switchBendOn (rig, rangeIndex);
        const auto messages = rig.run (sung());

        ASSERT_TRUE (announcesAt (messages, 0, range)) << "the first block announces the range";
        EXPECT_EQ (messages[0].sample, 0);

        // Once at the start, and once more just before the first note (a receiver connected
        // after the first block still gets it).
        const auto firstNote =
            std::find_if (messages.begin(), messages.end(), [] (const Message& m) { return m.isNoteOn(); });
        ASSERT_NE (firstNote, messages.end());
        EXPECT_TRUE (announcesAt (messages, (size_t) (firstNote - messages.begin()) - 6, range));

        BendReceiver receiver;
        receiver.feed (messages);
        EXPECT_EQ (receiver.range, range);
        EXPECT_EQ (receiver.announcements, 2);
        EXPECT_EQ (receiver.notesStartedBent, 0);
        EXPECT_GT (bendsOf (messages).size(), 40u);
        EXPECT_GE (noteOns (messages).size(), 3u);
    }
}

// Whatever silences the receivers while a bent note sounds leaves them centred.
TEST (PitchBendOutput, EverySilencingLeavesTheReceiverCentred)
{
    struct Case
    {
        const char* name;
        std::function<std::vector<Message> (Rig&)> act; // after a bent note started
    };
    const auto bypass = [] (Rig& rig)
    {
        juce::AudioBuffer<float> audio (2, 512);
        audio.clear();
        juce::MidiBuffer midi;
        rig.processor->processBlockBypassed (audio, midi);
        return lumtest::messagesOf (midi, rig.position);
    };
    const Case cases[] {
        { "reset",
          [] (Rig& rig)
          {
              rig.processor->reset();
              return rig.silence (512);
          } },
        { "bypass", bypass },
        { "stop recording",
          [] (Rig& rig)
          {
              rig.processor->stopRecording();
              return rig.silence (512);
          } },
        { "new take",
          [] (Rig& rig)
          {
              rig.processor->clearTake();
              return rig.silence (512);
          } },
        { "switched off",
          [] (Rig& rig)
          {
              rig.set ("pitchBend", 0.0f);
              return rig.run (sharpTone (0.1));
          } },
        { "sample rate changed",
          [] (Rig& rig)
          {
              rig.prepare (44100.0, 8192);
              return rig.silence (512);
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Rig rig;
        switchBendOn (rig);
        ASSERT_TRUE (rig.processor->startRecording());
        auto messages = rig.silence (512);
        append (messages, rig.run (sharpTone (0.5), 512));

        BendReceiver receiver;
        receiver.feed (messages);
        ASSERT_GE (receiver.note, 0);
        ASSERT_NE (receiver.bend, lum::bend::centre);

        receiver.feed (c.act (rig));
        EXPECT_EQ (receiver.bend, lum::bend::centre);
        const auto after = rig.silence (2048);
        receiver.feed (after);
        EXPECT_EQ (receiver.bend, lum::bend::centre);
        EXPECT_TRUE (std::none_of (after.begin(), after.end(),
                                   [] (const Message& m) { return isBend (m) && bendValue (m) != lum::bend::centre; }));
    }
}

// A new range mid-note is announced and the note keeps its sung offset under it.
TEST (PitchBendOutput, ARangeChangeMidNoteIsAnnouncedAndKeepsThePitch)
{
    Rig rig;
    switchBendOn (rig, 0);
    const auto tone = sharpTone (0.7);
    const auto split = tone.begin() + 24000;
    auto messages = rig.run ({ tone.begin(), split }, 512);
    BendReceiver receiver;
    receiver.feed (messages);
    const auto before = receiver.impliedMidi();
    ASSERT_NEAR (before, 60.3, 0.05);

    rig.set ("bendRange", 2.0f);
    const auto changed = rig.run ({ split, tone.end() }, 512);
    ASSERT_TRUE (announcesAt (changed, 0, 24));
    receiver.feed (changed);
    EXPECT_EQ (receiver.range, 24);
    EXPECT_NEAR (receiver.impliedMidi(), before, 0.04);
}

// The take keeps the line it recorded and plays it back, at the range in use then.
TEST (PitchBendOutput, TheTakeRecordsAndPlaysTheBends)
{
    Rig rig;
    switchBendOn (rig);
    ASSERT_TRUE (rig.processor->startRecording());
    rig.silence (512);
    const auto start = rig.position;
    const auto live = rig.run (sung());
    rig.processor->stopRecording();
    rig.silence (512);

    const auto take = rig.snapshot();
    ASSERT_GE (take.notes.size(), 3u);
    ASSERT_GT (take.bends.size(), 40u);
    EXPECT_EQ (take.bendRange, 2);

    // Each point inside a note, in order, and the live stream's bends inside notes in cents.
    std::vector<double> liveCents;
    BendReceiver receiver;
    for (const auto& m : live)
    {
        receiver.feed (m);
        if (isBend (m) && receiver.note >= 0)
            liveCents.push_back (lum::bend::centsFor (bendValue (m), 2));
    }
    std::vector<double> takeCents;
    for (size_t i = 0; i < take.bends.size(); ++i)
    {
        const auto& b = take.bends[i];
        takeCents.push_back (b.cents);
        if (i > 0)
        {
            EXPECT_GE (b.beat, take.bends[i - 1].beat);
        }
        EXPECT_TRUE (std::any_of (take.notes.begin(), take.notes.end(),
                                  [&] (const auto& n)
                                  { return b.beat >= n.startBeat && b.beat < n.startBeat + n.lengthBeats; }))
            << "point " << i << " lies outside every note";
    }
    EXPECT_EQ (takeCents, liveCents);
    (void) start;

    // Played back at 12 semitones: the same cents, every note starting centred.
    rig.set ("bendRange", 1.0f);
    rig.processor->setPlaying (true);
    std::vector<Message> played;
    for (int i = 0; i < 400 && (played.empty() || rig.snapshot().playing); ++i)
        append (played, rig.silence (512));

    BendReceiver listener;
    std::vector<double> playedCents;
    for (const auto& m : played)
    {
        listener.feed (m);
        if (isBend (m) && listener.note >= 0)
            playedCents.push_back (lum::bend::centsFor (bendValue (m), 12));
    }
    EXPECT_EQ (listener.range, 12);
    EXPECT_EQ (listener.notesStartedBent, 0);
    EXPECT_EQ (listener.bend, lum::bend::centre);
    ASSERT_EQ (playedCents.size(), takeCents.size());
    for (size_t i = 0; i < playedCents.size(); ++i)
        EXPECT_NEAR (playedCents[i], takeCents[i], 0.08);

    // Stopped while a bent note plays, and switched off while another does: centred both times.
    for (const bool switchOff : { false, true })
    {
        SCOPED_TRACE (switchOff ? "switched off" : "stopped");
        rig.processor->setPlaying (true);
        for (int i = 0; i < 400 && (listener.note < 0 || listener.bend == lum::bend::centre); ++i)
            listener.feed (rig.silence (256));
        ASSERT_NE (listener.bend, lum::bend::centre);
        if (switchOff)
            rig.set ("pitchBend", 0.0f);
        else
            rig.processor->setPlaying (false);
        listener.feed (rig.silence (256));
        EXPECT_EQ (listener.bend, lum::bend::centre);
        rig.set ("pitchBend", 1.0f);
        rig.processor->setPlaying (false);
        listener.feed (rig.silence (256));
    }
}

// The pitch a take implies at `beat`: the note sounding there, bent by its last point at or before
// `beat` (a note starts unbent); below 0 where no note sounds.
double impliedPitch (const LumMIDIProcessor::TakeSnapshot& take, double beat)
{
    const auto note =
        std::find_if (take.notes.rbegin(), take.notes.rend(),
                      [beat] (const auto& n) { return beat >= n.startBeat && beat < n.startBeat + n.lengthBeats; });
    if (note == take.notes.rend())
        return -1.0;
    double cents = 0.0;
    for (const auto& b : take.bends)
        if (b.beat >= note->startBeat && b.beat <= beat)
            cents = b.cents;
    return note->pitch + cents / 100.0;
}

// With "Align notes to the voice", the points move with their notes to where they were sung (points
// sung after a late note change move over to the new note): the take's line is the sung one.
TEST (PitchBendOutput, AnAlignedTakeHoldsTheSungLine)
{
    Rig rig;
    switchBendOn (rig);
    rig.set ("align", 1.0f);
    ASSERT_TRUE (rig.processor->startRecording());
    const auto signal = sung();
    rig.run (signal);
    rig.processor->stopRecording();
    rig.silence (512);
    const auto take = rig.snapshot();
    ASSERT_GE (take.notes.size(), 3u);
    ASSERT_FALSE (take.bends.empty());

    for (size_t i = 0; i < take.bends.size(); ++i)
    {
        const auto& b = take.bends[i];
        EXPECT_TRUE (std::any_of (take.notes.begin(), take.notes.end(),
                                  [&] (const auto& n)
                                  { return b.beat >= n.startBeat && b.beat < n.startBeat + n.lengthBeats; }))
            << "point " << i;
    }

    const auto beatsPerSecond = take.tempo / 60.0;
    std::vector<double> errors;
    for (double t = 0.05; t < 1.95; t += 0.005)
        if (const auto implied = impliedPitch (take, (t + 0.1) * beatsPerSecond); implied >= 0.0)
            errors.push_back (std::abs (implied - sungLine (t)) * 100.0);
    ASSERT_GT (errors.size(), 300u);
    std::sort (errors.begin(), errors.end());
    EXPECT_LT (errors[errors.size() / 2], 10.0) << "median cents";
    EXPECT_LT (errors[errors.size() * 95 / 100], 25.0) << "95th percentile";
}

// A scoop from a semitone below into a note held steady: the change from the note below is
// decided long after the voice crossed into the new note.
double scoopThenHold (double t)
{
    return 60.0 - 1.0 * std::exp (-t / 0.06);
}

// The aligned live stream moves the bends with their notes: the receiver plays the sung line,
// delayed by the latency the host compensates.
TEST (PitchBendOutput, AlignedLiveOutputPlaysTheSungLineLate)
{
    const std::pair<const char*, double (*) (double)> lines[] { { "vibrato, a step, a scoop", sungLine },
                                                                { "a scoop into a steady note", scoopThenHold } };
    for (const auto& [name, line] : lines)
    {
        SCOPED_TRACE (name);
        Rig rig;
        switchBendOn (rig);
        rig.set ("alignLive", 1.0f);
        auto signal = lumtest::silence (rate, 0.1);
        lumtest::append (signal, lumtest::pitchCurve (line, 2.0, rate));
        lumtest::append (signal, lumtest::silence (rate, 0.3));
        auto messages = rig.run (signal, 256);
        append (messages, rig.silence (48000));
        const auto latency = (long long) LumMIDIProcessor::alignedLatencySamples (rate);

        BendReceiver receiver;
        std::vector<double> errors;
        size_t next = 0;
        for (long long s = 0; s < (long long) signal.size() + latency; s += 240)
        {
            for (; next < messages.size() && messages[next].sample <= s; ++next)
                receiver.feed (messages[next]);
            const auto sungAt = (double) (s - latency) / rate - 0.1;
            if (receiver.note < 0 || sungAt < 0.05 || sungAt > 1.95)
                continue;
            errors.push_back (std::abs (receiver.impliedMidi() - line (sungAt)) * 100.0);
        }
        EXPECT_EQ (receiver.notesStartedBent, 0);
        ASSERT_GT (errors.size(), 200u);
        std::sort (errors.begin(), errors.end());
        EXPECT_LT (errors[errors.size() / 2], 10.0) << "median cents";
        EXPECT_LT (errors[errors.size() * 95 / 100], 40.0) << "95th percentile, note changes included";
    }
}

} // namespace
