#include "bridge/VornAnswerChecks.h"

#include "bridge/VornClient.h"
#include "bridge/VornHttpStream.h"

#include <array>
#include <vector>

namespace vorn_answer_checks
{

namespace
{
    // Sizes that put piece and read boundaries inside status lines, header names, CRLFs and
    // chunk-size lines, plus the sizes the client really uses.
    constexpr std::array<size_t, 8> pieceSizes { 1, 2, 3, 7, 64, 1000, 32768, 1u << 20 };
    constexpr std::array<int, 4> readSizes { 1, 5, 16384, 32768 };

    const juce::StringArray& fixedTexts()
    {
        static const juce::StringArray texts { "Vorn response was interrupted. Retry Search or Load.",
                                               "Vorn request failed; try again." };
        return texts;
    }

    bool isObject (const juce::var& value)
    {
        return ! value.isArray() && value.getDynamicObject() != nullptr;
    }

    // The error text when answer is exactly { "error": one of the client's own texts }.
    juce::String ownErrorText (const juce::var& answer)
    {
        auto* object = answer.getDynamicObject();

        if (object == nullptr || object->getProperties().size() != 1 || ! object->hasProperty ("error"))
            return {};

        const auto text = object->getProperty ("error").toString();
        return fixedTexts().contains (text) ? text : juce::String();
    }

    // Well-formed UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF.
    bool isWellFormedUtf8 (const unsigned char* s, size_t size)
    {
        for (size_t i = 0; i < size;)
        {
            const unsigned c = s[i];
            const size_t extra = c < 0x80 ? 0 : c >= 0xc2 && c <= 0xdf ? 1 : c >= 0xe0 && c <= 0xef ? 2 : c >= 0xf0 && c <= 0xf4 ? 3 : 9;

            if (extra == 9 || size - i <= extra)
                return false;

            unsigned lowSecond = 0x80, highSecond = 0xbf;

            if (c == 0xe0) lowSecond = 0xa0;
            if (c == 0xed) highSecond = 0x9f;
            if (c == 0xf0) lowSecond = 0x90;
            if (c == 0xf4) highSecond = 0x8f;

            for (size_t k = 1; k <= extra; ++k)
            {
                const unsigned next = s[i + k];

                if (k == 1 ? (next < lowSecond || next > highSecond) : (next & 0xc0) != 0x80)
                    return false;
            }

            i += extra + 1;
        }

        return true;
    }

    // The body's text up to its first NUL.
    std::string textOf (const std::string& body)
    {
        return body.substr (0, body.find ('\0'));
    }

    // A body JUCE's JSON reader handles as it is: well-formed UTF-8, few brackets in all (it
    // recurses per level) and no run of digits long enough to overflow the integers it
    // gathers them in.
    bool readsSafely (const std::string& text)
    {
        int brackets = 0, digitRun = 0;

        for (const auto c : text)
        {
            brackets += (c == '[' || c == '{') ? 1 : 0;
            digitRun = (c >= '0' && c <= '9') ? digitRun + 1 : 0;

            if (brackets > 64 || digitRun > 9)
                return false;
        }

        return isWellFormedUtf8 (reinterpret_cast<const unsigned char*> (text.data()), text.size());
    }

    std::string describe (const VornHttpStream::Decoded& d)
    {
        return "status " + std::to_string (d.statusCode) + ", length " + std::to_string (d.announcedLength)
               + ", body " + std::to_string (d.body.size()) + " bytes" + (d.error ? ", error" : "");
    }

    std::string checkDecoded (const VornHttpStream::Decoded& d, size_t answerSize)
    {
        if (d.statusCode == 0)
            return d.body.empty() && d.announcedLength == -1 ? std::string() : "no answer, yet " + describe (d);

        if (d.statusCode < 200 || d.statusCode > 599 || d.statusCode == 101)
            return "an interim or switching status became the answer: " + describe (d);

        if (d.body.size() > answerSize)
            return "the body outgrew the bytes received: " + describe (d);

        if (d.announcedLength >= 0 && static_cast<juce::int64> (d.body.size()) > d.announcedLength)
            return "the body outgrew its announced length: " + describe (d);

        if (d.announcedLength >= 0 && ! d.error && static_cast<juce::int64> (d.body.size()) != d.announcedLength)
            return "a body short of its announced length ended without error: " + describe (d);

        return {};
    }

    std::string checkAnswer (const VornHttpStream::Decoded& d)
    {
        // An exact-size copy: a std::string's hidden terminator would mask a read past the end.
        const std::vector<char> body (d.body.begin(), d.body.end());
        const auto answer = VornClient::answerFrom (d.statusCode, body.data(), body.size(), d.error);

        if (! isObject (answer))
            return "api answered with something other than an object";

        const auto own = ownErrorText (answer);

        if (d.error && own != fixedTexts()[0])
            return "a broken answer did not read as interrupted";

        if (own.isNotEmpty())
            return {};

        // Not one of the client's texts: it must be the bridge's own object, passed on unchanged.
        if (d.statusCode != 200 && ! answer.getDynamicObject()->hasProperty ("error"))
            return "a failed answer without an error text reached the caller";

        // Where JUCE can read the body directly without harm, the answer must be exactly what it
        // reads.
        const auto text = textOf (d.body);

        if (! readsSafely (text))
            return {};

        juce::var reparsed;

        if (juce::JSON::parse (juce::String::fromUTF8 (text.data(), static_cast<int> (text.size())), reparsed).failed()
             || juce::JSON::toString (reparsed, true) != juce::JSON::toString (answer, true))
            return "the answer object is not the body's object";

        return {};
    }
}

std::string check (const uint8_t* input, size_t size)
{
    if (size == 0)
        return {};

    const auto selector = input[0];
    const auto* answer = input + 1;
    const auto answerSize = size - 1;

    const auto reference = VornHttpStream::decode (answer, answerSize, answerSize, 16384);

    if (auto broken = checkDecoded (reference, answerSize); ! broken.empty())
        return broken;

    const auto variant = VornHttpStream::decode (answer, answerSize,
                                                 pieceSizes[selector % pieceSizes.size()],
                                                 readSizes[(selector / pieceSizes.size()) % readSizes.size()]);

    if (variant.statusCode != reference.statusCode || variant.announcedLength != reference.announcedLength
         || variant.error != reference.error || variant.body != reference.body)
        return "the decoding depends on how the answer arrived: " + describe (variant) + " against " + describe (reference);

    if (auto broken = checkAnswer (reference); ! broken.empty())
        return broken;

    // The whole input as a 200 body reaches the JSON reading without any framing in the way.
    return checkAnswer ({ 200, -1, std::string (reinterpret_cast<const char*> (input), size), false });
}

} // namespace vorn_answer_checks
