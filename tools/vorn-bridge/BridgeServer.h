// The bridge's HTTP side: authorisation, the four endpoints and the audio handles.
#pragma once

#include "SampleIndex.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace httplib { class Server; struct Request; struct Response; }

namespace vorn
{

struct BridgeOptions
{
    int port = 0;                               // 0: any free port
    double handleLifetimeSeconds = 300.0;
    std::int64_t throttleBytesPerSecond = 0;    // 0: audio as fast as the socket takes it
    std::filesystem::path workFolder;           // private folder for excerpts; created and removed by the caller
};

/*  Serves the index on 127.0.0.1 only. Every request must carry the one bearer token; the
    answers, failures included, are JSON objects (an "error" text for failures), except the
    audio itself, which always goes out with its exact Content-Length.

    Excerpts live in the work folder under random names until their handle expires, at most
    `handleLifetimeSeconds`; a handle is a key into a table, never a path.
*/
class BridgeServer
{
public:
    BridgeServer (const SampleIndex& index, std::string token, BridgeOptions options);
    ~BridgeServer();

    // Binds 127.0.0.1:port; the chosen port, or -1 when it could not be bound.
    int bind();

    // Serves until stop(); then deletes every excerpt.
    void run();

    // From any thread, also while requests are in flight (a throttled transfer ends at once).
    void stop();

    static constexpr size_t maxRequestBytes = 64 * 1024;
    static constexpr double maxExcerptSeconds = 600.0;
    static constexpr std::int64_t maxAudioBytes = 180ll * 1024 * 1024;   // what the instrument accepts
    static constexpr size_t maxLiveHandles = 256;
    static constexpr std::int64_t maxLiveBytes = 2ll * 1024 * 1024 * 1024;   // excerpts on disk at once

private:
    struct Handle
    {
        std::filesystem::path file;
        std::int64_t bytes = 0;
        std::chrono::steady_clock::time_point expires;
    };

    bool authorised (const httplib::Request& request) const;
    void status (const httplib::Request&, httplib::Response&) const;
    void search (const httplib::Request&, httplib::Response&) const;
    void prepare (const httplib::Request&, httplib::Response&, bool preview);
    void audio (const httplib::Request&, httplib::Response&);

    std::optional<std::string> fingerprint (const Asset& asset);
    std::string addHandle (const std::filesystem::path& file, std::int64_t bytes);
    void sweep();
    void dropHandleLocked (std::map<std::string, Handle>::iterator it);
    bool pace (std::int64_t bytesSent, std::chrono::steady_clock::time_point started);

    const SampleIndex& index;
    const std::string token;       // compared, never written anywhere but the bridge file
    const BridgeOptions options;
    std::unique_ptr<httplib::Server> server;

    std::mutex handleLock;
    std::condition_variable handleWake;
    std::map<std::string, Handle> handles;
    std::deque<std::string> handleOrder;          // oldest first, for the caps on live handles
    std::int64_t liveBytes = 0;
    std::atomic<bool> stopping { false };
    std::thread sweeper;

    struct Fingerprint { std::uintmax_t size; std::int64_t modified; std::uint64_t inode; std::string digest; };
    std::mutex fingerprintLock;
    std::map<std::string, Fingerprint> fingerprints;
};

} // namespace vorn
