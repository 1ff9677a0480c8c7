// The vorn-bridge program itself, run as a separate process and spoken to over loopback HTTP:
// its bridge file, its door (the token), its endpoints and their refusals, and its handles.
#include "bridge/BridgeProcess.h"
#include "bridge/VornTestSupport.h"
#include "storage/AudioTestFiles.h"

#include <juce_cryptography/juce_cryptography.h>

#include <gtest/gtest.h>

#include <ifaddrs.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <set>

using namespace vorn_test;
using testing_support::ScratchFolder;

namespace
{
// Writes a file with sox, as a user's own sample folder would hold them.
bool soxFile (const juce::File& file, const juce::StringArray& format, const juce::String& seconds, const juce::String& tone = "sine 440")
{
    file.getParentDirectory().createDirectory();
    juce::StringArray command { "sox", "-n" };
    command.addArray (format);
    command.add (file.getFullPathName());
    command.add ("synth");
    command.add (seconds);
    command.addArray (juce::StringArray::fromTokens (tone, false));

    juce::ChildProcess sox;
    return sox.start (command) && sox.waitForProcessToFinish (60000) && sox.getExitCode() == 0 && file.existsAsFile();
}

// A library of the user's kind: sub-folders, mixed case, WAV and AIFF, several lengths.
juce::File makeFieldLibrary (const juce::File& home)
{
    const auto root = home.getChildFile ("Field Recordings");
    const auto wav16 = juce::StringArray { "-r", "48000", "-c", "2", "-b", "16" };
    const bool made = soxFile (root.getChildFile ("Rain/Heavy Rain.wav"), wav16, "40", "pinknoise")
                      && soxFile (root.getChildFile ("Rain/drizzle.aiff"), { "-r", "44100", "-c", "1", "-b", "24" }, "5", "brownnoise")
                      && soxFile (root.getChildFile ("Birds/Rain Bird.WAV"), wav16, "1", "sine 3000")
                      && soxFile (root.getChildFile ("kick-tape.wav"), wav16, "0.5", "sine 60");
    root.getChildFile ("notes.txt").replaceWithText ("not audio");
    root.getChildFile ("broken.wav").replaceWithText ("RIFF but not really");
    return made ? root : juce::File();
}

juce::String sha256Of (const juce::File& file)
{
    juce::FileInputStream in (file);
    return juce::SHA256 (in).toHexString();
}

juce::var parse (const std::string& text)
{
    return juce::JSON::parse (juce::String::fromUTF8 (text.c_str()));
}

// A failure answer as the instrument needs it: a JSON object with a non-empty "error" text.
bool isJsonError (const RawAnswer& answer)
{
    const auto body = parse (answer.body);
    return answer.status >= 400 && body.getDynamicObject() != nullptr && ! body.isArray()
           && body["error"].isString() && body["error"].toString().isNotEmpty();
}

std::string bearer (const BridgeProcess& bridge)
{
    return "Authorization: Bearer " + bridge.token();
}

RawAnswer post (const BridgeProcess& bridge, const std::string& endpoint, const std::string& body)
{
    return rawExchange (bridge.port(), rawRequest ("POST", "/api/" + endpoint, { bearer (bridge) }, body));
}

std::vector<juce::File> filesIn (const juce::File& folder)
{
    std::vector<juce::File> found;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles))
        found.push_back (entry.getFile());
    return found;
}

class VornBridge : public ::testing::Test
{
protected:
    VornClient clientFor (const BridgeProcess& bridge) const { return VornClient (bridge.bridgeFile()); }

    // A handle from a real prepare, for the tests that need a live one.
    std::string liveHandle (const BridgeProcess& bridge) const
    {
        const auto answer = clientFor (bridge).api ("prepare", VornClient::args ({ { "asset_id", 48589 }, { "start", 0 }, { "duration", 0.2 } }));
        return answer["audio"].toString().toStdString();
    }

    ScratchFolder scratch;
};
} // namespace

