/*
 * Builds a table of audio files whose metadata is honest or lies in one particular way, each with
 * the exit code and message expected for it. metadataCases runs one function per format, and they
 * all append to the same vector. For WAV, AIFF and AIFF-C, a list of chunk kinds is crossed with a
 * fixed set of lies in addChunkCases, and a callback wraps each chunk in a file. FLAC and Ogg
 * cases instead start from a file written to the given folder, read back and patched. Throughout,
 * a lie that hides where the audio is expects code 3, while a lie that costs only metadata expects
 * 0 and a "metadata skipped" message.
 */
#include "HostileMetadata.h"

#include "RenderSupport.h"

#include <gtest/gtest.h>

namespace rendertest
{
namespace
{
// Still positive in a signed 32-bit integer, even with the 8 header bytes added (0x7ffffff8), so a
// plain check for negative sizes does not catch it.
constexpr long long pastTheEnd = 0x7ffffff0LL; // about 2 GB, in files of a few hundred KB

Bytes text (const std::string& s)
{
    return { s.begin(), s.end() };
}

Bytes zeros (size_t count)
{
    return Bytes (count, 0);
}

// Takes `a` by value so that a chain of temporaries appends to one vector. Argument-dependent
// lookup would not find it, since Bytes is a std::vector; it has to be visible from the scope that
// uses it.
Bytes operator+ (Bytes a, const Bytes& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}

// A metadata chunk as a writer makes it, and the counts inside it that can lie.
struct ChunkKind
{
    // Exactly four characters, with a trailing space where needed ("cue "): the code below reads
    // four bytes from it.
    const char* id;
    Bytes body;
    // A plain function pointer, so only a lambda without captures converts to it. That is why
    // these lambdas spell out their bytes and do not use the locals around them.
    Bytes (*withHugeCount)(); // null when the chunk holds no count
    // Expected with withHugeCount's body; not read when that pointer is null.
    std::string hugeCountMessage;
    std::string zeroMessage {}; // what an empty chunk of this kind gets (empty: nothing)
};

// WAV metadata, little-endian.
std::vector<ChunkKind> wavKinds()
{
    // Six 4-byte fields, 24 bytes. With the 4-byte count in front the chunk is 28 bytes, the
    // number its message quotes.
    const auto cuePoint = ByteBuilder().u32 (1).u32 (0).text ("data").u32 (0).u32 (0).u32 (4800).bytes;
    const auto smplHeader = [] (std::uint32_t loops)
    { return ByteBuilder().u32 (0).u32 (0).u32 (20833).u32 (60).u32 (0).u32 (0).u32 (0).u32 (loops).u32 (0).bytes; };
    // 24 bytes after the 36 of the header, which gives the 60 bytes in the message. A change to
    // either layout has to be carried into that text.
    const auto loop = ByteBuilder().u32 (1).u32 (0).u32 (0).u32 (4800).u32 (0).u32 (0).bytes;
    // The explicit length 3 keeps the string's terminating zero. The label is then 4 + 3 = 7
    // bytes, an odd size that chunk() pads.
    const auto label = ByteBuilder().u32 (1).bytes + text (std::string ("la", 3));

    // Both LIST types share an id, so a kind is told apart by its place in this list as well. A
    // kind without a zeroMessage is expected to pass in silence when its chunk is empty.
    return {
        { "bext", zeros (602), nullptr, {} },
        { "smpl", smplHeader (1) + loop,
          []
          {
              // The same bytes as the honest body except for the loop count, so the count is the
              // only thing wrong.
              return ByteBuilder()
                         .u32 (0)
                         .u32 (0)
                         .u32 (20833)
                         .u32 (60)
                         .u32 (0)
                         .u32 (0)
                         .u32 (0)
                         .u32 (0x7fffffff)
                         .u32 (0)
                         .bytes
                     + ByteBuilder().u32 (1).u32 (0).u32 (0).u32 (4800).u32 (0).u32 (0).bytes;
          },
          "metadata skipped: the 'smpl' chunk lists 2147483647 loops in 60 bytes",
          "metadata skipped: the 'smpl' chunk is too short for its header (0 bytes)" },
        { "inst", Bytes { 60, 0, 0, 0, 127, 1, 127 }, nullptr, {} },
        { "cue ", ByteBuilder().u32 (1).raw (cuePoint).bytes,
          [] { return ByteBuilder().u32 (0x7fffffff).u32 (1).u32 (0).text ("data").u32 (0).u32 (0).u32 (4800).bytes; },
          "metadata skipped: the 'cue ' chunk lists 2147483647 cue points in 28 bytes",
          "metadata skipped: the 'cue ' chunk is too short for its header (0 bytes)" },
        { "LIST", text ("INFO") + chunk ("INAM", text (std::string ("la", 3))),
          [] { return text ("INFO") + chunk ("INAM", text (std::string ("la", 3)), pastTheEnd); },
          "metadata skipped: a part of the 'LIST' chunk runs past the chunk's end",
          "metadata skipped: the 'LIST' chunk is too short for its type" },
        { "LIST", text ("adtl") + chunk ("labl", label),
          [] {
              // The lie is one level down: LIST's own size is true and the 'labl' part inside it
              // claims too much. 0xfffffff0 would be -16 in a signed 32-bit integer, while the
              // 'INAM' part above claims a size that stays positive.
              return text ("adtl")
                     + chunk ("labl", ByteBuilder().u32 (1).bytes + text (std::string ("la", 3)), 0xfffffff0LL);
          },
          "metadata skipped: a part of the 'LIST' chunk runs past the chunk's end",
          "metadata skipped: the 'LIST' chunk is too short for its type" },
        { "acid",
          ByteBuilder().u32 (1).u16 (60).u16 (0x8000).u32 (0).u32 (4).u16 (4).u16 (4).u32 (0x42f00000).bytes,
          nullptr,
          {} },
        { "Trkn", text ("loop"), nullptr, {} },
        { "iXML", text ("<BWFXML><PROJECT>la</PROJECT></BWFXML>"), nullptr, {} },
        { "axml", text ("<ebuCoreMain/>"), nullptr, {} },
        { "cart", zeros (2048), nullptr, {} },
    };
}

// AIFF metadata, big-endian.
std::vector<ChunkKind> aiffKinds()
{
    // A marker: id, position, a Pascal string padded to an even length. A comment: time, marker,
    // text length, text.
    const auto marker = ByteBuilder().u16be (1).u32be (4800).bytes + Bytes { 2, 'l', 'a', 0 };
    const auto comment = ByteBuilder().u32be (0).u16be (1).u16be (2).bytes + text ("la");
    // The MARK body is 2 bytes of count and a 10-byte marker, the COMT body 2 and a 10-byte
    // comment, hence 12 bytes in both messages. 65535 is the most a 16-bit count can claim.
    return {
        { "MARK", ByteBuilder().u16be (1).bytes + marker,
          [] {
              return ByteBuilder().u16be (65535).u16be (1).u32be (4800).bytes + Bytes { 2, 'l', 'a', 0 };
          },
          "metadata skipped: the 'MARK' chunk lists 65535 markers in 12 bytes",
          "metadata skipped: the 'MARK' chunk is too short for its count" },
        { "INST", Bytes { 60, 0, 0, 127, 1, 127, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 }, nullptr, {} },
        { "COMT", ByteBuilder().u16be (1).bytes + comment,
          [] { return ByteBuilder().u16be (65535).u32be (0).u16be (1).u16be (2).bytes + text ("la"); },
          "metadata skipped: the 'COMT' chunk lists 65535 comments in 12 bytes",
          "metadata skipped: the 'COMT' chunk is too short for its count" },
        { "APPL", text ("stoc") + Bytes { 3, 'a', 'b', 'c' }, nullptr, {} },
    };
}

// The wording follows the outcome. Ahead of the audio the bad chunk is the error itself and has no
// "metadata skipped" prefix, to go with exit code 3; behind it the audio can still be read, so the
// message only reports the loss.
std::string pastTheEndMessage (const char* id, bool afterTheAudio)
{
    const auto chunkName = "the '" + std::string (id, 4) + "' chunk";
    return afterTheAudio ? "metadata skipped: " + chunkName + " after the audio runs past the end of the file"
                         : chunkName + " runs past the end of the file";
}

// Makes an id fit for a file name: "cue " becomes "cue_".
std::string tag (const char* id)
{
    std::string name (id, 4);
    std::replace (name.begin(), name.end(), ' ', '_');
    return name;
}

// Every way a chunk of `kind` can lie, before and after the audio, in files `make` builds.
template <typename Make>
void addChunkCases (std::vector<MetadataCase>& cases, const ChunkKind& kind, const std::string& suffix, int index,
                    bool bigEndian, Make make)
{
    for (const bool after : { false, true })
    {
        const auto where = std::string (after ? "after" : "before");
        const auto base = std::string (kind.id, 4) + " " + where + " the audio";
        // The index keeps names apart when two kinds share an id, as the two LIST kinds do:
        // "LIST4-before" and "LIST5-before".
        const auto file = tag (kind.id) + std::to_string (index) + "-" + where;
        // Puts the chunk in one of the two slots and leaves the other empty, so that each file
        // holds a single chunk under test.
        const auto put = [&] (const Bytes& c) { return make (after ? Bytes {} : c, after ? c : Bytes {}); };

        cases.push_back ({ base + ": honest", file + "-honest" + suffix,
                           put (chunk (kind.id, kind.body, -1, bigEndian)), 0, "" });
        // The body is complete and only its size field is false. Before the audio, that size also
        // covers the sound chunk, so a reader that follows it never gets there; hence 3 in front
        // and 0 behind.
        cases.push_back ({ base + ": claims about 2 GB", file + "-2gb" + suffix,
                           put (chunk (kind.id, kind.body, pastTheEnd, bigEndian)), after ? 0 : 3,
                           pastTheEndMessage (kind.id, after) });
        // With the 8 header bytes added this wraps round in 32 bits to 6, so a reader that adds
        // without widening would take the chunk for a tiny one.
        cases.push_back ({ base + ": claims 0xFFFFFFFE bytes", file + "-4gb" + suffix,
                           put (chunk (kind.id, kind.body, 0xfffffffeLL, bigEndian)), after ? 0 : 3,
                           pastTheEndMessage (kind.id, after) });
        cases.push_back ({ base + ": size 0", file + "-zero" + suffix, put (chunk (kind.id, {}, -1, bigEndian)), 0,
                           kind.zeroMessage });
        // Makes the size odd for each kind: an even body gains one byte and an odd one gains two.
        // A body of 60 becomes 61 with a pad byte behind it; the 7 bytes of 'inst' become 9. A
        // reader that forgets the pad byte loses its place in the chunks after it.
        cases.push_back ({ base + ": odd size, padded", file + "-odd" + suffix,
                           put (chunk (kind.id, kind.body + zeros (kind.body.size() % 2 == 0 ? 1 : 2), -1, bigEndian)),
                           0, "" });
        if (kind.withHugeCount != nullptr)
            cases.push_back ({ base + ": a count far beyond the chunk", file + "-count" + suffix,
                               put (chunk (kind.id, kind.withHugeCount(), -1, bigEndian)), 0, kind.hugeCountMessage });
    }
    // The last chunk of the file, cut by a few bytes: what a copy that stopped early leaves.
    cases.push_back ({ std::string (kind.id, 4) + " at the end, cut short",
                       tag (kind.id) + std::to_string (index) + "-cut" + suffix,
                       make ({}, chunk (kind.id, kind.body, (long long) kind.body.size() + 6, bigEndian)), 0,
                       pastTheEndMessage (kind.id, true) });
}

void addWavCases (std::vector<MetadataCase>& cases, const Bytes& pcm)
{
    int index = 0;
    // The layout's other fields keep their defaults, so `pcm` has to be mono 16-bit integer
    // samples.
    for (const auto& kind : wavKinds())
        addChunkCases (cases, kind, ".wav", index++, false,
                       [&pcm] (const Bytes& before, const Bytes& after)
                       { return wavFile ({ .chunkBeforeData = before, .chunkAfterData = after }, pcm); });
}

void addAiffCases (std::vector<MetadataCase>& cases, const std::vector<float>& voice, double rate)
{
    int index = 0;
    // The two -1 arguments keep COMM's frame count and SSND's size true, which leaves the metadata
    // chunk as the only possible fault.
    for (const auto& kind : aiffKinds())
        addChunkCases (cases, kind, ".aiff", index++, true,
                       [&] (const Bytes& before, const Bytes& after)
                       { return aiffFile (voice, rate, -1, -1, before, after); });
}

// AIFF-C goes through the same checks: each kind in a file of its own compression, "NONE" and
// "sowt" in turn.
void addAifcCases (std::vector<MetadataCase>& cases, const std::vector<float>& voice, double rate)
{
    int index = 0;
    for (const auto& kind : aiffKinds())
    {
        // Chosen before index++ below, so MARK and COMT get "NONE", INST and APPL "sowt". The
        // compression is also part of the file name, as in "MARK0-before-honest.NONE.aifc".
        const auto* compression = index % 2 == 0 ? "NONE" : "sowt";
        addChunkCases (cases, kind, std::string (".") + compression + ".aifc", index++, true,
                       [&] (const Bytes& before, const Bytes& after)
                       { return aifcFile (voice, rate, compression, before, after); });
    }
}

// The type numbers FLAC writes in a block's header. Unscoped, so that they convert to the int that
// Row and withFlacBlock take. Type 0, STREAMINFO, is absent because the base file already has it.
enum FlacType
{
    padding = 1,
    application = 2,
    seekTable = 3,
    vorbisComment = 4,
    cueSheet = 5,
    picture = 6
};

void addFlacCases (std::vector<MetadataCase>& cases, const Bytes& flac)
{
    // Honest arguments are 3, 1 and 3, matching "lum", one comment and "A=b"; the block is then 4
    // + 3 + 4 + 4 + 3 = 18 bytes. These lengths are little-endian, as in Vorbis, unlike FLAC's own
    // fields.
    const auto comments = [] (std::uint32_t vendor, std::uint32_t count, std::uint32_t length)
    { return ByteBuilder().u32 (vendor).raw (text ("lum")).u32 (count).u32 (length).raw (text ("A=b")).bytes; };
    // Honest arguments are 9 for "image/png" and 4 for "PNG!". The strings are written in full
    // whatever the arguments say.
    const auto pictureBlock = [] (std::uint32_t mime, std::uint32_t data)
    {
        return ByteBuilder()
            .u32be (3)
            .u32be (mime)
            .raw (text ("image/png"))
            .u32be (0)
            .u32be (1)
            .u32be (1)
            .u32be (24)
            .u32be (0)
            .u32be (data)
            .raw (text ("PNG!"))
            .bytes;
    };
    // The header, and `trackBytes` for the tracks (36 bytes each, index points aside).
    const auto cueSheetBlock = [] (std::uint8_t tracks, size_t trackBytes = 0)
    {
        // The track count is the header's last byte, 395. Two tracks need 2 * 36 = 72 bytes more,
        // 468 in all, so 71 extra bytes leave the block at 467, one short.
        auto block = zeros (396 + trackBytes);
        block[395] = tracks;
        return block;
    };
    const auto seekPoint = zeros (18);

    struct Row
    {
        std::string name;
        int type;
        Bytes body;
        // The block's length field as written, -1 for the real length. It has 24 bits, so 0xffffff
        // is the most a row can claim.
        long long length;
        int exitCode;
        std::string message;
    };
    // A false count or length inside a block whose own length is true costs only that block, so
    // the row expects 0. A block length past the end of the file leaves no way to find the next
    // block or the audio, so it expects 3. Those rows hold only while the base file is smaller
    // than the claim; the smallest is SEEKTABLE's 1,800,000 bytes, a whole number of 18-byte
    // points so that no other check applies.
    const std::vector<Row> rows {
        { "honest VORBIS_COMMENT", vorbisComment, comments (3, 1, 3), -1, 0, "" },
        { "VORBIS_COMMENT vendor length 2^31 - 1", vorbisComment, comments (0x7fffffff, 1, 3), -1, 0,
          "metadata skipped: the FLAC VORBIS_COMMENT block's vendor string runs past the block" },
        { "VORBIS_COMMENT with 2^32 - 1 comments", vorbisComment, comments (3, 0xffffffff, 3), -1, 0,
          "metadata skipped: the FLAC VORBIS_COMMENT block lists 4294967295 comments in 18 bytes" },
        { "VORBIS_COMMENT comment length 2^32 - 1", vorbisComment, comments (3, 1, 0xffffffff), -1, 0,
          "metadata skipped: a comment in the FLAC VORBIS_COMMENT block runs past the block" },
        { "VORBIS_COMMENT of 0 bytes",
          vorbisComment,
          {},
          -1,
          0,
          "metadata skipped: the FLAC VORBIS_COMMENT block is too short for its vendor string" },
        { "VORBIS_COMMENT past the end", vorbisComment, comments (3, 1, 3), 0xffffff, 3,
          "the FLAC VORBIS_COMMENT block runs past the end of the file" },
        { "honest PICTURE", picture, pictureBlock (9, 4), -1, 0, "" },
        { "PICTURE MIME length 2^32 - 1", picture, pictureBlock (0xffffffff, 4), -1, 0,
          "metadata skipped: a length in the FLAC PICTURE block runs past the block" },
        { "PICTURE data length 2^31", picture, pictureBlock (9, 0x80000000u), -1, 0,
          "metadata skipped: the picture in the FLAC PICTURE block runs past the block" },
        { "PICTURE past the end", picture, pictureBlock (9, 4), 0xfffff0, 3,
          "the FLAC PICTURE block runs past the end of the file" },
        { "honest SEEKTABLE", seekTable, seekPoint, -1, 0, "" },
        { "SEEKTABLE of an odd 17 bytes", seekTable, zeros (17), -1, 0,
          "metadata skipped: the FLAC SEEKTABLE block is not a whole number of seek points (17 bytes)" },
        { "SEEKTABLE past the end", seekTable, seekPoint, 18 * 100000, 3,
          "the FLAC SEEKTABLE block runs past the end of the file" },
        { "CUESHEET with 255 tracks in its header alone", cueSheet, cueSheetBlock (255), -1, 0,
          "metadata skipped: the FLAC CUESHEET block lists 255 tracks in 396 bytes" },
        { "CUESHEET whose 2 tracks fill it exactly", cueSheet, cueSheetBlock (2, 72), -1, 0, "" },
        { "CUESHEET one byte short of its 2 tracks", cueSheet, cueSheetBlock (2, 71), -1, 0,
          "metadata skipped: the FLAC CUESHEET block lists 2 tracks in 467 bytes" },
        { "CUESHEET of 0 bytes",
          cueSheet,
          {},
          -1,
          0,
          "metadata skipped: the FLAC CUESHEET block is too short for its header" },
        { "CUESHEET past the end", cueSheet, cueSheetBlock (0), 0xffffff, 3,
          "the FLAC CUESHEET block runs past the end of the file" },
        { "APPLICATION of 0 bytes", application, {}, -1, 0, "" },
        { "APPLICATION past the end", application, text ("lumm"), 0xfffffe, 3,
          "the FLAC APPLICATION block runs past the end of the file" },
        { "PADDING past the end", padding, zeros (8), 0xffffff, 3,
          "the FLAC PADDING block runs past the end of the file" },
        { "a block of the invalid type 127", 127, zeros (8), -1, 3,
          "its FLAC metadata holds a block of the invalid type 127" },
    };
    // File names follow the order of the rows, so a row added in the middle renumbers the files
    // after it.
    int index = 0;
    for (const auto& row : rows)
        cases.push_back ({ "FLAC " + row.name, "flac" + std::to_string (index++) + ".flac",
                           withFlacBlock (flac, row.type, row.body, row.length), row.exitCode, row.message });

    // Works on a copy and changes the existing block in place, since withFlacBlock can only add
    // one after STREAMINFO.
    auto streamInfo = flac;
    streamInfo[7] = 0xff; // STREAMINFO's length, 34, becomes 255
    cases.push_back ({ "FLAC STREAMINFO of 255 bytes", "flac-streaminfo.flac", streamInfo, 3,
                       "its FLAC STREAMINFO header cannot be trusted" });
}

// Ogg Vorbis from JUCE's writer, with a title so that the comment header holds one comment.
Bytes oggWithTitle (const std::vector<float>& voice, double rate, const juce::File& folder)
{
    const auto file = folder.getChildFile ("titled.ogg");
    // A FileOutputStream opens an existing file at its end, so an old file would be extended and
    // not replaced.
    file.deleteFile();
    juce::OggVorbisAudioFormat format;
    juce::StringPairArray metadata;
    metadata.set (juce::OggVorbisAudioFormat::id3title, "la");
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.get(), rate, 1, 16, metadata, 5));
    EXPECT_NE (writer, nullptr);
    if (writer == nullptr)
        return {};
    // A writer that was created owns the stream and deletes it. The release waits until after the
    // null check, because on failure the stream still belongs to the unique_ptr here.
    stream.release();
    const float* channels[] { voice.data() };
    EXPECT_TRUE (writer->writeFromFloatArrays (channels, 1, (int) voice.size()));
    // Destroying the writer finishes the Ogg stream and closes the file; bytesOf would otherwise
    // read an incomplete one.
    writer.reset();
    return bytesOf (file);
}

