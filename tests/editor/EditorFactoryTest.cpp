// Factory sounds and the factory kit loaded through the window from the real bridge program:
// end to end, the bridge's refusals, loads overtaken by a changed workstation or cancelled by the
// user, audio not started, a window closed mid-download, and no bridge at all.
#include "bridge/BridgeProcess.h"
#include "bridge/FactoryCatalogue.h"
#include "bridge/VornTestSupport.h"
#include "editor/EditorTestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <thread>

using namespace editor_tests;
using vorn_test::BridgeProcess;

namespace
{
constexpr int vaporSub = 6;   // a short sound: catalogue row 6
const char* const kitLoadingText = "Loading eight Vorn drum sounds\xe2\x80\xa6";
const char* const kitLoadedText = "Factory Drums loaded / eight pads ready. Vuda preserved.";
const char* const workstationChangedText = "Kit load cancelled because the workstation changed";

juce::String loadedText (const juce::String& name)
{
    return "Factory / " + name + " loaded from Vorn. Vuda continues.";
}

juce::var catalogueRow (int row)
{
    return factoryCatalogue()[row];
}

template <typename Fn>
auto withEngine (TapeProcessor& p, Fn&& fn)
{
    const std::lock_guard<std::mutex> lock (p.engineLock);
    return fn (p.engine);
}

std::vector<juce::File> leftovers (const juce::File& folder)
{
    std::vector<juce::File> found;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "QOB-*", juce::File::findFiles))
        found.push_back (entry.getFile());
    return found;
}

// The kernel's ids of this process's threads.
std::set<std::string> runningThreads()
{
    std::set<std::string> ids;
    std::error_code error;
    for (std::filesystem::directory_iterator it ("/proc/self/task", error), end; ! error && it != end; it.increment (error))
        ids.insert (it->path().filename().string());
    return ids;
}

// Runs `start` (which starts a loader) and returns once every thread it started has ended: the
// loader's result is then already posted and waits in the message queue. The message loop does
// not run meanwhile.
void startAndLetFinish (const std::function<void()>& start)
{
    // A runtime may start a helper thread of its own at the first thread creation and keep it
    // (ThreadSanitizer does): one thread made and joined first, so only the loader's is new.
    std::thread ([] {}).join();
    const auto before = runningThreads();
    start();
    std::vector<std::string> started;
    for (const auto& id : runningThreads())
        if (before.count (id) == 0)
            started.push_back (id);

    EXPECT_TRUE (vorn_test::eventually ([&started]
    {
        for (const auto& id : started)
            if (std::filesystem::exists ("/proc/self/task/" + id))
                return false;
        return true;
    }, 60000));
}

// The kit the committed factory library makes at this rate.
qob::StereoBuffer expectedKit (double rate)
{
    std::vector<juce::File> pads;
    const auto rows = factoryKitEntries();
    for (int pad = 0; pad < rows.size(); ++pad)
        pads.push_back (BridgeProcess::factoryLibrary().getChildFile (rows[pad]["source"].toString()));
    qob::StereoBuffer kit;
    EXPECT_TRUE (makeFactoryKit (pads, rate, kit).wasOk());
    return kit;
}

// A loopback port that is bound but never listens, held for the fixture's life: connecting to it
// is refused, and nothing else can take it meanwhile.
class RefusingPort
{
public:
    RefusingPort()
    {
        fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        socklen_t length = sizeof (address);
        if (fd >= 0 && ::bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0
            && ::getsockname (fd, reinterpret_cast<sockaddr*> (&address), &length) == 0)
            port = ntohs (address.sin_port);
    }

    ~RefusingPort()
    {
        if (fd >= 0)
            ::close (fd);
    }

    int port = 0;

private:
    int fd = -1;
};

class EditorFactory : public EditorFixture
{
protected:
    EditorFactory() : temporaryFolder (scratch.folder().getChildFile ("tmp")),
                      environment ("TMPDIR", temporaryFolder.getFullPathName().toStdString())
    {
        temporaryFolder.createDirectory();
    }