//==============================================================================
TEST_F (VornBridge, WritesAPrivateBridgeFileAndRemovesItOnEitherStopSignal)
{
    for (const int signal : { SIGTERM, SIGINT })
    {
        SCOPED_TRACE (signal == SIGTERM ? "SIGTERM" : "SIGINT");
        const auto home = scratch.folder().getChildFile (juce::String (signal));
        home.createDirectory();

        // A stale file from an earlier run, readable by everyone: it must be replaced, not reused.
        const auto stale = home.getChildFile ("config/Cobbleway/VAR Irad/RizaVovezo.json");
        stale.getParentDirectory().createDirectory();
        stale.replaceWithText (R"({ "base": "http://127.0.0.1:1", "token": "stale_token_stale_token_0123" })");
        ::chmod (stale.getFullPathName().toRawUTF8(), 0644);

        BridgeProcess bridge (home);
        ASSERT_TRUE (bridge.running()) << bridge.output();
        ASSERT_NE (bridge.token(), "stale_token_stale_token_0123");

        struct stat info {};
        ASSERT_EQ (::stat (bridge.bridgeFile().getFullPathName().toRawUTF8(), &info), 0);
        EXPECT_EQ (info.st_mode & 0777, 0600u);

        EXPECT_TRUE (VornClient::isValidBase (bridge.base())) << bridge.base();
        EXPECT_GE (bridge.token().size(), 32u);
        EXPECT_TRUE (VornClient::isValidToken (bridge.token()));

        // The file is all a client needs.
        const auto status = clientFor (bridge).api ("status", VornClient::args ({}));
        ASSERT_TRUE (status["libraries"].isArray()) << json (status);

        // Excerpts exist while it runs...
        ASSERT_FALSE (liveHandle (bridge).empty());
        EXPECT_FALSE (filesIn (bridge.temporaryFolder()).empty());

        EXPECT_EQ (bridge.stop (signal), 0) << bridge.output();
        EXPECT_FALSE (bridge.bridgeFile().exists());
        EXPECT_TRUE (filesIn (bridge.temporaryFolder()).empty()) << "excerpts outlived the bridge";
        EXPECT_EQ (bridge.output().find (bridge.token()), std::string::npos) << "the token was printed";
    }
}

TEST_F (VornBridge, AStoppingBridgeLeavesTheFileOfTheBridgeThatReplacedIt)
{
    const auto shared = scratch.folder();
    const auto first = std::make_unique<BridgeProcess> (shared.getChildFile ("a"));
    ASSERT_TRUE (first->running());

    // The second writes into the same configuration folder as the first.
    auto second = std::make_unique<BridgeProcess> (shared.getChildFile ("a"));
    ASSERT_TRUE (second->running());
    ASSERT_NE (first->token(), second->token());

    EXPECT_EQ (first->stop(), 0);
    const auto remaining = juce::JSON::parse (second->bridgeFile().loadFileAsString());
    EXPECT_EQ (remaining["token"].toString().toStdString(), second->token());

    EXPECT_EQ (second->stop(), 0);
    EXPECT_FALSE (second->bridgeFile().exists());
}

TEST_F (VornBridge, RefusesEveryRequestWithoutExactlyTheRightBearerToken)
{
    BridgeProcess bridge (scratch.folder());
    ASSERT_TRUE (bridge.running()) << bridge.output();
    const auto token = bridge.token();
    const auto handle = liveHandle (bridge);
    ASSERT_FALSE (handle.empty());

    auto sameLengthWrong = token;
    sameLengthWrong.back() = sameLengthWrong.back() == 'a' ? 'b' : 'a';

    struct Door { const char* name; std::vector<std::string> headers; std::string query; };
    const std::vector<Door> doors = {
        { "no token",                          {}, "" },
        { "a wrong token",                     { "Authorization: Bearer wrongwrongwrongwrongwrongwrong" }, "" },
        { "one character off",                 { "Authorization: Bearer " + sameLengthWrong }, "" },
        { "the token and more",                { "Authorization: Bearer " + token + "x" }, "" },
        { "a prefix of the token",             { "Authorization: Bearer " + token.substr (0, token.size() - 1) }, "" },
        { "another scheme",                    { "Authorization: Basic " + token }, "" },
        { "the scheme in lower case",          { "Authorization: bearer " + token }, "" },
        { "the token in another header",       { "X-Vorn-Token: " + token }, "" },
        { "the token as a bearer elsewhere",   { "Proxy-Authorization: Bearer " + token }, "" },
        { "the token in the query",            {}, "?token=" + token },
        { "a right and a wrong Authorization", { "Authorization: Bearer " + token, "Authorization: Bearer nope" }, "" },
    };

    for (const auto& door : doors)
    {
        SCOPED_TRACE (door.name);
        const auto api = rawExchange (bridge.port(), rawRequest ("POST", "/api/status" + door.query, door.headers, "{}"));
        EXPECT_EQ (api.status, 401);
        EXPECT_TRUE (isJsonError (api)) << api.body;
        EXPECT_EQ (api.body.find (token), std::string::npos);

        const auto audio = rawExchange (bridge.port(), rawRequest ("GET", handle + door.query, door.headers));
        EXPECT_EQ (audio.status, 401);
        EXPECT_TRUE (isJsonError (audio)) << audio.body;
    }

    // And the same requests pass with the token as it should be.
    EXPECT_EQ (rawExchange (bridge.port(), rawRequest ("POST", "/api/status", { bearer (bridge) }, "{}")).status, 200);
    EXPECT_EQ (rawExchange (bridge.port(), rawRequest ("GET", handle, { bearer (bridge) })).status, 200);
}

TEST_F (VornBridge, ListensOnTheLoopbackAddressAndNowhereElse)
{
    BridgeProcess bridge (scratch.folder());
    ASSERT_TRUE (bridge.running());

    // Every listening socket on the port, from the kernel's own tables.
    char portHex[8];
    std::snprintf (portHex, sizeof (portHex), "%04X", bridge.port());
    int listeners = 0;
    for (const auto* table : { "/proc/net/tcp", "/proc/net/tcp6" })
    {
        std::ifstream in (table);
        std::string line;
        std::getline (in, line);
        while (std::getline (in, line))
        {
            std::istringstream fields (line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            if (state != "0A" || local.substr (local.find (':') + 1) != portHex)
                continue;
            ++listeners;
            EXPECT_EQ (local, std::string ("0100007F:") + portHex) << table << ": " << line;
        }
    }
    EXPECT_EQ (listeners, 1);

    // Nothing answers on this machine's other IPv4 addresses.
    ifaddrs* interfaces = nullptr;
    ASSERT_EQ (::getifaddrs (&interfaces), 0);
    for (auto* i = interfaces; i != nullptr; i = i->ifa_next)
    {
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET)
            continue;
        auto address = *reinterpret_cast<sockaddr_in*> (i->ifa_addr);
        if ((ntohl (address.sin_addr.s_addr) >> 24) == 127)
            continue;
        address.sin_port = htons ((uint16_t) bridge.port());
        const int fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_NE (::connect (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)), 0) << i->ifa_name;
        ::close (fd);
    }
    ::freeifaddrs (interfaces);
}

