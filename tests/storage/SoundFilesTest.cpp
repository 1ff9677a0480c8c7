// Sounds: the sample and the sound parameters, recalled without touching the workstation.
#include "storage/StateFormat.h"
#include "storage/StateTrees.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

using namespace state_trees;
using testing_support::ScratchFolder;
using testing_support::stateOf;

namespace
{
// Tests sounds, meaning the sample plus the thirty parameters in soundIds, apart from the
// workstation. A sound captured from one processor and loaded into another must change exactly
// those parameters and the sample, and leave tape, kit, drum steps and every other parameter
// alone. Further tests cover resampling a stored sample to a new rate, the 64 MiB file limit, and
// blobs refused without any change. The last test checks that save writes the same bytes
// captureSound produces.
const std::set<juce::String> soundIds { "sound", "tone", "shape", "attack", "release", "instGain", "drive", "delay",
                                        "feedback", "reverb", "macro3", "macro4", "decay", "sustainLevel", "fxType",
                                        "fxA", "fxB", "fxC", "fxMix", "fxRoute", "modType", "modRate", "modDepth",
                                        "modTarget", "gravity", "playMode", "sampleStart", "sampleEnd", "sampleLoop",
                                        "sampleReverse" };

// Keeps only the parameters that are RangedAudioParameter, since the tests need paramID and
// convertFrom0to1; any other kind is skipped.
std::vector<juce::RangedAudioParameter*> allParameters (TapeProcessor& p)
{
    std::vector<juce::RangedAudioParameter*> out;
    for (auto* parameter : p.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            out.push_back (ranged);
    return out;
}

// Sets every parameter to the given normalised position (snapped to legal values).
void setAll (TapeProcessor& p, float normalised)
{
    // Because values land on legal steps, later checks compare against convertFrom0to1 of the
    // position rather than the raw number.
    for (auto* parameter : allParameters (p))
        parameter->setValueNotifyingHost (normalised);
}

// A valid sound blob of exactly `total` bytes (at least 16 MiB): the sound's tree with a
// padding property. A binary of n >= 2^24 bytes costs its name, a 5-byte length, a marker and n.
juce::MemoryBlock soundOfSize (TapeProcessor& p, size_t total)
{
    auto tree = soundTree (p);
    juce::MemoryOutputStream bare;
    tree.writeToStream (bare);
    // The overhead subtracted is 48 bytes of framing (the length field holds size minus 48), the
    // unpadded tree, the name with its terminating zero (sizeof gives 8), then the 5-byte length
    // and the marker. The subtraction is in size_t, so total must exceed that overhead.
    const auto padding = total - 48 - bare.getDataSize() - sizeof ("padding") - 5 - 1;

    tree.setProperty ("padding", juce::MemoryBlock (padding, true), nullptr);
    juce::MemoryOutputStream payload (total);
    tree.writeToStream (payload);
    return state_format::frame (payload.getData(), payload.getDataSize());
}
} // namespace

// Checks that isSoundParameter picks exactly the ids in soundIds; a missing or an extra id fails
// the set comparison.
TEST (SoundFiles, SoundParametersAreExactlyTheThirty)
{
    auto p = makeSmallProcessor (1000.0, 1.0);
    std::set<juce::String> chosen;
    for (auto* parameter : allParameters (*p))
        if (TapeProcessor::isSoundParameter (parameter->paramID))
            chosen.insert (parameter->paramID);
    EXPECT_EQ (chosen, soundIds);
}

TEST (SoundFiles, RecallReplacesSampleAndSoundParametersOnly)
{
    auto donor = makeSmallProcessor (8000.0, 2.0);
    fillWorkstation (*donor, 100, 640, 16);
    donor->sampleName = "Donor sample";
    // The donor is set to 0.25 and the target to 0.75, so each parameter shows which side its
    // value came from.
    setAll (*donor, 0.25f);
    juce::MemoryBlock sound;
    donor->captureSound (sound);

    auto p = makeSmallProcessor (8000.0, 2.0);
    fillWorkstation (*p, 3000, 50, 80);
    setAll (*p, 0.75f);
    {
        const std::lock_guard<std::mutex> lock (p->engineLock);
        // A distinct 50-frame sample on the target, so a load that kept it fails the sample
        // comparison.
        p->engine.sample.left.assign (50, 0.9f);
    }
    const auto tape = p->engine.tracks[0].left;
    const auto kit = p->engine.kit.left;
    const auto steps = p->engine.drumSteps;
    const auto generation = p->workstationGeneration.load();

    const auto result = p->loadSoundData (sound);
    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
    EXPECT_EQ (p->statusText, "Sound recalled. Vuda preserved.");
    EXPECT_EQ (p->workstationGeneration.load(), generation + 1);

    for (auto* parameter : allParameters (*p))
    {
        const auto& id = parameter->paramID;
        SCOPED_TRACE (id);
        // Sound parameters must match the donor, and the rest keep the target's 0.75 mapped to its
        // real range. The tolerance grows with the value, so wide ranges are compared relatively.
        const auto expected = soundIds.count (id) > 0 ? donor->value (id.toRawUTF8()) : parameter->convertFrom0to1 (0.75f);
        EXPECT_NEAR (p->value (id.toRawUTF8()), expected, 1.0e-4f * (1.0f + std::abs (expected)));
    }

    EXPECT_EQ (p->engine.sample.left, donor->engine.sample.left);
    EXPECT_EQ (p->engine.sample.right, donor->engine.sample.right);
    // Tape, kit, drum steps and the track length of 3000 must all be as they were before the load.
    EXPECT_EQ (p->sampleName, "Donor sample");
    EXPECT_EQ (p->engine.tracks[0].left, tape);
    EXPECT_EQ (p->engine.kit.left, kit);
    EXPECT_EQ (p->engine.drumSteps, steps);
    EXPECT_EQ (p->engine.trackLength[0], 3000);
}

// Saved at 44.1 kHz and recalled at 96 kHz, a 441 Hz sine is still a 441 Hz sine.
TEST (SoundFiles, SoundKeepsItsPitchAtAnotherRate)
{
    ScratchFolder scratch;
    auto source = makeSmallProcessor (44100.0, 1.0);
    constexpr double twoPi = 6.283185307179586;
    {
        const std::lock_guard<std::mutex> lock (source->engineLock);
        // 44000 frames is just under a second at 44.1 kHz, with 100 frames per period of the 441
        // Hz sine.
        source->engine.sample.resize (44000);
        for (size_t i = 0; i < 44000; ++i)
            source->engine.sample.left[i] = source->engine.sample.right[i] = (float) std::sin (twoPi * 441.0 * (double) i / 44100.0);
    }
    const auto file = scratch.file ("Sine.deroraza");
    ASSERT_TRUE (source->saveSound (file).wasOk());
    EXPECT_EQ (source->statusText, "Sound saved with sample");

    auto p = makeSmallProcessor (96000.0, 1.0);
    const auto result = p->loadSound (file);
    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();

    const auto& sample = p->engine.sample;
    ASSERT_EQ (sample.size(), 95782u); // (int) (44000 x 96000 / 44100)
    // Up to the last stored frame (past it the last value holds), a linear interpolation of 100
    // samples per period errs by at most 1 - cos (pi / 100), about 0.0005.
    double worst = 0.0;
    // Output frame i maps back to source position i × 44100 / 96000. The loop stops once that
    // passes the last stored frame, 43999, which happens after i = 95779.
    for (size_t i = 0; (double) i * 44100.0 / 96000.0 <= 43999.0; ++i)
        worst = std::max (worst, std::abs (sample.left[i] - std::sin (twoPi * 441.0 * (double) i / 96000.0)));
    // 0.0006 leaves a little room over the 0.0005 bound for float rounding.
    EXPECT_LT (worst, 0.0006);
}

TEST (SoundFiles, SixtyFourMegabytesIsTheLimit)
{
    ScratchFolder scratch;
    auto p = makeSmallProcessor (8000.0, 1.0);
    fillWorkstation (*p, 10, 100, 16);

    const auto exact = scratch.file ("exact.deroraza");
    // 67108864 bytes is exactly 64 MiB; a file of that size must load.
    const auto blob = soundOfSize (*p, 67108864);
    ASSERT_EQ (blob.getSize(), 67108864u);
    ASSERT_TRUE (exact.replaceWithData (blob.getData(), blob.getSize()));
    const auto loaded = p->loadSound (exact);
    EXPECT_TRUE (loaded.wasOk()) << loaded.getErrorMessage();

    const auto over = scratch.file ("over.deroraza");
    ASSERT_TRUE (exact.copyFileTo (over));
    // One extra byte takes the file over the limit. The refusal leaves statusText alone, and a
    // missing file gets the same message.
    ASSERT_TRUE (over.appendData ("", 1));
    p->statusText = "before";
    EXPECT_EQ (p->loadSound (over).getErrorMessage(), "Choose a sound under64MB");
    EXPECT_EQ (p->statusText, "before");
    EXPECT_EQ (p->loadSound (scratch.file ("missing.deroraza")).getErrorMessage(), "Choose a sound under64MB");
}

// Blobs that are not sounds are refused by the sound check; a well framed sound with bad
// settings by the trial restore. Neither changes the instrument.
TEST (SoundFiles, NonSoundsAreRefusedWithoutChange)
{
    auto donor = makeSmallProcessor (8000.0, 2.0);
    fillWorkstation (*donor, 400, 200, 16);
    const auto sound = soundTree (*donor);
    juce::MemoryBlock project;
    donor->getStateInformation (project);

    // Each case edits a fresh copy of the donor's sound tree and frames it, so edits never carry
    // over between cases.
    auto withSound = [&] (auto&& change) {
        auto copy = sound.createCopy();
        change (copy);
        return frameTree (copy);
    };

    const char* const invalid = "Invalid sound; current tape preserved";
    const char* const settings = "Invalid sound settings";
    struct Case
    {
        const char* name;
        juce::MemoryBlock blob;
        const char* message;
    };
    // A whole project is refused because it carries tape. The damaged case flips one bit at byte
    // 100 of an otherwise good blob, and it must be refused rather than loaded with a changed
    // value.
    const Case cases[] = {
        { "project with tape", project, invalid },
        { "track with audio", withSound ([] (auto& t) {
              t.getChildWithName ("Track1").copyPropertiesFrom (audioChild ("Track1", { 0.1f }, { 0.1f }), nullptr); }), invalid },
        { "slots with a slot", withSound ([] (auto& t) {
              juce::ValueTree slots ("Slots");
              slots.appendChild (juce::ValueTree ("Slot"), nullptr);
              t.appendChild (slots, nullptr); }), invalid },
        { "kit with audio", withSound ([] (auto& t) { t.appendChild (audioChild ("DrumKit", { 0.0f }, { 0.0f }), nullptr); }), invalid },
        { "no sample", withSound ([] (auto& t) { t.removeChild (t.getChildWithName ("Sample"), nullptr); }), invalid },
        { "sample NaN", withSound ([] (auto& t) {
              t.getChildWithName ("Sample").copyPropertiesFrom (audioChild ("Sample", { std::nanf ("") }, { 0.0f }), nullptr); }), invalid },
        { "rate 200 kHz", withSound ([] (auto& t) { t.setProperty ("rate", 200000.0, nullptr); }), invalid },
        { "damaged", [&] { auto b = frameTree (sound); static_cast<char*> (b.getData())[100] ^= 1; return b; }(), invalid },
        { "parameter out of range", withSound ([] (auto& t) {
              // The last two cases pass the sound check and fail only at the trial restore: tone
              // at 2.0 is out of range, and a sound without its Sequence child cannot be restored.
              auto params = t.getChildWithName ("DOZErorizadov");
              params.getChildWithProperty ("id", "tone").setProperty ("value", 2.0, nullptr); }), settings },
        { "no Sequence", withSound ([] (auto& t) { t.removeChild (t.getChildWithName ("Sequence"), nullptr); }), settings },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto p = makeSmallProcessor (8000.0, 2.0);
        fillWorkstation (*p, 100, 30, 8);
        p->statusText = "before";
        // The whole state is captured first, so any partial change by a refused load breaks the
        // equality below.
        const auto before = stateOf (*p);
        EXPECT_EQ (p->loadSoundData (c.blob).getErrorMessage(), c.message);
        EXPECT_TRUE (stateOf (*p) == before);
        EXPECT_EQ (p->statusText, "before");
    }

    // The untouched donor sound passes validSlot, so each refusal above comes from its edit.
    EXPECT_TRUE (TapeProcessor::validSlot (frameTree (sound)));
    auto unprepared = std::make_unique<TapeProcessor>();
    // A default-constructed processor was never prepared, and both load and save refuse with the
    // same message.
    EXPECT_EQ (unprepared->loadSoundData (frameTree (sound)).getErrorMessage(), "Start audio first");
    EXPECT_EQ (unprepared->saveSound (juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("x.deroraza"))
                   .getErrorMessage(),
               "Start audio first");
}

TEST (SoundFiles, SaveWritesTheCapturedSoundOrFails)
{
    ScratchFolder scratch;
    auto p = makeSmallProcessor (8000.0, 2.0);
    fillWorkstation (*p, 100, 300, 16);

    const auto file = scratch.file ("QOB-Sound.deroraza");
    ASSERT_TRUE (p->saveSound (file).wasOk());
    juce::MemoryBlock onDisk, captured;
    ASSERT_TRUE (file.loadFileAsData (onDisk));
    p->captureSound (captured);
    // The file holds exactly captureSound's bytes, and the same bytes also pass as a slot blob.
    EXPECT_TRUE (onDisk == captured);
    EXPECT_TRUE (TapeProcessor::validSlot (onDisk));

    p->statusText = "before";
    // The folder does not exist, so the write fails, and statusText stays as it was.
    EXPECT_EQ (p->saveSound (scratch.file ("missing/x.deroraza")).getErrorMessage(), "Could not save sound");
    EXPECT_EQ (p->statusText, "before");
}
