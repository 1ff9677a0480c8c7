// Blocks with nothing to play cost almost nothing, and must look exactly as before from the
// outside: a processor whose engine skips stages at rest against one whose engine runs every
// stage, block for block (output, album capture, meters, scope, snapshot), and a tape overview
// that follows every way the tape changes while unchanged cells are not read again.
#include "support/AllocationCounter.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace testing_support;

namespace
{
template <typename T>
bool sameBits (const T& a, const T& b)
{
    return std::memcmp (&a, &b, sizeof (T)) == 0;
}

// The album writer's side of the ring: takes every frame the audio thread has put in.
std::vector<float> drainAlbum (qob::AlbumCapture& capture)
{
    std::vector<float> frames;
    auto read = capture.readIndex.load (std::memory_order_acquire);
    const auto write = capture.writeIndex.load (std::memory_order_acquire);
    for (; read != write; read = (read + 1) & qob::AlbumCapture::mask)
    {
        frames.push_back (capture.ring[read * 2]);
        frames.push_back (capture.ring[read * 2 + 1]);
    }
    capture.readIndex.store (read, std::memory_order_release);
    return frames;
}

void startCapture (qob::AlbumCapture& capture)
{
    capture.maxFrames = 0xffffffffu;
    capture.capturing.store (true, std::memory_order_release);
}

// Every field of the snapshot, bit for bit.
void expectSameSnapshot (const DisplaySnapshot& a, const DisplaySnapshot& b)
{
    EXPECT_EQ (a.playing.load(), b.playing.load());
    EXPECT_EQ (a.recording.load(), b.recording.load());
    EXPECT_EQ (a.sequenceStep.load(), b.sequenceStep.load());
    EXPECT_EQ (a.loopEnd.load(), b.loopEnd.load());
    EXPECT_TRUE (sameBits (a.position.load(), b.position.load()));
    EXPECT_TRUE (sameBits (a.peakLeft.load(), b.peakLeft.load()));
    EXPECT_TRUE (sameBits (a.peakRight.load(), b.peakRight.load()));
    for (std::size_t i = 0; i < a.scope.size(); ++i)
        ASSERT_TRUE (sameBits (a.scope[i].load(), b.scope[i].load())) << "scope " << i;
    for (std::size_t t = 0; t < a.overview.size(); ++t)
        for (std::size_t c = 0; c < a.overview[t].size(); ++c)
            ASSERT_TRUE (sameBits (a.overview[t][c].load(), b.overview[t][c].load())) << "overview " << t << " " << c;
    for (std::size_t s = 0; s < a.melodyOn.size(); ++s)
    {
        ASSERT_EQ (a.melodyOn[s].load(), b.melodyOn[s].load());
        ASSERT_EQ (a.melodyNote[s].load(), b.melodyNote[s].load());
        for (std::size_t p = 0; p < a.drumSteps.size(); ++p)
            ASSERT_EQ (a.drumSteps[p][s].load(), b.drumSteps[p][s].load());
    }
}

// A cell of the tape overview as it must read: the largest |left| or |right| over every
// span / 24-th frame of the cell's stretch of the loop (frames past the buffers count as 0).
float expectedCell (const qob::Engine& engine, int track, int column)
{
    const auto loopEnd = (std::int64_t) engine.loopEnd;
    const auto start = column * loopEnd / 320, stop = (column + 1) * loopEnd / 320;
    if (stop <= start)
        return 0.0f;
    const auto step = std::max<std::int64_t> ((stop - start) / 24, 1);
    const auto& buffer = engine.tracks[(std::size_t) track];
    const auto frames = (std::int64_t) std::min (buffer.left.size(), buffer.right.size());
    float level = 0.0f;
    for (auto f = start; f < stop; f += step)
        if (f >= 0 && f < frames)
            level = std::max ({ level, std::abs (buffer.left[(std::size_t) f]), std::abs (buffer.right[(std::size_t) f]) });
    return level;
}

int cellsOffTheTape (TapeProcessor& p)
{
    const std::lock_guard<std::mutex> lock (p.engineLock);
    int wrong = 0;
    for (int t = 0; t < 4; ++t)
        for (int c = 0; c < 320; ++c)
            wrong += sameBits (p.display.overview[(std::size_t) t][(std::size_t) c].load(), expectedCell (p.engine, t, c)) ? 0 : 1;
    return wrong;
}

// One block through both processors, with the same MIDI and input.
struct Pair
{
    std::unique_ptr<TapeProcessor> skipping, everyStage;
    int mismatches = 0, albumMismatches = 0;
    std::size_t albumFrames = 0;

