#include "RenderSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fcntl.h>
#include <functional>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace rendertest
{
namespace
{
std::string readAll (const juce::File& file)
{
    return file.loadFileAsString().toStdString();
}

std::vector<std::string> splitLine (const std::string& line)
{
    std::vector<std::string> fields;
    std::stringstream stream (line);
    std::string field;
    while (std::getline (stream, field, ','))
        fields.push_back (field);
    return fields;
}

// Lines after the header; the header must be `expectedHeader`.
std::vector<std::vector<std::string>> csvRows (const std::string& csv, const std::string& expectedHeader)
{
    std::vector<std::vector<std::string>> rows;
    std::stringstream stream (csv);
    std::string line;
    if (! std::getline (stream, line))
    {
        ADD_FAILURE() << "empty listing";
        return rows;
    }
    EXPECT_EQ (line, expectedHeader);
    while (std::getline (stream, line))
        if (! line.empty())
            rows.push_back (splitLine (line));
    return rows;
}
} // namespace

RunResult runRender (const std::vector<std::string>& arguments, bool replaceEnvironment,
                     const std::vector<std::string>& environment)
{
    TemporaryFolder folder;
    const auto outPath = folder.path ("stdout");
    const auto errPath = folder.path ("stderr");

    std::vector<std::string> argv { LUM_RENDER_BINARY };
    argv.insert (argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> argPointers;
    for (auto& a : argv)
        argPointers.push_back (a.data());
    argPointers.push_back (nullptr);

    std::vector<std::string> envCopy = environment;
    std::vector<char*> envPointers;
    for (auto& e : envCopy)
        envPointers.push_back (e.data());
    envPointers.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen (&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen (&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

    RunResult result;
    pid_t pid = 0;
    const auto spawned = posix_spawn (&pid, argv[0].c_str(), &actions, nullptr, argPointers.data(),
                                      replaceEnvironment ? envPointers.data() : environ);
    posix_spawn_file_actions_destroy (&actions);
    if (spawned != 0)
    {
        ADD_FAILURE() << "cannot start " << argv[0];
        return result;
    }

    int status = 0;
    while (waitpid (pid, &status, 0) < 0 && errno == EINTR)
    {
    }
    result.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
    result.out = readAll (folder.file ("stdout"));
    result.err = readAll (folder.file ("stderr"));
    return result;
}

void writeAudio (const juce::File& file, const std::vector<std::vector<float>>& channels, double rate,
                 int bitsPerSample)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    auto* format = formats.findFormatForFileExtension (file.getFileExtension());
    ASSERT_NE (format, nullptr) << file.getFullPathName();

    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    ASSERT_TRUE (stream->openedOk());
    std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (stream.get(), rate,
                                                                              (unsigned int) channels.size(),
                                                                              bitsPerSample, {}, 0));
    ASSERT_NE (writer, nullptr);
    stream.release(); // the writer owns it now

    const auto samples = channels.empty() ? 0 : channels[0].size();
    std::vector<const float*> pointers;
    for (const auto& c : channels)
        pointers.push_back (c.data());
    if (samples > 0)
    {
        ASSERT_TRUE (writer->writeFromFloatArrays (pointers.data(), (int) pointers.size(), (int) samples));
    }
}

std::vector<float> readMono (const juce::File& file, double& rate)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
    {
        ADD_FAILURE() << "cannot read " << file.getFullPathName();
        return {};
    }
    rate = reader->sampleRate;
    juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
    return std::vector<float> (buffer.getReadPointer (0), buffer.getReadPointer (0) + buffer.getNumSamples());
}

std::vector<ListedNote> parseNotes (const std::string& csv)
{
    std::vector<ListedNote> notes;
    for (const auto& row : csvRows (csv, "pitch,velocity,start_beats,length_beats,start_seconds,length_seconds"))
    {
        if (row.size() != 6)
        {
            ADD_FAILURE() << "bad notes row";
            continue;
        }
        notes.push_back ({ std::stoi (row[0]), std::stoi (row[1]), std::stod (row[2]), std::stod (row[3]),
                           std::stod (row[4]), std::stod (row[5]) });
    }
    return notes;
}

std::vector<ListedEvent> parseEvents (const std::string& csv)
{
    std::vector<ListedEvent> events;
    for (const auto& row : csvRows (csv, "sample,status,data1,data2"))
    {
        if (row.size() != 4)
        {
            ADD_FAILURE() << "bad events row";
            continue;
        }
        events.push_back ({ std::stoll (row[0]), std::stoi (row[1], nullptr, 16), std::stoi (row[2]),
                            std::stoi (row[3]) });
    }
    return events;
}

TemporaryFolder::TemporaryFolder()
    : folder_ (juce::File::getSpecialLocation (juce::File::tempDirectory)
                   .getChildFile ("lummidi-render-test-" + juce::Uuid().toString())) // unique across parallel tests
{
    folder_.createDirectory();
}

TemporaryFolder::~TemporaryFolder()
{
    folder_.deleteRecursively();
}

int matchedNotes (const std::vector<TimedNote>& reference, const std::vector<TimedNote>& estimate,
                  double onsetTolerance, double pitchToleranceCents)
{
    auto compatible = [&] (size_t r, size_t e)
    {
        return std::abs (reference[r].onset - estimate[e].onset) <= onsetTolerance + 1e-9
               && std::abs (reference[r].pitch - estimate[e].pitch) * 100.0 <= pitchToleranceCents + 1e-9;
    };

    // Augmenting paths (Kuhn's algorithm): a maximum matching, as mir_eval computes it.
    std::vector<int> owner (estimate.size(), -1);
    std::function<bool (size_t, std::vector<bool>&)> augment = [&] (size_t r, std::vector<bool>& seen)
    {
        for (size_t e = 0; e < estimate.size(); ++e)
        {
            if (seen[e] || ! compatible (r, e))
                continue;
            seen[e] = true;
            if (owner[e] < 0 || augment ((size_t) owner[e], seen))
            {
                owner[e] = (int) r;
                return true;
            }
        }
        return false;
    };

    int matched = 0;
    for (size_t r = 0; r < reference.size(); ++r)
    {
        std::vector<bool> seen (estimate.size(), false);
        if (augment (r, seen))
            ++matched;
    }
    return matched;
}

double fMeasure (int matched, size_t referenceCount, size_t estimateCount)
{
    if (matched == 0 || referenceCount == 0 || estimateCount == 0)
        return 0.0;
    const auto precision = matched / (double) estimateCount;
    const auto recall = matched / (double) referenceCount;
    return 2.0 * precision * recall / (precision + recall);
}

} // namespace rendertest
