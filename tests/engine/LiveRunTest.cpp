// renderLiveRun takes the frames between MIDI events together: frame by frame only where the
// sequencer acts, the voices over whole stretches in between. Whatever the engine, the
// sequencer, the modulation and the drums, it must give what renderLive frame by frame gives,
// bit for bit, with the sequencer's clock, the voices, the pads and the tape in the same state.
#include "FxTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace
{
using fx_test::TestNoise;

// Compares the object bytes, so +0 and -0 differ and two NaNs with the same bits match, which ==
// would not give. The state checks below use it for floats and float arrays.
template <typename T>
bool sameBits (const T& a, const T& b)
{
    return std::memcmp (&a, &b, sizeof (T)) == 0;
}

// One engine configuration. Fields a case leaves alone keep these defaults: sequencer type 4, gate
// 0.65, and drums and melody both on.
struct Case
{
    std::string what;
    int sound = 0;
    int seqType = 4;
    float gate = 0.65f, swing = 0.0f;
    int modType = 0, modTarget = 0;
    int fxType = 0, fxRoute = 0;
    float drumMode = 0.0f;
    bool drumsOnly = false, noDrums = false;
};

// Builds the same engine on every call for the same Case. TestNoise starts from its fixed seed, so
// the sample, the kit and the tape hold identical noise in both engines of a comparison.
std::unique_ptr<qob::Engine> makeEngine (const Case& c)
{
    auto e = fx_test::makeEngine (48000.0, 3.0);
    e->sound = c.sound;
    e->release = 0.08f;
    e->settings.seqType = (float) c.seqType;
    e->settings.seqGate = c.gate;
    e->settings.seqLength = 32.0f;
    e->settings.seqOctaves = 2.0f;
    e->swing = c.swing;
    e->tempo = 240.0;
    e->settings.modType = (float) c.modType;
    e->settings.modTarget = (float) c.modTarget;
    e->settings.modRate = 6.0f;
    e->settings.modDepth = 0.8f;
    e->settings.fxType = (float) c.fxType;
    e->settings.fxRoute = (float) c.fxRoute;
    e->settings.drumMode = c.drumMode;
    e->settings.sampleLoop = 1.0f;
    e->sequenceOn = ! c.drumsOnly;
    e->drumSequenceOn = ! c.noDrums;
    e->melodyOn.fill (true);
    // Steps 0, 3, 6 … 126 are set, each on pad step % 8, so the pattern falls on every pad in
    // turn.
    for (std::size_t s = 0; s < 128; s += 3)
        e->drumSteps[s % 8][s] = true;
    e->held[48] = e->held[55] = e->held[63] = true;

    TestNoise noise;
    e->sample.resize (24000);
    e->kit.resize (24000);
    for (std::size_t i = 0; i < 24000; ++i)
    {
        e->sample.left[i] = e->kit.left[i] = 0.4f * noise.next();
        e->sample.right[i] = e->kit.right[i] = 0.4f * noise.next();
    }
    // Each track gets 30000 frames of noise to play back, matching the loop set below. The tape is
    // 3 s, 144000 frames at 48 kHz, so this fits.
    for (auto& track : e->tracks)
        for (std::size_t i = 0; i < 30000; ++i)
            track.left[i] = track.right[i] = 0.1f * noise.next();
    e->loopStart = 0;
    e->loopEnd = 30000;
    e->playing = true;
    e->recording = true;
    // Recording onto track 2 means both paths also write the tape, which expectSameState compares.
    e->armedTrack = 2;
    return e;
}

// Compares the sequencer's countdowns, note and steps, the noise generator, the LFO phase, the
// tape position, each voice with its device memory, each pad, and the recording on track 2.
void expectSameState (const qob::Engine& a, const qob::Engine& b)
{
    EXPECT_TRUE (sameBits (a.stepCountdown, b.stepCountdown));
    EXPECT_TRUE (sameBits (a.gateCountdown, b.gateCountdown));
    EXPECT_EQ (a.sequenceNote, b.sequenceNote);
    EXPECT_EQ (a.stepCounter, b.stepCounter);
    EXPECT_EQ (a.sequenceStep, b.sequenceStep);
    EXPECT_EQ (a.noiseState, b.noiseState);
    EXPECT_TRUE (sameBits (a.lfoPhase, b.lfoPhase));
    EXPECT_TRUE (sameBits (a.position, b.position));
    for (std::size_t k = 0; k < a.voices.size(); ++k)
    {
        const auto& v = a.voices[k];
        const auto& w = b.voices[k];
        EXPECT_EQ (v.active, w.active) << "voice " << k;
        EXPECT_EQ (v.attackDone, w.attackDone) << "voice " << k;
        EXPECT_TRUE (sameBits (v.phase, w.phase) && sameBits (v.envelope, w.envelope) && sameBits (v.filterLeft, w.filterLeft)
                     && sameBits (v.filterRight, w.filterRight) && sameBits (v.samplePosition, w.samplePosition))
            << "voice " << k;
        EXPECT_TRUE (sameBits (v.device.phases, w.device.phases) && v.device.random == w.device.random
                     && sameBits (v.device.memory, w.device.memory))
            << "voice " << k;
    }
    for (std::size_t p = 0; p < a.pads.size(); ++p)
        EXPECT_TRUE (a.pads[p].active == b.pads[p].active && a.pads[p].time == b.pads[p].time
                     && sameBits (a.pads[p].phase, b.pads[p].phase) && sameBits (a.pads[p].slicePosition, b.pads[p].slicePosition))
            << "pad " << p;
    EXPECT_TRUE (a.tracks[2].left == b.tracks[2].left && a.tracks[2].right == b.tracks[2].right) << "the recording";
}
} // namespace