    Pair (double rate, int blockSize)
        : skipping (makePreparedProcessor (rate, blockSize)), everyStage (makePreparedProcessor (rate, blockSize))
    {
        everyStage->engine.skipQuiet = false;
        startCapture (skipping->albumCapture);
        startCapture (everyStage->albumCapture);
    }

    void set (const char* id, float value)
    {
        skipping->setParameter (id, value);
        everyStage->setParameter (id, value);
    }

    void block (int frames, const juce::MidiBuffer& midi, float input)
    {
        std::vector<juce::AudioBuffer<float>> out;
        for (auto* p : { skipping.get(), everyStage.get() })
        {
            juce::AudioBuffer<float> buffer (2, frames);
            for (int i = 0; i < frames; ++i)
            {
                buffer.setSample (0, i, input * std::sin (0.01f * (float) i));
                buffer.setSample (1, i, -input * std::sin (0.013f * (float) i));
            }
            auto m = midi;
            p->processBlock (buffer, m);
            out.push_back (buffer);
        }
        for (int c = 0; c < 2; ++c)
            mismatches += std::memcmp (out[0].getReadPointer (c), out[1].getReadPointer (c), sizeof (float) * (std::size_t) frames) == 0 ? 0 : 1;

        const auto albumA = drainAlbum (skipping->albumCapture);
        const auto albumB = drainAlbum (everyStage->albumCapture);
        albumMismatches += albumA.size() == albumB.size() && std::memcmp (albumA.data(), albumB.data(), albumA.size() * sizeof (float)) == 0 ? 0 : 1;
        albumFrames += albumA.size() / 2;
    }
};

juce::MidiBuffer notes (std::initializer_list<juce::MidiMessage> messages, int spacing)
{
    juce::MidiBuffer midi;
    int at = 0;
    for (const auto& m : messages)
    {
        midi.addEvent (m, at);
        at += spacing;
    }
    return midi;
}
} // namespace

