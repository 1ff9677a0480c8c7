// Decoding of WAV and AIFF bytes for import: JUCE's readers where they decode what the header
// says, libsndfile where they stop (64-bit float, AIFF-C codecs JUCE lacks, streamed size fields).
#pragma once

#include "engine/StereoBuffer.h"

#include <juce_core/juce_core.h>

#include <memory>

namespace audio_decoder
{

// Decodes the whole stream, converts it to `engineRate` by linear interpolation and holds every
// sample finite and within [-4, 4]. Fails with the import's texts: "Choose a readable WAV or AIFF
// file.", "Audio must be between zero and <maxSeconds> seconds." or "Audio could not be decoded.";
// `out` is only written on success. A pure function of the bytes, so tests and fuzzers can call it.
juce::Result decode (std::unique_ptr<juce::InputStream> stream, double engineRate, double maxSeconds, qob::StereoBuffer& out);

} // namespace audio_decoder
