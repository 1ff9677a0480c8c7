// JSON requests: what the bridge receives, and how every kind of answer reaches the caller.
#include "bridge/VornTestSupport.h"

#include <gtest/gtest.h>

using namespace vorn_test;

namespace
{
    // Collects the keys of a JSON object in the order its DynamicObject holds them, so a request
    // body's key order can be compared with the order of the arguments. A value without a
    // DynamicObject, such as a string or number, gives an empty list.
    std::vector<std::string> propertyNames (const juce::var& object)
    {
        std::vector<std::string> names;

        if (auto* dynamic = object.getDynamicObject())
            for (const auto& property : dynamic->getProperties())
                names.push_back (property.name.toString().toStdString());

        return names;
    }

    // Substring search on the UTF-8 form of part. It is used both on raw request heads and on
    // serialised answers.
    bool contains (const std::string& text, const juce::String& part)
    {
        return text.find (part.toStdString()) != std::string::npos;
    }

    // An object nested depth levels deep: {"a":{"a":...1...}}.
    std::string nested (int depth)
    {
        std::string text;

        for (int i = 0; i < depth; ++i)
            text += "{\"a\":";

        // Closes with exactly depth braces, so nested (2) gives {"a":{"a":1}} and nested (0) gives
        // just "1", which is not an object. The answer cases use it to find the nesting limit: 64
        // levels come back unchanged, 65 become interruptedText.
        return text + "1" + std::string (static_cast<size_t> (depth), '}');
    }
}

