/*
 * Implements a one-request HTTP/1.1 client over a non-blocking IPv4 loopback socket, or over
 * answer bytes held in memory for decode(). connect() checks the URL, opens the socket, sends the
 * whole request and reads the status line and headers under one deadline, then picks a framing.
 * read() dispatches on that framing to readRaw or readChunked, which pull from one receive buffer
 * that fillBuffer refills from the socket or from memory. Every blocking wait goes through
 * waitFor, which also polls the wake pipe so that cancel() on another thread ends it. Failures set
 * a sticky flag that stops every later read.
 */
#include "bridge/VornHttpStream.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace
{
    // Size of the single receive buffer; readLine copies partial lines out of it, so a line may
    // span several refills.
    constexpr size_t receiveBufferSize = 32768;
    constexpr size_t maxHeaderBytes = 32768;   // a bridge answer never needs more
    // Longest chunk-size or trailer line readChunked accepts before it marks the body broken.
    constexpr size_t maxChunkLineBytes = 4096;
    // readHeaders reads at most this many answers, interim ones included; if all are interim,
    // connect() fails.
    constexpr int maxInterimResponses = 8;

   #ifdef MSG_NOSIGNAL
    constexpr int sendFlags = MSG_NOSIGNAL;    // a bridge that hangs up must not raise SIGPIPE in the host
   #else
    constexpr int sendFlags = 0;               // macOS: SO_NOSIGPIPE is set on the socket instead
   #endif

    // Close-on-exec keeps child processes of the host from inheriting the descriptor. Non-blocking
    // makes send, recv and connect return at once, so every wait happens in poll, where the wake
    // pipe can end it.
    void setDescriptorFlags (int fd) noexcept
    {
        ::fcntl (fd, F_SETFD, ::fcntl (fd, F_GETFD) | FD_CLOEXEC);
        ::fcntl (fd, F_SETFL, ::fcntl (fd, F_GETFL) | O_NONBLOCK);
    }

    // Closes a descriptor and marks it -1, so a second call (the destructor after disconnect) does
    // nothing.
    void closeDescriptor (int& fd) noexcept
    {
        if (fd >= 0)
            ::close (fd);

        fd = -1;
    }

    // Strips spaces and tabs at both ends; an all-blank string gives empty. Example: " 12\t"
    // becomes "12".
    std::string trimmed (const std::string& s)
    {
        const auto first = s.find_first_not_of (" \t");

        if (first == std::string::npos)
            return {};

        return s.substr (first, s.find_last_not_of (" \t") - first + 1);
    }

    // ASCII-only lower-casing, independent of locale, so header names compare byte for byte.
    std::string lowerCase (std::string s)
    {
        std::transform (s.begin(), s.end(), s.begin(),
                        [] (char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char> (c - 'A' + 'a') : c; });
        return s;
    }

    // True only for a non-empty run of ASCII digits; signs, spaces and the empty string fail.
    bool isDigits (const std::string& s)
    {
        return ! s.empty() && std::all_of (s.begin(), s.end(), [] (char c) { return c >= '0' && c <= '9'; });
    }

    // "HTTP/1.1 200 OK" -> 200; 0 when the line is not an HTTP status line.
    int parseStatusLine (const std::string& line)
    {
        // Requires "HTTP/d.d " and three characters after it, so anything shorter than 12
        // characters fails. Example: "HTTP/1.1 404 Not Found" gives 404, while "HTTP/2 200" gives
        // 0 because position 6 is not '.'.
        if (line.size() < 12 || line.compare (0, 5, "HTTP/") != 0
             || ! std::isdigit (static_cast<unsigned char> (line[5])) || line[6] != '.'
             || ! std::isdigit (static_cast<unsigned char> (line[7])) || line[8] != ' ')
            return 0;

        const auto code = line.substr (9, 3);

        // After the code, only the end of the line or a space may follow, so "HTTP/1.1 2000" is
        // rejected.
        if (! isDigits (code) || (line.size() > 12 && line[12] != ' '))
            return 0;

        const auto status = std::stoi (code);
        // Codes outside 100..599 count as not HTTP, so readHeaders rejects them like garbage.
        return (status >= 100 && status <= 599) ? status : 0;
    }
}

