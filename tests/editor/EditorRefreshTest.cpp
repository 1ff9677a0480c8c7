// The 24 Hz refresh: toggles, enables and texts follow the processor, the display copy follows
// what audio published, the slot buttons give way to a busy engine lock, and an album take that
// ended by itself is completed.
#include "editor/EditorTestSupport.h"

#include <condition_variable>
#include <thread>

using namespace editor_tests;

// Fixture with two ways to drive the editor's refresh: one audio block followed by a timer tick,
// or an engine change published under the lock.
class EditorRefresh : public EditorFixture
{
protected:
    // The block runs first so the timer tick reads what that block published.
    void tick()
    {
        testing_support::runSilentBlocks (*processor, 1);
        ed().timerCallback();
    }

    // Engine fields are changed directly here rather than through parameters, so the display is
    // republished in the same locked section for the next timerCallback to see it.
    template <typename Fn>
    void underLock (Fn&& fn)
    {
        const std::lock_guard<std::mutex> lock (processor->engineLock);
        fn (processor->engine);
        processor->publishDisplay (false);
    }
};

TEST_F (EditorRefresh, TogglesFollowTheProcessor)
{
    // Each case makes one change and names the button that must switch on; monitor off has no
    // button because it switches a toggle off, which is checked after the loop.
    struct Case
    {
        const char* what;
        std::function<void()> change;
        juce::Button* button;
    };
    // The changes build on one another and none is undone, so later cases run with the earlier
    // states still in place.
    const Case cases[] = {
        { "playing", [this] { underLock ([] (auto& e) { e.playing = true; }); }, &ed().playButton },
        { "recording", [this] { underLock ([] (auto& e) { e.recording = true; }); }, &ed().recordButton },
        { "reverse", [this] { processor->setParameter ("speed", -0.3f); }, &ed().reverseButton },
        { "monitor off", [this] { processor->setParameter ("monitor", 0.0f); }, nullptr },
        { "host sync", [this] { processor->setParameter ("hostSync", 1.0f); }, &ed().hostSyncButton },
        { "melody", [this] { processor->setParameter ("sequence", 1.0f); }, &ed().melodyButton },
        { "drums", [this] { processor->setParameter ("drumSequence", 1.0f); }, &ed().drumsButton },
        { "mute 3", [this] { processor->setParameter ("mute3", 1.0f); }, &ed().muteButtons[2] },
        { "solo 4", [this] { processor->setParameter ("solo4", 1.0f); }, &ed().soloButtons[3] },
        { "armed 4", [this] { underLock ([] (auto& e) { e.armedTrack = 3; }); }, &ed().trackButtons[3] },
    };

    // Monitoring starts on, which is why turning it off is its own case.
    EXPECT_TRUE (ed().monitorButton.getToggleState());
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        if (c.button != nullptr)
        {
            EXPECT_FALSE (c.button->getToggleState());
        }
        c.change();
        // One timer tick with no audio block is enough for parameters and for published engine
        // fields.
        ed().timerCallback();
        if (c.button != nullptr)
        {
            EXPECT_TRUE (c.button->getToggleState());
        }
    }
    // After all cases monitoring is off, arming moved away from track 1, and muting track 3 left
    // track 1 unmuted.
    EXPECT_FALSE (ed().monitorButton.getToggleState());
    EXPECT_FALSE (ed().trackButtons[0].getToggleState());
    EXPECT_FALSE (ed().muteButtons[0].getToggleState());
}

TEST_F (EditorRefresh, RecordingLocksWhatMustNotMoveUnderIt)
{
    // While recording: reverse is off, knob 0 is locked only on page 0, and of the edit buttons
    // only COPY (0) and PANIC, -> SAMPLER and IMPORT (7 to 9) stay enabled.
    const auto expectEnables = [this] (bool recording, int page)
    {
        SCOPED_TRACE (std::string (recording ? "recording" : "stopped") + " on page " + std::to_string (page));
        EXPECT_EQ (ed().reverseButton.isEnabled(), ! recording);
        EXPECT_EQ (ed().knobs[0].slider.isEnabled(), ! (recording && page == 0));
        for (int k = 1; k < 8; ++k)
            EXPECT_TRUE (ed().knobs[(size_t) k].slider.isEnabled());
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ (ed().editButtons[(size_t) i].isEnabled(), ! recording || i == 0 || i >= 7) << i;
    };

    expectEnables (false, 0);
    underLock ([] (auto& e) { e.recording = true; });
    ed().timerCallback();
    expectEnables (true, 0);

    // Switching pages re-evaluates knob 0 without another timer tick.
    click (ed().pageButtons[1]);
    expectEnables (true, 1);
    click (ed().pageButtons[0]);
    expectEnables (true, 0);

    underLock ([] (auto& e) { e.recording = false; });
    ed().timerCallback();
    expectEnables (false, 0);
}

