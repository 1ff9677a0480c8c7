// Audio downloads: the handle rule, the announced length, and what reaches the local file.
#include "bridge/VornTestSupport.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <csignal>
#include <cstdio>

using namespace vorn_test;

namespace
{
    // The largest announced length the download cases accept. One byte more is refused as
    // badLengthText, while exactly this many passes the length check and fails only because its
    // body is cut short.
    constexpr juce::int64 maxAudioBytes = 188743680;   // 180 MiB

    // A well-formed handle that carries a case number, so one server can script every case.
    juce::String handleFor (size_t index)
    {
        // "%032zx" writes the index as 32 zero-padded lowercase hex digits. For example, case 5
        // gives "/audio/" followed by 31 zeros and "5", the same shape as a valid handle.
        char digits[40];
        std::snprintf (digits, sizeof (digits), "%032zx", index);
        return "/audio/" + juce::String (digits);
    }

    size_t caseFromPath (const std::string& path)
    {
        // Skips the 7 characters of "/audio/" and reads the rest as hex, undoing handleFor; a path
        // ending in "...0a" gives case 10.
        return static_cast<size_t> (std::stoull (path.substr (7), nullptr, 16));
    }
}

// Each malformed handle listed must fail with badHandleText, create no file and open no
// connection. The accepted download at the end shows the server was reachable all along.
TEST (VornClientDownload, HandlesOfAnyOtherShapeAreRefusedWithoutARequest)
{
    TestHttpServer server ([] (const HttpRequest&, HttpConnection& connection)
    {
        connection.send (audioAnswerHead (44) + patternBytes (0, 44));
    });

    const testing_support::ScratchFolder scratch;
    const auto client = clientFor (scratch.folder(), server.base());

    const juce::String hex32 = "0123456789abcdef0123456789abcdef";
    // Pads "../api/status?x=" with zeros to 32 characters, so the length is right but the text
    // would leave /audio/ if it were sent.
    const auto escape = juce::String ("../api/status?x=").paddedRight ('0', 32);

    // Several cases keep the valid total of 39 characters ("/audio/" plus 32), so only the shape
    // differs: "audio/" plus 33, "/api/prepare" plus 27, the slash swapped in for one digit, and
    // two digits replaced by "\r\n".
    const std::vector<std::pair<const char*, juce::String>> refused = {
        { "upper-case hex",       "/audio/" + hex32.toUpperCase() },
        { "31 characters",        "/audio/" + hex32.dropLastCharacters (1) },
        { "33 characters",        "/audio/" + hex32 + "0" },
        { "not hex",              "/audio/" + hex32.replaceCharacter ('a', 'g') },
        { "path escape",          "/audio/" + escape },
        { "slash inside",         "/audio/" + hex32.replaceSection (16, 1, "/") },
        { "line break",           "/audio/" + hex32.dropLastCharacters (2) + "\r\n" },
        { "upper-case prefix",    "/AUDIO/" + hex32 },
        { "no leading slash",     "audio/" + hex32 + "0" },
        { "other endpoint",       "/api/prepare" + hex32.substring (0, 27) },
        { "prefix only",          "/audio/" },
        { "empty",                "" },
    };

    int number = 0;

    for (const auto& [name, handle] : refused)
    {
        SCOPED_TRACE (name);

        const auto target = scratch.file ("refused-" + juce::String (++number) + ".wav");
        EXPECT_EQ (client.download (handle, target).getErrorMessage().toStdString(), badHandleText);
        EXPECT_FALSE (target.exists());
    }

    // Zero connections: each refusal happens before the client contacts the bridge.
    EXPECT_EQ (server.connections(), 0) << "a refused handle still reached the bridge";

    const auto target = scratch.file ("accepted.wav");
    EXPECT_TRUE (client.download ("/audio/" + hex32, target).wasOk());
    EXPECT_TRUE (holdsPattern (target, 44));
    EXPECT_EQ (server.connections(), 1);
}

