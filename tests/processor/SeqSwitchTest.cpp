// Switching the melodic sequencer off in the host leaves no sequenced note hanging.
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace testing_support;

TEST (SeqSwitch, SwitchingSequenceOffReleasesTheSequencedNote)
{
    auto p = makePreparedProcessor();
    {
        const std::lock_guard<std::mutex> lock (p->engineLock);
        p->engine.melodyOn.fill (false);
        p->engine.melodyOn[0] = true;
        p->engine.melodyNote[0] = 72;
        p->engine.playing = true;
    }
    p->setParameter ("seqType", 0.0f);
    p->setParameter ("seqGate", 0.95f);
    p->setParameter ("sequence", 1.0f);
    runSilentBlocks (*p, 1, 64);

    const auto sounding = [&p] {
        for (const auto& v : p->engine.voices)
            if (v.active && v.note == 72 && ! v.releasing)
                return true;
        return false;
    };
    ASSERT_TRUE (sounding()) << "step 0 plays its note on the first sample";
    ASSERT_EQ (p->engine.sequenceNote, 72);

    p->setParameter ("sequence", 0.0f);
    runSilentBlocks (*p, 1, 64);
    EXPECT_FALSE (sounding());

    // Switching it back on plays nothing by itself until the clock reaches a step again.
    p->setParameter ("sequence", 1.0f);
    runSilentBlocks (*p, 1, 64);
    EXPECT_FALSE (sounding());
}
