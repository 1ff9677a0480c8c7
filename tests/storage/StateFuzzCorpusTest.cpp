// The state fuzzer's inputs, replayed with every costly check on: its seeds, and the corpus it
// kept (tools/state-fuzz/corpus), which holds the inputs that reached new code and those that
// once broke it.
#include "storage/StateFuzzHarness.h"

#include <gtest/gtest.h>

namespace
{
state_fuzz::Harness thoroughHarness()
{
    state_fuzz::Harness harness;
    harness.fullCompareEvery = 1;
    harness.roundTripEvery = 1;
    return harness;
}
} // namespace

TEST (StateFuzzCorpus, SeedsPassEveryCheck)
{
    auto harness = thoroughHarness();
    for (const auto& seed : state_fuzz::seedInputs())
    {
        SCOPED_TRACE (seed.name);
        const auto* bytes = static_cast<const std::uint8_t*> (seed.input.getData());
        EXPECT_EQ (harness.run (bytes, seed.input.getSize()), "");
        if (seed.accepted.has_value())
        {
            EXPECT_EQ (harness.lastAccepted, *seed.accepted);
        }
    }
}

TEST (StateFuzzCorpus, KeptInputsPassEveryCheck)
{
    const juce::File corpus (VARIRAD_STATE_FUZZ_CORPUS);
    const auto files = corpus.findChildFiles (juce::File::findFiles, false);
    ASSERT_GE (files.size(), 20) << corpus.getFullPathName();

    auto harness = thoroughHarness();
    int accepted = 0;
    for (const auto& file : files)
    {
        SCOPED_TRACE (file.getFileName());
        juce::MemoryBlock input;
        ASSERT_TRUE (file.loadFileAsData (input));
        EXPECT_EQ (harness.run (static_cast<const std::uint8_t*> (input.getData()), input.getSize()), "");
        accepted += harness.lastAccepted ? 1 : 0;
    }
    // The corpus reaches past the checks into the instrument, not only into refusals.
    EXPECT_GT (accepted, 0);
}
