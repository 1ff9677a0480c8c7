/*
 * Serves scripted HTTP answers on a loopback port: the constructor binds an ephemeral port and
 * starts an accept thread, which gives each connection its own worker thread running serve. serve
 * reads until the head and any Content-Length body are in, within 10 s and 16 MiB, records the
 * request under the lock, then hands the socket to the handler through an HttpConnection. The
 * stopping flag plus a pipe form the stop signal, and every poll also watches the pipe's read end,
 * so one byte written there wakes the acceptor and any waiting handler. The destructor signals,
 * joins the acceptor, shuts down sockets still open so blocked sends return, then joins the
 * workers.
 */
#include "bridge/TestHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace vorn_test
{

namespace
{
    using Clock = std::chrono::steady_clock;

    // ASCII-only lowering, independent of the C locale, so header names compare the same
    // everywhere.
    std::string lowerCase (std::string s)
    {
        std::transform (s.begin(), s.end(), s.begin(),
                        [] (char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char> (c - 'A' + 'a') : c; });
        return s;
    }

    // Clamped to 0 once the deadline has passed, so poll never gets a negative, that is infinite,
    // timeout.
    int remainingMs (Clock::time_point deadline)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - Clock::now()).count();
        return static_cast<int> (std::max<long long> (0, left));
    }

    // Waits for the client to send or hang up. 1: readable, 0: timed out, -1: server stopping.
    int waitReadable (int fd, int stopFd, int ms)
    {
        pollfd fds[2] = { { fd, POLLIN, 0 }, { stopFd, POLLIN, 0 } };

        for (;;)
        {
            const auto result = ::poll (fds, 2, ms);

            if (result < 0 && errno == EINTR)
                continue;

            // Any event on the stop pipe wins over data on the socket, so a stopping server never
            // reads on.
            if (result < 0 || fds[1].revents != 0)
                return -1;

            // A hang-up or error on the socket also makes poll return above zero, so it counts as
            // readable and the following recv sees it.
            return result > 0 ? 1 : 0;
        }
    }

    // The first line gives method and path between its first two spaces, so "GET /a HTTP/1.1"
    // gives GET and /a; every later line must hold a colon. False on a bad line or an empty head.
    bool parseHead (const std::string& head, HttpRequest& request)
    {
        size_t lineStart = 0;
        bool first = true;

        while (lineStart < head.size())
        {
            auto lineEnd = head.find ("\r\n", lineStart);

            if (lineEnd == std::string::npos)
                lineEnd = head.size();

            const auto line = head.substr (lineStart, lineEnd - lineStart);
            // Skips the CRLF; after the last line this passes the end, which ends the loop.
            lineStart = lineEnd + 2;

            if (first)
            {
                const auto space1 = line.find (' ');
                const auto space2 = line.find (' ', space1 + 1);

                if (space1 == std::string::npos || space2 == std::string::npos)
                    return false;

                request.method = line.substr (0, space1);
                request.path = line.substr (space1 + 1, space2 - space1 - 1);
                first = false;
                continue;
            }

            const auto colon = line.find (':');

            if (colon == std::string::npos)
                return false;

            auto value = line.substr (colon + 1);
            // An all-space value becomes empty, since erasing from 0 to npos removes everything.
            value.erase (0, value.find_first_not_of (' '));
            request.headers.emplace_back (line.substr (0, colon), value);
        }

        return ! first;
    }
}

// Compares lowered copies of both names, so Content-Length matches content-length.
std::vector<std::string> HttpRequest::values (const std::string& name) const
{
    std::vector<std::string> found;

    for (const auto& [key, value] : headers)
        if (lowerCase (key) == lowerCase (name))
            found.push_back (value);

    return found;
}

//==============================================================================
HttpConnection::HttpConnection (int socket, const std::atomic<bool>& stoppingFlag, int stopPipe)
    : fd (socket), stopping (stoppingFlag), stopFd (stopPipe)
{
}

