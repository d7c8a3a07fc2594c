#pragma once

#include "Renderer.h"
#include "Shard.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

namespace lumrender
{

// One user setting of the app as it was typed on the command line ("--key", "F#"). Its value
// is checked against the processor's own parameter later, when the processor exists.
struct SettingRequest
{
    juce::String option;
    juce::String text;
};

// Where a listing (--notes, --events) goes: nowhere, standard output, or a file.
struct ListingTarget
{
    bool wanted = false;
    juce::File file;    // none: standard output
    bool named = false; // given as --notes=FILE (or =-), not bare
};

struct RenderOptions
{
    juce::File input;               // the first (in a single run, the only) input
    std::vector<juce::File> inputs; // every input, in command-line order
    juce::File outDir;              // none: a single run with -o, --notes or --events
    int jobs = 0;                   // worker threads of a batch; 0: one per core
    juce::File output;              // none: no MIDI file
    juce::File stateFile;
    ListingTarget notes;
    ListingTarget events;
    int blockSize = lum::transcription::defaultBlockSize;
    bool quiet = false;
    bool eachInput = false; // --each-input: a line per input on a terminal too
    bool showSettings = false;
    bool align = false;                   // --align: the take's notes where they were sung
    bool alignLive = false;               // --align-live: the live MIDI where it was sung, delayed
    bool liveDecisions = false;           // --live-decisions: aligned notes decided the live way
    int pitchBend = 0;                    // --pitch-bend SEMITONES: bends over that range; 0: off
    std::vector<SettingRequest> settings; // in command-line order; a later one wins

    // A batch's libraries (with --out-dir only).
    std::vector<juce::String> lists; // --from-list: full paths, "-" for standard input
    juce::File base;                 // what list entries are below: --base, else the working folder
    bool skipExisting = false;       // --skip-existing: inputs whose outputs are all there are skipped
    juce::File report;               // --report: JSON Lines of what became of each input
    std::optional<Shard> shard;      // --shard K/N: this run's share of the inputs
};

enum class Action
{
    render,
    help,
    version,
    fail
};

struct ParseResult
{
    Action action = Action::fail;
    RenderOptions options;
    juce::String error;
};

constexpr int minimumBlockSize = 1;
constexpr int maximumJobs = 256;
constexpr int maximumBlockSize = 65536;

// Parses the arguments after the program name. Only the shape of the command line is checked
// here; setting values are checked against the processor's parameters by applySettings.
// Relative paths are taken from `workingDirectory`.
ParseResult parseCommandLine (const juce::StringArray& arguments, const juce::File& workingDirectory);

// The --help text; `settingOptionLines` lists the setting options with their ranges.
juce::String helpText (const juce::String& settingOptionLines);

} // namespace lumrender
