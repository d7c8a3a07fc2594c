// Writes small audio files of every format the tool and the window read into the folder given,
// as seeds for the audio fuzzer: WAV (8, 16, 24-bit, float, multichannel, RF64) with every
// metadata chunk JUCE's writer makes, WAV of 64-bit float, A-law and mu-law samples, AIFF with
// markers, comments and instrument data, AIFC (also of 64-bit float, A-law and mu-law samples),
// FLAC with a picture, a seek table and comments, and Ogg Vorbis with comments.
//
//   audio-seeds FOLDER

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstdio>
#include <cstring>

namespace
{
// Shared by the tone and the writers, so pitch and duration agree: 1200 samples at 8000 Hz last
// 0.15 s.
constexpr double rate = 8000.0;
constexpr int samples = 1200; // 0.15 s: a few KB per file

// Peaks at 0.4 of full scale, so no format clips it. At 440 Hz the 1200 samples hold 66 whole
// cycles.
std::vector<float> tone (double frequency)
{
    std::vector<float> out (samples);
    for (int i = 0; i < samples; ++i)
        out[(size_t) i] = (float) (0.4 * std::sin (2.0 * juce::MathConstants<double>::pi * frequency * i / rate));
    return out;
}

// Writes the same tone to each channel. Returns false when the format gives no writer for these
// settings or when writing the samples fails.
bool write (juce::AudioFormat& format, const juce::File& file, int channels, int bits,
            const juce::StringPairArray& metadata = {}, int quality = 0)
{
    // FileOutputStream opens an existing file at its end, so without this a second run would
    // append a second audio file to the first.
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    // The writer takes the stream over only if it is created. Until then `stream` stays the owner,
    // so a null result still closes and frees it.
    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.get(), rate,
                                                                             (unsigned int) channels, bits, metadata,
                                                                             quality));
    if (writer == nullptr)
        return false;
    // Ownership has passed to the writer; keeping it here as well would delete the stream twice.
    stream.release();
    const auto voice = tone (440.0);
    // One buffer serves all channels: for 3 channels the list holds the same address three times.
    std::vector<const float*> pointers ((size_t) channels, voice.data());
    // The writer is destroyed on return, which completes the file's header and closes it, so the
    // converters called from main can read it back.
    return writer->writeFromFloatArrays (pointers.data(), channels, samples);
}

juce::StringPairArray wavMetadata()
{
    // A fixed time rather than the current one keeps the seed the same from run to run. juce::Time
    // counts months from 0, so 5 is June.
    auto values = juce::WavAudioFormat::createBWAVMetadata ("a sung line", "LumMIDI", "seed",
                                                            juce::Time (2024, 5, 1, 12, 0), 0, "A=PCM");
    // Each Num... value must match the numbered entries after it, and labels, notes and regions
    // refer to cues by identifier, not by index. The positions stay inside the 1200 samples: the
    // loop runs from 100 to 900, and the region of cue 1 starts at 100 and covers 300.
    const std::pair<const char*, const char*> pairs[] {
        { "MidiUnityNote", "60" },
        { "NumSampleLoops", "1" },
        { "Loop0Start", "100" },
        { "Loop0End", "900" },
        { "Loop0Identifier", "1" },
        { "NumCuePoints", "2" },
        { "Cue0Identifier", "1" },
        { "Cue0Offset", "100" },
        { "Cue1Identifier", "2" },
        { "Cue1Offset", "700" },
        { "NumCueLabels", "1" },
        { "CueLabel0Identifier", "1" },
        { "CueLabel0Text", "la" },
        { "NumCueNotes", "1" },
        { "CueNote0Identifier", "2" },
        { "CueNote0Text", "oo" },
        { "NumCueRegions", "1" },
        { "CueRegion0Identifier", "1" },
        { "CueRegion0SampleLength", "300" },
        { "CueRegion0Text", "verse" },
        { "LowNote", "48" },
        { "HighNote", "72" },
        { "acid beats", "4" },
        { "acid root set", "1" },
        { "acid root note", "60" },
        { "acid tempo", "120" },
        { "acid denominator", "4" },
        { "acid numerator", "4" },
    };
    for (const auto& [key, value] : pairs)
        values.set (key, value);
    values.set (juce::WavAudioFormat::riffInfoArtist, "LumMIDI");
    values.set (juce::WavAudioFormat::riffInfoComment, "seed");
    values.set (juce::WavAudioFormat::tracktionLoopInfo, "<LOOPINFO/>");
    values.set (juce::WavAudioFormat::internationalStandardRecordingCode, "GBAYE0000001");
    values.set (juce::WavAudioFormat::aswgCategory, "VOXSing");
    return values;
}

