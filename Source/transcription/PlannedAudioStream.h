#pragma once

#include "AudioPlan.h"

#include <juce_core/juce_core.h>

#include <atomic>

namespace lum::transcription
{

// A file as a ByteSource for the walks, reading through a small buffer so that a walk of many
// small chunks does not cost a system call per header. Used from one thread.
class FileByteSource : public ByteSource
{
public:
    explicit FileByteSource (const juce::File& file);

    bool openedOk() const { return in_.openedOk(); }
    std::int64_t size() const override { return size_; }
    bool readAt (std::int64_t position, std::uint8_t* destination, std::size_t count) override;

private:
    bool fill (std::int64_t position);

    juce::FileInputStream in_;
    std::int64_t size_ = 0;
    std::vector<std::uint8_t> buffer_;
    std::int64_t bufferStart_ = -1;
};

// The view of a file that an AudioPlan describes, as the stream a reader parses: the plan's
// pieces one after the other (the whole file when the plan has none). Each reader gets a stream
// of its own. Used from one thread.
class PlannedAudioStream : public juce::InputStream
{
public:
    PlannedAudioStream (const juce::File& file, const AudioPlan& plan);

    bool openedOk() const { return in_.openedOk(); }

    // True once a read found the file shorter than it was when the plan was made: it shrank
    // while it was read.
    bool foundCut() const noexcept { return cut_.load(); }

    juce::int64 getTotalLength() override { return total_; }
    bool isExhausted() override { return position_ >= total_; }
    juce::int64 getPosition() override { return position_; }
    bool setPosition (juce::int64 position) override;
    int read (void* destination, int bytes) override;

private:
    // Reads `count` view bytes of a converted piece from `inPiece` on: fewer when the file ends.
    int readConverted (const AudioPlan::Piece& piece, juce::int64 inPiece, std::uint8_t* out, int count);

    juce::FileInputStream in_;
    std::vector<AudioPlan::Piece> pieces_;
    std::vector<std::uint8_t> source_, converted_; // a converted piece's samples as read and as made
    juce::int64 total_ = 0;
    juce::int64 position_ = 0;
    std::atomic<bool> cut_ { false }; // asked from the reading thread; set by whoever reads
};

} // namespace lum::transcription
