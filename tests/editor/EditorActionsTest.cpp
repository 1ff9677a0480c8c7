// The window's controls driven the way a user drives them (clicks delivered as messages, key
// presses, box choices) and what each one does to the instrument.
#include "editor/EditorTestSupport.h"

#include <cstring>

using namespace editor_tests;

namespace
{
// Runs fn on the engine while holding engineLock, so the test reads and writes engine fields
// without racing the audio path. It returns whatever fn returns.
template <typename Fn>
auto withEngine (TapeProcessor& p, Fn&& fn)
{
    const std::lock_guard<std::mutex> lock (p.engineLock);
    return fn (p.engine);
}

// Searches the desktop from the last-added component down and returns the first AlertWindow, or
// nullptr when none is open.
juce::AlertWindow* openAlert()
{
    for (int i = juce::Desktop::getInstance().getNumComponents(); --i >= 0;)
        if (auto* alert = dynamic_cast<juce::AlertWindow*> (juce::Desktop::getInstance().getComponent (i)))
            return alert;
    return nullptr;
}

// Presses the named button, then pumps messages until the alert has gone. A final flush lets any
// callback the answer posted run before the caller checks its effect. Without an open alert, the
// assertion ends the helper early.
void answer (const juce::String& buttonText)
{
    auto* alert = openAlert();
    ASSERT_NE (alert, nullptr);
    alert->triggerButtonClick (buttonText);
    pumpUntil ([] { return openAlert() == nullptr; });
    flushMessages();
}
} // namespace

class EditorActions : public EditorFixture
{
protected:
    // Audio runs one block, and the refresh that follows sees what it published.
    void tick()
    {
        // The refresh is called directly rather than waiting for the editor's timer, so the
        // buttons reflect the block just run.
        testing_support::runSilentBlocks (*processor, 1);
        ed().timerCallback();
    }

    void startRecording()
    {
        // The editor's snapshot only shows recording once a block has run and the refresh has read
        // it, so this checks the whole path from click to display.
        click (ed().recordButton);
        tick();
        ASSERT_TRUE (ed().snapshot.recording.load());
    }
};

TEST_F (EditorActions, TransportButtons)
{
    // Play is a toggle: the first click starts the tape and the second, further down, stops it.
    click (ed().playButton);
    EXPECT_TRUE (withEngine (*processor, [] (auto& e) { return e.playing; }));
    EXPECT_EQ (status (*processor), "Playing tape");

    // Twenty blocks are enough to move the playhead off zero, so that the rewind has something to
    // undo.
    testing_support::runSilentBlocks (*processor, 20);
    EXPECT_GT (withEngine (*processor, [] (auto& e) { return e.position; }), 0.0);
    click (ed().rewindButton);
    EXPECT_EQ (withEngine (*processor, [] (auto& e) { return e.position; }), 0.0);

    click (ed().playButton);
    EXPECT_FALSE (withEngine (*processor, [] (auto& e) { return e.playing; }));
    EXPECT_EQ (status (*processor), "Stopped");

    // Recording also sets the tape playing.
    click (ed().recordButton);
    EXPECT_TRUE (withEngine (*processor, [] (auto& e) { return e.recording && e.playing; }));
    EXPECT_EQ (status (*processor), "Recording / overdub on Track 1");
    click (ed().recordButton);
    EXPECT_FALSE (withEngine (*processor, [] (auto& e) { return e.recording; }));
}

