// Saving and restoring a full workstation: four six-minute tracks at 48 kHz, a 30-second
// sample, a full kit and eight slots.
//
// The hosted cases load the built VST3 bundle through JUCE's VST3 hosting and hand the blob to
// its IComponent in a memory stream, as a host restoring a project does. Every iteration first
// measures the yardstick on the same bytes (one OpenSSL SHA-256 plus one copy into fresh
// memory) and then the call itself, so `x_baseline_max` is the worst ratio of the run. The
// peak of extra heap memory is reported as a multiple of the blob. The in-process cases run
// the same restore with a thread probing engineLock: `lock_wait_ms` is the longest the audio
// thread could have gone without the lock.
#include "processor/TapeProcessor.h"
#include "storage/Sha256.h"
#include "storage/StateFormat.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <pluginterfaces/vst/ivstcomponent.h>
#include <public.sdk/source/common/memorystream.h>
#pragma GCC diagnostic pop

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <openssl/sha.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

namespace
{
using Clock = std::chrono::steady_clock;

double secondsSince (Clock::time_point start)
{
    return std::chrono::duration<double> (Clock::now() - start).count();
}

// Counts bytes the allocator has handed out, both from its arenas (uordblks) and as separate
// mmapped blocks (hblkhd). Large buffers land in the second, so both are needed.
std::size_t heapInUse()
{
    const auto info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Samples the heap, and optionally probes a lock, from other threads while a measured call runs.
class Watch
{
public:
    // The baseline is read before either thread starts, so the threads themselves are not charged
    // to the measured call. Heap samples come every 250 µs, and a buffer that lives only between
    // two samples is not seen.
    explicit Watch (std::mutex* lockToProbe = nullptr) : lock (lockToProbe), baseline (heapInUse())
    {
        peak = baseline;
        memoryThread = std::thread ([this] {
            while (running.load())
            {
                peak = std::max (peak.load(), heapInUse());
                std::this_thread::sleep_for (std::chrono::microseconds (250));
            }
        });
        if (lock != nullptr)
            lockThread = std::thread ([this] {
                while (running.load())
                {
                    const auto start = Clock::now();
                    {
                        // Taking and at once releasing the lock makes the time to acquire it the
                        // wait. The audio thread would have waited that long for engineLock at
                        // that moment.
                        const std::lock_guard<std::mutex> held (*lock);
                    }
                    longestWait = std::max (longestWait.load(), secondsSince (start) * 1000.0);
                    std::this_thread::sleep_for (std::chrono::microseconds (100));
                }
            });
    }

    // Must run once before the Watch is destroyed, because destroying a joinable std::thread
    // terminates the program. The final sample catches memory still held when the call returns.
    void stop()
    {
        peak = std::max (peak.load(), heapInUse());
        running = false;
        memoryThread.join();
        if (lockThread.joinable())
            lockThread.join();
    }

    // The peak starts at the baseline and only rises through std::max, so this never goes below
    // zero.
    double extraBytes() const { return (double) (peak.load() - baseline); }
    double lockMilliseconds() const { return longestWait.load(); }

private:
    std::mutex* lock;
    std::size_t baseline;
    std::atomic<std::size_t> peak { 0 };
    std::atomic<double> longestWait { 0.0 };
    std::atomic<bool> running { true };
    std::thread memoryThread, lockThread;
};

// Resizes first, then writes a sine and cosine that repeat every 100000 frames. This keeps the
// float argument below f × 100000 on multi-minute buffers.
void fill (qob::StereoBuffer& b, std::size_t frames, float f)
{
    b.resize (frames);
    for (std::size_t i = 0; i < frames; ++i)
    {
        b.left[i] = 0.5f * std::sin (f * (float) (i % 100000));
        b.right[i] = 0.5f * std::cos (f * (float) (i % 100000));
    }
}

// Filling happens under engineLock because the engine is shared with the audio path. Each of the
// four tracks is filled to the engine's full capacity with its own frequency, and the loop end is
// set to that capacity. The sample gets 1,440,000 frames (30 s × 48 kHz) and the kit 768,000.
std::unique_ptr<TapeProcessor> makeFullWorkstation()
{
    auto p = std::make_unique<TapeProcessor>();
    p->setRateAndBufferSizeDetails (48000.0, 512);
    p->prepareToPlay (48000.0, 512);
    {
        const std::lock_guard<std::mutex> lock (p->engineLock);
        auto& e = p->engine;
        for (std::size_t t = 0; t < 4; ++t)
        {
            fill (e.tracks[t], (std::size_t) e.capacity, 0.001f * (float) (t + 1));
            e.trackLength[t] = e.capacity;
        }
        e.loopEnd = e.capacity;
        fill (e.sample, 48000 * 30, 0.01f);
        fill (e.kit, 48000 * 16, 0.02f);
    }
    // Eight slots, stored after the lock is released, so they hold the filled tape and buffers.
    for (int i = 0; i < 8; ++i)
        p->storeSlot (i, "Slot " + juce::String (i + 1));
    return p;
}

const juce::MemoryBlock& fullBlob()
{
    // Built once on first use and then shared. Each benchmark calls this before its loop, so the
    // large build is never inside a timed span.
    static const auto blob = [] {
        juce::MemoryBlock b;
        makeFullWorkstation()->getStateInformation (b);
        return b;
    }();
    return blob;
}

// The yardstick: one OpenSSL SHA-256 and one copy into fresh memory of the same bytes.
double baselineSeconds (const juce::MemoryBlock& blob)
{
    const auto start = Clock::now();
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256 (static_cast<const unsigned char*> (blob.getData()), blob.getSize(), digest);
    juce::MemoryBlock copy (blob.getSize(), false);
    std::memcpy (copy.getData(), blob.getData(), blob.getSize());
    benchmark::DoNotOptimize (digest);
    benchmark::DoNotOptimize (copy.getData());
    return secondsSince (start);
}

//==============================================================================
// The built bundle, loaded through JUCE's VST3 hosting.
std::unique_ptr<juce::AudioPluginInstance> loadBundle (bool prepared)
{
    // The bundle is scanned once and the description cached. If the scan finds no plug-in, the
    // description stays null and every later call returns null.
    static const auto description = [] {
        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> found;
        // The binary sits at <bundle>/Contents/<arch>/<name>.so, so three parents up is the
        // bundle.
        const auto bundle = juce::File (VARIRAD_VST3_BINARY).getParentDirectory().getParentDirectory().getParentDirectory();
        format.findAllTypesForFile (found, bundle.getFullPathName());
        return found.isEmpty() ? std::unique_ptr<juce::PluginDescription>() : std::make_unique<juce::PluginDescription> (*found[0]);
    }();
    if (description == nullptr)
        return nullptr;

    juce::VST3PluginFormat format;
    juce::String error;
    auto instance = format.createInstanceFromDescription (*description, 48000.0, 512, error);
    // With prepared false the caller must call prepareToPlay itself, which the before-audio case
    // times.
    if (instance != nullptr && prepared)
        instance->prepareToPlay (48000.0, 512);
    return instance;
}

// The visitor is called back only for a VST3 instance; any other kind leaves it null. Callers use
// instances from loadBundle, which are VST3.
Steinberg::Vst::IComponent* componentOf (juce::AudioPluginInstance& instance)
{
    struct Visitor : juce::ExtensionsVisitor
    {
        Steinberg::Vst::IComponent* component = nullptr;
        void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }
    } visitor;
    instance.getExtensions (visitor);
    return visitor.component;
}

// The host hands over the project's bytes in a stream over its own memory.
bool hostSetState (juce::AudioPluginInstance& instance, const juce::MemoryBlock& blob)
{
    // The stream wraps the blob's own bytes instead of copying them. The const_cast exists only
    // because the constructor takes a non-const pointer.
    Steinberg::MemoryStream stream (const_cast<void*> (blob.getData()), (Steinberg::TSize) blob.getSize());
    return componentOf (instance)->setState (&stream) == Steinberg::kResultTrue;
}

// What the component handed back: the blob's framing tells where it ends inside the stream.
bool hostStateMatches (juce::AudioPluginInstance& instance, const juce::MemoryBlock& blob)
{
    Steinberg::MemoryStream stream;
    // A stream shorter than the blob fails. A longer one passes if its first blob.getSize() bytes
    // match, so bytes written after the blob are not compared.
    if (componentOf (instance)->getState (&stream) != Steinberg::kResultTrue || (std::size_t) stream.getSize() < blob.getSize())
        return false;
    return std::memcmp (stream.getData(), blob.getData(), blob.getSize()) == 0;
}

struct Figures
{
    // Ratios are call time over yardstick time. For example, a 0.3 s restore against a 0.1 s
    // yardstick adds 3.0.
    double worstRatio = 0.0, ratioSum = 0.0, worstExtra = 0.0, worstLockMs = 0.0;
    int count = 0;