// All the false fields expect 3 here, unlike FLAC's comments: a Vorbis decoder needs the comment
// header before it can decode audio. `ogg` has to hold at least one comment, or firstCommentLength
// would point at something else.
void addOggCases (std::vector<MetadataCase>& cases, const Bytes& ogg)
{
    using Field = VorbisCommentField;
    const std::vector<std::tuple<std::string, Field, std::uint32_t, std::string>> rows {
        { "vendor length 2^32 - 1", Field::vendorLength, 0xffffffffu,
          "its Vorbis comment header claims a vendor string of 4294967295 bytes, more than the header holds" },
        { "vendor length 1000", Field::vendorLength, 1000,
          "its Vorbis comment header claims a vendor string of 1000 bytes, more than the header holds" },
        { "2^31 comments", Field::commentCount, 0x80000000u,
          "its Vorbis comment header lists 2147483648 comments, more than the header holds" },
        { "a comment of 2^32 - 1 bytes", Field::firstCommentLength, 0xffffffffu,
          "comment 1 of its Vorbis comment header runs past the header" },
    };
    int index = 0;
    for (const auto& [name, field, value, message] : rows)
        cases.push_back ({ "Ogg Vorbis comment header: " + name, "ogg" + std::to_string (index++) + ".ogg",
                           withVorbisCommentField (ogg, field, value), 3, message });
    // The unpatched file shows that the base is accepted, so the failures above come from the
    // changed field alone.
    cases.push_back ({ "Ogg Vorbis with an honest comment header", "ogg-honest.ogg", ogg, 0, "" });
    cases.push_back ({ "Ogg Vorbis multiplexed with another stream between its first two pages", "ogg-two-streams.ogg",
                       withSecondOggStream (ogg), 0, "" });
}
} // namespace

// Leaves voice.flac and titled.ogg in `folder`, which has to be writable. The other formats are
// built in memory without touching the disk.
std::vector<MetadataCase> metadataCases (const std::vector<float>& voice, double rate, const juce::File& folder)
{
    std::vector<MetadataCase> cases;
    addWavCases (cases, integerPcm (voice, 1, 16));
    addAiffCases (cases, voice, rate);
    addAifcCases (cases, voice, rate);

    const auto flacFile = folder.getChildFile ("voice.flac");
    // Has to come before bytesOf, which reads this file back as the base for each FLAC case.
    writeAudio (flacFile, { voice }, rate, 16);
    addFlacCases (cases, bytesOf (flacFile));
    addOggCases (cases, oggWithTitle (voice, rate, folder));
    return cases;
}

} // namespace rendertest
