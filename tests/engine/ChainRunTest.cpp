// Rendering frames up to the master chain and finishing them in runs must give exactly what
// ticking frame by frame gives: the same output bits, meters, tape and memories, whatever the
// run lengths, the device, its route and the modulation (which decides what may wait for the
// end of a run).
#include "FxTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace
{
using fx_test::TestNoise;

// Checks that making output in two steps gives the same bits as tick: renderLive for each frame,
// then finishRun over a run of frames. For each Case, busyEngine builds two identical engines. One
// is ticked frame by frame on noise input. The other gets the same noise through renderLive into
// left and right buffers, and finishRun then finishes those buffers in place, with run lengths
// taken in turn from a fixed list. After 3000 frames the output, peaks, scope, position, follow,
// compressor envelope and recorded track 1 must match bit for bit.
struct Case
{
    int fxType;
    int fxRoute;
    // Mod type 6 is tested with target 0 only and the sine LFO with target 3 only.
    int modType;   // 0 off, 1 sine LFO, 6 FOLLOW
    int modTarget; // 0 tone, 3 FX
};

// Everything busy: voices, drums, both sequencers, a tape playing while a track records, and
// every stage of the chain.
std::unique_ptr<qob::Engine> busyEngine (const Case& c)
{
    auto e = fx_test::makeEngine (48000.0, 3.0);
    e->sound = 6;
    e->drive = 0.4f;
    e->delay = 0.3f;
    e->feedback = 0.7f;
    e->reverb = 0.35f;
    e->master = 0.9f;
    e->settings.eqLow = 4.0f;
    e->settings.eqMid = -3.0f;
    e->settings.eqHigh = 2.0f;
    e->settings.compressor = 0.8f;
    e->settings.fxType = static_cast<float> (c.fxType);
    e->settings.fxRoute = static_cast<float> (c.fxRoute);
    e->settings.fxA = 0.45f;
    e->settings.fxB = 0.05f; // short enough for SIDEBAND's tap to bring its echo back within the test
    e->settings.fxC = 0.7f;
    e->settings.fxMix = 0.8f;
    e->settings.modType = static_cast<float> (c.modType);
    e->settings.modTarget = static_cast<float> (c.modTarget);
    e->settings.modRate = 7.0f;
    e->settings.modDepth = 0.9f;
    e->settings.seqType = 4.0f;
    e->sequenceOn = e->drumSequenceOn = true;
    e->melodyOn.fill (true);
    // Every pad is struck on steps 0 and 5.
    for (auto& pad : e->drumSteps)
        pad[0] = pad[5] = true;

    TestNoise noise;
    // Each track gets noise in its first 20000 frames, exactly the loop set below, so the tape
    // plays noise on every track.
    for (auto& track : e->tracks)
        for (std::size_t i = 0; i < 20000; ++i)
        {
            track.left[i] = 0.3f * noise.next();
            track.right[i] = 0.3f * noise.next();
        }
    e->loopStart = 0;
    e->loopEnd = 20000;
    e->playing = true;
    // Recording on armed track 1 while playing; that track's contents are compared between the two
    // engines at the end.
    e->recording = true;
    e->armedTrack = 1;
    e->speed = 1.0;

    // Four voices at notes 45, 52, 59 and 66.
    for (int v = 0; v < 4; ++v)
        e->triggerVoice (45 + 7 * v, 0.9f);
    e->strikePad (0, 1.0f);
    e->strikePad (3, 0.8f);
    return e;
}

std::string describe (const Case& c)
{
    return "fxType " + std::to_string (c.fxType) + " route " + std::to_string (c.fxRoute) + " modType "
           + std::to_string (c.modType) + " target " + std::to_string (c.modTarget);
}

// Compares bit patterns rather than values, so 0.0 and -0.0 count as different and a NaN matches
// an identical NaN, which == would not allow.
bool sameBits (float a, float b)
{
    return std::memcmp (&a, &b, sizeof a) == 0;
}
} // namespace

TEST (ChainRuns, RunsOfAnyLengthMatchFrameByFrame)
{
    std::vector<Case> cases;
    // 5 FX types by 2 routes by 3 modulation settings gives 30 cases.
    for (const int fxType : { 0, 3, 4, 6, 7 })
        for (const int route : { 0, 1 })
            for (const auto& [modType, target] : { std::pair { 0, 0 }, std::pair { 1, 3 }, std::pair { 6, 0 } })
                cases.push_back ({ fxType, route, modType, target });

    constexpr int frames = 3000;
    // One cycle of these lengths is 235 frames, so 3000 frames run through about 12.8 cycles.
    // Every length must stay within chainBlock, because it indexes the run buffers.
    constexpr int runLengths[] = { 1, 64, 7, 64, 33, 2, 64 };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (describe (c));
        auto byFrame = busyEngine (c);
        auto byRun = busyEngine (c);

        // Each engine gets its own generator, both started the same way, so both engines see the
        // same input sequence.
        TestNoise inputA, inputB;
        std::vector<qob::Frame> expected;
        for (int i = 0; i < frames; ++i)
        {
            const auto l = 0.2f * inputA.next();
            // The right input is the left one negated, as in the run loop below.
            expected.push_back (byFrame->tick (l, -l));
        }

        int mismatches = 0, firstMismatch = -1;
        std::array<float, qob::Engine::chainBlock> left {}, right {};
        for (int start = 0, r = 0; start < frames; ++r)
        {
            // r picks the lengths in turn, and the min cuts the last run so it ends exactly at
            // frames.
            const auto length = std::min (runLengths[(std::size_t) r % std::size (runLengths)], frames - start);
            for (int k = 0; k < length; ++k)
            {
                const auto l = 0.2f * inputB.next();
                const auto live = byRun->renderLive (l, -l);
                left[(std::size_t) k] = live.left;
                right[(std::size_t) k] = live.right;
            }
            // The comparison below reads left and right after this call, so finishRun replaces the
            // live frames in the buffers with finished output.
            byRun->finishRun (left.data(), right.data(), length);
            for (int k = 0; k < length; ++k)
            {
                const auto& want = expected[(std::size_t) (start + k)];
                if (! sameBits (left[(std::size_t) k], want.left) || ! sameBits (right[(std::size_t) k], want.right))
                    if (mismatches++ == 0)
                        firstMismatch = start + k;
            }
            start += length;
        }

        EXPECT_EQ (mismatches, 0) << "first at frame " << firstMismatch;
        // Without this check, two silent engines would pass the comparison.
        EXPECT_GT (std::abs (expected.back().left) + std::abs (expected.back().right), 0.0f) << "the engine was silent";
        EXPECT_TRUE (sameBits (byRun->peak[0], byFrame->peak[0]) && sameBits (byRun->peak[1], byFrame->peak[1]));
        EXPECT_EQ (byRun->scopeCounter, byFrame->scopeCounter);
        EXPECT_EQ (std::memcmp (byRun->scope.data(), byFrame->scope.data(), sizeof byRun->scope), 0);
        EXPECT_EQ (byRun->position, byFrame->position);
        EXPECT_TRUE (sameBits (byRun->follow, byFrame->follow));
        EXPECT_TRUE (sameBits (byRun->compressorEnvelope, byFrame->compressorEnvelope));
        EXPECT_EQ (byRun->tracks[1].left, byFrame->tracks[1].left) << "the recording";
        EXPECT_EQ (byRun->tracks[1].right, byFrame->tracks[1].right) << "the recording";
    }
}