juce::StringPairArray aiffMetadata()
{
    juce::StringPairArray values;
    // Same key scheme as the WAV set, with counts that match the entries; here the label and the
    // note both belong to cue 1.
    const std::pair<const char*, const char*> pairs[] {
        { "NumCuePoints", "2" },
        { "Cue0Identifier", "1" },
        { "Cue0Offset", "100" },
        { "Cue1Identifier", "2" },
        { "Cue1Offset", "700" },
        { "NumCueLabels", "1" },
        { "CueLabel0Identifier", "1" },
        { "CueLabel0Text", "la" },
        { "NumCueNotes", "1" },
        { "CueNote0Identifier", "1" },
        { "CueNote0Text", "oo" },
        { "MidiUnityNote", "60" },
        { "LowNote", "48" },
        { "HighNote", "72" },
    };
    for (const auto& [key, value] : pairs)
        values.set (key, value);
    values.set (juce::AiffAudioFormat::appleOneShot, "1");
    values.set (juce::AiffAudioFormat::appleTag, "Vocal");
    return values;
}

juce::MemoryBlock contents (const juce::File& file)
{
    // The block stays empty if the file cannot be read, and the converters index into it at fixed
    // offsets, so they must run after the sources have been written.
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block;
}

// RF64 from a plain WAV: "RF64", 0xFFFFFFFF, "WAVE", a ds64 chunk with the real sizes, then the
// WAV's chunks, the data chunk's size 0xFFFFFFFF.
void writeRf64 (const juce::File& wav, const juce::File& out)
{
    const auto block = contents (wav);
    const auto* bytes = static_cast<const std::uint8_t*> (block.getData());
    juce::MemoryOutputStream rf64;
    rf64.write ("RF64", 4);
    rf64.writeInt (-1);
    rf64.write ("WAVE", 4);
    rf64.write ("ds64", 4);
    // The ds64 body is three 64-bit values and one 32-bit value: 8 + 8 + 8 + 4 = 28.
    rf64.writeInt (28);
    // The output grows by the ds64 chunk, 8 header bytes plus 28, and the size leaves out the
    // first 8 bytes of the file. A 1000-byte WAV gives 1036 bytes and a stored size of 1028.
    rf64.writeInt64 ((juce::int64) block.getSize() + 36 - 8);
    juce::int64 dataSize = 0;
    // ds64 comes before the chunks it describes, so a first pass finds the data size. It starts at
    // 12, past "RIFF", the size and "WAVE", and stops when no whole chunk header is left.
    for (size_t p = 12; p + 8 <= block.getSize();)
    {
        const auto size = juce::ByteOrder::littleEndianInt (bytes + p + 4);
        if (std::memcmp (bytes + p, "data", 4) == 0)
            dataSize = size;
        // Chunks are padded to an even length that their size field does not count: a size of 5
        // moves on by 8 + 5 + 1 = 14.
        p += 8 + size + (size & 1);
    }
    rf64.writeInt64 (dataSize);
    // Counted per channel, so stereo does not double it.
    rf64.writeInt64 (samples);
    // No table of further 64-bit chunk sizes follows.
    rf64.writeInt (0);
    for (size_t p = 12; p + 8 <= block.getSize();)
    {
        const auto size = juce::ByteOrder::littleEndianInt (bytes + p + 4);
        const auto isData = std::memcmp (bytes + p, "data", 4) == 0;
        rf64.write (bytes + p, 4);
        rf64.writeInt (isData ? -1 : (int) size);
        // The pad byte is copied too, but never past the end of the source.
        rf64.write (bytes + p + 8, juce::jmin<size_t> (size + (size & 1), block.getSize() - p - 8));
        p += 8 + size + (size & 1);
    }
    out.replaceWithData (rf64.getData(), rf64.getDataSize());
}

