// Restoring the framed state: all-or-nothing validation, resampling to the current rate, and
// the hand-over rules of setStateInformation and prepareToPlay.
#include "storage/StateTrees.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

#include <cmath>
#include <functional>

using namespace state_trees;
using testing_support::stateOf;

namespace
{
// Builds one PARAM child with an id and a value, the shape the cases append to the DOZErorizadov
// child to test parameter validation.
juce::ValueTree paramEntry (const juce::String& id, const juce::var& value)
{
    juce::ValueTree entry ("PARAM");
    entry.setProperty ("id", id, nullptr);
    entry.setProperty ("value", value, nullptr);
    return entry;
}

// Replaces Track2 with three frames: the value at left frame 1 and silence everywhere else. This
// lets the cases test one value at the edge: 32.0 is accepted, while 32.5, infinity and NaN are
// refused.
void setTrackSample (juce::ValueTree& root, float value)
{
    std::vector<float> left { 0.0f, value, 0.0f }, right { 0.0f, 0.0f, 0.0f };
    root.getChildWithName ("Track2").copyPropertiesFrom (audioChild ("Track2", left, right), nullptr);
}

// Linear interpolation at stored position i / ratio, computed independently in double.
double interpolated (const std::vector<float>& stored, double ratio, int i)
{
    // x is the stored position for output frame i. With ratio 48000/44100, output frame 100 reads
    // stored position 91.875, weighting stored[91] by 0.125 and stored[92] by 0.875.
    const auto x = i / ratio;
    const auto last = (int) stored.size() - 1;
    // Both indices are clamped to the last stored frame, so a position past the end repeats that
    // frame instead of reading outside the vector.
    const auto i0 = std::min ((int) x, last);
    const auto i1 = std::min (i0 + 1, last);
    const auto f = x - i0;
    return stored[(size_t) i1] * f + (1.0 - f) * stored[(size_t) i0];
}

void expectSameWorkstation (TapeProcessor& a, TapeProcessor& b)
{
    // Tracks are compared only up to the restored length, because the two buffers may differ in
    // size past it.
    for (size_t t = 0; t < 4; ++t)
    {
        SCOPED_TRACE ("track " + std::to_string (t));
        ASSERT_EQ (a.engine.trackLength[t], b.engine.trackLength[t]);
        const auto n = (size_t) a.engine.trackLength[t];
        EXPECT_TRUE (std::equal (a.engine.tracks[t].left.begin(), a.engine.tracks[t].left.begin() + (long) n,
                                 b.engine.tracks[t].left.begin()));
        EXPECT_TRUE (std::equal (a.engine.tracks[t].right.begin(), a.engine.tracks[t].right.begin() + (long) n,
                                 b.engine.tracks[t].right.begin()));
    }
    EXPECT_EQ (a.engine.sample.left, b.engine.sample.left);
    EXPECT_EQ (a.engine.sample.right, b.engine.sample.right);
    EXPECT_EQ (a.engine.kit.left, b.engine.kit.left);
    EXPECT_EQ (a.engine.kit.right, b.engine.kit.right);
    EXPECT_EQ (a.engine.melodyNote, b.engine.melodyNote);
    EXPECT_EQ (a.engine.melodyOn, b.engine.melodyOn);
    EXPECT_EQ (a.engine.drumSteps, b.engine.drumSteps);
    EXPECT_EQ (a.engine.loopStart, b.engine.loopStart);
    EXPECT_EQ (a.engine.loopEnd, b.engine.loopEnd);
    EXPECT_EQ (a.engine.position, b.engine.position);
    EXPECT_EQ (a.engine.armedTrack, b.engine.armedTrack);
    EXPECT_EQ (a.loopBars, b.loopBars);
    EXPECT_EQ (a.light, b.light);
    EXPECT_EQ (a.projectName, b.projectName);
    EXPECT_EQ (a.sampleName, b.sampleName);
    EXPECT_EQ (a.kitName, b.kitName);
    EXPECT_EQ (a.activeSlot, b.activeSlot);
    for (size_t i = 0; i < 8; ++i)
    {
        EXPECT_EQ (a.slots[i].name, b.slots[i].name);
        // Compared by hand: JUCE's own operator== hands memcmp a null pointer for empty blocks.
        const auto& x = a.slots[i].data;
        const auto& y = b.slots[i].data;
        ASSERT_EQ (x.getSize(), y.getSize());
        EXPECT_TRUE (x.getSize() == 0 || std::memcmp (x.getData(), y.getData(), x.getSize()) == 0);
    }
    // Parameters are read back by id through value(), with a 1e-5 tolerance rather than exact
    // equality.
    for (auto* parameter : a.getParameters())
    {
        if (auto* withId = dynamic_cast<juce::RangedAudioParameter*> (parameter))
        {
            EXPECT_NEAR (a.value (withId->paramID.toRawUTF8()), b.value (withId->paramID.toRawUTF8()), 1.0e-5f)
                << withId->paramID;
        }
    }
}

// One restore case. make builds the blob from the base tree, accepted is restore's expected
// answer, and check, when set, inspects the target after an acceptance.
struct BlobCase
{
    const char* name;
    bool accepted;
    std::function<juce::MemoryBlock (const juce::ValueTree& base)> make;
    std::function<void (TapeProcessor&)> check = {};
};

// Edits a deep copy, so the shared base tree stays the same for every case. It then frames the
// copy with a correct header, so the damage is judged by the tree checks behind the digest.
juce::MemoryBlock changedTree (const juce::ValueTree& base, const std::function<void (juce::ValueTree&)>& change)
{
    auto copy = base.createCopy();
    change (copy);
    return frameTree (copy);
}

// Frames the unchanged tree first and then edits raw bytes, so damage to the header, length or
// digest reaches restore as it is.
juce::MemoryBlock changedBytes (const juce::ValueTree& base, const std::function<void (juce::MemoryBlock&)>& change)
{
    auto blob = frameTree (base);
    change (blob);
    return blob;
}

// Returns a reference, so cases can assign, increment or flip a byte in place.
char& byteAt (juce::MemoryBlock& blob, size_t i)
{
    return static_cast<char*> (blob.getData())[i];
}

std::vector<BlobCase> blobCases()
{
    // After the valid case, five cases damage the frame through changedBytes: truncation to 47
    // bytes, the magic at byte 7, the stored length at byte 8 one up or one down, and one flipped
    // payload byte. Every later case alters the tree and gets a fresh header. Versions 1 and 2 are
    // accepted and version 4 is refused.
    return {
        { "valid", true, [] (auto& base) { return frameTree (base); } },
        { "47 bytes", false, [] (auto& base) { auto b = frameTree (base); b.setSize (47); return b; } },
        { "wrong magic", false, [] (auto& base) { return changedBytes (base, [] (auto& b) { byteAt (b, 7) = '2'; }); } },
        { "length one more", false, [] (auto& base) { return changedBytes (base, [] (auto& b) { ++byteAt (b, 8); }); } },
        { "length one less", false, [] (auto& base) { return changedBytes (base, [] (auto& b) { --byteAt (b, 8); }); } },
        { "one payload byte flipped", false,
          [] (auto& base) { return changedBytes (base, [] (auto& b) { byteAt (b, b.getSize() / 2) ^= 0x01; }); } },
        { "version 4", false, [] (auto& base) { return changedTree (base, [] (auto& t) { t.setProperty ("version", 4, nullptr); }); } },
        { "version 1", true, [] (auto& base) { return changedTree (base, [] (auto& t) { t.setProperty ("version", 1, nullptr); }); } },
        { "version 2", true, [] (auto& base) { return changedTree (base, [] (auto& t) { t.setProperty ("version", 2, nullptr); }); } },
        { "rate below 1000", false, [] (auto& base) { return changedTree (base, [] (auto& t) { t.setProperty ("rate", 999.0, nullptr); }); } },
        { "loop end beyond six minutes", false,
          [] (auto& base) { return changedTree (base, [] (auto& t) { t.setProperty ("loopEnd", 360001, nullptr); }); } },
        { "choice parameter 2.5", false,
          [] (auto& base) { return changedTree (base, [] (auto& t) { t.getChildWithName ("DOZErorizadov").appendChild (paramEntry ("sound", 2.5), nullptr); }); } },
        { "unknown parameter id", false,
          [] (auto& base) { return changedTree (base, [] (auto& t) { t.getChildWithName ("DOZErorizadov").appendChild (paramEntry ("volume", 0.5), nullptr); }); } },
        { "value out of range", false,
          [] (auto& base) { return changedTree (base, [] (auto& t) { t.getChildWithName ("DOZErorizadov").appendChild (paramEntry ("tempo", 241.0), nullptr); }); } },
        { "no parameter tree", false,
          [] (auto& base) { return changedTree (base, [] (auto& t) { t.removeChild (t.getChildWithName ("DOZErorizadov"), nullptr); }); } },
        { "track sample 32.5", false, [] (auto& base) { return changedTree (base, [] (auto& t) { setTrackSample (t, 32.5f); }); } },
        { "track sample inf", false,
          [] (auto& base) { return changedTree (base, [] (auto& t) { setTrackSample (t, std::numeric_limits<float>::infinity()); }); } },
        { "track sample NaN", false,
          [] (auto& base) { return changedTree (base, [] (auto& t) { setTrackSample (t, std::numeric_limits<float>::quiet_NaN()); }); } },
        { "track sample 32.0", true, [] (auto& base) { return changedTree (base, [] (auto& t) { setTrackSample (t, 32.0f); }); },
          [] (TapeProcessor& p) { EXPECT_EQ (p.engine.tracks[2].left[1], 32.0f); EXPECT_EQ (p.engine.trackLength[2], 3); } },
        { "track longer than six minutes", false,
          [] (auto& base) { return changedTree (base, [] (auto& t) {
              // At the base's 1000 Hz, six minutes is 360,000 frames, so 360,001 frames of silence
              // is one frame past the limit.
              std::vector<float> silence (360001, 0.0f);
              t.getChildWithName ("Track0").copyPropertiesFrom (audioChild ("Track0", silence, silence), nullptr); }); } },
        { "frames disagree with the data", false,
          [] (auto& base) { return changedTree (base, [] (auto& t) { t.getChildWithName ("Sample").setProperty ("frames", 301, nullptr); }); } },
        { "no Sequence", false,
          [] (auto& base) { return changedTree (base, [] (auto& t) { t.removeChild (t.getChildWithName ("Sequence"), nullptr); }); } },
        { "note 128", false,
          [] (auto& base) { return changedTree (base, [] (auto& t) { t.getChildWithName ("Sequence").setProperty ("n5", 128, nullptr); }); } },
        { "Sequence without n5", true,
          [] (auto& base) { return changedTree (base, [] (auto& t) { t.getChildWithName ("Sequence").removeProperty ("n5", nullptr); }); },
          [] (TapeProcessor& p) { EXPECT_EQ (p.engine.melodyNote[5], 60); EXPECT_EQ (p.engine.melodyNote[6], 36); } },
        { "two DrumKit children", false,
          [] (auto& base) { return changedTree (base, [] (auto& t) { t.addChild (t.getChildWithName ("DrumKit").createCopy(), 7, nullptr); }); } },
        { "no DrumKit", true,
          [] (auto& base) { return changedTree (base, [] (auto& t) { t.removeChild (t.getChildWithName ("DrumKit"), nullptr); }); },
          [] (TapeProcessor& p) { EXPECT_TRUE (p.engine.kit.empty()); EXPECT_EQ (p.kitName, "Numbers"); } },
        { "kit name of 81 characters", false,
          [] (auto& base) { return changedTree (base, [] (auto& t) { t.setProperty ("kitName", juce::String::repeatedString ("k", 81), nullptr); }); } },
        { "no kit name", true,
          [] (auto& base) { return changedTree (base, [] (auto& t) { t.removeProperty ("kitName", nullptr); }); },
          [] (TapeProcessor& p) { EXPECT_EQ (p.kitName, "No kit loaded"); } },
        { "slot name of 80 characters", true,
          [] (auto& base) { return changedTree (base, [] (auto& t) {
              // Slot child 0 is restored into slots[1], as the check shows. 80 characters is
              // accepted and 81 refused, the same bound the kit name case uses.
              t.getChildWithName ("Slots").getChild (0).setProperty ("name", juce::String::repeatedString ("s", 80), nullptr); }); },
          [] (TapeProcessor& p) { EXPECT_EQ (p.slots[1].name, juce::String::repeatedString ("s", 80)); } },
        { "slot name of 81 characters", false,
          [] (auto& base) { return changedTree (base, [] (auto& t) {
              t.getChildWithName ("Slots").getChild (0).setProperty ("name", juce::String::repeatedString ("s", 81), nullptr); }); } },
        { "slot holding a full project", false,
          [] (auto& base) { return changedTree (base, [&base] (auto& t) {
              // The slot data is a whole framed project instead of a captured sound, and restore
              // must refuse it.
              t.getChildWithName ("Slots").getChild (0).setProperty ("data", frameTree (base), nullptr); }); } },
        { "slot index used twice", false,
          [] (auto& base) { return changedTree (base, [] (auto& t) {
              // Child 1 is given index 1, which child 0 already uses.
              t.getChildWithName ("Slots").getChild (1).setProperty ("index", 1, nullptr); }); } },
        { "nine slots", false,
          [] (auto& base) { return changedTree (base, [] (auto& t) {
              // Makes nine copies of the first slot with indices 0 to 7 and then 0 again, so the
              // count passes eight and index 0 repeats.
              auto slots = t.getChildWithName ("Slots");
              const auto first = slots.getChild (0);
              slots.removeAllChildren (nullptr);
              for (int i = 0; i < 9; ++i)
              {
                  auto slot = first.createCopy();
                  slot.setProperty ("index", i % 8, nullptr);
                  slots.appendChild (slot, nullptr);
              } }); } },
    };
}
} // namespace

