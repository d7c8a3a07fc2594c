/*
 * Turns the program's arguments into a ParseResult: options to run with, a request for help or the
 * version, or an error text. Parsing has two stages. One pass over the arguments fills the options
 * and stops at the first bad one; then the options are checked against each other, which has to
 * wait because they may come in any order. Whether --out-dir was given decides which rules apply
 * in that second stage, those of a batch or those of a single run. In these checks an empty
 * juce::File means that the path was not given. The help text takes its block size limits from the
 * same constants the parser checks against.
 */
#include "RenderOptions.h"

#include "PitchBend.h"

#include "ExitCodes.h"
#include "LumMIDIProcessor.h"
#include "PathNames.h"
#include "Settings.h"

namespace lumrender
{
namespace
{
// Starts from a fresh ParseResult, so the options gathered before the error are dropped and the
// caller gets only the action and the message.
ParseResult failure (juce::String error)
{
    ParseResult result;
    result.action = Action::fail;
    result.error = std::move (error);
    return result;
}

// Splits "--name=value" into its two halves; other arguments come back unchanged.
std::pair<juce::String, std::optional<juce::String>> splitInlineValue (const juce::String& argument)
{
    // Only long options are split: "-j=4" stays whole and ends as an unknown option. The cut is at
    // the first '=', so "--notes=a=b.csv" gives "--notes" and "a=b.csv". "--notes=" gives an empty
    // value that is present, which differs from the nullopt of a bare "--notes".
    if (argument.startsWith ("--") && argument.containsChar ('='))
        return { argument.upToFirstOccurrenceOf ("=", false, false),
                 argument.fromFirstOccurrenceOf ("=", false, false) };
    return { argument, std::nullopt };
}

// Accepts plain decimal digits with optional blanks around them, so "-1", "+4" and "2.5" are
// refused. `result` is written before the range is checked and may hold an out-of-range number
// when this returns false; the callers give up the whole parse in that case.
bool parseCount (const juce::String& text, int lowest, int highest, int& result)
{
    const auto trimmed = text.trim();
    // Six digits at most keep the number at 999999 or below, so the conversion to int cannot
    // overflow. Leading zeros count towards the six: "000004" is 4, but "0000004" is refused.
    if (trimmed.isEmpty() || ! trimmed.containsOnly ("0123456789") || trimmed.length() > 6)
        return false;
    result = trimmed.getIntValue();
    return result >= lowest && result <= highest;
}

bool parseBlockSize (const juce::String& text, int& blockSize)
{
    return parseCount (text, minimumBlockSize, maximumBlockSize, blockSize);
}
} // namespace

// The first error found is the one returned. When an option is repeated, the later value replaces
// the earlier one, except for --from-list and the setting options, which are collected in order.
ParseResult parseCommandLine (const juce::StringArray& arguments, const juce::File& workingDirectory)
{
    ParseResult result;
    auto& options = result.options;
    juce::StringArray inputs;
    bool optionsEnded = false;

    for (int i = 0; i < arguments.size(); ++i)
    {
        const auto& argument = arguments[i];
        // A lone "-" is kept as an input so that it gets its own message below instead of "unknown
        // option -". After "--" everything is an input, even a name such as "-take.wav" or a
        // second "--".
        if (optionsEnded || ! argument.startsWith ("-") || argument == "-")
        {
            inputs.add (argument);
            continue;
        }

        // `name` is what the chain below compares. `inlineValue` is empty for "--jobs 4" and holds
        // "4" for "--jobs=4"; takeValue hides that difference from the options that need a value.
        const auto [name, inlineValue] = splitInlineValue (argument);

        // The value of an option: after '=' or in the next argument, which may start with '-'
        // (a negative gain, for example).
        auto takeValue = [&, name = name, inlineValue = inlineValue] (juce::String& value) -> bool
        {
            if (inlineValue)
            {
                value = *inlineValue;
                return true;
            }
            if (i + 1 >= arguments.size())
                return false;
            // Moving the loop's own index on uses the value up, so the next round does not read it
            // as an input or an option. For "--jobs 4 a.wav" the loop goes on at "a.wav".
            value = arguments[++i];
            return true;
        };
        // The name is copied into the lambda by an initialiser because C++17 does not let a lambda
        // capture a structured binding directly.
        auto missingValue = [name = name] { return failure ("option " + name + " needs a value"); };

        if (name == "--")
            optionsEnded = true;
        else if (name == "-h" || name == "--help")
            result.action = Action::help;
        else if (name == "--version")
        {
            // Help wins over the version whichever comes first: "--help --version" keeps help
            // here, and "--version --help" replaces the version in the branch above.
            if (result.action != Action::help)
                result.action = Action::version;
        }
        else if (name == "-o" || name == "--output")
        {
            juce::String value;
            // takeValue has to run first, as it fills `value`. An empty value, from "--output=" or
            // an empty argument, is reported just like a missing one. --state, --out-dir and the
            // three options that share a branch below follow the same rule.
            if (! takeValue (value) || value.isEmpty())
                return missingValue();
            options.output = fileNamed (workingDirectory, value);
        }
        else if (name == "--state")
        {
            juce::String value;
            if (! takeValue (value) || value.isEmpty())
                return missingValue();
            options.stateFile = fileNamed (workingDirectory, value);
        }
        else if (name == "--out-dir")
        {
            juce::String value;
            if (! takeValue (value) || value.isEmpty())
                return missingValue();
            options.outDir = fileNamed (workingDirectory, value);
        }
        else if (name == "--from-list" || name == "--base" || name == "--report")
        {
            juce::String value;
            if (! takeValue (value) || value.isEmpty())
                return missingValue();
            // Lists are kept as text rather than as files because "-" stands for standard input
            // and must not be turned into a path in the working folder. Each --from-list adds one
            // more list, while a repeated --base or --report replaces the one before.
            if (name == "--from-list")
                options.lists.push_back (value == "-" ? value : fileNamed (workingDirectory, value).getFullPathName());
            else
                (name == "--base" ? options.base : options.report) = fileNamed (workingDirectory, value);
        }
        else if (name == "--shard")
        {
            juce::String value, error;
            if (! takeValue (value))
                return missingValue();
            // The text is passed on even when it is empty, so parseShard judges it. When it
            // returns no shard, `error` supplies the end of the message after the value that was
            // typed.
            options.shard = parseShard (value, error);
            if (! options.shard)
                return failure ("--shard " + value + " " + error);
        }
        else if (name == "--skip-existing")
            options.skipExisting = true;
        else if (name == "--each-input")
            options.eachInput = true;
        else if (name == "--jobs" || name == "-j")
        {
            juce::String value;
            if (! takeValue (value))
                return missingValue();
            // The range starts at 1, so "--jobs 0" is an error and a 0 left in options.jobs can
            // only mean that the option was not given. The message uses `name`, so it shows -j or
            // --jobs as typed.
            if (! parseCount (value, 1, maximumJobs, options.jobs))
                return failure (name + " " + value + " is out of range: the number of jobs takes 1 to "
                                + juce::String (maximumJobs));
        }
        else if (name == "--block")
        {
            juce::String value;
            if (! takeValue (value))
                return missingValue();
            // A refused value may already have been stored in options.blockSize, but failure()
            // returns new options, so it does not reach the caller.
            if (! parseBlockSize (value, options.blockSize))
                return failure ("--block " + value + " is out of range: the block size takes "
                                + juce::String (minimumBlockSize) + " to " + juce::String (maximumBlockSize)
                                + " samples");
        }
        else if (name == "--notes" || name == "--events")
        {
            // The value is optional here, so it is read only after '=' and takeValue is not used.
            // In "--notes out.csv" the second word is therefore an input file, not the place for
            // the listing.
            auto& target = name == "--notes" ? options.notes : options.events;
            target.wanted = true;
            // Clearing the file lets the last use win completely: "--notes=a.csv --notes" ends
            // with the listing on standard output.
            target.file = juce::File();
            // Set for "--notes=" and "--notes=-" as well, although both leave `file` empty and so
            // mean standard output. The batch check below relies on this to tell them from a bare
            // --notes, which is allowed there.
            target.named = inlineValue.has_value();
            if (inlineValue && inlineValue->isNotEmpty() && *inlineValue != "-")
                target.file = fileNamed (workingDirectory, *inlineValue);
        }
        else if (name == "-q" || name == "--quiet")
            options.quiet = true;
        else if (name == "--show-settings")
            options.showSettings = true;
        else if (name == "--align")
            options.align = true;
        else if (name == "--align-live")
            options.alignLive = true;
        else if (name == "--live-decisions")
            options.liveDecisions = true;
        else if (name == "--pitch-bend")
        {
            juce::String value;
            if (! takeValue (value))
                return missingValue();
            // The typed text is compared with each range written as a number, so it must match
            // exactly: "12" is found, while "12.0", "+12" and " 12" are not. The message spells
            // the ranges out by hand and has to be changed along with lum::bend::ranges.
            const auto& ranges = lum::bend::ranges;
            const auto found =
                std::find_if (ranges.begin(), ranges.end(), [&] (int r) { return value == juce::String (r); });
            if (found == ranges.end())
                return failure ("--pitch-bend " + value + " is not a bend range: it takes 2, 12, 24 or 48 semitones");
            options.pitchBend = *found;
        }
        else if (findSettingOption (name) != nullptr)
        {
            // Being last in the chain, this branch sees only names that none of the options above
            // use. The value is stored unchecked, even when empty, and repeated settings stay in
            // the order they were typed, on which "a later one wins" depends.
            juce::String value;
            if (! takeValue (value))
                return missingValue();
            options.settings.push_back ({ name, value });
        }
        else
            return failure ("unknown option " + name);

        // Catches a value given to a plain switch, such as "--quiet=1", which its branch above has
        // accepted without looking at the value. A new switch that takes no value must be added to
        // this list, or text after its '=' would be silently ignored.
        if (inlineValue
            && (name == "-h" || name == "--help" || name == "--version" || name == "--quiet" || name == "-q"
                || name == "--show-settings" || name == "--align" || name == "--align-live"
                || name == "--live-decisions" || name == "--skip-existing" || name == "--each-input" || name == "--"))
            return failure ("option " + name + " takes no value");
    }

    // Help and version need no input or output, so they leave before those checks. Errors inside
    // the loop still come first: "--help --bogus" fails with the unknown option.
    if (result.action == Action::help || result.action == Action::version)
        return result;

    // A list can stand in for inputs on the command line. Whether lists are allowed at all depends
    // on --out-dir and is settled further down.
    if (inputs.isEmpty() && options.lists.empty())
        return failure ("no input file given");
    if (inputs.contains ("-"))
        return failure ("reading audio from standard input is not supported; give a file");
    // The typed strings in `inputs` are kept beside the resolved files because the single-run
    // error below quotes them as they were typed. When only lists were given, options.inputs and
    // options.input both stay empty.
    for (const auto& input : inputs)
        options.inputs.push_back (fileNamed (workingDirectory, input));
    if (! options.inputs.empty())
        options.input = options.inputs.front();

    // From here a batch and a single run part. Each branch refuses the options that make sense
    // only in the other, rather than ignoring them.
    if (options.outDir != juce::File())
    {
        if (options.output != juce::File())
            return failure ("-o names one output file; with --out-dir every input gets its own");
        // One loop serves both listings. The third character of the option picks the suffix in the
        // message: 'n' in "--notes" gives NAME.notes.csv, and 'e' in "--events" gives
        // NAME.events.csv. Even "--notes=-" is refused here, because `named` is set for it.
        for (const auto& [option, target] :
             { std::pair { "--notes", &options.notes }, { "--events", &options.events } })
            if (target->named)
                return failure (juce::String (option) + "=FILE names one file; with --out-dir each input gets its "
                                + "listing beside its MIDI file (NAME" + (option[2] == 'n' ? ".notes" : ".events")
                                + ".csv)");
        if (options.base != juce::File() && options.lists.empty())
            return failure ("--base DIR is where the entries of --from-list are found; give --from-list FILE");
        // The default must be filled in after the check above. Set earlier, it would look like a
        // --base that was typed, and a batch without a list would be refused.
        if (options.base == juce::File())
            options.base = workingDirectory;
    }
    else
    {
        // Pairs each batch option with whether it was given. The order of the table decides which
        // one the error names when there are several: with both --shard and --report, it is
        // --report. options.base is still empty here unless it was typed, since the default is set
        // only in the other branch.
        const std::pair<bool, const char*> batchOnly[] {
            { ! options.lists.empty(), "--from-list" },     { options.base != juce::File(), "--base" },
            { options.skipExisting, "--skip-existing" },    { options.eachInput, "--each-input" },
            { options.report != juce::File(), "--report" }, { options.shard.has_value(), "--shard" }
        };
        for (const auto& [given, option] : batchOnly)
            if (given)
                return failure (juce::String (option) + " works on a batch; it needs --out-dir DIR");
        // Lists have been ruled out by now and at least one input was required above, so past this
        // check there is exactly one input.
        if (inputs.size() > 1)
            return failure ("one input file at a time without --out-dir (got " + juce::String (inputs.size()) + ": "
                            + inputs.joinIntoString (", ") + "); give --out-dir DIR to transcribe them all");
        // A single run must produce something. --show-settings alone does not count, and a bare
        // --notes does, as it writes to standard output.
        if (options.output == juce::File() && ! options.notes.wanted && ! options.events.wanted)
            return failure ("nothing to do: give -o OUTPUT.mid, --notes, --events or --out-dir DIR");
        // "--jobs 1" is allowed because it asks for nothing a single run does not do, and 0 means
        // the option was absent.
        if (options.jobs > 1)
            return failure ("--jobs runs several inputs at once; it needs --out-dir DIR");
    }

    // The action has been `fail` since `result` was created and becomes `render` only once all the
    // checks have passed.
    result.action = Action::render;
    return result;
}

// `settingOptionLines` goes in between two literals with nothing added around it, so it must end
// with a line break; otherwise the --align entry would continue its last line.
juce::String helpText (const juce::String& settingOptionLines)
{
    // Block sizes, the chunk length and the single exit codes are inserted from their constants
    // and follow them when they change. Other figures are typed into the text and must be kept in
    // step by hand, among them the bend ranges, the 8192 notes, the sample rates and the order of
    // exit codes from best to worst.
    juce::String text;
    text << "Usage: lummidi-render INPUT -o OUTPUT.mid [options]\n"
            "       lummidi-render INPUT... --out-dir DIR [--jobs N] [options]\n"
            "       lummidi-render FOLDER... [--from-list FILE] --out-dir DIR [batch options]\n"
            "\n"
            "Transcribes a recorded monophonic voice (WAV, AIFF, FLAC or Ogg Vorbis) into a MIDI file,\n"
            "exactly as LumMIDI does when a take is recorded with the Record button and saved with\n"
            "Save MIDI: the app's own processor runs over the file in audio-device-sized blocks,\n"
            "faster than real time. No display and no sound card are needed.\n"
            "\n"
            "Output:\n"
            "  -o, --output FILE   write the take as a Standard MIDI File (format 0, 960 ticks per beat).\n"
            "                      An existing file is replaced in one step, never left half-written.\n"
            "  --notes[=FILE]      list the take's notes as CSV (standard output unless FILE is given):\n"
            "                      pitch,velocity,start_beats,length_beats,start_seconds,length_seconds\n"
            "                      (velocity is the MIDI velocity 1-127; seconds at the take's tempo)\n"
            "  --events[=FILE]     list every MIDI event the processor sent, as CSV:\n"
            "                      sample,status,data1,data2 (sample counted from the start of the\n"
            "                      file, status in hexadecimal, e.g. 0x90)\n"
            "                      FILE '-' is standard output. A FILE that is a symbolic link gets\n"
            "                      its target replaced; a device or a pipe is written to directly.\n"
            "  At least one of -o, --notes and --events is needed.\n"
            "\n"
            "Many files:\n"
            "  --out-dir DIR       transcribe every INPUT into DIR/<input name>.mid (DIR is created\n"
            "                      when missing); one line per input says what became of it.\n"
            "                      An INPUT that is a folder is searched recursively for WAV, AIFF,\n"
            "                      FLAC and Ogg files by name (hidden names skipped, in byte order),\n"
            "                      and each output mirrors the input's path below that folder:\n"
            "                      FOLDER/a/take1.wav -> DIR/a/take1.mid\n"
            "  -j, --jobs N        inputs transcribed at once, each by its own processor;\n"
            "                      default: one per core\n"
            "  --from-list FILE    also transcribe the paths listed in FILE, one a line ('-': standard\n"
            "                      input; blank lines skipped); they are taken below --base and their\n"
            "                      outputs mirror their paths below it\n"
            "  --base DIR          where listed paths are found and mirrored from (default: the current\n"
            "                      folder); a listed path outside it is refused before any work\n"
            "  --notes, --events   with --out-dir: NAME.notes.csv and NAME.events.csv beside each MIDI file\n"
            "  --skip-existing     skip every input whose outputs are all there already: a stopped run\n"
            "                      started again with the same command does only what is left\n"
            "  --each-input        a line for every input even while the progress bar is on a terminal\n"
            "                      (there, by default, only inputs that did not simply get written or\n"
            "                      skipped have a line; the closing line counts them all)\n"
            "  --report FILE       write JSON Lines to FILE: one record per input as it finishes (input,\n"
            "                      outputs, status, exit code, notes, seconds, warnings), then a summary\n"
            "  --shard K/N         transcribe only the K-th of N shares of the inputs: an input belongs\n"
            "                      to share 1 + (FNV-1a 64 of its path below its folder or base) mod N,\n"
            "                      the same on every machine, so N runs split one set of inputs\n"
            "  On SIGINT (Ctrl-C) or SIGTERM a batch starts no new input, lets the ones being\n"
            "  transcribed finish and be written, writes the report and exits 128 + the signal\n"
            "  (130, 143); a second signal ends it at once (a file is only ever renamed into place\n"
            "  whole, so no output is left half-written).\n"
            "\n"
            "Settings (the app's settings panel; the default is the app's default):\n"
         << settingOptionLines
         << "  --align             Align notes to the voice: each note of the take starts and ends\n"
            "                      where it was sung, not where detection was sure of it (the\n"
            "                      --events listing, the live MIDI, is the same either way)\n"
            "  --align-live        Align live MIDI, as the plug-in's switch of that name: --events\n"
            "                      lists the live MIDI the plug-in sends with it on, each event a\n"
            "                      fixed latency after where it was sung (printed by\n"
            "                      --show-settings); the take is the same either way\n"
            "  With either, which notes there are is decided with look-ahead: a note is kept once\n"
            "  it has been heard held, up to a fixed wait, rather than the moment detection hears it\n"
            "  --live-decisions    with --align or --align-live: decide the notes the live way and\n"
            "                      only place them where they were sung (to compare the two)\n"
            "  --pitch-bend N      Pitch bend, as the plug-in's switch: the MIDI file and --events\n"
            "                      carry pitch bend that follows the sung pitch around each note,\n"
            "                      over a range of N semitones (2, 12, 24 or 48), announced at the\n"
            "                      start with RPN 0; set the receiving synth's bend range to N\n"
            "  --state FILE        start from a state file saved with the app's Options menu\n"
            "                      (\"Save current state...\"); options given here override it\n"
            "  --show-settings     print the settings the processor uses, on standard error\n"
            "  The preview sound and input monitoring are off: nothing is played, and neither\n"
            "  changes the notes.\n"
            "\n"
            "Processing:\n"
            "  --block N           audio block size in samples, "
         << minimumBlockSize << " to " << maximumBlockSize << "; default " << lum::transcription::defaultBlockSize
         << "\n"
            "  -q, --quiet         no progress bar and no summary (errors and warnings still show;\n"
            "                      a batch prints only its refused inputs and its closing line)\n"
            "  -h, --help          show this help\n"
            "  --version           show the version\n"
            "\n"
            "Channels: a mono file feeds both inputs of the processor; a stereo file feeds its left and\n"
            "right inputs. A file with more channels feeds, for each "
         << LumMIDIProcessor::chunkSamples
         << "-sample analysis chunk, its\n"
            "two loudest channels of that chunk (in file order), so the processor, which analyses its\n"
            "loudest input, analyses the loudest channel of the file, as it would with that many inputs.\n"
            "The sample rate must be 8000 to 384000 Hz.\n"
            "\n"
            "Exit codes:\n"
            "  "
         << exitSuccess << "  the MIDI file (and listings) were written\n  " << exitFailure
         << "  unexpected failure\n  " << exitUsage << "  bad command line or setting value\n  " << exitUnreadableInput
         << "  the input or the state file is missing, unreadable or not supported\n  " << exitEmptyInput
         << "  the input file is empty or holds no samples\n  " << exitUnwritableOutput
         << "  the MIDI file or a listing could not be written (an existing file is kept)\n  " << exitNoNotes
         << "  no notes were detected: no MIDI file was written (listings were)\n  " << exitTakeOverflow
         << "  the take overflowed (more than 8192 notes, or too many events at once):\n"
            "     the notes that fit were written, with a warning\n"
            "  With --out-dir the code is that of the worst input, from best to worst:\n"
            "  0, 7, 6, 4, 3, 5, 1; a skipped input counts as 0. "
         << exitInterrupted
         << " + the signal (130, 143): a batch stopped by SIGINT or SIGTERM.\n"
            "\n"
            "Example:\n"
            "  lummidi-render vocal.wav -o vocal.mid --key A --scale minor --tempo 92\n";
    return text;
}

} // namespace lumrender
