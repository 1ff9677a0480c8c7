// A bridge that falls silent: the time-out ends the request, but only silence does.
#include "bridge/VornTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace vorn_test;

namespace
{
    // Short enough to keep the suite quick, long enough that a busy machine still delivers a
    // prompt answer's headers within it.
    constexpr int testTimeoutMs = 1000;

    // Frames data as one HTTP chunk: the size in hex, CRLF, the data, then CRLF. For example, 10
    // bytes give "a\r\n", the data, and "\r\n".
    std::string chunk (const std::string& data)
    {
        char size[16];
        std::snprintf (size, sizeof (size), "%zx\r\n", data.size());
        return size + data + "\r\n";
    }
}

TEST (VornClientTimeout, ABridgeThatFallsSilentEndsTheRequest)
{
    struct StallCase
    {
        const char* name;
        bool download;
        std::string sentBeforeSilence;
        const char* expectText;
    };

    const auto body = std::string (R"({ "results": [], "total": 0 })");

    // Each case sends a prefix and then falls silent at a different point in the answer. The
    // expected text shows which stage the client reports.
    const std::vector<StallCase> cases = {
        { "api: headers never finish",          false, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n",
                                                unavailableText },
        { "api: body short of its length",      false, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + body.substr (0, 10),
                                                interruptedText },
        { "api: inside a chunk",                false, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n40\r\n" + body.substr (0, 10),
                                                interruptedText },
        { "api: before the next chunk size",    false, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunk (body),
                                                interruptedText },
        { "api: body read to close",            false, "HTTP/1.1 200 OK\r\n\r\n" + body, interruptedText },
        { "download: headers never finish",     true,  "HTTP/1.1 200 OK\r\n", expiredText },
        { "download: mid-body",                 true,  audioAnswerHead (1 << 20) + patternBytes (0, 100000), transferText },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        std::atomic<bool> hungUp { false };

        TestHttpServer server ([&] (const HttpRequest&, HttpConnection& connection)
        {
            // Waits only if the prefix went out. hungUp becomes true when the client closed the
            // connection within the 30 s wait.
            if (connection.send (c.sentBeforeSilence))
                hungUp = connection.waitForHangUp (30000);
        });

        const testing_support::ScratchFolder scratch;
        auto client = clientFor (scratch.folder(), server.base());
        client.setTimeout (testTimeoutMs);

        const auto target = scratch.file ("stalled.wav");
        const auto text = c.download ? client.download (validHandle, target).getErrorMessage().toStdString()
                                     : errorText (client.api ("search", VornClient::args ({ { "query", "x" } })));

        EXPECT_EQ (text, c.expectText);
        EXPECT_FALSE (target.exists()) << "the stalled download left a file behind";
        // Polls with the 10 s default, so a client that never closed the connection fails the
        // check instead of hanging the test.
        EXPECT_TRUE (eventually ([&] { return hungUp.load(); }))
            << "the bridge gave up before the client did";
    }
}

TEST (VornClientTimeout, AnAnswerThatKeepsComingIsNeverCutOff)
{
    const testing_support::ScratchFolder scratch;

    {
        // What the plug-in itself uses; the tests only shorten it.
        const auto untouched = clientFor (scratch.folder(), "http://127.0.0.1:1");
        // The default time-out, checked on a client whose bridge is never contacted.
        EXPECT_EQ (untouched.getTimeout(), 5000);
    }

    // Pauses of a third of the time-out, adding up to well over the whole of it.
    constexpr int pauses = 4;
    // 1000 / 3 is 333 ms. Four pauses add up to 1332 ms, more than the whole time-out, yet each
    // gap stays under it.
    constexpr int pauseMs = testTimeoutMs / 3;

    struct TrickleCase
    {
        const char* name;
        bool download;
        std::string head;
        std::vector<std::string> pieces;
    };

    std::vector<std::string> jsonPieces { "{ \"total\": 1", "2, \"res", "ults\": [", "] }" };
    std::vector<std::string> chunkedPieces;

    for (const auto& piece : jsonPieces)
        chunkedPieces.push_back (chunk (piece));

    // The terminating zero-size chunk rides on the last piece, so the stream ends without a fifth
    // pause.
    chunkedPieces.back() += "0\r\n\r\n";

    // The sum of the pieces' sizes, used as the Content-Length of the first case.
    size_t jsonLength = 0;

    for (const auto& piece : jsonPieces)
        jsonLength += piece.size();

    std::vector<std::string> audioPieces;

    for (int i = 0; i < pauses; ++i)
        audioPieces.push_back (patternBytes (i * 1000, 1000));

    const std::vector<TrickleCase> cases = {
        { "api with a length",    false, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string (jsonLength) + "\r\n\r\n", jsonPieces },
        { "api chunked",          false, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", chunkedPieces },
        { "api read to close",    false, "HTTP/1.1 200 OK\r\n\r\n", jsonPieces },
        { "download",             true,  audioAnswerHead (pauses * 1000), audioPieces },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        TestHttpServer server ([&c] (const HttpRequest&, HttpConnection& connection)
        {
            if (! connection.send (c.head))
                return;

            for (const auto& piece : c.pieces)
                if (! connection.pause (pauseMs) || ! connection.send (piece))
                    return;
        });

        auto client = clientFor (scratch.folder(), server.base());
        client.setTimeout (testTimeoutMs);

        if (c.download)
        {
            const auto target = scratch.file ("trickled.wav");
            const auto result = client.download (validHandle, target);
            EXPECT_TRUE (result.wasOk()) << result.getErrorMessage();
            EXPECT_TRUE (holdsPattern (target, pauses * 1000));
        }
        else
        {
            // The pieces join to { "total": 12, "results": [] }, since "1" and "2" meet across a
            // piece boundary to form 12. json() then re-serializes this on one line.
            EXPECT_EQ (json (client.api ("search", VornClient::args ({ { "query", "x" } }))),
                       R"({"total": 12, "results": []})");
        }
    }
}