// Every damaged or invalid blob is refused with nothing changed; the acceptances restore fully.
TEST (StateRestore, RejectsInvalidBlobsWithoutAnyChange)
{
    auto source = makeSmallProcessor (1000.0, 2.0);
    fillWorkstation (*source, 900, 300, 160);
    source->setParameter ("tone", 0.9f); // parameters taken from a refused blob would show
    juce::MemoryBlock sound;
    // One captured sound goes into two slots, so every acceptance can check that slots[1] holds
    // exactly these bytes.
    source->captureSound (sound);
    {
        const std::lock_guard<std::mutex> lock (source->engineLock);
        // The "Sequence without n5" case later expects this 36 to come back at note 6 while the
        // missing n5 takes 60.
        source->engine.melodyNote[6] = 36;
        source->slots[1] = { "Lead", sound };
        source->slots[4] = { "Keys", sound };
    }
    // The base tree is built once from the source; each case edits its own copy.
    const auto base = projectTree (*source);

    for (const auto& c : blobCases())
    {
        SCOPED_TRACE (c.name);
        // Each case gets a fresh target with its own workstation and a slot 2 the blob does not
        // have. An accepted blob must therefore clear slot 2, and a refused one must leave it, the
        // status text and the generation alone.
        auto target = makeSmallProcessor (1000.0, 2.0);
        fillWorkstation (*target, 50, 20, 8);
        ASSERT_TRUE (target->storeSlot (2, "Mine").wasOk());
        target->statusText = "untouched";
        const auto before = stateOf (*target);
        const auto generation = target->workstationGeneration.load();

        const auto blob = c.make (base);
        // The int cast is safe here because every blob is built from a 1000 Hz, two-second
        // project, far below INT_MAX bytes.
        const auto accepted = target->restore (blob.getData(), (int) blob.getSize());
        ASSERT_EQ (accepted, c.accepted);

        if (accepted)
        {
            EXPECT_EQ (target->statusText, "Project restored. Press Play.");
            // An acceptance bumps the generation by exactly one.
            EXPECT_EQ (target->workstationGeneration.load(), generation + 1);
            EXPECT_TRUE (target->slots[1].data == sound);
            // The blob holds no slot 2, so the target's own slot is cleared, not kept.
            EXPECT_TRUE (target->slots[2].data.isEmpty());
            if (c.check)
                c.check (*target);
        }
        else
        {
            // A refusal is checked against the whole saved state, so any partial application would
            // show up.
            EXPECT_TRUE (stateOf (*target) == before);
            EXPECT_EQ (target->statusText, "untouched");
            EXPECT_EQ (target->workstationGeneration.load(), generation);
        }
    }
}