// Loops because send may write only part; MSG_NOSIGNAL makes a write to a closed peer an error
// return instead of SIGPIPE. The flag is checked before each piece, and a piece already blocked is
// released by the destructor's shutdown.
bool HttpConnection::send (const std::string& bytes)
{
    size_t sent = 0;

    while (sent < bytes.size())
    {
        if (stopping.load())
            return false;

        const auto result = ::send (fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);

        if (result < 0 && errno == EINTR)
            continue;

        // A return of 0 is treated like an error: the client is taken as gone.
        if (result <= 0)
            return false;

        sent += static_cast<size_t> (result);
    }

    return true;
}

// True only when the whole time has passed; bytes the client sends meanwhile are read and dropped,
// so only a hang-up, a socket error or a stop returns false early.
bool HttpConnection::pause (int ms)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds (ms);

    for (;;)
    {
        const auto left = remainingMs (deadline);

        if (left == 0)
            return true;

        const auto ready = waitReadable (fd, stopFd, left);

        if (ready < 0)
            return false;

        if (ready > 0)
        {
            char scratch[256];
            // Non-blocking, so a wake with nothing to read cannot stall past the deadline.
            const auto got = ::recv (fd, scratch, sizeof (scratch), MSG_DONTWAIT);

            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                return false;
        }
    }
}

bool HttpConnection::waitForHangUp (int maxMs)
{
    // pause gives false on a hang-up or a stop, and the flag tells them apart; a wait that runs
    // out gives false here.
    return ! pause (maxMs) && ! stopping.load();
}

//==============================================================================
TestHttpServer::TestHttpServer (Handler handlerToUse)
    : handler (std::move (handlerToUse))
{
    // The pipe comes first so the stop signal exists before the acceptor can poll it.
    if (::pipe (stopPipe) != 0)
        throw std::runtime_error ("test server: no pipe");

    listenFd = ::socket (AF_INET, SOCK_STREAM, 0);

    const int on = 1;
    ::setsockopt (listenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof (on));

    sockaddr_in address {};
    address.sin_family = AF_INET;
    // Port 0 asks the system for a free port; getsockname below reads back the one chosen.
    address.sin_port = 0;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);

    socklen_t length = sizeof (address);

    // Any failure throws before the acceptor starts, so no thread is left to join.
    if (listenFd < 0
         || ::bind (listenFd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) != 0
         || ::listen (listenFd, 16) != 0
         || ::getsockname (listenFd, reinterpret_cast<sockaddr*> (&address), &length) != 0)
        throw std::runtime_error ("test server: cannot listen on 127.0.0.1");

    listenPort = ntohs (address.sin_port);
    // Started last, after listenPort is set.
    acceptor = std::thread ([this] { acceptLoop(); });
}

TestHttpServer::~TestHttpServer()
{
    stopping = true;
    // Nothing ever reads this byte, so the pipe stays readable and wakes every poll that watches
    // it, now or later.
    [[maybe_unused]] const auto written = ::write (stopPipe[1], "x", 1);

    if (acceptor.joinable())
        acceptor.join();

    {
        // Unblock handlers stuck in send; each worker still closes its own socket.
        const std::lock_guard<std::mutex> guard (lock);

        for (auto fd : openSockets)
            ::shutdown (fd, SHUT_RDWR);
    }

    // The acceptor has been joined, so no new worker can be added while this loop runs.
    for (auto& worker : workers)
        worker.join();

    ::close (listenFd);
    ::close (stopPipe[0]);
    ::close (stopPipe[1]);
}

std::vector<HttpRequest> TestHttpServer::requests() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return received;
}

std::string TestHttpServer::answer (int status, const std::string& body, const std::string& extraHeaders)
{
    // Any status but 200 gets the reason phrase Scripted; each extra header line must end in its
    // own CRLF, since the blank line follows directly. answer (404, "{}") starts "HTTP/1.1 404
    // Scripted" with Content-Length: 2.
    return "HTTP/1.1 " + std::to_string (status) + (status == 200 ? " OK" : " Scripted") + "\r\n"
           "Content-Type: application/json\r\n"
           "Content-Length: " + std::to_string (body.size()) + "\r\n"
           + extraHeaders + "\r\n" + body;
}

