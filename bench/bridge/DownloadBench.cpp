// A 48 MiB audio download through the bridge client beside curl fetching the same URL from the
// same server into the same folder. The two take turns, so a busy machine or a filling page cache
// weighs on both alike; the ratio of their times is the figure that matters (target: within 1.2).
// curl is timed twice: from launch to exit, and by its own account of the transfer alone.
#include "bridge/TestHttpServer.h"
#include "bridge/VornClient.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace
{
using Clock = std::chrono::steady_clock;

constexpr size_t audioBytes = 48u << 20;
const char* const token = "benchToken_0123456789-abcdefXYZ";
const char* const handle = "/audio/0123456789abcdef0123456789abcdef";

// On disk, where the plug-in puts its downloads; VARIRAD_BENCH_DOWNLOADS picks another folder.
juce::File downloadFolder()
{
    if (const auto* chosen = std::getenv ("VARIRAD_BENCH_DOWNLOADS"))
        return juce::File (chosen);

    return juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("varirad-bench-downloads");
}

double secondsSince (Clock::time_point start)
{
    return std::chrono::duration<double> (Clock::now() - start).count();
}

// Runs curl to completion and returns the time curl itself reports for the transfer (its
// start-up excluded), or a negative value when it could not run or failed.
double curlFetch (const std::string& url, const juce::File& target)
{
    juce::ChildProcess curl;

    if (! curl.start (juce::StringArray { "curl", "--silent", "--fail", "--output", target.getFullPathName(),
                                          "--write-out", "%{time_total}",
                                          "--header", juce::String ("Authorization: Bearer ") + token, url },
                      juce::ChildProcess::wantStdOut))
        return -1.0;

    const auto reported = curl.readAllProcessOutput();
    return curl.waitForProcessToFinish (60000) && curl.getExitCode() == 0 ? reported.getDoubleValue() : -1.0;
}

void BM_DownloadBesideCurl (benchmark::State& state)
{
    std::string body (audioBytes, '\0');

    for (size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char> ((i * 31 + (i >> 12)) & 0xff);

    const auto head = "HTTP/1.1 200 OK\r\nContent-Type: audio/wav\r\nContent-Length: " + std::to_string (audioBytes) + "\r\n\r\n";

    vorn_test::TestHttpServer server ([&] (const vorn_test::HttpRequest&, vorn_test::HttpConnection& connection)
    {
        if (connection.send (head))
            connection.send (body);
    });

    const auto folder = downloadFolder();
    folder.deleteRecursively();
    folder.createDirectory();

    const auto bridgeFile = folder.getChildFile ("RizaVovezo.json");
    bridgeFile.replaceWithText ("{ \"base\": \"" + server.base() + "\", \"token\": \"" + token + "\" }");
    const VornClient client (bridgeFile);

    const auto clientTarget = folder.getChildFile ("client.wav");
    const auto curlTarget = folder.getChildFile ("curl.wav");
    double clientSeconds = 0.0, curlSeconds = 0.0, curlOwnSeconds = 0.0;
    int round = 0;

    for (auto _ : state)
    {
        double clientTime = 0.0, curlTime = 0.0;

        for (int turn = 0; turn < 2; ++turn)
        {
            const auto start = Clock::now();

            if ((turn + round) % 2 == 0)
            {
                const auto result = client.download (handle, clientTarget);
                clientTime = secondsSince (start);

                if (result.failed() || clientTarget.getSize() != static_cast<juce::int64> (audioBytes))
                {
                    state.SkipWithError (("the client's download failed: " + result.getErrorMessage()).toRawUTF8());
                    break;
                }
            }
            else
            {
                const auto reported = curlFetch (server.base() + handle, curlTarget);
                curlTime = secondsSince (start);
                curlOwnSeconds += reported;

                if (reported < 0.0 || curlTarget.getSize() != static_cast<juce::int64> (audioBytes))
                {
                    state.SkipWithError ("curl's download failed");
                    break;
                }
            }
        }

        // Deleting the files is part of neither download.
        clientTarget.deleteFile();
        curlTarget.deleteFile();

        state.SetIterationTime (clientTime);
        clientSeconds += clientTime;
        curlSeconds += curlTime;
        ++round;
    }

    folder.deleteRecursively();

    if (round > 0 && curlSeconds > 0.0)
    {
        state.counters["client_ms"] = 1000.0 * clientSeconds / round;
        state.counters["curl_ms"] = 1000.0 * curlSeconds / round;
        state.counters["curl_own_ms"] = 1000.0 * curlOwnSeconds / round;
        state.counters["client_to_curl"] = clientSeconds / curlSeconds;
        state.counters["client_to_curl_own"] = clientSeconds / curlOwnSeconds;
        state.counters["client_MiB_per_s"] = 48.0 * round / clientSeconds;
    }

    state.SetBytesProcessed (static_cast<int64_t> (state.iterations()) * static_cast<int64_t> (audioBytes));
}
}

BENCHMARK (BM_DownloadBesideCurl)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (20);
