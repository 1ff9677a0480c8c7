// The browser as the editor opens it: SAMPLES opens one window and brings it back to the front,
// the window closes by Escape or its close button, and closing the editor closes it mid-request.
#include "browser/BrowserTestSupport.h"
#include "editor/EditorTestSupport.h"

using namespace browser_test;
using editor_tests::click;
using editor_tests::flushMessages;
using editor_tests::pumpUntil;

namespace
{
// configEnvironment is constructed before SetUp runs, so XDG_CONFIG_HOME already names the scratch
// config folder when SetUp writes the published bridge file.
class BrowserWindowTest : public BrowserFixture
{
protected:
    BrowserWindowTest() : configEnvironment ("XDG_CONFIG_HOME", scratch.folder().getChildFile ("config").getFullPathName().toStdString()) {}

    // The editor finds the bridge where the bridge publishes it, here pointing at the proxy.
    void SetUp() override
    {
        // The bridge's output is printed only when it failed to start.
        ASSERT_TRUE (startBridge()) << bridge->output();
        const auto published = VornClient::defaultBridgeFile();
        ASSERT_TRUE (published.getParentDirectory().createDirectory());
        // The published file names the proxy's base, not the bridge's port, so every request the
        // editor's browser makes is recorded.
        ASSERT_TRUE (published.replaceWithText (vorn_test::bridgeJson (proxy.base(), bridge->token())));
        editor = std::make_unique<TapeEditor> (*processor);
    }

    void TearDown() override
    {
        // The editor goes first and the flush runs any posted deletions and callbacks before the
        // fixture's members are destroyed.
        editor.reset();
        flushMessages();
    }

    // Null when no browser window is open or the held component is not a DialogWindow.
    juce::DialogWindow* window() { return dynamic_cast<juce::DialogWindow*> (editor->browserWindow.getComponent()); }

    VornBrowser* browser()
    {
        auto* w = window();
        return w != nullptr ? dynamic_cast<VornBrowser*> (w->getContentComponent()) : nullptr;
    }

    static int browserWindowsOnDesktop()
    {
        int n = 0;
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            n += desktop.getComponent (i)->getName() == "QOB / Vorn Samples" ? 1 : 0;
        return n;
    }

    vorn_test::ScopedEnvironment configEnvironment;
    std::unique_ptr<TapeEditor> editor;
};
} // namespace

TEST_F (BrowserWindowTest, SamplesOpensOneWindowAndASecondPressBringsItToTheFront)
{
    click (editor->samplesButton);
    auto* opened = window();
    ASSERT_NE (opened, nullptr);
    EXPECT_EQ (opened->getName(), "QOB / Vorn Samples");
    EXPECT_TRUE (opened->isOnDesktop());
    EXPECT_TRUE (opened->isVisible());
    // The same background colour the browser tests compare snapshots against.
    EXPECT_EQ (opened->getBackgroundColour(), juce::Colour (0xff101c23u));
    EXPECT_TRUE (opened->isUsingNativeTitleBar());
    EXPECT_FALSE (opened->isResizable());
    // Not modal: the editor stays usable beside it.
    EXPECT_EQ (juce::Component::getCurrentlyModalComponent(), nullptr);
    EXPECT_FALSE (editor->isCurrentlyBlockedByAnotherModalComponent());

    auto* content = browser();
    ASSERT_NE (content, nullptr);
    EXPECT_EQ (content->getWidth(), 1080);
    EXPECT_EQ (content->getHeight(), 580);

    // It searched by itself, through the bridge file the bridge publishes.
    flushMessages();
    ASSERT_TRUE (waitIdle (*content));
    EXPECT_EQ (proxy.count ("search"), 1);
    // The library's 60 files fill a first page of 25.
    EXPECT_EQ (content->statusLine.getText(),
               juce::String::fromUTF8 ("1\xe2\x80\x93") + "25 OF 60 / FILENAME + METADATA");

    // Another window comes in front; SAMPLES brings the same browser back over it.
    juce::DocumentWindow other ("other", juce::Colours::black, 0);
    other.setBounds (0, 0, 200, 200);
    other.addToDesktop();
    other.setVisible (true);
    other.toFront (false);
    auto& desktop = juce::Desktop::getInstance();
    // The last desktop component is the frontmost, so this confirms the other window covers the
    // browser before the second press.
    ASSERT_EQ (desktop.getComponent (desktop.getNumComponents() - 1), &other);

    click (editor->samplesButton);
    EXPECT_EQ (window(), opened);
    EXPECT_EQ (browserWindowsOnDesktop(), 1);
    EXPECT_EQ (desktop.getComponent (desktop.getNumComponents() - 1), opened);
    flushMessages();
    // Still one search: bringing the window forward did not search again.
    EXPECT_EQ (proxy.count ("search"), 1);

    // Closing the plug-in window closes the browser.
    const juce::Component::SafePointer<juce::Component> stillThere (opened);
    // The SafePointer goes null once its component is deleted, so the window is gone as soon as
    // the editor is destroyed, with no message loop turn.
    editor.reset();
    EXPECT_EQ (stillThere.getComponent(), nullptr);
    EXPECT_EQ (browserWindowsOnDesktop(), 0);
}