    void add (double seconds, double baseline, double extraBytes, double lockMs = 0.0)
    {
        worstRatio = std::max (worstRatio, seconds / baseline);
        ratioSum += seconds / baseline;
        worstExtra = std::max (worstExtra, extraBytes);
        worstLockMs = std::max (worstLockMs, lockMs);
        ++count;
    }

    // Extra memory is expressed in blobs: 200 MB of peak extra over a 100 MB blob reports 2.0.
    // With no iterations the mean is 0.
    void report (benchmark::State& state, double blobBytes, bool withLock) const
    {
        state.counters["blob_MB"] = blobBytes / 1.0e6;
        state.counters["x_baseline_max"] = worstRatio;
        state.counters["x_baseline_mean"] = count > 0 ? ratioSum / count : 0.0;
        state.counters["peak_extra_x_blob"] = worstExtra / blobBytes;
        if (withLock)
            state.counters["lock_wait_ms"] = worstLockMs;
    }
};

void hostedRestoreIntoFullTape (benchmark::State& state)
{
    const auto& blob = fullBlob();
    auto plugin = loadBundle (true);
    // The state is checked once before timing, so a plug-in that rejects it is skipped rather than
    // timed.
    if (plugin == nullptr || ! hostSetState (*plugin, blob) || ! hostStateMatches (*plugin, blob))
    {
        state.SkipWithError ("the hosted plug-in did not take the full state");
        return;
    }

    Figures figures;
    for (auto _ : state)
    {
        // The yardstick runs before the Watch starts, so its copy, freed on return, stays out of
        // the peak and out of the timed span.
        const auto baseline = baselineSeconds (blob);
        Watch watch;
        const auto start = Clock::now();
        // Every iteration after the first restores over the same full state, so this times
        // replacing a loaded tape.
        const auto ok = hostSetState (*plugin, blob);
        const auto seconds = secondsSince (start);
        watch.stop();
        // With UseManualTime this is the figure reported: the setState call alone, without the
        // yardstick or the watcher threads.
        state.SetIterationTime (seconds);
        if (! ok)
            state.SkipWithError ("setState failed");
        figures.add (seconds, baseline, watch.extraBytes());
    }
    if (! hostStateMatches (*plugin, blob))
        state.SkipWithError ("the restored state differs from the blob");
    figures.report (state, (double) blob.getSize(), false);
}
BENCHMARK (hostedRestoreIntoFullTape)->Unit (benchmark::kMillisecond)->Iterations (5)->UseManualTime();

void hostedRestoreIntoFreshInstance (benchmark::State& state)
{
    const auto& blob = fullBlob();
    Figures figures;
    for (auto _ : state)
    {
        // Loading happens inside the loop but before the clock starts, so each iteration restores
        // into a new, empty instance. Load cost is not timed, and the instance is destroyed at the
        // end of the iteration.
        auto plugin = loadBundle (true);
        if (plugin == nullptr)
        {
            state.SkipWithError ("the bundle did not load");
            return;
        }
        const auto baseline = baselineSeconds (blob);
        Watch watch;
        const auto start = Clock::now();
        const auto ok = hostSetState (*plugin, blob);
        const auto seconds = secondsSince (start);
        watch.stop();
        state.SetIterationTime (seconds);
        if (! ok || ! hostStateMatches (*plugin, blob))
            state.SkipWithError ("the fresh instance did not take the full state");
        figures.add (seconds, baseline, watch.extraBytes());
    }
    figures.report (state, (double) blob.getSize(), false);
}
BENCHMARK (hostedRestoreIntoFreshInstance)->Unit (benchmark::kMillisecond)->Iterations (5)->UseManualTime();

// The host's share: a blob of the same size that fails at its first byte costs the host's copy
// and nothing of ours.
void hostedCopyOnly (benchmark::State& state)
{
    // This copies the shared blob so fullBlob stays intact for the other cases. The result of
    // hostSetState is not checked below because this state is expected to fail.
    auto damaged = fullBlob();
    static_cast<char*> (damaged.getData())[0] = 'X';
    auto plugin = loadBundle (true);
    if (plugin == nullptr)
    {
        state.SkipWithError ("the bundle did not load");
        return;
    }

    Figures figures;
    for (auto _ : state)
    {
        const auto baseline = baselineSeconds (damaged);
        Watch watch;
        const auto start = Clock::now();
        hostSetState (*plugin, damaged);
        const auto seconds = secondsSince (start);
        watch.stop();
        state.SetIterationTime (seconds);
        figures.add (seconds, baseline, watch.extraBytes());
    }
    figures.report (state, (double) damaged.getSize(), false);
}
BENCHMARK (hostedCopyOnly)->Unit (benchmark::kMillisecond)->Iterations (5)->UseManualTime();

// The two halves of the yardstick on their own.
void baselineParts (benchmark::State& state)
{
    const auto& blob = fullBlob();
    // Argument 0 times the digest alone and argument 1 the copy alone.
    const bool digest = state.range (0) == 0;
    for (auto _ : state)
    {
        if (digest)
        {
            unsigned char d[SHA256_DIGEST_LENGTH];
            SHA256 (static_cast<const unsigned char*> (blob.getData()), blob.getSize(), d);
            benchmark::DoNotOptimize (d);
        }
        else
        {
            // The block is allocated fresh and left uninitialised, so the memcpy also pays for
            // first touching new memory, as the yardstick does.
            juce::MemoryBlock copy (blob.getSize(), false);
            std::memcpy (copy.getData(), blob.getData(), blob.getSize());
            benchmark::DoNotOptimize (copy.getData());
        }
    }
}
BENCHMARK (baselineParts)->ArgName ("digest0_copy1")->DenseRange (0, 1)->Unit (benchmark::kMillisecond)->Iterations (5)->UseRealTime();

// A project opened before audio starts: the state waits for prepareToPlay, which restores it.
void hostedRestoreBeforeAudio (benchmark::State& state)
{
    const auto& blob = fullBlob();
    Figures figures;
    for (auto _ : state)
    {
        auto plugin = loadBundle (false);
        if (plugin == nullptr)
        {
            state.SkipWithError ("the bundle did not load");
            return;
        }
        const auto baseline = baselineSeconds (blob);
        Watch watch;
        const auto start = Clock::now();
        const auto ok = hostSetState (*plugin, blob);
        // prepareToPlay is inside the timed span because, for an unprepared instance, it is where
        // the handed-over state is restored.
        plugin->prepareToPlay (48000.0, 512);
        const auto seconds = secondsSince (start);
        watch.stop();
        state.SetIterationTime (seconds);
        if (! ok || ! hostStateMatches (*plugin, blob))
            state.SkipWithError ("the state handed over before audio was lost");
        figures.add (seconds, baseline, watch.extraBytes());
    }
    figures.report (state, (double) blob.getSize(), false);
}
BENCHMARK (hostedRestoreBeforeAudio)->Unit (benchmark::kMillisecond)->Iterations (3)->UseManualTime();

void hostedSave (benchmark::State& state)
{
    const auto& blob = fullBlob();
    auto plugin = loadBundle (true);
    // Only acceptance of the state is checked here, not a byte match.
    if (plugin == nullptr || ! hostSetState (*plugin, blob))
    {
        state.SkipWithError ("the hosted plug-in did not take the full state");
        return;
    }

    Figures figures;
    for (auto _ : state)
    {
        const auto baseline = baselineSeconds (blob);
        Watch watch;
        const auto start = Clock::now();
        // The stream is created inside the timed span, so its growth while the plug-in writes
        // counts in both time and peak memory.
        Steinberg::MemoryStream stream;
        const auto ok = componentOf (*plugin)->getState (&stream) == Steinberg::kResultTrue;
        const auto seconds = secondsSince (start);
        watch.stop();
        state.SetIterationTime (seconds);
        // Only the length is checked; the bytes are not compared with the blob.
        if (! ok || (std::size_t) stream.getSize() < blob.getSize())
            state.SkipWithError ("getState failed");
        figures.add (seconds, baseline, watch.extraBytes());
    }
    figures.report (state, (double) blob.getSize(), false);
}
BENCHMARK (hostedSave)->Unit (benchmark::kMillisecond)->Iterations (5)->UseManualTime();

//==============================================================================
// The same restore in process, where engineLock can be probed.
void restoreInProcess (benchmark::State& state, bool intoFullTape)
{
    // For a full tape, the first iteration builds one processor, restores the blob untimed and
    // keeps it, so later iterations restore over a loaded engine. Otherwise every iteration
    // restores into a new, empty processor.
    const auto& blob = fullBlob();
    Figures figures;
    std::unique_ptr<TapeProcessor> kept;
    for (auto _ : state)
    {
        std::unique_ptr<TapeProcessor> fresh;
        auto* target = kept.get();
        if (! intoFullTape || target == nullptr)
        {
            fresh = std::make_unique<TapeProcessor>();
            fresh->setRateAndBufferSizeDetails (48000.0, 512);
            fresh->prepareToPlay (48000.0, 512);
            if (intoFullTape)
                fresh->restore (blob.getData(), (int) blob.getSize());
            target = fresh.get();
        }

        const auto baseline = baselineSeconds (blob);
        // The probe thread locks this target's engineLock, so lock_wait_ms shows how long the
        // restore holds it against the audio thread.
        Watch watch (&target->engineLock);
        const auto start = Clock::now();
        const auto ok = target->restore (blob.getData(), (int) blob.getSize());
        const auto seconds = secondsSince (start);
        watch.stop();
        state.SetIterationTime (seconds);
        if (! ok)
            state.SkipWithError ("restore refused the saved state");
        figures.add (seconds, baseline, watch.extraBytes(), watch.lockMilliseconds());
        // The processor is kept only after its first timed restore. In the fresh case it is
        // destroyed at the end of the iteration, after the Watch has stopped, so teardown is
        // neither timed nor counted.
        if (intoFullTape && kept == nullptr)
            kept = std::move (fresh);
    }
    figures.report (state, (double) blob.getSize(), true);
}

void restoreIntoFullTape (benchmark::State& state) { restoreInProcess (state, true); }
void restoreIntoFreshProcessor (benchmark::State& state) { restoreInProcess (state, false); }
BENCHMARK (restoreIntoFullTape)->Unit (benchmark::kMillisecond)->Iterations (5)->UseManualTime();
BENCHMARK (restoreIntoFreshProcessor)->Unit (benchmark::kMillisecond)->Iterations (3)->UseManualTime();

void saveInProcess (benchmark::State& state)
{
    const auto& blob = fullBlob();
    // The blob is restored once, untimed. Each save below must then reproduce those exact bytes.
    auto p = std::make_unique<TapeProcessor>();
    p->setRateAndBufferSizeDetails (48000.0, 512);
    p->prepareToPlay (48000.0, 512);
    if (! p->restore (blob.getData(), (int) blob.getSize()))
    {
        state.SkipWithError ("restore refused the saved state");
        return;
    }

    Figures figures;
    for (auto _ : state)
    {
        const auto baseline = baselineSeconds (blob);
        // Created before the Watch starts, so the saved bytes it grows to hold count toward the
        // peak.
        juce::MemoryBlock saved;
        Watch watch (&p->engineLock);
        const auto start = Clock::now();
        p->getStateInformation (saved);
        const auto seconds = secondsSince (start);
        watch.stop();
        state.SetIterationTime (seconds);
        if (saved != blob)
            state.SkipWithError ("the saved state differs");
        figures.add (seconds, baseline, watch.extraBytes(), watch.lockMilliseconds());
    }
    figures.report (state, (double) blob.getSize(), true);
}
BENCHMARK (saveInProcess)->Unit (benchmark::kMillisecond)->Iterations (3)->UseManualTime();

// The project's own digest, with and without the processor's SHA extensions, against OpenSSL's.
void digestOnly (benchmark::State& state)
{
    const auto& blob = fullBlob();
    // 0 uses OpenSSL, 1 the project's digest (accelerated where available) and 2 its portable
    // path.
    const auto which = state.range (0);
    for (auto _ : state)
    {
        unsigned char digest[SHA256_DIGEST_LENGTH];
        if (which == 0)
            SHA256 (static_cast<const unsigned char*> (blob.getData()), blob.getSize(), digest);
        else
        {
            const auto d = which == 1 ? sha256::of (blob.getData(), blob.getSize())
                                      : sha256::portable (blob.getData(), blob.getSize());
            std::memcpy (digest, d.data(), sizeof digest);
        }
        benchmark::DoNotOptimize (digest);
    }
    // Bytes per iteration times iterations, so the output shows each digest as throughput.
    state.SetBytesProcessed ((std::int64_t) state.iterations() * (std::int64_t) blob.getSize());
    // Recorded only for case 1, to show whether the hardware path was taken.
    if (which == 1)
        state.counters["accelerated"] = sha256::accelerated() ? 1 : 0;
}
BENCHMARK (digestOnly)->ArgName ("openssl0_ours1_plain2")->DenseRange (0, 2)->Unit (benchmark::kMillisecond)->Iterations (2)->UseRealTime();
} // namespace
