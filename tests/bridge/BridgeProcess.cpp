/*
 * Launches the bridge binary as a child process with standard input from /dev/null and both output
 * streams in a log file, then polls until the bridge writes a JSON file that names its own pid,
 * base URL and token; the port is parsed from that base URL. The constructor spawns and waits, and
 * stop, which the destructor also calls, signals the child, waits up to 30 seconds and falls back
 * to SIGKILL. runToEnd runs the binary once to completion for its exit code and output. rawRequest
 * builds an HTTP/1.1 request, and rawExchange sends it over loopback, reads until the bridge
 * closes and undoes chunked transfer encoding.
 */
#include "bridge/BridgeProcess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

// The process environment, which spawn copies into the child's envp.
extern char** environ;

namespace vorn_test
{
namespace
{
using Clock = std::chrono::steady_clock;

// Every string and pointer array is built before the fork because only async-signal-safe calls may
// run in the child, so nothing may allocate there. Returns the child's pid or -1 when fork fails;
// a failed open, dup2 or execve shows up as exit code 127.
pid_t spawn (const std::vector<std::string>& arguments, const juce::File& tmpDir, const juce::File& logFile)
{
    // Every variable except TMPDIR is copied, and one TMPDIR pointing at tmpDir is appended, so
    // the child sees exactly one value.
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp (*e, "TMPDIR=", 7) != 0)
            environment.emplace_back (*e);
    environment.push_back ("TMPDIR=" + tmpDir.getFullPathName().toStdString());

    // These point into `arguments` and `environment`, which stay alive in this frame until execve
    // has copied them.
    std::vector<char*> argv, envp;
    for (const auto& a : arguments)
        argv.push_back (const_cast<char*> (a.c_str()));
    argv.push_back (nullptr);
    for (const auto& e : environment)
        envp.push_back (const_cast<char*> (e.c_str()));
    envp.push_back (nullptr);

    // Converted before the fork for the same allocation reason.
    const auto logPath = logFile.getFullPathName().toStdString();

