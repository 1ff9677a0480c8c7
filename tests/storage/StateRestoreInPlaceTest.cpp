// Restore writes into the live buffers where they are large enough and swaps fresh ones in
// elsewhere; either way the instrument must end up exactly as a fresh instance would. The pass
// that checks the digest and every stored float in one sweep must miss nothing, whether it runs
// inline or beside the caller, and wherever a bad float falls against its pieces.
#include "storage/StateFormat.h"
#include "storage/StateTrees.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

using namespace state_trees;
using testing_support::stateOf;

namespace
{
bool sameBlock (const juce::MemoryBlock& a, const juce::MemoryBlock& b)
{
    return a.getSize() == b.getSize() && (a.getSize() == 0 || std::memcmp (a.getData(), b.getData(), a.getSize()) == 0);
}

void fillLive (TapeProcessor& p, int trackFrames, int sampleFrames, float value)
{
    const std::lock_guard<std::mutex> lock (p.engineLock);
    for (auto& track : p.engine.tracks)
        track.resize ((size_t) trackFrames, value);
    for (size_t t = 0; t < 4; ++t)
    {
        std::fill (p.engine.tracks[t].left.begin(), p.engine.tracks[t].left.end(), value);
        p.engine.trackLength[t] = trackFrames;
    }
    p.engine.sample.left.assign ((size_t) sampleFrames, value);
    p.engine.sample.right.assign ((size_t) sampleFrames, value);
}

// The payload offset of the float data of one binary property of a root child.
std::size_t offsetOf (const juce::MemoryBlock& blob, const char* child, const char* property)
{
    const auto* payload = static_cast<const std::uint8_t*> (blob.getData()) + state_format::headerSize;
    state_format::Node root;
    if (! state_format::parseTree (payload, blob.getSize() - state_format::headerSize, root))
        return 0;
    state_format::Value v;
    if (! root.child (child).property (property, v) || v.kind != state_format::Value::Kind::binary)
        return 0;
    return (std::size_t) (v.bytes - payload);
}

int framesOf (const juce::MemoryBlock& blob, const char* child)
{
    const auto* payload = static_cast<const std::uint8_t*> (blob.getData()) + state_format::headerSize;
    state_format::Node root;
    state_format::Value v;
    if (! state_format::parseTree (payload, blob.getSize() - state_format::headerSize, root) || ! root.child (child).property ("frames", v))
        return 0;
    return v.toInt();
}

// Writes a float into the payload and gives the blob a correct header again.
void putFloat (juce::MemoryBlock& blob, std::size_t payloadOffset, float value)
{
    auto* bytes = static_cast<std::uint8_t*> (blob.getData());
    std::memcpy (bytes + state_format::headerSize + payloadOffset, &value, 4); // little-endian hosts
    state_format::writeHeader (bytes, blob.getSize() - state_format::headerSize);
}
} // namespace

