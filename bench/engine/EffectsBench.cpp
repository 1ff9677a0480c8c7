// Sound-stage costs as real-time factors at 48 kHz on one core: the master chain with each
// effect device on each route, the sequencer alone, and a full load with every stage busy.
#include "engine/Engine.h"
#include "support/ReferencePace.h"

#include <benchmark/benchmark.h>

#include <array>
#include <memory>

#if defined(__SSE__) || defined(_M_X64)
 #include <xmmintrin.h>
#endif

namespace
{
constexpr double rate = 48000.0;
constexpr int framesPerIteration = 4096;

// Hosts run the plug-in with denormals flushed (the processor asks for it per block).
void flushDenormals()
{
#if defined(__SSE__) || defined(_M_X64)
    _mm_setcsr (_mm_getcsr() | 0x8040);
#endif
}

std::unique_ptr<qob::Engine> makeEngine()
{
    flushDenormals();
    auto engine = std::make_unique<qob::Engine>();
    engine->prepare (rate, 360.0);
    return engine;
}

// Every stage of the chain doing work: drive, echo, reverb, EQ away from 0 dB, compression.
void busyChain (qob::Engine& engine)
{
    engine.drive = 0.3f;
    engine.delay = 0.4f;
    engine.feedback = 0.6f;
    engine.reverb = 0.4f;
    engine.master = 0.8f;
    engine.settings.eqLow = 3.0f;
    engine.settings.eqMid = -2.0f;
    engine.settings.eqHigh = 4.0f;
    engine.settings.compressor = 0.6f;
    engine.settings.fxA = 0.4f;
    engine.settings.fxB = 0.7f;
    engine.settings.fxC = 0.6f;
    engine.settings.fxMix = 0.5f;
}

void reportRealtime (benchmark::State& state, double pace)
{
    const auto audioSeconds = static_cast<double> (state.iterations()) * framesPerIteration / rate;
    bench_support::reportAgainstReference (state, audioSeconds, pace);
}

// The chain as it runs in every sample: on the source route the device shapes the live signal
// before the master chain; on the master route it sits inside it.
void masterChainWithDevice (benchmark::State& state)
{
    auto engine = makeEngine();
    busyChain (*engine);
    engine->settings.fxType = static_cast<float> (state.range (0));
    engine->settings.fxRoute = static_cast<float> (state.range (1));
    const auto onSource = state.range (1) == 0;

    std::uint32_t noise = 0x2545F491u;
    float sink = 0.0f;
    std::array<float, qob::Engine::chainBlock> left, right;
    const auto pace = bench_support::referenceRealtimeNow();
    for (auto _ : state)
    {
        // As the plug-in runs it: the device and the chain over runs of frames. (With FOLLOW as
        // the modulation source the source device goes frame by frame instead.)
        for (int start = 0; start < framesPerIteration; start += qob::Engine::chainBlock)
        {
            for (std::size_t k = 0; k < left.size(); ++k)
            {
                noise ^= noise << 13;
                noise ^= noise >> 17;
                noise ^= noise << 5;
                left[k] = static_cast<float> (noise / 4294967296.0 - 0.5) * 0.6f;
                right[k] = -left[k];
            }
            if (onSource)
                engine->sourceEffect.processRun (left.data(), right.data(), qob::Engine::chainBlock, engine->settings);
            engine->effectsRun (left.data(), right.data(), qob::Engine::chainBlock, nullptr);
            sink += left[0];
        }
        benchmark::DoNotOptimize (sink);
    }
    reportRealtime (state, pace);
}
BENCHMARK (masterChainWithDevice)
    ->ArgNames ({ "fxType", "fxRoute" })
    ->ArgsProduct ({ { 0, 1, 2, 3, 4, 5, 6, 7 }, { 0, 1 } });

// The step clock alone, both sequencers on, arpeggio over a held chord with every drum step on.
void sequencerPerSample (benchmark::State& state)
{
    auto engine = makeEngine();
    engine->sequenceOn = engine->drumSequenceOn = true;
    engine->settings.seqType = static_cast<float> (state.range (0));
    engine->settings.seqLength = 64;
    engine->melodyOn.fill (true);
    for (auto& pad : engine->drumSteps)
        pad.fill (true);
    engine->held[48] = engine->held[55] = engine->held[60] = engine->held[64] = true;

    const auto pace = bench_support::referenceRealtimeNow();
    for (auto _ : state)
    {
        for (int i = 0; i < framesPerIteration; ++i)
            engine->advanceSequence();
        benchmark::DoNotOptimize (engine->sequenceStep);
    }
    reportRealtime (state, pace);
}
BENCHMARK (sequencerPerSample)->ArgName ("seqType")->DenseRange (0, 5);

// Everything at once: eight voices of one engine (the argument), eight drum pads, both
// sequencers, a device on the source, echo, reverb, EQ, compressor, and four tape tracks
// playing while one of them records.
void fullLoad (benchmark::State& state)
{
    auto engine = makeEngine();
    busyChain (*engine);
    engine->sound = static_cast<int> (state.range (0));
    engine->settings.fxType = 6;
    engine->settings.fxRoute = 0;
    engine->settings.modType = 2;
    engine->settings.modDepth = 0.4f;
    engine->settings.modTarget = 0;
    engine->settings.sustainLevel = 1.0f;
    engine->settings.decay = 4.0f;
    engine->release = 5.0f;

    for (std::size_t t = 0; t < qob::Engine::numTracks; ++t)
    {
        auto& track = engine->tracks[t];
        for (std::size_t i = 0; i < track.left.size(); ++i)
        {
            track.left[i] = 0.01f * static_cast<float> (i % 113) / 113.0f;
            track.right[i] = -0.01f * static_cast<float> (i % 101) / 101.0f;
        }
    }
    engine->playing = true;
    engine->recording = true;
    engine->armedTrack = 2;

    // The melodic sequencer plays every step with a full gate, so the eight slots stay busy.
    engine->sequenceOn = engine->drumSequenceOn = true;
    engine->settings.seqType = 4;
    engine->settings.seqGate = 0.95f;
    engine->melodyOn.fill (true);
    for (auto& pad : engine->drumSteps)
        pad.fill (true);

    for (int v = 0; v < qob::Engine::numVoices; ++v)
        engine->triggerVoice (40 + 5 * v, 0.7f);
    for (int p = 0; p < qob::Engine::numPads; ++p)
        engine->strikePad (p, 0.8f);

    float sink = 0.0f;
    std::array<float, qob::Engine::chainBlock> left, right;
    const auto pace = bench_support::referenceRealtimeNow();
    for (auto _ : state)
    {
        // As processBlock runs it: each frame up to the master chain, then the chain per run.
        for (int start = 0; start < framesPerIteration; start += qob::Engine::chainBlock)
        {
            for (std::size_t k = 0; k < left.size(); ++k)
            {
                const auto live = engine->renderLive (0.05f, -0.05f);
                left[k] = live.left;
                right[k] = live.right;
            }
            engine->finishRun (left.data(), right.data(), qob::Engine::chainBlock);
            sink += left[0];
        }
        benchmark::DoNotOptimize (sink);
    }
    reportRealtime (state, pace);

    int activeVoices = 0, activePads = 0;
    for (const auto& v : engine->voices)
        activeVoices += v.active ? 1 : 0;
    for (const auto& p : engine->pads)
        activePads += p.active ? 1 : 0;
    state.counters["voices_at_end"] = activeVoices;
    state.counters["pads_at_end"] = activePads;
}
BENCHMARK (fullLoad)->ArgName ("sound")->DenseRange (0, 12);

} // namespace
