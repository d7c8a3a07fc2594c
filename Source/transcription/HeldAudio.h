#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <limits>

namespace lum::transcription
{

// How many samples of audio an input file really holds, worked out from its bytes instead of
// from the length its header declares: recorders that are interrupted leave headers claiming
// 0xFFFFFFFF bytes (or nothing at all), and a crafted file can claim anything. JUCE's readers
// trust the header and return silence past the end of the data, so without this an unfinished
// recording would be processed for hours.
//
//  - WAV, RF64 and BW64: the data chunk's declared size (from ds64 for RF64) is cut to the
//    bytes the file has after the chunk's start; a size of 0 or 0xFFFFFFFF (what a writer leaves
//    until it finishes) means "up to the end of the file".
//  - AIFF and AIFC: the same for the SSND chunk.
//  - FLAC and Ogg Vorbis: the stream is decoded once, counting samples until the data ends or
//    the first damaged frame; the declared length (STREAMINFO's total, or the last page's
//    position) is not relied on. An Ogg page whose position disagrees with the samples decoded
//    before it is noted (positionsWrong), as the stream is read straight through anyway.
//
// Plain functions, any thread.
struct HeldAudio
{
    juce::int64 declaredSamples = -1; // what the header claims; -1 when it claims nothing (FLAC's 0)
    juce::int64 heldSamples = 0;      // what can really be read
    juce::String damage;              // why reading stops early inside the data, if it does
    bool positionsWrong = false;      // Ogg: a page's granule position disagrees with the samples before it
};

// `in` is the file as the reader sees it (a PlannedAudioStream of its own, read from the start);
// `reader` is the open JUCE reader of it, whose channel count and sample size turn bytes into
// samples. Decoding stops once `enough` samples are counted: a caller that only asks whether the
// file holds any audio passes 1 and pays for one frame, not for the whole stream.
HeldAudio measureHeldAudio (juce::InputStream& in, const juce::AudioFormatReader& reader,
                            juce::int64 enough = std::numeric_limits<juce::int64>::max());

// "2:03" (minutes and seconds, with hours in front when there are any: "1:02:03"), or always
// with hours ("0:02:03") when `withHours` is set.
juce::String clockText (double seconds, bool withHours = false);

} // namespace lum::transcription