// Idle, notes with drums, input, controllers and an audition, silence until everything has
// come to rest, idle, then notes again: blocks of several sizes, for a few settings.
TEST (QuietBlocks, SkippingProcessorMatchesOneRunningEveryStage)
{
    struct Setting
    {
        const char* what;
        std::vector<std::pair<const char*, float>> parameters;
    };
    const Setting settings[] = {
        { "defaults", {} },
        { "magnet delay on the source, busy master", { { "fxType", 1 }, { "drive", 0.4f }, { "eqHigh", 5 }, { "compressor", 0.6f } } },
        { "resonant filter on the master", { { "fxType", 3 }, { "fxRoute", 1 } } },
        { "sine on tone, monitor off", { { "modType", 1 }, { "modDepth", 0.8f }, { "monitor", 0 } } },
    };
    const int sizes[] = { 512, 64, 37, 512, 256, 1 };

    for (const auto& setting : settings)
    {
        SCOPED_TRACE (setting.what);
        Pair pair (8000.0, 512);
        for (const auto& [id, value] : setting.parameters)
            pair.set (id, value);

        // A short audition, heard in the output but never in the album.
        for (auto* p : { pair.skipping.get(), pair.everyStage.get() })
        {
            p->audition.resize (3000);
            for (std::size_t i = 0; i < 3000; ++i)
                p->audition.left[i] = p->audition.right[i] = 0.5f * std::sin (0.02f * (float) i);
            p->auditionPosition = 3000; // started with the notes below
        }

        int block = 0;
        const auto run = [&] (int count, const juce::MidiBuffer& midi, float input, int size = 0)
        {
            for (int i = 0; i < count; ++i, ++block)
                pair.block (size > 0 ? size : sizes[(std::size_t) block % std::size (sizes)], i == 0 ? midi : juce::MidiBuffer(), input);
        };

        const auto chord = notes ({ juce::MidiMessage::noteOn (1, 60, 0.8f), juce::MidiMessage::noteOn (10, 36, 0.9f),
                                    juce::MidiMessage::controllerEvent (1, 1, 90), juce::MidiMessage::noteOn (1, 67, 0.7f),
                                    juce::MidiMessage::controllerEvent (1, 64, 127) }, 9);
        const auto release = notes ({ juce::MidiMessage::controllerEvent (1, 64, 0), juce::MidiMessage::noteOff (1, 60),
                                      juce::MidiMessage::noteOff (1, 67) }, 5);

        run (20, {}, 0.0f);
        const auto restingAtStart = pair.skipping->engine.quietChainRuns;
        for (auto* p : { pair.skipping.get(), pair.everyStage.get() })
            p->auditionPosition = 0;
        run (30, chord, 0.2f);
        run (10, release, 0.0f);
        run (560, {}, 0.0f, 512); // 36 seconds at 8 kHz: long enough for every tail
        const auto restingBeforeRestart = pair.skipping->engine.quietChainRuns;
        run (5, {}, 0.0f);
        const auto restingAfterIdle = pair.skipping->engine.quietChainRuns;
        run (20, chord, 0.0f);
        run (5, notes ({ juce::MidiMessage::allNotesOff (1) }, 0), 0.0f);

        EXPECT_EQ (pair.mismatches, 0);
        EXPECT_EQ (pair.albumMismatches, 0);
        EXPECT_GT (pair.albumFrames, 300000u);
        expectSameSnapshot (pair.skipping->display, pair.everyStage->display);
        EXPECT_EQ (pair.everyStage->engine.quietChainRuns, 0u);

        const bool masterDevice = std::string (setting.what).find ("on the master") != std::string::npos;
        if (! masterDevice)
        {
            EXPECT_GT (restingAtStart, 0u) << "a fresh instance starts at rest";
            EXPECT_GT (restingAfterIdle, restingBeforeRestart) << "the chain came back to rest after the notes";
        }
    }
}

// After every block the snapshot shows what the engine holds, whether or not parts of it were
// stored again: meters, the scope oldest first, and the step memory the editor writes.
TEST (QuietBlocks, SnapshotShowsWhatTheEngineHolds)
{
    auto p = makePreparedProcessor (48000.0, 256);
    juce::AudioBuffer<float> buffer (2, 256);
    int wrong = 0;
    for (int block = 0; block < 120; ++block)
    {
        juce::MidiBuffer midi;
        if (block == 10)
            midi.addEvent (juce::MidiMessage::noteOn (1, 64, 0.9f), 30);
        if (block == 14)
            midi.addEvent (juce::MidiMessage::allNotesOff (1), 0);
        {
            // As the editor writes the step memory: under the lock, between blocks, one part
            // at a time.
            const std::lock_guard<std::mutex> lock (p->engineLock);
            const auto step = (std::size_t) block;
            if (block % 9 == 4)
                p->engine.melodyOn[step] = ! p->engine.melodyOn[step];
            if (block % 9 == 6)
                p->engine.melodyNote[step] = 30 + block;
            if (block % 9 == 8)
                p->engine.drumSteps[step % 8][step] = true;
        }
        buffer.clear();
        p->processBlock (buffer, midi);

        const std::lock_guard<std::mutex> lock (p->engineLock);
        const auto& e = p->engine;
        const auto& d = p->display;
        wrong += sameBits (d.peakLeft.load(), e.peak[0]) && sameBits (d.peakRight.load(), e.peak[1]) ? 0 : 1;
        for (std::size_t i = 0; i < 256; ++i)
            wrong += sameBits (d.scope[i].load(), e.scope[(i + e.scopeCounter) % 256]) ? 0 : 1;
        for (std::size_t s = 0; s < 128; ++s)
        {
            wrong += d.melodyOn[s].load() == e.melodyOn[s] && d.melodyNote[s].load() == e.melodyNote[s] ? 0 : 1;
            for (std::size_t pad = 0; pad < 8; ++pad)
                wrong += d.drumSteps[pad][s].load() == e.drumSteps[pad][s] ? 0 : 1;
        }
    }
    EXPECT_EQ (wrong, 0);
    EXPECT_GT (p->engine.quietChainRuns, 0u);
}

