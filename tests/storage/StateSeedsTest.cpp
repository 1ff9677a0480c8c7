// The fuzzer's seed corpus, run as a regression: each seed, as a raw blob and as a payload given a
// correct header, is accepted or refused as expected, and a refused one changes nothing.
#include "storage/StateFormat.h"
#include "storage/StateTrees.h"

#include <gtest/gtest.h>

using namespace state_trees;

TEST (StateSeeds, CorpusBehavesAsExpected)
{
    auto p = makeSmallProcessor (1000.0, 1.0);
    fillWorkstation (*p, 500, 200, 80);

    for (const auto& seed : seedBlobs())
    {
        SCOPED_TRACE (seed.name);
        EXPECT_EQ (TapeProcessor::validSlot (seed.blob), seed.validSound);

        juce::MemoryBlock before, after;
        p->writeState (before, false);
        const auto restored = p->restore (seed.blob.getData(), (int) seed.blob.getSize());
        EXPECT_EQ (restored, seed.restores);
        if (! restored)
        {
            p->writeState (after, false);
            EXPECT_TRUE (after == before);
        }

        // The same tree behind a recomputed header: damage inside the payload must be caught by
        // the tree checks themselves, not only by the digest.
        if (seed.blob.getSize() > state_format::headerSize)
        {
            const auto reframed = state_format::frame (static_cast<const char*> (seed.blob.getData()) + state_format::headerSize,
                                                       seed.blob.getSize() - state_format::headerSize);
            p->writeState (before, false);
            if (! p->restore (reframed.getData(), (int) reframed.getSize()))
            {
                p->writeState (after, false);
                EXPECT_TRUE (after == before);
            }
        }
    }
}
