// The plug-in's whole side of the conversation with the local Vorn bridge.
#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

class VornHttpStream;

/*  Finds the bridge through its bridge file, authorises every request with the file's token,
    sends JSON requests and downloads audio handles into local files. Every failure becomes one
    of a fixed set of user-facing texts: api() answers with an object holding only "error",
    download() with a failed Result.

    One client serves one thread at a time; its Control may be cancelled from any thread, and
    may be shared so that one cancel reaches several clients.
*/
class VornClient
{
public:
    struct Control
    {
        /** Final: aborts the request in flight, and every later request fails at once. */
        void cancel();

        std::atomic<bool> cancelled { false };
        std::mutex streamLock;                     // held only to swap the pointer, never across network I/O
        std::shared_ptr<VornHttpStream> stream;    // the stream most recently opened under this Control
    };

    /** Reads and checks the bridge file now; an unusable file leaves the client without a
        bridge, so every request fails with the "start the bridge" text. */
    explicit VornClient (const juce::File& bridgeFile = defaultBridgeFile());

    /** Where the bridge publishes its address and token. */
    static juce::File defaultBridgeFile();

    /** POSTs arguments (a JSON object) to the endpoint. Returns the answer object, or an object
        whose only key is "error". */
    juce::var api (const juce::String& endpoint, const juce::var& arguments) const;

    /** Fetches the audio behind a handle into target, which must not exist yet. A failed
        download leaves no file behind. */
    juce::Result download (const juce::String& handle, const juce::File& target) const;

    /** An authorised, connected stream for url (a POST with postData when isPost), published
        under the Control so cancel() can reach it; null when cancelled or unreachable. */
    std::shared_ptr<VornHttpStream> open (const juce::String& url, bool isPost, const juce::String& postData = {}) const;

    /** What api() makes of an answer: the answer's object, or { "error": one of the fixed
        texts }. body is the whole body as received; interrupted covers a cancel, a broken or
        stalled stream and an answer too large to keep. Pure, so it can be checked on its own. */
    static juce::var answerFrom (int statusCode, const void* body, size_t size, bool interrupted);

    /** How long connecting and receiving the answer's headers may take, and how long any later
        wait for more of the answer may last, before the request counts as failed. */
    void setTimeout (int milliseconds) noexcept         { timeoutMs = juce::jmax (1, milliseconds); }
    int getTimeout() const noexcept                     { return timeoutMs; }

    static constexpr int defaultTimeoutMs = 5000;

    /** A JSON object with these properties, in this order (the bridge sees them as given). */
    static juce::var args (const std::vector<std::pair<juce::String, juce::var>>& properties);

    /** The object { "error": message }. */
    static juce::var error (const juce::String& message);

    // Pure checks of untrusted text, callable on their own.
    static bool isValidBase (const juce::String& base);
    static bool isValidToken (const juce::String& token);
    static bool isValidHandle (const juce::String& handle);

    bool hasBridge() const noexcept                     { return base.isNotEmpty(); }
    const juce::String& getBase() const noexcept        { return base; }

    std::shared_ptr<Control> control = std::make_shared<Control>();

private:
    juce::String base;
    juce::String token;   // secret: it only ever leaves in the Authorization header
    int timeoutMs = defaultTimeoutMs;
};
