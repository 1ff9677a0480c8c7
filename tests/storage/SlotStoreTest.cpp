// The eight patch slots and the drum kit.
#include "storage/StateTrees.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace state_trees;

// Exercises the eight patch slots and the drum kit install on a small prepared processor.
// storeSlot captures the current sound into a slot and makes it active, recallSlot restores from
// the slot's bytes, and installDrumKit checks a kit before changing anything. Each refusal must
// leave activeSlot, statusText and the engine state as they were. Each success must set its status
// message, and a kit install must also raise workstationGeneration by one.
TEST (SlotStore, NamesAreTrimmedCutAndDefaulted)
{
    auto p = makeSmallProcessor (8000.0, 1.0);
    fillWorkstation (*p, 100, 64, 16);

    const juce::String hundred = juce::String::repeatedString ("abcdefghij", 10);
    struct Case
    {
        int index;
        juce::String name, stored;
    };
    // Names are trimmed before they are cut: two spaces plus the 100-character string stores its
    // first 80 characters. A name that is empty or all whitespace falls back to the default.
    const Case cases[] = {
        { 0, "  Lead \t", "Lead" },
        { 1, "     ", "QOB Sound" },
        { 2, "", "QOB Sound" },
        { 7, hundred, hundred.substring (0, 80) },
        { 3, "  " + hundred, hundred.substring (0, 80) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto result = p->storeSlot (c.index, c.name);
        ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
        EXPECT_EQ (p->slots[(size_t) c.index].name, c.stored);
        EXPECT_EQ (p->activeSlot, c.index);
        // The status counts from 1, so index 7 reports slot 8.
        EXPECT_EQ (p->statusText, "Stored sound in slot " + juce::String (c.index + 1));
        EXPECT_TRUE (TapeProcessor::validSlot (p->slots[(size_t) c.index].data));

        // Whatever name a slot can be given, the project holding it loads again.
        juce::MemoryBlock project;
        p->getStateInformation (project);
        auto reopened = makeSmallProcessor (8000.0, 1.0);
        // This round trip goes through the whole project state, so every stored name, including
        // 80-character and default ones, must survive save and restore.
        ASSERT_TRUE (reopened->restore (project.getData(), (int) project.getSize()));
        EXPECT_EQ (reopened->slots[(size_t) c.index].name, c.stored);
        EXPECT_TRUE (reopened->slots[(size_t) c.index].data == p->slots[(size_t) c.index].data);
    }
}

TEST (SlotStore, RecallBringsBackTheStoredSound)
{
    auto p = makeSmallProcessor (8000.0, 2.0);
    fillWorkstation (*p, 500, 128, 16);
    p->setParameter ("tone", 0.2f);
    p->setParameter ("tempo", 90.0f);
    ASSERT_TRUE (p->storeSlot (3, "Warm").wasOk());
    // A copy of the sample taken at store time, compared after the recall.
    const auto stored = p->engine.sample.left;

    p->setParameter ("tone", 0.8f);
    p->setParameter ("tempo", 150.0f);
    {
        const std::lock_guard<std::mutex> lock (p->engineLock);
        // The sample is replaced under engineLock, so the recall has to bring the stored audio
        // back rather than find it still there.
        p->engine.sample.left.assign (10, 0.5f);
        p->engine.sample.right.assign (10, 0.5f);
    }
    p->activeSlot = 0;
    const auto slotBytes = p->slots[3].data;

    const auto result = p->recallSlot (3);
    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
    EXPECT_EQ (p->statusText, "Recalled slot 4 / Warm");
    EXPECT_EQ (p->activeSlot, 3);
    EXPECT_NEAR (p->value ("tone"), 0.2f, 1.0e-6f);
    EXPECT_NEAR (p->value ("tempo"), 150.0f, 1.0e-4f); // the workstation's tempo stays
    EXPECT_EQ (p->engine.sample.left, stored);
    EXPECT_TRUE (p->slots[3].data == slotBytes); // recalling never changes the slot
}

TEST (SlotStore, RefusalsLeaveActiveSlotAlone)
{
    auto p = makeSmallProcessor (8000.0, 1.0);
    fillWorkstation (*p, 10, 64, 16);
    ASSERT_TRUE (p->storeSlot (5, "Kept").wasOk());
    {
        const std::lock_guard<std::mutex> lock (p->engineLock);
        // Slot 6 gets bytes that begin like a blob but hold nothing valid. It must fail the
        // validity check with the invalid-sound message, not the empty-slot one.
        p->slots[6] = { "Broken", juce::MemoryBlock ("ZIVIZOV1 and then nothing useful at all, but long enough", 56) };
    }

    struct Case
    {
        int index;
        const char* message;
    };
    // Slot 0 was never stored, and -1 and 8 lie outside the eight slots; all three give the
    // empty-slot message.
    const Case cases[] = {
        { 0, "Empty slot. Store a sound here first." },
        { -1, "Empty slot. Store a sound here first." },
        { 8, "Empty slot. Store a sound here first." },
        { 6, "Invalid sound; current tape preserved" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.index);
        // statusText is reset each round, so a refusal that touched it would show.
        p->statusText = "before";
        EXPECT_EQ (p->recallSlot (c.index).getErrorMessage(), c.message);
        EXPECT_EQ (p->activeSlot, 5);
        EXPECT_EQ (p->statusText, "before");
    }

    EXPECT_EQ (p->storeSlot (8, "x").getErrorMessage(), "Start audio and choose a slot");
    EXPECT_EQ (p->storeSlot (-1, "x").getErrorMessage(), "Start audio and choose a slot");
    // The processor was never prepared, so even a valid index is refused and slot 0 stays empty.
    auto unprepared = std::make_unique<TapeProcessor>();
    EXPECT_EQ (unprepared->storeSlot (0, "x").getErrorMessage(), "Start audio and choose a slot");
    EXPECT_TRUE (unprepared->slots[0].data.isEmpty());
}

TEST (SlotStore, DrumKitChecks)
{
    auto kitOf = [] (size_t left, size_t right, float value = 0.1f) {
        qob::StereoBuffer kit;
        kit.left.assign (left, value);
        kit.right.assign (right, value);
        return kit;
    };

    struct Case
    {
        const char* name;
        qob::StereoBuffer kit;
        juce::String kitName;
        const char* message; // null: installed
    };
    // Frame counts accepted here are 16 and 16 s at 8000 Hz (128000). 8 frames past that, 8, 15,
    // 17 and unequal channels are refused. Values of ±32 pass, while NaN and -33 get the separate
    // audio message, and an 81-character name is refused.
    const Case cases[] = {
        { "16 frames", kitOf (16, 16), "Sixteen", nullptr },
        { "15 frames", kitOf (15, 15), "x", "Invalid drum kit" },
        { "17 frames", kitOf (17, 17), "x", "Invalid drum kit" },
        { "8 frames", kitOf (8, 8), "x", "Invalid drum kit" },
        { "channels differ", kitOf (16, 24), "x", "Invalid drum kit" },
        { "longer than 16 s", kitOf (8000 * 16 + 8, 8000 * 16 + 8), "x", "Invalid drum kit" },
        { "16 s exactly", kitOf (8000 * 16, 8000 * 16), "Long", nullptr },
        { "name of 81", kitOf (16, 16), juce::String::repeatedString ("n", 81), "Invalid drum kit" },
        { "NaN", kitOf (16, 16, std::nanf ("")), "x", "Invalid drum kit audio" },
        { "33.0", kitOf (16, 16, -33.0f), "x", "Invalid drum kit audio" },
        { "32.0", kitOf (16, 16, 32.0f), "Loud", nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto p = makeSmallProcessor (8000.0, 1.0);
        // Pitch, gain and pad 3 start away from their reset values. A success then shows drumMode
        // 2, pitch 0, gain 0.7 and pad 3 off, and a failure shows them untouched.
        p->setParameter ("drumPitch", 5.0f);
        p->setParameter ("drumGain", 0.2f);
        p->statusText = "before";
        {
            const std::lock_guard<std::mutex> lock (p->engineLock);
            p->engine.pads[3].active = true;
        }
        const auto frames = c.kit.size();
        // A successful install raises the generation by exactly one.
        const auto generation = p->workstationGeneration.load();

        const auto result = p->installDrumKit (c.kit, c.kitName);
        if (c.message == nullptr)
        {
            ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
            EXPECT_EQ (p->engine.kit.size(), frames);
            EXPECT_EQ (p->kitName, c.kitName);
            EXPECT_EQ (p->value ("drumMode"), 2.0f);
            EXPECT_EQ (p->value ("drumPitch"), 0.0f);
            EXPECT_NEAR (p->value ("drumGain"), 0.7f, 1.0e-6f);
            EXPECT_FALSE (p->engine.pads[3].active);
            EXPECT_EQ (p->statusText, "Factory Drums loaded / eight pads ready. Vuda preserved.");
            EXPECT_EQ (p->workstationGeneration.load(), generation + 1);
        }
        else
        {
            EXPECT_EQ (result.getErrorMessage(), c.message);
            EXPECT_TRUE (p->engine.kit.empty());
            EXPECT_EQ (p->kitName, "No kit loaded");
            EXPECT_EQ (p->value ("drumPitch"), 5.0f);
            EXPECT_EQ (p->statusText, "before");
        }
    }
}