    // A bridge serving `setup`, with the window's loaders pointed at it.
    void startBridge (BridgeProcess::Setup setup = {})
    {
        bridge = std::make_unique<BridgeProcess> (scratch.folder(), std::move (setup));
        ASSERT_TRUE (bridge->running()) << bridge->output();
        ed().factoryBridgeFile = bridge->bridgeFile();
    }

    // Both start their load before returning. (A click through triggerClick arrives as a message,
    // and pumping for it may deliver a quick load's result in the same breath.)
    void chooseFactory (int row)
    {
        ed().presetBox.setSelectedId (100 + row, juce::sendNotificationSync);
    }

    void pressKitButton()
    {
        ASSERT_TRUE (ed().kitButton.isEnabled());
        ed().kitButton.onClick();
    }

    // A prepared processor of its own and a window on it, with the loaders at the running bridge.
    void freshWorkstation()
    {
        editor.reset();
        processor = testing_support::makePreparedProcessor (48000.0, 512);
        testing_support::runSilentBlocks (*processor, 1);
        editor = std::make_unique<TapeEditor> (*processor);
        ed().factoryBridgeFile = bridge->bridgeFile();
    }

    // Each load ends, successful or not, by enabling the control it disabled.
    void waitForSound() { pumpUntil ([this] { return ed().presetBox.isEnabled(); }, 60.0); }
    void waitForKit()   { pumpUntil ([this] { return ed().kitButton.isEnabled(); }, 60.0); }

    juce::String sampleName()
    {
        const std::lock_guard<std::mutex> lock (processor->engineLock);
        return processor->sampleName;
    }

    juce::String kitName()
    {
        const std::lock_guard<std::mutex> lock (processor->engineLock);
        return processor->kitName;
    }

    size_t kitFrames() { return withEngine (*processor, [] (auto& e) { return e.kit.size(); }); }

    juce::File temporaryFolder;
    vorn_test::ScopedEnvironment environment;
    std::unique_ptr<BridgeProcess> bridge;
};
} // namespace

TEST_F (EditorFactory, EveryFactorySoundChosenInTheBoxLoadsAndLeavesTheTapeAlone)
{
    startBridge();
    putOnTape (*processor, 1, 4800, 0.5f);
    auto reference = testing_support::makePreparedProcessor (48000.0);

    const auto catalogue = factoryCatalogue();
    for (int row = 0; row < catalogue.size(); ++row)
    {
        const auto entry = catalogue[row];
        const auto name = entry["name"].toString();
        SCOPED_TRACE (name);

        chooseFactory (row);
        EXPECT_FALSE (ed().presetBox.isEnabled());
        EXPECT_TRUE (ed().factoryLoader != nullptr);
        EXPECT_EQ (status (*processor), "Loading factory / " + name);

        waitForSound();
        ASSERT_EQ (status (*processor), loadedText (name));
        EXPECT_EQ (ed().soundName.getText(), name);
        EXPECT_EQ (sampleName(), entry["source"].toString());
        for (const auto& setting : entry["params"].getDynamicObject()->getProperties())
            EXPECT_NEAR (processor->value (setting.name.toString().toRawUTF8()), (double) setting.value, 1.0e-5)
                << setting.name.toString();

        // The sample is the library's file as this rate imports it.
        ASSERT_TRUE (reference->importSample (BridgeProcess::factoryLibrary().getChildFile (entry["source"].toString())).wasOk());
        const auto sample = withEngine (*processor, [] (auto& e) { return e.sample; });
        EXPECT_EQ (sample.left, reference->engine.sample.left);
        EXPECT_EQ (sample.right, reference->engine.sample.right);
    }

    EXPECT_EQ (trackLengths (*processor), (std::array<int, 4> { 0, 4800, 0, 0 }));
    const auto tape = withEngine (*processor, [] (auto& e) { return e.tracks[1]; });
    EXPECT_TRUE (std::all_of (tape.left.begin(), tape.left.begin() + 4800, [] (float v) { return v == 0.5f; }));
    EXPECT_TRUE (std::all_of (tape.right.begin(), tape.right.begin() + 4800, [] (float v) { return v == 0.5f; }));
    EXPECT_TRUE (leftovers (temporaryFolder).empty());
}