TEST_F (EditorRefresh, PadNamesFollowTheDrumMode)
{
    const char* const synth[] = { "1   KICK", "2   SNARE", "3   CLOSED HAT", "4   CLAP",
                                  "5   LOW KICK", "6   RIM SNARE", "7   OPEN HAT", "8   DUST CLAP" };
    // Drum mode 2 names the kit's sounds; pads 3 and 7 keep the same names in both sets.
    const char* const kit[] = { "1   CIRCUIT KICK", "2   BERG SNARE", "3   CLOSED HAT", "4   COPPER CLAP",
                                "5   BACKROOM KICK", "6   MOLECULE PERC", "7   OPEN HAT", "8   CINCH CYMBAL" };
    struct Case
    {
        float drumMode;
        const char* const* names;
    };
    // Kit, synth, kit, synth: each switch back must restore the names, and modes 0 and 1 both give
    // the synth names.
    for (const auto c : { Case { 2.0f, kit }, Case { 1.0f, synth }, Case { 2.0f, kit }, Case { 0.0f, synth } })
    {
        SCOPED_TRACE (c.drumMode);
        processor->setParameter ("drumMode", c.drumMode);
        ed().timerCallback();
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ (ed().padButtons[(size_t) i].getButtonText(), c.names[i]);
    }
}

TEST_F (EditorRefresh, TheStepGridShowsTheBankTheProcessorHolds)
{
    // Bank 3 covers steps 48 to 63, so every write here lands in the bank shown below.
    underLock ([] (auto& e)
    {
        for (int s = 0; s < 16; ++s)
        {
            // Notes climb by three semitones per step, so step 4 gets 36 + 12 = 48, named C3
            // below.
            e.melodyNote[(size_t) (48 + s)] = 36 + 3 * s;
            // Melody steps are on every third step, and drum row 7 (shown as grid row 8) on every
            // fifth.
            e.melodyOn[(size_t) (48 + s)] = s % 3 == 0;
            e.drumSteps[7][(size_t) (48 + s)] = s % 5 == 0;
        }
    });

    // A seqBank of 3 selects bank 3, combo id 4 since ids start at 1, and the range 3 * 16 + 1 =
    // 49 to 64.
    processor->setParameter ("seqBank", 3.0f);
    ed().timerCallback();
    EXPECT_EQ (ed().stepBank, 3);
    EXPECT_EQ (ed().bankBox.getSelectedId(), 4);
    EXPECT_EQ (ed().bankBox.getText(), "49 - 64");

    const char* const names[] = { "C2", "D#2", "F#2", "A2", "C3", "D#3", "F#3", "A3",
                                  "C4", "D#4", "F#4", "A4", "C5", "D#5", "F#5", "A5" };
    for (int s = 0; s < 16; ++s)
    {
        SCOPED_TRACE (s);
        EXPECT_EQ (ed().stepButtons[0][(size_t) s].getButtonText(), names[s]);
        EXPECT_EQ (ed().stepButtons[0][(size_t) s].getToggleState(), s % 3 == 0);
        EXPECT_EQ (ed().stepButtons[8][(size_t) s].getToggleState(), s % 5 == 0);
    }

    // Out-of-range bank values are held to the eight banks.
    processor->setParameter ("seqBank", 7.0f);
    ed().timerCallback();
    // A value of 7 reads as the last bank, covering 7 * 16 + 1 = 113 to 128.
    EXPECT_EQ (ed().stepBank, 7);
    EXPECT_EQ (ed().bankBox.getText(), "113 - 128");
}