TEST_F (EditorActions, ReverseSetsTheOppositeDirectionAtUnitSpeed)
{
    struct Case
    {
        float before, after;
    };
    // Whatever the speed, REVERSE gives the opposite direction at magnitude 1. Speed 0 counts as
    // forward, so it becomes -1.
    for (const auto c : { Case { 0.5f, -1.0f }, Case { -0.5f, 1.0f }, Case { 1.0f, -1.0f }, Case { -2.0f, 1.0f }, Case { 0.0f, -1.0f } })
    {
        SCOPED_TRACE (c.before);
        processor->setParameter ("speed", c.before);
        click (ed().reverseButton);
        EXPECT_FLOAT_EQ (processor->value ("speed"), c.after);
        // The button's toggle state only follows the parameter once the refresh has run.
        ed().timerCallback();
        EXPECT_EQ (ed().reverseButton.getToggleState(), c.after < 0.0f);
    }

    // Recording holds the tape at normal speed; REVERSE is off limits until it stops.
    startRecording();
    EXPECT_FALSE (ed().reverseButton.isEnabled());
    // The click on the disabled button is ignored, so speed stays at the 1.0 that recording holds
    // it to.
    click (ed().reverseButton);
    EXPECT_FLOAT_EQ (processor->value ("speed"), 1.0f);
}

TEST_F (EditorActions, ToggleButtonsFlipTheirParameter)
{
    struct Case
    {
        juce::Button* button;
        const char* id;
    };
    const Case cases[] = { { &ed().monitorButton, "monitor" }, { &ed().hostSyncButton, "hostSync" },
                           { &ed().melodyButton, "sequence" }, { &ed().drumsButton, "drumSequence" },
                           { &ed().muteButtons[0], "mute1" }, { &ed().muteButtons[3], "mute4" },
                           { &ed().soloButtons[1], "solo2" }, { &ed().soloButtons[2], "solo3" } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        // The starting state is read rather than assumed. Two clicks must flip the parameter and
        // then bring it back to where it started.
        const auto before = processor->value (c.id) > 0.5f;
        for (int round = 1; round <= 2; ++round)
        {
            click (*c.button);
            const auto expectOn = round == 1 ? ! before : before;
            EXPECT_EQ (processor->value (c.id) > 0.5f, expectOn);
            ed().timerCallback();
            EXPECT_EQ (c.button->getToggleState(), expectOn);
        }
    }

    // Only this button's parameter moved.
    EXPECT_FLOAT_EQ (processor->value ("mute2"), 0.0f);
    EXPECT_FLOAT_EQ (processor->value ("solo1"), 0.0f);
}

TEST_F (EditorActions, TrackArmIsRefusedWhileRecording)
{
    // Button index 2 arms track index 2. After a refresh, only that one of the four buttons is
    // lit.
    click (ed().trackButtons[2]);
    EXPECT_EQ (withEngine (*processor, [] (auto& e) { return e.armedTrack; }), 2);
    ed().timerCallback();
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (ed().trackButtons[(size_t) i].getToggleState(), i == 2);

    startRecording();
    // The refused arm changes neither the armed track nor the recording; it only sets a status
    // message.
    click (ed().trackButtons[0]);
    EXPECT_EQ (withEngine (*processor, [] (auto& e) { return e.armedTrack; }), 2);
    EXPECT_EQ (status (*processor), "Stop recording before changing the armed track.");
    EXPECT_TRUE (withEngine (*processor, [] (auto& e) { return e.recording; }));
}

TEST_F (EditorActions, EditButtonsRunTheEditOfTheirNumber)
{
    // Track index 0 gets 48000 frames, so that cut, paste, reverse, bounce and the sampler copy
    // have audio to work on.
    putOnTape (*processor, 0, 48000, 0.25f);
    struct Case
    {
        int button;
        const char* status;
    };
    const Case cases[] = {
        { 0, "Selection copied" },
        { 1, "Selection cut; Undo available" },
        { 2, "Pasted at playhead" },
        { 3, "Selection reversed" },
        { 4, "Selection cleared; Undo available" },
        { 5, "Vuda edit undone / redone" },
        { 6, "Mix bounced to T4. Solo T4 to hear the bounce alone." },
        { 7, "All notes and effect tails cleared" },
        { 8, "Vuda selection copied to sampler. Play it from C4." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.button);
        // Each edit starts from the same selection, frames 100 to 4000, whatever the previous edit
        // left behind.
        withEngine (*processor, [] (auto& e) { e.selectionStart = 100; e.selectionEnd = 4000; return 0; });
        click (ed().editButtons[(size_t) c.button]);
        EXPECT_EQ (status (*processor), c.status);
    }
    // Button 8 copied the track 1 selection into the sampler, and the sample is named after it.
    EXPECT_EQ (processor->sampleName, "Track 1 selection");

    // IMPORT opens the tape import chooser.
    click (ed().editButtons[9]);
    EXPECT_EQ (ed().chooserKind, 7);
    EXPECT_NE (ed().chooser, nullptr);
}

