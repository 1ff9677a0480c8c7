// Skipping the work of stages at rest must change nothing: an engine that skips, fed in runs
// the way the processor feeds it, against one that ticks every stage frame by frame, through
// idling, playing, going silent, idling again and restarting. Output, meters and every memory
// must match bit for bit, for each device on each route and a range of master settings.
#include "FxTestSupport.h"
#include "engine/PhaseSteps.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#if defined(__SSE__) || defined(_M_X64)
 #include <xmmintrin.h>
#endif

namespace
{
using fx_test::TestNoise;

template <typename T>
bool sameBits (const T& a, const T& b)
{
    return std::memcmp (&a, &b, sizeof (T)) == 0;
}

// Denormals flushed as the processor has them for every block; restored on leaving.
class FlushDenormals
{
public:
    explicit FlushDenormals (bool on)
    {
#if defined(__SSE__) || defined(_M_X64)
        saved = _mm_getcsr();
        _mm_setcsr (on ? (saved | 0x8040u) : (saved & ~0x8040u));
#else
        (void) on;
#endif
    }
    ~FlushDenormals()
    {
#if defined(__SSE__) || defined(_M_X64)
        _mm_setcsr (saved);
#endif
    }

private:
    unsigned int saved = 0;
};

struct Case
{
    std::string what;
    int fxType = 0, fxRoute = 0;
    int modType = 0, modTarget = 0;
    bool busyChain = false; // drive, EQ away from 0 dB, compressor
    bool dryChain = false;  // no echo, no reverb
    float master = 0.8f;
    bool monitor = true;
    bool flush = true;
    // Whether the chain comes to rest again once the notes' tails have died: 1 yes; 0 never,
    // with a device on the master route or with denormals kept (tails then linger at the
    // smallest numbers instead of flushing to zero); -1 not asked, for a device on the source
    // route, whose memory settles to zero or not depending on what it was fed.
    int restsAfterNotes = 1;
};

void setUp (qob::Engine& e, const Case& c)
{
    e.sound = 0;
    e.release = 0.05f;
    e.settings.fxType = (float) c.fxType;
    e.settings.fxRoute = (float) c.fxRoute;
    e.settings.fxB = 0.3f;
    e.settings.fxMix = 0.6f;
    e.settings.modType = (float) c.modType;
    e.settings.modTarget = (float) c.modTarget;
    e.settings.modRate = 3.0f;
    e.settings.modDepth = 0.7f;
    e.master = c.master;
    e.monitor = c.monitor;
    if (c.busyChain)
    {
        e.drive = 0.5f;
        e.settings.eqLow = 6.0f;
        e.settings.eqMid = -4.0f;
        e.settings.eqHigh = 3.0f;
        e.settings.compressor = 0.7f;
    }
    if (c.dryChain)
        e.delay = e.reverb = 0.0f;
}

// What happens at a frame of the script, to both engines alike.
void eventsAt (qob::Engine& e, int frame, int restart)
{
    if (frame == 200)
        e.settings.cc1 = 0.4f;
    if (frame == 2000 || frame == restart)
    {
        e.triggerVoice (57, 0.8f);
        e.triggerVoice (64, 0.6f);
        e.strikePad (0, 0.9f);
    }
    if (frame == 2500 || frame == restart + 300)
    {
        e.triggerVoice (69, 0.7f);
        e.strikePad (2, 0.7f);
    }
    if (frame == 4000 || frame == restart + 1500)
        e.allNotesOff();
}

// Input: a burst of noise while the notes play and one with nothing else sounding (which
// stops in the middle of a run), silence (or a -0) otherwise.
float inputAt (TestNoise& noise, int frame, int restart)
{
    if ((frame >= 2100 && frame < 3000) || (frame >= 12000 && frame < 12477) || (frame >= restart + 100 && frame < restart + 400))
        return 0.3f * noise.next();
    return frame % 7 == 3 ? -0.0f : 0.0f;
}

// The memories the two engines must agree on once the script has run.
void expectSameState (const qob::Engine& a, const qob::Engine& b)
{
    EXPECT_TRUE (sameBits (a.peak, b.peak));
    EXPECT_TRUE (sameBits (a.scope, b.scope));
    EXPECT_EQ (a.scopeCounter, b.scopeCounter);
    EXPECT_TRUE (sameBits (a.lfoPhase, b.lfoPhase));
    EXPECT_TRUE (sameBits (a.randomValue, b.randomValue));
    EXPECT_EQ (a.noiseState, b.noiseState);
    EXPECT_TRUE (sameBits (a.settings.modValue, b.settings.modValue));
    EXPECT_TRUE (sameBits (a.modulatedTone, b.modulatedTone));
    EXPECT_TRUE (sameBits (a.modulatedShape, b.modulatedShape));
    EXPECT_TRUE (sameBits (a.pitchFactor, b.pitchFactor));
    EXPECT_TRUE (sameBits (a.follow, b.follow));
    EXPECT_EQ (a.echoIndex, b.echoIndex);
    EXPECT_EQ (a.combCounters, b.combCounters);
    EXPECT_TRUE (sameBits (a.eqState, b.eqState));
    EXPECT_TRUE (sameBits (a.compressorEnvelope, b.compressorEnvelope));
    EXPECT_TRUE (a.echoLines == b.echoLines) << "echo lines";
    EXPECT_TRUE (a.combs == b.combs) << "combs";
    for (const auto* devices : { &a.sourceEffect, &a.masterEffect })
    {
        const auto& other = devices == &a.sourceEffect ? b.sourceEffect : b.masterEffect;
        EXPECT_EQ (devices->lineIndex, other.lineIndex);
        EXPECT_EQ (devices->counter, other.counter);
        EXPECT_TRUE (sameBits (devices->lfoPhase, other.lfoPhase));
        EXPECT_TRUE (sameBits (devices->low, other.low) && sameBits (devices->band, other.band)
                     && sameBits (devices->hold, other.hold) && sameBits (devices->smooth, other.smooth)
                     && sameBits (devices->level, other.level));
        EXPECT_TRUE (devices->lineLeft == other.lineLeft && devices->lineRight == other.lineRight);
    }
}

std::vector<Case> cases()
{
    std::vector<Case> list;
    for (int type = 0; type <= 7; ++type)
        for (int route : { 0, 1 })
        {
            Case c;
            c.what = "device " + std::to_string (type) + " on route " + std::to_string (route);
            c.fxType = type;
            c.fxRoute = route;
            c.restsAfterNotes = type == 0 ? 1 : (route == 1 ? 0 : -1);
            list.push_back (c);
        }

    const auto add = [&list] (std::string what, auto&& change)
    {
        Case c;
        c.what = std::move (what);
        change (c);
        list.push_back (c);
    };
    add ("busy chain", [] (Case& c) { c.busyChain = true; });
    add ("busy chain, master device 3", [] (Case& c) { c.busyChain = true; c.fxType = 3; c.fxRoute = 1; c.restsAfterNotes = 0; });
    add ("no echo, no reverb", [] (Case& c) { c.dryChain = true; });
    add ("master at 0", [] (Case& c) { c.master = 0.0f; });
    add ("monitor off", [] (Case& c) { c.monitor = false; });
    add ("sine on tone", [] (Case& c) { c.modType = 1; });
    add ("triangle on shape", [] (Case& c) { c.modType = 2; c.modTarget = 1; });
    add ("random on the source device", [] (Case& c) { c.modType = 3; c.modTarget = 3; c.fxType = 5; c.restsAfterNotes = -1; });
    add ("sine on the master device", [] (Case& c) { c.modType = 1; c.modTarget = 3; c.fxType = 4; c.fxRoute = 1; c.restsAfterNotes = 0; });
    add ("sine on pitch", [] (Case& c) { c.modType = 1; c.modTarget = 2; });
    add ("follow on tone", [] (Case& c) { c.modType = 6; });
    add ("follow on the source device", [] (Case& c) { c.modType = 6; c.modTarget = 3; c.fxType = 3; c.restsAfterNotes = -1; });
    add ("follow on the master device", [] (Case& c) { c.modType = 6; c.modTarget = 3; c.fxType = 7; c.fxRoute = 1; c.restsAfterNotes = 0; });
    add ("controller on tone", [] (Case& c) { c.modType = 5; });
    add ("busy chain, denormals kept", [] (Case& c) { c.busyChain = true; c.flush = false; c.restsAfterNotes = 0; });
    add ("defaults, denormals kept", [] (Case& c) { c.flush = false; c.restsAfterNotes = 0; });
    return list;
}
} // namespace

