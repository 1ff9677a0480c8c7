// Voices and drums on the audio thread allocate nothing, whichever engine or drum mode plays.
#include "VoiceReference.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using namespace voice_reference;

TEST (VoiceRealtime, NoEngineAndNoDrumModeAllocates)
{
    auto e = makeEngine (48000.0, 1.0);
    e->sample.resize (48000, 0.25f);
    e->kit.resize (48000, -0.25f);

    for (int sound = 0; sound < 13; ++sound)
        for (const float mode : { 0.0f, 1.0f, 2.0f })
        {
            SCOPED_TRACE ("sound " + std::to_string (sound) + " drum mode " + std::to_string (mode));
            e->panic();
            e->sound = sound;
            e->settings.drumMode = mode;

            testing_support::AllocationScope scope;
            for (int i = 0; i < 2000; ++i)
            {
                if (i % 250 == 0)
                {
                    e->triggerVoice (40 + i / 100, 0.9f);
                    e->strikePad (i / 250, 0.9f);
                    e->tone = static_cast<float> (i % 3) * 0.4f; // controls moving rebuild the shared terms
                }
                e->tick (0.0f, 0.0f);
            }
            EXPECT_EQ (scope.count(), 0u);
        }
}

} // namespace