TEST (StateRestore, RoundTripAtTheSameRateKeepsEverything)
{
    // Both ends run at 8000 Hz, so no resampling happens and audio can be compared exactly.
    auto source = makeSmallProcessor (8000.0, 2.0);
    fillWorkstation (*source, 9000, 4000, 800);
    ASSERT_TRUE (source->storeSlot (5, "Bells").wasOk());
    source->setParameter ("attack", 1.25f);
    source->setParameter ("sound", 4.0f);
    source->setParameter ("mute3", 1.0f);

    auto copy = makeSmallProcessor (8000.0, 2.0);
    const auto blob = stateOf (*source);
    ASSERT_TRUE (copy->restore (blob.getData(), (int) blob.getSize()));
    expectSameWorkstation (*source, *copy);
}

// Parameters absent from a blob take their defaults, not the values the instrument had.
TEST (StateRestore, MissingParametersTakeTheirDefaults)
{
    auto p = makeSmallProcessor (1000.0, 2.0);
    auto tree = projectTree (*p);
    auto params = tree.getChildWithName ("DOZErorizadov");
    params.removeAllChildren (nullptr);
    params.appendChild (paramEntry ("tone", 0.9), nullptr);

    // Non-default values set before the restore must give way to defaults: attack to 0.006 and
    // gain2 to 0.8, while tone takes the blob's 0.9.
    p->setParameter ("attack", 1.5f);
    p->setParameter ("gain2", 0.1f);
    const auto blob = frameTree (tree);
    ASSERT_TRUE (p->restore (blob.getData(), (int) blob.getSize()));

    EXPECT_NEAR (p->value ("tone"), 0.9f, 1.0e-6f);
    EXPECT_NEAR (p->value ("attack"), 0.006f, 1.0e-5f);
    EXPECT_NEAR (p->value ("gain2"), 0.8f, 1.0e-6f);
    EXPECT_NEAR (p->engine.attack, 0.006f, 1.0e-5f); // applied to the engine too
}