// The editor's display copy must match the processor's published display field by field.
TEST_F (EditorRefresh, TheDisplayCopyFollowsWhatAudioPublished)
{
    // Only track 2 gets audio on tape, so its overview has content and track 0's stays empty.
    putOnTape (*processor, 2, 48000, 0.6f);
    processor->setParameter ("tempo", 133.0f);
    processor->setParameter ("monitor", 1.0f);
    // Play state, arming and selection are set directly on the engine and must reach the snapshot
    // unchanged.
    underLock ([] (auto& e) { e.playing = true; e.armedTrack = 2; e.selectionStart = 10; e.selectionEnd = 900; });

    // A loud input through monitoring fills the meters and the scope.
    juce::MidiBuffer midi;
    // Forty blocks of 512 frames of steady input while playing carry the position past 40 * 512 -
    // 1 frames and give the meters and scope a signal.
    for (int b = 0; b < 40; ++b)
    {
        auto block = testing_support::constantBlock (512, 0.5f, -0.5f);
        processor->processBlock (block, midi);
    }
    // The refresh copies the processor's status text into the editor's status line.
    processor->statusText = "from the processor";
    ed().timerCallback();

    const auto& s = ed().snapshot;
    EXPECT_TRUE (s.playing.load());
    EXPECT_EQ (s.armedTrack.load(), 2);
    EXPECT_EQ (s.selectionStart.load(), 10);
    EXPECT_EQ (s.selectionEnd.load(), 900);
    EXPECT_GT (s.position.load(), 40.0 * 512 - 1.0);
    EXPECT_DOUBLE_EQ (s.sampleRate.load(), 48000.0);
    EXPECT_NEAR (s.tempo.load(), 133.0, 1.0e-3);
    EXPECT_GT (s.peakLeft.load(), 0.0f);
    EXPECT_EQ (ed().statusLine, "from the processor");

    float scopeEnergy = 0.0f, tapeOverview = 0.0f, emptyOverview = 0.0f;
    for (auto& v : s.scope)
        scopeEnergy += std::abs (v.load());
    for (auto& v : s.overview[2])
        tapeOverview = std::max (tapeOverview, v.load());
    for (auto& v : s.overview[0])
        emptyOverview = std::max (emptyOverview, v.load());
    EXPECT_GT (scopeEnergy, 0.0f);
    EXPECT_GT (tapeOverview, 0.3f);
    EXPECT_EQ (emptyOverview, 0.0f);

    // Every field is the one the processor published, not a neighbour's.
    for (size_t i = 0; i < s.scope.size(); ++i)
        ASSERT_EQ (s.scope[i].load(), processor->display.scope[i].load()) << i;
    // Compares all four overview rows column by column, so any shift between rows or columns
    // shows.
    for (size_t r = 0; r < 4; ++r)
        for (size_t c = 0; c < DisplaySnapshot::overviewColumns; ++c)
            ASSERT_EQ (s.overview[r][c].load(), processor->display.overview[r][c].load()) << r << " " << c;
}

// While another thread holds the engine lock, a refresh must still update everything but the slot
// buttons and must not wait for the lock.
TEST_F (EditorRefresh, ABusyEngineLockSkipsOnlyTheSlotButtons)
{
    // Before the lock is taken, slot 0 shows as the active one.
    ed().timerCallback();
    ASSERT_TRUE (ed().slotButtons[0].getToggleState());

    // Another thread holds the lock (as a long message-thread operation or a host call would).
    std::mutex m;
    std::condition_variable cv;
    bool held = false, release = false, releasedByTimeout = false;
    // Holds the engine lock until released; wait_for returns false on a timeout, which marks
    // releasedByTimeout.
    std::thread holder ([&]
    {
        const std::lock_guard<std::mutex> engine (processor->engineLock);
        std::unique_lock<std::mutex> lock (m);
        held = true;
        cv.notify_all();
        // A refresh that waited for the lock would never come back; give up after a while instead.
        releasedByTimeout = ! cv.wait_for (lock, std::chrono::seconds (20), [&] { return release; });
    });
    {
        // The main thread waits until the lock is surely held before refreshing.
        std::unique_lock<std::mutex> lock (m);
        cv.wait (lock, [&] { return held; });
    }

    // Slot changes can only be seen through the engine lock, while the parameter and status
    // changes can be seen without it.
    processor->activeSlot = 5;
    processor->slots[5].name = "Held";
    processor->slots[5].data.append ("x", 1);
    processor->setParameter ("drumMode", 2.0f);
    processor->setParameter ("hostSync", 1.0f);
    processor->statusText = "while locked";
    ed().timerCallback();

    // Everything but the slots refreshed.
    EXPECT_EQ (ed().padButtons[0].getButtonText(), "1   CIRCUIT KICK");
    EXPECT_TRUE (ed().hostSyncButton.getToggleState());
    EXPECT_EQ (ed().statusLine, "while locked");
    // The slot buttons keep their state from before the lock was taken.
    EXPECT_TRUE (ed().slotButtons[0].getToggleState());
    EXPECT_FALSE (ed().slotButtons[5].getToggleState());
    EXPECT_EQ (ed().slotButtons[5].getTooltip(), "Empty slot");

    {
        // Release is set under the handshake mutex so the holder's predicate sees it.
        const std::lock_guard<std::mutex> lock (m);
        release = true;
    }
    cv.notify_all();
    holder.join();
    EXPECT_FALSE (releasedByTimeout) << "the refresh waited for the engine lock";

    ed().timerCallback();
    // With the lock free, the next refresh moves the active slot to 5 and shows its name as the
    // tooltip.
    EXPECT_FALSE (ed().slotButtons[0].getToggleState());
    EXPECT_TRUE (ed().slotButtons[5].getToggleState());
    EXPECT_EQ (ed().slotButtons[5].getTooltip(), "Held");
}

