// The factory loaders against the real bridge serving the committed factory library (or a copy
// of it with one file changed): end to end into a user's processor, refusals, and cancellation.
#include "bridge/BridgeProcess.h"
#include "bridge/FactoryTestSupport.h"
#include "bridge/VornTestSupport.h"
#include "storage/AudioTestFiles.h"
#include "support/TestSupport.h"

#include <juce_cryptography/juce_cryptography.h>

#include <gtest/gtest.h>

#include <cmath>

using namespace factory_test;
using testing_support::ScratchFolder;
using vorn_test::BridgeProcess;

namespace
{
// The rate every loader and processor here runs at unless a test passes another; expected lengths
// from the catalogue are scaled from 44.1 kHz frames to it.
constexpr double engineRate = 48000.0;

// A copy of the factory library to damage.
juce::File copyOfFactoryLibrary (const juce::File& home)
{
    const auto copy = home.getChildFile ("Changed Factory");
    // Tests that damage files work on this copy, so the committed library the other tests serve
    // stays intact.
    BridgeProcess::factoryLibrary().copyDirectoryTo (copy);
    return copy;
}

// Changes one audio byte in the middle of a file: same name, same length, another fingerprint.
void touchAudio (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    auto* data = static_cast<char*> (bytes.getData());
    // Flipping the lowest bit of the middle byte keeps name and size, so only a content check can
    // tell the file apart; in a 1000-byte file byte 500 changes.
    data[bytes.getSize() / 2] = (char) (data[bytes.getSize() / 2] ^ 0x01);
    file.replaceWithData (bytes.getData(), bytes.getSize());
}

// Creates and returns the folder so the fixture can build it inside a member initialiser, before
// the environment member points TMPDIR at it.
juce::File madeFolder (const juce::File& folder)
{
    folder.createDirectory();
    return folder;
}

// Only the folder's top level, and only files starting with QOB-; an empty list after a load means
// the loader removed what it downloaded.
std::vector<juce::File> leftovers (const juce::File& temporaryFolder)
{
    std::vector<juce::File> found;
    for (const auto& entry : juce::RangedDirectoryIterator (temporaryFolder, false, "QOB-*", juce::File::findFiles))
        found.push_back (entry.getFile());
    return found;
}

class FactoryLoaders : public ::testing::Test
{
protected:
    // The loaders' temporary files go to the folder the framework reports, kept private here.
    FactoryLoaders() : temporaryFolder (madeFolder (scratch.folder().getChildFile ("tmp"))),
                       environment ("TMPDIR", temporaryFolder.getFullPathName().toStdString()) {}

    // The outcome is shared with the completion so it outlives the loader, which is destroyed on
    // return. EXPECT rather than ASSERT because gtest's fatal assertions only return from void
    // functions; after the 60 s guard the outcome still reports zero calls.
    std::shared_ptr<SoundOutcome> loadSound (const BridgeProcess& bridge, const juce::var& row, double rate = engineRate)
    {
        auto outcome = std::make_shared<SoundOutcome>();
        FactoryLoader loader (row, rate, recordInto (outcome), bridge.bridgeFile());
        EXPECT_TRUE (runMessagesUntil ([&] { return outcome->calls > 0; }));
        return outcome;
    }

    // Same as loadSound for the whole kit, with no catalogue row to pass.
    std::shared_ptr<KitOutcome> loadKit (const BridgeProcess& bridge, double rate = engineRate)
    {
        auto outcome = std::make_shared<KitOutcome>();
        FactoryKitLoader loader (rate, recordKitInto (outcome), bridge.bridgeFile());
        EXPECT_TRUE (runMessagesUntil ([&] { return outcome->calls > 0; }));
        return outcome;
    }

    // Declared first because members initialise in declaration order: the scratch folder must
    // exist to hold tmp, and tmp must exist before TMPDIR names it.
    ScratchFolder scratch;
    juce::File temporaryFolder;
    vorn_test::ScopedEnvironment environment;
};
} // namespace