// The overview reads a cell again only when its track was written, the loop end moved or the
// track's length changed; after a full pass of the cursor every cell shows the tape as it is,
// however the tape was changed.
TEST (QuietBlocks, OverviewFollowsTheTape)
{
    struct Change
    {
        const char* what;
        std::function<void (TapeProcessor&)> apply;
    };
    const auto withLock = [] (TapeProcessor& p, auto&& change)
    {
        const std::lock_guard<std::mutex> lock (p.engineLock);
        change (p.engine);
    };
    const std::vector<Change> changes = {
        { "recording onto a track", [] (TapeProcessor& p)
          {
              p.armTrack (1);
              p.toggleRecord();
              auto buffer = constantBlock (512, 0.3f, -0.2f);
              juce::MidiBuffer midi;
              for (int b = 0; b < 30; ++b)
                  p.processBlock (buffer, midi);
              p.toggleRecord();
              p.togglePlay();
          } },
        { "an edit", [] (TapeProcessor& p) { p.armTrack (2); p.edit (3); } },
        { "the engine pasting without a refresh", [&withLock] (TapeProcessor& p)
          {
              withLock (p, [] (qob::Engine& e)
              {
                  e.clipboard.resize (20000);
                  std::fill (e.clipboard.left.begin(), e.clipboard.left.end(), 0.6f);
                  e.position = 5000.0;
                  e.paste (3);
              });
          } },
        { "a shorter loop", [] (TapeProcessor& p) { p.setLoopBars (3); } },
        { "the whole tape as the loop", [] (TapeProcessor& p) { p.setLoopBars (0); } },
        { "audio prepared again", [] (TapeProcessor& p) { p.prepareToPlay (48000.0, 512); } },
        { "a track grown", [&withLock] (TapeProcessor& p) { withLock (p, [] (qob::Engine& e) { e.reserveTrack (0, e.capacity); }); } },
    };

    for (const auto& change : changes)
    {
        SCOPED_TRACE (change.what);
        auto p = makePreparedProcessor (48000.0, 512);
        {
            const std::lock_guard<std::mutex> lock (p->engineLock);
            for (std::size_t t = 0; t < 4; ++t)
                for (std::size_t i = 0; i < p->engine.tracks[t].left.size(); i += 37)
                {
                    p->engine.tracks[t].left[i] = 0.001f * (float) ((i / 37 + t) % 300);
                    p->engine.tracks[t].right[i] = -0.0005f * (float) ((i / 41) % 700);
                }
            p->publishDisplay (true);
        }
        ASSERT_EQ (cellsOffTheTape (*p), 0);

        runSilentBlocks (*p, 45); // every cell read once and kept
        change.apply (*p);
        runSilentBlocks (*p, 41); // one full pass of the cursor
        EXPECT_EQ (cellsOffTheTape (*p), 0);
    }
}

TEST (QuietBlocks, IdleBlocksAndTheBlockWhereNotesStartDoNotAllocate)
{
    auto p = makePreparedProcessor (48000.0, 64);
    juce::AudioBuffer<float> buffer (2, 64);
    juce::MidiBuffer midi, chord;
    midi.ensureSize (4096);
    for (int n = 0; n < 8; ++n)
        chord.addEvent (juce::MidiMessage::noteOn (1, 48 + 5 * n, 0.8f), 0);

    std::size_t allocations = 0;
    for (int b = 0; b < 200; ++b)
    {
        buffer.clear();
        midi.clear();
        if (b == 150)
            midi = chord;
        const AllocationScope scope;
        p->processBlock (buffer, midi);
        allocations += scope.count();
    }
    EXPECT_EQ (allocations, 0u);
    EXPECT_GT (p->engine.quietLiveFrames, 0u);
    EXPECT_GT (p->engine.quietChainRuns, 0u);
}
