// The client against a bridge on Python's http.server, started as a child process: HTTP/1.0
// and HTTP/1.1 answers as a stock server library frames them.
#include "bridge/VornTestSupport.h"

#include <gtest/gtest.h>

namespace
{
    using namespace vorn_test;

    constexpr int testTimeoutMs = 1000;

    /*  python_bridge.py on a port of its own choosing, which it reports once it listens; every
        request and every stall's end lands in a log file. Killed with the fixture. */
    class PythonBridge
    {
    public:
        // Runs python3 unbuffered (-u) so the port line is not held back in a pipe buffer. The log
        // path is the script's only argument.
        explicit PythonBridge (const juce::File& logFile) : log (logFile)
        {
            // The script's path comes from the VORN_PYTHON_BRIDGE macro.
            const juce::File script (VORN_PYTHON_BRIDGE);

            if (! script.existsAsFile())
                throw std::runtime_error ("missing " + script.getFullPathName().toStdString());

            if (! process.start (juce::StringArray { "python3", "-u", script.getFullPathName(), log.getFullPathName() },
                                 juce::ChildProcess::wantStdOut))
                throw std::runtime_error ("python3 does not start");

            // "port <n>\n" arrives once the server listens; nothing else is printed.
            std::string line;
            char c = 0;

            // Reads one byte at a time up to the newline, capped at 64 bytes. Any read that does
            // not return one byte stops the loop, and the prefix check below then rejects the
            // partial line.
            while (line.size() < 64 && process.readProcessOutput (&c, 1) == 1 && c != '\n')
                line += c;

            // rfind with position 0 is a prefix test: it matches only when the line starts with
            // "port ".
            if (line.rfind ("port ", 0) != 0)
                throw std::runtime_error ("the Python bridge did not report its port: " + line);

            // For "port 8123", substr(5) is "8123", which stoi turns into 8123.
            port = std::stoi (line.substr (5));
        }

        ~PythonBridge()
        {
            process.kill();
            // Waits up to 10 s so the killed process does not outlive the fixture's scope.
            process.waitForProcessToFinish (10000);
        }

        std::string base() const    { return "http://127.0.0.1:" + std::to_string (port); }

        // The requests it received, in order, one "<method> <path>" per line.
        juce::String requests() const      { return logLines (false); }

        // How each stall ended; a stall ends when the client hangs up or after 30 s.
        juce::String stallEnds() const     { return logLines (true); }

    private:
        // Splits the log into non-empty lines and keeps either the lines starting with "stall" or
        // all the others. requests() and stallEnds() therefore divide the same file between them.
        juce::String logLines (bool stalls) const
        {
            juce::StringArray lines;
            lines.addLines (log.loadFileAsString());
            lines.removeEmptyStrings();

            juce::StringArray picked;

            for (const auto& line : lines)
                if (line.startsWith ("stall") == stalls)
                    picked.add (line);

            return picked.joinIntoString ("\n");
        }

        juce::File log;
        juce::ChildProcess process;
        int port = 0;
    };

    const char* const searchJson = R"({"results": [{"asset_id": 7, "filename": "Kick.wav"}], "total": 1})";
}

TEST (VornClientPython, AnswersOfBothHttpVersionsReachTheCaller)
{
    struct ApiCase
    {
        const char* endpoint;
        std::string expectJson;          // empty when expectError applies
        const char* expectError = nullptr;
        bool stalls = false;
    };

    const std::vector<ApiCase> cases = {
        { "length",        searchJson },
        { "http10",        searchJson },
        { "chunked",       searchJson },
        { "missing",       R"({"error": "Asset 7 is not in this library"})" },
        { "html-error",    {}, interruptedText },
        { "redirect",      {}, interruptedText },
        { "stall",         {}, interruptedText, true },
    };

    const testing_support::ScratchFolder scratch;
    // One bridge serves every case, so its log gathers each case's request in order.
    const PythonBridge bridge (scratch.file ("requests.log"));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.endpoint);

        // A fresh client per case. clientFor rewrites the same bridge file in the scratch folder.
        auto client = clientFor (scratch.folder(), bridge.base());

        if (c.stalls)
            client.setTimeout (testTimeoutMs);

        const auto answer = client.api (c.endpoint, VornClient::args ({ { "query", "kick" }, { "limit", 25 } }));

        if (c.expectError != nullptr)
            EXPECT_TRUE (isOnlyError (answer, c.expectError)) << "got " << json (answer);
        else
            EXPECT_EQ (json (answer), c.expectJson);
    }

    juce::StringArray expectedRequests;

    // Expects one POST per case in case order. A followed redirect or a retry would add an extra
    // line.
    for (const auto& c : cases)
        expectedRequests.add (juce::String ("POST /api/") + c.endpoint);

    EXPECT_EQ (bridge.requests(), expectedRequests.joinIntoString ("\n")) << "a redirect was followed or a request repeated";

    // The stalled handler logs its end only after it notices the hang-up or its 30 s run out. This
    // polls for up to 40 s, which outlasts that wait.
    ASSERT_TRUE (eventually ([&] { return bridge.stallEnds().isNotEmpty(); }, 40000));
    // "hang-up" rather than a time-out proves the client closed the connection first.
    EXPECT_EQ (bridge.stallEnds(), "stall ended by hang-up") << "the client waited until the bridge gave up";
}

TEST (VornClientPython, AudioArrivesWholeOrNotAtAll)
{
    struct DownloadCase
    {
        const char* name;
        char kind;                        // the handle's first digit, which the bridge reads
        const char* expectError = nullptr;
        bool stalls = false;
    };

    const std::vector<DownloadCase> cases = {
        { "3 MiB with a length",            '0' },
        { "HTTP/1.0 without a length",      '1', badLengthText },
        { "redirect",                       '2', expiredText },
        { "stalls mid-body",                '3', transferText, true },
        { "expired",                        'f', expiredText },
    };

    const testing_support::ScratchFolder scratch;
    const PythonBridge bridge (scratch.file ("requests.log"));

    juce::StringArray expectedRequests;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        auto client = clientFor (scratch.folder(), bridge.base());

        if (c.stalls)
            client.setTimeout (testTimeoutMs);

        const auto handle = "/audio/" + juce::String::charToString (c.kind) + "0123456789abcdef0123456789abcde";
        const auto target = scratch.file (juce::String::charToString (c.kind) + ".wav");
        const auto result = client.download (handle, target);
        // Recorded before the result is checked, so the expected log lists every GET even when a
        // case fails.
        expectedRequests.add ("GET " + handle);

        if (c.expectError == nullptr)
        {
            EXPECT_TRUE (result.wasOk()) << result.getErrorMessage();
            // 3 << 20 is 3,145,728 bytes.
            EXPECT_TRUE (holdsPattern (target, 3 << 20));
        }
        else
        {
            EXPECT_EQ (result.getErrorMessage().toStdString(), c.expectError);
            EXPECT_FALSE (target.exists());
        }
    }

    EXPECT_EQ (bridge.requests(), expectedRequests.joinIntoString ("\n")) << "a redirect was followed or a request repeated";

    ASSERT_TRUE (eventually ([&] { return bridge.stallEnds().isNotEmpty(); }, 40000));
    EXPECT_EQ (bridge.stallEnds(), "stall ended by hang-up") << "the client waited until the bridge gave up";
}
