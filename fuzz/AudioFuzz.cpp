// Fuzz target for the audio readers: arbitrary bytes are written to a file and opened the way
// lummidi-render and the window open an input (InputAudio::open, which walks the file's
// structure, hands JUCE's readers the checked view and measures the audio held), then the
// first samples are read and mapped to the processor's two inputs.
//
// Checked on every input, aborting on the first failure:
// - a refusal comes with a message and says whether the file is unreadable or empty;
// - an opened file reports a length, a rate and a channel count inside what is accepted, and
//   WAV or AIFF audio never claims more samples than its bytes can hold.
// libFuzzer's time and memory limits (-timeout, -rss_limit_mb, -malloc_limit_mb) catch a reader
// that loops or allocates by a count the file does not hold; the sanitizers catch the rest.

#include "InputAudio.h"

#include <juce_events/juce_events.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace
{
// Enough to go through every reader's first blocks; reading a long (highly compressed) file to
// its end would only measure the decoder's speed.
constexpr int samplesRead = 1 << 16;
constexpr int blockSamples = 32768;

[[noreturn]] void fail (const char* what)
{
    std::fprintf (stderr, "audio-fuzz: %s\n", what);
    std::abort();
}

void check (bool condition, const char* what)
{
    if (! condition)
        fail (what);
}

juce::File scratchFile()
{
    return juce::File::getSpecialLocation (juce::File::tempDirectory)
        .getChildFile ("audio-fuzz-" + juce::String ((int) ::getpid()) + ".bin");
}

void checkRefusal (const lum::transcription::InputAudio::OpenResult& opened)
{
    using namespace lum::transcription;
    check (opened.error.isNotEmpty(), "a refusal without a message");
    check (opened.failure == OpenFailure::unreadable || opened.failure == OpenFailure::empty,
           "a refusal of an unexpected kind");
}

void checkOpened (lum::transcription::InputAudio& audio, std::size_t fileSize)
{
    check (audio.length() > 0, "an opened file without samples");
    check (audio.channels() >= 1 && audio.channels() <= 64, "channel count out of range");
    check (audio.sampleRate() >= 8000.0 && audio.sampleRate() <= 384000.0, "sample rate out of range");
    const auto format = audio.formatName();
    if (format.startsWith ("WAV") || format.startsWith ("AIFF"))
        check (audio.length() <= (juce::int64) fileSize, "more PCM samples than bytes");

    juce::AudioBuffer<float> block (audio.channels(), blockSamples);
    juce::AudioBuffer<float> stereo (2, blockSamples);
    const auto end = std::min<juce::int64> (audio.length(), samplesRead);
    for (juce::int64 position = 0; position < end; position += blockSamples)
    {
        const auto count = (int) std::min<juce::int64> (blockSamples, end - position);
        if (! audio.read (block, position, count))
            break;
        lum::transcription::mapToStereo (block, 0, audio.channels(), stereo, count);
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static const juce::File file = scratchFile();
    if (! file.replaceWithData (data, size))
        fail ("cannot write the scratch file");

    auto opened = lum::transcription::InputAudio::open (file);
    if (opened.audio == nullptr)
        checkRefusal (opened);
    else
        checkOpened (*opened.audio, size);
    return 0;
}