//==============================================================================
VornHttpStream::VornHttpStream (const juce::String& urlToUse,
                                bool isPost,
                                const juce::String& extraHeaders,
                                const juce::MemoryBlock& body,
                                int timeoutMsToUse)
    : url (urlToUse),
      post (isPost),
      headerLines (extraHeaders),
      requestBody (body),
      timeoutMs (juce::jmax (1, timeoutMsToUse)),
      buffer (receiveBufferSize)
{
    // The caller's header block must end with CRLF, because connect() appends the Content-Length
    // and Connection lines right after it.
    if (headerLines.isNotEmpty() && ! headerLines.endsWith ("\r\n"))
        headerLines << "\r\n";

    int fds[2] = { -1, -1 };

    // Without the wake pipe the stream starts failed, so connect() refuses to run and cancel() has
    // nothing to write to.
    if (::pipe (fds) == 0)
    {
        wakeRead = fds[0];
        wakeWrite = fds[1];
        setDescriptorFlags (wakeRead);
        setDescriptorFlags (wakeWrite);
    }
    else
    {
        failed = true;
    }
}

// Memory-backed stream for decode(): it opens no pipe and no socket, and its time-out is never
// consulted because fillBuffer reads memory before any wait.
VornHttpStream::VornHttpStream (const MemoryAnswer& answer)
    : post (false),
      timeoutMs (1),
      memory (answer),
      buffer (receiveBufferSize)
{
}

// Only the destructor closes the wake pipe, so cancel() can write to it without racing a close.
VornHttpStream::~VornHttpStream()
{
    closeDescriptor (socketHandle);
    closeDescriptor (wakeRead);
    closeDescriptor (wakeWrite);
}

// Leaves the pipe open so a later cancel() still has somewhere to write; read() then returns 0
// because connected is false.
void VornHttpStream::disconnect() noexcept
{
    closeDescriptor (socketHandle);
    connected = false;
    bufferStart = bufferEnd = 0;
}

void VornHttpStream::cancel() noexcept
{
    // The flag is raised before the byte is written, and its release pairs with the acquire loads
    // in isError() and waitFor(), so a waiter woken by the pipe sees it.
    cancelRequested.store (true, std::memory_order_release);

    // The pipe is made in the constructor and closed only by the destructor, which cannot run
    // while a caller still holds the stream to cancel it. The byte stays unread, so every
    // later wait wakes at once as well.
    if (wakeWrite >= 0)
    {
        const char byte = 1;
        // The result is ignored: the pipe is non-blocking, and if it is full, an unread byte is
        // already there to wake every poll.
        [[maybe_unused]] const auto written = ::write (wakeWrite, &byte, 1);
    }
}

bool VornHttpStream::parseLoopbackUrl (const juce::String& text, int& port, juce::String& path)
{
    // Only this literal prefix passes, so host names, other addresses, https and user info are all
    // rejected.
    static const juce::String prefix ("http://127.0.0.1:");

    if (! text.startsWith (prefix))
        return false;

    const auto rest = text.substring (prefix.length());
    const auto slash = rest.indexOfChar ('/');

    if (slash <= 0)
        return false;

    const auto portText = rest.substring (0, slash);

    if (! portText.containsOnly ("0123456789"))
        return false;

    int value = 0;

    // Checks the range after each digit, so a long digit string cannot overflow int. Example:
    // "8080" gives 8080; "70000" fails at its fifth digit.
    for (auto c : portText)
    {
        value = value * 10 + static_cast<int> (c - '0');

        if (value > 65535)
            return false;
    }

    // Rejects port 0, including spellings such as "000".
    if (value < 1)
        return false;

    // The path keeps its leading '/'; a space, control byte or non-ASCII character would split the
    // request line, so each of them fails.
    const auto candidate = rest.substring (slash);

    for (auto c : candidate)
        if (c < 0x21 || c > 0x7e)
            return false;

    port = value;
    path = candidate;
    return true;
}