TEST_F (EditorActions, EditsThatChangeTapeAreDisabledWhileRecording)
{
    startRecording();
    const juce::String recordingStatus = status (*processor);

    // While recording, only COPY (0), PANIC (7), -> SAMPLER (8) and IMPORT (9) stay enabled;
    // buttons 1 to 6 do not.
    const bool enabledWhileRecording[] = { true, false, false, false, false, false, false, true, true, true };
    for (int i = 0; i < 10; ++i)
    {
        SCOPED_TRACE (ed().editButtons[(size_t) i].getButtonText().toStdString());
        EXPECT_EQ (ed().editButtons[(size_t) i].isEnabled(), enabledWhileRecording[i]);
    }

    // A disabled button ignores the click; an enabled one still asks, and the edit refuses.
    click (ed().editButtons[1]);
    EXPECT_EQ (status (*processor), recordingStatus);
    click (ed().editButtons[0]);
    EXPECT_EQ (status (*processor), "Stop recording before editing tape.");

    // Stopping the recording and refreshing enables all ten edit buttons again.
    click (ed().recordButton);
    tick();
    for (auto& b : ed().editButtons)
        EXPECT_TRUE (b.isEnabled());
}

TEST_F (EditorActions, PadsStartTheirVoiceAndTheClosedHatChokesOnlyInKitMode)
{
    for (int pad = 0; pad < 8; ++pad)
    {
        SCOPED_TRACE (pad);
        // Every pad click starts its voice at time 0 with velocity 0.9.
        click (ed().padButtons[(size_t) pad]);
        const auto [active, time, velocity] = withEngine (*processor, [pad] (auto& e)
        {
            const auto& p = e.pads[(size_t) pad];
            return std::tuple<bool, std::int64_t, float> (p.active, p.time, p.velocity);
        });
        EXPECT_TRUE (active);
        EXPECT_EQ (time, 0);
        EXPECT_FLOAT_EQ (velocity, 0.9f);
    }

    struct Case
    {
        float drumMode;
        bool openHatStillRinging;
    };
    // With drumMode 0 or 1 the open hat on pad 6 keeps ringing when the closed hat on pad 2 is
    // hit. Only at drumMode 2 does it stop. Either way the closed hat itself starts.
    for (const auto c : { Case { 0.0f, true }, Case { 1.0f, true }, Case { 2.0f, false } })
    {
        SCOPED_TRACE (c.drumMode);
        processor->setParameter ("drumMode", c.drumMode);
        testing_support::runSilentBlocks (*processor, 1);
        click (ed().padButtons[6]);
        ASSERT_TRUE (withEngine (*processor, [] (auto& e) { return e.pads[6].active; }));

        click (ed().padButtons[2]);
        EXPECT_EQ (withEngine (*processor, [] (auto& e) { return e.pads[6].active; }), c.openHatStillRinging);
        EXPECT_TRUE (withEngine (*processor, [] (auto& e) { return e.pads[2].active; }));
    }
}

