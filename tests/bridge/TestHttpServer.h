// A scripted HTTP server on 127.0.0.1 for the bridge client tests.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vorn_test
{

// What the server received, as the raw head and its parsed parts.
struct HttpRequest
{
    std::string method, path;
    std::string head;      // request line and header lines, CRLFs included, up to the blank line
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // Every value of a header, by case-insensitive name, in arrival order.
    std::vector<std::string> values (const std::string& name) const;
};

// One accepted connection, handed to the handler after its request has been read.
class HttpConnection
{
public:
    HttpConnection (int socket, const std::atomic<bool>& stopping, int stopPipe);

    // Sends raw bytes; false once the client has gone or the server is stopping.
    bool send (const std::string& bytes);

    // Waits up to ms; false early when the client hangs up or the server stops.
    bool pause (int ms);

    // Waits until the client hangs up (true) or maxMs pass / the server stops (false).
    bool waitForHangUp (int maxMs);

    bool stopped() const noexcept       { return stopping.load(); }

private:
    int fd;
    const std::atomic<bool>& stopping;
    int stopFd;
};

/*  Listens on an ephemeral port of 127.0.0.1 from construction to destruction. Every
    connection is counted on accept, its request read and recorded, and then the handler
    scripts the answer; the connection closes when the handler returns. Stopping wakes
    handlers that pause and unblocks their sends, so destruction is bounded.
*/
class TestHttpServer
{
public:
    using Handler = std::function<void (const HttpRequest&, HttpConnection&)>;

    explicit TestHttpServer (Handler handler);
    ~TestHttpServer();

    int port() const noexcept                  { return listenPort; }
    std::string base() const                   { return "http://127.0.0.1:" + std::to_string (listenPort); }
    int connections() const noexcept           { return accepted.load(); }
    std::vector<HttpRequest> requests() const;

    // A complete answer with a correct Content-Length.
    static std::string answer (int status, const std::string& body, const std::string& extraHeaders = {});

    // A loopback port that nothing listens on (bound and released again).
    static int unusedPort();

private:
    void acceptLoop();
    void serve (int socket);

    Handler handler;
    int listenFd = -1;
    int listenPort = 0;
    int stopPipe[2] = { -1, -1 };
    std::atomic<bool> stopping { false };
    std::atomic<int> accepted { 0 };

    mutable std::mutex lock;
    std::vector<HttpRequest> received;
    std::vector<int> openSockets;
    std::vector<std::thread> workers;
    std::thread acceptor;
};

} // namespace vorn_test
