// The window's own mouse handling and painting, through the real editor: presses and drags on
// the tape view, the SKETCH pitch path, the step grid giving way to it, and painting that never
// waits for the engine.
#include "editor/EditorTestSupport.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>

using namespace editor_tests;

namespace
{
juce::MouseEvent mouseAt (juce::Component& target, juce::Point<int> p, juce::Point<int> downAt, bool dragged)
{
    const auto now = juce::Time::getCurrentTime();
    return { juce::Desktop::getInstance().getMainMouseSource(), p.toFloat(), juce::ModifierKeys(),
             juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &target, &target, now,
             downAt.toFloat(), now, 1, dragged };
}

class EditorMouse : public EditorFixture
{
protected:
    void press (int x, int y)
    {
        anchor = { x, y };
        ed().mouseDown (mouseAt (ed(), anchor, anchor, false));
    }

    void drag (int x, int y)
    {
        ed().mouseDrag (mouseAt (ed(), { x, y }, anchor, true));
    }

    // Audio runs one block, and the refresh that follows sees what it published.
    void refresh()
    {
        testing_support::runSilentBlocks (*processor, 1);
        ed().timerCallback();
    }

    int loopEnd()
    {
        const std::lock_guard<std::mutex> lock (processor->engineLock);
        return processor->engine.loopEnd;
    }

    struct Head
    {
        int armed, start, end;
        double position;
    };

    Head head()
    {
        const std::lock_guard<std::mutex> lock (processor->engineLock);
        const auto& e = processor->engine;
        return { e.armedTrack, e.selectionStart, e.selectionEnd, e.position };
    }

    // Paints the whole window the way the host would ask it to.
    juce::Image paintWindow()
    {
        juce::Image image (juce::Image::RGB, ed().getWidth(), ed().getHeight(), true);
        juce::Graphics g (image);
        ed().paintEntireComponent (g, false);
        return image;
    }

    bool stepGridVisible()
    {
        int shown = 0;
        for (auto& row : ed().stepButtons)
            for (auto& b : row)
                shown += b.isVisible() ? 1 : 0;
        EXPECT_TRUE (shown == 0 || shown == 144) << shown << " of the 144 step buttons shown";
        return shown == 144;
    }

    juce::Point<int> anchor;
};
} // namespace