// Binds port 0 so the system picks a free port, reads it back and closes the socket; nothing
// listens there afterwards.
int TestHttpServer::unusedPort()
{
    const auto fd = ::socket (AF_INET, SOCK_STREAM, 0);

    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    socklen_t length = sizeof (address);

    if (fd < 0
         || ::bind (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) != 0
         || ::getsockname (fd, reinterpret_cast<sockaddr*> (&address), &length) != 0)
        throw std::runtime_error ("test server: no free port");

    ::close (fd);
    return ntohs (address.sin_port);
}

void TestHttpServer::acceptLoop()
{
    for (;;)
    {
        pollfd fds[2] = { { listenFd, POLLIN, 0 }, { stopPipe[0], POLLIN, 0 } };

        // Waits without timeout; only a connection or the stop pipe wakes it.
        if (::poll (fds, 2, -1) < 0 && errno != EINTR)
            return;

        if (fds[1].revents != 0 || stopping.load())
            return;

        // Woken without a connection ready, so it polls again.
        if ((fds[0].revents & POLLIN) == 0)
            continue;

        const auto fd = ::accept (listenFd, nullptr, nullptr);

        if (fd < 0)
            continue;

        // Counted before the request is read, so connections() includes clients that never send a
        // complete request.
        ++accepted;

        {
            const std::lock_guard<std::mutex> guard (lock);
            openSockets.push_back (fd);
        }

        // The worker owns fd from here and closes it when serve ends.
        workers.emplace_back ([this, fd] { serve (fd); });
    }
}

void TestHttpServer::serve (int fd)
{
    std::string data;
    HttpRequest request;
    bool complete = false;
    // One deadline for the whole request, not per read.
    const auto deadline = Clock::now() + std::chrono::seconds (10);

    for (;;)
    {
        const auto headEnd = data.find ("\r\n\r\n");

        // Parsed once: method stays empty until the head has been read.
        if (headEnd != std::string::npos && request.method.empty())
        {
            // Keeps the CRLF of the last header line but not the blank line.
            request.head = data.substr (0, headEnd + 2);

            if (! parseHead (data.substr (0, headEnd), request))
                break;
        }

        if (! request.method.empty())
        {
            const auto lengths = request.values ("Content-Length");
            // Only the first Content-Length counts; without one the body is empty.
            const auto bodyLength = lengths.empty() ? size_t { 0 } : static_cast<size_t> (std::stoull (lengths.front()));

            // headEnd + 4 skips the blank line: with headEnd 100 and Content-Length 5 the body is
            // bytes 104 to 108, so 109 bytes are needed.
            if (data.size() >= headEnd + 4 + bodyLength)
            {
                request.body = data.substr (headEnd + 4, bodyLength);
                complete = true;
                break;
            }
        }

        // Gives up beyond 16 MiB buffered, or when nothing arrives before the deadline or the
        // stop.
        if (data.size() > (16u << 20) || waitReadable (fd, stopPipe[0], remainingMs (deadline)) <= 0)
            break;

        char chunk[16384];
        const auto got = ::recv (fd, chunk, sizeof (chunk), 0);

        if (got <= 0)
            break;

        data.append (chunk, static_cast<size_t> (got));
    }

    // An incomplete request is neither recorded nor handled; its socket is just closed.
    if (complete)
    {
        {
            const std::lock_guard<std::mutex> guard (lock);
            received.push_back (request);
        }

        HttpConnection connection (fd, stopping, stopPipe[0]);
        handler (request, connection);
    }

    const std::lock_guard<std::mutex> guard (lock);
    // Removed under the lock before closing, so the destructor never shuts down a number already
    // closed and perhaps reused.
    openSockets.erase (std::remove (openSockets.begin(), openSockets.end(), fd), openSockets.end());
    ::close (fd);
}

} // namespace vorn_test