TEST (QuietStages, SkippingMatchesEveryStageThroughIdleAndRestart)
{
    // At a low rate the tails die within the script, so the chain comes to rest again.
    constexpr double rate = 8000.0;
    constexpr int restart = 340000;
    constexpr int frames = restart + 6000;
    constexpr int runLengths[] = { 64, 64, 17, 64, 1, 40, 64, 64, 3, 64 };

    for (const auto& c : cases())
    {
        SCOPED_TRACE (c.what);
        const FlushDenormals flush (c.flush);
        auto skipping = fx_test::makeEngine (rate);
        auto everyStage = fx_test::makeEngine (rate);
        everyStage->skipQuiet = false;
        setUp (*skipping, c);
        setUp (*everyStage, c);

        TestNoise noiseA, noiseB;
        std::array<float, qob::Engine::chainBlock> inLeft {}, inRight {}, wantLeft {}, wantRight {};
        int mismatches = 0, firstMismatch = -1;
        std::uint64_t quietRunsBeforeRestart = 0;

        for (int start = 0, r = 0; start < frames; ++r)
        {
            int length = std::min (runLengths[(std::size_t) r % std::size (runLengths)], frames - start);
            // A run ends where an event falls, as the processor splits blocks at MIDI events (and
            // where the lone input burst stops, so the next run starts right after it).
            for (const int at : { 200, 2000, 2500, 4000, 12477, restart, restart + 300, restart + 1500 })
                if (at > start && at < start + length)
                    length = at - start;

            for (int k = 0; k < length; ++k)
            {
                const auto frame = start + k;
                eventsAt (*everyStage, frame, restart);
                const auto x = inputAt (noiseA, frame, restart);
                const auto want = everyStage->tick (x, -x);
                if (k == 0)
                    eventsAt (*skipping, frame, restart);
                inLeft[(std::size_t) k] = inputAt (noiseB, frame, restart);
                inRight[(std::size_t) k] = -inLeft[(std::size_t) k];
                wantLeft[(std::size_t) k] = want.left;
                wantRight[(std::size_t) k] = want.right;
            }
            std::array<float, qob::Engine::chainBlock> gotLeft {}, gotRight {};
            skipping->renderLiveRun (inLeft.data(), inRight.data(), gotLeft.data(), gotRight.data(), length);
            skipping->finishRun (gotLeft.data(), gotRight.data(), length);

            for (int k = 0; k < length; ++k)
                if (! sameBits (gotLeft[(std::size_t) k], wantLeft[(std::size_t) k])
                    || ! sameBits (gotRight[(std::size_t) k], wantRight[(std::size_t) k]))
                    if (mismatches++ == 0)
                        firstMismatch = start + k;

            start += length;
            if (start <= restart)
                quietRunsBeforeRestart = skipping->quietChainRuns;
        }

        EXPECT_EQ (mismatches, 0) << "first at frame " << firstMismatch;
        expectSameState (*skipping, *everyStage);
        EXPECT_EQ (everyStage->quietChainRuns + everyStage->quietLiveFrames, 0u);

        // Nothing is live before the first notes (with FOLLOW, unless a device works on the
        // source), and a chain with no device on the master route starts at rest.
        if (c.modType != 6 || c.fxType == 0 || c.fxRoute == 1)
        {
            EXPECT_GT (skipping->quietLiveFrames, 1900u) << "the live stages never rested";
        }
        if (c.fxRoute == 0 || c.fxType == 0)
        {
            EXPECT_GT (skipping->quietChainRuns, 25u) << "the chain did not start at rest";
        }
        if (c.restsAfterNotes == 1)
        {
            EXPECT_GT (quietRunsBeforeRestart, 1000u) << "the chain did not come to rest after the notes";
        }
        if (c.restsAfterNotes == 0)
        {
            EXPECT_LT (quietRunsBeforeRestart, 100u) << "expected to keep running";
        }
    }
}

