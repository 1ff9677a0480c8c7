// The client against a bridge built on cpp-httplib, the HTTP library a real bridge is built on:
// its own framing, header spelling, chunking, redirects and connection handling.
#include "bridge/VornTestSupport.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

using namespace vorn_test;

namespace
{
    // Applied only to the stalling cases. The client then gives up after a second, well before the
    // bridge's own 30 s wait in holdUntilReleased.
    constexpr int testTimeoutMs = 1000;

    /*  A cpp-httplib server on an ephemeral port of 127.0.0.1. Its routes hold some answers
        back until release(), which the destructor calls too, so a stalled answer never
        outlives the test. */
    class HttplibBridge
    {
    public:
        // Routes are registered before binding, so the server has every handler before the listen
        // loop starts. The callback receives the bridge itself so that handlers can count hits and
        // hold answers. If no port binds, the constructor throws before the thread starts, so no
        // loop is ever left to join.
        explicit HttplibBridge (const std::function<void (HttplibBridge&, httplib::Server&)>& routes)
        {
            routes (*this, server);
            // Picks a free port on loopback and returns it. A value of zero or below means binding
            // failed.
            port = server.bind_to_any_port ("127.0.0.1");

            if (port <= 0)
                throw std::runtime_error ("cpp-httplib cannot listen on 127.0.0.1");

            // Bound and listening already: connections queue until the loop accepts them.
            loop = std::thread ([this] { server.listen_after_bind(); });
        }

        // The order matters. release() wakes any route blocked in holdUntilReleased so its server
        // thread can finish. stop() then ends listen_after_bind, so join() returns.
        ~HttplibBridge()
        {
            release();
            server.stop();
            loop.join();
        }

        std::string base() const     { return "http://127.0.0.1:" + std::to_string (port); }

        // Blocks a route until release(); false when it had to give up waiting.
        bool holdUntilReleased()
        {
            std::unique_lock<std::mutex> lock (mutex);
            // Waits up to 30 s. The predicate returns true at once if release() already ran, so a
            // release that comes before the hold is not lost.
            return released.wait_for (lock, std::chrono::seconds (30), [this] { return isReleased; });
        }

        void release()
        {
            {
                // The flag is set under the mutex so that a waiter cannot test it and then miss
                // the notify.
                const std::lock_guard<std::mutex> lock (mutex);
                isReleased = true;
            }

            released.notify_all();
        }

        // Counted at the top of every handler, so a followed redirect or a repeated request makes
        // it exceed 1.
        std::atomic<int> hits { 0 };          // requests that reached a route
        std::atomic<int> followed { 0 };      // requests that reached a redirect's target
        // Set by the stalling providers when their 30 s wait ran out instead of being released.
        std::atomic<bool> gaveUp { false };   // a held answer outlasted its wait

    private:
        httplib::Server server;
        std::thread loop;
        int port = 0;

        std::mutex mutex;
        std::condition_variable released;
        bool isReleased = false;
    };

    // searchAnswer is the text the bridge sends, with its own spacing. searchJson is what json()
    // produces when it re-serializes the parsed answer on one line, so the tests compare content
    // rather than formatting.
    const std::string searchAnswer = R"({ "results": [ { "asset_id": 7, "filename": "Kick.wav" } ], "total": 1 })";
    const std::string searchJson = R"({"results": [{"asset_id": 7, "filename": "Kick.wav"}], "total": 1})";

    // Hands out text in pieces of a few bytes, so the answer arrives in many chunks or writes.
    bool writePiece (const std::string& text, size_t offset, httplib::DataSink& sink)
    {
        // Gives at most 7 bytes, fewer at the tail. For a 70-byte text, offset 63 gives 7 and
        // offset 66 gives 4. Callers check that offset has not passed the size before calling,
        // which keeps the unsigned subtraction from wrapping.
        const auto size = std::min<size_t> (7, text.size() - offset);
        return sink.write (text.data() + offset, size);
    }