TEST_F (FactoryLoaders, EveryFactorySoundLoadsIntoTheUserProcessorAndLeavesTheTapeAlone)
{
    BridgeProcess bridge (scratch.folder());
    // Everything below needs the bridge; its output goes into the failure message.
    ASSERT_TRUE (bridge.running()) << bridge.output();

    auto user = testing_support::makePreparedProcessor (engineRate);
    const auto tapeFile = scratch.file ("tape.wav");
    // 24000 frames of 24-bit stereo; the 100-sample offset between channels makes left and right
    // differ, so a swap or overwrite of either would show.
    ASSERT_TRUE (audio_test_files::writeAudio (tapeFile, audio_test_files::Container::wav, 24, 2, engineRate, 24000,
                                               [] (int c, int i) { return 0.25f * std::sin (0.01f * (float) (i + 100 * c)); }));
    ASSERT_TRUE (user->importTape (tapeFile, 1).wasOk());
    // A copy of track 1 before any sound loads; every load below must leave both channels equal to
    // it.
    const auto tapeBefore = user->engine.tracks[1];

    const auto catalogue = factoryCatalogue();
    for (const auto& row : *catalogue.getArray())
    {
        SCOPED_TRACE (row["id"].toString());
        const auto outcome = loadSound (bridge, row);
        // Exactly one completion per load, then a success with data.
        ASSERT_EQ (outcome->calls, 1);
        ASSERT_TRUE (outcome->result.wasOk()) << outcome->result.getErrorMessage();

        const auto generation = user->workstationGeneration.load();
        ASSERT_TRUE (user->loadSoundData (outcome->data).wasOk());
        // Each accepted load advances the generation by exactly one.
        EXPECT_EQ (user->workstationGeneration.load(), generation + 1);

        for (const auto& setting : row["params"].getDynamicObject()->getProperties())
            // Within what the host's normalised 0..1 values carry.
            EXPECT_NEAR (user->value (setting.name.toString().toRawUTF8()), (double) setting.value, 1e-5) << setting.name.toString();

        EXPECT_EQ (user->sampleName, row["source"].toString());

        // The sample is the catalogue's excerpt, at the engine's rate.
        const auto frames = (size_t) (engineRate * std::round ((double) row["duration"] * 44100.0) / 44100.0);
        // Worked: a duration of 0.5 s is 22050 source frames, and 48000 × 22050 / 44100 = 24000
        // engine frames; the size_t cast drops any fraction.
        EXPECT_EQ (user->engine.sample.size(), frames);

        EXPECT_EQ (user->engine.tracks[1].left, tapeBefore.left);
        EXPECT_EQ (user->engine.tracks[1].right, tapeBefore.right);
    }

    // Checked once after every row: no load may leave its download behind.
    EXPECT_TRUE (leftovers (temporaryFolder).empty());
}

TEST_F (FactoryLoaders, TheKitArrivesAsEightEqualSlicesEachEndingInSilence)
{
    BridgeProcess bridge (scratch.folder());
    ASSERT_TRUE (bridge.running()) << bridge.output();

    const auto outcome = loadKit (bridge);
    ASSERT_EQ (outcome->calls, 1);
    ASSERT_TRUE (outcome->result.wasOk()) << outcome->result.getErrorMessage();
    EXPECT_TRUE (leftovers (temporaryFolder).empty());

    const auto& kit = outcome->data;
    // The kit is the eight pads end to end, so its length must divide by eight.
    ASSERT_EQ (kit.size() % 8, 0u);
    const auto slice = kit.size() / 8;

    // Each pad as the plug-in's own import makes it from the committed file.
    auto reference = testing_support::makePreparedProcessor (engineRate);
    size_t longest = 0;
    const auto rows = factoryKitEntries();
    for (int pad = 0; pad < 8; ++pad)
    {
        SCOPED_TRACE (rows[pad]["id"].toString());
        ASSERT_TRUE (reference->importSample (BridgeProcess::factoryLibrary().getChildFile (rows[pad]["source"].toString())).wasOk());
        const auto& expected = reference->engine.sample;
        longest = std::max (longest, expected.size());
        // Each pad needs its whole sample plus at least two frames of silence in its slice.
        ASSERT_LE (expected.size() + 2, slice);

        const auto start = (size_t) pad * slice;
        for (size_t i = 0; i < expected.size(); ++i)
        {
            ASSERT_EQ (kit.left[start + i], expected.left[i]) << i;
            ASSERT_EQ (kit.right[start + i], expected.right[i]) << i;
        }
        // The rest of each slice after the sample must be exact zeros.
        for (auto i = start + expected.size(); i < start + slice; ++i)
        {
            ASSERT_EQ (kit.left[i], 0.0f) << i;
            ASSERT_EQ (kit.right[i], 0.0f) << i;
        }
    }
    // The slice is set by the longest pad: a longest sample of 30000 frames gives 30002-frame
    // slices and a 240016-frame kit.
    EXPECT_EQ (slice, longest + 2);

    auto user = testing_support::makePreparedProcessor (engineRate);
    ASSERT_TRUE (user->installDrumKit (kit, "Factory Drums").wasOk());
    EXPECT_EQ (user->kitName, "Factory Drums");
    // Installing a kit leaves the drumMode parameter at 2.
    EXPECT_EQ (user->value ("drumMode"), 2.0f);
}

