// Engine throughput: seconds of audio rendered per CPU second.
#include "engine/Engine.h"
#include "support/ReferencePace.h"

#include <benchmark/benchmark.h>

#include <memory>

// Times eight held voices through the whole tick with silent input; summing each frame's left
// sample into sink, which DoNotOptimize then reads, keeps the compiler from dropping the tick
// calls.
static void engineTickEightVoices (benchmark::State& state)
{
    auto engine = std::make_unique<qob::Engine>();
    engine->prepare (48000.0, 360.0);
    for (int i = 0; i < 8; ++i)
        engine->triggerVoice (48 + 5 * i, 0.8f);

    constexpr int framesPerIteration = 512;
    float sink = 0.0f;
    const auto pace = bench_support::referenceRealtimeNow();
    for (auto _ : state)
    {
        for (int i = 0; i < framesPerIteration; ++i)
        {
            const auto frame = engine->tick (0.0f, 0.0f);
            sink += frame.left;
        }
        benchmark::DoNotOptimize (sink);
    }

    // Each iteration renders 512 frames, so 1000 iterations count as 512000 / 48000 ≈ 10.67
    // seconds of audio, set against the pace read before timing began.
    const auto audioSeconds = static_cast<double> (state.iterations()) * framesPerIteration / 48000.0;
    bench_support::reportAgainstReference (state, audioSeconds, pace);
}
BENCHMARK (engineTickEightVoices);
