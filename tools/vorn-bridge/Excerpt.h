// Audio work behind "prepare" and "preview": cutting an excerpt to a WAV, and fingerprints.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace vorn
{

struct ExcerptPlan
{
    std::int64_t startFrame = 0;
    std::int64_t frames = 0;
    int channels = 0;            // at most two: the instrument plays stereo
    int format = 0;              // libsndfile format of the WAV to write
    std::int64_t bytes = 0;      // the WAV's size, header included
};

// The frames [startFrame, startFrame + frames) of the source, clipped to its end, written in
// the source's own sample format where a WAV can hold it exactly.
ExcerptPlan planExcerpt (const std::filesystem::path& source, std::int64_t sourceFrames, int sourceChannels,
                         std::int64_t startFrame, std::int64_t frames);

// Writes the planned excerpt; an empty text on success, else what went wrong (the target is
// then removed).
std::string writeExcerpt (const std::filesystem::path& source, const ExcerptPlan& plan, const std::filesystem::path& target);

// SHA-256 of the whole file as 64 lower-case hex digits.
std::optional<std::string> sha256OfFile (const std::filesystem::path& file);

} // namespace vorn
