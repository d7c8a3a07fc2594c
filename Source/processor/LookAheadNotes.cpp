/*
 * Turns the engine's pitch readings into MIDI events through a decoder that may decide late. Each
 * reading is dated back by the reading delay and pushed, and whatever that decides is written at
 * the reading's offset with a voice offset pointing back to its sung position. The clock moves on
 * after a chunk's readings, so a panic or finish between chunks lands at the start of the next
 * one.
 */
#include "LookAheadNotes.h"

#include "PitchBend.h"
#include "ProcessorEvents.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace lum
{

void LookAheadNotes::prepare (double sampleRate, int hopSamples, int readingDelaySamples) noexcept
{
    decoder_.prepare (sampleRate, hopSamples);
    readingDelay_ = std::max (0, readingDelaySamples);
    clock_ = 0;
    const auto hop = std::max (1, hopSamples);
    // Whole hops between a level and the pitch that belongs to it, capped by the ring's size: a
    // delay of 1000 with hops of 256 gives 872 / 256, so 3.
    levelLag_ =
        std::clamp ((int) std::lround ((double) (readingDelay_ - hop / 2) / hop), 0, (int) hopLevels_.size() - 1);
    hopLevelCount_ = 0;
}

void LookAheadNotes::process (const MidiEngine& engine, int listened, int count, const NoteDecoderSettings& settings,
                              int bendRange, MidiEventBuffer& out) noexcept
{
    auto withBends = settings;
    withBends.bends = bendRange > 0;
    decoder_.setSettings (withBends);
    bendRange_ = bendRange;

    for (int i = 0; i < (listened > 0 ? engine.readingCount() : 0); ++i)
    {
        const auto& r = engine.reading (i);
        DecoderReading reading;
        reading.midi = r.midi;
        reading.confidence = r.confidence;
        reading.octaveBelow = r.octaveBelow;
        hopLevels_[(size_t) (hopLevelCount_ % (int) hopLevels_.size())] = r.hopLevelDb;
        ++hopLevelCount_;
        // Until enough readings have arrived this is negative, and the first level stands in.
        const auto sungAt = hopLevelCount_ - 1 - levelLag_;
        reading.levelDb = hopLevels_[(size_t) (std::max (sungAt, 0) % (int) hopLevels_.size())];
        reading.velocityLevelDb = r.levelDb;
        reading.position = clock_ + r.offset - readingDelay_;

        decided_.clear();
        decoder_.push (reading, decided_);
        write (decided_, r.offset, out);
    }

    // Advances even when the readings are not taken, so positions stay in step with the input.
    clock_ += std::max (count, 0);
}

void LookAheadNotes::panic (MidiEventBuffer& out) noexcept
{
    decided_.clear();
    decoder_.panic (clock_, decided_);
    write (decided_, 0, out);
}

void LookAheadNotes::finish (MidiEventBuffer& out) noexcept
{
    decided_.clear();
    decoder_.finish (decided_);
    write (decided_, 0, out);
}

void LookAheadNotes::write (const DecodedEvents& decided, int offset, MidiEventBuffer& out) noexcept
{
    const auto now = clock_ + offset;

    for (int i = 0; i < decided.count; ++i)
    {
        const auto& e = decided.events[(size_t) i];
        // Zero or negative: position 3900 decided at 4900 gives -1000.
        const auto voiceOffset = (int) std::clamp (e.position - now, (long long) std::numeric_limits<int>::min(), 0LL);

        switch (e.kind)
        {
            case DecodedEvent::Kind::noteOn:
                lumevents::emit (out, offset, lumevents::noteOn | (channel - 1), e.note, e.velocity, voiceOffset);
                break;
            case DecodedEvent::Kind::noteOff:
                lumevents::emit (out, offset, lumevents::noteOff | (channel - 1), e.note, 0, voiceOffset);
                break;
            case DecodedEvent::Kind::bend:
            {
                // With pitch bend off, a return to zero cents is still written, so no receiver
                // stays bent.
                if (bendRange_ <= 0 && e.cents != 0.0f)
                    break;
                const auto value = bend::valueFor ((double) e.cents, std::max (bendRange_, 1));
                lumevents::emit (out, offset, bend::status | (channel - 1), value & 0x7F, value >> 7, voiceOffset);
                break;
            }
        }
    }
}

} // namespace lum