// Each endpoint call must arrive as a POST to /api/<endpoint> with one Host, one bearer
// Authorization and a JSON content type. The body must keep the arguments' key order and value
// types. The download at the end checks the matching GET.
TEST (VornClientApi, BridgeReceivesAuthorisedRequestsWithKeysInOrder)
{
    // Paths under /audio/ get an answer announcing 44 bytes followed by 44 pattern bytes, so the
    // final download succeeds. Every other path gets the same object, which is why each api call
    // below is compared with {"ok": true}.
    TestHttpServer server ([] (const HttpRequest& request, HttpConnection& connection)
    {
        if (request.path.rfind ("/audio/", 0) == 0)
            connection.send (audioAnswerHead (44) + patternBytes (0, 44));
        else
            connection.send (TestHttpServer::answer (200, R"({ "ok": true })"));
    });

    const testing_support::ScratchFolder scratch;
    const auto client = clientFor (scratch.folder(), server.base());
    // Host must be exactly the loopback address and this server's port, with no scheme.
    const auto host = "127.0.0.1:" + std::to_string (server.port());
    const auto authorisation = "Bearer " + testToken.toStdString();
    // A 64-character hex value passed as a string argument; the checks after the loop confirm it
    // arrives unchanged and still a string.
    const std::string fingerprint = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

    struct RequestCase
    {
        const char* endpoint;
        juce::var arguments;
        std::vector<std::string> keys;
    };

    // Each case lists its keys in the order given to VornClient::args, and the body must present
    // them in that same order, so a writer that sorted or reshuffled keys fails here. The status
    // case checks that no arguments still produce a JSON object.
    const std::vector<RequestCase> cases = {
        { "prepare", VornClient::args ({ { "asset_id", 4711 }, { "start", 0 }, { "duration", 1.25 },
                                         { "expected_fingerprint", juce::String (fingerprint) } }),
          { "asset_id", "start", "duration", "expected_fingerprint" } },
        { "search", VornClient::args ({ { "query", "dusty kick" }, { "offset", 25 }, { "limit", 25 },
                                        { "library_id", 3 }, { "maximum_duration_seconds", 30 } }),
          { "query", "offset", "limit", "library_id", "maximum_duration_seconds" } },
        { "preview", VornClient::args ({ { "asset_id", 12 }, { "start", 2.5 }, { "duration", 0.75 } }),
          { "asset_id", "start", "duration" } },
        { "status", VornClient::args ({}), {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.endpoint);

        // All calls go to the same server, so requests().back() after this line is the request
        // made by this call.
        const auto answer = client.api (c.endpoint, c.arguments);
        EXPECT_EQ (json (answer), R"({"ok": true})");

        const auto requests = server.requests();
        ASSERT_FALSE (requests.empty());
        const auto& request = requests.back();

        EXPECT_EQ (request.method, "POST");
        EXPECT_EQ (request.path, std::string ("/api/") + c.endpoint);
        // values returns every header line with that name, so comparing with a one-element vector
        // rejects both a missing header and a duplicated one.
        EXPECT_EQ (request.values ("Host"), std::vector<std::string> { host });
        EXPECT_TRUE (request.values ("Authorization") == std::vector<std::string> { authorisation })
            << "the request did not carry exactly one Authorization header with the bridge token";
        // Matches the raw head including the CRLF on both sides, so an Authorization line ended by
        // a bare LF or run into a neighbouring header fails.
        EXPECT_TRUE (contains (request.head, "\r\nAuthorization: Bearer " + testToken + "\r\n"))
            << "the Authorization line is not written as one CRLF-terminated header line";
        EXPECT_EQ (request.values ("Content-Type"), std::vector<std::string> { "application/json" });

        juce::var body;
        ASSERT_TRUE (juce::JSON::parse (juce::String (request.body), body).wasOk());
        // The body must parse to a JSON object; an array or a bare value fails here, before key
        // order is looked at.
        ASSERT_TRUE (body.getDynamicObject() != nullptr && ! body.isArray());
        EXPECT_EQ (propertyNames (body), c.keys);
        // Comparing the serialised forms pins the values as well as the keys.
        EXPECT_EQ (json (body), json (c.arguments));

        // Only bodies with keys must span several lines; the empty status body may be written on
        // one line.
        if (! c.keys.empty())
        {
            EXPECT_NE (request.body.find ('\n'), std::string::npos) << "the body is not laid out on several lines";
        }
    }

    // The types the bridge reads: integers stay integers, seconds stay real numbers.
    juce::var prepared;
    // front() is the prepare request, the first one this test made. asset_id and start must be
    // written so they parse back as integers, while duration 1.25 must stay a double.
    ASSERT_TRUE (juce::JSON::parse (juce::String (server.requests().front().body), prepared).wasOk());
    EXPECT_TRUE (prepared["asset_id"].isInt() || prepared["asset_id"].isInt64());
    EXPECT_EQ (static_cast<int> (prepared["asset_id"]), 4711);
    EXPECT_TRUE (prepared["start"].isInt() || prepared["start"].isInt64());
    EXPECT_TRUE (prepared["duration"].isDouble());
    EXPECT_DOUBLE_EQ (static_cast<double> (prepared["duration"]), 1.25);
    EXPECT_EQ (prepared["expected_fingerprint"].toString().toStdString(), fingerprint);

    // The audio fetch is a plain GET: authorised, without a body or a content type.
    const auto target = scratch.file ("fetched.wav");
    // validHandle is answered by the server's audio branch with the 44 pattern bytes.
    ASSERT_TRUE (client.download (validHandle, target).wasOk());

    // The download is the last request made, so back() is its GET.
    const auto fetch = server.requests().back();
    EXPECT_EQ (fetch.method, "GET");
    EXPECT_EQ (fetch.path, validHandle.toStdString());
    EXPECT_EQ (fetch.values ("Host"), std::vector<std::string> { host });
    EXPECT_TRUE (fetch.values ("Authorization") == std::vector<std::string> { authorisation })
        << "the audio fetch did not carry exactly one Authorization header with the bridge token";
    // A GET carries no payload, so it must send neither a Content-Type nor body bytes.
    EXPECT_TRUE (fetch.values ("Content-Type").empty());
    EXPECT_TRUE (fetch.body.empty());
}

// Each case scripts the raw bytes the server sends for one request. The client must return either
// the parsed object or exactly one fixed error text, never a mix, and never the bridge token.
TEST (VornClientApi, AnswersBecomeTheObjectOrOneOfTheFixedTexts)
{
    struct AnswerCase
    {
        const char* name;
        std::string response;    // the raw bytes the bridge sends before hanging up
        std::string expectJson;  // the returned object; empty when expectError applies
        const char* expectError = nullptr;
    };

    // The chunk sizes are hex: a is 10 bytes ("{ \"total\":"), 6 is " 7, \"r", 9 is "esults\": "
    // and 4 is "[] }". They join to { "total": 7, "results": [] }, so the tokens split across
    // chunks and the ";ext=1" chunk extension must both be handled.
    const auto chunked = std::string ("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")
                         + "a\r\n{ \"total\":\r\n" + "6;ext=1\r\n 7, \"r\r\n" + "9\r\nesults\": \r\n" + "4\r\n[] }\r\n"
                         + "0\r\n\r\n";

    // Expected outcomes: an object is returned as it stands whatever the status, as long as it is
    // not a redirect and, when the status is not 200, carries "error". A non-200 object without
    // "error" becomes requestFailedText. An empty, non-object, unparseable, over-nested or short
    // body becomes interruptedText, and so does a bad length or a bad chunk. A peer that never
    // answers in HTTP becomes unavailableText. The NUL case gives an explicit length of 23 so the
    // NUL and the bytes after it are sent, and the expected answer shows parsing stops at the NUL.
    const std::vector<AnswerCase> cases = {
        { "200 object",                 TestHttpServer::answer (200, R"({ "results": [], "total": 0 })"),
                                        R"({"results": [], "total": 0})" },
        { "200 object with error",      TestHttpServer::answer (200, R"({ "error": "Nothing matched", "total": 0 })"),
                                        R"({"error": "Nothing matched", "total": 0})" },
        { "404 with error",             TestHttpServer::answer (404, R"({ "error": "Library is offline" })"),
                                        R"({"error": "Library is offline"})" },
        { "500 with error and more",    TestHttpServer::answer (500, R"({ "error": "Disk full", "code": 28 })"),
                                        R"({"error": "Disk full", "code": 28})" },
        { "404 empty object",           TestHttpServer::answer (404, "{}"), {}, requestFailedText },
        { "503 object without error",   TestHttpServer::answer (503, R"({ "retry": true })"), {}, requestFailedText },
        { "404 empty body",             TestHttpServer::answer (404, ""), {}, interruptedText },
        { "200 empty body",             TestHttpServer::answer (200, ""), {}, interruptedText },
        { "200 array",                  TestHttpServer::answer (200, "[ { \"total\": 1 } ]"), {}, interruptedText },
        { "404 array",                  TestHttpServer::answer (404, "[ \"error\" ]"), {}, interruptedText },
        { "200 not JSON",               TestHttpServer::answer (200, "total=0"), {}, interruptedText },
        { "500 HTML page",              TestHttpServer::answer (500, "<html>Internal error</html>"), {}, interruptedText },
        { "200 string",                 TestHttpServer::answer (200, "\"ok\""), {}, interruptedText },
        { "text ends at NUL",           TestHttpServer::answer (200, std::string ("{ \"total\": 2 }\0[garbage", 23)),
                                        R"({"total": 2})" },
        { "chunked body",               chunked, R"({"total": 7, "results": []})" },
        { "body ends at hang-up",       "HTTP/1.1 200 OK\r\n\r\n{ \"total\": 3 }", R"({"total": 3})" },
        { "100 Continue first",         "HTTP/1.1 100 Continue\r\n\r\n" + TestHttpServer::answer (200, R"({ "total": 4 })"),
                                        R"({"total": 4})" },
        { "body shorter than announced", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{ \"total\": 5 }", {}, interruptedText },
        { "length with junk",           "HTTP/1.1 200 OK\r\nContent-Length: 14abc\r\n\r\n{ \"total\": 6 }", {}, interruptedText },
        { "two different lengths",      "HTTP/1.1 200 OK\r\nContent-Length: 14\r\nContent-Length: 15\r\n\r\n{ \"total\": 6 } ",
                                        {}, interruptedText },
        { "broken chunk",               "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n{}\r\n0\r\n\r\n", {}, interruptedText },
        { "redirect without body",      "HTTP/1.1 302 Found\r\nLocation: /api/elsewhere\r\nContent-Length: 0\r\n\r\n",
                                        {}, interruptedText },
        { "redirect with object",       TestHttpServer::answer (307, "{}", "Location: /api/elsewhere\r\n"), {}, requestFailedText },
        { "brackets nested for ever",   TestHttpServer::answer (200, std::string (4 << 20, '[')), {}, interruptedText },
        { "objects nested too deep",    TestHttpServer::answer (200, nested (65)), {}, interruptedText },
        { "objects nested 64 deep",     TestHttpServer::answer (200, nested (64)), nested (64) },
        { "integer past 64 bits",       TestHttpServer::answer (200, R"({ "total": 123456789012345678901234, "offset": -9223372036854775808 })"),
                                        R"({"total": 1.23456789012345678901234e23, "offset": -9.223372036854775808e18})" },
        { "largest 64-bit integer",     TestHttpServer::answer (200, R"({ "total": 9223372036854775807 })"),
                                        R"({"total": 9223372036854775807})" },
        { "long fraction and exponent", TestHttpServer::answer (200, R"({ "a": 12345678901234567890.5e-3, "b": 2e99999999999, "c": 0.5e-99999999999 })"),
                                        R"({"a": 1.23456789012345678905e16, "b": 2e99999, "c": 0.5e-99999})" },
        { "minus before a string",      TestHttpServer::answer (200, R"({ "total": - "4444444444444444444" })"), {}, interruptedText },
        { "minus before a blank",       TestHttpServer::answer (200, R"({ "total": - 4 })"), R"({"total": -4})" },
        { "malformed UTF-8",            TestHttpServer::answer (200, "{ \"error\": \"a\xc3(b\xe2\x82\xc0\x80\xed\xa0\x80\xf4\x90\x80\x80\xff\" }"),
                                        "{ \"error\": \"a\xef\xbf\xbd(b\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"
                                        "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\" }" },
        { "not HTTP",                   "SSH-2.0-OpenSSH_9.2\r\n\r\n", {}, unavailableText },
        { "hang-up without answer",     "", {}, unavailableText },
    };

    // The case number is read from the path after "/api/case", so "/api/case7" sends
    // cases[7].response. A number past the end sends nothing.
    TestHttpServer server ([&cases] (const HttpRequest& request, HttpConnection& connection)
    {
        const auto index = static_cast<size_t> (std::stoul (request.path.substr (std::string ("/api/case").size())));

        if (index < cases.size())
            connection.send (cases[index].response);
    });

    const testing_support::ScratchFolder scratch;
    const auto client = clientFor (scratch.folder(), server.base());

    for (size_t i = 0; i < cases.size(); ++i)
    {
        const auto& c = cases[i];
        SCOPED_TRACE (c.name);

        // The endpoint name carries the index the server decodes back into the case to play.
        const auto answer = client.api ("case" + juce::String (static_cast<int> (i)), VornClient::args ({ { "query", "x" } }));

        // Error cases are compared with the fixed text. Object cases compare serialised forms, so
        // number formatting must match as well as the keys.
        if (c.expectError != nullptr)
        {
            EXPECT_TRUE (isOnlyError (answer, c.expectError)) << "got " << json (answer);
        }
        else
        {
            juce::var expected;
            // The expected text goes through the same parser and writer. A spelling such as
            // 1.23456789012345678901234e23 is therefore compared by the double it parses to, not
            // by its source digits.
            ASSERT_TRUE (juce::JSON::parse (juce::String (c.expectJson), expected).wasOk());
            EXPECT_EQ (json (answer), json (expected));
        }

        // Checked on every answer, error texts included, so no path may echo the Authorization
        // value back to the caller.
        EXPECT_FALSE (contains (json (answer), testToken)) << "an answer carried the bridge token";
    }

    // One request per call: no redirect was followed and nothing was retried.
    const auto requests = server.requests();
    // Exactly one request per case means nothing was retried. With the path check below, it also
    // shows that neither redirect case (302, 307) was followed to /api/elsewhere.
    EXPECT_EQ (requests.size(), cases.size());

    for (const auto& request : requests)
        EXPECT_NE (request.path, "/api/elsewhere");
}

// The bridge file is valid, so hasBridge stays true, but no one listens on the port. api must then
// report unavailableText, and download expiredText without creating the target.
TEST (VornClientApi, NoListenerMeansUnavailable)
{
    const testing_support::ScratchFolder scratch;
    const auto client = clientFor (scratch.folder(), "http://127.0.0.1:" + std::to_string (TestHttpServer::unusedPort()));

    ASSERT_TRUE (client.hasBridge());
    EXPECT_TRUE (isOnlyError (client.api ("status", VornClient::args ({})), unavailableText));

    const auto target = scratch.file ("never.wav");
    EXPECT_EQ (client.download (validHandle, target).getErrorMessage().toStdString(), expiredText);
    EXPECT_FALSE (target.exists());
}

// All three proxy variables point at a second server. The call must still go straight to the
// loopback bridge: the bridge sees one request, the proxy sees no connection, and the answer is
// the bridge's own object.
TEST (VornClientApi, ProxySettingsNeverTakeTheTokenOffTheMachine)
{
    TestHttpServer bridge ([] (const HttpRequest&, HttpConnection& connection)
    {
        connection.send (TestHttpServer::answer (200, R"({ "total": 0 })"));
    });

    TestHttpServer proxy ([] (const HttpRequest&, HttpConnection& connection)
    {
        connection.send (TestHttpServer::answer (200, R"({ "proxied": true })"));
    });

    const ScopedEnvironment httpProxy ("http_proxy", proxy.base());
    const ScopedEnvironment upperHttpProxy ("HTTP_PROXY", proxy.base());
    const ScopedEnvironment allProxy ("all_proxy", proxy.base());

    const testing_support::ScratchFolder scratch;
    const auto client = clientFor (scratch.folder(), bridge.base());

    EXPECT_EQ (json (client.api ("search", VornClient::args ({ { "query", "x" } }))), R"({"total": 0})");
    EXPECT_EQ (bridge.requests().size(), 1u);
    EXPECT_EQ (proxy.connections(), 0) << "the request went through the proxy";
}