TEST (LiveRuns, StretchesMatchFrameByFrame)
{
    std::vector<Case> cases;
    const auto add = [&cases] (std::string what, auto&& change)
    {
        Case c;
        c.what = std::move (what);
        change (c);
        cases.push_back (c);
    };
    // Thirteen sounds, then the six sequencer types on sound 9, then modulation, device, drum-mode
    // and on/off combinations.
    for (int sound = 0; sound <= 12; ++sound)
        add ("sound " + std::to_string (sound), [sound] (Case& c) { c.sound = sound; });
    for (int type = 0; type <= 5; ++type)
        add ("sequencer type " + std::to_string (type), [type] (Case& c) { c.seqType = type; c.sound = 9; });
    add ("short gate and swing", [] (Case& c) { c.gate = 0.05f; c.swing = 0.37f; });
    add ("long gate", [] (Case& c) { c.gate = 0.95f; c.sound = 5; });
    add ("sine on tone", [] (Case& c) { c.modType = 1; c.modTarget = 0; c.sound = 6; });
    add ("triangle on shape", [] (Case& c) { c.modType = 2; c.modTarget = 1; c.sound = 7; });
    add ("random on pitch", [] (Case& c) { c.modType = 3; c.modTarget = 2; c.sound = 1; });
    add ("velocity on tone", [] (Case& c) { c.modType = 4; c.modTarget = 0; c.sound = 10; });
    add ("sine on the master device", [] (Case& c) { c.modType = 1; c.modTarget = 3; c.fxType = 7; c.fxRoute = 1; });
    add ("random on the source device", [] (Case& c) { c.modType = 3; c.modTarget = 3; c.fxType = 2; });
    add ("follow on tone", [] (Case& c) { c.modType = 6; c.modTarget = 0; });
    add ("sine on tone, no drums", [] (Case& c) { c.modType = 1; c.modTarget = 0; c.sound = 8; c.noDrums = true; });
    add ("random on pitch, no drums", [] (Case& c) { c.modType = 3; c.modTarget = 2; c.sound = 11; c.noDrums = true; });
    add ("triangle on the master device, no drums", [] (Case& c) { c.modType = 2; c.modTarget = 3; c.fxType = 3; c.fxRoute = 1; c.noDrums = true; });
    add ("slices", [] (Case& c) { c.drumMode = 1.0f; c.sound = 4; });
    add ("kit", [] (Case& c) { c.drumMode = 2.0f; c.sound = 3; });
    add ("drum sequencer alone", [] (Case& c) { c.drumsOnly = true; });

    constexpr int frames = 72000;
    // Run lengths repeat in a cycle of 474 frames. The 1, 7, 13 and 29 put run boundaries at odd
    // points, and no entry may exceed Engine::chainBlock, the size of the buffers below.
    constexpr int runLengths[] = { 64, 13, 64, 64, 1, 64, 40, 7, 64, 64, 29 };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto byFrame = makeEngine (c);
        auto byRun = makeEngine (c);

        TestNoise noiseA, noiseB;
        // Input is noise only for frames 9001 to 9599. Each generator is drawn once per frame by
        // its own path, so both paths get the same samples.
        const auto input = [] (TestNoise& noise, int frame) { return frame > 9000 && frame < 9600 ? 0.2f * noise.next() : 0.0f; };

        int mismatches = 0, firstMismatch = -1;
        for (int start = 0, r = 0; start < frames; ++r)
        {
            // The last run is cut short so the total is exactly frames.
            const auto length = std::min (runLengths[(std::size_t) r % std::size (runLengths)], frames - start);
            // As MIDI would between runs: a key (and a pad) now and then.
            if (r % 37 == 5)
                for (auto* e : { byFrame.get(), byRun.get() })
                {
                    // Runs 5, 42, 79 … trigger a note from 60 to 83 on both engines and strike one
                    // of the eight pads, before either engine renders the run.
                    e->triggerVoice (60 + r % 24, 0.7f);
                    if (! c.noDrums)
                        e->strikePad (r % 8, 0.6f);
                }

            // Zero-filled each run; only the first length entries are written and compared.
            std::array<float, qob::Engine::chainBlock> inLeft {}, wantLeft {}, wantRight {}, left {}, right {};
            for (int k = 0; k < length; ++k)
            {
                // The frame-by-frame path feeds 0 on the right, so the run path's null right input
                // must give the same result.
                const auto live = byFrame->renderLive (input (noiseA, start + k), 0.0f);
                wantLeft[(std::size_t) k] = live.left;
                wantRight[(std::size_t) k] = live.right;
                inLeft[(std::size_t) k] = input (noiseB, start + k);
            }
            // Both paths end the run through finishRun, so any difference comes from renderLive
            // against renderLiveRun.
            byFrame->finishRun (wantLeft.data(), wantRight.data(), length);

            byRun->renderLiveRun (inLeft.data(), nullptr, left.data(), right.data(), length);
            byRun->finishRun (left.data(), right.data(), length);

            // Counts every differing frame but keeps only the first one's index for the failure
            // message.
            for (int k = 0; k < length; ++k)
                if (! sameBits (left[(std::size_t) k], wantLeft[(std::size_t) k]) || ! sameBits (right[(std::size_t) k], wantRight[(std::size_t) k]))
                    if (mismatches++ == 0)
                        firstMismatch = start + k;
            start += length;
            // Mid-run state checks on runs 0, 97, 194 …, so a drift is caught near where it
            // starts, not only at the end.
            if (r % 97 == 0)
            {
                SCOPED_TRACE ("after frame " + std::to_string (start));
                expectSameState (*byRun, *byFrame);
            }
        }

        EXPECT_EQ (mismatches, 0) << "first at frame " << firstMismatch;
        // Guards against a case where the sequencer never stepped, which would make the match
        // trivial.
        EXPECT_GT (byFrame->stepCounter, 20) << "the sequencer ran";
        expectSameState (*byRun, *byFrame);
    }
}
