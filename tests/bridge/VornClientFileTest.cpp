// The bridge file: which files make a usable bridge, and what an unusable one does to requests.
#include "bridge/VornTestSupport.h"

#include <gtest/gtest.h>

using namespace vorn_test;

namespace
{
    // With the defaults, a case that gives only a name and text expects the file to be refused.
    struct FileCase
    {
        const char* name;
        std::string text;           // file content; "{port}" stands for the test server's port
        bool missing = false;       // no file at all
        bool accepted = false;
        std::string expectedBase {};   // for accepted files
        std::string token {};          // for accepted files that reach the server
    };

    std::string withPort (std::string text, const std::string& port)
    {
        for (auto at = text.find ("{port}"); at != std::string::npos; at = text.find ("{port}"))
            text.replace (at, 6, port);

        return text;
    }
}

TEST (VornClientFile, OnlyALoopbackBaseAndAWellFormedTokenMakeABridge)
{
    TestHttpServer server ([] (const HttpRequest&, HttpConnection& connection)
    {
        connection.send (TestHttpServer::answer (200, R"({ "ok": true })"));
    });

    const testing_support::ScratchFolder scratch;
    const auto port = std::to_string (server.port());
    const auto base = "http://127.0.0.1:" + port;
    const auto token = testToken.toStdString();
    // token20 mixes lower and upper case letters, digits, '-' and '_'. Dropping its last character
    // gives the 19-character case that must be refused.
    const std::string token20 = "abcdefghij-_KLMNOP09";
    const std::string token200 (200, 'k');

    // Builds the file by plain concatenation, so b and t are inserted without JSON escaping.
    const auto file = [] (const std::string& b, const std::string& t)
    {
        return "{ \"base\": \"" + b + "\", \"token\": \"" + t + "\" }";
    };

    const std::vector<FileCase> cases = {
        { "valid",                   file (base, token), false, true, base, token },
        { "other keys ignored",      "{ \"version\": 3, \"base\": \"" + base + "\", \"extra\": [1], \"token\": \"" + token + "\" }",
                                     false, true, base, token },
        { "token of 20 characters",  file (base, token20), false, true, base, token20 },
        { "long token",              file (base, token200), false, true, base, token200 },
        { "port 65535",              file ("http://127.0.0.1:65535", token), false, true, "http://127.0.0.1:65535", {} },
        { "port 1",                  file ("http://127.0.0.1:1", token), false, true, "http://127.0.0.1:1", {} },

        { "trailing slash",          file (base + "/", token) },
        { "path after port",         file (base + "/api", token) },
        { "localhost",               file ("http://localhost:" + port, token) },
        { "other loopback address",  file ("http://127.0.0.2:" + port, token) },
        { "any address",             file ("http://0.0.0.0:" + port, token) },
        { "https",                   file ("https://127.0.0.1:" + port, token) },
        { "upper-case scheme",       file ("HTTP://127.0.0.1:" + port, token) },
        { "second port",             file ("http://127.0.0.1:80:" + port, token) },
        { "no port",                 file ("http://127.0.0.1:", token) },
        { "no colon",                file ("http://127.0.0.1", token) },
        { "port 0",                  file ("http://127.0.0.1:0", token) },
        { "port 65536",              file ("http://127.0.0.1:65536", token) },
        { "huge port",               file ("http://127.0.0.1:99999999999999999999999", token) },
        { "signed port",             file ("http://127.0.0.1:+" + port, token) },
        { "token of 19 characters",  file (base, token20.substr (0, 19)) },
        { "token with plus",         file (base, token + "+") },
        { "token with slash",        file (base, "abc/" + token) },
        { "token with space",        file (base, "abc " + token) },
        { "empty token",             file (base, "") },
        { "missing file",            {}, true },
        { "empty file",              "" },
        { "not JSON",                "base=" + base + "\ntoken=" + token },
        { "JSON array",              "[ \"" + base + "\", \"" + token + "\" ]" },
        { "missing base",            "{ \"token\": \"" + token + "\" }" },
        { "missing token",           "{ \"base\": \"" + base + "\" }" },
        { "base is a number",        "{ \"base\": 8080, \"token\": \"" + token + "\" }" },
        { "brackets nested for ever", std::string (4 << 20, '[') },
    };

    int fileNumber = 0;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        const auto bridgeFile = scratch.file ("bridge-" + juce::String (++fileNumber) + ".json");

        if (! c.missing)
        {
            // Applies the port substitution only here, so the same case list works with whichever
            // port the server got.
            ASSERT_TRUE (bridgeFile.replaceWithText (withPort (c.text, port)));
        }

        const VornClient client (bridgeFile);
        const auto connectionsBefore = server.connections();

        // Refusal must happen before any network use, shown by the connection count staying where
        // it was.
        if (! c.accepted)
        {
            EXPECT_FALSE (client.hasBridge());
            EXPECT_TRUE (client.getBase().isEmpty());
            EXPECT_TRUE (isOnlyError (client.api ("status", VornClient::args ({})), noBridgeText));

            const auto target = scratch.file ("audio-" + juce::String (fileNumber) + ".wav");
            EXPECT_EQ (client.download (validHandle, target).getErrorMessage().toStdString(), noBridgeText);
            EXPECT_FALSE (target.exists());
            EXPECT_EQ (server.connections(), connectionsBefore) << "an unusable bridge file still reached the network";
            continue;
        }

        EXPECT_TRUE (client.hasBridge());
        EXPECT_EQ (client.getBase().toStdString(), c.expectedBase);

        // The two port-boundary cases name ports where this server does not listen, so they stop
        // after checking the base.
        if (c.token.empty())
            continue;

        const auto answer = client.api ("status", VornClient::args ({}));
        EXPECT_EQ (json (answer), R"({"ok": true})");

        const auto requests = server.requests();
        ASSERT_FALSE (requests.empty());
        // The bridge must receive exactly this file's token, not one from an earlier case or
        // another file.
        EXPECT_TRUE (requests.back().values ("Authorization") == std::vector<std::string> { "Bearer " + c.token })
            << "the bridge did not receive exactly this file's token";
    }
}