TEST_F (EditorActions, StepsFlipAndShiftRaisesTheMelodyNote)
{
    // The page button is clicked before the step grid is used below.
    click (ed().pageButtons[3]);
    const auto melodyOn = [this] (int i) { return withEngine (*processor, [i] (auto& e) { return (bool) e.melodyOn[(size_t) i]; }); };
    const auto drumOn = [this] (int row, int i)
    { return withEngine (*processor, [row, i] (auto& e) { return (bool) e.drumSteps[(size_t) row][(size_t) i]; }); };

    // Bank 1 (steps 1-16) and bank 3 (steps 33-48).
    for (int bank : { 0, 2 })
    {
        SCOPED_TRACE ("bank " + std::to_string (bank));
        // Box id n selects bank n-1. The bank's first step is 16 times that index, so bank 2
        // covers steps 32 to 47 in zero-based terms.
        ed().bankBox.setSelectedId (bank + 1, juce::sendNotificationSync);
        const auto first = 16 * bank;

        const auto melodyBefore = melodyOn (first + 5);
        // Button row 0 is the melody; button row r from 1 upward is drum row r-1, so
        // stepButtons[5][9] is drumSteps[4][first + 9].
        click (ed().stepButtons[0][5]);
        EXPECT_NE (melodyOn (first + 5), melodyBefore);
        ed().timerCallback();
        EXPECT_EQ (ed().stepButtons[0][5].getToggleState(), ! melodyBefore);

        const auto drumBefore = drumOn (4, first + 9);
        // The cells above, below and to the right of the clicked cell must stay as they were,
        // proving the click reached exactly one cell.
        const auto neighbours = std::make_tuple (drumOn (3, first + 9), drumOn (5, first + 9), drumOn (4, first + 10));
        click (ed().stepButtons[5][9]);
        EXPECT_NE (drumOn (4, first + 9), drumBefore);
        EXPECT_EQ (std::make_tuple (drumOn (3, first + 9), drumOn (5, first + 9), drumOn (4, first + 10)), neighbours);
        ed().timerCallback();
        EXPECT_EQ (ed().stepButtons[5][9].getToggleState(), ! drumBefore);
    }

    struct Case
    {
        int before;
        bool shift;
        int after;
        const char* shown;
    };
    // With Shift, the note rises one semitone until it passes 84. Anything above 84 wraps to 36,
    // so 84 and 90 both give 36 (C2). Without Shift, the note stays where it is. Labels count 60
    // as C4.
    const Case cases[] = { { 60, true, 61, "C#4" }, { 83, true, 84, "C6" }, { 84, true, 36, "C2" },
                           { 90, true, 36, "C2" }, { 60, false, 60, "C4" } };
    ed().bankBox.setSelectedId (1, juce::sendNotificationSync);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.before) + (c.shift ? " with Shift" : ""));
        // The step starts off, so the same press both changes the note and turns the step on.
        withEngine (*processor, [&c] (auto& e) { e.melodyNote[3] = c.before; e.melodyOn[3] = false; return 0; });
        // Shift is read through this injected function, so each case sets it without a real
        // keyboard.
        ed().shiftHeld = [&c] { return c.shift; };
        auto& step = ed().stepButtons[0][3];
        // A clicked button shows itself down until it is next painted; off screen, the release is ours to do.
        step.setState (juce::Button::buttonNormal);
        click (step);
        EXPECT_EQ (withEngine (*processor, [] (auto& e) { return e.melodyNote[3]; }), c.after);
        EXPECT_TRUE (melodyOn (3)); // the same press flips the step
        ed().timerCallback();
        EXPECT_EQ (ed().stepButtons[0][3].getButtonText(), c.shown);
    }

    // Shift on a drum step changes no note.
    ed().shiftHeld = [] { return true; };
    // Shift on a drum step leaves all melody notes as they were.
    const auto notesBefore = withEngine (*processor, [] (auto& e) { return e.melodyNote; });
    click (ed().stepButtons[2][3]);
    EXPECT_EQ (withEngine (*processor, [] (auto& e) { return e.melodyNote; }), notesBefore);
}

