// vorn-bridge: serves folders of WAV and AIFF files to VAR Irad over HTTP on 127.0.0.1.
#include "BridgeFile.h"
#include "BridgeServer.h"
#include "SampleIndex.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace
{
namespace fs = std::filesystem;

// Returned from main when indexing, the work folder, the token, binding or writing the bridge file
// fails.
constexpr int exitFailed = 1;   // a library, the port, the work folder or the bridge file failed
constexpr int exitUsage = 2;

const char* const usage =
    "Usage: vorn-bridge [options] FACTORY_LIBRARY [LIBRARY...]\n"
    "\n"
    "Serves folders of WAV and AIFF files as sample libraries to VAR Irad, on 127.0.0.1 only.\n"
    "FACTORY_LIBRARY is the folder of VAR Irad's factory sounds; every further LIBRARY is a\n"
    "folder of your own samples, searched from the instrument's library browser. Folders are\n"
    "indexed once at start; restart the bridge to pick up new files.\n"
    "\n"
    "The bridge publishes its address and a fresh secret token in\n"
    "  $XDG_CONFIG_HOME/Cobbleway/VAR Irad/RizaVovezo.json   (default ~/.config/...)\n"
    "readable by you only, and removes it when it stops (Ctrl-C or SIGTERM).\n"
    "\n"
    "Options:\n"
    "  --port N               port on 127.0.0.1, 1 to 65535 (default: any free port)\n"
    "  --config-dir DIR       write the bridge file under DIR instead of the config folder\n"
    "  --handle-lifetime SEC  how long prepared audio stays available, 0.1 to 86400 (default 300)\n"
    "  --throttle BYTES       send audio at most BYTES per second (for trying slow links)\n"
    "  --help                 show this text\n"
    "\n"
    "Exit codes: 0 stopped by a signal, 1 could not start, 2 bad arguments.\n";

struct Options
{
    std::vector<fs::path> libraries;
    fs::path configDir;
    vorn::BridgeOptions bridge;
};

// Accepts only a whole, finite number: "8080" gives 8080.0, while "", "12abc", "inf" and
// out-of-range values such as "1e999" give nothing.
std::optional<double> number (const std::string& text)
{
    char* end = nullptr;
    errno = 0;
    const auto value = std::strtod (text.c_str(), &end);
    if (text.empty() || end == nullptr || *end != '\0' || errno != 0 || ! std::isfinite (value))
        return std::nullopt;
    return value;
}

// Empty when the arguments were not understood; the reason is printed.
std::optional<Options> parse (int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        // Consumes the next argument by advancing i, so an option's value is never taken as a
        // library folder.
        const auto value = [&] () -> std::optional<std::string>
        {
            if (i + 1 >= argc)
                return std::nullopt;
            return std::string (argv[++i]);
        };
        // The empty optional it returns converts to the caller's std::optional<Options>, so each
        // failure is one return.
        const auto bad = [&arg] (const char* why)
        {
            std::cerr << "vorn-bridge: " << arg << ": " << why << "\n\n" << usage;
            return std::nullopt;
        };

        // Help ends the process at once with code 0, even if later arguments are wrong.
        if (arg == "--help" || arg == "-h")
        {
            std::cout << usage;
            std::exit (0);
        }
        else if (arg == "--port")
        {
            const auto v = value();
            const auto n = v ? number (*v) : std::nullopt;
            // Fractions are refused, so "80.5" fails; the cast to int is exact after this check.
            if (! n || *n < 1 || *n > 65535 || std::floor (*n) != *n)
                return bad ("needs a port from 1 to 65535");
            options.bridge.port = (int) *n;
        }
        else if (arg == "--config-dir")
        {
            const auto v = value();
            if (! v || v->empty())
                return bad ("needs a folder");
            options.configDir = fs::absolute (*v);
        }
        else if (arg == "--handle-lifetime")
        {
            const auto v = value();
            const auto n = v ? number (*v) : std::nullopt;
            if (! n || *n < 0.1 || *n > 86400)
                return bad ("needs a number of seconds from 0.1 to 86400");
            options.bridge.handleLifetimeSeconds = *n;
        }
        else if (arg == "--throttle")
        {
            const auto v = value();
            const auto n = v ? number (*v) : std::nullopt;
            if (! n || *n < 1 || *n > 1e12)
                return bad ("needs a number of bytes per second, 1 or more");
            // The cast drops any fraction, so 1.9 bytes per second becomes 1.
            options.bridge.throttleBytesPerSecond = (std::int64_t) *n;
        }
        else if (arg.rfind ("-", 0) == 0)
        {
            return bad ("unknown option");
        }
        else
        {
            // Folders keep their order: the first becomes library 1, the factory library.
            options.libraries.emplace_back (arg);
        }
    }

    if (options.libraries.empty())
    {
        std::cerr << "vorn-bridge: name the factory library folder\n\n" << usage;
        return std::nullopt;
    }
    return options;
}

