// transcribe(), the one transcription behind lummidi-render and the window: what it reports for
// each way a file can turn out, before anyone puts that into words.

#include "HostileAudio.h"
#include "LumMIDIProcessor.h"
#include "RenderSupport.h"
#include "Signals.h"
#include "Transcription.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <unistd.h>

namespace
{
using namespace rendertest;
using Kind = lum::transcription::Transcription::Kind;
using lum::transcription::OpenFailure;

constexpr double rate = 16000.0;

std::vector<float> tune()
{
    return lumtest::melody ({ { -1, 0.2 }, { 60, 0.5 }, { 67, 0.5 }, { -1, 0.2 } }, rate);
}

TEST (Transcription, SaysWhatCameOfAFileInFacts)
{
    const struct
    {
        const char* name;
        std::function<void (const juce::File&)> write; // nothing written: the file is missing
        bool cancelled;
        Kind kind;
        OpenFailure failure;
        const char* warning; // found in the file's warning or a reading warning; "": none at all
    } cases[] {
        { "a sung tune", [] (const juce::File& f) { writeAudio (f, { tune() }, rate); }, false, Kind::notes,
          OpenFailure::none, "" },
        { "silence", [] (const juce::File& f) { writeAudio (f, { lumtest::silence (rate, 1.0) }, rate); }, false,
          Kind::noNotes, OpenFailure::none, "" },
        { "a missing file", {}, false, Kind::openFailed, OpenFailure::unreadable, "" },
        { "an empty file", [] (const juce::File& f) { f.create(); }, false, Kind::openFailed, OpenFailure::empty, "" },
        { "a tune cancelled before its first read", [] (const juce::File& f) { writeAudio (f, { tune() }, rate); },
          true, Kind::cancelled, OpenFailure::none, "" },
        { "a header that claims more audio than the file holds",
          [] (const juce::File& f)
          {
              writeAudio (f, { tune() }, rate, 16);
              ASSERT_EQ (::truncate (f.getFullPathName().toRawUTF8(), f.getSize() - 4000), 0);
          },
          false, Kind::notes, OpenFailure::none, "header says" },
        { "samples that are not numbers",
          [] (const juce::File& f)
          {
              auto poisoned = tune();
              poisoned[100] = std::numeric_limits<float>::quiet_NaN();
              writeBytes (f, wavFile ({ .format = 3, .rate = (std::uint32_t) rate, .bits = 32 }, floatPcm (poisoned)));
          },
          false, Kind::notes, OpenFailure::none, "1 samples were not numbers" },
    };

    TemporaryFolder folder;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = folder.file (juce::String (c.name).replaceCharacter (' ', '-') + ".wav");
        if (c.write)
            c.write (file);

        LumMIDIProcessor processor;
        std::atomic<bool> cancel { c.cancelled };
        juce::int64 done = -1, total = -1;
        lum::transcription::TranscriptionRequest request;
        request.cancel = &cancel;
        request.keepEvents = true;
        request.progress = [&] (juce::int64 d, juce::int64 t)
        {
            done = d;
            total = t;
        };
        const auto result = lum::transcription::transcribe (file, "NAME", processor, request);

        EXPECT_EQ (result.kind, c.kind);
        EXPECT_EQ (result.openFailure, c.failure);
        EXPECT_EQ (result.openError.startsWith ("NAME") || result.openError.startsWith ("cannot read NAME"),
                   c.kind == Kind::openFailed)
            << result.openError;

        const auto warnings = result.fileWarning + "|" + result.readingWarnings.joinIntoString ("|");
        if (*c.warning == 0)
            EXPECT_EQ (warnings, "|");
        else
            EXPECT_TRUE (warnings.contains (c.warning)) << warnings;

        // A file read to its end went through whole, and only a file read gives notes. Every run
        // gives events (the processor speaks on silence too), a file that did not open none.
        const auto read = c.kind == Kind::notes || c.kind == Kind::noNotes;
        EXPECT_EQ (done >= 0 && done == total, read) << done << " of " << total;
        EXPECT_EQ (result.audioSeconds > 0.0, read) << result.audioSeconds;
        EXPECT_EQ (! result.take.notes.empty(), c.kind == Kind::notes);
        EXPECT_EQ (result.events.empty(), c.kind == Kind::openFailed);
        EXPECT_FALSE (result.take.overflow);
    }
}
// Audio held in memory whose reads fail once they reach `failFrom`: a disk or a share that goes
// away part way through the file.
class ReaderThatFails : public juce::AudioFormatReader
{
public:
    ReaderThatFails (std::vector<float> samples, double samplesPerSecond, juce::int64 failFrom)
        : juce::AudioFormatReader (nullptr, "memory"), samples_ (std::move (samples)), failFrom_ (failFrom)
    {
        sampleRate = samplesPerSecond;
        bitsPerSample = 32;
        usesFloatingPointData = true;
        numChannels = 1;
        lengthInSamples = (juce::int64) samples_.size();
    }

    bool readSamples (int* const* destination, int destinationChannels, int destinationStart, juce::int64 start,
                      int count) override
    {
        if (start + count > failFrom_ || start + count > lengthInSamples)
            return false;
        for (int ch = 0; ch < destinationChannels; ++ch)
            if (destination[ch] != nullptr)
                std::memcpy (destination[ch] + destinationStart, samples_.data() + start,
                             (size_t) count * sizeof (float));
        return true;
    }

private:
    std::vector<float> samples_;
    juce::int64 failFrom_;
};

// The file is read 32768 samples at a time: the second read fails, at 2.048 s, inside the second
// note. The notes sung before it stay, and the warning says where reading stopped.
TEST (Transcription, AReadThatFailsPartWayKeepsTheNotesBeforeIt)
{
    const auto signal = lumtest::melody ({ { -1, 0.2 }, { 60, 1.0 }, { 67, 1.0 }, { 64, 1.0 }, { -1, 0.2 } }, rate);
    auto audio = lum::transcription::InputAudio::fromReader (std::make_unique<ReaderThatFails> (signal, rate, 40000));

    LumMIDIProcessor processor;
    const auto result = lum::transcription::transcribe (*audio, processor, {});

    EXPECT_EQ (result.kind, Kind::notes);
    std::vector<int> pitches;
    for (const auto& note : result.take.notes)
        pitches.push_back (note.pitch);
    EXPECT_EQ (pitches, (std::vector<int> { 60, 67 }));
    EXPECT_EQ (result.readingWarnings, juce::StringArray { "reading failed at 0:00:02; the notes before it are kept" });
    EXPECT_EQ (result.fileWarning, "");
    EXPECT_EQ (result.audioSeconds, 32768.0 / rate);
}
} // namespace