// Checks the default file's name and its two parent folder names. It then checks the full location
// under Library/Application Support on macOS, or under XDG_CONFIG_HOME on Linux and BSD.
TEST (VornClientFile, DefaultClientFindsTheFileWhereTheBridgeWritesIt)
{
    const auto file = VornClient::defaultBridgeFile();
    EXPECT_EQ (file.getFileName(), "RizaVovezo.json");
    EXPECT_EQ (file.getParentDirectory().getFileName(), "VAR Irad");
    EXPECT_EQ (file.getParentDirectory().getParentDirectory().getFileName(), "Cobbleway");

   #if JUCE_MAC
    const auto library = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("Library");
    EXPECT_EQ (file, library.getChildFile ("Application Support/Cobbleway/VAR Irad/RizaVovezo.json"));
   #elif JUCE_LINUX || JUCE_BSD
    // Point the user's configuration folder at a scratch folder, so the real one is never touched.
    const testing_support::ScratchFolder scratch;
    const ScopedEnvironment configHome ("XDG_CONFIG_HOME", scratch.folder().getFullPathName().toStdString());

    const auto expected = scratch.file ("Cobbleway/VAR Irad/RizaVovezo.json");
    EXPECT_EQ (VornClient::defaultBridgeFile(), expected);

    // A client built without arguments reads the default file, shown by it picking up the base
    // written there.
    ASSERT_TRUE (expected.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE (expected.replaceWithText (bridgeJson ("http://127.0.0.1:4815")));
    const VornClient client;
    EXPECT_EQ (client.getBase().toStdString(), "http://127.0.0.1:4815");
   #endif
}
