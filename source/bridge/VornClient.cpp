#include "bridge/VornClient.h"

#include "bridge/VornHttpStream.h"
#include "processor/UserFolders.h"

#include <cstring>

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

    constexpr int connectionTimeoutMs = 5000;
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
    juce::var parsed;

    if (! juce::JSON::parse (bridgeFile.loadFileAsString(), parsed).wasOk())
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

    auto stream = std::make_shared<VornHttpStream> (url, isPost, headers, body, connectionTimeoutMs);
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
    const bool cancelled = control->cancelled.load (std::memory_order_acquire);

    // The text ends at the first NUL byte, if there is one.
    const auto* data = static_cast<const char*> (answer.getData());
    auto textBytes = answer.getDataSize();

    if (textBytes > 0)
        if (const auto* nul = static_cast<const char*> (std::memchr (data, 0, textBytes)))
            textBytes = static_cast<size_t> (nul - data);

    juce::var parsed;
    const auto parseResult = juce::JSON::parse (juce::String::fromUTF8 (data, static_cast<int> (textBytes)), parsed);

    auto* object = jsonObject (parsed);

    if (cancelled || tooLarge || stream->isError() || parseResult.failed() || object == nullptr)
        return error (interruptedText);

    // A failed answer may carry its own "error" text, which is what the user should read.
    if (stream->getStatusCode() != 200 && ! object->hasProperty ("error"))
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

    if (! interrupted)
        out->flush();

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
