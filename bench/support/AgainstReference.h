// Speed as a multiple of the reference synth, measured in the same run on the same core.
//
// Cores differ from one another, and the machines these run on are shared, so an absolute
// real-time factor says little. Each round times a short burst of the reference and then a
// burst of the work under test; the best burst of each over all rounds is kept (other work
// only ever slows a burst down), and the figure is the ratio of the two bests. The median of
// the per-round ratios is reported beside it as a check on the spread.
#pragma once

#include "support/ReferenceSynth.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <vector>

namespace bench_support
{

class AgainstReference
{
public:
    // Work is called with no arguments and renders `framesPerCall` frames at 48 kHz.
    template <typename Work>
    void round (Work&& work, int framesPerCall)
    {
        // The first bursts only find how many calls fill a burst.
        for (; warmUps > 0; --warmUps)
        {
            timeBurst ([this] { reference.render (left.data(), right.data(), blockFrames); }, blockFrames, referenceCalls);
            timeBurst (work, framesPerCall, subjectCalls);
        }
        referenceSpeeds.push_back (timeBurst ([this] { reference.render (left.data(), right.data(), blockFrames); },
                                              blockFrames, referenceCalls));
        subjectSpeeds.push_back (timeBurst (work, framesPerCall, subjectCalls));
    }

    // x_reference: best speed over best reference speed; x_reference_median: the median of
    // the rounds' ratios; realtime_factor and reference_realtime: the two bests on their own.
    void report (benchmark::State& state) const
    {
        if (subjectSpeeds.empty())
            return;
        const auto bestSubject = *std::max_element (subjectSpeeds.begin(), subjectSpeeds.end());
        const auto bestReference = *std::max_element (referenceSpeeds.begin(), referenceSpeeds.end());
        std::vector<double> ratios;
        for (std::size_t i = 0; i < subjectSpeeds.size(); ++i)
            ratios.push_back (subjectSpeeds[i] / referenceSpeeds[i]);
        std::nth_element (ratios.begin(), ratios.begin() + (long) ratios.size() / 2, ratios.end());

        state.counters["x_reference"] = bestSubject / bestReference;
        state.counters["x_reference_median"] = ratios[ratios.size() / 2];
        state.counters["realtime_factor"] = bestSubject;
        state.counters["reference_realtime"] = bestReference;
    }

    double bestRatio() const
    {
        return *std::max_element (subjectSpeeds.begin(), subjectSpeeds.end())
               / *std::max_element (referenceSpeeds.begin(), referenceSpeeds.end());
    }

private:
    using Clock = std::chrono::steady_clock;
    static constexpr int blockFrames = 512;
    static constexpr double rate = ReferenceSynth::rate;
    static constexpr double burstSeconds = 0.003;

    // Seconds of audio per second of time over one burst of `calls` calls. The number of
    // calls is tuned after each burst so a burst lasts about burstSeconds.
    template <typename Work>
    static double timeBurst (Work&& work, int framesPerCall, int& calls)
    {
        const auto start = Clock::now();
        for (int i = 0; i < calls; ++i)
            work();
        const auto seconds = std::chrono::duration<double> (Clock::now() - start).count();
        const auto speed = calls * framesPerCall / rate / std::max (seconds, 1.0e-9);
        calls = std::clamp (static_cast<int> (calls * burstSeconds / std::max (seconds, 1.0e-9)), 1, 1 << 20);
        return speed;
    }

    ReferenceSynth reference;
    std::array<float, blockFrames> left {}, right {};
    int referenceCalls = 1, subjectCalls = 1, warmUps = 3;
    std::vector<double> referenceSpeeds, subjectSpeeds;
};

} // namespace bench_support