TEST_F (EditorRefresh, AnAlbumTakeThatEndedByItselfIsCompleted)
{
    struct Case
    {
        const char* what;
        int side;
        std::function<void (TapeProcessor&)> endTake;
        const char* status;
    };
    // One take is ended by filling it to 10 frames short of its limit, the other by halting the
    // writer so the capture ring overflows.
    const Case cases[] = {
        { "time limit", 0,
          [] (TapeProcessor& p) { p.albumCapture.framesCaptured.store (p.albumCapture.maxFrames - 10); },
          "Album take saved locally. Export WAV to keep a portable copy." },
        { "stalled disk", 1, [] (TapeProcessor& p) { p.albumRecorder->holdWriter.store (true); },
          "Album stopped: storage could not keep up. Captured prefix kept." },
    };

    // The album controls are on the last page.
    click (ed().pageButtons[6]);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Side box ids are side + 1.
        ed().sideBox.setSelectedId (c.side + 1, juce::sendNotificationSync);
        click (ed().albumRecordButton);
        EXPECT_EQ (status (*processor), "Album recording: live master output");
        EXPECT_EQ (processor->albumRecorder->activeSide.load(), c.side);

        // While a take runs, RECORD stays lit but disabled, STOP is enabled, and the side cannot
        // change.
        tick();
        EXPECT_FALSE (ed().albumRecordButton.isEnabled());
        EXPECT_TRUE (ed().albumRecordButton.getToggleState());
        EXPECT_TRUE (ed().albumStopButton.isEnabled());
        EXPECT_FALSE (ed().sideBox.isEnabled());

        c.endTake (*processor);
        testing_support::runSilentBlocks (*processor, 40); // 20480 frames: past the limit, or more than the ring holds
        // Audio has stopped capturing, but the side stays active until the editor's refresh
        // completes the take.
        ASSERT_FALSE (processor->albumCapture.capturing.load());
        ASSERT_EQ (processor->albumRecorder->activeSide.load(), c.side);

        // This refresh finishes the take: the side is cleared, the status set, and the controls
        // restored.
        ed().timerCallback();
        EXPECT_EQ (processor->albumRecorder->activeSide.load(), -1);
        EXPECT_EQ (status (*processor), c.status);
        EXPECT_TRUE (ed().albumRecordButton.isEnabled());
        EXPECT_FALSE (ed().albumRecordButton.getToggleState());
        EXPECT_FALSE (ed().albumStopButton.isEnabled());
        EXPECT_TRUE (ed().sideBox.isEnabled());
        // Either way the take keeps what was captured.
        EXPECT_GT (processor->albumRecorder->takeSeconds (c.side), 0.0);
    }
}

// STOP finishes a take on the chosen second side and leaves the first side empty.
TEST_F (EditorRefresh, StopEndsAnAlbumTakeOnTheChosenSide)
{
    click (ed().pageButtons[6]);
    ed().sideBox.setSelectedId (2, juce::sendNotificationSync);
    click (ed().albumRecordButton);

    // A second at 48 kHz, fed no faster than the writer drains it, as a real-time host would.
    auto& capture = processor->albumCapture;
    // Feeds 94 blocks two at a time, after each pair waiting up to 20 seconds for the writer to
    // drain the ring, so nothing overflows.
    for (int fed = 0; fed < 94; fed += 2)
    {
        testing_support::runSilentBlocks (*processor, 2);
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + 20000.0;
        while (capture.readIndex.load() != capture.writeIndex.load() && juce::Time::getMillisecondCounterHiRes() < deadline)
            std::this_thread::yield();
    }
    ASSERT_FALSE (capture.overflow.load());
    // STOP only becomes enabled after a refresh has seen the take running.
    ed().timerCallback(); // STOP is enabled by the refresh that sees the take running
    click (ed().albumStopButton);
    EXPECT_EQ (status (*processor), "Album take saved locally. Export WAV to keep a portable copy.");
    // The take's length is 94 * 512 / 48000, about 1.003 seconds.
    EXPECT_NEAR (processor->albumRecorder->takeSeconds (1), 94.0 * 512 / 48000.0, 1.0e-6);
    EXPECT_EQ (processor->albumRecorder->takeSeconds (0), 0.0);
    // Once the take is stopped, the next refresh disables STOP again.
    ed().timerCallback();
    EXPECT_FALSE (ed().albumStopButton.isEnabled());
}
