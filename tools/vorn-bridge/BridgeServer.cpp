/*
 * Serves a sample index over loopback HTTP. A pre-routing check rejects any request without the
 * bearer token; after it, four POST endpoints answer in JSON and a GET endpoint streams excerpt
 * audio. prepare cuts an excerpt into the work folder and registers it with addHandle in a table
 * keyed by a random id. audio looks that id up, and the sweeper thread started by run deletes
 * entries once they expire. handleLock guards the handle table, the live byte count and the order
 * queue; handleWake lets stop wake both the sweeper and throttled transfers. bind must come before
 * run, which blocks until stop and then deletes every remaining excerpt.
 */
#include "BridgeServer.h"

#include "BridgeFile.h"
#include "Excerpt.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <system_error>
#include <vector>

namespace vorn
{
namespace fs = std::filesystem;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace
{
constexpr const char* jsonType = "application/json";

// File names come from the disk and need not be valid UTF-8; JSON text must be.
std::string text (const json& value)
{
    // The replace handler turns invalid UTF-8 bytes into U+FFFD instead of throwing, so an odd
    // file name still gives a valid answer.
    return value.dump (-1, ' ', false, json::error_handler_t::replace);
}

void answerError (httplib::Response& response, int status, const std::string& message)
{
    response.status = status;
    response.set_content (text (json { { "error", message } }), jsonType);
}

void answer (httplib::Response& response, const json& value)
{
    response.status = 200;
    response.set_content (text (value), jsonType);
}

// The request body as a JSON object, or an error answer already given.
std::optional<json> bodyObject (const httplib::Request& request, httplib::Response& response)
{
    // Parsing without exceptions makes bad input a discarded value rather than a throw, so a
    // malformed body gets a 400 instead of reaching the exception handler's 500.
    auto body = json::parse (request.body, nullptr, false);
    if (body.is_discarded())
    {
        answerError (response, 400, "The request body is not valid JSON");
        return std::nullopt;
    }
    if (! body.is_object())
    {
        answerError (response, 400, "The request body must be a JSON object");
        return std::nullopt;
    }
    return body;
}

// A whole number (written as 12 or 12.0) within the int64 range; empty when absent.
struct Field
{
    // present without valid means the key was there but unusable, which callers report as a 400;
    // absent keys leave every field at its default.
    bool present = false;
    bool valid = false;
    double number = 0.0;
    std::int64_t integer = 0;
};

// Invalid cases: not a number, not finite, an unsigned value above INT64_MAX, or, when
// wholeNumber, a fraction or a magnitude above 9e15. Under that last limit every double is exact
// as an integer. So 12.0 gives integer 12, 12.5 is rejected, and 1e16 is rejected. With
// wholeNumber false a fractional value stays valid and only number is meaningful.
Field numberField (const json& body, const char* key, bool wholeNumber)
{
    Field field;
    const auto it = body.find (key);
    if (it == body.end())
        return field;
    field.present = true;
    if (! it->is_number())
        return field;

    field.number = it->get<double>();
    if (! std::isfinite (field.number))
        return field;

    // JSON integers are taken directly as int64, so large ids do not pass through double rounding.
    if (it->is_number_integer() || it->is_number_unsigned())
    {
        if (it->is_number_unsigned() && it->get<std::uint64_t>() > (std::uint64_t) INT64_MAX)
            return field;
        field.integer = it->get<std::int64_t>();
        field.valid = true;
        return field;
    }
    if (wholeNumber)
    {
        if (std::floor (field.number) != field.number || std::abs (field.number) > 9.0e15)
            return field;
        field.integer = (std::int64_t) field.number;
    }
    field.valid = true;
    return field;
}

json assetJson (const Asset& asset)
{
    return { { "asset_id", asset.id },
             { "filename", asset.filename },
             { "relative_path", asset.relativePath },
             { "duration_seconds", asset.durationSeconds },
             { "library_id", asset.libraryId },
             { "sample_rate", asset.sampleRate },
             { "channels", asset.channels } };
}

// Closes the descriptor when the last owner goes away; audio holds it in a shared_ptr so the
// content provider keeps it open for the whole transfer.
struct FileDescriptor
{
    explicit FileDescriptor (int f) : fd (f) {}
    ~FileDescriptor() { if (fd >= 0) ::close (fd); }
    int fd;
};
} // namespace

BridgeServer::BridgeServer (const SampleIndex& indexToServe, std::string bearerToken, BridgeOptions chosen)
    : index (indexToServe), token (std::move (bearerToken)), options (std::move (chosen)),
      server (std::make_unique<httplib::Server>())
{
    auto& s = *server;

    // Only SO_REUSEADDR: a second bridge must not share the port and split the traffic.
    s.set_socket_options ([] (int socket)
    {
        int on = 1;
        ::setsockopt (socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof (on));
    });
    // Bodies above 64 KiB are refused by the library with 413, which the error handler below turns
    // into JSON.
    s.set_payload_max_length (maxRequestBytes);
    s.set_read_timeout (5, 0);
    s.set_write_timeout (5, 0);
    s.set_keep_alive_max_count (20);
    // Up to 16 requests are served at once; a throttled download occupies one of these threads for
    // its whole duration.
    s.new_task_queue = [] { return new httplib::ThreadPool (16); };

    // Nothing is routed, and no body is read, before the token is checked.
    s.set_pre_routing_handler ([this] (const httplib::Request& request, httplib::Response& response)
    {
        // Unhandled lets routing continue to the endpoint; Handled ends the request here with the
        // 401 already written.
        if (authorised (request))
            return httplib::Server::HandlerResponse::Unhandled;
        response.set_header ("WWW-Authenticate", "Bearer");
        answerError (response, 401, "Missing or wrong bearer token. Read it from the bridge file.");
        return httplib::Server::HandlerResponse::Handled;
    });

    s.Post ("/api/status",  [this] (const auto& q, auto& r) { status (q, r); });
    s.Post ("/api/search",  [this] (const auto& q, auto& r) { search (q, r); });
    s.Post ("/api/prepare", [this] (const auto& q, auto& r) { prepare (q, r, false); });
    s.Post ("/api/preview", [this] (const auto& q, auto& r) { prepare (q, r, true); });
    s.Get ("/audio/.*",     [this] (const auto& q, auto& r) { audio (q, r); });

    // Whatever the library itself answers (unknown paths, bad requests, oversized bodies)
    // still reaches the instrument as JSON with an "error" text.
    s.set_error_handler ([] (const httplib::Request&, httplib::Response& response)
    {
        // Handlers that already wrote a JSON error, such as the 404 for an unknown asset, keep
        // their own text; only empty library answers are filled in.
        if (! response.body.empty())
            return;
        switch (response.status)
        {
            case 404: answerError (response, 404, "Unknown Vorn endpoint"); break;
            case 413: answerError (response, 413, "The request body is larger than 64 KiB"); break;
            case 400: answerError (response, 400, "Malformed HTTP request"); break;
            default:  answerError (response, response.status, "Vorn bridge failure (HTTP " + std::to_string (response.status) + ")"); break;
        }
    });

    s.set_exception_handler ([] (const httplib::Request&, httplib::Response& response, std::exception_ptr)
    {
        answerError (response, 500, "The Vorn bridge failed on this request");
    });
}

BridgeServer::~BridgeServer()
{
    // run joins the sweeper itself, after which joinable is false, so this join only matters when
    // run did not finish.
    stop();
    if (sweeper.joinable())
        sweeper.join();
}

int BridgeServer::bind()
{
    // With port 0 the library picks a free loopback port and returns it, or -1 on failure.
    if (options.port == 0)
        return server->bind_to_any_port ("127.0.0.1");
    return server->bind_to_port ("127.0.0.1", options.port) ? options.port : -1;
}

void BridgeServer::run()
{
    // The sweeper starts before serving so handles created by the first requests already expire on
    // time.
    sweeper = std::thread ([this] { sweep(); });
    // Blocks until stop() shuts the listener down.
    server->listen_after_bind();

    stopping = true;
    handleWake.notify_all();
    sweeper.join();

    // With the sweeper joined, nothing else drops handles; every excerpt still on disk is deleted
    // here.
    const std::lock_guard<std::mutex> lock (handleLock);
    while (! handles.empty())
        dropHandleLocked (handles.begin());
}

void BridgeServer::stop()
{
    {
        const std::lock_guard<std::mutex> lock (handleLock);
        // Setting the flag under the lock means a sweeper or pace that has just checked it cannot
        // begin waiting after the notify and miss it.
        stopping = true;
    }
    handleWake.notify_all();
    server->stop();
}

bool BridgeServer::authorised (const httplib::Request& request) const
{
    // One Authorization header, exactly "Bearer <token>"; the token anywhere else counts for nothing.
    if (request.get_header_value_count ("Authorization") != 1)
        return false;
    const auto value = request.get_header_value ("Authorization");
    const std::string scheme = "Bearer ";
    // The scheme match is case-sensitive and needs the single space; "bearer x" is refused.
    if (value.compare (0, scheme.size(), scheme) != 0)
        return false;
    // The token compare runs in time independent of where the given text first differs.
    return constantTimeEquals (value.substr (scheme.size()), token);
}

//==============================================================================
void BridgeServer::status (const httplib::Request& request, httplib::Response& response) const
{
    // The body is not used, but it still has to be a JSON object, as for every endpoint.
    if (! bodyObject (request, response))
        return;

    json libraries = json::array();
    for (const auto& library : index.libraries())
        libraries.push_back ({ { "id", library.id }, { "display_name", library.displayName }, { "asset_count", library.assetCount } });

    answer (response, { { "libraries", libraries }, { "asset_count", index.size() } });
}

void BridgeServer::search (const httplib::Request& request, httplib::Response& response) const
{
    const auto body = bodyObject (request, response);
    if (! body)
        return;

    SearchRequest query;

    if (const auto it = body->find ("query"); it != body->end())
    {
        // size() counts bytes, so the 1000 limit is on UTF-8 bytes, not characters.
        if (! it->is_string() || it->get<std::string>().size() > 1000)
            return answerError (response, 400, "\"query\" must be a text of at most 1000 characters");
        query.words = SampleIndex::splitWords (it->get<std::string>());
    }

    if (const auto offset = numberField (*body, "offset", true); offset.present)
    {
        if (! offset.valid || offset.integer < 0)
            return answerError (response, 400, "\"offset\" must be a whole number, 0 or more");
        query.offset = offset.integer;
    }

    if (const auto limit = numberField (*body, "limit", true); limit.present)
    {
        if (! limit.valid || limit.integer < 1 || limit.integer > 100)
            return answerError (response, 400, "\"limit\" must be a whole number from 1 to 100");
        query.limit = limit.integer;
    }

    if (const auto library = numberField (*body, "library_id", true); library.present)
    {
        // Clamping to 0..2^30 before the int cast keeps the lookup argument within int range; an
        // out-of-range id then finds no library and is rejected.
        if (! library.valid || index.findLibrary ((int) std::clamp<std::int64_t> (library.integer, 0, 1 << 30)) == nullptr)
            return answerError (response, 400, "Unknown \"library_id\"; the libraries are listed by \"status\"");
        query.libraryId = (int) library.integer;
    }

    if (const auto longest = numberField (*body, "maximum_duration_seconds", false); longest.present)
    {
        if (! longest.valid || longest.number <= 0.0)
            return answerError (response, 400, "\"maximum_duration_seconds\" must be a number above 0");
        query.maximumDurationSeconds = longest.number;
    }

    const auto found = index.search (query);

    // Offset 0 is always accepted, even with no results, so an empty search answers with an empty
    // list. With 5 results, offset 4 gives one result and offset 5 is an error.
    if (query.offset > 0 && query.offset >= found.total)
        return answerError (response, 400, "\"offset\" " + std::to_string (query.offset) + " is past the last of "
                                               + std::to_string (found.total) + " results");

    json results = json::array();
    for (const auto* asset : found.page)
        results.push_back (assetJson (*asset));

    answer (response, { { "results", results }, { "total", found.total }, { "offset", query.offset }, { "limit", query.limit } });
}

void BridgeServer::prepare (const httplib::Request& request, httplib::Response& response, bool preview)
{
    const auto body = bodyObject (request, response);
    if (! body)
        return;

    const auto id = numberField (*body, "asset_id", true);
    if (! id.present || ! id.valid)
        return answerError (response, 400, "\"asset_id\" must be a whole number from \"search\"");

    const auto* asset = index.find (id.integer);
    if (asset == nullptr)
        return answerError (response, 404, "Unknown asset " + std::to_string (id.integer) + " in this Vorn library");

    const auto start = numberField (*body, "start", false);
    if (start.present && (! start.valid || start.number < 0.0))
        return answerError (response, 400, "\"start\" must be a finite number of seconds, 0 or more");

    const auto duration = numberField (*body, "duration", false);
    if (! duration.present || ! duration.valid || duration.number <= 0.0 || duration.number > maxExcerptSeconds)
        return answerError (response, 400, "\"duration\" must be a number of seconds above 0 and at most "
                                               + std::to_string ((int) maxExcerptSeconds));

    // The expected fingerprint is only checked for type; its value is not used here.
    if (const auto it = body->find ("expected_fingerprint"); it != body->end() && ! it->is_string())
        return answerError (response, 400, "\"expected_fingerprint\" must be a text");

    const auto startSeconds = start.present ? start.number : 0.0;
    // Seconds become frames by rounding, for example start 1.5 at 44100 Hz gives frame 66150.
    const auto startFrame = (std::int64_t) std::llround (startSeconds * asset->sampleRate);
    if (startSeconds >= asset->durationSeconds || startFrame >= asset->frames)
        return answerError (response, 400, "\"start\" is past the end of " + asset->filename);

    // At least one frame: a duration of 0.00001 s at 44100 Hz rounds to 0 and becomes 1.
    const auto frames = std::max<std::int64_t> (1, std::llround (duration.number * asset->sampleRate));
    const auto plan = planExcerpt (asset->path, asset->frames, asset->channels, startFrame, frames);
    // The size estimate is checked before any work. For example, 600 s of stereo float at 48000 Hz
    // is 230,400,044 bytes, above the 188,743,680 of 180 MiB, so it is refused.
    if (plan.bytes > maxAudioBytes)
        return answerError (response, 400, "That excerpt would be larger than 180 MiB; choose a shorter duration");

    // Hashing a large file and cutting the excerpt can take a while: the headers go out now
    // and the answer follows when it is ready, so the instrument never waits on silence.
    response.set_chunked_content_provider (jsonType, [this, asset, plan, preview] (size_t, httplib::DataSink& sink)
    {
        // The provider runs once and writes the whole answer. Once headers are out the status
        // cannot change, so failures from here on arrive as an "error" object in the body.
        json result;
        const auto digest = fingerprint (*asset);
        const auto handle = makeHandleId();
        // The random 32-hex-digit id becomes both the file name and, through its stem in
        // addHandle, the handle key.
        const auto file = options.workFolder / (handle + ".wav");

        if (! digest)
        {
            result = { { "error", "The asset can no longer be read; restart the bridge" } };
        }
        else if (const auto failure = writeExcerpt (asset->path, plan, file); ! failure.empty())
        {
            result = { { "error", failure } };
        }
        else
        {
            std::error_code error;
            // The real size is checked again after writing, because the plan's byte count is only
            // an estimate.
            const auto bytes = (std::int64_t) fs::file_size (file, error);
            if (error || bytes > maxAudioBytes)
            {
                fs::remove (file, error);
                result = { { "error", "The excerpt could not be stored" } };
            }
            else
            {
                result = { { "audio", addHandle (file, bytes) },
                           { "fingerprint", *digest },
                           { "asset", assetJson (*asset) },
                           { "start", (double) plan.startFrame / asset->sampleRate },
                           { "duration", (double) plan.frames / asset->sampleRate },
                           { "frames", plan.frames },
                           { "bytes", bytes },
                           { "preview", preview },
                           { "expires_in_seconds", options.handleLifetimeSeconds } };
            }
        }

        const auto answerText = text (result);
        sink.write (answerText.data(), answerText.size());
        sink.done();
        return true;
    });
}

void BridgeServer::audio (const httplib::Request& request, httplib::Response& response)
{
    const std::string prefix = "/audio/";
    // The path is cut after "/audio/"; requiring exactly 32 lower-case hex digits matches
    // makeHandleId's format, so no path separator or dot can reach the table lookup.
    const auto id = request.path.substr (std::min (request.path.size(), prefix.size()));
    const bool wellFormed = id.size() == 32 && std::all_of (id.begin(), id.end(), [] (char c)
    {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    });
    if (! wellFormed)
        return answerError (response, 404, "Not a Vorn audio handle");

    std::shared_ptr<FileDescriptor> file;
    std::int64_t bytes = 0;
    {
        const std::lock_guard<std::mutex> lock (handleLock);
        const auto it = handles.find (id);
        // An expired handle is dropped here rather than waiting for the next sweep, which may be
        // up to a second away.
        if (it != handles.end() && it->second.expires <= Clock::now())
            dropHandleLocked (it);
        else if (it != handles.end())
        {
            // Opened under the lock: once open, a sweep may delete the name, not the transfer.
            file = std::make_shared<FileDescriptor> (::open (it->second.file.c_str(), O_RDONLY | O_CLOEXEC));
            bytes = it->second.bytes;
        }
    }

    struct stat info {};
    // The size must match the one recorded at prepare time; a file that is missing, unreadable or
    // of another length is treated as expired.
    if (file == nullptr || file->fd < 0 || fstat (file->fd, &info) != 0 || info.st_size != bytes)
        return answerError (response, 404, "This Vorn audio handle has expired; prepare the audio again");

    const auto started = Clock::now();
    // The throttle is split into about twenty chunks a second: at 1,000,000 bytes per second each
    // chunk is 50,000 bytes. Without a throttle chunks are 64 KiB.
    const size_t chunk = options.throttleBytesPerSecond > 0
                             ? (size_t) std::clamp<std::int64_t> (options.throttleBytesPerSecond / 20, 1, 65536)
                             : 65536;

    // Passing the total size makes the library send an exact Content-Length and call the provider
    // with increasing offsets.
    response.set_content_provider ((size_t) bytes, "audio/wav",
        [this, file, started, chunk] (size_t offset, size_t length, httplib::DataSink& sink)
        {
            if (stopping)
                return false;
            std::vector<char> buffer (std::min (length, chunk));
            // pread reads at the given offset without moving a shared file position, so the
            // position a read starts from does not depend on earlier calls.
            const auto got = ::pread (file->fd, buffer.data(), buffer.size(), (off_t) offset);
            if (got <= 0 || ! sink.write (buffer.data(), (size_t) got))
                return false;
            // The offset plus bytes just sent is the running total that pace compares with the
            // time elapsed since the request began.
            return options.throttleBytesPerSecond <= 0 || pace ((std::int64_t) offset + got, started);
        });
}

//==============================================================================
std::optional<std::string> BridgeServer::fingerprint (const Asset& asset)
{
    struct stat info {};
    if (::stat (asset.path.c_str(), &info) != 0)
        return std::nullopt;
    // Modification time in nanoseconds: together with size and inode it decides whether a cached
    // digest still describes the file.
    const auto modified = (std::int64_t) info.st_mtim.tv_sec * 1000000000 + info.st_mtim.tv_nsec;

    {
        const std::lock_guard<std::mutex> lock (fingerprintLock);
        const auto it = fingerprints.find (asset.path.string());
        if (it != fingerprints.end() && it->second.size == (std::uintmax_t) info.st_size
            && it->second.modified == modified && it->second.inode == (std::uint64_t) info.st_ino)
            return it->second.digest;
    }

    // Hashing happens outside fingerprintLock so a large file does not block other requests' cache
    // lookups; two requests for the same file may both hash it, and the later store wins.
    auto digest = sha256OfFile (asset.path);
    if (digest)
    {
        const std::lock_guard<std::mutex> lock (fingerprintLock);
        fingerprints[asset.path.string()] = { (std::uintmax_t) info.st_size, modified, (std::uint64_t) info.st_ino, *digest };
    }
    return digest;
}

std::string BridgeServer::addHandle (const fs::path& file, std::int64_t bytes)
{
    const auto id = file.stem().string();
    {
        const std::lock_guard<std::mutex> lock (handleLock);

        // A bounded cache: the oldest excerpts make way long before the disk fills.
        while ((handles.size() >= maxLiveHandles || liveBytes + bytes > maxLiveBytes) && ! handleOrder.empty())
        {
            const auto oldest = handles.find (handleOrder.front());
            handleOrder.pop_front();
            if (oldest != handles.end())
                dropHandleLocked (oldest);
        }

        const auto lifetime = std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (options.handleLifetimeSeconds));
        // handles[id] overwrites any entry with the same id without touching liveBytes.
        handles[id] = { file, bytes, Clock::now() + lifetime };
        handleOrder.push_back (id);
        liveBytes += bytes;
    }
    // Wakes the sweeper so it recomputes its next wake time with the new expiry included.
    handleWake.notify_all();
    return "/audio/" + id;
}

