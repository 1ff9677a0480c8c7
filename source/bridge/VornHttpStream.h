// A minimal HTTP/1.1 client stream that can only reach the IPv4 loopback address.
#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <chrono>
#include <vector>

/*  The bridge carries a bearer token, so the stream that talks to it must never leave this
    machine: it takes no proxy from the environment, follows no redirect and accepts no URL
    other than "http://127.0.0.1:<port>/<path>". It can be cancelled from any thread without
    racing the thread that reads it: cancel() only raises a flag and writes one byte to a wake
    pipe that every wait also polls, and the socket is closed by the destructor alone, so no
    descriptor is ever closed under a reader (or reused while it still waits on it).

    One request per stream: construct, connect() once, then read the body. Everything except
    cancel() belongs to one thread at a time.
*/
class VornHttpStream final : public juce::InputStream
{
public:
    /** The request; nothing is sent before connect(). A POST carries the body as given. */
    VornHttpStream (const juce::String& url,
                    bool isPost,
                    const juce::String& extraHeaders,
                    const juce::MemoryBlock& body,
                    int connectionTimeoutMs);
    ~VornHttpStream() override;

    /** Connects, sends the request and reads the response headers, all within the connection
        time-out. Returns false when there is no HTTP answer (refused, timed out, cancelled, or
        not an HTTP response). The body has no time-out of its own; cancel() ends it. */
    bool connect();

    /** Safe from any thread, at any time, any number of times. Aborts a connect or read that
        is blocked on another thread; the stream stays in error from then on. */
    void cancel() noexcept;

    int getStatusCode() const noexcept                { return statusCode; }

    /** True after cancel(), a transport failure, a body shorter than announced, a broken
        chunk or a framing header that cannot be trusted. */
    bool isError() const noexcept                     { return failed || cancelRequested.load (std::memory_order_acquire); }

    /** The announced Content-Length, or -1 when the answer announced none it can be held to. */
    juce::int64 getTotalLength() override             { return announcedLength; }
    bool isExhausted() override                       { return finished || isError(); }
    int read (void* destBuffer, int maxBytesToRead) override;
    juce::int64 getPosition() override                { return position; }
    bool setPosition (juce::int64 newPosition) override { return newPosition == position; }

    /** Parses a loopback URL into its port and path; false for anything else. The path must
        start with '/' and hold only visible ASCII, so it cannot split the request line. */
    static bool parseLoopbackUrl (const juce::String& url, int& port, juce::String& path);

private:
    using Clock = std::chrono::steady_clock;

    enum class Framing { none, length, chunked, untilClose };
    enum class Wait { ready, timedOut, failed };

    bool openSocket (int port, Clock::time_point deadline);
    bool sendAll (const char* data, size_t size, Clock::time_point deadline);
    Wait waitFor (short events, int timeoutMs) noexcept;
    int timeoutUntil (Clock::time_point deadline) const noexcept;
    bool fillBuffer (bool hasDeadline, Clock::time_point deadline);
    bool readHeaderBlock (juce::String& block, Clock::time_point deadline);
    bool readLine (std::string& line);
    bool parseHeaders (const juce::String& block, bool& isInterim);
    int readRaw (char* dest, int maxBytes);
    int readChunked (char* dest, int maxBytes);
    void fail() noexcept;

    const juce::String url;
    const bool post;
    const juce::String headerLines;
    const juce::MemoryBlock requestBody;
    const int timeoutMs;

    std::atomic<bool> cancelRequested { false };
    int socketHandle = -1;
    int wakeRead = -1, wakeWrite = -1;

    std::vector<char> buffer;      // bytes received but not yet handed out
    size_t bufferStart = 0, bufferEnd = 0;
    bool peerClosed = false;

    bool connectCalled = false, failed = false, finished = false;
    int statusCode = 0;
    Framing framing = Framing::none;
    juce::int64 announcedLength = -1;
    juce::int64 position = 0;
    juce::int64 chunkRemaining = 0;
    bool chunkNeedsCrlf = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VornHttpStream)
};