    void routes (HttplibBridge& bridge, httplib::Server& server)
    {
        server.Post ("/api/length", [&bridge] (const httplib::Request&, httplib::Response& res)
        {
            ++bridge.hits;
            res.set_content (searchAnswer, "application/json");
        });

        server.Post ("/api/chunked", [&bridge] (const httplib::Request&, httplib::Response& res)
        {
            ++bridge.hits;
            // Chunked framing sends no Content-Length. The provider is called again with the
            // running offset until it calls done(), which ends the chunk stream.
            res.set_chunked_content_provider ("application/json", [] (size_t offset, httplib::DataSink& sink)
            {
                if (offset >= searchAnswer.size())
                {
                    sink.done();
                    return true;
                }

                return writePiece (searchAnswer, offset, sink);
            });
        });

        server.Post ("/api/until-close", [&bridge] (const httplib::Request&, httplib::Response& res)
        {
            ++bridge.hits;
            // A content provider with no length: the body is framed by closing the connection, so
            // the client must read until close.
            res.set_content_provider ("application/json", [] (size_t offset, httplib::DataSink& sink)
            {
                if (offset >= searchAnswer.size())
                {
                    sink.done();
                    return true;
                }

                return writePiece (searchAnswer, offset, sink);
            });
        });

        server.Post ("/api/missing", [&bridge] (const httplib::Request&, httplib::Response& res)
        {
            ++bridge.hits;
            // The test expects the client to pass this 404 error object through unchanged.
            res.status = 404;
            res.set_content (R"({ "error": "Asset 7 is not in this library" })", "application/json");
        });

        server.Post ("/api/redirect", [&bridge] (const httplib::Request&, httplib::Response& res)
        {
            ++bridge.hits;
            // The test expects the client not to follow this. hits stays 1, and the answer is
            // interruptedText.
            res.set_redirect ("/api/length");
        });

        server.Post ("/api/redirect-with-object", [&bridge] (const httplib::Request&, httplib::Response& res)
        {
            ++bridge.hits;
            // A 307 that carries a JSON body. The test expects requestFailedText, so the body of a
            // redirect is never taken as the answer.
            res.set_redirect ("/api/length", 307);
            res.set_content ("{}", "application/json");
        });

        server.Post ("/api/stall", [&bridge] (const httplib::Request&, httplib::Response& res)
        {
            ++bridge.hits;
            // Declares the full length but sends only the first 7 bytes. On the next call it
            // blocks until release() and then returns false, so the body stays short of its
            // declared length.
            res.set_content_provider (searchAnswer.size(), "application/json",
                                      [&bridge] (size_t offset, size_t, httplib::DataSink& sink)
            {
                if (offset == 0)
                    return writePiece (searchAnswer, 0, sink);

                bridge.gaveUp = ! bridge.holdUntilReleased();
                return false;
            });
        });

        // Audio: the handle's first digit picks the answer.
        server.Get (R"(/audio/([0-9a-f]{32}))", [&bridge] (const httplib::Request& req, httplib::Response& res)
        {
            ++bridge.hits;
            // matches[1] is the 32-hex-digit capture, and its first character selects one of the
            // cases below.
            const auto kind = req.matches[1].str().front();
            // 5 << 20 is 5,242,880 bytes, the length AudioArrivesWhole checks with holdsPattern.
            constexpr size_t audioBytes = 5 << 20;

            switch (kind)
            {
                case '0':
                    res.set_content_provider (audioBytes, "audio/wav", [] (size_t offset, size_t length, httplib::DataSink& sink)
                    {
                        // Each call writes at most 100000 bytes of the pattern, starting at the
                        // requested offset. The server calls again with the next offset until all
                        // audioBytes are sent, so the file can be checked byte for byte.
                        const auto piece = patternBytes (static_cast<juce::int64> (offset), std::min<size_t> (length, 100000));
                        return sink.write (piece.data(), piece.size());
                    });
                    break;

                case '1':
                    res.set_chunked_content_provider ("audio/wav", [] (size_t offset, httplib::DataSink& sink)
                    {
                        // Sends 1000 bytes in ten 100-byte chunks with no declared length. The
                        // test expects badLengthText for this.
                        if (offset >= 1000)
                        {
                            sink.done();
                            return true;
                        }

                        const auto piece = patternBytes (static_cast<juce::int64> (offset), 100);
                        return sink.write (piece.data(), piece.size());
                    });
                    break;

                case '2':
                    // Redirects to a handle starting with '0'. The test expects expiredText and a
                    // single hit, so the full-length answer is never fetched.
                    res.set_redirect ("/audio/00000000000000000000000000000000");
                    break;

                case '3':
                    res.set_content_provider (audioBytes, "audio/wav", [&bridge] (size_t offset, size_t, httplib::DataSink& sink)
                    {
                        if (offset == 0)
                        {
                            // The first call sends 100000 bytes. Later calls hold until release(),
                            // leaving the 5 MiB body stalled mid-transfer.
                            const auto piece = patternBytes (0, 100000);
                            return sink.write (piece.data(), piece.size());
                        }

                        bridge.gaveUp = ! bridge.holdUntilReleased();
                        return false;
                    });
                    break;

                default:
                    // Any other first digit, such as 'f' in the tests, gets a 410 with an error
                    // object.
                    res.status = 410;
                    res.set_content (R"({ "error": "expired" })", "application/json");
                    break;
            }
        });
    }
}