// AIFC from a plain AIFF: the form type, and COMM grown by "NONE" and an empty Pascal name.
void writeAifc (const juce::File& aiff, const juce::File& out)
{
    const auto block = contents (aiff);
    const auto* bytes = static_cast<const std::uint8_t*> (block.getData());
    juce::MemoryOutputStream body;
    // The body is built first because FORM needs its length in front.
    body.write ("AIFC", 4);
    body.write ("FVER", 4);
    body.writeIntBigEndian (4);
    body.writeIntBigEndian ((int) 0xa2805140);
    for (size_t p = 12; p + 8 <= block.getSize();)
    {
        const auto size = juce::ByteOrder::bigEndianInt (bytes + p + 4);
        const auto length = juce::jmin<size_t> (size + (size & 1), block.getSize() - p - 8);
        if (std::memcmp (bytes + p, "COMM", 4) == 0)
        {
            // A plain COMM body has 18 bytes; the 4-byte compression type and a 2-byte empty name,
            // its length byte and a pad, make it 24.
            body.write ("COMM", 4);
            body.writeIntBigEndian (24);
            body.write (bytes + p + 8, 18);
            body.write ("NONE", 4);
            body.writeShort (0);
        }
        else
        {
            body.write (bytes + p, 8 + length);
        }
        p += 8 + size + (size & 1);
    }
    juce::MemoryOutputStream file;
    file.write ("FORM", 4);
    // Counts what follows the first 8 bytes, the form type included.
    file.writeIntBigEndian ((int) body.getDataSize());
    file.write (body.getData(), body.getDataSize());
    out.replaceWithData (file.getData(), file.getDataSize());
}

// WAV of samples JUCE's reader does not read itself (`tag` 3 with 64 bits, 6 A-law, 7 mu-law;
// as WAVE_FORMAT_EXTENSIBLE's sub-format when `extensible`), the tone in `bits`-bit samples.
void writeEncodedWav (const juce::File& out, int tag, int bits, bool extensible)
{
    const auto voice = tone (440.0);
    juce::MemoryOutputStream data;
    for (const auto sample : voice)
        if (bits == 64)
            data.writeDouble (sample);
        else
            data.writeByte ((char) (int) std::lround (sample * 127.0f));
    const auto frame = bits / 8;
    juce::MemoryOutputStream file;
    file.write ("RIFF", 4);
    file.writeInt ((int) (4 + 8 + (extensible ? 40 : 18) + 8 + data.getDataSize()));
    file.write ("WAVEfmt ", 8);
    file.writeInt (extensible ? 40 : 18);
    file.writeShort ((short) (extensible ? 0xfffe : tag));
    file.writeShort (1);
    file.writeInt ((int) rate);
    file.writeInt ((int) rate * frame);
    file.writeShort ((short) frame);
    file.writeShort ((short) bits);
    file.writeShort (extensible ? 22 : 0);
    if (extensible)
    {
        file.writeShort ((short) bits);
        file.writeInt (4);
        file.writeInt (tag);
        const std::uint8_t rest[] { 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 };
        file.write (rest, sizeof (rest));
    }
    file.write ("data", 4);
    file.writeInt ((int) data.getDataSize());
    file << data.getMemoryBlock();
    out.replaceWithData (file.getData(), file.getDataSize());
}

// AIFC of `type` ("fl64", "ulaw", "alaw") from the tone.
void writeEncodedAifc (const juce::File& out, const char* type)
{
    const bool doubles = std::strcmp (type, "fl64") == 0;
    const auto voice = tone (440.0);
    juce::MemoryOutputStream data;
    for (const auto sample : voice)
        if (doubles)
            data.writeDoubleBigEndian (sample);
        else
            data.writeByte ((char) (int) std::lround (sample * 127.0f));
    juce::MemoryOutputStream body;
    body.write ("AIFCFVER", 8);
    body.writeIntBigEndian (4);
    body.writeIntBigEndian ((int) 0xa2805140);
    body.write ("COMM", 4);
    body.writeIntBigEndian (24);
    body.writeShortBigEndian (1);
    body.writeIntBigEndian (samples);
    body.writeShortBigEndian (doubles ? 64 : 16);
    const std::uint8_t eightKilohertz[] { 0x40, 0x0b, 0xfa, 0, 0, 0, 0, 0, 0, 0 };
    body.write (eightKilohertz, sizeof (eightKilohertz));
    body.write (type, 4);
    body.writeShort (0);
    body.write ("SSND", 4);
    body.writeIntBigEndian ((int) data.getDataSize() + 8);
    body.writeInt64 (0);
    body << data.getMemoryBlock();
    juce::MemoryOutputStream file;
    file.write ("FORM", 4);
    file.writeIntBigEndian ((int) body.getDataSize());
    file << body.getMemoryBlock();
    out.replaceWithData (file.getData(), file.getDataSize());
}

