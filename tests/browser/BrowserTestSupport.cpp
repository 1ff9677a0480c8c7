/*
 * Builds the shared setup for the browser tests: a library of generated audio files, a proxy that
 * forwards each request to a real bridge and can hold audio bodies, helpers that drive a browser
 * through the message loop, and a fixture that wires these together. The fixture's constructor
 * writes the library and prepares a processor. startBridge launches a bridge and points the proxy
 * at it, and bridgeFileFor writes the file a browser reads to find its base and token. openBrowser
 * then waits out the browser's opening search, and the proxy's recorded requests let tests count
 * searches and read the JSON bodies the browser posted.
 */
#include "browser/BrowserTestSupport.h"

#include "editor/EditorTestSupport.h"
#include "storage/AudioTestFiles.h"

#include <cmath>

namespace browser_test
{
namespace
{
// Every generated file uses this low rate to keep the library small; one second is 8000 frames.
constexpr double fileRate = 8000.0;

// Mono 16-bit WAV of seconds × 8000 frames, a sine advancing 0.2 radians per frame and scaled by
// amplitude. The parent folder is created first because the library paths are nested several
// folders deep.
bool writeSine (const juce::File& file, double seconds, float amplitude)
{
    file.getParentDirectory().createDirectory();
    return audio_test_files::writeAudio (file, audio_test_files::Container::wav, 16, 1, fileRate, (int) (seconds * fileRate),
                                         [amplitude] (int, int i) { return amplitude * std::sin (0.2f * (float) i); });
}

bool writeWithSox (const juce::File& file, double seconds)
{
    file.getParentDirectory().createDirectory();
    // Same rate, but a 330 Hz tone from the editor tests' helper. The long files, up to 320 s, are
    // made this way.
    return editor_tests::writeToneWithSox (file, seconds, 1, (int) fileRate, 330.0);
}
} // namespace

juce::File writeLibrary (const juce::File& root)
{
    // Files 1–25 go into Set A and 26–50 into Set B/Deep. paddedLeft gives two digits, so i = 7
    // becomes "tone 07.wav" and the names sort in number order.
    for (int i = 1; i <= 50; ++i)
    {
        const auto folder = i <= 25 ? "Tones/Set A/" : "Tones/Set B/Deep/";
        EXPECT_TRUE (writeSine (root.getChildFile (folder + juce::String ("tone ") + juce::String (i).paddedLeft ('0', 2) + ".wav"),
                                1.0, 0.5f));
    }

    EXPECT_TRUE (writeWithSox (root.getChildFile ("Long/Pads/pad 20s.wav"), 20.0));
    EXPECT_TRUE (writeWithSox (root.getChildFile ("Long/Pads/pad 40s.wav"), 40.0));
    EXPECT_TRUE (writeWithSox (root.getChildFile ("Long/Drones/drone 320s.wav"), 320.0));
    // The literal "0" prefix gives "hit 01.wav" to "hit 06.wav", which works because i never
    // reaches 10.
    for (int i = 1; i <= 6; ++i)
        EXPECT_TRUE (writeWithSox (root.getChildFile ("Long/Hits/hit 0" + juce::String (i) + ".wav"), 3.0));

    // Loud, then quiet, on the left only: the waveform's columns tell the halves apart.
    const auto step = root.getChildFile ("Long/Hits/step 4s.wav");
    EXPECT_TRUE (audio_test_files::writeAudio (step, audio_test_files::Container::wav, 16, 2, fileRate, (int) (4 * fileRate),
                                               [] (int channel, int i)
                                               {
                                                   // Channel 1 stays at 0.1 throughout. Channel 0 is
                                                   // 0.8 for the first 16000 frames (2 s at 8000) and
                                                   // 0.2 after, so the left channel sets each waveform
                                                   // column.
                                                   const auto level = channel == 1 ? 0.1f : i < (int) (2 * fileRate) ? 0.8f : 0.2f;
                                                   return level * std::sin (0.3f * (float) i);
                                               }));
    return root;
}

// Unpadded names at the root: count 3 gives "small 1.wav", "small 2.wav" and "small 3.wav".
juce::File writeSmallLibrary (const juce::File& root, int count)
{
    for (int i = 1; i <= count; ++i)
        EXPECT_TRUE (writeSine (root.getChildFile ("small " + juce::String (i) + ".wav"), 1.0, 0.3f));
    return root;
}

//==============================================================================
RecordingProxy::RecordingProxy()
    : server ([this] (const vorn_test::HttpRequest& request, vorn_test::HttpConnection& connection)
              {
                  // The server hands every request to forward, which is why the proxy's state is
                  // held in atomics that the test thread also reads.
                  forward (request, connection);
              })
{
}

void RecordingProxy::forward (const vorn_test::HttpRequest& request, vorn_test::HttpConnection& connection)
{
    // Only Authorization headers are passed on, one line per value when the header repeats.
    std::vector<std::string> headers;
    for (const auto& value : request.values ("Authorization"))
        headers.push_back ("Authorization: " + value);

    // target is read afresh for each request, so forwardTo after a bridge restart redirects later
    // requests without rebuilding the server.
    const auto answer = vorn_test::rawExchange (target.load(), vorn_test::rawRequest (request.method, request.path, headers, request.body));
    if (answer.status == 0)
        return; // the bridge is gone: the connection closes without an answer

    // Anything not under /audio/, and any audio answer other than 200, goes back whole in one send
    // and is never held.
    if (request.path.rfind ("/audio/", 0) != 0 || answer.status != 200)
    {
        connection.send (vorn_test::TestHttpServer::answer (answer.status, answer.body));
        return;
    }

    // The head carries the body length up front, so the client sees a download under way while the
    // body is held back.
    connection.send (vorn_test::audioAnswerHead ((juce::int64) answer.body.size()));

    if (hold.load())
    {
        // held counts the bodies caught, which tests poll through audioHeld before acting
        // mid-download.
        ++held;
        // Bounded so that a browser that never lets go fails its test instead of hanging it.
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + 60000.0;
        // Polls in 5 ms pauses until release() or 60 s pass. After the deadline the body is sent
        // anyway.
        while (! released.load() && juce::Time::getMillisecondCounterHiRes() < deadline)
        {
            if (! connection.pause (5))
            {
                // A failed pause while the server itself is not stopping means the client closed
                // the connection. A failure caused by server shutdown is not recorded as a
                // hang-up.
                hungUp = ! connection.stopped();
                return;
            }
        }
    }

    connection.send (answer.body);
}

// Every recorded request whose path is exactly /api/<endpoint> is parsed as JSON, in the order the
// server recorded it.
std::vector<juce::var> RecordingProxy::bodies (const std::string& endpoint) const
{
    std::vector<juce::var> found;
    for (const auto& request : server.requests())
        if (request.path == "/api/" + endpoint)
            found.push_back (juce::JSON::parse (juce::String (request.body)));
    return found;
}

int RecordingProxy::audioRequests() const
{
    int n = 0;
    for (const auto& request : server.requests())
        n += request.path.rfind ("/audio/", 0) == 0 ? 1 : 0;
    return n;
}

//==============================================================================
bool waitIdle (VornBrowser& browser)
{
    // Returns pumpUntil's result with a limit of 120.0, so false means busy was still set when the
    // limit ran out.
    return editor_tests::pumpUntil ([&browser] { return ! browser.busy; }, 120.0);
}

bool chooseRow (VornBrowser& browser, const juce::String& query, const juce::String& filename)
{
    // false sends no change notification; the click on SEARCH is what starts the search.
    browser.searchField.setText (query, false);
    editor_tests::click (browser.searchButton);
    if (! waitIdle (browser))
        return false;

    // Only the page now loaded is scanned, so a file outside the first 25 results gives false.
    for (int i = 0; i < browser.rows.size(); ++i)
    {
        if (browser.rows[i]["filename"].toString() == filename)
        {
            browser.results.selectRow (i);
            // The trim fields announce their new texts by message.
            editor_tests::flushMessages();
            // True only when the browser's own selectedRow followed the list's selection.
            return browser.selectedRow == i;
        }
    }
    return false;
}

juce::Array<juce::File> downloadsIn (const juce::File& folder)
{
    // Non-recursive, matched by the name prefix the browser's downloads use.
    return folder.findChildFiles (juce::File::findFiles, false, "QOB-Vorn-*");
}

//==============================================================================
namespace
{
juce::File madeFolder (const juce::File& folder)
{
    // Called in the initialiser list so the tmp folder exists before temporaryEnvironment points
    // TMPDIR at it.
    folder.createDirectory();
    return folder;
}
} // namespace

// Initialisation follows the header's member order: scratch first, so temporaryFolder and library
// can be built from it, then temporaryFolder, whose path temporaryEnvironment reads. Downloads
// made under this TMPDIR land where downloadsIn can see them.
BrowserFixture::BrowserFixture()
    : temporaryFolder (madeFolder (scratch.folder().getChildFile ("tmp"))),
      library (scratch.folder().getChildFile ("Test Tones")),
      temporaryEnvironment ("TMPDIR", temporaryFolder.getFullPathName().toStdString())
{
    editor_tests::installLenientXErrorHandler();
    writeLibrary (library);
    processor = testing_support::makePreparedProcessor (48000.0, 512);
    testing_support::runSilentBlocks (*processor, 1);
}

bool BrowserFixture::startBridge (std::vector<juce::File> libraries)
{
    if (libraries.empty())
        libraries.push_back (library);

    // The old bridge is destroyed before a new one starts.
    bridge.reset();
    // Each bridge gets its own home folder, bridge-1, bridge-2 and so on, so a restarted bridge
    // shares no folder with the previous one.
    bridge = std::make_unique<vorn_test::BridgeProcess> (scratch.folder().getChildFile ("bridge-" + juce::String (++bridgeHomes)),
                                                          vorn_test::BridgeProcess::Setup { libraries, {} });
    if (! bridge->running())
        return false;
    proxy.forwardTo (bridge->port());
    return true;
}

juce::File BrowserFixture::bridgeFileFor (const std::string& base)
{
    // Without a bridge the file carries the fixed test token, so a browser can still be pointed at
    // a dead base.
    const auto token = bridge != nullptr ? juce::String (bridge->token()) : vorn_test::testToken;
    return vorn_test::writeBridgeFile (scratch.folder(), vorn_test::bridgeJson (base, token));
}

std::unique_ptr<VornBrowser> BrowserFixture::openBrowser (const juce::File& bridgeFile)
{
    auto browser = std::make_unique<VornBrowser> (*processor, bridgeFile);
    // The opening search starts from a posted notification: it is running once the loop has
    // turned, and finished when the browser is idle again.
    editor_tests::flushMessages();
    // The result is ignored; a browser that never settles shows up in the caller's later checks.
    waitIdle (*browser);
    return browser;
}

} // namespace browser_test