//==============================================================================
bool VornHttpStream::connect()
{
    // Runs once; later calls report the first outcome without touching the network.
    if (connectCalled)
        return connected;

    connectCalled = true;

    // With a memory source no request is sent: the headers are parsed straight from the answer
    // bytes, and the deadline of now never matters because memory refills never wait.
    if (memory.data != nullptr)
    {
        connected = readHeaders (Clock::now());

        if (! connected)
            fail();

        return connected;
    }

    int port = 0;
    juce::String path;

    // isError() here catches both a pipe that could not be made and a cancel that came before
    // connect().
    if (isError() || ! parseLoopbackUrl (url, port, path))
    {
        fail();
        return false;
    }

    // One deadline is shared by connecting, sending and reading the headers, so the time-out
    // bounds their total, not each step.
    const auto deadline = Clock::now() + std::chrono::milliseconds (timeoutMs);

    if (! openSocket (port, deadline))
    {
        fail();
        return false;
    }

    juce::MemoryOutputStream request;
    request << (post ? "POST " : "GET ") << path << " HTTP/1.1\r\n"
            << "Host: 127.0.0.1:" << port << "\r\n"
            << headerLines;

    // A POST always carries Content-Length, even "0" for an empty body.
    if (post)
        request << "Content-Length: " << juce::String (static_cast<juce::int64> (requestBody.getSize())) << "\r\n";

    // One request per connection, so a body without a length simply ends when the bridge closes.
    request << "Connection: close\r\n\r\n";

    if (post)
        request.write (requestBody.getData(), requestBody.getSize());

    // A failure anywhere before the headers are complete leaves connected false and the error flag
    // set. If readHeaders returns true but rejected the framing, connect() still succeeds, and the
    // status code stays readable.
    if (! sendAll (static_cast<const char*> (request.getData()), request.getDataSize(), deadline)
         || ! readHeaders (deadline))
    {
        fail();
        return false;
    }

    connected = true;
    return true;
}

bool VornHttpStream::openSocket (int port, Clock::time_point deadline)
{
    socketHandle = ::socket (AF_INET, SOCK_STREAM, 0);

    if (socketHandle < 0)
        return false;

    setDescriptorFlags (socketHandle);

   #ifdef SO_NOSIGPIPE
    const int on = 1;
    ::setsockopt (socketHandle, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof (on));
   #endif

    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons (static_cast<uint16_t> (port));
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);   // the only host this stream ever reaches

    // A non-blocking connect to loopback may finish at once; otherwise EINPROGRESS or EINTR means
    // the outcome arrives when the socket becomes writable.
    if (::connect (socketHandle, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) == 0)
        return true;

    if (errno != EINPROGRESS && errno != EINTR)
        return false;

    for (;;)
    {
        // The remaining time is recomputed on each pass, so a wait that ends early never stretches
        // the deadline.
        const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - Clock::now()).count();

        if (remaining <= 0)
            return false;

        const auto waited = waitFor (POLLOUT, static_cast<int> (remaining));

        if (waited == Wait::failed)
            return false;

        if (waited == Wait::ready)
            break;
    }

    // Writability alone is not success: SO_ERROR holds the connection's outcome, such as a
    // refusal.
    int socketError = 0;
    socklen_t length = sizeof (socketError);

    return ::getsockopt (socketHandle, SOL_SOCKET, SO_ERROR, &socketError, &length) == 0 && socketError == 0;
}

// Loops until every byte is out: a partial send advances the offset, a full socket buffer waits
// for POLLOUT within the same deadline, and a cancel between sends stops it.
bool VornHttpStream::sendAll (const char* data, size_t size, Clock::time_point deadline)
{
    size_t sent = 0;

    while (sent < size)
    {
        if (isError())
            return false;

        const auto result = ::send (socketHandle, data + sent, size - sent, sendFlags);

        if (result > 0)
        {
            sent += static_cast<size_t> (result);
            continue;
        }

        if (result < 0 && errno == EINTR)
            continue;

        if (result < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        {
            const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - Clock::now()).count();

            if (remaining <= 0 || waitFor (POLLOUT, static_cast<int> (remaining)) == Wait::failed)
                return false;

            continue;
        }

        // A send that returns 0, or any other error such as a reset, ends the request.
        return false;
    }

    return true;
}

