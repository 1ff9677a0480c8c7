// The blob's bytes: framing, digest, and a writer that must match ValueTree::writeToStream.
#include "storage/StateFormat.h"
#include "storage/StateTrees.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <juce_cryptography/juce_cryptography.h>

#include <cstring>

using namespace state_trees;

namespace
{
// Checks the blob bytes at the state_format level: the fast SHA-256 against JUCE's, and the
// processor's own writer against frameTree of ValueTree::writeToStream. It also covers how save
// holds stray samples, the reader on trees JUCE wrote, and refusal of truncated or deeply nested
// payloads. lengthField reads the little-endian 8-byte value at offset 8, with byte 15 the most
// significant. The writer test expects it to equal the blob size minus 48.
std::uint64_t lengthField (const juce::MemoryBlock& blob)
{
    std::uint64_t n = 0;
    for (int i = 7; i >= 0; --i)
        n = (n << 8) | static_cast<const std::uint8_t*> (blob.getData())[8 + i];
    return n;
}
} // namespace

TEST (StateBlob, FastDigestEqualsJuceDigest)
{
    juce::Random random (7);
    // Sizes 0, 55 and 64 sit at the padding and block edges, and 1 MiB covers a long run; the seed
    // is fixed so a failure repeats.
    for (size_t size : { (size_t) 0, (size_t) 1, (size_t) 55, (size_t) 64, (size_t) 1000, (size_t) 1 << 20 })
    {
        SCOPED_TRACE (size);
        juce::MemoryBlock bytes (size);
        random.fillBitsRandomly (bytes.getData(), size);
        const auto juceDigest = juce::SHA256 (bytes.getData(), size).getRawData();
        const auto fast = state_format::sha256 (bytes.getData(), size);
        ASSERT_EQ (juceDigest.getSize(), fast.size());
        EXPECT_EQ (std::memcmp (juceDigest.getData(), fast.data(), fast.size()), 0);
    }
}

