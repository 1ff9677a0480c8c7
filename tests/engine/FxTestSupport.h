// Shared fixtures for the sequencer, modulation, effect-device and master-chain tests.
#pragma once

#include "engine/Engine.h"

#include <cmath>
#include <cstdint>
#include <memory>

namespace fx_test
{

// A prepared engine with a short tape (the chain's lines are sized by the rate alone).
inline std::unique_ptr<qob::Engine> makeEngine (double rate = 48000.0, double tapeSeconds = 2.0)
{
    auto engine = std::make_unique<qob::Engine>();
    engine->prepare (rate, tapeSeconds);
    return engine;
}

// Every stage of the master chain at its neutral setting and unit master level, so a test can
// switch on exactly the stage it looks at.
inline void neutralChain (qob::Engine& engine)
{
    engine.drive = 0.0f;
    engine.delay = 0.0f;
    engine.feedback = 0.0f;
    engine.reverb = 0.0f;
    engine.master = 1.0f;
    engine.settings.eqLow = engine.settings.eqMid = engine.settings.eqHigh = 0.0f;
    engine.settings.compressor = 0.0f;
    engine.settings.fxType = 0.0f;
    engine.settings.modDepth = 0.0f;
}

// A small deterministic noise source for test signals, independent of the engine's generator.
struct TestNoise
{
    std::uint32_t state = 0x9E3779B9u;

    float next() noexcept // -1 .. 1
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<float> (state / 2147483648.0 - 1.0);
    }

    float between (float lo, float hi) noexcept { return lo + (hi - lo) * (next() + 1.0f) * 0.5f; }
};

} // namespace fx_test