TEST_F (EditorMouse, PressesOnTheTapeViewArmAndSeek)
{
    processor->setLoopBars (8);
    refresh();
    const int L = loopEnd();
    ASSERT_GT (L, 1000);

    struct Case
    {
        int x, y;
        int track;
        int frame;
    };
    const Case cases[] = {
        { 208, 256, 0, 0 },
        { 911, 300, 0, (int) (703.0 / 704.0 * L) },   // the right edge never reaches L
        { 560, 316, 0, (int) (352.0 / 704.0 * L) },   // the gap below lane 1 arms lane 1
        { 300, 380, 1, (int) (92.0 / 704.0 * L) },
        { 400, 420, 2, (int) (192.0 / 704.0 * L) },
        { 700, 507, 3, (int) (492.0 / 704.0 * L) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("press at " + juce::String (c.x) + ", " + juce::String (c.y));
        press (c.x, c.y);
        const auto h = head();
        EXPECT_EQ (h.armed, c.track);
        EXPECT_EQ ((int) h.position, c.frame);
        EXPECT_LT (h.position, (double) L);
        EXPECT_TRUE (ed().tapeDragActive);
        refresh();
        EXPECT_EQ (ed().snapshot.armedTrack.load(), c.track) << "the press was published";
    }

    // Outside the view, and on another page, a press changes nothing and ends any drag.
    press (600, 300);
    const auto before = head();
    for (auto p : { juce::Point<int> (207, 300), juce::Point<int> (912, 300), juce::Point<int> (600, 255), juce::Point<int> (600, 508) })
    {
        press (p.x, p.y);
        EXPECT_FALSE (ed().tapeDragActive);
        EXPECT_EQ (head().position, before.position);
    }
    ed().setPage (TapeEditor::mixPage);
    press (600, 400);
    EXPECT_EQ (head().position, before.position);
    EXPECT_EQ (head().armed, before.armed);
}

TEST_F (EditorMouse, DragsSelectFromTheAnchorEitherWay)
{
    processor->setLoopBars (8);
    refresh();
    const int L = loopEnd();
    const auto frameAt = [L] (int x) { return (int) ((double) (x - 208) / 704.0 * L); };

    press (600, 300);
    const int anchorFrame = frameAt (600);

    drag (400, 300);
    EXPECT_EQ (head().start, frameAt (400));
    EXPECT_EQ (head().end, anchorFrame);

    drag (800, 300);   // back over the anchor: the ends swap
    EXPECT_EQ (head().start, anchorFrame);
    EXPECT_EQ (head().end, frameAt (800));

    drag (2000, 300);  // beyond the view a selection may end at L
    EXPECT_EQ (head().end, L);
    EXPECT_EQ ((int) head().position, anchorFrame) << "the head stays where the press put it";

    // A click clears the selection and moves the head, even while the tape runs.
    processor->togglePlay();
    press (300, 300);
    EXPECT_EQ (head().start, 0);
    EXPECT_EQ (head().end, 0);
    EXPECT_EQ ((int) head().position, frameAt (300));
    processor->togglePlay();

    // A drag that did not start on the tape view selects nothing.
    press (100, 100);
    drag (500, 300);
    EXPECT_EQ (head().end, 0);
}

TEST_F (EditorMouse, WhileRecordingTheTapeViewIgnoresTheMouse)
{
    processor->setLoopBars (8);
    press (500, 300);
    drag (700, 300);
    processor->toggleRecord();
    refresh();
    ASSERT_TRUE (ed().snapshot.recording.load());

    const auto before = head();
    press (300, 450);
    drag (800, 450);
    const auto after = head();
    EXPECT_EQ (after.armed, before.armed);
    EXPECT_EQ (after.start, before.start);
    EXPECT_EQ (after.end, before.end);
    EXPECT_FALSE (ed().tapeDragActive);
    processor->toggleRecord();
}

TEST_F (EditorMouse, SketchDragWritesAPitchPathAndHidesTheGrid)
{
    ed().setPage (TapeEditor::sequencePage);
    processor->setParameter ("seqLength", 16.0f);
    processor->setParameter ("seqType", 4.0f);

    // The sweep from the bottom left to the top right, one mouse move per pixel.
    press (60, 495);
    for (int x = 61; x <= 1210; ++x)
        drag (x, 495 - (int) std::lround ((x - 60) * 220.0 / 1150.0));

    EXPECT_EQ (processor->value ("seqLength"), 128.0f);
    {
        const std::lock_guard<std::mutex> lock (processor->engineLock);
        const auto& e = processor->engine;
        EXPECT_EQ (e.melodyNote[0], 36);
        EXPECT_EQ (e.melodyNote[127], 84);
        for (size_t k = 0; k < 128; ++k)
        {
            EXPECT_TRUE (e.melodyOn[k]) << "step " << k;
            if (k > 0)
            {
                EXPECT_GE (e.melodyNote[k], e.melodyNote[k - 1]) << "step " << k;
            }
        }
    }

    refresh();
    paintWindow();
    EXPECT_FALSE (stepGridVisible()) << "the pitch path takes the grid's place";

    // Presses outside the band write nothing.
    const auto notesNow = [this]
    {
        const std::lock_guard<std::mutex> lock (processor->engineLock);
        return processor->engine.melodyNote;
    };
    const auto written = notesNow();
    for (int y : { 269, 506 })
    {
        press (600, y);
        drag (900, y);
    }
    EXPECT_EQ (notesNow(), written);

    processor->setParameter ("seqType", 0.0f);
    refresh();
    paintWindow();
    EXPECT_TRUE (stepGridVisible()) << "other sequencer types show the grid again";

    // Outside SKETCH the band is the grid's: a press there writes no note.
    int noteBefore;
    {
        const std::lock_guard<std::mutex> lock (processor->engineLock);
        noteBefore = processor->engine.melodyNote[64];
    }
    press (60 + 1150 * 64 / 127, 300);
    const std::lock_guard<std::mutex> lock (processor->engineLock);
    EXPECT_EQ (processor->engine.melodyNote[64], noteBefore);
}

TEST_F (EditorMouse, PaintingNeverWaitsForTheEngine)
{
    // Hold the engine lock on another thread for as long as painting takes; if painting asked
    // for it, the holder gives up after a while and the test fails instead of hanging.
    std::mutex m;
    std::condition_variable cv;
    bool held = false, painted = false;
    std::atomic<bool> gaveUp { false };

    std::thread holder ([&]
    {
        const std::lock_guard<std::mutex> engine (processor->engineLock);
        std::unique_lock<std::mutex> lock (m);
        held = true;
        cv.notify_all();
        if (! cv.wait_for (lock, std::chrono::seconds (60), [&] { return painted; }))
            gaveUp = true;
    });

    {
        std::unique_lock<std::mutex> lock (m);
        cv.wait (lock, [&] { return held; });
    }

    for (bool light : { false, true })
    {
        ed().lookAndFeel.light = light;
        ed().lookAndFeel.refresh();
        for (int page = 0; page < TapeEditor::numPages; ++page)
        {
            ed().page = page;   // the page itself, without setPage's rebinding
            const auto image = paintWindow();
            EXPECT_FALSE (gaveUp.load()) << "page " << page;
            EXPECT_NE (image.getPixelAt (640, 30), image.getPixelAt (640, 400)) << "page " << page << " painted nothing";
        }
    }

    {
        const std::lock_guard<std::mutex> lock (m);
        painted = true;
    }
    cv.notify_all();
    holder.join();
    EXPECT_FALSE (gaveUp.load());
}