// The chain at rest after a long tail holds its equaliser and compressor memories at tiny
// values a silent frame no longer moves (their decay underflows); it still rests there, and
// its output is whatever those memories give, the same as running every stage.
TEST (QuietStages, SettledMemoriesThatAreNotZeroStillRest)
{
    const FlushDenormals flush (true);
    for (const float eqLow : { 0.0f, 9.0f })
    {
        SCOPED_TRACE (eqLow);
        auto skipping = fx_test::makeEngine (8000.0);
        auto everyStage = fx_test::makeEngine (8000.0);
        everyStage->skipQuiet = false;
        for (auto* e : { skipping.get(), everyStage.get() })
        {
            fx_test::neutralChain (*e);
            e->settings.eqLow = eqLow;
            e->settings.compressor = 0.5f;
        }

        int mismatches = 0;
        for (int run = 0; run < 8000; ++run)
        {
            std::array<float, 64> input {}, wantLeft {}, wantRight {}, left {}, right {};
            input.fill (run < 3 ? 0.9f : 0.0f);
            for (std::size_t k = 0; k < input.size(); ++k)
            {
                const auto want = everyStage->tick (input[k], input[k]);
                wantLeft[k] = want.left;
                wantRight[k] = want.right;
            }
            skipping->renderLiveRun (input.data(), input.data(), left.data(), right.data(), 64);
            skipping->finishRun (left.data(), right.data(), 64);
            mismatches += sameBits (left, wantLeft) && sameBits (right, wantRight) ? 0 : 1;
        }
        EXPECT_EQ (mismatches, 0);
        expectSameState (*skipping, *everyStage);
        EXPECT_GT (skipping->quietChainRuns, 100u);
        EXPECT_NE (skipping->eqState[0][0], 0.0f) << "the low band's memory settles above zero";
        EXPECT_NE (skipping->compressorEnvelope, 0.0f) << "so does the compressor's envelope";
    }
}