TEST_F (EditorActions, BankRootAndLoopBoxes)
{
    // The bank box id is one above the bank: id 5 gives stepBank 4 and seqBank 4. The root box
    // works the same way: id 8 gives root 7.
    ed().bankBox.setSelectedId (5, juce::sendNotificationSync);
    EXPECT_EQ (ed().stepBank, 4);
    EXPECT_FLOAT_EQ (processor->value ("seqBank"), 4.0f);

    ed().rootBox.setSelectedId (8, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (processor->value ("root"), 7.0f);

    // At 120 BPM and 48 kHz a bar is 96000 frames.
    struct Case
    {
        int id;
        int loopEnd;
    };
    const int capacity = withEngine (*processor, [] (auto& e) { return e.capacity; });
    // The tape holds 360 seconds at 48 kHz, which is 17,280,000 frames.
    ASSERT_EQ (capacity, 360 * 48000);
    // The id is the number of bars: 1 gives 96000, 4 gives 384000 and 128 gives 12,288,000. Id
    // 9999 spans the whole tape and sets loopBars to 0. After every choice the box returns to its
    // "SET LOOP" heading with no item selected. The last case shows a bar count still works after
    // the whole-tape choice.
    for (const auto c : { Case { 1, 96000 }, Case { 4, 384000 }, Case { 128, 12288000 }, Case { 9999, capacity }, Case { 2, 192000 } })
    {
        SCOPED_TRACE (c.id);
        ed().loopBox.setSelectedId (c.id, juce::sendNotificationSync);
        EXPECT_EQ (withEngine (*processor, [] (auto& e) { return e.loopEnd; }), c.loopEnd);
        EXPECT_EQ (processor->loopBars, c.id == 9999 ? 0 : c.id);
        EXPECT_EQ (ed().loopBox.getText(), "SET LOOP");
        EXPECT_EQ (ed().loopBox.getSelectedId(), 0);
    }
}

TEST_F (EditorActions, PresetsSetTheirSixParameters)
{
    struct Case
    {
        int id;
        float sound, tone, shape, attack, release, instGain;
    };
    // The ids are out of order, and each preset must fully overwrite the six values the one before
    // it set.
    const Case cases[] = {
        { 3, 1, 0.65f, 0.6f, 0.002f, 1.4f, 0.7f },   { 2, 0, 0.22f, 0.3f, 0.003f, 0.18f, 0.8f },
        { 4, 2, 0.45f, 0.75f, 0.008f, 0.5f, 0.65f }, { 5, 3, 0.68f, 0.4f, 0.002f, 1.5f, 0.8f },
        { 6, 0, 0.35f, 0.6f, 0.8f, 2.4f, 0.65f },    { 1, 0, 0.5f, 0.35f, 0.006f, 0.4f, 0.65f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        ed().presetBox.setSelectedId (c.id, juce::sendNotificationSync);
        EXPECT_FLOAT_EQ (processor->value ("sound"), c.sound);
        EXPECT_NEAR (processor->value ("tone"), c.tone, 1.0e-5);
        EXPECT_NEAR (processor->value ("shape"), c.shape, 1.0e-5);
        EXPECT_NEAR (processor->value ("attack"), c.attack, 1.0e-5);
        EXPECT_NEAR (processor->value ("release"), c.release, 1.0e-5);
        EXPECT_NEAR (processor->value ("instGain"), c.instGain, 1.0e-5);
        // The sound-engine box follows the preset's sound value as an item index.
        EXPECT_EQ (ed().soundBox.getSelectedItemIndex(), (int) c.sound);
    }

    // The box lists the presets, then the factory heading and its sixteen entries.
    EXPECT_EQ (ed().presetBox.getNumItems(), 22);
    EXPECT_EQ (ed().presetBox.getItemText (6), "POCKET KALIMBA");
    // The factory entries take ids 100 to 115, from the first at item index 6 to the sixteenth at
    // index 21.
    EXPECT_EQ (ed().presetBox.getItemId (6), 100);
    EXPECT_EQ (ed().presetBox.getItemText (21), "PERC / MOLECULE");
    EXPECT_EQ (ed().presetBox.getItemId (21), 115);
}

TEST_F (EditorActions, SlotsStoreAndRecall)
{
    click (ed().pageButtons[1]);
    processor->setParameter ("tone", 0.9f);

    // An empty slot becomes the target of STORE SLOT and changes nothing of the sound.
    click (ed().slotButtons[3]);
    EXPECT_EQ (status (*processor), "Empty slot. Name the sound and press Store Slot.");
    EXPECT_EQ (processor->activeSlot, 3);
    EXPECT_FLOAT_EQ (processor->value ("tone"), 0.9f);
    ed().timerCallback();
    for (int i = 0; i < 8; ++i)
    {
        EXPECT_EQ (ed().slotButtons[(size_t) i].getToggleState(), i == 3);
        EXPECT_EQ (ed().slotButtons[(size_t) i].getTooltip(), "Empty slot");
    }

    ed().soundName.setText ("Bright thing", juce::sendNotificationSync);
    // STORE SLOT saves the current parameters into the active slot, under the name typed in the
    // name field.
    click (ed().storeSlotButton);
    EXPECT_EQ (status (*processor), "Stored sound in slot 4");
    EXPECT_EQ (processor->slots[3].name, "Bright thing");
    ed().timerCallback();
    EXPECT_EQ (ed().slotButtons[3].getTooltip(), "Bright thing");

    // Another sound, another slot; then the filled slot brings the first back with its name.
    processor->setParameter ("tone", 0.1f);
    // Slot index 0 is made active and filled with the darker sound, so the recall below has to
    // replace both tone and name.
    click (ed().slotButtons[0]);
    ed().soundName.setText ("Dark thing", juce::sendNotificationSync);
    click (ed().storeSlotButton);

    click (ed().slotButtons[3]);
    EXPECT_EQ (status (*processor), "Recalled slot 4 / Bright thing");
    EXPECT_NEAR (processor->value ("tone"), 0.9f, 1.0e-5);
    EXPECT_EQ (ed().soundName.getText(), "Bright thing");
    ed().timerCallback();
    EXPECT_TRUE (ed().slotButtons[3].getToggleState());
    EXPECT_FALSE (ed().slotButtons[0].getToggleState());
}

TEST_F (EditorActions, NewTapeAsksOnlyWhenTheTapeHoldsAudio)
{
    // Empty tape: no question.
    click (ed().fileButtons[0]);
    EXPECT_EQ (openAlert(), nullptr);
    EXPECT_EQ (status (*processor), "New tape. Previous project file is unchanged.");

    putOnTape (*processor, 1, 4800, 0.5f);
    // The status is set beforehand so the test can tell that Cancel leaves it untouched.
    processor->statusText = "before";

    click (ed().fileButtons[0]);
    auto* alert = openAlert();
    ASSERT_NE (alert, nullptr);
    EXPECT_EQ (alert->getName(), "Start a new tape?");
    EXPECT_EQ (alert->getNumButtons(), 2);
    EXPECT_EQ (trackLengths (*processor)[1], 4800);

    answer ("Cancel");
    EXPECT_EQ (trackLengths (*processor)[1], 4800);
    EXPECT_EQ (status (*processor), "before");

    click (ed().fileButtons[0]);
    answer ("New tape");
    // Confirming the new tape empties all four tracks.
    EXPECT_EQ (trackLengths (*processor), (std::array<int, 4> {}));
    EXPECT_EQ (status (*processor), "New tape. Previous project file is unchanged.");
}

TEST_F (EditorActions, ANewTapeAnswerAfterTheEditorClosedIsDropped)
{
    putOnTape (*processor, 0, 4800, 0.5f);
    click (ed().fileButtons[0]);
    ASSERT_NE (openAlert(), nullptr);

    // The editor is destroyed while its alert is still open. The late answer must then leave the
    // tape as it was.
    editor.reset();
    answer ("New tape");
    EXPECT_EQ (trackLengths (*processor)[0], 4800);
}

TEST_F (EditorActions, KeyboardShortcuts)
{
    using K = juce::KeyPress;
    const auto command = juce::ModifierKeys::commandModifier;

    EXPECT_TRUE (ed().keyPressed (K (K::spaceKey)));
    EXPECT_TRUE (withEngine (*processor, [] (auto& e) { return e.playing; }));
    // Space with Shift is still handled as the play toggle, so here it stops the tape.
    EXPECT_TRUE (ed().keyPressed (K (K::spaceKey, juce::ModifierKeys::shiftModifier, ' ')));
    EXPECT_FALSE (withEngine (*processor, [] (auto& e) { return e.playing; }));

    EXPECT_TRUE (ed().keyPressed (K ('r', 0, 'r')));
    EXPECT_TRUE (withEngine (*processor, [] (auto& e) { return e.recording; }));
    EXPECT_TRUE (ed().keyPressed (K ('R', 0, 'R')));
    EXPECT_FALSE (withEngine (*processor, [] (auto& e) { return e.recording; }));
    // Shift+R and Command+R are not handled, and recording stays off.
    EXPECT_FALSE (ed().keyPressed (K ('r', juce::ModifierKeys::shiftModifier, 'R')));
    EXPECT_FALSE (ed().keyPressed (K ('r', command, 'r')));
    EXPECT_FALSE (withEngine (*processor, [] (auto& e) { return e.recording; }));

    const auto generation = ed().factoryGeneration;
    // Escape acts as PANIC and also raises factoryGeneration by one.
    EXPECT_TRUE (ed().keyPressed (K (K::escapeKey)));
    EXPECT_EQ (status (*processor), "All notes and effect tails cleared");
    EXPECT_EQ (ed().factoryGeneration, generation + 1);

    // Control-Z as Linux delivers it (a control character as text) and as macOS does (the letter);
    // the take R recorded is what comes undone.
    EXPECT_TRUE (ed().keyPressed (K ('z', command, (juce::juce_wchar) 0x1a)));
    EXPECT_EQ (status (*processor), "Vuda edit undone / redone");
    // The status is cleared so that the second press has to set it again.
    processor->statusText = {};
    EXPECT_TRUE (ed().keyPressed (K ('Z', command, 'z')));
    EXPECT_EQ (status (*processor), "Vuda edit undone / redone");

    EXPECT_EQ (ed().chooser, nullptr);
    // Command+S arrives as a control character too, and opens the chooser kind that fileButtons[2]
    // opens.
    EXPECT_TRUE (ed().keyPressed (K ('s', command, (juce::juce_wchar) 0x13)));
    EXPECT_EQ (ed().chooserKind, 2);
    EXPECT_NE (ed().chooser, nullptr);

    // Unmodified x, z and s and Return are not shortcuts. They report unhandled and leave the
    // status alone.
    processor->statusText = "unchanged";
    for (const auto& key : { K ('x', 0, 'x'), K ('z', 0, 'z'), K ('s', 0, 's'), K (K::returnKey) })
        EXPECT_FALSE (ed().keyPressed (key)) << key.getTextDescription();
    EXPECT_EQ (status (*processor), "unchanged");
}

TEST_F (EditorActions, FileAndSoundButtonsOpenTheirChoosersAndDemoLoads)
{
    struct Case
    {
        juce::Button* button;
        int kind;
    };
    // Each button opens its own chooser kind, from 1 to 10 apart from 5.
    const Case cases[] = { { &ed().fileButtons[1], 1 }, { &ed().fileButtons[2], 2 }, { &ed().fileButtons[3], 3 },
                           { &ed().fileButtons[4], 4 }, { &ed().loadSampleButton, 6 }, { &ed().editButtons[9], 7 },
                           { &ed().saveSoundButton, 8 }, { &ed().openSoundButton, 9 }, { &ed().albumExportButton, 10 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.kind);
        click (*c.button);
        EXPECT_EQ (ed().chooserKind, c.kind);
        EXPECT_NE (ed().chooser, nullptr);
    }

    // fileButtons[5] is DEMO. It loads a project straight away, with audio on track index 0.
    click (ed().fileButtons[5]);
    EXPECT_EQ (status (*processor), "Neon Transit / 16 bars. Press Play.");
    EXPECT_EQ (processor->projectName, "Neon Transit");
    EXPECT_GT (trackLengths (*processor)[0], 0);
}

TEST_F (EditorActions, PendingFactoryLoadsAreCancelledByTheActionsThatMakeThemUnwelcome)
{
    struct Case
    {
        const char* what;
        std::function<void()> act;
        bool cancels;
    };
    // Each action either cancels a pending factory load or does not. Cancelling raises
    // factoryGeneration and re-enables the kit button and the preset box; COPY and PLAY do
    // neither.
    const Case cases[] = {
        { "NEW", [this] { click (ed().fileButtons[0]); }, true },
        { "OPEN", [this] { click (ed().fileButtons[1]); }, true },
        { "DEMO", [this] { click (ed().fileButtons[5]); }, true },
        { "slot", [this] { click (ed().slotButtons[2]); }, true },
        { "PANIC", [this] { click (ed().editButtons[7]); }, true },
        { "-> SAMPLER", [this] { click (ed().editButtons[8]); }, true },
        { "Escape", [this] { ed().keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)); }, true },
        { "sound engine", [this] { ed().soundBox.setSelectedId (3, juce::sendNotificationSync); }, true },
        { "SAMPLES", [this] { click (ed().samplesButton); }, true },
        { "drop", [this] { ed().filesDropped ({}, 0, 0); }, true },
        { "factory sound", [this] { ed().presetBox.setSelectedId (104, juce::sendNotificationSync); }, true },
        { "LOAD VORN KIT", [this] { click (ed().kitButton); }, true },
        { "COPY", [this] { click (ed().editButtons[0]); }, false },
        { "PLAY", [this] { click (ed().playButton); }, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A disabled button takes no click, so the kit button stays enabled for its own case.
        ed().kitButton.setEnabled (std::strcmp (c.what, "LOAD VORN KIT") == 0);
        // The preset box starts disabled each time; it must be enabled again only by the actions
        // that cancel.
        ed().presetBox.setEnabled (false);
        const auto generation = ed().factoryGeneration;
        c.act();
        if (c.cancels)
            EXPECT_GT (ed().factoryGeneration, generation);
        else
            EXPECT_EQ (ed().factoryGeneration, generation);
        EXPECT_EQ (ed().kitButton.isEnabled(), c.cancels);
        EXPECT_EQ (ed().presetBox.isEnabled(), c.cancels);
    }
}

TEST_F (EditorActions, KeysTypedIntoTheWindowReachItsShortcuts)
{
    // On screen, keys arrive through the window's peer and go to whatever holds the focus first.
    ed().addToDesktop (0);
    // The editor is shown on the desktop, so its peer exists and can deliver key presses.
    ed().setVisible (true);
    auto* peer = ed().getPeer();
    ASSERT_NE (peer, nullptr);
    ed().grabKeyboardFocus();

    // Clicking a button leaves the keys with the window.
    click (ed().monitorButton);
    // Clicking a button must not keep the key focus; the keys below still reach the editor's
    // shortcuts.
    click (ed().stepButtons[1][1]);

    EXPECT_TRUE (peer->handleKeyPress (juce::KeyPress (juce::KeyPress::spaceKey, 0, ' ')));
    EXPECT_TRUE (withEngine (*processor, [] (auto& e) { return e.playing; }));
    EXPECT_TRUE (peer->handleKeyPress (juce::KeyPress ('r', 0, 'r')));
    EXPECT_TRUE (withEngine (*processor, [] (auto& e) { return e.recording; }));
    // A key that is not a shortcut comes back unhandled through the peer as well.
    EXPECT_FALSE (peer->handleKeyPress (juce::KeyPress ('x', 0, 'x')));
}
