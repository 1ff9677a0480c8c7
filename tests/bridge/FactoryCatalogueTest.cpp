// The built-in catalogue against the factory library the bridge serves: every row must find its
// file, byte for byte, under the asset id the library's manifest gives it.
#include "bridge/BridgeProcess.h"
#include "bridge/FactoryTestSupport.h"
#include "storage/AudioTestFiles.h"
#include "support/TestSupport.h"

#include <juce_cryptography/juce_cryptography.h>

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace
{
// The file is hashed as a stream, so the whole sound is never held in memory.
juce::String sha256Of (const juce::File& file)
{
    juce::FileInputStream in (file);
    return juce::SHA256 (in).toHexString();
}
} // namespace

// Checks that there are 16 rows with distinct ids and sources, that each file's hash equals the
// row's fingerprint, that exactly one manifest entry names each file with the same asset id, and
// that each file is 44.1 kHz and long enough for the row's duration.
TEST (FactoryCatalogue, EveryRowNamesACommittedFileByItsFingerprintAndManifestId)
{
    const auto library = vorn_test::BridgeProcess::factoryLibrary();
    const auto manifest = juce::JSON::parse (library.getChildFile ("manifest.json"));
    ASSERT_TRUE (manifest["assets"].isArray());

    const auto catalogue = factoryCatalogue();
    ASSERT_TRUE (catalogue.isArray());
    ASSERT_EQ (catalogue.size(), 16);

    std::set<juce::String> ids, sources;
    for (const auto& row : *catalogue.getArray())
    {
        SCOPED_TRACE (row["id"].toString());
        ids.insert (row["id"].toString());
        sources.insert (row["source"].toString());

        const auto file = library.getChildFile (row["source"].toString());
        ASSERT_TRUE (file.existsAsFile());
        EXPECT_EQ (sha256Of (file), row["fingerprint"].toString());

        int listed = 0;
        for (const auto& entry : *manifest["assets"].getArray())
            if (entry["file"].toString() == row["source"].toString())
            {
                ++listed;
                // Both sides are cast to 64-bit integers, so the ids compare equal whatever
                // numeric type the JSON parser chose.
                EXPECT_EQ ((juce::int64) entry["asset_id"], (juce::int64) row["asset_id"]);
            }
        EXPECT_EQ (listed, 1);

        // The excerpt the row asks for must fit in the file.
        const auto audio = audio_test_files::readAudio (file);
        ASSERT_TRUE (audio.ok);
        EXPECT_EQ (audio.rate, 44100.0);
        // The duration in seconds is rounded to frames, so 1.5 s needs at least 66150 frames.
        EXPECT_GE ((double) audio.frames, std::round ((double) row["duration"] * 44100.0));
    }
    EXPECT_EQ (ids.size(), 16u);
    EXPECT_EQ (sources.size(), 16u);
    // The manifest lists nothing beyond the sixteen catalogue files.
    EXPECT_EQ (manifest["assets"].size(), 16);
}

// The kit's pad order is fixed by the catalogue, and every pad must be a drum.
TEST (FactoryCatalogue, KitEntriesAreTheEightDrumsInPadOrder)
{
    const auto kit = factoryKitEntries();
    ASSERT_EQ (kit.size(), 8);

    const char* const padOrder[] = { "kick-circuit", "snare-berg", "hat-closed", "clap-copper",
                                     "kick-backroom", "perc-molecule", "hat-open-dust", "cymbal-cinch" };
    for (int pad = 0; pad < 8; ++pad)
    {
        SCOPED_TRACE (pad);
        EXPECT_EQ (kit[pad]["id"].toString(), padOrder[pad]);
        EXPECT_EQ (kit[pad]["category"].toString(), "drums");
    }
}

#ifdef FACTORY_SOUNDS_BINARY
// The test is built only when the generator's path is defined.
TEST (FactoryCatalogue, TheGeneratorWritesTheCommittedLibraryByteForByte)
{
    // Whoever changes a sound's synthesis must commit the files (and fingerprints) it makes.
    const testing_support::ScratchFolder scratch;
    juce::ChildProcess generator;
    ASSERT_TRUE (generator.start (juce::StringArray { FACTORY_SOUNDS_BINARY, scratch.folder().getFullPathName() }));
    // Reading the output to its end keeps the generator from blocking on a full pipe.
    generator.readAllProcessOutput();
    ASSERT_TRUE (generator.waitForProcessToFinish (120000));
    ASSERT_EQ (generator.getExitCode(), 0u);

    const auto committed = vorn_test::BridgeProcess::factoryLibrary();
    int compared = 0;
    // Only files in the committed folder are compared; the count below fixes that folder at
    // seventeen files.
    for (const auto& entry : juce::RangedDirectoryIterator (committed, false, "*", juce::File::findFiles))
    {
        SCOPED_TRACE (entry.getFile().getFileName());
        const auto written = scratch.file (entry.getFile().getFileName());
        ASSERT_TRUE (written.existsAsFile());
        EXPECT_TRUE (written.hasIdenticalContentTo (entry.getFile()));
        ++compared;
    }
    EXPECT_EQ (compared, 17); // sixteen sounds and the manifest
}
#endif
