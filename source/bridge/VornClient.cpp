#include "bridge/VornClient.h"

#include "bridge/VornHttpStream.h"
#include "processor/UserFolders.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

namespace
{
    const char* const noBridgeText      = "Start the VAR Irad Vorn bridge, then retry Search.";
    const char* const unavailableText   = "Vorn bridge is unavailable. Start its local launcher.";
    const char* const interruptedText   = "Vorn response was interrupted. Retry Search or Load.";
    const char* const requestFailedText = "Vorn request failed; try again.";

    const char* const badHandleText     = "Invalid Vorn audio handle";
    const char* const expiredText       = "Vorn audio expired or cancelled; select Preview or Load again";
    const char* const badLengthText     = "Invalid Vorn audio length";
    const char* const cannotCreateText  = "Cannot create local Vorn audio cache";
    const char* const transferText      = "Vorn audio transfer interrupted; current audio preserved";
    const char* const writeFailedText   = "Could not write Vorn audio cache";

    constexpr int copyBufferBytes = 32768;
    constexpr juce::int64 minAudioBytes = 44;                        // the smallest WAV header
    constexpr juce::int64 maxAudioBytes = 180 * 1024 * 1024;

    // Answers are small JSON objects; a bridge that streams without end must not exhaust memory.
    constexpr size_t maxAnswerBytes = 32 * 1024 * 1024;

    const char* const baseScheme = "http://127.0.0.1:";
    const char* const tokenCharacters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_";
    const char* const handlePrefix = "/audio/";

    // JUCE counts arrays as objects too; only a JSON object with properties will do here.
    juce::DynamicObject* jsonObject (const juce::var& value)
    {
        return value.isArray() ? nullptr : value.getDynamicObject();
    }

    //==========================================================================
    /*  JUCE's JSON reader recurses once per nesting level, so an answer of a few megabytes of
        brackets would overflow the worker's stack and take the host down; it gathers the
        digits of an integer, and of an exponent, in signed integers that overflow without a
        check; and JUCE's strings assume valid UTF-8 (copying a malformed one can write past
        its buffer). The bridge's answers nest three levels deep, carry small numbers and are
        UTF-8, so the text is screened before JUCE reads it: deeper nesting, or a minus sign
        that starts no number, makes the answer unreadable; a number too long for those
        integers is rewritten as the same value in exponent form, which JUCE reads in floating
        point; and each malformed UTF-8 byte becomes U+FFFD. Everything else passes unchanged. */
    constexpr int maxJsonDepth = 64;
    constexpr juce::int64 exponentLimit = 99999;        // far past where a double becomes 0 or infinite

    bool isDigit (char c) noexcept     { return c >= '0' && c <= '9'; }

    // Whether a digit comes next, after any blanks.
    bool digitFollows (const char* text, size_t size, size_t at) noexcept
    {
        while (at < size && (text[at] == ' ' || (text[at] >= '\t' && text[at] <= '\r')))
            ++at;

        return at < size && isDigit (text[at]);
    }

    // The length of the well-formed UTF-8 sequence that starts at 'at' (not overlong, no
    // surrogate, at most U+10FFFF), or 0 when there is none.
    size_t utf8SequenceLength (const char* text, size_t size, size_t at) noexcept
    {
        const auto lead = static_cast<unsigned char> (text[at]);

        if (lead < 0x80)
            return 1;

        size_t length = 0;
        uint32_t lowest = 0;

        if ((lead & 0xe0) == 0xc0)       { length = 2; lowest = 0x80; }
        else if ((lead & 0xf0) == 0xe0)  { length = 3; lowest = 0x800; }
        else if ((lead & 0xf8) == 0xf0)  { length = 4; lowest = 0x10000; }
        else                             return 0;

        if (size - at < length)
            return 0;

        auto codePoint = static_cast<uint32_t> (lead & (0x7f >> length));

        for (size_t i = 1; i < length; ++i)
        {
            const auto next = static_cast<unsigned char> (text[at + i]);

            if ((next & 0xc0) != 0x80)
                return 0;

            codePoint = (codePoint << 6) | (next & 0x3fu);
        }

        const bool surrogate = codePoint >= 0xd800 && codePoint <= 0xdfff;
        return (codePoint < lowest || codePoint > 0x10ffff || surrogate) ? 0 : length;
    }