// Caller must hold handleLock. The file is deleted but handleOrder is left alone; stale ids are
// pruned by sweep or skipped by addHandle. An open descriptor in audio keeps its transfer going
// after the name is gone.
void BridgeServer::dropHandleLocked (std::map<std::string, Handle>::iterator it)
{
    std::error_code ignored;
    fs::remove (it->second.file, ignored);
    liveBytes -= it->second.bytes;
    handles.erase (it);
}

void BridgeServer::sweep()
{
    // The lock is held throughout except inside wait_until, which releases it while sleeping.
    std::unique_lock<std::mutex> lock (handleLock);
    while (! stopping)
    {
        const auto now = Clock::now();
        auto next = now + std::chrono::seconds (1);
        for (auto it = handles.begin(); it != handles.end();)
        {
            if (it->second.expires <= now)
                dropHandleLocked (it++);
            else
                next = std::min (next, (it++)->second.expires);
        }
        // Only stale ids at the front are pruned; ones behind a live id wait until they reach the
        // front.
        while (! handleOrder.empty() && handles.count (handleOrder.front()) == 0)
            handleOrder.pop_front();

        // Wakes at the earliest expiry or within one second, or sooner on addHandle or stop.
        handleWake.wait_until (lock, next);
    }
}

bool BridgeServer::pace (std::int64_t bytesSent, Clock::time_point started)
{
    // The time by which this many bytes may have gone out: at 1,000,000 bytes per second, 250,000
    // bytes are due 0.25 s after the start.
    const auto due = started + std::chrono::duration_cast<Clock::duration> (
                                   std::chrono::duration<double> ((double) bytesSent / (double) options.throttleBytesPerSecond));
    std::unique_lock<std::mutex> lock (handleLock);
    // The predicate makes the wait end early on stop and ignores wakes from addHandle; a false
    // return aborts the transfer.
    handleWake.wait_until (lock, due, [this] { return stopping.load(); });
    return ! stopping;
}

} // namespace vorn