TEST_F (EditorFactory, LoadVornKitInstallsTheFactoryKit)
{
    startBridge();
    ed().setPage (TapeEditor::drumsPage);

    pressKitButton();
    EXPECT_FALSE (ed().kitButton.isEnabled());
    EXPECT_TRUE (ed().factoryKitLoader != nullptr);
    EXPECT_EQ (status (*processor), juce::String (juce::CharPointer_UTF8 (kitLoadingText)));

    waitForKit();
    ASSERT_EQ (status (*processor), kitLoadedText);
    EXPECT_EQ (kitName(), "Factory Drums");
    EXPECT_EQ (processor->value ("drumMode"), 2.0f);

    const auto kit = withEngine (*processor, [] (auto& e) { return e.kit; });
    const auto expected = expectedKit (48000.0);
    ASSERT_FALSE (expected.empty());
    EXPECT_EQ (kit.size() % 8, 0u);
    EXPECT_EQ (kit.left, expected.left);
    EXPECT_EQ (kit.right, expected.right);
    EXPECT_TRUE (leftovers (temporaryFolder).empty());
}

TEST_F (EditorFactory, ABridgeServingAChangedFileInstallsNothing)
{
    // The snare is both a factory sound and a kit pad; one byte of its audio differs.
    const auto changed = scratch.folder().getChildFile ("Changed Factory");
    ASSERT_TRUE (BridgeProcess::factoryLibrary().copyDirectoryTo (changed));
    const auto snare = changed.getChildFile ("snare-berg.wav");
    juce::MemoryBlock bytes;
    ASSERT_TRUE (snare.loadFileAsData (bytes));
    static_cast<char*> (bytes.getData())[bytes.getSize() / 2] ^= 0x01;
    ASSERT_TRUE (snare.replaceWithData (bytes.getData(), bytes.getSize()));

    startBridge ({ { changed }, {} });
    const auto soundBefore = processor->value ("sound");
    const auto sampleBefore = sampleName();

    chooseFactory (10);
    ASSERT_EQ (catalogueRow (10)["id"].toString(), "snare-berg");
    waitForSound();
    EXPECT_EQ (status (*processor), "Factory source differs from this Vorn library; current sound preserved");
    EXPECT_EQ (processor->value ("sound"), soundBefore);
    EXPECT_EQ (sampleName(), sampleBefore);
    EXPECT_EQ (ed().soundName.getText(), "My sound");

    click (ed().kitButton);
    waitForKit();
    EXPECT_EQ (status (*processor), "Factory drum source changed; existing kit preserved");
    EXPECT_EQ (kitName(), "No kit loaded");
    EXPECT_EQ (kitFrames(), 0u);
    EXPECT_TRUE (leftovers (temporaryFolder).empty());
}

TEST_F (EditorFactory, AWorkstationChangedDuringALoadTurnsItsResultAway)
{
    startBridge();
    juce::MemoryBlock hostState;

    enum class Outcome { installed, droppedQuietly, kitRefused };
    struct Case
    {
        const char* what;
        bool kit;
        std::function<void()> change;
        Outcome outcome;
    };
    const Case cases[] = {
        { "sound, host state restored", false, [&] { processor->setStateInformation (hostState.getData(), (int) hostState.getSize()); }, Outcome::droppedQuietly },
        { "sound, audio restarted at another rate", false, [&] { processor->prepareToPlay (44100.0, 512); }, Outcome::droppedQuietly },
        { "sound, a tape edit", false, [&] { processor->edit (0); }, Outcome::installed },
        { "kit, host state restored", true, [&] { processor->setStateInformation (hostState.getData(), (int) hostState.getSize()); }, Outcome::kitRefused },
        { "kit, drum mode changed", true, [&] { processor->setParameter ("drumMode", 1.0f); }, Outcome::kitRefused },
        { "kit, audio restarted at another rate", true, [&] { processor->prepareToPlay (44100.0, 512); }, Outcome::kitRefused },
        { "kit, a tape edit", true, [&] { processor->edit (0); }, Outcome::installed },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        freshWorkstation();
        processor->getStateInformation (hostState);
        const auto sampleBefore = sampleName();
        const auto kitBefore = kitFrames();

        // The result cannot be delivered before the change: this thread runs the message loop.
        if (c.kit)
            pressKitButton();
        else
            chooseFactory (vaporSub);
        c.change();
        const auto statusAfterChange = status (*processor);

        if (c.kit)
            waitForKit();
        else
            waitForSound();

        switch (c.outcome)
        {
            case Outcome::installed:
                EXPECT_EQ (status (*processor), c.kit ? juce::String (kitLoadedText) : loadedText ("VAPOR SUB"));
                if (c.kit)
                    EXPECT_EQ (kitFrames(), expectedKit (48000.0).size());
                else
                    EXPECT_EQ (sampleName(), "vapor-sub.wav");
                break;
            case Outcome::droppedQuietly:
                EXPECT_EQ (status (*processor), statusAfterChange);
                EXPECT_EQ (sampleName(), sampleBefore);
                break;
            case Outcome::kitRefused:
                EXPECT_EQ (status (*processor), workstationChangedText);
                EXPECT_EQ (kitFrames(), kitBefore);
                break;
        }
    }
}