// Polls the socket for events and the wake pipe for the cancel byte together: failed on a cancel
// or a poll error, timedOut when waitMs passes with nothing, ready otherwise.
VornHttpStream::Wait VornHttpStream::waitFor (short events, int waitMs) noexcept
{
    // A cancel that came before this wait returns failed without polling.
    if (cancelRequested.load (std::memory_order_acquire))
        return Wait::failed;

    pollfd fds[2] = { { socketHandle, events, 0 }, { wakeRead, POLLIN, 0 } };

    for (;;)
    {
        const auto result = ::poll (fds, 2, waitMs);

        // An interrupted poll restarts with the same waitMs.
        if (result < 0 && errno == EINTR)
            continue;

        if (result < 0 || fds[1].revents != 0 || cancelRequested.load (std::memory_order_acquire))
            return Wait::failed;

        // Errors and hang-ups count as ready: the recv or send that follows reports them.
        return result == 0 ? Wait::timedOut : Wait::ready;
    }
}

// Adds bytes to the buffer and returns true once some arrived. A null deadline means the body is
// being read: each wait gets timeoutMs, and silence marks the stream failed. With a deadline,
// running out only returns false, and connect() then sets the error.
bool VornHttpStream::fillBuffer (const Clock::time_point* deadline)
{
    if (peerClosed || isError())
        return false;

    // An empty buffer rewinds to its start; a buffer filled to its end moves the unread tail to
    // the front. Example: start 30000 and end 32768 move 2768 bytes down.
    if (bufferStart == bufferEnd)
    {
        bufferStart = 0;
        bufferEnd = 0;
    }
    else if (bufferEnd == buffer.size())
    {
        std::memmove (buffer.data(), buffer.data() + bufferStart, bufferEnd - bufferStart);
        bufferEnd -= bufferStart;
        bufferStart = 0;
    }

    if (bufferEnd == buffer.size())
        return true;

    if (memory.data != nullptr)
        return fillFromMemory();

    for (;;)
    {
        const auto result = ::recv (socketHandle, buffer.data() + bufferEnd, buffer.size() - bufferEnd, 0);

        if (result > 0)
        {
            bufferEnd += static_cast<size_t> (result);
            return true;
        }

        // recv returning 0 is an orderly hang-up; peerClosed makes every later fill return false
        // at once, which untilClose framing takes as the end of the body.
        if (result == 0)
        {
            peerClosed = true;
            return false;
        }

        if (errno == EINTR)
            continue;

        if (errno != EAGAIN && errno != EWOULDBLOCK)
        {
            fail();
            return false;
        }

        // Before the headers are in, the connection's deadline bounds the wait; in the body each
        // wait gets the whole time-out, so only silence ends a slow answer.
        auto waitMs = timeoutMs;

        if (deadline != nullptr)
        {
            const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds> (*deadline - Clock::now()).count();

            if (remaining <= 0)
                return false;

            waitMs = static_cast<int> (remaining);
        }

        const auto waited = waitFor (POLLIN, waitMs);

        // Only a body wait that times out is an error here; the headers' deadline running out just
        // returns false.
        if (waited == Wait::timedOut && deadline == nullptr)
            fail();

        if (waited != Wait::ready)
            return false;
    }
}

// Hands out at most pieceSize bytes per call, like a socket delivering the answer in pieces, then
// acts as a hang-up. Example: size 10 with pieceSize 4 gives 4, 4, 2, then closed.
bool VornHttpStream::fillFromMemory()
{
    const auto count = std::min ({ memory.pieceSize, memory.size - memory.offset, buffer.size() - bufferEnd });

    if (count == 0)
    {
        peerClosed = true;
        return false;
    }

    std::memcpy (buffer.data() + bufferEnd, memory.data + memory.offset, count);
    memory.offset += count;
    bufferEnd += count;
    return true;
}

// Collects bytes up to the next LF, which is dropped along with one CR before it; fails when the
// line would pass maxLength or the data ends first.
bool VornHttpStream::readLine (std::string& line, size_t maxLength, const Clock::time_point* deadline)
{
    line.clear();

    for (;;)
    {
        const auto* begin = buffer.data() + bufferStart;
        const auto available = bufferEnd - bufferStart;
        const auto* newline = static_cast<const char*> (std::memchr (begin, '\n', available));

        if (newline != nullptr)
        {
            const auto lineLength = static_cast<size_t> (newline - begin);

            // The length checked includes a trailing CR but not the LF.
            if (line.size() + lineLength > maxLength)
                return false;

            line.append (begin, lineLength);
            bufferStart += lineLength + 1;

            if (! line.empty() && line.back() == '\r')
                line.pop_back();

            return true;
        }

        if (line.size() + available > maxLength)
            return false;

        line.append (begin, available);
        bufferStart = bufferEnd;

        if (! fillBuffer (deadline))
            return false;
    }
}