// A change of rate re-prepares the engine and brings the whole state back, scaled by 48000/44100.
TEST (StateRestore, RateChangeResamplesTapeSampleKitLoopAndHead)
{
    auto p = testing_support::makePreparedProcessor (44100.0, 256);
    fillWorkstation (*p, 4411, 2000, 800);
    ASSERT_TRUE (p->storeSlot (0, "Kept").wasOk());
    const auto track = p->engine.tracks[1].left;
    const auto sample = p->engine.sample.right;
    const auto kit = p->engine.kit.left;
    const auto slot = p->slots[0].data;

    // Moving from 44100 to 48000 and preparing again is what makes the engine resample the state
    // it holds.
    p->setRateAndBufferSizeDetails (48000.0, 256);
    p->prepareToPlay (48000.0, 256);

    const auto ratio = 48000.0 / 44100.0;
    const auto& e = p->engine;
    EXPECT_EQ (e.sampleRate, 48000.0);
    // Capacity is the rate times 360: 17,280,000 frames at 48 kHz.
    EXPECT_EQ (e.capacity, 48000 * 360);
    for (size_t t = 0; t < 4; ++t)
        EXPECT_EQ (e.trackLength[t], 4801); // (int) (4411 x 1.08843)
    EXPECT_EQ (e.sample.size(), 2176u);     // (int) (2000 x 1.08843)
    EXPECT_EQ (e.kit.size(), 870u);         // (int) (800 x 1.08843)
    EXPECT_EQ (e.loopStart, 10);
    EXPECT_EQ (e.loopEnd, 4801);
    // The head keeps its fraction: 25.5 scales to about 27.755 and is not truncated.
    EXPECT_NEAR (e.position, 25.5 * ratio, 1.0e-9);

    // Every 7th track frame, every 3rd sample frame and every kit frame are checked against the
    // independent double interpolation within 1e-6.
    for (int i = 0; i < 4801; i += 7)
        ASSERT_NEAR (e.tracks[1].left[(size_t) i], interpolated (track, ratio, i), 1.0e-6) << i;
    for (int i = 0; i < 2176; i += 3)
        ASSERT_NEAR (e.sample.right[(size_t) i], interpolated (sample, ratio, i), 1.0e-6) << i;
    for (int i = 0; i < 870; ++i)
        ASSERT_NEAR (e.kit.left[(size_t) i], interpolated (kit, ratio, i), 1.0e-6) << i;

    // Beyond the restored prefix the track is silent; the slot's bytes travel unchanged.
    EXPECT_EQ (e.tracks[1].left[4801], 0.0f);
    // Slots are compared as raw bytes; resampling does not touch them.
    EXPECT_TRUE (p->slots[0].data == slot);
    EXPECT_EQ (p->statusText, "Project restored. Press Play.");
}

