// The effect route: a source device is recorded onto tape, a master device only shapes the mix,
// and each route keeps its own device memory.
#include "FxTestSupport.h"

#include <gtest/gtest.h>

using fx_test::makeEngine;
using fx_test::neutralChain;

TEST (FxRouting, SourceDeviceIsRecordedAndMasterDeviceIsNot)
{
    constexpr int frames = 400;
    const auto input = [] (int i) { return 0.3f * std::sin (0.05f * (float) i); };

    // What IMPACT alone makes of the input, from a device of its own.
    qob::DeviceSettings impact;
    impact.fxType = 5;
    impact.fxA = 0.6f;
    impact.fxB = 1.0f;
    impact.fxC = 0.2f;
    impact.fxMix = 1.0f;
    qob::DeviceEffect reference;
    reference.prepare (48000.0);
    std::vector<float> processed;
    for (int i = 0; i < frames; ++i)
        processed.push_back (reference.process (input (i), input (i), impact).first);

    struct Case
    {
        const char* name;
        int route;
        bool deviceOnTape;
    };
    const Case cases[] = { { "source: the take carries the device", 0, true },
                           { "master: the take is the dry live signal", 1, false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto engine = makeEngine();
        neutralChain (*engine);
        engine->settings.fxType = impact.fxType;
        engine->settings.fxA = impact.fxA;
        engine->settings.fxB = impact.fxB;
        engine->settings.fxC = impact.fxC;
        engine->settings.fxMix = impact.fxMix;
        engine->settings.fxRoute = (float) c.route;
        engine->monitor = false; // recording takes the live signal whether or not it is heard
        engine->playing = true;
        engine->recording = true;
        engine->armedTrack = 1;

        float heardDifference = 0.0f;
        for (int i = 0; i < frames; ++i)
        {
            const auto out = engine->tick (input (i), input (i));
            // The track being recorded plays back what it held before this sample (silence).
            heardDifference = std::max (heardDifference, std::abs (out.left));
        }
        EXPECT_EQ (heardDifference, 0.0f) << "nothing is monitored and the tape was empty";

        const auto& take = engine->tracks[1].left;
        for (int i = 0; i < frames; ++i)
        {
            SCOPED_TRACE (::testing::Message() << "frame " << i);
            ASSERT_EQ (take[(std::size_t) i], c.deviceOnTape ? processed[(std::size_t) i] : input (i));
        }

        const auto& used = c.route == 0 ? engine->sourceEffect : engine->masterEffect;
        const auto& idle = c.route == 0 ? engine->masterEffect : engine->sourceEffect;
        EXPECT_EQ (used.lastType, 5);
        EXPECT_EQ (idle.lastType, -1) << "only the device on the selected route runs";
    }
}

TEST (FxRouting, MasterDeviceShapesThePlayback)
{
    // A take played back with the device on the master is heard processed, not recorded so.
    auto engine = makeEngine();
    neutralChain (*engine);
    std::fill (engine->tracks[0].left.begin(), engine->tracks[0].left.begin() + 1000, 0.5f);
    std::fill (engine->tracks[0].right.begin(), engine->tracks[0].right.begin() + 1000, 0.5f);
    engine->trackGain[0] = 1.0f;
    engine->playing = true;
    engine->settings.fxType = 4; // TELECOM blocks a steady level
    engine->settings.fxMix = 1.0f;
    engine->settings.fxRoute = 1;

    qob::Frame out;
    for (int i = 0; i < 900; ++i)
        out = engine->tick (0.0f, 0.0f);
    EXPECT_NEAR (out.left, 0.0f, 1e-3f);

    engine->settings.fxRoute = 0; // on the source it no longer touches the tape
    out = engine->tick (0.0f, 0.0f);
    EXPECT_NEAR (out.left, 0.5f, 1e-5f);
}