// The Content-Length and the status decide the outcome. A 200 announcing 44 bytes up to 180 MiB is
// accepted and must arrive in full. 43 or zero bytes, over 180 MiB, no length, chunked or a
// malformed length gives badLengthText. A non-200 status, a redirect, a non-HTTP reply or a silent
// hang-up gives expiredText. A body ending before its announced length gives transferText.
TEST (VornClientDownload, AnnouncedLengthAndStatusDecideTheOutcome)
{
    struct AnswerCase
    {
        const char* name;
        std::string response;        // sent before the bridge hangs up
        const char* expectError;     // null: the download succeeds
        juce::int64 expectBytes = 0;
    };

    // announced and sent are separate, so a case can announce more bytes than it delivers.
    const auto audio = [] (juce::int64 announced, size_t sent)
    {
        return audioAnswerHead (announced) + patternBytes (0, sent);
    };

    const std::vector<AnswerCase> cases = {
        { "44 bytes",                       audio (44, 44), nullptr, 44 },
        { "1 MiB",                          audio (1 << 20, 1 << 20), nullptr, 1 << 20 },
        { "43 bytes",                       audio (43, 43), badLengthText },
        { "zero bytes",                     audio (0, 0), badLengthText },
        { "one byte over 180 MiB",          audio (maxAudioBytes + 1, 1000), badLengthText },
        { "exactly 180 MiB, cut short",     audio (maxAudioBytes, 1000), transferText },
        { "body shorter than announced",    audio (1000, 500), transferText },
        { "no length",                      "HTTP/1.1 200 OK\r\n\r\n" + patternBytes (0, 100), badLengthText },
        { "chunked",                        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n64\r\n"
                                              + patternBytes (0, 100) + "\r\n0\r\n\r\n", badLengthText },
        { "length with junk",               "HTTP/1.1 200 OK\r\nContent-Length: 44abc\r\n\r\n" + patternBytes (0, 44),
                                            badLengthText },
        { "negative length",                "HTTP/1.1 200 OK\r\nContent-Length: -44\r\n\r\n" + patternBytes (0, 44),
                                            badLengthText },
        { "404 with audio",                 "HTTP/1.1 404 Not Found\r\nContent-Length: 44\r\n\r\n" + patternBytes (0, 44),
                                            expiredText },
        { "410 without body",               TestHttpServer::answer (410, ""), expiredText },
        { "redirect to another handle",     "HTTP/1.1 302 Found\r\nLocation: " + handleFor (0).toStdString()
                                              + "\r\nContent-Length: 0\r\n\r\n", expiredText },
        { "not HTTP",                       "RIFF....WAVEfmt " + patternBytes (0, 28), expiredText },
        { "hang-up without answer",         "", expiredText },
    };

    TestHttpServer server ([&cases] (const HttpRequest& request, HttpConnection& connection)
    {
        // Each download's handle carries its case index, decoded back by caseFromPath.
        const auto index = caseFromPath (request.path);

        if (index < cases.size())
            connection.send (cases[index].response);
    });

    const testing_support::ScratchFolder scratch;
    const auto client = clientFor (scratch.folder(), server.base());

    for (size_t i = 0; i < cases.size(); ++i)
    {
        const auto& c = cases[i];
        SCOPED_TRACE (c.name);

        const auto target = scratch.file ("case-" + juce::String (static_cast<int> (i)) + ".wav");
        const auto result = client.download (handleFor (i), target);

        if (c.expectError == nullptr)
        {
            EXPECT_TRUE (result.wasOk()) << result.getErrorMessage();
            EXPECT_TRUE (holdsPattern (target, c.expectBytes)) << "the file does not hold exactly the announced audio";
        }
        else
        {
            EXPECT_EQ (result.getErrorMessage().toStdString(), c.expectError);
            // After any failure the target must be gone, so a partly written file has to be
            // removed.
            EXPECT_FALSE (target.exists()) << "a failed download left a file behind";
        }
    }

    // One request per download: the redirect was not followed.
    EXPECT_EQ (server.requests().size(), cases.size());
}