// A host hands its state over before audio starts: it is kept (and given back unchanged if the
// host asks for it meanwhile) and applied by the first prepare; afterwards it applies at once.
TEST (StateRestore, HandOverBeforeAndAfterPrepare)
{
    auto source = makeSmallProcessor (8000.0, 2.0);
    fillWorkstation (*source, 3000, 500, 80);
    const auto blob = stateOf (*source);

    // Built without preparing, so the engine is not yet prepared when the host hands its state
    // over.
    auto owned = std::make_unique<TapeProcessor>();
    auto& p = *owned;
    p.setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_FALSE (p.engine.isPrepared());
    // While the state is pending, saving returns the held blob byte for byte.
    EXPECT_TRUE (stateOf (p) == blob);

    p.setRateAndBufferSizeDetails (8000.0, 128);
    p.prepareToPlay (8000.0, 128);
    // The first prepare applies the pending state and clears it.
    EXPECT_TRUE (p.pendingState.isEmpty());
    EXPECT_EQ (p.engine.trackLength[3], 3000);
    EXPECT_EQ (p.engine.tracks[3].right[1234], source->engine.tracks[3].right[1234]);
    EXPECT_EQ (p.kitName, "Numbers");
    EXPECT_EQ (p.statusText, "Project restored. Press Play.");

    auto other = makeSmallProcessor (8000.0, 2.0);
    fillWorkstation (*other, 100, 10, 16);
    other->projectName = "Second";
    const auto second = stateOf (*other);
    // Once prepared, a second hand-over applies at once, with no further prepare.
    p.setStateInformation (second.getData(), (int) second.getSize());
    EXPECT_EQ (p.engine.trackLength[3], 100);
    EXPECT_EQ (p.projectName, "Second");
}

