// The factory loaders and the bridge over loopback, with the real vorn-bridge program: a factory
// sound and the whole kit from request to installed, a search over 100,000 indexed files through
// HTTP, and the bridge's start-up over 10,000 files (until its bridge file is published).
#include "bridge/BridgeProcess.h"
#include "bridge/FactoryCatalogue.h"
#include "bridge/FactoryLoader.h"
#include "processor/TapeProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <chrono>
#include <memory>

namespace
{
using vorn_test::BridgeProcess;

juce::File benchFolder (const juce::String& name)
{
    // Callers delete and recreate this folder before use, so files left by an earlier run never
    // reach a benchmark.
    return juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("varirad-bench-" + name);
}

// A minimal 16-bit mono WAV of `frames` frames, written by hand: 100,000 files must be quick to make.
void writeTinyWav (const juce::File& file, int frames)
{
    juce::MemoryOutputStream out;
    // Two bytes per 16-bit mono frame: 16 frames give 32 data bytes.
    const auto dataBytes = (juce::uint32) (frames * 2);
    // The RIFF size counts everything after its own field: "WAVE" (4), the fmt chunk (24) and the
    // data header (8), so 36 plus the data; 16 frames give 68.
    out.write ("RIFF", 4);  out.writeInt ((int) (36 + dataBytes));  out.write ("WAVE", 4);
    out.write ("fmt ", 4);  out.writeInt (16);  out.writeShort (1);  out.writeShort (1);
    // Byte rate 88200 is 44100 frames times 2 bytes, and block align 2 is one mono 16-bit frame.
    out.writeInt (44100);   out.writeInt (88200);  out.writeShort (2);  out.writeShort (16);
    out.write ("data", 4);  out.writeInt ((int) dataBytes);
    for (int i = 0; i < frames; ++i)
        out.writeShort ((short) ((i * 97) % 2000));
    // Each file is built in memory and written with a single call.
    file.replaceWithData (out.getData(), out.getDataSize());
}

// A library of `count` files in folders of a thousand, named with words a search can find;
// removed again when the benchmark is done with it.
struct BenchLibrary
{
    explicit BenchLibrary (int count) : root (benchFolder ("library-" + juce::String (count)))
    {
        root.deleteRecursively();
        const char* const kinds[] = { "kick", "snare", "hat", "pad", "bass", "vox", "fx", "loop" };
        for (int i = 0; i < count; ++i)
        {
            // Folder index is i / 1000 padded to three digits, so i = 42100 goes into "Pack 042";
            // the folder is created at its first file (i % 1000 == 0), which needs i to rise in
            // order.
            const auto folder = root.getChildFile ("Pack " + juce::String (i / 1000).paddedLeft ('0', 3));
            if (i % 1000 == 0)
                folder.createDirectory();
            // For i = 421 this writes "take 000421 vox.wav" (421 % 8 = 5) with 16 + 421 % 64 = 53
            // frames, so lengths run from 16 to 79 frames.
            writeTinyWav (folder.getChildFile ("take " + juce::String (i).paddedLeft ('0', 6) + " " + kinds[i % 8] + ".wav"), 16 + i % 64);
        }
    }

    ~BenchLibrary() { root.deleteRecursively(); }

    juce::File root;
};

// Pumps the message loop in 1 ms slices, so callbacks posted to the message thread can run; false
// if `done` is still unmet after 60 seconds.
bool runMessagesUntil (const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);
    while (! done())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }
    return true;
}

juce::File emptyFolder (const juce::String& name)
{
    const auto folder = benchFolder (name);
    folder.deleteRecursively();
    folder.createDirectory();
    return folder;
}

// One bridge program with an empty home, shared by both factory benchmarks.
struct FactoryBridge
{
    FactoryBridge() : bridge (emptyFolder ("factory-bridge")) {}
    BridgeProcess bridge;
};

FactoryBridge& factoryBridge()
{
    // A function-local static starts the bridge at the first call, then keeps it running until the
    // program exits.
    static FactoryBridge shared;
    return shared;
}
} // namespace

