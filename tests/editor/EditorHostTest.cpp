// The window opened the way a DAW opens it: the built VST3 bundle hosted through JUCE, its view put
// on the (virtual) screen, opened and closed again and again while audio runs on its own thread.
#include "editor/EditorTestSupport.h"
#include "host/HostedPlugin.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <atomic>
#include <cmath>
#include <thread>

using namespace editor_tests;

namespace
{
// The colour the X server shows at a point of a window on screen: what whoever draws there drew.
juce::Colour screenPixel (Display* display, ::Window window, int x, int y)
{
    XImage* image = XGetImage (display, window, x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr)
        return {};
    const auto pixel = XGetPixel (image, 0, 0);
    XDestroyImage (image);
    return juce::Colour ((juce::uint8) ((pixel >> 16) & 0xFF), (juce::uint8) ((pixel >> 8) & 0xFF), (juce::uint8) (pixel & 0xFF));
}

// Audio the way a host runs it: its own thread, a note now and then, every output sample checked.
class AudioThread
{
public:
    explicit AudioThread (juce::AudioPluginInstance& p) : plugin (p), thread ([this] { run(); }) {}
    ~AudioThread() { stop(); }

    void stop()
    {
        keepGoing = false;
        if (thread.joinable())
            thread.join();
    }

    std::atomic<int> blocks { 0 };
    std::atomic<bool> allFinite { true };

private:
    void run()
    {
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        for (int b = 0; keepGoing; ++b)
        {
            for (int i = 0; i < 512; ++i)
            {
                const auto x = 0.2f * (float) std::sin (0.03 * (b * 512 + i));
                buffer.setSample (0, i, x);
                buffer.setSample (1, i, x);
            }
            midi.clear();
            if (b % 8 == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 60 + b % 12, 0.8f), 0);
            if (b % 8 == 4)
                midi.addEvent (juce::MidiMessage::allNotesOff (1), 0);
            plugin.processBlock (buffer, midi);

            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 512; ++i)
                    if (! std::isfinite (buffer.getSample (c, i)) || std::abs (buffer.getSample (c, i)) > 1.0f)
                        allFinite = false;
            ++blocks;
            std::this_thread::yield();
        }
    }

    juce::AudioPluginInstance& plugin;
    std::atomic<bool> keepGoing { true };
    std::thread thread;
};
} // namespace

TEST (EditorHost, TheHostedViewOpensPaintedAt1280x860AgainAndAgainWhileAudioRuns)
{
    installLenientXErrorHandler();
    auto plugin = testing_support::loadBuiltPlugin();
    ASSERT_NE (plugin, nullptr);
    ASSERT_TRUE (plugin->hasEditor());
    plugin->prepareToPlay (48000.0, 512);

    Display* display = XOpenDisplay (nullptr);
    ASSERT_NE (display, nullptr) << "no X display: run under xvfb-run";

    const auto windowsBefore = juce::Desktop::getInstance().getNumComponents();
    AudioThread audio (*plugin);

    for (int round = 0; round < 6; ++round)
    {
        SCOPED_TRACE ("round " + std::to_string (round));
        std::unique_ptr<juce::AudioProcessorEditor> view (plugin->createEditorIfNeeded());
        ASSERT_NE (view, nullptr);
        EXPECT_EQ (view->getWidth(), 1280);
        EXPECT_EQ (view->getHeight(), 860);

        view->setTopLeftPosition (0, 0);
        view->addToDesktop (0);
        view->setVisible (true);
        ASSERT_NE (view->getPeer(), nullptr);
        const auto window = (::Window) (juce::pointer_sized_uint) view->getPeer()->getNativeHandle();

        // The host fills its side black; the plug-in's window drawn over it shows the editor.
        // Inside the PLAY button nothing the editor draws is pure black.
        const auto drawn = pumpUntil ([&] { return screenPixel (display, window, 144, 165) != juce::Colours::black; });
        EXPECT_TRUE (drawn);

        // Let the plug-in's refresh run a while against the audio thread.
        const auto blocksBefore = audio.blocks.load();
        pumpUntil ([&] { return audio.blocks.load() > blocksBefore + 20; });
        juce::MessageManager::getInstance()->runDispatchLoopUntil (100);

        view.reset();
        flushMessages();
        EXPECT_EQ (juce::Desktop::getInstance().getNumComponents(), windowsBefore);
    }

    audio.stop();
    EXPECT_TRUE (audio.allFinite.load());
    EXPECT_GT (audio.blocks.load(), 6 * 20);

    // The instance is still whole: it takes a parameter change and gives its state.
    auto* tempo = plugin->getParameters()[7];
    tempo->setValueNotifyingHost (0.25f);
    EXPECT_NEAR (tempo->getValue(), 0.25f, 1.0e-6);
    juce::MemoryBlock state;
    plugin->getStateInformation (state);
    EXPECT_GT (state.getSize(), 48u);

    XCloseDisplay (display);
    plugin->releaseResources();
}
