// Per-sample tape work: playback through the track mix, overdub recording, head movement.
#include "engine/Engine.h"

#include <algorithm>
#include <cmath>

namespace qob
{

namespace
{
    // A frame outside the buffer reads as silence, so short (not yet grown) tracks play safely.
    inline float frameAt (const std::vector<float>& channel, int index) noexcept
    {
        return index >= 0 && index < static_cast<int> (channel.size()) ? channel[(std::size_t) index] : 0.0f;
    }

    inline float heldOnTape (float x) noexcept { return std::clamp (x, -4.0f, 4.0f); }
}

// Runs after normaliseLoop, so the head lies inside [loopStart, loopEnd) and the loop inside the tape.
void Engine::runTape (Frame& output, Frame live) noexcept
{
    const auto i0 = static_cast<int> (position);
    const auto i1 = i0 + 1 >= loopEnd ? loopStart : i0 + 1;
    const auto x = static_cast<float> (position - i0);

    const auto anySolo = std::any_of (trackSolo.begin(), trackSolo.end(), [] (bool s) { return s; });

    for (std::size_t t = 0; t < numTracks; ++t)
    {
        if (trackMute[t] || (anySolo && ! trackSolo[t]))
            continue;

        const auto& track = tracks[t];
        const auto left = (1.0f - x) * frameAt (track.left, i0) + x * frameAt (track.left, i1);
        const auto right = (1.0f - x) * frameAt (track.right, i0) + x * frameAt (track.right, i1);

        // Balance, not constant power: the centre leaves both sides at full level.
        const auto pan = std::clamp (trackPan[t], -1.0f, 1.0f);
        const auto leftGain = pan > 0.0f ? 1.0f - pan : 1.0f;
        const auto rightGain = pan < 0.0f ? 1.0f + pan : 1.0f;

        output.left += trackGain[t] * leftGain * left;
        output.right += trackGain[t] * rightGain * right;
    }

    // Only at normal speed does one sample map onto one frame; any other speed would smear the take.
    if (recording && std::abs (speed - 1.0) <= 0.000001 && armedTrack >= 0 && armedTrack < numTracks)
    {
        auto& track = tracks[(std::size_t) armedTrack];
        if (i0 < static_cast<int> (std::min (track.left.size(), track.right.size())))
        {
            const auto inLeft = std::isfinite (live.left) ? live.left : 0.0f;
            const auto inRight = std::isfinite (live.right) ? live.right : 0.0f;
            track.left[(std::size_t) i0] = heldOnTape (track.left[(std::size_t) i0] + inLeft);
            track.right[(std::size_t) i0] = heldOnTape (track.right[(std::size_t) i0] + inRight);
            auto& used = trackLength[(std::size_t) armedTrack];
            used = std::max (used, i0 + 1);
            ++trackRevision[(std::size_t) armedTrack];
        }
    }

    const auto step = std::isfinite (speed) ? std::clamp (speed, -2.0, 2.0) : 1.0;
    const auto span = static_cast<double> (loopEnd - loopStart);
    auto offset = position - loopStart + step;

    // One wrap is enough whenever the loop is longer than a step; fmod covers the tiny loops.
    if (span > 2.0)
        offset += offset < 0.0 ? span : offset >= span ? -span : 0.0;
    else
        offset = std::fmod (offset + 2.0 * span, span);

    position = loopStart + offset;
}

} // namespace qob
