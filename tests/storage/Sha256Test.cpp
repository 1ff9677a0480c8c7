// The blob digest: published test vectors, then random data of every awkward length against the
// system's sha256sum, each through both implementations and fed whole or in ragged pieces.
#include "storage/Sha256.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <string>

namespace
{
// Checks the SHA-256 code against known answers: published vectors, random data at lengths around
// the 64-byte block and the padding boundary compared with sha256sum, and reuse of one hasher
// after finish. digestOf chooses the path: the dispatching one-shot call, the portable one, or a
// Hasher fed in cycling piece sizes. hex turns each digest into lowercase text so it can be
// compared with printed digests.
std::string hex (const sha256::Digest& digest)
{
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (auto b : digest)
    {
        // The high nibble comes first, so byte 0xba becomes "ba", matching the order of printed
        // digests.
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

enum class Way
{
    accelerated, // whatever the processor offers
    plain,
    piecewise, // fed in pieces of 1, 63, 64, 65, 1000 bytes, round and round
};

const Way allWays[] = { Way::accelerated, Way::plain, Way::piecewise };

const char* nameOf (Way way)
{
    return way == Way::accelerated ? "accelerated" : way == Way::plain ? "plain" : "piecewise";
}

sha256::Digest digestOf (const void* data, std::size_t size, Way way)
{
    if (way == Way::accelerated)
        return sha256::of (data, size);
    if (way == Way::plain)
        return sha256::portable (data, size);

    sha256::Hasher hasher;
    const auto* bytes = static_cast<const std::uint8_t*> (data);
    // Pieces of 63, 64 and 65 land just short of, on and just past a block. One cycle is 1193
    // bytes, so long messages meet block edges at shifting offsets.
    const std::size_t pieces[] = { 1, 63, 64, 65, 1000 };
    std::size_t done = 0;
    for (int i = 0; done < size; ++i)
    {
        // The last piece is cut to what remains. For size 0 the loop never runs, and finish alone
        // must give the empty digest.
        const auto n = std::min (pieces[i % 5], size - done);
        hasher.update (bytes + done, n);
        done += n;
    }
    return hasher.finish();
}
} // namespace

TEST (Sha256, PublishedVectors)
{
    struct Case
    {
        const char* name;
        std::string message;
        const char* digest;
    };
    const Case cases[] = {
        { "empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855" },
        { "abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" },
        { "two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
          "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1" },
        { "a million a", std::string (1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0" },
    };

    for (const auto& c : cases)
        for (auto way : allWays)
        {
            SCOPED_TRACE (std::string (c.name) + ", " + nameOf (way));
            EXPECT_EQ (hex (digestOf (c.message.data(), c.message.size(), way)), c.digest);
        }
}

// Lengths around the block size and the padding boundary, from unaligned starts, against the
// coreutils tool on the same bytes.
TEST (Sha256, MatchesSha256sumAtEveryAwkwardLength)
{
    const testing_support::ScratchFolder scratch;
    // The seed is fixed, so a failure repeats with the same bytes.
    juce::Random random (2024);
    // 55 is the longest tail whose padding fits one block, and 56 forces a second block. 119 and
    // 120 repeat that one block later, and the two long lengths span many blocks with an odd tail.
    const std::size_t lengths[] = { 1, 55, 56, 57, 63, 64, 65, 119, 120, 128, 1000, 65536 + 3, (1u << 20) + 17 };

    for (auto length : lengths)
    {
        SCOPED_TRACE ("length " + std::to_string (length));
        std::vector<std::uint8_t> bytes (length + 3);
        random.fillBitsRandomly (bytes.data(), bytes.size());
        const auto* message = bytes.data() + 3; // off any alignment

        const auto file = scratch.file ("m.bin");
        ASSERT_TRUE (file.replaceWithData (message, length));
        juce::ChildProcess tool;
        ASSERT_TRUE (tool.start (juce::StringArray { "sha256sum", file.getFullPathName() }));
        // sha256sum prints the digest, a space and the file name. The part before the first space
        // must be 64 characters, so a failed tool run cannot pass as a match.
        const auto expected = tool.readAllProcessOutput().upToFirstOccurrenceOf (" ", false, false).toStdString();
        ASSERT_EQ (expected.size(), 64u);

        for (auto way : allWays)
        {
            SCOPED_TRACE (nameOf (way));
            EXPECT_EQ (hex (digestOf (message, length, way)), expected);
        }
    }
}

// A hasher starts over after finish.
TEST (Sha256, HasherIsReusableAfterFinish)
{
    sha256::Hasher hasher;
    // finish must reset the hasher. The second digest equals the "abc" vector above, as if the
    // garbage had never been fed.
    hasher.update ("garbage", 7);
    hasher.finish();
    hasher.update ("ab", 2);
    hasher.update ("c", 1);
    EXPECT_EQ (hex (hasher.finish()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}