TEST_F (BrowserWindowTest, EscapeOrTheCloseButtonDestroysTheWindowAndTheBrowser)
{
    const struct
    {
        const char* what;
        std::function<void (juce::DialogWindow&, VornBrowser&)> close;
    } cases[] = {
        { "Escape in the search field",
          [] (juce::DialogWindow& w, VornBrowser& b)
          {
              b.searchField.grabKeyboardFocus();
              ASSERT_NE (w.getPeer(), nullptr);
              // The key press goes through the window's peer, as a real key would, while the
              // search field holds focus.
              w.getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::escapeKey));
          } },
        { "close button", [] (juce::DialogWindow& w, VornBrowser&) { w.closeButtonPressed(); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        click (editor->samplesButton);
        ASSERT_NE (browser(), nullptr);
        flushMessages();
        waitIdle (*browser());

        const juce::Component::SafePointer<juce::Component> content (browser());
        c.close (*window(), *browser());
        // The flush lets a posted deletion run before the pointers are checked.
        flushMessages();
        EXPECT_EQ (content.getComponent(), nullptr);
        EXPECT_EQ (window(), nullptr);
        EXPECT_EQ (browserWindowsOnDesktop(), 0);
    }

    // Closed, SAMPLES opens a fresh one; even before the closed one's deletion has come round.
    click (editor->samplesButton);
    ASSERT_NE (browser(), nullptr);
    const juce::Component::SafePointer<juce::Component> closing (window());
    // Close and the SAMPLES handler run with no message loop turn between them, so the old window
    // may still await deletion. It must be gone anyway, and a new window must already be visible.
    window()->closeButtonPressed();
    editor->samplesButton.onClick();
    EXPECT_EQ (closing.getComponent(), nullptr);
    ASSERT_NE (window(), nullptr);
    EXPECT_TRUE (window()->isVisible());
    flushMessages();
    EXPECT_NE (browser(), nullptr);
    EXPECT_EQ (browserWindowsOnDesktop(), 1);
}

TEST_F (BrowserWindowTest, ClosingTheEditorDuringADownloadAbortsItAndLeavesNoFile)
{
    click (editor->samplesButton);
    auto* content = browser();
    ASSERT_NE (content, nullptr);
    flushMessages();
    waitIdle (*content);
    ASSERT_TRUE (chooseRow (*content, "pad 40s", "pad 40s.wav"));

    // Holding the audio keeps the download open, so the editor is destroyed in the middle of the
    // transfer.
    proxy.holdAudio (true);
    click (content->loadSamplerButton);
    ASSERT_TRUE (pumpUntil ([&] { return proxy.audioHeld() == 1; }));

    editor.reset();
    // The proxy records a hang-up only when the connection fails while the server is still
    // running, so this shows the client side let go.
    EXPECT_TRUE (vorn_test::eventually ([&] { return proxy.clientHungUp(); }, 30000));
    EXPECT_TRUE (downloadsIn (temporaryFolder).isEmpty());
    flushMessages();
    // The sampler stays empty and the sample name never becomes the held file's.
    EXPECT_EQ (processor->engine.sample.size(), 0u);
    EXPECT_NE (processor->sampleName, "pad 40s.wav");
}
