// lummidi-render on audio files that lie, break or sit at the edges of what it accepts. Every
// file must end promptly and within a memory budget, either with the notes that are really in
// it or with a clear refusal and its exit code.

#include "HostileAudio.h"
#include "HostileMetadata.h"
#include "RenderSupport.h"
#include "Signals.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <regex>

namespace
{
using namespace rendertest;

constexpr double promptSeconds = 5.0;
constexpr long memoryBudgetKilobytes = 200 * 1024;

const std::vector<int> sungPitches { 60, 64, 67 };

// A file cut short may be reported as cut or as damaged, depending on where the cut falls.
const std::string anyWarning = "*";
// Random bytes are refused for whatever they happen to hold first.
const std::string anyRefusal = "**";

// The expected messages are whole lines of standard error, "{file}" standing for the file's
// quoted path.
std::string warning (const std::string& text)
{
    return "lummidi-render: warning: {file}: " + text;
}

std::string cannotRead (const std::string& text)
{
    return "lummidi-render: error: cannot read {file}: " + text;
}

std::string heldLess (const std::string& declared, const std::string& held)
{
    return warning ("header says " + declared + " of audio, the file holds " + held + "; reading what is there");
}

std::string damagedAfter (const std::string& clock)
{
    return warning ("the audio data is damaged after " + clock
                    + " (flac__stream_decoder_error_status_lost_sync); reading stops there and the notes before it "
                      "are kept");
}

std::string rateRefused (int rate)
{
    return "lummidi-render: error: {file} has a sample rate of " + std::to_string (rate)
           + " Hz; LumMIDI works at 8000 to 384000 Hz";
}

std::vector<float> melodyAt (double rate)
{
    return lumtest::melody ({ { -1, 0.2 }, { 60, 0.5 }, { 64, 0.5 }, { 67, 0.5 }, { -1, 0.3 } }, rate);
}

const std::vector<float>& melody48k()
{
    static const auto signal = melodyAt (48000.0);
    return signal;
}

Bytes pcm16 (const std::vector<float>& samples)
{
    return integerPcm (samples, 1, 16);
}

Bytes firstPart (Bytes bytes, double share)
{
    bytes.resize ((size_t) ((double) bytes.size() * share));
    return bytes;
}

// The bytes of a file JUCE's own writer makes from the melody.
Bytes written (const juce::File& folder, const char* name, const std::vector<float>& samples, double rate,
               int bits = 16)
{
    const auto file = folder.getChildFile (juce::String ("source-") + name);
    writeAudio (file, { samples }, rate, bits);
    return bytesOf (file);
}

enum class Notes
{
    none,    // refused: nothing to compare
    melody,  // exactly the sung notes
    prefix,  // the file stops part way: the first sung notes, at least one
    anything // garbage that happens to decode: only promptness and memory matter
};

struct AudioCase
{
    std::string name;
    std::string fileName;
    Bytes bytes;
    std::vector<int> exitCodes; // accepted exit codes
    std::string message;        // a whole line of standard error; empty: no warning at all
    Notes notes = Notes::none;
    double audioSeconds = -1.0; // the audio the summary must report; -1: not checked
    std::vector<std::string> extraArguments {};
};

// What a file no reader accepts (or accepts and then finds unusable) gets.
const std::string notAudio =
    "lummidi-render: error: {file} is not an audio file LumMIDI can read (it reads WAV, AIFF, FLAC, Ogg-Vorbis)";

std::vector<AudioCase> audioCases (const juce::File& folder)
{
    const auto& voice = melody48k();
    const auto voiceSeconds = (double) voice.size() / 48000.0;
    const auto pcm = pcm16 (voice);

    std::vector<AudioCase> cases;
    auto add = [&cases] (AudioCase c) { cases.push_back (std::move (c)); };

    // Headers that claim more (or less, or nothing) than the file holds.
    add ({ "data size 0xFFFFFFFF (recording never finalised)",
           "unfinished.wav",
           wavFile ({ .dataSizeField = 0xffffffffLL, .riffSizeField = 0xffffffffLL }, pcm),
           { 0 },
           heldLess ("12:25:39", "0:00:02"),
           Notes::melody,
           voiceSeconds });
    add ({ "data size 0, RIFF size up to the data chunk (no update after the header)",
           "header-only.wav",
           wavFile ({ .dataSizeField = 0, .riffSizeField = 4 + 24 + 8 }, pcm),
           { 0 },
           heldLess ("0:00:00", "0:00:02"),
           Notes::melody,
           voiceSeconds });
    add ({ "data and RIFF sizes 0 (never written)",
           "zero-sizes.wav",
           wavFile ({ .dataSizeField = 0, .riffSizeField = 0 }, pcm),
           { 0 },
           heldLess ("0:00:00", "0:00:02"),
           Notes::melody,
           voiceSeconds });
    add ({ "data size of 10 minutes in a file of 2 s",
           "ten-minutes.wav",
           wavFile ({ .dataSizeField = 48000LL * 2 * 600 }, pcm),
           { 0 },
           heldLess ("0:10:00", "0:00:02"),
           Notes::melody,
           voiceSeconds });
    add ({ "RF64 whose ds64 declares 2^62 bytes",
           "huge.rf64.wav",
           wavFile ({ .rf64 = true, .ds64DataSize = 1ULL << 62 }, pcm),
           { 0 },
           heldLess ("13343998895:54:45", "0:00:02"),
           Notes::melody,
           voiceSeconds });
    add ({ "RF64 with honest sizes",
           "honest.rf64.wav",
           wavFile ({ .rf64 = true }, pcm),
           { 0 },
           "",
           Notes::melody,
           voiceSeconds });
    add ({ "metadata chunk after the data runs past the end",
           "list-after.wav",
           wavFile ({ .chunkAfterData = chunk ("LIST", Bytes (16, 'x'), 0x7ffffff0LL) }, pcm),
           { 0 },
           warning ("metadata skipped: the 'LIST' chunk after the audio runs past the end of the file"),
           Notes::melody,
           voiceSeconds });
    add ({ "metadata chunk before the data runs past the end",
           "list-before.wav",
           wavFile ({ .chunkBeforeData = chunk ("LIST", Bytes (16, 'x'), 0x7ffffff0LL) }, pcm),
           { 3 },
           cannotRead ("the 'LIST' chunk runs past the end of the file") });
    add ({ "odd-sized chunk before the data, with its pad byte",
           "odd-chunk.wav",
           wavFile ({ .chunkBeforeData = chunk ("note", Bytes (15, 'x')) }, pcm),
           { 0 },
           "",
           Notes::melody,
           voiceSeconds });
    {
        // A format chunk may claim up to 4096 bytes; what it holds past its fields is skipped.
        const auto pcmFormat = ByteBuilder().u16 (1).u16 (1).u32 (48000).u32 (96000).u16 (2).u16 (16).bytes;
        const auto withFormatChunk = [&] (size_t size, long long dataSizeField = -1)
        {
            auto body = pcmFormat;
            body.resize (size, 0);
            ByteBuilder riff;
            riff.text ("WAVE").raw (chunk ("fmt ", body)).raw (chunk ("data", pcm, dataSizeField));
            return ByteBuilder().text ("RIFF").u32 ((std::uint32_t) riff.bytes.size()).raw (riff.bytes).bytes;
        };
        add ({ "format chunk of 4096 bytes, the most it may claim",
               "fmt-4096.wav",
               withFormatChunk (4096),
               { 0 },
               "",
               Notes::melody,
               voiceSeconds });
        add ({ "format chunk of 4097 bytes",
               "fmt-4097.wav",
               withFormatChunk (4097),
               { 3 },
               cannotRead ("the 'fmt ' chunk cannot be trusted: it claims 4097 bytes") });
        // The pad byte after an odd format chunk is stepped over when the held audio is measured.
        add ({ "odd-sized format chunk with its pad byte, data claiming 10 minutes",
               "fmt-odd.wav",
               withFormatChunk (17, 48000LL * 2 * 600),
               { 0 },
               heldLess ("0:10:00", "0:00:02"),
               Notes::melody,
               voiceSeconds });
    }
    // Bytes after the RIFF or FORM the header declares are not chunks of it, whatever they claim.
    add ({ "a chunk after the RIFF's end that runs past the end of the file",
           "after-riff.wav",
           ByteBuilder().raw (wavFile ({}, pcm)).raw (chunk ("LIST", Bytes (16, 'x'), 0x7ffffff0LL)).bytes,
           { 0 },
           "",
           Notes::melody,
           voiceSeconds });
    add (
        { "a chunk after the FORM's end that runs past the end of the file",
          "after-form.aiff",
          ByteBuilder().raw (aiffFile (voice, 48000.0)).raw (chunk ("MARK", Bytes (16, 'x'), 0x7ffffff0LL, true)).bytes,
          { 0 },
          "",
          Notes::melody,
          voiceSeconds });
    for (const size_t size : { 4096u, 4097u })
    {
        // COMM's fields and a compression type (which a reader looks for in any COMM longer than
        // the fields), then zeros up to `size`.
        ByteBuilder comm;
        comm.u16be (1).u32be ((std::uint32_t) voice.size()).u16be (16).extended80 (48000.0).text ("NONE");
        comm.bytes.resize (size, 0);
        ByteBuilder ssnd;
        ssnd.u32be (0).u32be (0).raw (integerPcm (voice, 1, 16, true));
        ByteBuilder body;
        body.text ("AIFF").raw (chunk ("COMM", comm.bytes, -1, true)).raw (chunk ("SSND", ssnd.bytes, -1, true));
        const auto bytes = ByteBuilder().text ("FORM").u32be ((std::uint32_t) body.bytes.size()).raw (body.bytes).bytes;
        if (size == 4096)
            add ({ "COMM of 4096 bytes, the most it may claim",
                   "comm-4096.aiff",
                   bytes,
                   { 0 },
                   "",
                   Notes::melody,
                   voiceSeconds });
        else
            add ({ "COMM of 4097 bytes",
                   "comm-4097.aiff",
                   bytes,
                   { 3 },
                   cannotRead ("the 'COMM' chunk cannot be trusted: it claims 4097 bytes") });
    }
    add ({ "file cut in the middle of the data",
           "cut.wav",
           firstPart (wavFile ({}, pcm), 0.7),
           { 0 },
           heldLess ("0:00:02", "0:00:01"),
           Notes::prefix });
    add ({ "file cut inside a sample frame",
           "cut-frame.wav",
           firstPart (wavFile ({ .channels = 1 }, pcm), 0.999),
           { 0 },
           heldLess ("0:00:02", "0:00:01"),
           Notes::melody });
    add ({ "AIFF whose COMM and SSND claim 10 minutes",
           "long.aiff",
           aiffFile (voice, 48000.0, 48000LL * 600, 0x7ffffff0LL),
           { 0 },
           heldLess ("0:10:00", "0:00:02"),
           Notes::melody,
           voiceSeconds });
    add (
        { "AIFF with honest sizes", "honest.aiff", aiffFile (voice, 48000.0), { 0 }, "", Notes::melody, voiceSeconds });
    // Two frames less than 2 s held: a data start placed early would make it 0:00:02.
    add ({ "AIFF whose sound data starts 16 bytes into SSND, claiming 10 minutes; 2 s less two frames held",
           "offset.aiff",
           [&voice]
           {
               const std::vector<float> held (voice.begin(), voice.end() - 2);
               ByteBuilder comm;
               comm.u16be (1).u32be (48000 * 600).u16be (16).extended80 (48000.0);
               ByteBuilder ssnd;
               ssnd.u32be (16).u32be (0).raw (Bytes (16, 0x55)).raw (integerPcm (held, 1, 16, true));
               ByteBuilder body;
               body.text ("AIFF").raw (chunk ("COMM", comm.bytes, -1, true));
               body.raw (chunk ("SSND", ssnd.bytes, 0x7ffffff0LL, true));
               ByteBuilder file;
               file.text ("FORM").u32be ((std::uint32_t) body.bytes.size()).raw (body.bytes);
               return file.bytes;
           }(),
           { 0 },
           heldLess ("0:10:00", "0:00:01"),
           Notes::melody,
           voiceSeconds - 2.0 / 48000.0 });

    const auto flac = written (folder, "melody.flac", voice, 48000.0);
    auto flacClaims = [&flac] (std::uint64_t total)
    {
        auto bytes = flac;
        setFlacTotalSamples (bytes, total);
        return bytes;
    };
    add ({ "FLAC whose STREAMINFO claims 2^36 - 1 samples (the most it can)",
           "claims-2-36.flac",
           flacClaims ((1ULL << 36) - 1),
           { 0 },
           heldLess ("397:40:55", "0:00:02"),
           Notes::melody,
           voiceSeconds });
    add ({ "FLAC whose STREAMINFO claims 0xFFFFFFFF samples",
           "claims-2-32.flac",
           flacClaims (0xffffffffULL),
           { 0 },
           heldLess ("24:51:18", "0:00:02"),
           Notes::melody,
           voiceSeconds });
    add ({ "FLAC without a total (0: unknown)",
           "unknown-total.flac",
           flacClaims (0),
           { 0 },
           "",
           Notes::melody,
           voiceSeconds });
    add ({ "FLAC cut in the middle", "cut.flac", firstPart (flac, 0.6), { 0 }, anyWarning, Notes::prefix });
    {
        auto damaged = flac;
        for (auto i = damaged.size() * 6 / 10; i < damaged.size() * 6 / 10 + 400; ++i)
            damaged[i] = (std::uint8_t) (i * 37);
        add ({ "FLAC damaged in the middle", "damaged.flac", damaged, { 0 }, damagedAfter ("0:00:01"), Notes::prefix });
    }
    {
        // Damaged before its first second ends: what follows the damage does not count.
        auto damaged = flac;
        for (auto i = damaged.size() * 45 / 100; i < damaged.size() * 45 / 100 + 400; ++i)
            damaged[i] = (std::uint8_t) (i * 37);
        add ({ "FLAC damaged early", "damaged-early.flac", damaged, { 0 }, damagedAfter ("0:00:00"), Notes::prefix });
    }
    // Long notes, so that the pages left after the cut hold some of them.
    const auto ogg =
        written (folder, "melody.ogg",
                 lumtest::melody ({ { -1, 0.2 }, { 60, 2.0 }, { 64, 2.0 }, { 67, 2.0 }, { -1, 0.3 } }, 48000.0),
                 48000.0);
    add ({ "Ogg Vorbis cut in the middle", "cut.ogg", firstPart (ogg, 0.6), { 0 }, anyWarning, Notes::prefix });

    // Channels, sample sizes and sample values at and beyond what is accepted.
    add ({ "no channels", "no-channels.wav", wavFile ({ .channels = 0 }, pcm), { 3 }, notAudio });
    add ({ "65535 channels",
           "65535-channels.wav",
           wavFile ({ .channels = 65535 }, Bytes (65535 * 2 * 8, 0)),
           { 3 },
           cannotRead ("it has 65535 channels; LumMIDI reads up to 64") });
    add ({ "65 channels",
           "65-channels.wav",
           wavFile ({ .channels = 65 }, integerPcm (melodyAt (8000.0), 65, 16)),
           { 3 },
           cannotRead ("it has 65 channels; LumMIDI reads up to 64") });
    add ({ "64 channels, the voice on the 41st",
           "64-channels.wav",
           wavFile ({ .channels = 64, .rate = 8000 }, integerPcm (melodyAt (8000.0), 64, 16, false, 40)),
           { 0 },
           "",
           Notes::melody });
    // WAVE_FORMAT_EXTENSIBLE (a 40-byte format chunk: the common part, the size of the rest,
    // valid bits, channel mask and the PCM sub-format's GUID). Found by the fuzzer: JUCE's reader
    // lays out every declared channel before anything checks the count.
    for (const std::uint32_t channels : { 300u, 8195u })
    {
        ByteBuilder fmt;
        fmt.u16 (0xfffe).u16 (channels).u32 (8000).u32 (8000 * 2 * channels).u16 (2 * channels).u16 (16);
        fmt.u16 (22).u16 (16).u32 (0).raw ({ 1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xaa, 0, 0x38, 0x9b, 0x71 });
        ByteBuilder body;
        body.text ("WAVE").raw (chunk ("fmt ", fmt.bytes)).raw (chunk ("data", Bytes (2 * channels * 16, 0)));
        ByteBuilder file;
        file.text ("RIFF").u32 ((std::uint32_t) body.bytes.size()).raw (body.bytes);
        add ({ "extensible format with " + std::to_string (channels) + " channels",
               "extensible-" + std::to_string (channels) + ".wav",
               file.bytes,
               { 3 },
               cannotRead ("it has " + std::to_string (channels) + " channels; LumMIDI reads up to 64") });
    }
    {
        // Found by the fuzzer: a second format chunk, which JUCE's reader would take over the
        // first. Only the first reaches it.
        ByteBuilder fmt;
        fmt.u16 (0xfffe).u16 (8195).u32 (48000).u32 (48000 * 2).u16 (2).u16 (16);
        fmt.u16 (22).u16 (16).u32 (0).raw ({ 1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xaa, 0, 0x38, 0x9b, 0x71 });
        add ({ "a second format chunk with 8195 channels",
               "second-fmt.wav",
               wavFile ({ .chunkBeforeData = chunk ("fmt ", fmt.bytes) }, pcm),
               { 0 },
               "",
               Notes::melody,
               voiceSeconds });
    }
    for (const int bits : { 8, 24, 32 })
        add ({ std::to_string (bits) + "-bit integer samples",
               "bits-" + std::to_string (bits) + ".wav",
               wavFile ({ .bits = (std::uint32_t) bits }, integerPcm (voice, 1, bits)),
               { 0 },
               "",
               Notes::melody,
               voiceSeconds });
    for (const int bits : { 12, 20 })
        add ({ std::to_string (bits) + "-bit samples",
               "bits-" + std::to_string (bits) + ".wav",
               wavFile ({ .bits = (std::uint32_t) bits }, pcm),
               { 3 },
               cannotRead ("it stores " + std::to_string (bits)
                           + "-bit samples; LumMIDI reads 8, 16, 24 and 32-bit ones") });
    for (const int bits : { 0, 4, 64, 65535 })
        add ({ std::to_string (bits) + "-bit samples",
               "bits-" + std::to_string (bits) + ".wav",
               wavFile ({ .bits = (std::uint32_t) bits }, pcm),
               { 3 },
               notAudio });
    {
        Bytes doubles; // read, converted to 32-bit floats
        for (const double sample : voice)
        {
            std::uint8_t bytes[8];
            std::memcpy (bytes, &sample, 8);
            doubles.insert (doubles.end(), bytes, bytes + 8);
        }
        add ({ "64-bit float samples",
               "double.wav",
               wavFile ({ .format = 3, .bits = 64 }, doubles),
               { 0 },
               "",
               Notes::melody,
               voiceSeconds });
    }
    {
        auto poisoned = voice;
        const auto quiet = (size_t) (0.1 * 48000.0); // inside the leading rest
        poisoned[quiet] = std::numeric_limits<float>::quiet_NaN();
        poisoned[quiet + 1] = std::numeric_limits<float>::infinity();
        poisoned[quiet + 2] = -std::numeric_limits<float>::infinity();
        for (size_t i = poisoned.size() - 2000; i < poisoned.size(); ++i)
            poisoned[i] = std::numeric_limits<float>::quiet_NaN(); // inside the trailing rest
        add ({ "NaN and infinite float samples",
               "nan.wav",
               wavFile ({ .format = 3, .bits = 32 }, floatPcm (poisoned)),
               { 0 },
               "lummidi-render: warning: 2003 samples were not numbers (NaN or infinite) and were read as silence",
               Notes::melody,
               voiceSeconds });
    }

    // Sample rates and block sizes at the ends of their ranges.
    add ({ "8000 Hz, the lowest rate",
           "8000.wav",
           wavFile ({ .rate = 8000 }, pcm16 (melodyAt (8000.0))),
           { 0 },
           "",
           Notes::melody,
           voiceSeconds });
    add ({ "384000 Hz, the highest rate",
           "384000.wav",
           wavFile ({ .rate = 384000 }, pcm16 (melodyAt (384000.0))),
           { 0 },
           "",
           Notes::melody,
           voiceSeconds });
    add ({ "7999 Hz", "7999.wav", wavFile ({ .rate = 7999 }, pcm16 (melodyAt (8000.0))), { 3 }, rateRefused (7999) });
    add ({ "384001 Hz", "384001.wav", wavFile ({ .rate = 384001 }, pcm), { 3 }, rateRefused (384001) });
    add ({ "rate 0", "rate-0.wav", wavFile ({ .rate = 0 }, pcm), { 3 }, notAudio });
    add ({ "rate 0xFFFFFFFF", "rate-max.wav", wavFile ({ .rate = 0xffffffffu }, pcm), { 3 }, notAudio });
    add ({ "--block 1",
           "block-1.wav",
           wavFile ({ .rate = 8000 }, pcm16 (melodyAt (8000.0))),
           { 0 },
           "",
           Notes::melody,
           voiceSeconds,
           { "--block", "1" } });
    add ({ "--block 65536",
           "block-65536.wav",
           wavFile ({}, pcm),
           { 0 },
           "",
           Notes::melody,
           voiceSeconds,
           { "--block", "65536" } });

    // Random bytes behind each format's magic.
    const std::vector<std::pair<const char*, Bytes>> magics {
        { "wav", { 'R', 'I', 'F', 'F', 0xff, 0xff, 0xff, 0xff, 'W', 'A', 'V', 'E' } },
        { "wav-fmt",
          { 'R', 'I', 'F', 'F', 0xff, 0xff, 0xff, 0xff, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0 } },
        { "rf64", { 'R', 'F', '6', '4', 0xff, 0xff, 0xff, 0xff, 'W', 'A', 'V', 'E' } },
        { "aiff", { 'F', 'O', 'R', 'M', 0, 0, 0x10, 0, 'A', 'I', 'F', 'F' } },
        { "aifc", { 'F', 'O', 'R', 'M', 0, 0, 0x10, 0, 'A', 'I', 'F', 'C' } },
        { "flac", { 'f', 'L', 'a', 'C' } },
        { "flac-streaminfo", { 'f', 'L', 'a', 'C', 0x80, 0, 0, 34 } },
        { "ogg", { 'O', 'g', 'g', 'S', 0 } },
    };
    for (const auto& [kind, magic] : magics)
        for (const unsigned seed : { 1u, 2u, 3u })
            add ({ std::string ("random bytes behind ") + kind + " #" + std::to_string (seed),
                   std::string ("random-") + kind + std::to_string (seed) + ".wav",
                   randomAfter (magic, 4096, seed),
                   { 3, 4 },
                   anyRefusal });

    // Good bytes of one format behind the magic of another.
    add ({ "FLAC named .wav", "flac-named.wav", flac, { 0 }, "", Notes::melody, voiceSeconds });
    // Found by the fuzzer: the FLAC and Vorbis libraries search for their signature, so a FLAC
    // stream behind another header was read by whichever reader found it.
    add ({ "FLAC behind a RIFF header that is not WAVE",
           "riff-flac.wav",
           ByteBuilder().text ("RIFF").raw (flac).bytes,
           { 3 },
           notAudio });
    add ({ "WAV data behind a FLAC magic",
           "wav-in-flac.flac",
           [&]
           {
               auto b = wavFile ({}, pcm);
               std::memcpy (b.data(), "fLaC", 4);
               return b;
           }(),
           { 3 },
           cannotRead ("its FLAC STREAMINFO header cannot be trusted") });
    return cases;
}

std::vector<int> pitchesOf (const std::vector<ListedNote>& notes)
{
    std::vector<int> pitches;
    for (const auto& n : notes)
        pitches.push_back (n.pitch);
    return pitches;
}

double reportedAudioSeconds (const std::string& err)
{
    static const std::regex summary ("from ([0-9.]+) s of audio");
    std::smatch match;
    return std::regex_search (err, match, summary) ? std::stod (match[1].str()) : -1.0;
}

size_t countOf (const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (auto at = text.find (part); at != std::string::npos; at = text.find (part, at + 1))
        ++count;
    return count;
}

// Whether `text` holds `line` as one of its lines, whole.
bool hasLine (const std::string& text, const std::string& line)
{
    for (size_t start = 0; start < text.size();)
    {
        const auto end = std::min (text.find ('\n', start), text.size());
        if (text.compare (start, end - start, line) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

void checkNotes (const AudioCase& c, const RunResult& run)
{
    if (c.notes == Notes::none)
    {
        EXPECT_TRUE (run.out.empty()) << run.out;
        return;
    }
    const auto pitches = pitchesOf (parseNotes (run.out));
    switch (c.notes)
    {
        case Notes::none: break;
        case Notes::melody: EXPECT_EQ (pitches, sungPitches); break;
        case Notes::prefix:
            ASSERT_FALSE (pitches.empty());
            ASSERT_LE (pitches.size(), sungPitches.size());
            EXPECT_TRUE (std::equal (pitches.begin(), pitches.end(), sungPitches.begin()))
                << testing::PrintToString (pitches);
            break;
        case Notes::anything: break;
    }
}

// Runs the binary on `file` with --notes (and `extra`), under the time and memory limits every
// hostile file must keep, and remembers the slowest and the largest run for the summary line.
class LimitedRuns
{
public:
    RunResult run (const juce::File& file, const std::vector<std::string>& extra, const std::string& name)
    {
        ChildOptions options;
        options.arguments = { file.getFullPathName().toStdString(), "--notes" };
        options.arguments.insert (options.arguments.end(), extra.begin(), extra.end());
        options.timeoutSeconds = 2.0 * promptSeconds;
        auto result = runChild (options);

        EXPECT_FALSE (result.timedOut);
        EXPECT_LT (result.seconds, promptSeconds);
        EXPECT_LT (result.peakKilobytes, memoryBudgetKilobytes);
        slowest_ = std::max (slowest_, { result.seconds, name });
        largest_ = std::max (largest_, { result.peakKilobytes, name });
        return result;
    }

    void printSummary (size_t files, const std::string& kind) const
    {
        std::printf ("%zu %sfiles; slowest %.2f s (%s), largest %ld MB (%s)\n", files, kind.c_str(), slowest_.first,
                     slowest_.second.c_str(), largest_.first / 1024, largest_.second.c_str());
    }

private:
    std::pair<double, std::string> slowest_ { 0.0, "" };
    std::pair<long, std::string> largest_ { 0, "" };
};

TEST (RenderHostileAudio, EveryFileEndsPromptlyWithItsNotesOrAClearRefusal)
{
    TemporaryFolder folder;
    const auto cases = audioCases (folder.file (""));
    ASSERT_GE (cases.size(), 50u);

    LimitedRuns runs;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = folder.file (c.fileName);
        writeBytes (file, c.bytes);
        const auto run = runs.run (file, c.extraArguments, c.name);

        EXPECT_NE (std::find (c.exitCodes.begin(), c.exitCodes.end(), run.exitCode), c.exitCodes.end())
            << "exit " << run.exitCode << "\n"
            << run.err;

        const auto line = juce::String (c.message).replace ("{file}", "'" + file.getFullPathName() + "'").toStdString();
        if (c.message == anyWarning)
        {
            EXPECT_LE (countOf (run.err, "warning:"), 1u) << run.err;
        }
        else if (c.message == anyRefusal)
        {
            EXPECT_EQ (run.err.rfind ("lummidi-render: error: ", 0), 0u) << run.err;
        }
        else if (c.message.empty())
        {
            EXPECT_EQ (run.err.find ("warning:"), std::string::npos) << run.err;
        }
        else
        {
            EXPECT_TRUE (hasLine (run.err, line)) << line << "\n" << run.err;
            EXPECT_EQ (countOf (run.err, "warning:"), c.notes == Notes::none ? 0u : 1u) << run.err; // warned once
        }
        if (c.notes == Notes::none)
        {
            EXPECT_NE (run.err.find ("lummidi-render: error: "), std::string::npos) << run.err;
        }
        checkNotes (c, run);
        if (c.audioSeconds >= 0.0)
        {
            EXPECT_NEAR (reportedAudioSeconds (run.err), c.audioSeconds, 0.006) << run.err;
        }
    }
    runs.printSummary (cases.size(), "");
}

// Metadata that lies, format by format: each file ends promptly within the memory budget,
// either with exactly the sung notes (and the warning that says what was skipped, if anything
// lied) or refused with the reason that names what runs past the end.
// `before`: only the chunks before the audio (true), only the others (false), or all (unset);
// the WAV table is run in two halves so that each stays well inside the test timeout.
void runMetadataTable (const std::string& extension, std::optional<bool> before = {})
{
    TemporaryFolder folder;
    auto cases = metadataCases (melody48k(), 48000.0, folder.file (""));
    std::erase_if (cases,
                   [&] (const MetadataCase& c)
                   {
                       const auto isBefore = c.name.find ("before the audio") != std::string::npos;
                       return ! c.fileName.ends_with (extension) || (before.has_value() && isBefore != *before);
                   });
    ASSERT_GE (cases.size(), 5u);

    LimitedRuns runs;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = folder.file (c.fileName);
        writeBytes (file, c.bytes);
        const auto run = runs.run (file, {}, c.name);
        ASSERT_EQ (run.exitCode, c.exitCode) << run.err;

        if (c.exitCode != 0)
        {
            const auto error = "lummidi-render: error: cannot read '" + file.getFullPathName().toStdString() + "': ";
            EXPECT_NE (run.err.find (error + c.message + "\n"), std::string::npos) << run.err;
            EXPECT_TRUE (run.out.empty()) << run.out;
            continue;
        }
        EXPECT_EQ (pitchesOf (parseNotes (run.out)), sungPitches) << run.err;
        if (c.message.empty())
        {
            EXPECT_EQ (run.err.find ("warning:"), std::string::npos) << run.err;
        }
        else
        {
            const auto warning = "lummidi-render: warning: '" + file.getFullPathName().toStdString() + "': ";
            EXPECT_NE (run.err.find (warning + c.message + "\n"), std::string::npos) << run.err;
            EXPECT_EQ (countOf (run.err, "warning:"), 1u) << run.err;
        }
    }
    runs.printSummary (cases.size(), extension + " ");
}

TEST (RenderHostileAudio, WavMetadataThatLiesBeforeTheAudioIsSkippedOrNamed)
{
    runMetadataTable (".wav", true);
}

TEST (RenderHostileAudio, WavMetadataThatLiesAfterTheAudioIsSkipped)
{
    runMetadataTable (".wav", false);
}

TEST (RenderHostileAudio, AiffMetadataThatLiesIsSkippedOrNamed)
{
    runMetadataTable (".aiff");
}

TEST (RenderHostileAudio, AifcMetadataThatLiesIsSkippedOrNamed)
{
    runMetadataTable (".aifc");
}

TEST (RenderHostileAudio, FlacMetadataThatLiesIsSkippedOrNamed)
{
    runMetadataTable (".flac");
}

TEST (RenderHostileAudio, OggCommentsThatLieAreNamed)
{
    runMetadataTable (".ogg");
}

} // namespace