TEST (VornClientHttplib, EveryKindOfAnswerReachesTheCallerAsItShould)
{
    struct ApiCase
    {
        const char* endpoint;
        std::string expectJson;          // empty when expectError applies
        const char* expectError = nullptr;
        bool stalls = false;
    };

    const std::vector<ApiCase> cases = {
        { "length",                  searchJson },
        { "chunked",                 searchJson },
        { "until-close",             searchJson },
        { "missing",                 R"({"error": "Asset 7 is not in this library"})" },
        { "redirect",                {}, interruptedText },
        { "redirect-with-object",    {}, requestFailedText },
        { "stall",                   {}, interruptedText, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.endpoint);

        // Each case gets a fresh bridge and scratch folder, so hits, gaveUp and the release flag
        // never carry over from one case to the next.
        HttplibBridge bridge (routes);
        const testing_support::ScratchFolder scratch;
        auto client = clientFor (scratch.folder(), bridge.base());

        if (c.stalls)
            client.setTimeout (testTimeoutMs);

        const auto answer = client.api (c.endpoint, VornClient::args ({ { "query", "kick" }, { "limit", 25 } }));

        if (c.expectError != nullptr)
            EXPECT_TRUE (isOnlyError (answer, c.expectError)) << "got " << json (answer);
        else
            EXPECT_EQ (json (answer), c.expectJson);

        // The client has already returned, so release() wakes a still-held provider and gaveUp
        // becomes false. If the client had waited out the 30 s, gaveUp would already be true.
        bridge.release();
        EXPECT_FALSE (bridge.gaveUp.load()) << "the client waited for the stalled answer until the bridge gave up";
        // Exactly one request per case: this rules out retries, and redirects followed to their
        // target.
        EXPECT_EQ (bridge.hits.load(), 1) << "a redirect was followed or the request repeated";
    }
}

TEST (VornClientHttplib, AudioArrivesWhole)
{
    struct DownloadCase
    {
        const char* name;
        char kind;                        // the handle's first digit, which the bridge reads
        const char* expectError = nullptr;
        bool stalls = false;
    };

    const std::vector<DownloadCase> cases = {
        { "5 MiB with a length",      '0' },
        { "chunked, no length",       '1', badLengthText },
        { "redirect",                 '2', expiredText },
        { "stalls mid-body",          '3', transferText, true },
        { "expired",                  'f', expiredText },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        HttplibBridge bridge (routes);
        const testing_support::ScratchFolder scratch;
        auto client = clientFor (scratch.folder(), bridge.base());

        if (c.stalls)
            client.setTimeout (testTimeoutMs);

        const auto target = scratch.file ("audio.wav");
        // The kind digit plus 31 hex digits makes 32, which matches the route's pattern.
        const auto result = client.download ("/audio/" + juce::String::charToString (c.kind) + "0123456789abcdef0123456789abcde",
                                             target);

        if (c.expectError == nullptr)
        {
            EXPECT_TRUE (result.wasOk()) << result.getErrorMessage();
            EXPECT_TRUE (holdsPattern (target, 5 << 20));
        }
        else
        {
            EXPECT_EQ (result.getErrorMessage().toStdString(), c.expectError);
            // A failed download must leave nothing at the target path.
            EXPECT_FALSE (target.exists());
        }

        bridge.release();
        EXPECT_FALSE (bridge.gaveUp.load()) << "the client waited for the stalled audio until the bridge gave up";
        EXPECT_EQ (bridge.hits.load(), 1) << "a redirect was followed or the request repeated";
    }
}
