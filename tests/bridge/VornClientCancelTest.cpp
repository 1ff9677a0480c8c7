// Cancelling through the Control: before a request, and while one is blocked on the bridge.
#include "bridge/VornTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <optional>

using namespace vorn_test;

TEST (VornClientCancel, ACancelledControlStopsEveryClientSharingItBeforeTheNetwork)
{
    TestHttpServer server ([] (const HttpRequest& request, HttpConnection& connection)
    {
        if (request.path.rfind ("/audio/", 0) == 0)
            connection.send (audioAnswerHead (44) + patternBytes (0, 44));
        else
            connection.send (TestHttpServer::answer (200, R"({ "total": 0 })"));
    });

    const testing_support::ScratchFolder scratch;
    const auto shared = std::make_shared<VornClient::Control>();

    auto first = clientFor (scratch.folder(), server.base());
    auto second = clientFor (scratch.folder(), server.base());
    first.control = shared;
    second.control = shared;

    // Both work while the Control is live.
    ASSERT_EQ (json (first.api ("search", VornClient::args ({ { "query", "x" } }))), R"({"total": 0})");
    ASSERT_TRUE (second.download (validHandle, scratch.file ("live.wav")).wasOk());
    const auto connectionsBefore = server.connections();

    shared->cancel();

    int number = 0;

    for (auto* client : { &first, &second })
    {
        SCOPED_TRACE (client == &first ? "first client" : "second client");

        // Twice each: cancellation is final.
        for (int round = 0; round < 2; ++round)
        {
            EXPECT_TRUE (isOnlyError (client->api ("search", VornClient::args ({ { "query", "x" } })), unavailableText));

            const auto target = scratch.file ("cancelled-" + juce::String (++number) + ".wav");
            EXPECT_EQ (client->download (validHandle, target).getErrorMessage().toStdString(), expiredText);
            EXPECT_FALSE (target.exists());
        }
    }

    EXPECT_EQ (server.connections(), connectionsBefore) << "a cancelled Control still reached the bridge";

    // Another Control is untouched.
    const auto fresh = clientFor (scratch.folder(), server.base());
    EXPECT_EQ (json (fresh.api ("search", VornClient::args ({ { "query", "x" } }))), R"({"total": 0})");
}

TEST (VornClientCancel, CancelFromAnotherThreadEndsABlockedRequestWithinASecond)
{
    struct CancelCase
    {
        const char* name;
        bool download;
        bool trickle;               // send a slow body, rather than no answer at all
        const char* expectText;
    };

    const std::vector<CancelCase> cases = {
        { "api waiting for its answer",       false, false, unavailableText },
        { "download waiting for its answer",  true,  false, expiredText },
        { "download of a trickling body",     true,  true,  transferText },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        std::atomic<bool> hungUp { false };

        std::optional<TestHttpServer> server;
        server.emplace ([&] (const HttpRequest&, HttpConnection& connection)
        {
            if (c.trickle)
            {
                if (! connection.send (audioAnswerHead (1000000) + patternBytes (0, 1000)))
                    return;

                // One byte every 20 ms: it would take hours; only a hang-up ends it early.
                for (juce::int64 sent = 1000; sent < 1000000; ++sent)
                    if (! connection.send (patternBytes (sent, 1)) || ! connection.pause (20))
                        break;

                hungUp = ! connection.stopped();
                return;
            }

            hungUp = connection.waitForHangUp (20000);
        });

        const testing_support::ScratchFolder scratch;
        const auto client = clientFor (scratch.folder(), server->base());
        const auto target = scratch.file ("slow.wav");

        auto pending = std::async (std::launch::async, [&]
        {
            return c.download ? client.download (validHandle, target).getErrorMessage().toStdString()
                              : errorText (client.api ("prepare", VornClient::args ({ { "asset_id", 1 } })));
        });

        // Cancel only once the request is certainly blocked in the phase this case is about.
        // (The target exists only once the answer's headers were accepted and the copy began.)
        const bool blocked = c.trickle ? eventually ([&] { return target.exists(); })
                                       : eventually ([&] { return server->requests().size() == 1; });
        EXPECT_TRUE (blocked) << "the request never reached the phase to cancel";   // cancel anyway, so nothing hangs

        client.control->cancel();

        const bool endedInTime = pending.wait_for (std::chrono::seconds (1)) == std::future_status::ready;
        EXPECT_TRUE (endedInTime) << "the request was still running a second after cancel";

        if (! endedInTime)
            server.reset();   // hanging up from the bridge's side ends the request, so the test stays bounded

        EXPECT_EQ (pending.get(), c.expectText);
        EXPECT_FALSE (target.exists()) << "the interrupted download left a file behind";
        EXPECT_TRUE (eventually ([&] { return hungUp.load(); })) << "the client never hung up on the bridge";
    }
}