// A FLAC file with a PICTURE, a SEEKTABLE and an APPLICATION block after STREAMINFO.
void writeFlacWithBlocks (const juce::File& flac, const juce::File& out)
{
    const auto block = contents (flac);
    const auto* bytes = static_cast<const std::uint8_t*> (block.getData());
    juce::MemoryOutputStream file;
    file.write (bytes, 4);
    // The top bit marks the last metadata block. It has to be clear here, or a reader would take
    // the added blocks for audio.
    file.writeByte ((char) (bytes[4] & 0x7f));
    // The rest of the STREAMINFO block: 3 length bytes and 34 of content. With the 4-byte marker
    // and the type byte this reaches offset 42, where the remaining source is taken up below.
    file.write (bytes + 5, 37);
    // A block header is one type byte and a 24-bit big-endian length, so 18 bytes are written as
    // 0, 0, 18. The types passed here leave the last-block bit clear, so reading goes on into the
    // source's remaining blocks.
    const auto addBlock = [&file] (int type, const juce::MemoryBlock& body)
    {
        file.writeByte ((char) type);
        file.writeByte ((char) (body.getSize() >> 16));
        file.writeByte ((char) (body.getSize() >> 8));
        file.writeByte ((char) body.getSize());
        file.write (body.getData(), body.getSize());
    };
    // Each text is preceded by its length, 9 for "image/png" and 2 for "la"; the five numbers end
    // with the 4 bytes of picture data.
    juce::MemoryOutputStream picture;
    picture.writeIntBigEndian (3);
    picture.writeIntBigEndian (9);
    picture.write ("image/png", 9);
    picture.writeIntBigEndian (2);
    picture.write ("la", 2);
    for (int v : { 1, 1, 24, 0, 4 })
        picture.writeIntBigEndian (v);
    picture.write ("PNG!", 4);
    addBlock (6, picture.getMemoryBlock());
    // One seek point takes 18 bytes: two 64-bit values and one 16-bit value.
    juce::MemoryBlock seek (18, true);
    addBlock (3, seek);
    addBlock (2, juce::MemoryBlock ("lumm", 4));
    file.write (bytes + 42, block.getSize() - 42);
    out.replaceWithData (file.getData(), file.getDataSize());
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: audio-seeds FOLDER\n");
        return 2;
    }
    const juce::File folder (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    folder.createDirectory();

    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;
    juce::StringPairArray titled;
    titled.set (juce::OggVorbisAudioFormat::id3title, "la");
    titled.set (juce::OggVorbisAudioFormat::id3artist, "LumMIDI");

    bool ok = write (wav, folder.getChildFile ("pcm16-metadata.wav"), 1, 16, wavMetadata())
              && write (wav, folder.getChildFile ("pcm8.wav"), 1, 8)
              && write (wav, folder.getChildFile ("pcm24-stereo.wav"), 2, 24)
              && write (wav, folder.getChildFile ("float32.wav"), 1, 32)
              && write (wav, folder.getChildFile ("pcm16-3ch.wav"), 3, 16)
              && write (aiff, folder.getChildFile ("pcm16-metadata.aiff"), 1, 16, aiffMetadata())
              && write (aiff, folder.getChildFile ("pcm24-stereo.aiff"), 2, 24)
              && write (flac, folder.getChildFile ("pcm16.flac"), 1, 16)
              && write (flac, folder.getChildFile ("pcm24-stereo.flac"), 2, 24)
              && write (ogg, folder.getChildFile ("mono.ogg"), 1, 16, titled, 0)
              && write (ogg, folder.getChildFile ("stereo.ogg"), 2, 16, {}, 0);
    if (ok)
    {
        writeRf64 (folder.getChildFile ("pcm24-stereo.wav"), folder.getChildFile ("rf64.wav"));
        writeAifc (folder.getChildFile ("pcm16-metadata.aiff"), folder.getChildFile ("aifc.aiff"));
        writeFlacWithBlocks (folder.getChildFile ("pcm16.flac"), folder.getChildFile ("blocks.flac"));
        writeEncodedWav (folder.getChildFile ("float64.wav"), 3, 64, false);
        writeEncodedWav (folder.getChildFile ("alaw.wav"), 6, 8, false);
        writeEncodedWav (folder.getChildFile ("mulaw-extensible.wav"), 7, 8, true);
        for (const auto* type : { "fl64", "ulaw", "alaw" })
            writeEncodedAifc (folder.getChildFile (juce::String (type) + ".aifc"), type);
    }
    if (! ok)
        std::fprintf (stderr, "audio-seeds: a writer failed\n");
    return ok ? 0 : 1;
}