// Problems at the target give cannotCreateText and leave what was there untouched: a file already
// there, a folder in its place, or a missing parent folder. A write failing part-way gives
// writeFailedText and removes the file. The last block shows the client still works afterwards.
TEST (VornClientDownload, LocalFileProblemsKeepTheirOwnTexts)
{
    constexpr size_t audioBytes = 1 << 20;

    TestHttpServer server ([] (const HttpRequest&, HttpConnection& connection)
    {
        connection.send (audioAnswerHead (audioBytes) + patternBytes (0, audioBytes));
    });

    const testing_support::ScratchFolder scratch;
    const auto client = clientFor (scratch.folder(), server.base());

    {
        SCOPED_TRACE ("target already exists");
        const auto existing = scratch.file ("existing.wav");
        ASSERT_TRUE (existing.replaceWithText ("earlier audio"));

        EXPECT_EQ (client.download (validHandle, existing).getErrorMessage().toStdString(), cannotCreateText);
        // The existing file keeps its content, so the client must not open it for overwriting.
        EXPECT_EQ (existing.loadFileAsString(), "earlier audio") << "an existing file was changed";
    }

    {
        SCOPED_TRACE ("target is a folder");
        const auto folder = scratch.file ("folder.wav");
        ASSERT_TRUE (folder.createDirectory().wasOk());

        EXPECT_EQ (client.download (validHandle, folder).getErrorMessage().toStdString(), cannotCreateText);
        EXPECT_TRUE (folder.isDirectory());
    }

    {
        SCOPED_TRACE ("folder missing");
        const auto target = scratch.file ("missing-folder").getChildFile ("audio.wav");

        EXPECT_EQ (client.download (validHandle, target).getErrorMessage().toStdString(), cannotCreateText);
        EXPECT_FALSE (target.exists());
    }

    {
        SCOPED_TRACE ("writes fail part-way");
        const auto target = scratch.file ("too-big.wav");

        // The process may not grow a file past 64 KiB while this runs: the disk "fills up".
        rlimit previous {};
        // RLIMIT_FSIZE caps how large the process may grow a file, and writes past it fail.
        // SIGXFSZ is ignored because its default action ends the process. 65536 bytes is far below
        // the 1 MiB body, so the failure comes part-way through.
        ASSERT_EQ (::getrlimit (RLIMIT_FSIZE, &previous), 0);
        const auto previousHandler = std::signal (SIGXFSZ, SIG_IGN);

        rlimit limited = previous;
        limited.rlim_cur = 65536;
        ASSERT_EQ (::setrlimit (RLIMIT_FSIZE, &limited), 0);

        // Only the download runs under the limit. The limit and the handler are restored before
        // any check, so a failing expectation cannot leave later writes limited.
        const auto result = client.download (validHandle, target);

        ::setrlimit (RLIMIT_FSIZE, &previous);
        std::signal (SIGXFSZ, previousHandler);

        EXPECT_EQ (result.getErrorMessage().toStdString(), writeFailedText);
        EXPECT_FALSE (target.exists());
    }

    {
        SCOPED_TRACE ("afterwards all is well");
        const auto target = scratch.file ("fine.wav");
        EXPECT_TRUE (client.download (validHandle, target).wasOk());
        EXPECT_TRUE (holdsPattern (target, audioBytes));
    }
}

// 48 MiB are sent in 1 MiB pieces. Halfway, the server waits up to 30 s for the file to reach 24
// MiB less 64 KiB before sending more, so the client must write the body to disk while it is still
// arriving. The 64 KiB slack leaves room for bytes still in buffers.
TEST (VornClientDownload, LargeAudioReachesTheFileWhileItStillArrives)
{
    constexpr juce::int64 total = 48 << 20;
    constexpr juce::int64 half = total / 2;
    constexpr size_t piece = 1 << 20;

    const testing_support::ScratchFolder scratch;
    const auto target = scratch.file ("large.wav");
    std::atomic<bool> landedBeforeTheEnd { false };

    TestHttpServer server ([&] (const HttpRequest&, HttpConnection& connection)
    {
        if (! connection.send (audioAnswerHead (total)))
            return;

        // half is a whole number of pieces, so sent equals half exactly after the 24th piece.
        for (juce::int64 sent = 0; sent < total; sent += static_cast<juce::int64> (piece))
        {
            if (sent == half)
            {
                // Hold the second half back until the first is on disk; a client that kept the
                // body in memory would still have an empty file here.
                landedBeforeTheEnd = eventually ([&] { return target.getSize() >= half - 65536; }, 30000);
            }

            // A failed send means the client hung up, so the handler stops.
            if (! connection.send (patternBytes (sent, piece)))
                return;
        }
    });

    const auto client = clientFor (scratch.folder(), server.base());
    const auto result = client.download (validHandle, target);

    EXPECT_TRUE (result.wasOk()) << result.getErrorMessage();
    EXPECT_TRUE (landedBeforeTheEnd.load()) << "the first half never reached the file before the rest was sent";
    EXPECT_TRUE (holdsPattern (target, total));
}