static void factorySoundToInstalled (benchmark::State& state)
{
    auto& bridge = factoryBridge().bridge;
    if (! bridge.running())
        return state.SkipWithError ("the bridge did not start");

    TapeProcessor user;
    user.setRateAndBufferSizeDetails (48000.0, 512);
    user.prepareToPlay (48000.0, 512);
    // Rows cycle through the first eight catalogue entries, so the catalogue must hold at least
    // eight.
    const auto catalogue = factoryCatalogue();
    int row = 0;

    for (auto _ : state)
    {
        bool done = false;
        juce::Result result = juce::Result::ok();
        {
            FactoryLoader loader (catalogue[row], 48000.0, [&] (juce::Result r, juce::MemoryBlock sound)
            {
                // A loader failure and a failed install both end up in `result`; `done` ends the
                // pumping either way.
                result = r.wasOk() ? user.loadSoundData (sound) : r;
                done = true;
            }, bridge.bridgeFile());
            runMessagesUntil ([&] { return done; });
        }
        if (result.failed())
            return state.SkipWithError (result.getErrorMessage().toRawUTF8());
        row = (row + 1) % 8;
    }
}
BENCHMARK (factorySoundToInstalled)->Unit (benchmark::kMillisecond)->UseRealTime();

static void factoryKitToInstalled (benchmark::State& state)
{
    auto& bridge = factoryBridge().bridge;
    if (! bridge.running())
        return state.SkipWithError ("the bridge did not start");

    TapeProcessor user;
    user.setRateAndBufferSizeDetails (48000.0, 512);
    user.prepareToPlay (48000.0, 512);

    for (auto _ : state)
    {
        bool done = false;
        juce::Result result = juce::Result::ok();
        {
            FactoryKitLoader loader (48000.0, [&] (juce::Result r, qob::StereoBuffer kit)
            {
                // The kit is moved into the processor, with no copy of the buffer.
                result = r.wasOk() ? user.installDrumKit (std::move (kit), "Factory Drums") : r;
                done = true;
            }, bridge.bridgeFile());
            runMessagesUntil ([&] { return done; });
        }
        if (result.failed())
            return state.SkipWithError (result.getErrorMessage().toRawUTF8());
    }
}
BENCHMARK (factoryKitToInstalled)->Unit (benchmark::kMillisecond)->UseRealTime();

static void searchOverOneHundredThousandAssets (benchmark::State& state)
{
    // The 100,000 files sit in 100 folders and are built before timing starts.
    const BenchLibrary library (100000);
    BridgeProcess bridge (emptyFolder ("search-bridge"), { { library.root }, {} });
    if (! bridge.running())
        return state.SkipWithError ("the bridge did not start");

    const VornClient client (bridge.bridgeFile());
    const char* const queries[] = { "snare 0421", "take", "pack 099 vox", "nothing matches this" };
    int q = 0;
    for (auto _ : state)
    {
        // Each call asks for only the first 25 results; the four queries rotate, one of them
        // matching nothing.
        const auto answer = client.api ("search", VornClient::args ({ { "query", queries[q] }, { "offset", 0 }, { "limit", 25 } }));
        if (answer.hasProperty ("error"))
            return state.SkipWithError (answer["error"].toString().toRawUTF8());
        // Reading the total keeps the parsed answer from being optimised away.
        benchmark::DoNotOptimize ((int) answer["total"]);
        q = (q + 1) % 4;
    }
}
BENCHMARK (searchOverOneHundredThousandAssets)->Unit (benchmark::kMillisecond)->UseRealTime();

static void bridgeStartOverTenThousandFiles (benchmark::State& state)
{
    const BenchLibrary library (10000);
    for (auto _ : state)
    {
        // Each iteration starts a fresh bridge in a newly emptied home, so the timed span is the
        // start-up over all 10,000 files.
        BridgeProcess bridge (emptyFolder ("start-bridge"), { { library.root }, {} });
        if (! bridge.running())
            return state.SkipWithError ("the bridge did not start");

        // Stopping the bridge is kept out of the measured time.
        state.PauseTiming();
        bridge.stop();
        state.ResumeTiming();
    }
}
// Five iterations, since each one starts the bridge over the whole library again.
BENCHMARK (bridgeStartOverTenThousandFiles)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (5);
