// The real vorn-bridge program, started for a test or a benchmark on a free loopback port.
#pragma once

#include <juce_core/juce_core.h>

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace vorn_test
{

/*  Starts the bridge with its own configuration and temporary folders under `home`, and waits
    until its bridge file appears. Stops it with SIGTERM on destruction.
*/
class BridgeProcess
{
public:
    struct Setup
    {
        std::vector<juce::File> libraries;        // empty: the committed factory library only
        std::vector<std::string> options;         // further command-line options
    };

    BridgeProcess (const juce::File& home, Setup setup);
    explicit BridgeProcess (const juce::File& home) : BridgeProcess (home, Setup {}) {}
    ~BridgeProcess();

    bool running() const noexcept               { return pid > 0 && exitStatus < 0; }
    const std::string& base() const noexcept    { return baseUrl; }
    const std::string& token() const noexcept   { return secret; }
    int port() const noexcept                   { return listenPort; }
    juce::File bridgeFile() const               { return configDir.getChildFile ("Cobbleway/VAR Irad/RizaVovezo.json"); }
    const juce::File& temporaryFolder() const   { return tmpDir; }

    // Sends the signal and waits for the program to end; its exit code, or -1 when it had to be killed.
    int stop (int signal = 15);

    // Everything it printed, on either stream.
    std::string output() const;

    static juce::File binary();
    static juce::File factoryLibrary();

    // Runs the program to its end without waiting for a bridge file (for arguments it must refuse).
    static int runToEnd (const juce::File& home, const std::vector<std::string>& arguments, std::string& printed);

private:
    juce::File configDir, tmpDir, logFile;
    pid_t pid = -1;
    int exitStatus = -1;
    std::string baseUrl, secret;
    int listenPort = 0;
};

// One HTTP exchange written byte for byte, read until the bridge closes the connection.
struct RawAnswer
{
    int status = 0;
    std::string head, body;
};

RawAnswer rawExchange (int port, const std::string& request);

// A request to the bridge: the method and path as given, the headers as given, and the body with
// its Content-Length.
std::string rawRequest (const std::string& method, const std::string& path,
                        const std::vector<std::string>& headers, const std::string& body = {});

} // namespace vorn_test