TEST_F (EditorFactory, AFactorySoundChosenDuringAKitLoadCancelsTheKit)
{
    startBridge();

    struct Case
    {
        const char* when;
        bool letKitFinish;
    };
    for (const auto& c : { Case { "at once", false }, Case { "after the kit's result was posted", true } })
    {
        SCOPED_TRACE (c.when);
        if (c.letKitFinish)
            startAndLetFinish ([this] { pressKitButton(); });
        else
            pressKitButton();
        ASSERT_FALSE (ed().kitButton.isEnabled());

        chooseFactory (vaporSub);
        EXPECT_TRUE (ed().kitButton.isEnabled());
        EXPECT_TRUE (ed().factoryKitLoader == nullptr);

        waitForSound();
        flushMessages();
        EXPECT_EQ (status (*processor), loadedText ("VAPOR SUB"));
        EXPECT_EQ (kitName(), "No kit loaded");
        EXPECT_EQ (kitFrames(), 0u);
        EXPECT_TRUE (ed().kitButton.isEnabled());

        ed().presetBox.setSelectedId (0, juce::dontSendNotification);
    }
}

TEST_F (EditorFactory, UserActionsThatCancelALoadDropItsPostedResult)
{
    startBridge();

    struct Case
    {
        const char* what;
        std::function<void()> act;
    };
    const Case actions[] = {
        { "Escape", [this] { ed().keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)); } },
        { "PANIC", [this] { ed().editButtons[7].onClick(); } },
        { "a slot", [this] { ed().slotButtons[5].onClick(); } },
        { "another sound engine", [this] { ed().soundBox.setSelectedId (2, juce::sendNotificationSync); } },
        { "a file dropped", [this] { ed().filesDropped ({ scratch.file ("missing.wav").getFullPathName() }, 10, 10); } },
    };

    for (const bool kit : { false, true })
        for (const auto& action : actions)
        {
            SCOPED_TRACE (juce::String (kit ? "kit, " : "sound, ") + action.what);
            ed().soundBox.setSelectedId (1, juce::sendNotificationSync);
            ed().presetBox.setSelectedId (0, juce::dontSendNotification);
            const auto sampleBefore = sampleName();

            // The load has finished and its result waits in the queue when the action comes.
            startAndLetFinish ([&] { kit ? pressKitButton() : chooseFactory (vaporSub); });
            action.act();
            EXPECT_TRUE (ed().kitButton.isEnabled());
            EXPECT_TRUE (ed().presetBox.isEnabled());
            const auto statusAfterAction = status (*processor);

            flushMessages();
            EXPECT_EQ (status (*processor), statusAfterAction);
            EXPECT_EQ (sampleName(), sampleBefore);
            EXPECT_EQ (kitName(), "No kit loaded");
            EXPECT_EQ (kitFrames(), 0u);
        }
}

