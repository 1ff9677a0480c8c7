// A minimal HTTP/1.1 client stream that can only reach the IPv4 loopback address.
#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

/*  The bridge is reached with a bearer token, so the stream that talks to it must never
    leave this machine: it takes no proxy from the environment, follows no redirect and
    accepts no URL other than "http://127.0.0.1:<port>/<path>". It can be cancelled from any
    thread without racing the thread that reads it: cancel() only raises a flag and writes
    one byte to a wake pipe that every wait also polls, and only the destructor closes the
    socket, so a descriptor is never closed (or reused) under a reader that still waits on it.

    One request per stream: construct, connect() once, then read the body. Everything except
    cancel() belongs to one thread at a time.

    The time-out bounds the connection and the answer's headers together, and then every
    wait for more of the body on its own: a bridge that falls silent mid-answer for that long
    leaves the stream in error, as a broken answer does.
*/
class VornHttpStream final : public juce::InputStream
{
public:
    /** Nothing is sent before connect(). extraHeaders are complete header lines; a POST
        carries body with its Content-Length. */
    VornHttpStream (const juce::String& url,
                    bool isPost,
                    const juce::String& extraHeaders,
                    const juce::MemoryBlock& body,
                    int timeoutMsToUse);
    ~VornHttpStream() override;

    /** Connects, sends the request and reads the response headers, all within the time-out.
        False when no HTTP answer arrived (refused, timed out, cancelled, or not HTTP). */
    bool connect();

    /** Safe from any thread, any number of times. Aborts a connect or read blocked on another
        thread; the stream reports an error from then on. */
    void cancel() noexcept;

    /** Hangs up once the caller has what it needs, so the bridge is not kept waiting by a
        stream that lives on in its Control. Owner thread only; cancel() stays safe. */
    void disconnect() noexcept;

    int getStatusCode() const noexcept                  { return statusCode; }

    /** True after cancel(), a transport failure, a body that ended before its announced end
        or fell silent for the time-out, a broken chunk, or framing headers that cannot be
        trusted. */
    bool isError() const noexcept                       { return failed || cancelRequested.load (std::memory_order_acquire); }

    /** The announced Content-Length, or -1 when the answer announced none that holds. */
    juce::int64 getTotalLength() override               { return announcedLength; }
    bool isExhausted() override                         { return finished || isError(); }
    int read (void* destBuffer, int maxBytesToRead) override;
    juce::int64 getPosition() override                  { return position; }
    bool setPosition (juce::int64 newPosition) override { return newPosition == position; }

    /** Splits a loopback URL into port and path; false for anything else. The path must start
        with '/' and hold only visible ASCII, so it can never break the request line. */
    static bool parseLoopbackUrl (const juce::String& url, int& port, juce::String& path);

    /** What the stream made of one answer. */
    struct Decoded
    {
        int statusCode = 0;               // 0: connect() would have failed
        juce::int64 announcedLength = -1;
        std::string body;                 // everything read() handed out
        bool error = false;               // isError() once read() returned 0
    };

    /** Runs answer bytes held in memory through exactly the decoding connect() and read() apply
        to the socket: they arrive pieceSize bytes at a time, the body is read readSize bytes
        at a time, and the bridge hangs up after the last byte. Touches no socket. */
    static Decoded decode (const void* answer, size_t size, size_t pieceSize, int readSize);

private:
    using Clock = std::chrono::steady_clock;

    enum class Framing { none, length, chunked, untilClose };
    enum class Wait { ready, timedOut, failed };

    // Answer bytes that stand in for the socket (decode() only).
    struct MemoryAnswer
    {
        const char* data = nullptr;
        size_t size = 0, offset = 0, pieceSize = 1;
    };

    explicit VornHttpStream (const MemoryAnswer&);

    bool openSocket (int port, Clock::time_point deadline);
    bool sendAll (const char* data, size_t size, Clock::time_point deadline);
    Wait waitFor (short events, int waitMs) noexcept;
    bool fillBuffer (const Clock::time_point* deadline);
    bool fillFromMemory();
    bool readLine (std::string& line, size_t maxLength, const Clock::time_point* deadline);
    bool readHeaders (Clock::time_point deadline);
    int readRaw (char* dest, int maxBytes);
    int readChunked (char* dest, int maxBytes);
    void fail() noexcept                                { failed = true; }

    const juce::String url;
    const bool post;
    juce::String headerLines;
    const juce::MemoryBlock requestBody;
    const int timeoutMs;

    std::atomic<bool> cancelRequested { false };
    int socketHandle = -1;
    int wakeRead = -1, wakeWrite = -1;
    MemoryAnswer memory;

    std::vector<char> buffer;      // received bytes not yet handed out: [bufferStart, bufferEnd)
    size_t bufferStart = 0, bufferEnd = 0;
    bool peerClosed = false;

    bool connectCalled = false, connected = false, failed = false, finished = false;
    int statusCode = 0;
    Framing framing = Framing::none;
    juce::int64 announcedLength = -1;
    juce::int64 position = 0;
    juce::int64 chunkRemaining = 0;
    bool chunkNeedsCrlf = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VornHttpStream)
};