    // fork and exec rather than posix_spawn, for the death signal: should the test itself crash,
    // its bridge ends with it instead of outliving the run. Only async-signal-safe calls follow
    // the fork.
    const auto parent = ::getpid();
    const pid_t child = ::fork();
    if (child == 0)
    {
        ::prctl (PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before prctl ran, the death signal would never come, so the child
        // exits instead of running on unowned.
        if (::getppid() != parent)
            ::_exit (127);
        // Standard output and standard error share one open file, so both streams interleave in
        // the log; O_TRUNC starts each spawn with an empty log.
        const int in = ::open ("/dev/null", O_RDONLY);
        const int out = ::open (logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || ::dup2 (in, 0) < 0 || ::dup2 (out, 1) < 0 || ::dup2 (out, 2) < 0)
            ::_exit (127);
        ::execve (argv[0], argv.data(), envp.data());
        ::_exit (127);
    }
    return child;
}

// The exit code once the child has ended, -1 while it runs; waits at most maxMs.
int waitForExit (pid_t child, int maxMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds (maxMs);
    for (;;)
    {
        int status = 0;
        // WNOHANG makes this a poll. A child killed by a signal reports 128 plus the signal
        // number, as shells do, so SIGTERM (15) gives 143.
        if (::waitpid (child, &status, WNOHANG) == child)
            return WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
        if (Clock::now() > deadline)
            return -1;
        // Polling every 5 ms keeps the reported end close to the real one.
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
}
} // namespace

// Both paths come from preprocessor definitions set for the test build.
juce::File BridgeProcess::binary()           { return juce::File (VORN_BRIDGE_BINARY); }
juce::File BridgeProcess::factoryLibrary()   { return juce::File (VARIRAD_FACTORY_LIBRARY); }

// The arguments are the binary, --config-dir with its folder, the caller's options and then the
// library paths, in that order. If the bridge neither exits nor writes its file within 60 seconds,
// running() stays true while base() is empty and port() is 0.
BridgeProcess::BridgeProcess (const juce::File& home, Setup setup)
    : configDir (home.getChildFile ("config")),
      tmpDir (home.getChildFile ("bridge-tmp")),
      logFile (home.getChildFile ("bridge.log"))
{
    configDir.createDirectory();
    tmpDir.createDirectory();

    std::vector<std::string> arguments { binary().getFullPathName().toStdString(),
                                         "--config-dir", configDir.getFullPathName().toStdString() };
    for (const auto& o : setup.options)
        arguments.push_back (o);
    // Setup is taken by value, so the default library can be added without touching the caller's
    // copy.
    if (setup.libraries.empty())
        setup.libraries.push_back (factoryLibrary());
    for (const auto& l : setup.libraries)
        arguments.push_back (l.getFullPathName().toStdString());

    pid = spawn (arguments, tmpDir, logFile);
    // Fork failed: pid is not positive, so running() is false and stop() does nothing.
    if (pid <= 0)
        return;

    // The file appears once the port is bound and listening. The limit only guards against a
    // bridge that never starts; it is not a speed requirement.
    const auto deadline = Clock::now() + std::chrono::seconds (60);
    while (Clock::now() < deadline)
    {
        int status = 0;
        // The child ended before writing its file, for example on refused arguments; exitStatus is
        // set, so running() turns false.
        if (::waitpid (pid, &status, WNOHANG) == pid)
        {
            exitStatus = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
            return;
        }

        // A missing or half-written file does not parse into an object with these properties, so
        // it fails the check below and the loop tries again.
        const auto parsed = juce::JSON::parse (bridgeFile().loadFileAsString());
        // A file left by an earlier bridge does not count: this one names its own process.
        if (parsed.hasProperty ("base") && parsed.hasProperty ("token") && (int) parsed["pid"] == (int) pid)
        {
            baseUrl = parsed["base"].toString().toStdString();
            secret = parsed["token"].toString().toStdString();
            // Everything after the last colon is the port, so a base ending in ":41234" gives
            // 41234.
            listenPort = juce::String (baseUrl).fromLastOccurrenceOf (":", false, false).getIntValue();
            return;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
}

BridgeProcess::~BridgeProcess()
{
    stop();
}

// Once the child has ended, the stored status is returned, so later calls, including the
// destructor's, send no further signal.
int BridgeProcess::stop (int signal)
{
    if (! running())
        return exitStatus;

    ::kill (pid, signal);
    // A non-negative result is the real exit code; it makes running() false while pid is kept.
    exitStatus = waitForExit (pid, 30000);
    if (exitStatus < 0)
    {
        ::kill (pid, SIGKILL);
        waitForExit (pid, 30000);
        exitStatus = -1;
        // After a forced kill, pid is reset, so running() is false even though exitStatus is -1.
        pid = -1;
        return -1;
    }
    return exitStatus;
}

// The whole log is read on each call, so it holds whatever the child has written so far.
std::string BridgeProcess::output() const
{
    return logFile.loadFileAsString().toStdString();
}

// Uses home itself as TMPDIR and a fresh "run" log file, so successive runs never overwrite each
// other's output. Returns -1 when fork fails or the program is still running after 60 seconds; in
// that case it is killed, and its output is still returned.
int BridgeProcess::runToEnd (const juce::File& home, const std::vector<std::string>& arguments, std::string& printed)
{
    const auto log = home.getNonexistentChildFile ("run", ".log");
    std::vector<std::string> all { binary().getFullPathName().toStdString() };
    all.insert (all.end(), arguments.begin(), arguments.end());

    const auto child = spawn (all, home, log);
    if (child <= 0)
        return -1;
    auto code = waitForExit (child, 60000);
    if (code < 0)
    {
        ::kill (child, SIGKILL);
        waitForExit (child, 30000);
    }
    printed = log.loadFileAsString().toStdString();
    return code;
}

//==============================================================================
RawAnswer rawExchange (int port, const std::string& request)
{
    RawAnswer answer;
    // SOCK_CLOEXEC closes this socket in any child that is exec'd later, such as a bridge spawned
    // meanwhile.
    const int fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return answer;

    // The 30-second timeouts make a stalled send or recv fail, so neither loop below can hang.
    timeval timeout { 30, 0 };
    ::setsockopt (fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof (timeout));
    ::setsockopt (fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof (timeout));

    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons ((uint16_t) port);
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);

    std::string received;
    // If the connection fails, received stays empty, and the answer has status 0 and an empty head
    // and body.
    if (::connect (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0)
    {
        for (size_t sent = 0; sent < request.size();)
        {
            // MSG_NOSIGNAL turns a peer that has closed into an error return instead of a SIGPIPE
            // that would end the test process.
            const auto n = ::send (fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += (size_t) n;
        }

        char buffer[65536];
        for (;;)
        {
            // Reading ends when recv returns 0 as the bridge closes, which the Connection: close
            // header from rawRequest asks for, or on an error or timeout.
            const auto n = ::recv (fd, buffer, sizeof (buffer), 0);
            if (n <= 0)
                break;
            received.append (buffer, (size_t) n);
        }
    }
    ::close (fd);

    // Without a blank line, find gives npos: the whole reply becomes the head and the body is
    // empty.
    const auto split = received.find ("\r\n\r\n");
    answer.head = received.substr (0, split);
    answer.body = split == std::string::npos ? std::string() : received.substr (split + 4);
    // In "HTTP/1.1 200 OK" the code starts at offset 9, so atoi reads 200; the size check ensures
    // there are characters past that offset.
    if (received.rfind ("HTTP/1.", 0) == 0 && received.size() > 12)
        answer.status = std::atoi (received.c_str() + 9);

    // Slow answers come in chunks; the tests read the JSON inside.
    if (juce::String (answer.head).containsIgnoreCase ("Transfer-Encoding: chunked"))
    {
        std::string joined;
        size_t at = 0;
        for (;;)
        {
            const auto line = answer.body.find ("\r\n", at);
            if (line == std::string::npos)
                break;
            // Each chunk is a hexadecimal size line followed by that many bytes and CRLF; strtoul
            // stops at the line end or at any ';' extension. For example,
            // "5\r\nhello\r\n0\r\n\r\n" joins to "hello".
            const auto size = std::strtoul (answer.body.c_str() + at, nullptr, 16);
            // Stops at the zero-size last chunk or at a chunk cut short; trailers after the last
            // chunk are dropped.
            if (size == 0 || line + 2 + size > answer.body.size())
                break;
            joined += answer.body.substr (line + 2, size);
            // Skips the chunk's data and the CRLF that closes it.
            at = line + 2 + size + 2;
        }
        answer.body = joined;
    }
    return answer;
}

// Host is fixed to loopback and Connection: close is always sent, so rawExchange can read until
// the socket closes. Caller headers are appended verbatim, one per line.
std::string rawRequest (const std::string& method, const std::string& path,
                        const std::vector<std::string>& headers, const std::string& body)
{
    std::string text = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    for (const auto& h : headers)
        text += h + "\r\n";
    // A POST always gets a JSON Content-Type and a Content-Length, which is "0" for an empty body.
    if (! body.empty() || method == "POST")
        text += "Content-Type: application/json\r\nContent-Length: " + std::to_string (body.size()) + "\r\n";
    return text + "\r\n" + body;
}

} // namespace vorn_test