TEST (StateRestore, StopsTransportAndForgetsUndoClipboardAndSelection)
{
    auto p = makeSmallProcessor (8000.0, 2.0);
    fillWorkstation (*p, 1000, 100, 16);
    const auto blob = stateOf (*p);
    {
        const std::lock_guard<std::mutex> lock (p->engineLock);
        // Undo, clipboard, selection and transport are set to non-default values, so restore's
        // resets can be seen.
        p->engine.undoTarget = 1;
        p->engine.undoLength = 200;
        p->engine.undoBuffer.resize (200, 0.5f);
        p->engine.clipboard.resize (300, 0.25f);
        p->engine.selectionStart = 10;
        p->engine.selectionEnd = 500;
        p->engine.playing = true;
        p->engine.recording = true;
    }

    ASSERT_TRUE (p->restore (blob.getData(), (int) blob.getSize()));
    EXPECT_EQ (p->engine.undoTarget, -1);
    EXPECT_TRUE (p->engine.clipboard.empty());
    EXPECT_EQ (p->engine.selectionStart, 0);
    EXPECT_EQ (p->engine.selectionEnd, 0);
    EXPECT_FALSE (p->engine.playing);
    EXPECT_FALSE (p->engine.recording);
    // The display's copy of the selection end is reset along with the engine's.
    EXPECT_EQ (p->display.selectionEnd.load(), 0);

    // Given 5, edit answers "Nothing to undo", showing the undo state was dropped along with
    // undoTarget.
    p->edit (5);
    EXPECT_EQ (p->statusText, "Nothing to undo");
}