TEST_F (VornBridge, SearchesFileNamesAndFoldersAcrossLibraries)
{
    const auto field = makeFieldLibrary (scratch.folder());
    ASSERT_TRUE (field.isDirectory());
    BridgeProcess bridge (scratch.folder(), { { BridgeProcess::factoryLibrary(), field }, {} });
    ASSERT_TRUE (bridge.running()) << bridge.output();
    const auto client = clientFor (bridge);

    const auto status = client.api ("status", VornClient::args ({}));
    ASSERT_EQ (status["libraries"].size(), 2) << json (status);
    EXPECT_EQ ((int) status["libraries"][0]["id"], 1);
    EXPECT_EQ (status["libraries"][0]["display_name"].toString(), "VAR Irad Factory");
    EXPECT_EQ ((int) status["libraries"][1]["id"], 2);
    EXPECT_EQ (status["libraries"][1]["display_name"].toString(), "Field Recordings");

    struct Case
    {
        const char* name;
        std::vector<std::pair<juce::String, juce::var>> request;
        std::vector<std::string> paths;   // relative paths of the page, in order
        int total;
    };
    const std::vector<Case> cases = {
        { "a word in file names and folders", { { "query", "rain" }, { "offset", 0 }, { "limit", 25 } },
          { "Birds/Rain Bird.WAV", "Rain/Heavy Rain.wav", "Rain/drizzle.aiff" }, 3 },
        { "case does not matter, all words must match", { { "query", "RAIN heavy" }, { "offset", 0 }, { "limit", 25 } },
          { "Rain/Heavy Rain.wav" }, 1 },
        { "a folder name alone", { { "query", "birds" }, { "offset", 0 }, { "limit", 25 } },
          { "Birds/Rain Bird.WAV" }, 1 },
        { "a length filter", { { "query", "rain" }, { "offset", 0 }, { "limit", 25 }, { "maximum_duration_seconds", 30 } },
          { "Birds/Rain Bird.WAV", "Rain/drizzle.aiff" }, 2 },
        { "a shorter length filter", { { "query", "rain" }, { "offset", 0 }, { "limit", 25 }, { "maximum_duration_seconds", 2 } },
          { "Birds/Rain Bird.WAV" }, 1 },
        { "one library only", { { "query", "rain" }, { "offset", 0 }, { "limit", 25 }, { "library_id", 1 } },
          {}, 0 },
        { "both libraries, factory first", { { "query", "kick" }, { "offset", 0 }, { "limit", 25 } },
          { "kick-backroom.wav", "kick-circuit.wav", "kick-tape.wav" }, 3 },
        { "a page inside the results", { { "query", "kick" }, { "offset", 1 }, { "limit", 1 } },
          { "kick-circuit.wav" }, 3 },
        { "everything in a library, not its other files", { { "query", "" }, { "offset", 0 }, { "limit", 25 }, { "library_id", 2 } },
          { "Birds/Rain Bird.WAV", "Rain/Heavy Rain.wav", "Rain/drizzle.aiff", "kick-tape.wav" }, 4 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto answer = client.api ("search", VornClient::args (c.request));
        ASSERT_FALSE (answer.hasProperty ("error")) << json (answer);
        EXPECT_EQ ((int) answer["total"], c.total);

        std::vector<std::string> paths;
        for (const auto& row : *answer["results"].getArray())
        {
            paths.push_back (row["relative_path"].toString().toStdString());
            EXPECT_EQ (row["filename"].toString(), juce::String (paths.back()).fromLastOccurrenceOf ("/", false, false));
            EXPECT_TRUE (row["asset_id"].isInt() || row["asset_id"].isInt64());
        }
        EXPECT_EQ (paths, c.paths);
    }

    // Durations come from the headers.
    const auto heavy = client.api ("search", VornClient::args ({ { "query", "heavy" }, { "offset", 0 }, { "limit", 25 } }));
    EXPECT_NEAR ((double) heavy["results"][0]["duration_seconds"], 40.0, 1e-9);
    const auto kick = client.api ("search", VornClient::args ({ { "query", "kick-circuit" }, { "offset", 0 }, { "limit", 25 } }));
    EXPECT_EQ ((int) kick["results"][0]["asset_id"], 48589);
    EXPECT_DOUBLE_EQ ((double) kick["results"][0]["duration_seconds"], 0.4527210884353742);
}

TEST_F (VornBridge, AnswersEveryBadRequestWithAJsonError)
{
    BridgeProcess bridge (scratch.folder());
    ASSERT_TRUE (bridge.running()) << bridge.output();
    const auto auth = bearer (bridge);

    struct Case { const char* name; std::string request; };
    const auto postJson = [&auth] (const std::string& endpoint, const std::string& body)
    {
        return rawRequest ("POST", "/api/" + endpoint, { auth }, body);
    };
    const auto get = [&auth] (const std::string& path) { return rawRequest ("GET", path, { auth }); };

    const std::vector<Case> cases = {
        // the body
        { "malformed JSON",                  postJson ("search", "{ \"query\": ") },
        { "a JSON array",                    postJson ("search", "[1, 2]") },
        { "an empty body",                   postJson ("prepare", "") },
        { "an oversized body",               postJson ("search", "{ \"query\": \"" + std::string (70000, 'a') + "\" }") },
        // search
        { "an offset past the end",          postJson ("search", R"({ "query": "kick", "offset": 2, "limit": 25 })") },
        { "a negative offset",               postJson ("search", R"({ "query": "", "offset": -1, "limit": 25 })") },
        { "a fractional offset",             postJson ("search", R"({ "query": "", "offset": 1.5, "limit": 25 })") },
        { "a limit of 0",                    postJson ("search", R"({ "query": "", "offset": 0, "limit": 0 })") },
        { "a limit above 100",               postJson ("search", R"({ "query": "", "offset": 0, "limit": 101 })") },
        { "a limit as text",                 postJson ("search", R"({ "query": "", "offset": 0, "limit": "25" })") },
        { "an unknown library",              postJson ("search", R"({ "query": "", "library_id": 9 })") },
        { "library 0",                       postJson ("search", R"({ "query": "", "library_id": 0 })") },
        { "no length",                       postJson ("search", R"({ "query": "", "maximum_duration_seconds": 0 })") },
        { "a query that is not text",        postJson ("search", R"({ "query": 5 })") },
        // prepare and preview
        { "an unknown asset",                postJson ("prepare", R"({ "asset_id": 1, "start": 0, "duration": 1 })") },
        { "an asset id as text",             postJson ("prepare", R"({ "asset_id": "48589", "start": 0, "duration": 1 })") },
        { "a fractional asset id",           postJson ("prepare", R"({ "asset_id": 48589.5, "start": 0, "duration": 1 })") },
        { "no asset id",                     postJson ("preview", R"({ "start": 0, "duration": 1 })") },
        { "a negative start",                postJson ("preview", R"({ "asset_id": 48589, "start": -0.001, "duration": 1 })") },
        { "an overflowing start",            postJson ("prepare", R"({ "asset_id": 48589, "start": 1e400, "duration": 1 })") },
        { "a start past the end",            postJson ("prepare", R"({ "asset_id": 48589, "start": 0.46, "duration": 1 })") },
        { "a start as text",                 postJson ("prepare", R"({ "asset_id": 48589, "start": "0", "duration": 1 })") },
        { "a zero duration",                 postJson ("prepare", R"({ "asset_id": 48589, "start": 0, "duration": 0 })") },
        { "a negative duration",             postJson ("preview", R"({ "asset_id": 48589, "start": 0, "duration": -1 })") },
        { "an oversized duration",           postJson ("prepare", R"({ "asset_id": 48589, "start": 0, "duration": 601 })") },
        { "an overflowing duration",         postJson ("prepare", R"({ "asset_id": 48589, "start": 0, "duration": -1e999 })") },
        { "no duration",                     postJson ("prepare", R"({ "asset_id": 48589, "start": 0 })") },
        { "a fingerprint that is no text",   postJson ("prepare", R"({ "asset_id": 48589, "start": 0, "duration": 1, "expected_fingerprint": 7 })") },
        // paths
        { "an unknown endpoint",             postJson ("delete", "{}") },
        { "a climb out of the api",          postJson ("../api/status", "{}") },
        { "an endpoint by GET",              get ("/api/status") },
        { "the root",                        get ("/") },
        { "a handle of 31 digits",           get ("/audio/0123456789abcdef0123456789abcde") },
        { "a handle of 33 digits",           get ("/audio/0123456789abcdef0123456789abcdef0") },
        { "a handle in upper case",          get ("/audio/0123456789ABCDEF0123456789ABCDEF") },
        { "a handle that climbs",            get ("/audio/../config/Cobbleway/VAR%20Irad/RizaVovezo.json") },
        { "an escaped climb",                get ("/audio/%2e%2e/%2e%2e/etc/passwd") },
        { "a path for a handle",             get ("/audio//tmp/x.wav") },
        { "a handle nobody issued",          get ("/audio/0123456789abcdef0123456789abcdef") },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto answer = rawExchange (bridge.port(), c.request);
        EXPECT_TRUE (isJsonError (answer)) << answer.status << " " << answer.body;
    }

    // It still serves after all that.
    EXPECT_EQ (post (bridge, "status", "{}").status, 200);
}

TEST_F (VornBridge, PreparesTheExactExcerptWithTheWholeFilesFingerprint)
{
    // A file whose every frame is known: frame i holds i / 2^15 on the left, its negative on the right.
    const auto library = scratch.folder().getChildFile ("Known");
    const auto source = library.getChildFile ("ramp.wav");
    library.createDirectory();
    ASSERT_TRUE (audio_test_files::writeAudio (source, audio_test_files::Container::wav, 16, 2, 48000.0, 48000,
                                               [] (int channel, int frame) { return (channel == 0 ? 1.0f : -1.0f) * (float) (frame % 30000) / 32768.0f; }));
    const auto fingerprint = sha256Of (source);

    BridgeProcess bridge (scratch.folder(), { { BridgeProcess::factoryLibrary(), library }, {} });
    ASSERT_TRUE (bridge.running()) << bridge.output();
    const auto client = clientFor (bridge);
    const auto found = client.api ("search", VornClient::args ({ { "query", "ramp" }, { "offset", 0 }, { "limit", 25 } }));
    const auto assetId = found["results"][0]["asset_id"];

    struct Case { const char* name; const char* endpoint; double start, duration; juce::int64 firstFrame, frames; juce::var expected; };
    const std::vector<Case> cases = {
        { "a prepare from the middle",              "prepare", 0.5, 0.25, 24000, 12000, {} },
        { "a preview",                              "preview", 0.0, 0.1,  0,     4800,  {} },
        { "a prepare clipped at the end",           "prepare", 0.9, 5.0,  43200, 4800,  {} },
        { "the whole file",                         "prepare", 0.0, 1.0,  0,     48000, fingerprint },
        { "an expected fingerprint that is wrong",  "prepare", 0.0, 1.0,  0,     48000, juce::String::repeatedString ("f", 64) },
    };

    int number = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto request = VornClient::args ({ { "asset_id", assetId }, { "start", c.start }, { "duration", c.duration } });
        if (! c.expected.isVoid())
            request.getDynamicObject()->setProperty ("expected_fingerprint", c.expected);

        const auto answer = client.api (c.endpoint, request);
        ASSERT_FALSE (answer.hasProperty ("error")) << json (answer);
        EXPECT_EQ (answer["fingerprint"].toString(), fingerprint);   // the real one, whatever was expected
        EXPECT_EQ (answer["asset"]["filename"].toString(), "ramp.wav");
        EXPECT_TRUE (VornClient::isValidHandle (answer["audio"].toString()));

        const auto target = scratch.file ("excerpt-" + juce::String (++number) + ".wav");
        ASSERT_TRUE (client.download (answer["audio"].toString(), target).wasOk());

        const auto excerpt = audio_test_files::readAudio (target);
        const auto whole = audio_test_files::readAudio (source);
        ASSERT_TRUE (excerpt.ok);
        EXPECT_EQ (excerpt.rate, 48000.0);
        EXPECT_EQ (excerpt.channels, 2);
        EXPECT_EQ (excerpt.bits, 16);
        ASSERT_EQ (excerpt.frames, c.frames);
        for (juce::int64 i = 0; i < c.frames; ++i)
        {
            ASSERT_EQ (excerpt.left[(size_t) i], whole.left[(size_t) (c.firstFrame + i)]) << "frame " << i;
            ASSERT_EQ (excerpt.right[(size_t) i], whole.right[(size_t) (c.firstFrame + i)]) << "frame " << i;
        }
    }
}