TEST (StateRestoreInPlace, LiveBuffersEndAsAFreshInstanceWould)
{
    struct Case
    {
        const char* name;
        double sourceRate;
        int storedFrames;
        int liveFrames;       // the target's track buffers before the restore
        int liveSampleFrames; // the target's sample before the restore
        bool liveSlots;       // the target holds slots of its own
        double rate = 8000.0, seconds = 2.0; // the target's
    };
    const Case cases[] = {
        { "live tracks longer, same rate", 8000.0, 3000, 12000, 1000, true },
        { "live tracks exactly as long", 8000.0, 3000, 3000, 500, false },
        { "live tracks shorter: grown", 8000.0, 9000, 2000, 0, true },
        { "sample of the very same length", 8000.0, 3000, 16000, 500, true },
        { "a few frames over a full tape", 8000.0, 20, 16000, 500, true },
        { "another rate, live tracks longer", 6000.0, 3000, 16000, 200, false },
        { "another rate, live tracks shorter", 6000.0, 6000, 1000, 200, true },
        // Large enough for the copy to be shared out over threads.
        { "ten seconds into twelve at 48 kHz", 48000.0, 480000, 576000, 500, true, 48000.0, 12.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto source = makeSmallProcessor (c.sourceRate, c.seconds);
        fillWorkstation (*source, c.storedFrames, 500, 64);
        ASSERT_TRUE (source->storeSlot (2, "Kept").wasOk());
        const auto blob = stateOf (*source);

        auto fresh = makeSmallProcessor (c.rate, c.seconds);
        ASSERT_TRUE (fresh->restore (blob.getData(), (int) blob.getSize()));

        auto live = makeSmallProcessor (c.rate, c.seconds);
        fillLive (*live, c.liveFrames, c.liveSampleFrames, 0.7f);
        if (c.liveSlots)
        {
            ASSERT_TRUE (live->storeSlot (2, "Mine").wasOk()); // the same size as the stored one
            ASSERT_TRUE (live->storeSlot (5, "Gone").wasOk());
        }
        const auto* liveData = live->engine.tracks[0].left.data();
        ASSERT_TRUE (live->restore (blob.getData(), (int) blob.getSize()));

        const auto& a = fresh->engine;
        const auto& b = live->engine;
        for (size_t t = 0; t < 4; ++t)
        {
            SCOPED_TRACE ("track " + std::to_string (t));
            ASSERT_EQ (b.trackLength[t], a.trackLength[t]);
            const auto n = (size_t) a.trackLength[t];
            ASSERT_GE (b.tracks[t].size(), n);
            EXPECT_TRUE (std::equal (a.tracks[t].left.begin(), a.tracks[t].left.begin() + (long) n, b.tracks[t].left.begin()));
            EXPECT_TRUE (std::equal (a.tracks[t].right.begin(), a.tracks[t].right.begin() + (long) n, b.tracks[t].right.begin()));
            // Nothing of the old tape survives past the restored prefix, and the buffer keeps its length.
            EXPECT_TRUE (std::all_of (b.tracks[t].left.begin() + (long) n, b.tracks[t].left.end(), [] (float x) { return x == 0.0f; }));
            EXPECT_TRUE (std::all_of (b.tracks[t].right.begin() + (long) n, b.tracks[t].right.end(), [] (float x) { return x == 0.0f; }));
            EXPECT_EQ (b.tracks[t].size(), std::max ((size_t) c.liveFrames, n));
        }
        // A live buffer that held the stored prefix was written in place, not replaced (audio to
        // be resampled is decoded beforehand, never under the lock).
        if ((size_t) c.liveFrames >= (size_t) a.trackLength[0] && c.sourceRate == c.rate)
        {
            EXPECT_EQ (b.tracks[0].left.data(), liveData);
        }

        EXPECT_EQ (b.sample.left, a.sample.left);
        EXPECT_EQ (b.sample.right, a.sample.right);
        EXPECT_EQ (b.kit.left, a.kit.left);
        EXPECT_EQ (b.kit.right, a.kit.right);
        EXPECT_EQ (b.loopStart, a.loopStart);
        EXPECT_EQ (b.loopEnd, a.loopEnd);
        EXPECT_EQ (b.position, a.position);
        for (size_t i = 0; i < 8; ++i)
        {
            SCOPED_TRACE ("slot " + std::to_string (i));
            EXPECT_EQ (live->slots[i].name, fresh->slots[i].name);
            EXPECT_TRUE (sameBlock (live->slots[i].data, fresh->slots[i].data));
        }
        EXPECT_TRUE (sameBlock (stateOf (*live), stateOf (*fresh)));
    }
}

// Damage found only by the pass over the whole payload (or by a slot's own digest) leaves the
// instrument untouched, for a blob small enough to be checked inline and for one large enough
// to be checked on a thread of its own.
TEST (StateRestoreInPlace, DamageAnywhereInALargeBlobChangesNothing)
{
    struct Damage
    {
        const char* name;
        std::function<void (juce::MemoryBlock&)> apply;
    };
    const Damage damages[] = {
        { "flipped byte near the end of the payload",
          [] (juce::MemoryBlock& b) { static_cast<char*> (b.getData())[b.getSize() - 100] ^= 0x04; } },
        { "NaN as the last float of Track3",
          [] (juce::MemoryBlock& b) {
              putFloat (b, offsetOf (b, "Track3", "R") + 4 * (size_t) (framesOf (b, "Track3") - 1), std::numeric_limits<float>::quiet_NaN());
          } },
        { "32.5 as the first float of Track0",
          [] (juce::MemoryBlock& b) { putFloat (b, offsetOf (b, "Track0", "L"), 32.5f); } },
        { "infinity in the kit", [] (juce::MemoryBlock& b) { putFloat (b, offsetOf (b, "DrumKit", "R") + 8, INFINITY); } },
        { "slot blob with its own digest broken",
          [] (juce::MemoryBlock& b) {
              // The slot's first sample byte changes; the outer header is made right again.
              const auto* payload = static_cast<const std::uint8_t*> (b.getData()) + state_format::headerSize;
              state_format::Node root;
              ASSERT_TRUE (state_format::parseTree (payload, b.getSize() - state_format::headerSize, root));
              state_format::Value data;
              state_format::ChildReader slots (root.child ("Slots"));
              state_format::Node slot;
              ASSERT_TRUE (slots.next (slot));
              ASSERT_TRUE (slot.property ("data", data));
              auto* bytes = static_cast<std::uint8_t*> (b.getData());
              bytes[state_format::headerSize + (size_t) (data.bytes - payload) + data.size - 5] ^= 0x01;
              state_format::writeHeader (bytes, b.getSize() - state_format::headerSize);
          } },
    };

    for (const int seconds : { 1, 12 }) // about 1.5 MB and 18 MB of tape at 48 kHz
    {
        auto source = makeSmallProcessor (48000.0, (double) seconds);
        fillWorkstation (*source, 48000 * seconds, 24000, 8000);
        source->setParameter ("tone", 0.9f); // so that parameters taken too early would show
        source->setParameter ("attack", 1.5f);
        ASSERT_TRUE (source->storeSlot (3, "Bells").wasOk());
        const auto good = stateOf (*source);

        auto target = makeSmallProcessor (48000.0, (double) seconds);
        fillWorkstation (*target, 1000, 100, 16);
        target->statusText = "untouched";
        const auto before = stateOf (*target);

        for (const auto& damage : damages)
        {
            SCOPED_TRACE (std::to_string (seconds) + " s: " + damage.name);
            auto blob = good;
            damage.apply (blob);
            ASSERT_FALSE (sameBlock (blob, good));
            EXPECT_FALSE (target->restore (blob.getData(), (int) blob.getSize()));
            EXPECT_TRUE (sameBlock (stateOf (*target), before));
            EXPECT_EQ (target->statusText, "untouched");
        }

        // The undamaged blob still goes through.
        ASSERT_TRUE (target->restore (good.getData(), (int) good.getSize()));
        EXPECT_TRUE (sameBlock (stateOf (*target), good));
    }
}

// The pass hashes the payload in pieces and checks the floats that end in each; a bad float
// must be found wherever it lies against a piece boundary. The project name's length shifts
// the audio against the boundaries byte by byte.
TEST (StateRestoreInPlace, BadFloatIsFoundAtEveryPositionAroundPieceBoundaries)
{
    constexpr std::size_t piece = 64 * 1024;
    auto source = makeSmallProcessor (48000.0, 1.0);
    fillWorkstation (*source, 48000, 100, 16);
    const auto table = state_format::makeParameterTable (*source);

    for (int shift = 0; shift < 4; ++shift)
    {
        source->projectName = juce::String::repeatedString ("x", shift);
        const auto good = stateOf (*source);
        state_format::Contents contents;
        ASSERT_TRUE (state_format::readProject (good.getData(), good.getSize(), table, contents));

        const auto start = offsetOf (good, "Track1", "L");
        const auto end = start + 4 * 48000;
        for (auto boundary = (start / piece + 1) * piece; boundary < end; boundary += piece)
        {
            // The floats touching the bytes just before and just after the boundary.
            for (long delta = -5; delta <= 4; ++delta)
            {
                const auto byte = (std::size_t) ((long) boundary + delta);
                const auto floatStart = start + (byte - start) / 4 * 4;
                SCOPED_TRACE ("shift " + std::to_string (shift) + ", boundary " + std::to_string (boundary)
                              + ", float at " + std::to_string (floatStart));
                auto blob = good;
                putFloat (blob, floatStart, std::numeric_limits<float>::quiet_NaN());
                EXPECT_FALSE (state_format::readProject (blob.getData(), blob.getSize(), table, contents));
            }
        }
    }
}