// A memory still on the move keeps the chain running (or, for a compressor envelope that can
// no longer change the output, is stepped on its own): whatever the case, frame for frame the
// same output and state as running every stage.
TEST (QuietStages, MemoriesOnTheMoveMatchEveryStage)
{
    struct Disturbance
    {
        const char* what;
        float low, high, envelope, eqLow, compressor;
        bool rests; // from the first run on
    };
    constexpr float tiny = -0x1.054a98p-126f; // where a decaying band memory settles
    const Disturbance cases[] = {
        { "low band memory", 0.5f, 0.0f, 0.0f, 0.0f, 0.0f, false },
        { "high band memory", 0.0f, -0.25f, 0.0f, 0.0f, 0.0f, false },
        { "envelope above the threshold, silent equaliser", 0.0f, 0.0f, 0.9f, 0.0f, 0.8f, true },
        { "envelope above the threshold, settled tiny equaliser", tiny, tiny, 0.9f, 6.0f, 0.8f, false },
        { "envelope below the threshold, settled tiny equaliser", tiny, tiny, 0.05f, 6.0f, 0.8f, true },
        { "envelope with the compressor off, settled tiny equaliser", tiny, tiny, 0.9f, 6.0f, 0.0f, true },
    };

    const FlushDenormals flush (true);
    for (const auto& d : cases)
    {
        SCOPED_TRACE (d.what);
        auto skipping = fx_test::makeEngine (48000.0);
        auto everyStage = fx_test::makeEngine (48000.0);
        everyStage->skipQuiet = false;
        for (auto* e : { skipping.get(), everyStage.get() })
        {
            e->settings.eqLow = d.eqLow;
            e->settings.compressor = d.compressor;
            e->eqState[0] = { d.low, d.high };
            e->eqState[1] = { d.low, d.high };
            e->compressorEnvelope = d.envelope;
        }

        int mismatches = 0;
        for (int run = 0; run < 40; ++run)
        {
            const auto quietBefore = skipping->quietChainRuns;
            std::array<float, 64> wantLeft {}, wantRight {}, left {}, right {};
            for (std::size_t k = 0; k < left.size(); ++k)
            {
                const auto want = everyStage->tick (0.0f, 0.0f);
                wantLeft[k] = want.left;
                wantRight[k] = want.right;
            }
            skipping->renderLiveRun (nullptr, nullptr, left.data(), right.data(), 64);
            skipping->finishRun (left.data(), right.data(), 64);
            mismatches += sameBits (left, wantLeft) && sameBits (right, wantRight) ? 0 : 1;
            if (run == 0)
            {
                EXPECT_EQ (skipping->quietChainRuns - quietBefore, d.rests ? 1u : 0u);
            }
        }
        EXPECT_EQ (mismatches, 0);
        expectSameState (*skipping, *everyStage);
    }
}