// Reads one answer's status line and headers, skipping interim 1xx answers, then picks the body's
// framing. False means no complete final answer; framing that cannot be trusted returns true with
// the error flag set.
bool VornHttpStream::readHeaders (Clock::time_point deadline)
{
    for (int response = 0; response < maxInterimResponses; ++response)
    {
        std::string line;
        size_t total = 0;

        if (! readLine (line, maxHeaderBytes, &deadline))
            return false;

        statusCode = parseStatusLine (line);

        if (statusCode == 0)
            return false;

        std::vector<std::string> lengths;
        std::string transferEncoding;
        bool hasTransferEncoding = false;

        for (;;)
        {
            // Counts each line with its CRLF, status line included, so the whole header block
            // stays within maxHeaderBytes.
            total += line.size() + 2;

            if (total > maxHeaderBytes || ! readLine (line, maxHeaderBytes, &deadline))
                return false;

            if (line.empty())
                break;

            const auto colon = line.find (':');

            // A line without a colon is skipped rather than rejected.
            if (colon == std::string::npos)
                continue;

            const auto name = lowerCase (trimmed (line.substr (0, colon)));
            const auto value = trimmed (line.substr (colon + 1));

            // Every Content-Length is kept so that duplicates can be compared below.
            if (name == "content-length")
                lengths.push_back (value);

            if (name == "transfer-encoding")
            {
                // Repeated Transfer-Encoding headers are joined with commas, so "gzip" then
                // "chunked" reads as "gzip,chunked" and fails the check below.
                transferEncoding += (hasTransferEncoding ? "," : "") + lowerCase (value);
                hasTransferEncoding = true;
            }
        }

        // Interim answers (100 Continue and the like) precede the real one.
        if (statusCode < 200 && statusCode != 101)
            continue;

        // 101 would switch the connection to another protocol, so the answer is refused.
        if (statusCode == 101)
            return false;

        // 204 and 304 are read as empty bodies, whatever their framing headers say.
        if (statusCode == 204 || statusCode == 304)
        {
            framing = Framing::length;
            announcedLength = 0;
        }
        else if (hasTransferEncoding)
        {
            // Only plain chunking is understood; a length beside it means nothing.
            if (transferEncoding == "chunked")
                framing = Framing::chunked;
            else
                fail();
        }
        else if (! lengths.empty())
        {
            // A length that is not plain digits, or two that disagree, cannot be trusted to
            // frame the body: the answer reads as broken rather than as shorter or longer.
            const auto& first = lengths.front();
            const bool consistent = std::all_of (lengths.begin(), lengths.end(),
                                                 [&first] (const std::string& v) { return v == first; });

            // At most 18 digits keeps stoll within int64. Example: "42" sent twice gives length
            // 42; "42" and "43" fail.
            if (isDigits (first) && first.size() <= 18 && consistent)
            {
                framing = Framing::length;
                announcedLength = std::stoll (first);
            }
            else
            {
                fail();
            }
        }
        else
        {
            // With no framing header, the body ends when the bridge hangs up.
            framing = Framing::untilClose;
        }

        // An empty length-framed body is finished at once, so read() returns 0 without touching
        // the socket.
        finished = (framing == Framing::length && announcedLength == 0);
        return true;
    }

    // Every answer read was interim, so there is no final status.
    return false;
}

//==============================================================================
int VornHttpStream::read (void* destBuffer, int maxBytesToRead)
{
    // A failed connect, a finished body or a set error makes every later read return 0.
    if (! connected || finished || isError() || maxBytesToRead <= 0)
        return 0;

    auto* dest = static_cast<char*> (destBuffer);

    switch (framing)
    {
        case Framing::length:
        {
            // Never asks for more than the announced rest, so bytes after the body are not handed
            // out.
            const auto wanted = static_cast<int> (juce::jmin (static_cast<juce::int64> (maxBytesToRead),
                                                              announcedLength - position));
            const auto got = readRaw (dest, wanted);

            if (got == 0)
            {
                fail();   // the body ended before its announced length
                return 0;
            }

            position += got;
            finished = (position == announcedLength);
            return got;
        }

        case Framing::untilClose:
        {
            const auto got = readRaw (dest, maxBytesToRead);

            // A read of 0 is a clean end only when the peer hung up and nothing failed; a body
            // wait that timed out leaves finished false and the error set.
            if (got == 0)
                finished = peerClosed && ! isError();

            position += got;
            return got;
        }

        case Framing::chunked:
            return readChunked (dest, maxBytesToRead);

        case Framing::none:
            break;
    }

    return 0;
}