TEST_F (EditorFactory, BeforeAudioStartsOnlyTheKitLoads)
{
    startBridge();
    const auto bridgeFile = bridge->bridgeFile();
    editor.reset();
    processor = std::make_unique<TapeProcessor>();
    editor = std::make_unique<TapeEditor> (*processor);
    ed().factoryBridgeFile = bridgeFile;

    chooseFactory (vaporSub);
    EXPECT_EQ (status (*processor), "Start audio before loading factory samples");
    EXPECT_TRUE (ed().presetBox.isEnabled());
    EXPECT_TRUE (ed().factoryLoader == nullptr);
    flushMessages();
    EXPECT_EQ (status (*processor), "Start audio before loading factory samples");
    EXPECT_EQ (sampleName(), "Drop WAV / AIFF to sample");

    // The kit needs no running audio: it is built at the engine's first rate.
    const auto rate = withEngine (*processor, [] (auto& e) { return e.sampleRate; });
    click (ed().kitButton);
    waitForKit();
    EXPECT_EQ (status (*processor), kitLoadedText);
    const auto kit = withEngine (*processor, [] (auto& e) { return e.kit; });
    EXPECT_EQ (kit.left, expectedKit (rate).left);
}

TEST_F (EditorFactory, ClosingTheWindowDuringASlowDownloadReturnsAndLeavesNothing)
{
    // At 50 bytes a second any of these downloads would outlast the test's time limit many times
    // over: the window can only close by aborting it.
    startBridge ({ {}, { "--throttle", "50" } });

    struct Case
    {
        const char* what;
        bool kit;
        const char* prefix;
    };
    for (const auto& c : { Case { "a sound", false, "QOB-Factory-" }, Case { "the kit", true, "QOB-Kit-" } })
    {
        SCOPED_TRACE (c.what);
        ed().factoryBridgeFile = bridge->bridgeFile();
        if (c.kit)
            click (ed().kitButton);
        else
            chooseFactory (5);
        const auto loading = status (*processor);
        const juce::Component& control = c.kit ? static_cast<juce::Component&> (ed().kitButton) : ed().presetBox;
        EXPECT_FALSE (control.isEnabled());

        // The download has begun once its file exists.
        ASSERT_TRUE (vorn_test::eventually ([this] { return ! leftovers (temporaryFolder).empty(); }, 60000));
        EXPECT_TRUE (leftovers (temporaryFolder).front().getFileName().startsWith (c.prefix));

        editor.reset();
        EXPECT_TRUE (leftovers (temporaryFolder).empty());

        // Nothing arrives later, for this window or the next one the host opens.
        flushMessages();
        reopen();
        flushMessages();
        EXPECT_EQ (status (*processor), loading);
        EXPECT_EQ (sampleName(), "Drop WAV / AIFF to sample");
        EXPECT_EQ (kitName(), "No kit loaded");
    }
}

TEST_F (EditorFactory, WithoutABridgeTheClientsTextsReachTheStatusLine)
{
    RefusingPort refusing;
    ASSERT_GT (refusing.port, 0);
    const auto deadFolder = scratch.folder().getChildFile ("dead");
    ASSERT_TRUE (deadFolder.createDirectory());
    const auto deadBridge = vorn_test::writeBridgeFile (deadFolder, vorn_test::bridgeJson ("http://127.0.0.1:" + juce::String (refusing.port)));

    struct Case
    {
        const char* what;
        juce::File bridgeFile;   // empty: the window's own default, which this fixture leaves without a file
        const char* text;
    };
    const Case cases[] = {
        { "no bridge file", {}, vorn_test::noBridgeText },
        { "no bridge listening", deadBridge, vorn_test::unavailableText },
    };

    for (const auto& c : cases)
        for (const bool kit : { false, true })
        {
            SCOPED_TRACE (juce::String (c.what) + (kit ? ", kit" : ", sound"));
            if (c.bridgeFile != juce::File())
                ed().factoryBridgeFile = c.bridgeFile;
            ed().presetBox.setSelectedId (0, juce::dontSendNotification);

            if (kit)
            {
                click (ed().kitButton);
                waitForKit();
            }
            else
            {
                chooseFactory (vaporSub);
                waitForSound();
            }
            EXPECT_EQ (status (*processor), c.text);
        }
    EXPECT_EQ (sampleName(), "Drop WAV / AIFF to sample");
    EXPECT_EQ (kitName(), "No kit loaded");
}
