// Shared fixtures for the tape tests: a prepared engine whose output is the tape mix itself.
#pragma once

#include "engine/Engine.h"

#include <memory>
#include <vector>

namespace tape_test
{

// A low rate keeps the six-minute tape small; nothing in the tape's logic depends on the rate.
constexpr double testRate = 8000.0;
constexpr int initialFrames = 128000; // the sixteen seconds every track starts with at testRate

// A prepared tape with monitoring off and every master stage neutral at unit level, so the
// output of a tick is the tape mix (below full scale) and nothing else.
inline std::unique_ptr<qob::Engine> makeTapeEngine (double rate = testRate, double seconds = 360.0)
{
    auto engine = std::make_unique<qob::Engine>();
    engine->prepare (rate, seconds);
    engine->monitor = false;
    engine->drive = 0.0f;
    engine->delay = 0.0f;
    engine->feedback = 0.0f;
    engine->reverb = 0.0f;
    engine->master = 1.0f;
    engine->settings.eqLow = engine->settings.eqMid = engine->settings.eqHigh = 0.0f;
    engine->settings.compressor = 0.0f;
    engine->settings.fxType = 0.0f;
    engine->settings.modDepth = 0.0f;
    engine->trackGain = { 1.0f, 1.0f, 1.0f, 1.0f };
    return engine;
}

// Writes `left` and `right` into a track from `start` on, growing it as needed, and marks them used.
inline void writeFrames (qob::Engine& engine, int track, int start, const std::vector<float>& left,
                         const std::vector<float>& right)
{
    const auto end = start + static_cast<int> (left.size());
    engine.reserveTrack (track, end);
    auto& buffer = engine.tracks[(std::size_t) track];
    for (std::size_t i = 0; i < left.size(); ++i)
    {
        buffer.left[(std::size_t) start + i] = left[i];
        buffer.right[(std::size_t) start + i] = right[i];
    }
    auto& used = engine.trackLength[(std::size_t) track];
    used = std::max (used, end);
}

// A recognisable ramp: frame i of the track holds base + i / 100000 on the left and minus that on the right.
inline void writeRamp (qob::Engine& engine, int track, int start, int frames, float base)
{
    std::vector<float> left ((std::size_t) frames), right ((std::size_t) frames);
    for (int i = 0; i < frames; ++i)
    {
        left[(std::size_t) i] = base + static_cast<float> (start + i) / 100000.0f;
        right[(std::size_t) i] = -left[(std::size_t) i];
    }
    writeFrames (engine, track, start, left, right);
}

} // namespace tape_test