    // Copies the character at 'at', well-formed, and returns the index after it.
    size_t screenCharacter (const char* text, size_t size, size_t at, std::string& out)
    {
        const auto length = utf8SequenceLength (text, size, at);

        if (length == 0)
        {
            out += "\xef\xbf\xbd";
            return at + 1;
        }

        out.append (text + at, length);
        return at + length;
    }

    size_t digitsFrom (const char* text, size_t size, size_t at) noexcept
    {
        while (at < size && isDigit (text[at]))
            ++at;

        return at;
    }

    // Whether the digits [begin, end) exceed a signed 64-bit integer.
    bool exceedsInt64 (const char* text, size_t begin, size_t end) noexcept
    {
        while (begin < end && text[begin] == '0')
            ++begin;

        static const std::string largest = std::to_string (std::numeric_limits<juce::int64>::max());
        const auto length = end - begin;

        return length > largest.size()
                || (length == largest.size() && largest.compare (0, length, text + begin, length) < 0);
    }

    // Copies the number that starts with the digit at 'at' and returns the index after it.
    size_t screenNumber (const char* text, size_t size, size_t at, std::string& out)
    {
        const auto integerEnd = digitsFrom (text, size, at);
        auto end = integerEnd;

        const bool hasPoint = end < size && text[end] == '.';
        const auto fractionBegin = hasPoint ? end + 1 : end;
        const auto fractionEnd = hasPoint ? digitsFrom (text, size, fractionBegin) : end;
        end = fractionEnd;

        // An 'e' without digits is no exponent; JUCE stops the number before it too.
        juce::int64 exponent = 0;
        bool longExponent = false;

        if (end < size && (text[end] == 'e' || text[end] == 'E'))
        {
            auto digits = end + 1;
            const bool negative = digits < size && text[digits] == '-';

            if (digits < size && (text[digits] == '-' || text[digits] == '+'))
                ++digits;

            const auto exponentEnd = digitsFrom (text, size, digits);

            if (exponentEnd > digits)
            {
                for (auto i = digits; i < exponentEnd; ++i)
                    exponent = std::min (exponent * 10 + (text[i] - '0'), exponentLimit + 1);

                longExponent = exponentEnd - digits > 4;
                exponent = negative ? -exponent : exponent;
                end = exponentEnd;
            }
        }

        const bool longInteger = exceedsInt64 (text, at, integerEnd);

        if (! longInteger && ! longExponent)
        {
            out.append (text + at, end - at);
            return end;
        }

        // d.ddd...e(n-1) is the n-digit integer itself; the fraction's digits simply follow.
        out += text[at];
        out += '.';
        out.append (text + at + 1, integerEnd - at - 1);
        out.append (text + fractionBegin, fractionEnd - fractionBegin);

        exponent += static_cast<juce::int64> (integerEnd - at - 1);
        out += 'e';
        out += std::to_string (juce::jlimit (-exponentLimit, exponentLimit, exponent));
        return end;
    }

    // The text JUCE may safely read, or false when the answer nests too deep to be one.
    bool screenJsonText (const char* text, size_t size, std::string& out)
    {
        out.clear();
        out.reserve (size + 16);

        int depth = 0;
        char quote = 0;

        for (size_t i = 0; i < size;)
        {
            const auto c = text[i];

            if (quote != 0)
            {
                i = screenCharacter (text, size, i, out);

                if (c == '\\' && i < size)
                    i = screenCharacter (text, size, i, out);
                else if (c == quote)
                    quote = 0;

                continue;
            }

            if (isDigit (c))
            {
                i = screenNumber (text, size, i, out);
                continue;
            }

            // JUCE takes whatever follows a minus sign (and blanks) as the first digit, so a
            // minus before anything else would seed its integer with a stray character's code.
            if (c == '-' && ! digitFollows (text, size, i + 1))
                return false;

            if (c == '"' || c == '\'')   // JUCE reads single-quoted strings as well
                quote = c;
            else if ((c == '{' || c == '[') && ++depth > maxJsonDepth)
                return false;
            else if ((c == '}' || c == ']') && --depth <= 0)
            {
                // JUCE reads one value and ignores whatever follows it.
                out += c;
                ++i;

                while (i < size)
                    i = screenCharacter (text, size, i, out);

                return true;
            }

            i = screenCharacter (text, size, i, out);
        }

        return true;
    }

