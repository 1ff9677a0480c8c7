// The audio fuzzer's seed corpus, run as a regression: files sox and ffmpeg wrote in every layout
// the import meets, and damaged ones. Each decodes sample for sample as the tool named for it in
// expected.txt does, or is refused with its text and changes nothing.
#include "storage/AudioTestFiles.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <map>

using namespace audio_test_files;

TEST (AudioSeeds, CorpusDecodesAsTheToolsDoOrIsRefused)
{
    const juce::File seeds (VARIRAD_AUDIO_SEEDS);
    const testing_support::ScratchFolder scratch;

    std::map<juce::String, juce::String> expected;
    for (const auto& line : juce::StringArray::fromLines (seeds.getChildFile ("expected.txt").loadFileAsString()))
        if (line.isNotEmpty() && ! line.startsWith ("#"))
            expected[line.upToFirstOccurrenceOf (" ", false, false)] = line.fromFirstOccurrenceOf (" ", false, false).trim();

    auto seedFiles = seeds.findChildFiles (juce::File::findFiles, false, "*.wav;*.aiff;*.aifc");
    ASSERT_EQ (seedFiles.size(), (int) expected.size()) << "every seed needs a line in expected.txt";

    // At the seeds' own rate conversion changes nothing, so every frame can be compared.
    auto processor = testing_support::makePreparedProcessor (8000.0, 512);

    for (const auto& seed : seedFiles)
    {
        SCOPED_TRACE (seed.getFileName());
        ASSERT_EQ (expected.count (seed.getFileName()), 1u);
        const auto& outcome = expected[seed.getFileName()];

        qob::StereoBuffer imported { { 0.5f }, { -0.5f } };
        const auto result = processor->readAudio (seed, imported, 30.0);

        if (outcome != "sox" && outcome != "ffmpeg")
        {
            EXPECT_EQ (result.getErrorMessage(), outcome);
            EXPECT_EQ (imported.left, std::vector<float> { 0.5f });
            EXPECT_EQ (imported.right, std::vector<float> { -0.5f });
            continue;
        }

        EXPECT_TRUE (result.wasOk()) << result.getErrorMessage();
        if (result.failed())
            continue;

        // The tool reads a copy, so the seed folder stays as it is.
        const auto copy = scratch.file (seed.getFileName());
        ASSERT_TRUE (seed.copyFileTo (copy));
        const auto reference = decodeWith (outcome == "sox" ? Tool::sox : Tool::ffmpeg, copy);
        ASSERT_EQ (reference.error, juce::String());
        ASSERT_EQ (reference.rate, 8000.0);
        ASSERT_GT (reference.left.size(), 100u);
        EXPECT_EQ (firstDifference (imported.left, imported.right, reference), -1)
            << "imported " << imported.size() << " frames of " << reference.left.size();
    }
}
