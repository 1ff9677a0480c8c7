// Saving and restoring a full workstation: four six-minute tracks at 48 kHz, a 30-second
// sample, a full kit and eight slots. Reports the time, the peak of extra heap memory, the
// longest time a lock probe had to wait for engineLock (what the audio thread would lose),
// and beside them one SHA-256 plus one copy into fresh memory of the same number of bytes.
#include "processor/TapeProcessor.h"
#include "storage/StateFormat.h"

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

namespace
{
using Clock = std::chrono::steady_clock;

std::size_t heapInUse()
{
    const auto info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Samples the heap and probes engineLock from two threads while a measured call runs.
class Watch
{
public:
    explicit Watch (std::mutex& lockToProbe) : lock (lockToProbe), baseline (heapInUse())
    {
        peak = baseline;
        memoryThread = std::thread ([this] {
            while (running.load())
            {
                peak = std::max (peak.load(), heapInUse());
                std::this_thread::sleep_for (std::chrono::microseconds (500));
            }
        });
        lockThread = std::thread ([this] {
            while (running.load())
            {
                const auto start = Clock::now();
                {
                    const std::lock_guard<std::mutex> held (lock);
                }
                const auto waited = std::chrono::duration<double, std::milli> (Clock::now() - start).count();
                longestWait = std::max (longestWait.load(), waited);
                std::this_thread::sleep_for (std::chrono::microseconds (200));
            }
        });
    }

    void stop()
    {
        running = false;
        memoryThread.join();
        lockThread.join();
    }

    double extraMegabytes() const { return (double) (peak.load() - baseline) / 1.0e6; }
    double lockMilliseconds() const { return longestWait.load(); }

private:
    std::mutex& lock;
    std::size_t baseline;
    std::atomic<std::size_t> peak { 0 };
    std::atomic<double> longestWait { 0.0 };
    std::atomic<bool> running { true };
    std::thread memoryThread, lockThread;
};

TapeProcessor& fullWorkstation()
{
    static auto processor = [] {
        auto p = std::make_unique<TapeProcessor>();
        p->setRateAndBufferSizeDetails (48000.0, 512);
        p->prepareToPlay (48000.0, 512);

        const std::lock_guard<std::mutex> lock (p->engineLock);
        auto& e = p->engine;
        auto fill = [] (qob::StereoBuffer& b, std::size_t frames, float f) {
            b.resize (frames);
            for (std::size_t i = 0; i < frames; ++i)
            {
                b.left[i] = 0.5f * std::sin (f * (float) (i % 100000));
                b.right[i] = 0.5f * std::cos (f * (float) (i % 100000));
            }
        };
        for (std::size_t t = 0; t < 4; ++t)
        {
            fill (e.tracks[t], (std::size_t) e.capacity, 0.001f * (float) (t + 1));
            e.trackLength[t] = e.capacity;
        }
        e.loopEnd = e.capacity;
        fill (e.sample, 48000 * 30, 0.01f);
        fill (e.kit, 48000 * 16, 0.02f);
        return p;
    }();

    static const bool slotsFilled = [] {
        for (int i = 0; i < 8; ++i)
            processor->storeSlot (i, "Slot " + juce::String (i + 1));
        return true;
    }();
    juce::ignoreUnused (slotsFilled);
    return *processor;
}

const juce::MemoryBlock& fullBlob()
{
    static const auto blob = [] {
        juce::MemoryBlock b;
        fullWorkstation().getStateInformation (b);
        return b;
    }();
    return blob;
}

void saveFullState (benchmark::State& state)
{
    auto& p = fullWorkstation();
    double extra = 0.0, lockMs = 0.0;
    std::size_t bytes = 0;
    for (auto _ : state)
    {
        juce::MemoryBlock blob;
        Watch watch (p.engineLock);
        p.getStateInformation (blob);
        watch.stop();
        extra = std::max (extra, watch.extraMegabytes());
        lockMs = std::max (lockMs, watch.lockMilliseconds());
        bytes = blob.getSize();
        benchmark::DoNotOptimize (blob.getData());
    }
    state.counters["blob_MB"] = (double) bytes / 1.0e6;
    state.counters["peak_extra_MB"] = extra;
    state.counters["lock_wait_ms"] = lockMs;
}
BENCHMARK (saveFullState)->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();

void restoreFullState (benchmark::State& state)
{
    const auto& blob = fullBlob();
    auto& p = fullWorkstation();
    double extra = 0.0, lockMs = 0.0;
    bool ok = true;
    for (auto _ : state)
    {
        Watch watch (p.engineLock);
        ok &= p.restore (blob.getData(), (int) blob.getSize());
        watch.stop();
        extra = std::max (extra, watch.extraMegabytes());
        lockMs = std::max (lockMs, watch.lockMilliseconds());
    }
    if (! ok)
        state.SkipWithError ("restore refused the saved state");
    state.counters["blob_MB"] = (double) blob.getSize() / 1.0e6;
    state.counters["peak_extra_MB"] = extra;
    state.counters["lock_wait_ms"] = lockMs;
}
BENCHMARK (restoreFullState)->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();

// The yardstick: one digest and one copy into fresh memory of the same bytes.
void digestPlusCopy (benchmark::State& state)
{
    const auto& blob = fullBlob();
    for (auto _ : state)
    {
        const auto digest = state_format::sha256 (blob.getData(), blob.getSize());
        juce::MemoryBlock copy (blob.getSize(), false);
        std::memcpy (copy.getData(), blob.getData(), blob.getSize());
        benchmark::DoNotOptimize (digest.data());
        benchmark::DoNotOptimize (copy.getData());
    }
    state.counters["fast_sha"] = state_format::fastSha256Available() ? 1 : 0;
}
BENCHMARK (digestPlusCopy)->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();

void portableDigest (benchmark::State& state)
{
    const auto& blob = fullBlob();
    for (auto _ : state)
    {
        const auto digest = state_format::sha256Portable (blob.getData(), blob.getSize());
        benchmark::DoNotOptimize (digest.data());
    }
}
BENCHMARK (portableDigest)->Unit (benchmark::kMillisecond)->Iterations (1)->UseRealTime();
} // namespace
