// Replays the answer fuzzer's kept inputs: every answer the fuzzer was seeded with or once
// tripped over must keep every property the fuzzer checks.
#include "bridge/VornAnswerChecks.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

TEST (VornAnswerCorpus, EveryKeptAnswerKeepsTheProperties)
{
    const juce::File corpus (VORN_ANSWER_CORPUS);
    const auto files = corpus.findChildFiles (juce::File::findFiles, false);

    ASSERT_GE (files.size(), 20) << "the kept answers are missing from " << corpus.getFullPathName();

    for (const auto& file : files)
    {
        SCOPED_TRACE (file.getFileName());

        juce::MemoryBlock input;
        ASSERT_TRUE (file.loadFileAsData (input));

        // Every way the answer can arrive and be read, not only the one its selector names.
        for (int selector = 0; selector < 32; ++selector)
        {
            SCOPED_TRACE (selector);

            auto bytes = input;

            if (bytes.getSize() > 0)
                bytes[0] = static_cast<char> (selector);

            const auto broken = vorn_answer_checks::check (static_cast<const uint8_t*> (bytes.getData()), bytes.getSize());
            EXPECT_EQ (broken, "");

            if (! broken.empty())
                break;   // one report per answer is enough
        }
    }
}