TEST_F (FactoryLoaders, ABridgeServingOtherFilesInstallsNothing)
{
    const auto changed = copyOfFactoryLibrary (scratch.folder());
    // Same file, same length, different bytes: the snare must be refused on its content.
    touchAudio (changed.getChildFile ("snare-berg.wav"));

    // The same sound under another file name: its manifest points the asset there.
    changed.getChildFile ("glass-shard.wav").moveFileTo (changed.getChildFile ("glass-shard-2.wav"));
    const auto manifest = changed.getChildFile ("manifest.json");
    manifest.replaceWithText (manifest.loadFileAsString().replace ("\"glass-shard.wav\"", "\"glass-shard-2.wav\""));

    // The bridge is started on the changed copy instead of the committed library.
    BridgeProcess bridge (scratch.folder(), { { changed }, {} });
    ASSERT_TRUE (bridge.running()) << bridge.output();

    for (const auto* id : { "snare-berg", "glass-shard" })
    {
        SCOPED_TRACE (id);
        const auto outcome = loadSound (bridge, catalogueRow (id));
        ASSERT_EQ (outcome->calls, 1);
        // Both the changed bytes and the renamed file get this refusal, and no data reaches the
        // completion.
        EXPECT_EQ (outcome->result.getErrorMessage(), "Factory source differs from this Vorn library; current sound preserved");
        EXPECT_TRUE (outcome->data.isEmpty());
    }

    // The untouched rows still load from the same bridge.
    EXPECT_TRUE (loadSound (bridge, catalogueRow ("kick-circuit"))->result.wasOk());

    const auto kit = loadKit (bridge);
    ASSERT_EQ (kit->calls, 1);
    // The kit is refused as a whole with its own text and an empty buffer.
    EXPECT_EQ (kit->result.getErrorMessage(), "Factory drum source changed; existing kit preserved");
    EXPECT_TRUE (kit->data.empty());
    // Refusals leave no temporary file either.
    EXPECT_TRUE (leftovers (temporaryFolder).empty());
}

TEST_F (FactoryLoaders, TheBridgesOwnRefusalsAndAMissingBridgeReachTheCompletion)
{
    BridgeProcess bridge (scratch.folder());
    ASSERT_TRUE (bridge.running());

    auto unknown = catalogueRow ("vapor-sub").clone();
    // An asset id the library's manifest does not list; the bridge's refusal text reaches the
    // completion unchanged.
    unknown.getDynamicObject()->setProperty ("asset_id", 99);
    const auto refused = loadSound (bridge, unknown);
    EXPECT_EQ (refused->result.getErrorMessage(), "Unknown asset 99 in this Vorn library");

    // No bridge file at all: the client's own text.
    auto outcome = std::make_shared<SoundOutcome>();
    {
        // The braces destroy the loader before the count and text are checked.
        FactoryLoader loader (catalogueRow ("vapor-sub"), engineRate, recordInto (outcome), scratch.file ("none.json"));
        ASSERT_TRUE (runMessagesUntil ([&] { return outcome->calls > 0; }));
    }
    EXPECT_EQ (outcome->result.getErrorMessage().toStdString(), vorn_test::noBridgeText);
    EXPECT_EQ (outcome->calls, 1);
}