TEST_F (VornBridge, HandlesExpireAndTheirFilesGoWithThem)
{
    BridgeProcess bridge (scratch.folder(), { {}, { "--handle-lifetime", "0.3" } });
    ASSERT_TRUE (bridge.running()) << bridge.output();

    const auto answer = clientFor (bridge).api ("prepare", VornClient::args ({ { "asset_id", 48589 }, { "start", 0 }, { "duration", 0.2 } }));
    ASSERT_TRUE (VornClient::isValidHandle (answer["audio"].toString())) << json (answer);
    EXPECT_DOUBLE_EQ ((double) answer["expires_in_seconds"], 0.3);

    const auto handle = answer["audio"].toString().toStdString();
    EXPECT_TRUE (eventually ([&] { return rawExchange (bridge.port(), rawRequest ("GET", handle, { bearer (bridge) })).status == 404; }));
    EXPECT_TRUE (eventually ([&] { return filesIn (bridge.temporaryFolder()).empty(); }));

    const auto expired = rawExchange (bridge.port(), rawRequest ("GET", handle, { bearer (bridge) }));
    EXPECT_TRUE (isJsonError (expired)) << expired.body;

    const auto target = scratch.file ("late.wav");
    EXPECT_EQ (clientFor (bridge).download (juce::String (handle), target).getErrorMessage().toStdString(), expiredText);
}

