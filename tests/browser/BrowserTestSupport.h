// Fixtures for the library browser tests: a library of real audio files, the real bridge serving
// it, a recording proxy in front of the bridge, and a prepared processor.
#pragma once

#include "bridge/BridgeProcess.h"
#include "bridge/TestHttpServer.h"
#include "bridge/VornTestSupport.h"
#include "browser/VornBrowser.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace browser_test
{

/*  Sixty files in nested folders: fifty one-second "tone NN.wav" (the only names with "tone"
    in them, and the only files up to two seconds), "pad 20s.wav", "pad 40s.wav",
    "drone 320s.wav", "step 4s.wav" (its left channel 0.8 loud for two seconds, then 0.2) and
    six three-second "hit 0N.wav". The long ones and the hits are written by sox.
*/
juce::File writeLibrary (const juce::File& root);

// A small library of `count` one-second files, for the tests that need more libraries.
juce::File writeSmallLibrary (const juce::File& root, int count);

/*  Stands between the browser and the real bridge and forwards every request to it, keeping
    what the browser asked. Audio can be held: the answer's head goes out at once and its body
    only on release(), so a request can be caught in flight without racing it.
*/
class RecordingProxy
{
public:
    RecordingProxy();

    void forwardTo (int bridgePort)         { target = bridgePort; }
    std::string base() const                { return server.base(); }

    // The JSON bodies the browser posted to /api/<endpoint>, in order.
    std::vector<juce::var> bodies (const std::string& endpoint) const;
    int count (const std::string& endpoint) const { return (int) bodies (endpoint).size(); }
    int audioRequests() const;

    void holdAudio (bool shouldHold)        { hold = shouldHold; }
    void release()                          { released = true; }
    int audioHeld() const noexcept          { return held.load(); }
    bool clientHungUp() const noexcept      { return hungUp.load(); }

private:
    void forward (const vorn_test::HttpRequest&, vorn_test::HttpConnection&);

    std::atomic<int> target { 0 };
    std::atomic<bool> hold { false }, released { false }, hungUp { false };
    std::atomic<int> held { 0 };
    vorn_test::TestHttpServer server;   // last: its threads stop before the state above goes
};

// Runs the message loop until the browser has no request running.
bool waitIdle (VornBrowser&);

// Searches for `query` and selects the row named `filename`; false when it is not on the page.
bool chooseRow (VornBrowser&, const juce::String& query, const juce::String& filename);

// The temporary files named like the browser's downloads in `folder`.
juce::Array<juce::File> downloadsIn (const juce::File& folder);

class BrowserFixture : public ::testing::Test
{
protected:
    BrowserFixture();

    // Starts the real bridge on `libraries` (the test library when empty) and points the proxy
    // at it; false when it did not start.
    bool startBridge (std::vector<juce::File> libraries = {});

    // A bridge file in the scratch folder with this base and the bridge's token.
    juce::File bridgeFileFor (const std::string& base);

    // A browser reaching the bridge through the proxy, after its opening search has finished.
    std::unique_ptr<VornBrowser> openBrowser (const juce::File& bridgeFile);
    std::unique_ptr<VornBrowser> openBrowser() { return openBrowser (bridgeFileFor (proxy.base())); }

    testing_support::ScratchFolder scratch;
    juce::File temporaryFolder, library;
    vorn_test::ScopedEnvironment temporaryEnvironment;
    RecordingProxy proxy;
    std::unique_ptr<vorn_test::BridgeProcess> bridge;
    std::unique_ptr<TapeProcessor> processor;
    int bridgeHomes = 0;
};

} // namespace browser_test