// Refills only when empty, then copies up to maxBytes of what is buffered, so it may return fewer
// bytes than asked; 0 means nothing more could be got.
int VornHttpStream::readRaw (char* dest, int maxBytes)
{
    if (bufferStart == bufferEnd && ! fillBuffer (nullptr))
        return 0;

    const auto count = juce::jmin (static_cast<size_t> (maxBytes), bufferEnd - bufferStart);
    std::memcpy (dest, buffer.data() + bufferStart, count);
    bufferStart += count;
    return static_cast<int> (count);
}

// State kept in chunkRemaining and chunkNeedsCrlf carries over between calls. A call first serves
// data left in the current chunk; otherwise it reads the CRLF after the last chunk, then the next
// size line, and at size 0 the trailer lines up to a blank one.
int VornHttpStream::readChunked (char* dest, int maxBytes)
{
    std::string line;

    while (chunkRemaining == 0)
    {
        if (chunkNeedsCrlf)
        {
            if (! readLine (line, maxChunkLineBytes, nullptr) || ! line.empty())
            {
                fail();
                return 0;
            }

            chunkNeedsCrlf = false;
        }

        if (! readLine (line, maxChunkLineBytes, nullptr))
        {
            fail();
            return 0;
        }

        // Extensions after ';' are ignored, and at most 15 hex digits keep the size inside int64.
        // Example: "1a;x=y" gives 26.
        const auto sizeText = trimmed (line.substr (0, line.find (';')));

        if (sizeText.empty() || sizeText.size() > 15
             || sizeText.find_first_not_of ("0123456789abcdefABCDEF") != std::string::npos)
        {
            fail();
            return 0;
        }

        const auto size = static_cast<juce::int64> (std::stoull (sizeText, nullptr, 16));

        if (size == 0)
        {
            do
            {
                if (! readLine (line, maxChunkLineBytes, nullptr))
                {
                    fail();
                    return 0;
                }
            }
            while (! line.empty());

            finished = true;
            return 0;
        }

        chunkRemaining = size;
        chunkNeedsCrlf = true;
    }

    // Reads at most the rest of the current chunk, so the CRLF after it stays buffered for the
    // next call.
    const auto got = readRaw (dest, static_cast<int> (juce::jmin (static_cast<juce::int64> (maxBytes), chunkRemaining)));

    if (got == 0)
    {
        fail();
        return 0;
    }

    chunkRemaining -= got;
    position += got;
    return got;
}

//==============================================================================
VornHttpStream::Decoded VornHttpStream::decode (const void* answer, size_t size, size_t pieceSize, int readSize)
{
    // A non-null pointer marks the memory source even for an empty answer.
    static const char nothing = 0;

    MemoryAnswer source;
    // pieceSize 0 is raised to 1 below, so fillFromMemory always makes progress.
    source.data = size > 0 ? static_cast<const char*> (answer) : &nothing;
    source.size = size;
    source.pieceSize = std::max<size_t> (1, pieceSize);

    VornHttpStream stream (source);
    Decoded result;

    // A failed connect returns statusCode 0, meaning no usable answer.
    if (! stream.connect())
        return result;

    result.statusCode = stream.getStatusCode();
    result.announcedLength = stream.getTotalLength();

    // A readSize below 1 is raised to 1.
    std::vector<char> chunk (static_cast<size_t> (std::max (1, readSize)));

    for (;;)
    {
        // read() returns 0 at a clean end, on error, or once the body is finished.
        const auto got = stream.read (chunk.data(), static_cast<int> (chunk.size()));

        if (got <= 0)
            break;

        result.body.append (chunk.data(), static_cast<size_t> (got));
    }

    // Taken after the loop, it tells whether reading stopped on an error rather than at a clean
    // end.
    result.error = stream.isError();
    return result;
}
