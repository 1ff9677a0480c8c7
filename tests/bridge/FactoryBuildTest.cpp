// Building a factory sound or kit from downloaded files: the length limits at their exact edges
// and the checks of a row's settings. Files are written by sox, as a library would hold them.
#include "bridge/FactoryTestSupport.h"
#include "processor/TapeProcessor.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using testing_support::ScratchFolder;

namespace
{
// The same rate is given to sox, the builders and the processors, so one frame in a file is one
// frame in the engine.
constexpr double rate = 44100.0;

// A mono 16-bit file of exactly `frames` frames at the engine's rate, so frames stay frames.
juce::File soxTone (const ScratchFolder& scratch, const juce::String& name, int frames)
{
    const auto file = scratch.file (name);
    juce::ChildProcess sox;
    // The rate goes on the null input too, or "N samples" would count at its default rate.
    const bool ran = sox.start (juce::StringArray { "sox", "-r", "44100", "-n", "-r", "44100", "-c", "1", "-b", "16", file.getFullPathName(),
                                                    "synth", juce::String (frames) + "s", "sine", "220", "vol", "0.5" })
                     && sox.waitForProcessToFinish (60000) && sox.getExitCode() == 0;
    // A failed or missing sox returns an empty File, which the callers' existsAsFile assertions
    // catch.
    return ran ? file : juce::File();
}

// The row is cloned so that replacing its params leaves the var returned by catalogueRow
// unchanged.
juce::var rowWithParams (const juce::var& params)
{
    auto row = factory_test::catalogueRow ("pocket-kalimba").clone();
    row.getDynamicObject()->setProperty ("params", params);
    return row;
}

// Properties are set in list order, so a repeated id keeps its last value.
juce::var paramsOf (std::initializer_list<std::pair<const char*, juce::var>> values)
{
    auto* object = new juce::DynamicObject();
    for (const auto& [id, value] : values)
        object->setProperty (id, value);
    return juce::var (object);
}
} // namespace

// Three lengths are tried: exactly the limit and one frame over it, which show the limit is exact,
// and a single frame, which shows any non-empty sample is accepted.
TEST (FactoryBuild, ASingleSampleMayLastTwoPointZeroOneSecondsToTheFrame)
{
    const ScratchFolder scratch;
    const auto limit = 88641; // 2.01 s at 44.1 kHz, to the frame
    const auto row = factory_test::catalogueRow ("wire-pluck");

    struct Case { int frames; bool accepted; };
    for (const auto& c : { Case { limit, true }, Case { limit + 1, false }, Case { 1, true } })
    {
        SCOPED_TRACE (c.frames);
        const auto file = soxTone (scratch, "single-" + juce::String (c.frames) + ".wav", c.frames);
        ASSERT_TRUE (file.existsAsFile());

        juce::MemoryBlock sound;
        const auto result = makeFactorySound (file, row, rate, sound);
        if (c.accepted)
        {
            ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
            // validSlot checks that the built block is one the processor accepts as a sound.
            EXPECT_TRUE (TapeProcessor::validSlot (sound));
        }
        else
        {
            EXPECT_EQ (result.getErrorMessage(), "Factory sample exceeds2seconds");
            EXPECT_TRUE (sound.isEmpty());
        }
    }
}

// Pads must be 2 to 88200 frames (the floor of 2 × 44100); 1 and 88201 are refused. Each case sits
// on a different pad, and the trace shows the pad number counted from one.
TEST (FactoryBuild, KitPadsMustLastTwoFramesToTwoSeconds)
{
    const ScratchFolder scratch;
    const auto longest = (int) std::floor (2.0 * rate);
    const auto normal = soxTone (scratch, "pad.wav", 1000);
    ASSERT_TRUE (normal.existsAsFile());

    struct Case { int frames; int pad; const char* error; };
    const std::vector<Case> cases = {
        { 2,           0, nullptr },
        { longest,     7, nullptr },
        { 1,           3, "Invalid factory drum length" },
        { longest + 1, 5, "Invalid factory drum length" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.frames) + " frames on pad " + juce::String (c.pad + 1));
        // The seven other pads hold the same 1000-frame tone.
        std::vector<juce::File> pads (8, normal);
        pads[(size_t) c.pad] = soxTone (scratch, "pad-" + juce::String (c.frames) + ".wav", c.frames);

        qob::StereoBuffer kit;
        const auto result = makeFactoryKit (pads, rate, kit);
        if (c.error != nullptr)
        {
            EXPECT_EQ (result.getErrorMessage(), c.error);
            EXPECT_TRUE (kit.empty());
            continue;
        }

        ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
        // The test expects each pad to take the longest pad's length plus 2 frames. With 2 frames
        // on one pad, the longest is the 1000-frame tone, so each pad takes 1002 frames and the
        // kit 8016; in the longest case each takes 88202 and the kit 705616.
        const auto slice = (size_t) std::max (c.frames, 1000) + 2;
        EXPECT_EQ (kit.size(), 8 * slice);

        // A kit as long as the longest pad allows is 16 frames too long for the kit installer.
        auto p = testing_support::makePreparedProcessor (rate);
        const auto installed = p->installDrumKit (kit, "Factory Drums");
        if (c.frames == longest)
            EXPECT_EQ (installed.getErrorMessage(), "Invalid drum kit");
        else
            EXPECT_TRUE (installed.wasOk()) << installed.getErrorMessage();
    }
}

