// libFuzzer entry for audio import: hostile WAV and AIFF bytes through the decoder readAudio uses.
// Whatever the bytes, decoding must end (no hang, no crash, no undefined behaviour), fail only with
// one of the import's texts and leave the output alone when it fails, or succeed with equal
// channels of finite samples within [-4, 4] no longer than the limit allows; and the same bytes
// must always decode the same way, which shows reads of memory the file never filled.
#include "storage/AudioDecoder.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace
{
constexpr double engineRate = 8000.0;
constexpr double maxSeconds = 30.0;

[[noreturn]] void fail (const char* what)
{
    std::fprintf (stderr, "%s\n", what);
    std::abort();
}

juce::Result decodeBytes (const uint8_t* data, size_t size, qob::StereoBuffer& out)
{
    return audio_decoder::decode (std::make_unique<juce::MemoryInputStream> (data, size, false), engineRate, maxSeconds, out);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const qob::StereoBuffer untouched { { 0.5f }, { -0.5f } };

    auto out = untouched;
    const auto result = decodeBytes (data, size, out);

    if (result.failed())
    {
        const auto& text = result.getErrorMessage();
        if (text != "Choose a readable WAV or AIFF file." && text != "Audio could not be decoded."
            && text != "Audio must be between zero and 30 seconds.")
            fail ("a failure with a text the import does not have");
        if (out.left != untouched.left || out.right != untouched.right)
            fail ("a failed decode changed its output");
    }
    else
    {
        if (out.left.size() != out.right.size())
            fail ("channels of different lengths");
        if ((double) out.size() > engineRate * maxSeconds)
            fail ("more audio than the limit allows");
        for (std::size_t i = 0; i < out.size(); ++i)
            for (const auto v : { out.left[i], out.right[i] })
                if (! std::isfinite (v) || std::abs (v) > 4.0f)
                    fail ("a sample that is not finite or beyond 4");
    }

    qob::StereoBuffer again = untouched;
    const auto repeated = decodeBytes (data, size, again);
    if (repeated.getErrorMessage() != result.getErrorMessage() || again.left != out.left || again.right != out.right)
        fail ("the same bytes decoded differently");

    return 0;
}