// Plain additions taken a stretch at a time give the bits of one addition per frame, for
// phases in every binade, steps of every modulation rate and rate, ties included.
TEST (QuietStages, PhaseStretchesMatchAdditionByAddition)
{
    TestNoise noise;
    std::vector<std::pair<double, double>> starts; // phase, step
    for (const double rate : { 1000.0, 44100.0, 48000.0, 96000.0, 192000.0 })
        for (const double hz : { 0.05, 0.3, 1.0, 7.0, 20.0 })
            for (const double phase : { 0.0, 1.0e-9, 0.0001, 0.1234, 0.25, 0.4999999, 0.5, 0.74, 0.99999, 0.999999999999 })
                starts.emplace_back (phase, hz / rate);
    for (int i = 0; i < 2000; ++i)
    {
        const auto phase = std::ldexp (0.5 + 0.5 * (noise.next() + 1.0) * 0.5, -(int) ((noise.next() + 1.0) * 10.0));
        starts.emplace_back (phase, std::ldexp (0.5 + 0.25 * (noise.next() + 1.0), -(int) (12 + (noise.next() + 1.0) * 4.0)));
    }
    // Steps whose remainder on the phase's grid is exactly half a unit: the addition is a tie.
    for (const double phase : { 0.3, 0.6, 0.0123 })
    {
        int exponent = 0;
        std::frexp (phase, &exponent);
        const auto unit = std::ldexp (1.0, exponent - 53);
        starts.emplace_back (phase, 1000.5 * unit);
        starts.emplace_back (phase + unit, 1000.5 * unit);
    }

    int stretches = 0;
    for (const auto& [phase, step] : starts)
    {
        double byStretch = phase, byFrame = phase;
        int frame = 0;
        while (frame < 3000)
        {
            const auto before = byStretch;
            const auto plain = qob::plainPhaseSteps (byStretch, step, std::min (64, 3000 - frame));
            ASSERT_GE (plain, 0);
            for (int k = 0; k < plain; ++k)
                byFrame += step;
            ASSERT_TRUE (sameBits (byStretch, byFrame)) << "phase " << before << " step " << step << " after " << plain;
            if (plain > 0)
            {
                ASSERT_TRUE (byStretch > 0.0 && byStretch < 1.0);
            }
            stretches += plain > 1 ? 1 : 0;
            // The next addition by hand, wrapping as the modulation source does.
            byFrame += step;
            if (byFrame >= 1.0)
                byFrame -= std::floor (byFrame);
            byStretch = byFrame;
            frame += plain + 1;
        }
    }
    EXPECT_GT (stretches, 10000) << "the stretches must actually cover most frames";
}
