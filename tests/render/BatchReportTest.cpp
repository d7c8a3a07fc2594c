// The --report file's records, written whole from many threads.

#include "RenderSupport.h"
#include "RunReport.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <thread>

namespace
{
using namespace lumrender;

// Whole strings are compared, so key order, spacing and number format are all pinned: a field
// added to a record has to be added here too.
TEST (BatchReport, RecordsAreOneJsonObjectALine)
{
    InputRecord record;
    // One path carries what JSON must escape (quote, backslash, tab, the control byte 0x01) and a
    // two-byte UTF-8 letter, which is expected to pass through unescaped.
    record.input = juce::String::fromUTF8 ("/lib/a \"quoted\"\\\t\x01/caf\xc3\xa9.wav");
    record.relative = juce::String::fromUTF8 ("a \"quoted\"\\\t\x01/caf\xc3\xa9.wav");
    record.status = "written";
    record.outputs = { "/out/a.mid", "/out/a.notes.csv" };
    record.notes = 2;
    record.audioSeconds = 1.25;
    // Seconds are written with three decimals: 0.0314 becomes 0.031, and 1.25 above becomes 1.250.
    record.wallSeconds = 0.0314;
    record.warnings = { "line one\nline two" };
    record.message = "written /out/a.mid (2 notes from 0:01 of audio)";
    EXPECT_EQ (RunReport::line (record).toStdString(),
               "{\"type\":\"input\",\"input\":\"/lib/a \\\"quoted\\\"\\\\\\t\\u0001/caf\xc3\xa9.wav\","
               "\"relative\":\"a \\\"quoted\\\"\\\\\\t\\u0001/caf\xc3\xa9.wav\",\"status\":\"written\",\"exit_code\":0,"
               "\"outputs\":[\"/out/a.mid\",\"/out/a.notes.csv\"],\"notes\":2,\"audio_seconds\":1.250,"
               "\"wall_seconds\":0.031,\"warnings\":[\"line one\\nline two\"],"
               "\"message\":\"written /out/a.mid (2 notes from 0:01 of audio)\"}");

    // Notes and audio seconds are left unset and must come out as null, not 0, so a reader can
    // tell "not measured" from "none". The wall time has no such state and prints 0.000.
    InputRecord refused;
    refused.input = "/lib/x.wav";
    refused.relative = "x.wav";
    refused.status = "refused";
    refused.exitCode = 3;
    refused.message = "refused: no";
    EXPECT_EQ (RunReport::line (refused).toStdString(),
               "{\"type\":\"input\",\"input\":\"/lib/x.wav\",\"relative\":\"x.wav\",\"status\":\"refused\","
               "\"exit_code\":3,\"outputs\":[],\"notes\":null,\"audio_seconds\":null,\"wall_seconds\":0.000,"
               "\"warnings\":[],\"message\":\"refused: no\"}");

    // The counts left unset still print, as 0. Those set add up to the inputs: 1 written + 2
    // skipped + 2 not started = 5. Exit code 143 is the shell's 128 + 15 for SIGTERM.
    RunSummary summary;
    summary.inputs = 5;
    summary.allInputs = 20;
    summary.shard = "2/4";
    summary.jobs = 2;
    summary.written = 1;
    summary.skipped = 2;
    summary.notStarted = 2;
    summary.stoppedBy = "SIGTERM";
    summary.audioSeconds = 2.0;
    summary.wallSeconds = 1.5;
    summary.exitCode = 143;
    EXPECT_EQ (RunReport::line (summary).toStdString(),
               "{\"type\":\"summary\",\"inputs\":5,\"all_inputs\":20,\"shard\":\"2/4\",\"jobs\":2,\"written\":1,"
               "\"overflowed\":0,\"no_notes\":0,\"refused\":0,\"skipped\":2,\"not_started\":2,"
               "\"stopped_by\":\"SIGTERM\",\"audio_seconds\":2.000,\"wall_seconds\":1.500,\"exit_code\":143}");
}

TEST (BatchReport, RecordsFromManyThreadsStayWholeAndTheSummaryComesLast)
{
    rendertest::TemporaryFolder folder;
    const auto file = folder.file ("report.jsonl");
    // If opening kept this line, the count below would be one too high and the first line would
    // not parse as an object.
    file.replaceWithText ("an older report\n");
    constexpr int threads = 4, perThread = 200;
    {
        RunReport report;
        // An empty string means success. A failure leaves the test here, before any thread exists
        // that would need joining.
        ASSERT_TRUE (report.open (file).isEmpty());
        std::vector<std::thread> workers;
        // The lambda copies t, which the loop goes on changing, but shares the report, which
        // therefore has to outlive the joins.
        for (int t = 0; t < threads; ++t)
            workers.emplace_back (
                [&report, t]
                {
                    for (int i = 0; i < perThread; ++i)
                    {
                        InputRecord record;
                        record.input = "/lib/" + juce::String (t) + "/" + juce::String (i) + ".wav";
                        record.status = "written";
                        // Messages of 1000 to 1199 characters make long lines of differing length,
                        // so a write cut by another thread's shows up as broken JSON.
                        record.message = juce::String::repeatedString ("x", 1000 + i);
                        report.add (record);
                    }
                });
        // All workers end before finish is called, so no input record can be added after the
        // summary.
        for (auto& w : workers)
            w.join();
        report.finish ({});
        EXPECT_TRUE (report.error().isEmpty());
    }

    juce::StringArray lines;
    lines.addLines (file.loadFileAsString());
    lines.removeEmptyStrings();
    // 4 * 200 records and one summary: 801 lines.
    ASSERT_EQ (lines.size(), threads * perThread + 1);
    std::set<juce::String> inputs;
    for (int i = 0; i < lines.size(); ++i)
    {
        const auto parsed = juce::JSON::parse (lines[i]);
        ASSERT_TRUE (parsed.isObject()) << lines[i];
        EXPECT_EQ (parsed["type"].toString(), i + 1 < lines.size() ? "input" : "summary");
        if (i + 1 < lines.size())
            inputs.insert (parsed["input"].toString());
    }
    // A record written twice in place of another would keep the line count right; only the
    // distinct paths reveal it.
    EXPECT_EQ (inputs.size(), (size_t) threads * perThread);
}

TEST (BatchReport, AReportThatCannotBeCreatedSaysWhy)
{
    RunReport report;
    EXPECT_EQ (report.open (juce::File ("/nonexistent-folder/report.jsonl")),
               "cannot write the report '/nonexistent-folder/report.jsonl': No such file or directory");
    EXPECT_FALSE (report.isOpen());
}

} // namespace
