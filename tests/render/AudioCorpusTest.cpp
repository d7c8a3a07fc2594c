// The audio fuzzer's corpus (tests/fixtures/audio-corpus: the seeds of every format and what the
// fuzzer kept, each a file that reaches code no other file does) replayed through the reading
// that lummidi-render and the window share, as the fuzz target runs it: every file is opened
// and read, or refused with a reason and its exit code, promptly.

#include "InputAudio.h"

#include <gtest/gtest.h>

#include <set>

namespace
{
constexpr double promptSeconds = 5.0;
constexpr int samplesRead = 1 << 16;

std::vector<juce::File> corpus()
{
    auto files =
        juce::File (LUM_FIXTURES_DIR).getChildFile ("audio-corpus").findChildFiles (juce::File::findFiles, false);
    files.sort();
    return { files.begin(), files.end() };
}

// Reads the first blocks the way the transcription does; false when a read fails.
bool readStart (lum::transcription::InputAudio& audio)
{
    juce::AudioBuffer<float> block (audio.channels(), 32768);
    juce::AudioBuffer<float> stereo (2, 32768);
    const auto end = std::min<juce::int64> (audio.length(), samplesRead);
    for (juce::int64 position = 0; position < end; position += block.getNumSamples())
    {
        const auto count = (int) std::min<juce::int64> (block.getNumSamples(), end - position);
        if (! audio.read (block, position, count))
            return false;
        lum::transcription::mapToStereo (block, 0, audio.channels(), stereo, count);
    }
    return true;
}

TEST (AudioCorpus, EveryFileIsReadOrRefusedPromptly)
{
    const auto files = corpus();
    ASSERT_GE (files.size(), 14u);

    std::set<juce::String> formatsRead;
    for (const auto& file : files)
    {
        SCOPED_TRACE (file.getFileName().toStdString());
        const auto start = juce::Time::getMillisecondCounterHiRes();
        auto opened = lum::transcription::InputAudio::open (file);
        if (opened.audio != nullptr)
        {
            auto& audio = *opened.audio;
            EXPECT_GT (audio.length(), 0);
            EXPECT_TRUE (audio.channels() >= 1 && audio.channels() <= 64);
            EXPECT_TRUE (audio.sampleRate() >= 8000.0 && audio.sampleRate() <= 384000.0);
            if (audio.formatName().startsWith ("WAV") || audio.formatName().startsWith ("AIFF"))
            {
                EXPECT_LE (audio.length(), file.getSize());
            }
            EXPECT_TRUE (readStart (audio));
            formatsRead.insert (audio.formatName());
        }
        else
        {
            EXPECT_TRUE (opened.error.isNotEmpty());
            EXPECT_TRUE (opened.failure == lum::transcription::OpenFailure::unreadable
                         || opened.failure == lum::transcription::OpenFailure::empty)
                << (int) opened.failure;
        }
        EXPECT_LT ((juce::Time::getMillisecondCounterHiRes() - start) / 1000.0, promptSeconds);
    }

    // The corpus reaches every reader, not only the refusals.
    juce::StringArray formats;
    for (const auto& f : formatsRead)
        formats.add (f);
    EXPECT_EQ (formatsRead.size(), 4u) << formats.joinIntoString (", ");
}
} // namespace