    bool parseJsonText (const char* text, size_t size, juce::var& result)
    {
        std::string screened;

        return screenJsonText (text, size, screened)
                && juce::JSON::parse (juce::String::fromUTF8 (screened.data(), static_cast<int> (screened.size())), result).wasOk();
    }
}

//==============================================================================
void VornClient::Control::cancel()
{
    cancelled.store (true, std::memory_order_release);

    std::shared_ptr<VornHttpStream> current;

    {
        const std::lock_guard<std::mutex> lock (streamLock);
        current = stream;
    }

    if (current != nullptr)
        current->cancel();
}

//==============================================================================
VornClient::VornClient (const juce::File& bridgeFile)
{
    // The bridge file is text anyone on this account may write; it gets the answers' screening.
    const auto text = bridgeFile.loadFileAsString();
    juce::var parsed;

    if (! parseJsonText (text.toRawUTF8(), text.getNumBytesAsUTF8(), parsed))
        return;

    auto* object = jsonObject (parsed);

    if (object == nullptr || ! object->hasProperty ("base") || ! object->hasProperty ("token"))
        return;

    const auto fileBase = object->getProperty ("base").toString();
    const auto fileToken = object->getProperty ("token").toString();

    if (isValidBase (fileBase) && isValidToken (fileToken))
    {
        base = fileBase;
        token = fileToken;
    }
}

juce::File VornClient::defaultBridgeFile()
{
   #if JUCE_MAC
    // JUCE's application data folder is ~/Library on macOS; the bridge writes its file under
    // Application Support there, not beside the album folder.
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
               .getChildFile ("Application Support/Cobbleway/VAR Irad/RizaVovezo.json");
   #else
    return user_folders::productFolder().getChildFile ("RizaVovezo.json");
   #endif
}

bool VornClient::isValidBase (const juce::String& candidate)
{
    if (! candidate.startsWith (baseScheme))
        return false;

    // Nothing may follow the port, not even a slash: the base is glued to "/api/..." and handles.
    const auto port = candidate.substring (juce::String (baseScheme).length());

    if (port.isEmpty() || ! port.containsOnly ("0123456789"))
        return false;

    int value = 0;

    for (auto c : port)
    {
        value = value * 10 + static_cast<int> (c - '0');

        if (value > 65535)
            return false;
    }

    return value >= 1;
}

bool VornClient::isValidToken (const juce::String& candidate)
{
    return candidate.length() >= 20 && candidate.containsOnly (tokenCharacters);
}

bool VornClient::isValidHandle (const juce::String& candidate)
{
    // The handle comes from the bridge's answer and becomes the URL path, so nothing but the
    // one expected shape may pass.
    if (! candidate.startsWith (handlePrefix))
        return false;

    const auto id = candidate.substring (juce::String (handlePrefix).length());
    return id.length() == 32 && id.containsOnly ("0123456789abcdef");
}

juce::var VornClient::args (const std::vector<std::pair<juce::String, juce::var>>& properties)
{
    auto* object = new juce::DynamicObject();

    for (const auto& [name, value] : properties)
        object->setProperty (name, value);

    return juce::var (object);
}

juce::var VornClient::error (const juce::String& message)
{
    return args ({ { "error", message } });
}

//==============================================================================
std::shared_ptr<VornHttpStream> VornClient::open (const juce::String& url, bool isPost, const juce::String& postData) const
{
    if (control == nullptr)
        return nullptr;

    juce::String headers;
    headers << "Authorization: Bearer " << token << "\r\n";

    if (isPost)
        headers << "Content-Type: application/json\r\n";

    juce::MemoryBlock body;

    if (isPost)
        body.append (postData.toRawUTF8(), postData.getNumBytesAsUTF8());

    auto stream = std::make_shared<VornHttpStream> (url, isPost, headers, body, timeoutMs);
    std::shared_ptr<VornHttpStream> previous;

    {
        // The same lock as cancel(): either cancel sees this stream and aborts it, or this
        // sees the flag and never starts.
        const std::lock_guard<std::mutex> lock (control->streamLock);

        if (control->cancelled.load (std::memory_order_acquire))
            return nullptr;

        previous = std::exchange (control->stream, stream);
    }

    previous.reset();   // its socket closes here, outside the lock

    if (! stream->connect() || control->cancelled.load (std::memory_order_acquire))
    {
        stream->disconnect();
        return nullptr;
    }

    return stream;
}

