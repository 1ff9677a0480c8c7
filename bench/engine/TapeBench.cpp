// Tape costs: playback and recording per sample, the edits on full six-minute tracks, the demo render.
#include "engine/Demo.h"
#include "engine/Engine.h"
#include "support/ReferencePace.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

namespace
{
constexpr double rate = 48000.0;

// A prepared engine with a neutral master chain, so a tick costs the tape and little else.
std::unique_ptr<qob::Engine> makeEngine()
{
    auto engine = std::make_unique<qob::Engine>();
    engine->prepare (rate, 360.0);
    engine->delay = 0.0f;
    engine->reverb = 0.0f;
    engine->master = 1.0f;
    engine->monitor = false;
    return engine;
}

// Four full six-minute tracks of low-level content, the whole tape as the loop.
std::unique_ptr<qob::Engine> makeFullTape()
{
    auto engine = makeEngine();
    for (int t = 0; t < qob::Engine::numTracks; ++t)
    {
        engine->reserveTrack (t, engine->capacity);
        auto& track = engine->tracks[(std::size_t) t];
        for (std::size_t i = 0; i < track.left.size(); ++i)
        {
            track.left[i] = 0.001f * static_cast<float> (i % 97);
            track.right[i] = -0.001f * static_cast<float> (i % 89);
        }
        engine->trackLength[(std::size_t) t] = engine->capacity;
    }
    engine->loopStart = 0;
    engine->loopEnd = engine->capacity;
    return engine;
}

void runTicks (benchmark::State& state, qob::Engine& engine)
{
    constexpr int framesPerIteration = 4096;
    float sink = 0.0f;
    const auto pace = bench_support::referenceRealtimeNow();
    for (auto _ : state)
    {
        for (int i = 0; i < framesPerIteration; ++i)
            sink += engine.tick (0.01f, -0.01f).left;
        benchmark::DoNotOptimize (sink);
    }
    const auto audioSeconds = static_cast<double> (state.iterations()) * framesPerIteration / rate;
    bench_support::reportAgainstReference (state, audioSeconds, pace);
}
} // namespace

// The tape stage alone, as tick runs it: four tracks interpolated at a fractional speed through
// the track mix, or the same while overdubbing onto track 2 at normal speed.
static void tapeStage (benchmark::State& state, bool recording)
{
    auto engine = makeFullTape();
    engine->playing = true;
    engine->recording = recording;
    engine->armedTrack = 1;
    engine->speed = recording ? 1.0 : 0.73;

    constexpr int framesPerIteration = 4096;
    float sink = 0.0f;
    const auto pace = bench_support::referenceRealtimeNow();
    for (auto _ : state)
    {
        for (int i = 0; i < framesPerIteration; ++i)
        {
            qob::Frame out;
            engine->runTapeStage (out, { 0.01f, -0.01f });
            sink += out.left;
        }
        benchmark::DoNotOptimize (sink);
    }
    const auto audioSeconds = static_cast<double> (state.iterations()) * framesPerIteration / rate;
    bench_support::reportAgainstReference (state, audioSeconds, pace);
}
static void tapeStagePlayback (benchmark::State& state) { tapeStage (state, false); }
static void tapeStageOverdub (benchmark::State& state) { tapeStage (state, true); }
BENCHMARK (tapeStagePlayback);
BENCHMARK (tapeStageOverdub);

// The same engine with the transport stopped: the rest of tick, to subtract from the two below.
static void tapeStoppedBaseline (benchmark::State& state)
{
    auto engine = makeFullTape();
    runTicks (state, *engine);
}
BENCHMARK (tapeStoppedBaseline);

// Four tracks read with interpolation at a fractional speed, through the track mix.
static void tapePlaybackFourTracks (benchmark::State& state)
{
    auto engine = makeFullTape();
    engine->playing = true;
    engine->speed = 0.73;
    runTicks (state, *engine);
}
BENCHMARK (tapePlaybackFourTracks);

static void tapeRecordingOverdub (benchmark::State& state)
{
    auto engine = makeFullTape();
    engine->playing = true;
    engine->recording = true;
    engine->speed = 1.0;
    engine->armedTrack = 1;
    runTicks (state, *engine);
}
BENCHMARK (tapeRecordingOverdub);

// The reference the edits are measured against: one memcpy of a full track (both channels).
static void tapeMemcpyFullTrack (benchmark::State& state)
{
    auto engine = makeFullTape();
    std::vector<float> left (engine->tracks[0].left.size()), right (left.size());
    for (auto _ : state)
    {
        std::memcpy (left.data(), engine->tracks[0].left.data(), left.size() * sizeof (float));
        std::memcpy (right.data(), engine->tracks[0].right.data(), right.size() * sizeof (float));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed (static_cast<int64_t> (state.iterations() * left.size() * 2 * sizeof (float)));
}
BENCHMARK (tapeMemcpyFullTrack)->Unit (benchmark::kMillisecond);

// Every iteration starts from four full tracks, so the undo snapshot always copies a whole track;
// one untimed run first sizes the clipboard and the undo buffer as a session would have.
template <typename Edit>
void runEdit (benchmark::State& state, Edit&& edit)
{
    auto engine = makeFullTape();
    engine->armedTrack = 1;
    engine->copy (1);
    edit (*engine);
    for (auto _ : state)
    {
        state.PauseTiming();
        engine->trackLength.fill (engine->capacity);
        state.ResumeTiming();
        edit (*engine);
        benchmark::ClobberMemory();
    }
}

static void tapeEditCopy (benchmark::State& state) { runEdit (state, [] (qob::Engine& e) { e.copy (1); }); }
static void tapeEditPaste (benchmark::State& state) { runEdit (state, [] (qob::Engine& e) { e.paste (1); }); }
static void tapeEditReverse (benchmark::State& state) { runEdit (state, [] (qob::Engine& e) { e.reverseSelection (1); }); }
static void tapeEditClear (benchmark::State& state) { runEdit (state, [] (qob::Engine& e) { e.clear (1); }); }
static void tapeEditBounce (benchmark::State& state) { runEdit (state, [] (qob::Engine& e) { e.bounce(); }); }
BENCHMARK (tapeEditCopy)->Unit (benchmark::kMillisecond);
BENCHMARK (tapeEditPaste)->Unit (benchmark::kMillisecond);
BENCHMARK (tapeEditReverse)->Unit (benchmark::kMillisecond);
BENCHMARK (tapeEditClear)->Unit (benchmark::kMillisecond);
BENCHMARK (tapeEditBounce)->Unit (benchmark::kMillisecond);

// Undo after a snapshot of a full track: alternating undo and redo is a swap each time.
static void tapeEditUndo (benchmark::State& state)
{
    auto engine = makeFullTape();
    engine->saveUndo (1);
    for (auto _ : state)
    {
        engine->undo();
        benchmark::ClobberMemory();
    }
}
BENCHMARK (tapeEditUndo)->Unit (benchmark::kMicrosecond);

static void tapeDemoRender (benchmark::State& state)
{
    auto engine = makeEngine();
    for (auto _ : state)
    {
        engine->trackLength.fill (0);
        benchmark::DoNotOptimize (qob::loadDemo (*engine));
    }
}
BENCHMARK (tapeDemoRender)->Unit (benchmark::kMillisecond);
