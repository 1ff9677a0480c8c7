// The DEMO button and the standalone app's first start.
#include "processor/TapeOpsSupport.h"

#include <gtest/gtest.h>

using namespace tape_ops;

// The demo sets the name, a sixteen-bar loop and tempo 112 together. It fills every track to the
// loop end and leaves the transport stopped, so the user starts playback from the status prompt.
TEST (DemoTape, LoadsNeonTransitOntoAnEmptyTape)
{
    auto p = makeTapeProcessor (48000.0);
    p->startDemo();

    EXPECT_EQ (status (*p), "Neon Transit / 16 bars. Press Play.");
    EXPECT_EQ (p->projectName, "Neon Transit");
    EXPECT_EQ (p->loopBars, 16);
    EXPECT_EQ (p->value ("tempo"), 112.0f);
    EXPECT_FALSE (p->engine.playing); // the transport is not started
    EXPECT_EQ (p->engine.loopStart, 0);
    EXPECT_EQ (p->engine.loopEnd, 1645714);
    // Each track's recorded length equals the loop end, so no track is shorter than the loop the
    // demo sets.
    for (const auto used : p->engine.trackLength)
        EXPECT_EQ (used, 1645714);
    EXPECT_GT (p->display.overview[2][10].load(), 0.0f); // the tape view is refreshed in full

    // The loop is exactly the sixteen bars the transport would make at the new tempo.
    testing_support::runSilentBlocks (*p, 1, blockSize);
    // The engine's tempo is read after one processed block, by which point the parameter value of
    // 112 has reached it.
    EXPECT_EQ (p->engine.tempo, 112.0);
    // Setting the bar count again makes the transport compute the loop end itself; matching the
    // demo's value shows the demo did not use a length of its own.
    p->setLoopBars (16);
    EXPECT_EQ (p->engine.loopEnd, 1645714);
}

// One recorded frame on any of the four tracks is enough to refuse the demo, so each track is
// tried on its own fresh processor.
TEST (DemoTape, RefusedOnATapeWithOneRecordedFrame)
{
    for (int track = 0; track < 4; ++track)
    {
        SCOPED_TRACE (track);
        auto p = makeTapeProcessor();
        // One frame of 0.5 on this track only, which gives trackLength 1 and left[0] of 0.5 below.
        putOnTape (*p, track, 1, 0.5f);
        const auto loopEnd = p->engine.loopEnd;

        p->startDemo();

        EXPECT_EQ (status (*p), "Demo only loads onto an empty tape. Save your work, then New.");
        EXPECT_EQ (p->projectName, "Untitled");
        EXPECT_EQ (p->value ("tempo"), 120.0f);
        EXPECT_EQ (p->loopBars, 8);
        // The loop end, name, tempo 120 and 8 bars all keep the fresh processor's values, so a
        // refusal changes nothing on the tape or transport.
        EXPECT_EQ (p->engine.loopEnd, loopEnd);
        EXPECT_EQ (p->engine.trackLength[(std::size_t) track], 1);
        EXPECT_EQ (p->engine.tracks[(std::size_t) track].left[0], 0.5f);
        // A frame far past the recorded one, on the next track, stays silent, so no demo audio was
        // written alongside the refusal.
        EXPECT_EQ (p->engine.tracks[(std::size_t) ((track + 1) % 4)].left[1000], 0.0f);
    }
}

TEST (DemoTape, UndoAfterTheDemoReportsTheUndoStateFromBefore)
{
    struct UndoCase
    {
        const char* what;
        std::function<void (TapeProcessor&)> before;
        const char* undoStatus;
    };

    // After New there is nothing to undo, and the demo keeps it that way. A clear of the empty
    // tape leaves an undo step that survives the demo.
    const UndoCase cases[] = {
        { "New, then DEMO", [] (TapeProcessor& p) { putOnTape (p, 0, 100, 0.5f); p.edit (4); p.newProject(); },
          "Nothing to undo" },
        { "a clear of the empty tape", [] (TapeProcessor& p) { p.edit (4); }, "Vuda edit undone / redone" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto p = makeTapeProcessor();
        c.before (*p);
        p->startDemo();
        // The ASSERT ends this case if the demo was refused, since the undo status would then say
        // nothing about the demo.
        ASSERT_EQ (p->projectName, "Neon Transit");
        p->edit (5);
        EXPECT_EQ (status (*p), c.undoStatus);
    }
}

TEST (DemoTape, OnlyTheStandaloneAppLoadsItByItselfAtTheFirstPrepare)
{
    struct StartCase
    {
        const char* what;
        juce::AudioProcessor::WrapperType wrapper;
        bool withHostState;
        bool expectDemo;
    };

    const StartCase cases[] = {
        { "standalone app", juce::AudioProcessor::wrapperType_Standalone, false, true },
        { "VST3 in a host", juce::AudioProcessor::wrapperType_VST3, false, false },
        { "no wrapper, as in these tests", juce::AudioProcessor::wrapperType_Undefined, false, false },
        { "standalone app with state handed over", juce::AudioProcessor::wrapperType_Standalone, true, false },
    };

    juce::MemoryBlock hostState;
    makeTapeProcessor()->getStateInformation (hostState);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The wrapper type is read when the processor is constructed. It is reset right after, so
        // processors made later in this test process have no wrapper.
        juce::AudioProcessor::setTypeOfNextNewPlugin (c.wrapper);
        auto p = std::make_unique<TapeProcessor>();
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);

        // This models a host restoring a saved session before the first prepare, which must stop
        // the standalone app from loading the demo.
        if (c.withHostState)
            p->setStateInformation (hostState.getData(), (int) hostState.getSize());

        p->setRateAndBufferSizeDetails (8000.0, blockSize);
        p->prepareToPlay (8000.0, blockSize);
        EXPECT_EQ (p->projectName == "Neon Transit", c.expectDemo);
        EXPECT_EQ (p->engine.trackLength[0] > 0, c.expectDemo);

        // A later prepare (a new rate or block size) keeps what is there and never loads it again.
        {
            const std::lock_guard<std::mutex> lock (p->engineLock);
            p->projectName = "Kept";
        }
        // Even in the standalone case, where the demo loaded at the first prepare, the name "Kept"
        // shows the second prepare did not load it again.
        p->prepareToPlay (8000.0, blockSize);
        EXPECT_NE (p->projectName, "Neon Transit");
    }
}
