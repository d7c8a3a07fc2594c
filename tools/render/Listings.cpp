/*
 * Turns a take's notes and its MIDI events into CSV text, and writes such text or the take's MIDI
 * bytes to their destination. The two CSV functions only build strings; writeListing and writeTake
 * do the output and hand back an error text that is empty on success.
 */
#include "Listings.h"

#include "MidiFileWriter.h"
#include "SafeFileWrite.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>

namespace lumrender
{
namespace
{
juce::String fixed (double value)
{
    char text[64] {};
    std::snprintf (text, sizeof (text), "%.6f", value);
    return text;
}

int midiVelocity (float velocity)
{
    // A velocity of 0.5 gives 63.5, which rounds to 64. The limit keeps one outside 0 to 1 in
    // MIDI's range, so 1.2 gives 127.
    return juce::jlimit (0, 127, (int) std::lround ((double) velocity * 127.0));
}
} // namespace

juce::String notesCsv (const lum::TakeSnapshot& take)
{
    // At tempo 120 a beat lasts 0.5 s, so beat 3 is written as 1.500000 seconds. A tempo of zero
    // or less puts 0 in both seconds columns instead of dividing by it.
    const auto secondsPerBeat = take.tempo > 0.0 ? 60.0 / take.tempo : 0.0;
    juce::MemoryOutputStream out;
    out << "pitch,velocity,start_beats,length_beats,start_seconds,length_seconds\n";
    for (const auto& note : take.notes)
        out << note.pitch << ',' << midiVelocity (note.velocity) << ',' << fixed (note.startBeat) << ','
            << fixed (note.lengthBeats) << ',' << fixed (note.startBeat * secondsPerBeat) << ','
            << fixed (note.lengthBeats * secondsPerBeat) << '\n';
    return out.toString();
}

juce::String eventsCsv (const std::vector<lum::transcription::RenderedEvent>& events)
{
    juce::MemoryOutputStream out;
    out << "sample,status,data1,data2\n";
    char line[96] {};
    for (const auto& e : events)
    {
        std::snprintf (line, sizeof (line), "%" PRId64 ",0x%02X,%d,%d\n", (std::int64_t) e.sample, e.status, e.data1,
                       e.data2);
        out << line;
    }
    return out.toString();
}

juce::String writeListing (const juce::String& text, const juce::File& file)
{
    if (file == juce::File())
    {
        const auto utf8 = text.toStdString();
        // Without the flush, a full disk could go unnoticed until the buffer is emptied at exit.
        if (std::fwrite (utf8.data(), 1, utf8.size(), stdout) != utf8.size() || std::fflush (stdout) != 0)
            return "cannot write to standard output";
        return {};
    }
    const auto utf8 = text.toStdString();
    const auto written = lum::writeFileSafely (file, utf8.data(), utf8.size());
    return written.wasOk() ? juce::String() : written.getErrorMessage();
}

juce::String writeTake (const lum::TakeSnapshot& take, const juce::File& file)
{
    const auto bytes = lum::midifile::bytesOf (take);
    // writeOutput finds the path by these plain single quotes and replaces it with the one the
    // user gave.
    if (take.recording || take.notes.empty() || bytes.isEmpty())
        return "cannot write '" + file.getFullPathName() + "': the take holds no notes";
    const auto written = lum::writeFileSafely (file, bytes.getData(), bytes.getSize());
    return written.wasOk() ? juce::String() : written.getErrorMessage();
}

} // namespace lumrender