TEST_F (VornBridge, AssetIdsSurviveARestartAndAReorderingOfLibraries)
{
    const auto field = makeFieldLibrary (scratch.folder());
    const auto other = scratch.folder().getChildFile ("Other");
    ASSERT_TRUE (soxFile (other.getChildFile ("Rain/Heavy Rain.wav"), { "-r", "44100", "-c", "1", "-b", "16" }, "1"));

    const auto idsOf = [this] (std::vector<juce::File> libraries, const juce::String& name)
    {
        BridgeProcess bridge (scratch.folder().getChildFile (name), { std::move (libraries), {} });
        std::map<std::string, juce::int64> ids;
        const auto answer = VornClient (bridge.bridgeFile()).api ("search", VornClient::args ({ { "query", "" }, { "offset", 0 }, { "limit", 100 } }));
        if (const auto* rows = answer["results"].getArray())
            for (const auto& row : *rows)
                ids[row["library_id"].toString().toStdString() == "1" ? row["relative_path"].toString().toStdString()
                                                                       : (row["relative_path"].toString() + " in " + juce::String ((int) row["library_id"])).toStdString()]
                    = (juce::int64) row["asset_id"];
        return ids;
    };

    const auto factory = BridgeProcess::factoryLibrary();
    const auto first = idsOf ({ factory, field, other }, "run1");
    const auto again = idsOf ({ factory, field, other }, "run2");
    const auto swapped = idsOf ({ factory, other, field }, "run3");

    ASSERT_EQ (first.size(), 16u + 4u + 1u);
    EXPECT_EQ (first, again);

    // In the swapped run the two extra libraries changed numbers, not their files' ids.
    EXPECT_EQ (first.at ("Rain/Heavy Rain.wav in 2"), swapped.at ("Rain/Heavy Rain.wav in 3"));
    EXPECT_EQ (first.at ("Rain/Heavy Rain.wav in 3"), swapped.at ("Rain/Heavy Rain.wav in 2"));
    EXPECT_NE (first.at ("Rain/Heavy Rain.wav in 2"), first.at ("Rain/Heavy Rain.wav in 3"));

    // The factory files carry the ids their manifest gives them, every id is distinct.
    EXPECT_EQ (first.at ("pocket-kalimba.wav"), 43236);
    EXPECT_EQ (first.at ("cymbal-cinch.wav"), 54850);
    std::set<juce::int64> distinct;
    for (const auto& [path, id] : first)
        distinct.insert (id);
    EXPECT_EQ (distinct.size(), first.size());
}