juce::var VornClient::api (const juce::String& endpoint, const juce::var& arguments) const
{
    if (base.isEmpty())
        return error (noBridgeText);

    jassert (jsonObject (arguments) != nullptr);

    const auto stream = open (base + "/api/" + endpoint, true, juce::JSON::toString (arguments, false, 15));

    if (stream == nullptr)
        return error (unavailableText);

    juce::MemoryOutputStream answer;
    juce::HeapBlock<char> chunk (16384);
    bool tooLarge = false;

    for (;;)
    {
        const auto got = stream->read (chunk.get(), 16384);

        if (got <= 0)
            break;

        answer.write (chunk.get(), static_cast<size_t> (got));

        if (answer.getDataSize() > maxAnswerBytes)
        {
            tooLarge = true;
            break;
        }
    }

    stream->disconnect();

    const bool interrupted = tooLarge
                              || stream->isError()
                              || control->cancelled.load (std::memory_order_acquire);

    return answerFrom (stream->getStatusCode(), answer.getData(), answer.getDataSize(), interrupted);
}

juce::var VornClient::answerFrom (int statusCode, const void* body, size_t size, bool interrupted)
{
    if (interrupted || size > maxAnswerBytes)
        return error (interruptedText);

    // The text ends at the first NUL byte, if there is one.
    const auto* data = static_cast<const char*> (body);
    auto textBytes = size;

    if (textBytes > 0)
        if (const auto* nul = static_cast<const char*> (std::memchr (data, 0, textBytes)))
            textBytes = static_cast<size_t> (nul - data);

    juce::var parsed;
    auto* object = parseJsonText (data, textBytes, parsed) ? jsonObject (parsed) : nullptr;

    if (object == nullptr)
        return error (interruptedText);

    // A failed answer may carry its own "error" text, which is what the user should read.
    if (statusCode != 200 && ! object->hasProperty ("error"))
        return error (requestFailedText);

    return parsed;
}

juce::Result VornClient::download (const juce::String& handle, const juce::File& target) const
{
    if (! isValidHandle (handle))
        return juce::Result::fail (badHandleText);

    if (base.isEmpty())
        return juce::Result::fail (noBridgeText);

    const auto stream = open (base + handle, false);

    if (stream == nullptr || stream->getStatusCode() != 200)
    {
        if (stream != nullptr)
            stream->disconnect();

        return juce::Result::fail (expiredText);
    }

    const auto length = stream->getTotalLength();

    if (length < minAudioBytes || length > maxAudioBytes)
    {
        stream->disconnect();
        return juce::Result::fail (badLengthText);
    }

    // Opening an existing file would append to it; the client only writes files it creates.
    auto out = target.exists() ? nullptr : std::make_unique<juce::FileOutputStream> (target, copyBufferBytes);

    if (out == nullptr || ! out->openedOk())
    {
        stream->disconnect();
        return juce::Result::fail (cannotCreateText);
    }

    juce::HeapBlock<char> chunk (copyBufferBytes);
    juce::int64 copied = 0;
    bool writeFailed = false;
    const juce::int64 copyLimit = maxAudioBytes + 1;

    while (copied < copyLimit)
    {
        const auto got = stream->read (chunk.get(), static_cast<int> (juce::jmin (static_cast<juce::int64> (copyBufferBytes),
                                                                                  copyLimit - copied)));
        if (got <= 0)
            break;

        // A short write reports itself only here; the stream's status catches the rest.
        if (! out->write (chunk.get(), static_cast<size_t> (got)))
            writeFailed = true;

        copied += got;
    }

    stream->disconnect();

    const bool interrupted = control->cancelled.load (std::memory_order_acquire)
                              || copied != length
                              || stream->isError();

    // No flush: JUCE's forces the file to disk, and this scratch copy is imported from the page
    // cache and deleted moments later. Closing writes what is still buffered, and a write that
    // fails there leaves the file short, which the size check below reports.
    writeFailed = writeFailed || out->getStatus().failed();
    out.reset();

    // The last word on the write: the closed file must hold exactly what was announced.
    if (! interrupted && ! writeFailed && target.getSize() != length)
        writeFailed = true;

    if (interrupted || writeFailed)
    {
        // A partial file is of no use to anyone; the caller's clean-up finds nothing left.
        target.deleteFile();
        return juce::Result::fail (interrupted ? transferText : writeFailedText);
    }

    return juce::Result::ok();
}
