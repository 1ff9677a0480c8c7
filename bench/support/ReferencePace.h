// The reference synth's speed right now, for benchmarks that run in Google Benchmark's own
// loop: measured just before the case, on the same core, best of a few short bursts.
#pragma once

#include "support/ReferenceSynth.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>

namespace bench_support
{

// Seconds of audio the reference renders per second, best of `bursts` bursts of 4096 frames.
inline double referenceRealtimeNow (int bursts = 12)
{
    ReferenceSynth reference;
    std::array<float, 4096> left {}, right {};
    double best = 0.0;
    for (int i = 0; i < bursts; ++i)
    {
        const auto start = std::chrono::steady_clock::now();
        reference.render (left.data(), right.data(), (int) left.size());
        const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize (left[0]);
        best = std::max (best, (double) left.size() / ReferenceSynth::rate / seconds);
    }
    return best;
}

// realtime_factor (seconds of audio per second) and x_reference (the same over the
// reference's speed) for `audioSeconds` rendered in the timed loop.
inline void reportAgainstReference (benchmark::State& state, double audioSeconds, double referenceRealtime)
{
    state.counters["realtime_factor"] = benchmark::Counter (audioSeconds, benchmark::Counter::kIsRate);
    state.counters["x_reference"] = benchmark::Counter (audioSeconds / referenceRealtime, benchmark::Counter::kIsRate);
}

} // namespace bench_support
