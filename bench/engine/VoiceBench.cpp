// Voice engines and drum device throughput: seconds of audio per CPU second ("realtime_factor")
// at 48 kHz. The stages are timed on their own (the master chain alone costs about as much as
// eight cheap voices); engineTickIdle gives the rest of tick for comparison.
#include "engine/Engine.h"
#include "support/ReferencePace.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int framesPerIteration = 480;

std::unique_ptr<qob::Engine> makeEngine()
{
    auto engine = std::make_unique<qob::Engine>();
    engine->prepare (rate, 360.0);
    return engine;
}

// A few seconds of a decaying two-partial tone, enough to keep slices and sampler voices busy.
void fill (qob::StereoBuffer& buffer, int frames)
{
    buffer.resize ((std::size_t) frames);
    for (int i = 0; i < frames; ++i)
    {
        const double t = i / rate;
        buffer.left[(std::size_t) i] = static_cast<float> (0.5 * std::sin (2.0 * M_PI * 220.0 * t) * std::exp (-t));
        buffer.right[(std::size_t) i] = static_cast<float> (0.4 * std::sin (2.0 * M_PI * 331.0 * t) * std::exp (-t));
    }
}

void report (benchmark::State& state, std::int64_t frames, double pace)
{
    bench_support::reportAgainstReference (state, static_cast<double> (frames) / rate, pace);
}

void voicesOfEngine (benchmark::State& state)
{
    auto engine = makeEngine();
    engine->sound = static_cast<int> (state.range (0));
    engine->settings.sampleLoop = 1.0f;
    fill (engine->sample, static_cast<int> (rate * 4));
    for (int i = 0; i < 8; ++i)
        engine->triggerVoice (48 + 5 * i, 0.8f);
    engine->tick (0.0f, 0.0f); // let modulation publish tone and shape

    float sink = 0.0f;
    std::int64_t frames = 0;
    const auto pace = bench_support::referenceRealtimeNow();
    for (auto _ : state)
    {
        for (int i = 0; i < framesPerIteration; ++i)
            sink += engine->renderVoiceStage().left;
        frames += framesPerIteration;
        benchmark::DoNotOptimize (sink);
    }
    report (state, frames, pace);
}

void padsInMode (benchmark::State& state)
{
    auto engine = makeEngine();
    engine->settings.drumMode = static_cast<float> (state.range (0));
    engine->settings.drumDecay = 3.0f;
    fill (engine->sample, static_cast<int> (rate * 8));
    fill (engine->kit, static_cast<int> (rate * 8));

    float sink = 0.0f;
    std::int64_t frames = 0;
    const auto pace = bench_support::referenceRealtimeNow();
    for (auto _ : state)
    {
        // Strike all eight every half second of audio so none of them runs out.
        if (frames % 24000 == 0)
            for (int p = 0; p < 8; ++p)
                engine->strikePad (p, 0.9f);
        for (int i = 0; i < framesPerIteration; ++i)
            sink += engine->renderDrumStage().left;
        frames += framesPerIteration;
        benchmark::DoNotOptimize (sink);
    }
    report (state, frames, pace);
}

void engineTickIdle (benchmark::State& state)
{
    auto engine = makeEngine();
    float sink = 0.0f;
    std::int64_t frames = 0;
    const auto pace = bench_support::referenceRealtimeNow();
    for (auto _ : state)
    {
        for (int i = 0; i < framesPerIteration; ++i)
            sink += engine->tick (0.0f, 0.0f).left;
        frames += framesPerIteration;
        benchmark::DoNotOptimize (sink);
    }
    report (state, frames, pace);
}

// On a shared machine other work only ever slows a run down, so the best of several short
// repetitions is the figure to read ("_max" rows of realtime_factor).
double best (const std::vector<double>& values)
{
    return *std::max_element (values.begin(), values.end());
}
} // namespace

BENCHMARK (voicesOfEngine)->DenseRange (0, 12)->ArgName ("sound")->MinTime (0.05)->Repetitions (10)
    ->ComputeStatistics ("max", best)->ReportAggregatesOnly (true);
BENCHMARK (padsInMode)->DenseRange (0, 2)->ArgName ("drumMode")->MinTime (0.05)->Repetitions (10)
    ->ComputeStatistics ("max", best)->ReportAggregatesOnly (true);
BENCHMARK (engineTickIdle)->MinTime (0.05)->Repetitions (10)->ComputeStatistics ("max", best)->ReportAggregatesOnly (true);