TEST_F (FactoryLoaders, ASampleTooLongForTheSamplerIsRefusedEndToEnd)
{
    // A library of one file one frame over the limit, under an asset id its manifest gives it.
    const auto library = scratch.folder().getChildFile ("Long");
    library.createDirectory();
    const auto frames = 88642; // 2.01 s at 44.1 kHz and one frame
    ASSERT_TRUE (audio_test_files::writeAudio (library.getChildFile ("long.wav"), audio_test_files::Container::wav, 16, 1, 44100.0, frames,
                                               [] (int, int i) { return 0.3f * std::sin (0.05f * (float) i); }));
    // The manifest maps asset id 7001 to the long file, so the bridge serves it under that id.
    library.getChildFile ("manifest.json").replaceWithText (R"({ "assets": [ { "asset_id": 7001, "file": "long.wav" } ] })");

    BridgeProcess bridge (scratch.folder(), { { library }, {} });
    ASSERT_TRUE (bridge.running()) << bridge.output();

    juce::FileInputStream in (library.getChildFile ("long.wav"));
    auto row = catalogueRow ("wire-pluck").clone();
    row.getDynamicObject()->setProperty ("asset_id", 7001);
    row.getDynamicObject()->setProperty ("source", "long.wav");
    // The row's fingerprint is the SHA-256 of the file just written, so the load gets past the
    // source check to the length check.
    row.getDynamicObject()->setProperty ("fingerprint", juce::SHA256 (in).toHexString());
    row.getDynamicObject()->setProperty ("duration", (double) frames / 44100.0);

    const auto outcome = loadSound (bridge, row, 44100.0);
    EXPECT_EQ (outcome->result.getErrorMessage(), "Factory sample exceeds2seconds");
    EXPECT_TRUE (outcome->data.isEmpty());

    // The same row with a setting out of range fails on that instead, once the length is fine.
    row.getDynamicObject()->setProperty ("duration", 2.0);
    row["params"].getDynamicObject()->setProperty ("attack", 5.0);
    EXPECT_EQ (loadSound (bridge, row, 44100.0)->result.getErrorMessage(), "Invalid factory setting");
    // Checked after both refused loads.
    EXPECT_TRUE (leftovers (temporaryFolder).empty());
}

TEST_F (FactoryLoaders, DestroyingALoaderDuringASlowDownloadReturnsAtOnceAndPostsNothing)
{
    // 2000 bytes a second: the smallest pad would take many seconds, the longest sound minutes.
    BridgeProcess bridge (scratch.folder(), { {}, { "--throttle", "2000" } });
    ASSERT_TRUE (bridge.running()) << bridge.output();

    struct Case { const char* name; bool kit; const char* prefix; };
    for (const auto& c : { Case { "a sound", false, "QOB-Factory-" }, Case { "the kit", true, "QOB-Kit-" } })
    {
        SCOPED_TRACE (c.name);
        auto sound = std::make_shared<SoundOutcome>();
        auto kit = std::make_shared<KitOutcome>();
        std::unique_ptr<FactoryLoader> soundLoader;
        std::unique_ptr<FactoryKitLoader> kitLoader;

        if (c.kit)
            kitLoader = std::make_unique<FactoryKitLoader> (engineRate, recordKitInto (kit), bridge.bridgeFile());
        else
            soundLoader = std::make_unique<FactoryLoader> (catalogueRow ("wire-pluck"), engineRate, recordInto (sound), bridge.bridgeFile());

        // The download has begun once its file exists.
        ASSERT_TRUE (vorn_test::eventually ([&] { return ! leftovers (temporaryFolder).empty(); }));
        // The prefix shows which loader made the file: QOB-Factory- for a sound, QOB-Kit- for the
        // kit.
        EXPECT_TRUE (leftovers (temporaryFolder).front().getFileName().startsWith (c.prefix));

        // Far less than the transfer would take: the request is aborted, not waited out.
        const auto started = juce::Time::getMillisecondCounterHiRes();
        // Only one of the two pointers is set in each case; resetting the empty one does nothing.
        soundLoader.reset();
        kitLoader.reset();
        // 10 s is well below the transfer time at 2000 bytes a second, so passing it shows the
        // download was cut off rather than finished.
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 10000.0);

        // 100 ms of dispatch gives any completion posted before destruction time to arrive; the
        // counts must stay zero.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
        EXPECT_EQ (sound->calls, 0) << sound->result.getErrorMessage();
        EXPECT_EQ (kit->calls, 0) << kit->result.getErrorMessage();
        // The partly downloaded file is removed as well.
        EXPECT_TRUE (leftovers (temporaryFolder).empty());
    }
}