// The processor writes its tree itself, straight into the final block; the bytes must be the
// ones JUCE's own ValueTree would have written for the same tree.
TEST (StateBlob, WriterMatchesValueTreeBytes)
{
    struct Case
    {
        const char* name;
        bool sound;
        int trackFrames, sampleFrames, kitFrames;
        bool withSlots;
    };
    const Case cases[] = {
        { "empty project", false, 0, 0, 0, false },
        { "project with tape, sample, kit and slots", false, 700, 300, 160, true },
        { "sound", true, 700, 300, 160, false },
        { "sound without sample", true, 0, 0, 0, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto p = makeSmallProcessor (2000.0, 1.0);
        // The empty case skips fillWorkstation, so the writer also runs with no tape, sample or
        // kit at all.
        if (c.trackFrames + c.sampleFrames + c.kitFrames > 0)
            fillWorkstation (*p, c.trackFrames, c.sampleFrames, c.kitFrames);
        if (c.withSlots)
        {
            // A non-ASCII name and an empty one, so UTF-8 text and the default name both pass
            // through the writer.
            ASSERT_TRUE (p->storeSlot (3, "Pad ü").wasOk());
            ASSERT_TRUE (p->storeSlot (0, "").wasOk());
        }
        // A non-default tone, so at least one written parameter value differs from its default.
        p->setParameter ("tone", 0.123f);

        juce::MemoryBlock blob;
        if (c.sound)
            p->captureSound (blob);
        else
            p->getStateInformation (blob);

        const auto expected = frameTree (c.sound ? soundTree (*p) : projectTree (*p));
        ASSERT_EQ (blob.getSize(), expected.getSize());
        EXPECT_TRUE (blob == expected);
        // Every blob begins with these eight bytes; the damaged inputs in other tests copy them to
        // get past that check.
        EXPECT_EQ (std::memcmp (blob.getData(), "ZIVIZOV1", 8), 0);
        EXPECT_EQ (lengthField (blob), blob.getSize() - 48);
    }
}

// A stray non-finite or huge sample in live memory must not make the saved state unreadable.
TEST (StateBlob, SaveHoldsStraySamplesToTheReadableRange)
{
    auto p = makeSmallProcessor (2000.0, 1.0);
    fillWorkstation (*p, 100, 50, 16);
    {
        const std::lock_guard<std::mutex> lock (p->engineLock);
        // NaN and infinity are saved as 0, and finite values beyond ±32 are held at ±32, the same
        // bound the drum kit check accepts.
        p->engine.tracks[1].left[3] = std::numeric_limits<float>::quiet_NaN();
        p->engine.tracks[1].right[4] = std::numeric_limits<float>::infinity();
        p->engine.sample.left[5] = 100.0f;
        p->engine.kit.right[6] = -40.0f;
    }

    juce::MemoryBlock blob;
    p->getStateInformation (blob);

    auto q = makeSmallProcessor (2000.0, 1.0);
    ASSERT_TRUE (q->restore (blob.getData(), (int) blob.getSize()));
    EXPECT_EQ (q->engine.tracks[1].left[3], 0.0f);
    EXPECT_EQ (q->engine.tracks[1].right[4], 0.0f);
    EXPECT_EQ (q->engine.sample.left[5], 32.0f);
    EXPECT_EQ (q->engine.kit.right[6], -32.0f);
    // A neighbouring sample is saved unchanged, so only the stray values are altered.
    EXPECT_EQ (q->engine.tracks[1].left[2], p->engine.tracks[1].left[2]);
}

// The reader walks a tree written by JUCE, whatever the kinds of its values.
TEST (StateBlob, ReaderSeesWhatValueTreeWrote)
{
    juce::ValueTree root ("Root");
    root.setProperty ("i", -123456, nullptr);
    // 2^40 does not fit an int, so JUCE writes a 64-bit value; the reader returns 1099511627776 as
    // a double.
    root.setProperty ("big", (juce::int64) 1 << 40, nullptr);
    root.setProperty ("d", 0.25, nullptr);
    root.setProperty ("yes", true, nullptr);
    root.setProperty ("text", juce::String::fromUTF8 ("Grüße"), nullptr);
    root.setProperty ("bin", juce::MemoryBlock ("abc", 3), nullptr);
    // An array has no kind of its own in the reader and comes back as Kind::other.
    juce::Array<juce::var> array { 1, 2, "three" };
    root.setProperty ("array", array, nullptr);
    root.setProperty ("i", 42, nullptr); // set twice: one property, the later value
    juce::ValueTree child ("Child");
    child.appendChild (juce::ValueTree ("Grandchild"), nullptr);
    root.appendChild (child, nullptr);
    root.appendChild (juce::ValueTree ("Other"), nullptr);

    juce::MemoryOutputStream out;
    root.writeToStream (out);

    state_format::Node node;
    ASSERT_TRUE (state_format::parseTree (out.getData(), out.getDataSize(), node));
    EXPECT_EQ (node.type(), "Root");

    state_format::Value v;
    ASSERT_TRUE (node.property ("i", v));
    EXPECT_EQ (v.toInt(), 42);
    ASSERT_TRUE (node.property ("big", v));
    EXPECT_EQ (v.toDouble(), 1099511627776.0);
    ASSERT_TRUE (node.property ("d", v));
    EXPECT_EQ (v.toDouble(), 0.25);
    ASSERT_TRUE (node.property ("yes", v));
    EXPECT_TRUE (v.toBool());
    ASSERT_TRUE (node.property ("text", v));
    EXPECT_EQ (v.toText(), juce::String::fromUTF8 ("Grüße"));
    ASSERT_TRUE (node.property ("bin", v));
    EXPECT_EQ (v.kind, state_format::Value::Kind::binary);
    EXPECT_EQ (std::string ((const char*) v.bytes, v.size), "abc");
    ASSERT_TRUE (node.property ("array", v));
    EXPECT_EQ (v.kind, state_format::Value::Kind::other);
    EXPECT_FALSE (node.hasProperty ("missing"));

    EXPECT_EQ (node.numChildren(), 2);
    EXPECT_EQ (node.child ("Child").numChildren(), 1);
    EXPECT_EQ (node.child ("Other").type(), "Other");
    // child looks only among direct children, so Grandchild is not found from the root.
    EXPECT_FALSE (node.child ("Grandchild").valid());

    // Every truncation of the stream is refused rather than read past its end.
    for (size_t cut = 0; cut < out.getDataSize(); ++cut)
    {
        state_format::Node partial;
        // cut runs from 0 to one byte short of the full size, so every prefix, including the empty
        // one, must be refused.
        EXPECT_FALSE (state_format::parseTree (out.getData(), cut, partial)) << cut;
    }
}

// A payload that nests deeper than any real state is refused, not recursed into until the stack runs out.
TEST (StateBlob, DeepNestingIsRefused)
{
    juce::MemoryOutputStream out;
    constexpr int depth = 100000;
    // Each level writes type "N", zero properties and one child. The final node has no children,
    // closing a chain of 100001 nodes.
    for (int i = 0; i < depth; ++i)
    {
        out.writeString ("N");
        out.writeCompressedInt (0);
        out.writeCompressedInt (1);
    }
    out.writeString ("N");
    out.writeCompressedInt (0);
    out.writeCompressedInt (0);

    state_format::Node node;
    EXPECT_FALSE (state_format::parseTree (out.getData(), out.getDataSize(), node));

    // Framed like a real blob, so restore is handed the same chain and must refuse it as well.
    const auto blob = frameBytes (out.getData(), out.getDataSize());
    auto p = makeSmallProcessor (1000.0, 1.0);
    EXPECT_FALSE (p->restore (blob.getData(), (int) blob.getSize()));
}