// Returns an empty path when the folder cannot be made; TMPDIR is used only when it is absolute.
fs::path makeWorkFolder()
{
    const char* tmp = std::getenv ("TMPDIR");
    auto pattern = ((tmp != nullptr && tmp[0] == '/') ? fs::path (tmp) : fs::path ("/tmp")) / "vorn-bridge-XXXXXX";
    auto text = pattern.string();
    // mkdtemp overwrites the trailing XXXXXX in place, so it needs a writable, NUL-terminated
    // buffer.
    std::vector<char> name (text.begin(), text.end());
    name.push_back ('\0');
    if (mkdtemp (name.data()) == nullptr) // 0700
        return {};
    return fs::path (name.data());
}
} // namespace

int main (int argc, char** argv)
{
    const auto options = parse (argc, argv);
    if (! options)
        return exitUsage;

    // Excerpts and the bridge file are for this user only.
    umask (077);

    // Signals are taken by one thread with sigwait, so no handler runs inside the server.
    sigset_t stopSignals;
    sigemptyset (&stopSignals);
    sigaddset (&stopSignals, SIGINT);
    sigaddset (&stopSignals, SIGTERM);
    // Blocked before any thread exists, so every thread started later inherits the mask and only
    // sigwait receives these signals.
    pthread_sigmask (SIG_BLOCK, &stopSignals, nullptr);
    // Writing to a client that has gone away then yields an error instead of ending the process.
    signal (SIGPIPE, SIG_IGN);

    vorn::SampleIndex index;
    std::vector<std::string> warnings;
    try
    {
        for (const auto& folder : options->libraries)
            index.addLibrary (folder, warnings);
        index.finish (warnings);
    }
    catch (const std::exception& e)
    {
        std::cerr << "vorn-bridge: " << e.what() << "\n";
        return exitFailed;
    }
    // Warnings are printed only after every library indexed; a thrown error exits with just its
    // own message.
    for (const auto& w : warnings)
        std::cerr << "vorn-bridge: " << w << "\n";

    auto bridgeOptions = options->bridge;
    bridgeOptions.workFolder = makeWorkFolder();
    if (bridgeOptions.workFolder.empty())
    {
        std::cerr << "vorn-bridge: cannot create a private folder for audio under $TMPDIR or /tmp\n";
        return exitFailed;
    }

    std::string token;
    try
    {
        token = vorn::makeToken();
    }
    catch (const std::exception& e)
    {
        std::cerr << "vorn-bridge: " << e.what() << "\n";
        return exitFailed;
    }

    // The braces end the server's life before the work folder is removed below, on success and
    // failure alike.
    int result = 0;
    {
        vorn::BridgeServer server (index, token, bridgeOptions);
        const auto port = server.bind();
        const auto bridgeFile = vorn::bridgeFilePath (options->configDir);
        std::string failure;

        // A port of 0 or less from bind means nothing could listen.
        if (port <= 0)
            failure = options->bridge.port > 0 ? "port " + std::to_string (options->bridge.port) + " on 127.0.0.1 is not free"
                                               : "cannot listen on 127.0.0.1";
        const auto base = "http://127.0.0.1:" + std::to_string (port);
        if (failure.empty())
            failure = vorn::writeBridgeFile (bridgeFile, base, token);

        if (! failure.empty())
        {
            std::cerr << "vorn-bridge: " << failure << "\n";
            result = exitFailed;
        }
        else
        {
            // sigwait returns on SIGINT or SIGTERM, and stopping the server makes run below
            // return.
            std::thread signalWaiter ([&server, &stopSignals]
            {
                int received = 0;
                sigwait (&stopSignals, &received);
                server.stop();
            });

            size_t total = 0;
            for (const auto& library : index.libraries())
            {
                std::cout << "Library " << library.id << " \"" << library.displayName << "\": " << library.assetCount
                          << " files in " << library.root.string() << "\n";
                total += library.assetCount;
            }
            std::cout << "Vorn bridge serving " << total << " files on " << base << "\n"
                      << "Bridge file: " << bridgeFile.string() << "\n" << std::flush;

            // Blocks the main thread until the server stops.
            server.run();

            // Should the server end by itself, the signal thread still waits: wake it.
            ::kill (::getpid(), SIGTERM);
            // Joined before the bridge file is removed, so the server has stopped first.
            signalWaiter.join();
            vorn::removeBridgeFile (bridgeFile, token);
            std::cout << "Vorn bridge stopped\n";
        }
    }

    // The error_code form does not throw, so a removal failure cannot change the exit code.
    std::error_code ignored;
    fs::remove_all (bridgeOptions.workFolder, ignored);
    return result;
}