// A row's params must be an object, or the build fails with "Missing factory settings". Each value
// in it must be a finite number under a known id within its range, or the build fails with
// "Invalid factory setting"; both range ends count as inside.
TEST (FactoryBuild, EveryFactorySettingMustBeAKnownParameterWithinItsRange)
{
    const ScratchFolder scratch;
    const auto file = soxTone (scratch, "tone.wav", 4410);
    ASSERT_TRUE (file.existsAsFile());
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const auto inf = std::numeric_limits<double>::infinity();

    struct Case { const char* name; juce::var params; const char* error; };
    const std::vector<Case> cases = {
        { "the range ends themselves",  paramsOf ({ { "attack", 0.001 }, { "release", 5.0 }, { "tone", 0 }, { "playMode", 2 } }), nullptr },
        { "an unknown parameter",       paramsOf ({ { "tone", 0.5 }, { "sparkle", 0.5 } }),            "Invalid factory setting" },
        { "attack below its range",     paramsOf ({ { "attack", 0.0 } }),                              "Invalid factory setting" },
        { "attack above its range",     paramsOf ({ { "attack", 2.5 } }),                              "Invalid factory setting" },
        { "a choice past its last",     paramsOf ({ { "playMode", 3 } }),                              "Invalid factory setting" },
        { "not a number",               paramsOf ({ { "tone", nan } }),                                "Invalid factory setting" },
        { "an infinite value",          paramsOf ({ { "release", inf } }),                             "Invalid factory setting" },
        { "a value as text",            paramsOf ({ { "tone", "0.5" } }),                              "Invalid factory setting" },
        { "a value as a list",          paramsOf ({ { "tone", juce::Array<juce::var> { 0.5 } } }),     "Invalid factory setting" },
        { "no settings at all",         juce::var(),                                                   "Missing factory settings" },
        { "settings as a list",         juce::Array<juce::var> { 1, 2 },                               "Missing factory settings" },
        { "settings as text",           "tone=0.5",                                                    "Missing factory settings" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::MemoryBlock sound;
        const auto result = makeFactorySound (file, rowWithParams (c.params), rate, sound);
        // Only the first case is accepted, so the values checked below are that case's.
        if (c.error == nullptr)
        {
            ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();

            // The settings arrive in a user's processor exactly as the row gives them.
            auto p = testing_support::makePreparedProcessor (rate);
            ASSERT_TRUE (p->loadSoundData (sound).wasOk());
            EXPECT_FLOAT_EQ (p->value ("attack"), 0.001f);
            EXPECT_FLOAT_EQ (p->value ("release"), 5.0f);
            EXPECT_FLOAT_EQ (p->value ("tone"), 0.0f);
            EXPECT_FLOAT_EQ (p->value ("playMode"), 2.0f);
            // The sample name comes from the row, not from the downloaded file's name "tone.wav".
            EXPECT_EQ (p->sampleName, "pocket-kalimba.wav");
        }
        else
        {
            EXPECT_EQ (result.getErrorMessage(), c.error);
            // A refused row leaves the output block empty.
            EXPECT_TRUE (sound.isEmpty());
        }
    }
}

// An unreadable file fails both builders with the same import message; for the kit, all eight pads
// are that file.
TEST (FactoryBuild, AFileThatIsNoAudioFailsWithTheImportMessage)
{
    const ScratchFolder scratch;
    const auto junk = scratch.file ("junk.wav");
    junk.replaceWithText ("this is not a WAV file");

    juce::MemoryBlock sound;
    EXPECT_EQ (makeFactorySound (junk, factory_test::catalogueRow ("dust-click"), rate, sound).getErrorMessage(),
               "Choose a readable WAV or AIFF file.");

    qob::StereoBuffer kit;
    EXPECT_EQ (makeFactoryKit (std::vector<juce::File> (8, junk), rate, kit).getErrorMessage(),
               "Choose a readable WAV or AIFF file.");
}
