// Helpers shared by the bridge client tests: bridge files, clients, answers.
#pragma once

#include "bridge/TestHttpServer.h"
#include "bridge/VornClient.h"
#include "support/TestSupport.h"

#include <juce_core/juce_core.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <functional>
#include <string>
#include <thread>

namespace vorn_test
{

// A stand-in secret. Tests compare it without ever printing it.
inline const juce::String testToken { "vornTestToken_0123456789-abcdefXYZ" };

inline const char* const noBridgeText      = "Start the VAR Irad Vorn bridge, then retry Search.";
inline const char* const unavailableText   = "Vorn bridge is unavailable. Start its local launcher.";
inline const char* const interruptedText   = "Vorn response was interrupted. Retry Search or Load.";
inline const char* const requestFailedText = "Vorn request failed; try again.";
inline const char* const badHandleText     = "Invalid Vorn audio handle";
inline const char* const expiredText       = "Vorn audio expired or cancelled; select Preview or Load again";
inline const char* const badLengthText     = "Invalid Vorn audio length";
inline const char* const cannotCreateText  = "Cannot create local Vorn audio cache";
inline const char* const transferText      = "Vorn audio transfer interrupted; current audio preserved";
inline const char* const writeFailedText   = "Could not write Vorn audio cache";

inline const juce::String validHandle { "/audio/0123456789abcdef0123456789abcdef" };

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnvironment
{
public:
    ScopedEnvironment (const char* nameToSet, const std::string& value) : name (nameToSet)
    {
        if (const auto* old = std::getenv (name))
            previous = old;

        ::setenv (name, value.c_str(), 1);
    }

    ~ScopedEnvironment()
    {
        if (previous.has_value())
            ::setenv (name, previous->c_str(), 1);
        else
            ::unsetenv (name);
    }

private:
    const char* name;
    std::optional<std::string> previous;
};

inline juce::File writeBridgeFile (const juce::File& folder, const juce::String& text)
{
    const auto file = folder.getChildFile ("RizaVovezo.json");
    file.replaceWithText (text);
    return file;
}

inline juce::String bridgeJson (const juce::String& base, const juce::String& token = testToken)
{
    return "{ \"base\": \"" + base + "\", \"token\": \"" + token + "\" }";
}

// A client whose bridge file points at base.
inline VornClient clientFor (const juce::File& folder, const std::string& base)
{
    return VornClient (writeBridgeFile (folder, bridgeJson (base)));
}

inline std::string json (const juce::var& value)
{
    return juce::JSON::toString (value, true).toStdString();
}

// The "error" text of an api answer, or empty when there is none.
inline std::string errorText (const juce::var& answer)
{
    auto* object = answer.getDynamicObject();
    return object != nullptr && object->hasProperty ("error") ? object->getProperty ("error").toString().toStdString()
                                                               : std::string {};
}

// True when the answer is exactly { "error": text } and nothing else.
inline bool isOnlyError (const juce::var& answer, const std::string& text)
{
    auto* object = answer.getDynamicObject();
    return object != nullptr && object->getProperties().size() == 1 && errorText (answer) == text;
}

// Polls a condition as a guard against hangs; false when it never came true.
inline bool eventually (const std::function<bool()>& condition, int maxMs = 10000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (maxMs);

    while (! condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;

        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }

    return true;
}

// Deterministic audio-like bytes, so a file can be checked without keeping a copy.
inline char patternByte (juce::int64 index)
{
    return static_cast<char> ((index * 31 + (index >> 12)) & 0xff);
}

inline std::string patternBytes (juce::int64 start, size_t count)
{
    std::string bytes (count, '\0');

    for (size_t i = 0; i < count; ++i)
        bytes[i] = patternByte (start + static_cast<juce::int64> (i));

    return bytes;
}

// True when the file holds exactly length pattern bytes.
inline bool holdsPattern (const juce::File& file, juce::int64 length)
{
    juce::FileInputStream in (file);

    if (! in.openedOk() || in.getTotalLength() != length)
        return false;

    std::string chunk (65536, '\0');

    for (juce::int64 done = 0; done < length;)
    {
        const auto got = in.read (chunk.data(), static_cast<int> (chunk.size()));

        if (got <= 0 || chunk.compare (0, static_cast<size_t> (got), patternBytes (done, static_cast<size_t> (got))) != 0)
            return false;

        done += got;
    }

    return true;
}

inline std::string audioAnswerHead (juce::int64 length)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: audio/wav\r\nContent-Length: " + std::to_string (length) + "\r\n\r\n";
}

} // namespace vorn_test