TEST_F (VornBridge, RefusesToStartOnBadArgumentsAndSaysWhy)
{
    const auto busy = std::make_unique<BridgeProcess> (scratch.folder().getChildFile ("busy"));
    ASSERT_TRUE (busy->running());
    const auto factory = BridgeProcess::factoryLibrary().getFullPathName().toStdString();
    const auto config = scratch.folder().getChildFile ("cfg").getFullPathName().toStdString();

    struct Case { const char* name; std::vector<std::string> arguments; int exitCode; const char* says; };
    const std::vector<Case> cases = {
        { "no library",              { "--config-dir", config },                                          2, "FACTORY_LIBRARY" },
        { "an unknown option",       { "--config-dir", config, "--fast", factory },                       2, "unknown option" },
        { "port 0",                  { "--config-dir", config, "--port", "0", factory },                  2, "port" },
        { "port 65536",              { "--config-dir", config, "--port", "65536", factory },              2, "port" },
        { "a lifetime of 0",         { "--config-dir", config, "--handle-lifetime", "0", factory },       2, "seconds" },
        { "a missing folder",        { "--config-dir", config, "/nonexistent/vorn-library" },             1, "/nonexistent/vorn-library" },
        { "a port in use",           { "--config-dir", config, "--port", std::to_string (busy->port()), factory }, 1, "not free" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::string printed;
        EXPECT_EQ (BridgeProcess::runToEnd (scratch.folder(), c.arguments, printed), c.exitCode) << printed;
        EXPECT_NE (printed.find (c.says), std::string::npos) << printed;
        EXPECT_FALSE (juce::File (config).getChildFile ("Cobbleway/VAR Irad/RizaVovezo.json").exists());
    }
}

TEST_F (VornBridge, TheOldestExcerptsMakeWayOnceTwoHundredFiftySixAreKept)
{
    BridgeProcess bridge (scratch.folder());
    ASSERT_TRUE (bridge.running()) << bridge.output();
    const auto client = clientFor (bridge);

    std::vector<std::string> handles;
    for (int i = 0; i < 257; ++i)
    {
        const auto answer = client.api ("preview", VornClient::args ({ { "asset_id", 48565 }, { "start", 0 }, { "duration", 0.01 } }));
        ASSERT_TRUE (VornClient::isValidHandle (answer["audio"].toString())) << json (answer);
        handles.push_back (answer["audio"].toString().toStdString());
    }

    EXPECT_EQ (filesIn (bridge.temporaryFolder()).size(), 256u);
    EXPECT_EQ (rawExchange (bridge.port(), rawRequest ("GET", handles.front(), { bearer (bridge) })).status, 404);
    EXPECT_EQ (rawExchange (bridge.port(), rawRequest ("GET", handles[1], { bearer (bridge) })).status, 200);
    EXPECT_EQ (rawExchange (bridge.port(), rawRequest ("GET", handles.back(), { bearer (bridge) })).status, 200);
}
