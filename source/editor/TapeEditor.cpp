// The frame: construction, the fixed layout, the page switch, the theme switch and destruction.
#include "editor/TapeEditor.h"

namespace
{
// These match QobLookAndFeel's panel() and text() values for each theme, so a palette change has
// to be made in both places.
const juce::Colour lightButton { 0xFFFAFCF8u }, darkButton { 0xFF1A2A31u };
const juce::Colour lightButtonText { 0xFF20353Bu }, darkButtonText { 0xFFE8F3F2u };
const juce::Colour buttonTextOn { 0xFF141517u };
const juce::Colour recordOn { 0xFFE35B61u };

// There are seven page captions, read by page index in buildPageButtons.
const char* const pageNames[] = { "01  TAPE", "02  SOUND", "03  DRUMS", "04  SEQUENCE", "05  MIX", "06  DEVICES", "07  ALBUM" };
// Read by index up to fileButtons.size(), so this list needs at least that many entries; the same
// holds for editNames with editButtons.
const char* const fileNames[] = { "NEW", "OPEN", "SAVE", "MIX WAV", "STEMS", "DEMO" };
const char* const editNames[] = { "COPY", "CUT", "PASTE", "FLIP", "CLEAR", "UNDO", "BOUNCE -> T4", "PANIC", "-> SAMPLER", "IMPORT" };
// There are thirteen engines; buildBoxes adds them with ids 1 to 13 for the "sound" combo box
// attachment.
const char* const engineNames[] = { "ANALOG", "FM", "ORGAN", "PLUCK", "SAMPLER", "CLUSTER", "DIGITAL",
                                    "PULSE", "PHASE", "WAVE", "DUAL ENVELOPE", "VOLTAGE", "DNA" };
const char* const presetNames[] = { "INIT / ANALOG", "COPPER BASS", "GLASS KEYS", "DRAWBAR DUSK", "WOOD & WIRE", "SLOW CURRENT" };
const char* const familyNames[] = { "SYNTH / MACROS", "ENVELOPE / PLAY", "EFFECT / ROUTING", "MODULATION",
                                    "SAMPLER / REGIONS", "DRUM DEVICE", "SEQUENCER DEVICE", "MASTER / EQ" };
const char* const sequencerNames[] = { "PATTERN", "ENDLESS", "FINGER", "TOMBOLA", "SKETCH", "ARPEGGIO" };
// The per-track parameter ids that the mute and solo buttons flip, indexed by track 0 to 3.
const char* const muteIds[] = { "mute1", "mute2", "mute3", "mute4" };
const char* const soloIds[] = { "solo1", "solo2", "solo3", "solo4" };

void place (juce::Component& c, int x, int y, int w, int h) { c.setBounds (x, y, w, h); }
} // namespace

TapeEditor::TapeEditor (TapeProcessor& p)
    : AudioProcessorEditor (p),
      processor (p),
      keyboard (p.keyboardState, juce::MidiKeyboardComponent::horizontalKeyboard)
{
    // Shift is read from the live modifier state rather than from an event, so it works from any
    // callback.
    shiftHeld = [] { return juce::ModifierKeys::getCurrentModifiersRealtime().isShiftDown(); };
    soundName.setName ({});
    soundName.setText ({}, juce::dontSendNotification);

    // Set before any child is added so the children draw with this look and feel; it is cleared in
    // the destructor while lookAndFeel still exists.
    setLookAndFeel (&lookAndFeel);
    setWantsKeyboardFocus (true);
    setSize (1280, 860);
    setResizable (false, false);
    // The theme is copied from the processor before the build steps because applyButtonTheme reads
    // lookAndFeel.light while configuring each button.
    lookAndFeel.light = processor.light;
    lookAndFeel.refresh();

    buildTransport();
    buildPageButtons();
    buildFileButtons();
    buildTapeControls();
    buildDrumControls();
    buildStepGrid();
    buildKnobs();
    buildBoxes();
    buildSoundControls();
    buildAlbumControls();
    buildKeyboard();
    // Runs after every button and knob exists, because it tags them by member.
    setRoles();

    // The refresh repaints the whole window 24 times a second; each control keeps its own picture
    // and draws again only when it changes itself (a toggle, a value, a hover, the theme).
    for (auto* child : getChildren())
        child->setBufferedToImage (true);

    // setLight runs again now that the keyboard and knob labels exist, so they get the theme too.
    setLight (processor.light);
    setPage (tapePage);
    timerCallback();
    // Runs at 24 Hz, the rate the comment above relies on.
    startTimerHz (24);
}

TapeEditor::~TapeEditor()
{
    // Factory loads are dropped and an open browser window is deleted first. The timer is stopped
    // before the knob attachments are released, while the sliders still exist. The look and feel
    // is detached last.
    dropFactoryLoads();
    if (auto* browser = browserWindow.getComponent())
        delete browser;
    stopTimer();
    for (auto& knob : knobs)
        knob.attachment.reset();
    setLookAndFeel (nullptr);
}

//==============================================================================
void TapeEditor::configureButton (juce::TextButton& b)
{
    // Every configured button starts with accent 0 as its on colour and the dark "on" text. Clicks
    // do not take focus, so keys keep going to the editor, which wants keyboard focus.
    addAndMakeVisible (b);
    applyButtonTheme (b);
    b.setColour (juce::TextButton::buttonOnColourId, lookAndFeel.accent[0]);
    b.setColour (juce::TextButton::textColourOnId, buttonTextOn);
    b.setMouseClickGrabsKeyboardFocus (false);
}

void TapeEditor::applyButtonTheme (juce::TextButton& b)
{
    // Only the off-state background and text follow the theme; the on colours set elsewhere stay
    // as they are.
    const auto light = lookAndFeel.light;
    b.setColour (juce::TextButton::buttonColourId, light ? lightButton : darkButton);
    b.setColour (juce::TextButton::textColourOffId, light ? lightButtonText : darkButtonText);
}

void TapeEditor::buildTransport()
{
    playButton.setButtonText ("PLAY");
    recordButton.setButtonText ("REC");
    rewindButton.setButtonText ("|<");
    reverseButton.setButtonText ("REVERSE");
    monitorButton.setButtonText ("MONITOR");
    hostSyncButton.setButtonText ("HOST SYNC");
    melodyButton.setButtonText ("MELODY");
    drumsButton.setButtonText ("DRUMS");

    for (auto* b : { &playButton, &recordButton, &rewindButton, &reverseButton, &monitorButton, &hostSyncButton,
                     &melodyButton, &drumsButton })
        configureButton (*b);

    playButton.onClick = [this] { processor.togglePlay(); };
    recordButton.onClick = [this] { processor.toggleRecord(); };
    rewindButton.onClick = [this] { processor.rewind(); };
    // Any negative speed becomes 1 and anything else becomes -1, so a forward speed of 0.5
    // reverses to -1, not -0.5.
    reverseButton.onClick = [this] { processor.setParameter ("speed", processor.value ("speed") < 0.0f ? 1.0f : -1.0f); };
    monitorButton.onClick = [this] { flipParameter ("monitor"); };
    hostSyncButton.onClick = [this] { flipParameter ("hostSync"); };
    melodyButton.onClick = [this] { flipParameter ("sequence"); };
    drumsButton.onClick = [this] { flipParameter ("drumSequence"); };

    // These replace the accent 0 on colour that configureButton gave them.
    playButton.setColour (juce::TextButton::buttonOnColourId, lookAndFeel.accent[3]);
    recordButton.setColour (juce::TextButton::buttonOnColourId, recordOn);
}

void TapeEditor::buildPageButtons()
{
    for (int i = 0; i < numPages; ++i)
    {
        auto& b = pageButtons[(size_t) i];
        configureButton (b);
        b.setButtonText (pageNames[i]);
        // i is captured by value, so each button keeps its own page.
        b.onClick = [this, i] { setPage (i); };
    }
}

void TapeEditor::buildFileButtons()
{
    for (int i = 0; i < (int) fileButtons.size(); ++i)
    {
        auto& b = fileButtons[(size_t) i];
        configureButton (b);
        b.setButtonText (fileNames[i]);
        b.onClick = [this, i] { fileButtonClicked (i); };
    }

    configureButton (samplesButton);
    samplesButton.setButtonText ("SAMPLES");
    samplesButton.onClick = [this] { openSamples(); };
}

void TapeEditor::buildTapeControls()
{
    for (int i = 0; i < 4; ++i)
    {
        auto& arm = trackButtons[(size_t) i];
        configureButton (arm);
        arm.setButtonText ("0" + juce::String (i + 1) + "   TRACK");
        // Each track's arm button lights in that track's accent.
        arm.setColour (juce::TextButton::buttonOnColourId, lookAndFeel.accent[(size_t) i]);
        arm.onClick = [this, i] { processor.armTrack (i); };

        auto& mute = muteButtons[(size_t) i];
        configureButton (mute);
        mute.setButtonText ("M");
        mute.onClick = [this, i] { flipParameter (muteIds[i]); };

        auto& solo = soloButtons[(size_t) i];
        configureButton (solo);
        solo.setButtonText ("S");
        solo.onClick = [this, i] { flipParameter (soloIds[i]); };
    }

    for (int i = 0; i < (int) editButtons.size(); ++i)
    {
        auto& b = editButtons[(size_t) i];
        configureButton (b);
        b.setButtonText (editNames[i]);
        b.onClick = [this, i] { editClicked (i); };
    }
}

void TapeEditor::buildDrumControls()
{
    configureButton (kitButton);
    kitButton.setButtonText ("LOAD VORN KIT");
    kitButton.onClick = [this] { loadFactoryKit(); };

    for (int i = 0; i < (int) padButtons.size(); ++i)
    {
        auto& b = padButtons[(size_t) i];
        configureButton (b);
        // Pad backgrounds cycle the four accents, darkened; pad 5 uses accent 1. Their captions
        // are written by the refresh.
        b.setColour (juce::TextButton::buttonColourId, lookAndFeel.accent[(size_t) (i % 4)].darker (0.25f));
        b.onClick = [this, i] { padPressed (i); };
    }
    // Texts follow "drumMode"; the refresh writes them.
}

void TapeEditor::buildStepGrid()
{
    for (int r = 0; r < 9; ++r)
    {
        for (int s = 0; s < 16; ++s)
        {
            auto& b = stepButtons[(size_t) r][(size_t) s];
            addAndMakeVisible (b);
            applyButtonTheme (b);
            // Row 0 lights in accent 0, and rows 1 to 8 cycle the accents as (r - 1) mod 4, so row
            // 5 uses accent 0 again.
            b.setColour (juce::TextButton::buttonOnColourId, lookAndFeel.accent[(size_t) (r == 0 ? 0 : (r - 1) % 4)]);
            b.setColour (juce::TextButton::textColourOnId, buttonTextOn);
            b.setMouseClickGrabsKeyboardFocus (false);
            b.setWantsKeyboardFocus (false);
            b.onClick = [this, r, s] { stepClicked (r, s); };

            // Row 0 carries no text and reports its press state per step; the other rows are
            // numbered 1 to 16.
            if (r == 0)
                b.onStateChange = [this, s] { stepPressStateChanged (s); };
            else
                b.setButtonText (juce::String (s + 1));
        }
    }
}

void TapeEditor::buildKnobs()
{
    for (int k = 0; k < (int) knobs.size(); ++k)
    {
        auto& knob = knobs[(size_t) k];
        auto& s = knob.slider;
        s.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        s.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 90, 22);
        // The knobs sweep from 1.2 pi to 2.8 pi, clockwise from the top: 288 degrees with the 72
        // degree gap centred at the bottom, and they stop at both ends.
        s.setRotaryParameters (1.2f * juce::MathConstants<float>::pi, 2.8f * juce::MathConstants<float>::pi, true);
        s.setNumDecimalPlacesToDisplay (2);
        addAndMakeVisible (s);

        knob.label.setJustificationType (juce::Justification::centred);
        knob.label.setFont (QobLookAndFeel::font (12.0f, false));
        addAndMakeVisible (knob.label);
    }
}

void TapeEditor::buildBoxes()
{
    for (auto* box : { &soundBox, &loopBox, &themeBox, &scaleBox, &rootBox, &presetBox, &deviceBox, &bankBox, &seqTypeBox })
        addAndMakeVisible (*box);

    for (int i = 0; i < 13; ++i)
        soundBox.addItem (engineNames[i], i + 1);
    soundBox.onChange = [this] { cancelFactory(); };
    // The attachment is made after the thirteen items exist, so it can select the parameter's
    // current choice.
    soundAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (processor.parameters, "sound", soundBox);

    // Item ids equal the bar counts, so the selected id is the length in bars; 9999 marks the full
    // loop.
    for (int bars : { 1, 2, 4, 8, 16, 32, 64, 128 })
        loopBox.addItem (juce::String (bars) + (bars == 1 ? " BAR" : " BARS"), bars);
    loopBox.addItem ("FULL / 6 MIN", 9999);
    loopBox.setTextWhenNothingSelected ("SET LOOP");
    loopBox.onChange = [this] { loopChosen(); };

    themeBox.addItem ("DARK", 1);
    themeBox.addItem ("LIGHT", 2);
    // Id 2 means the light theme.
    themeBox.onChange = [this] { setLight (themeBox.getSelectedId() == 2); };

    scaleBox.addItem ("CHROMATIC", 1);
    scaleBox.addItem ("MAJOR", 2);
    scaleBox.addItem ("MINOR", 3);
    scaleAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (processor.parameters, "scale", scaleBox);

    for (int n = 0; n < 12; ++n)
        rootBox.addItem (juce::MidiMessage::getMidiNoteName (60 + n, true, false, 4), n + 1);
    rootBox.setSelectedId (juce::jlimit (0, 11, (int) processor.value ("root")) + 1, juce::dontSendNotification);
    rootBox.onChange = [this]
    {
        // Id 0 means nothing is selected and is ignored.
        if (rootBox.getSelectedId() >= 1)
            processor.setParameter ("root", (float) (rootBox.getSelectedId() - 1));
    };

    for (int i = 0; i < 6; ++i)
        presetBox.addItem (presetNames[i], i + 1);
    // Factory presets follow the six built-in names, so built-in ids stay at 1 to 6.
    addFactoryPresets();
    presetBox.setTextWhenNothingSelected ("SOUND PRESETS");
    presetBox.onChange = [this] { presetChosen(); };

    for (int i = 0; i < 8; ++i)
        deviceBox.addItem (familyNames[i], i + 1);
    deviceBox.setSelectedId (1, juce::dontSendNotification);
    // Choosing a device family always switches to the devices page.
    deviceBox.onChange = [this] { setPage (devicesPage); };

    for (int k = 0; k < 8; ++k)
        bankBox.addItem (juce::String (16 * k + 1) + " - " + juce::String (16 * k + 16), k + 1);
    bankBox.onChange = [this] { bankChosen(); };

    for (int i = 0; i < 6; ++i)
        seqTypeBox.addItem (sequencerNames[i], i + 1);
    seqTypeAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (processor.parameters, "seqType", seqTypeBox);
}

void TapeEditor::buildSoundControls()
{
    for (auto* b : { &loadSampleButton, &saveSoundButton, &openSoundButton })
        configureButton (*b);
    loadSampleButton.setButtonText ("LOAD SAMPLE");
    saveSoundButton.setButtonText ("SAVE SOUND");
    openSoundButton.setButtonText ("OPEN SOUND");
    loadSampleButton.onClick = [this] { chooseFile (6); };
    saveSoundButton.onClick = [this] { chooseFile (8); };
    openSoundButton.onClick = [this] { chooseFile (9); };

    for (int i = 0; i < (int) slotButtons.size(); ++i)
    {
        auto& b = slotButtons[(size_t) i];
        configureButton (b);
        b.setButtonText (juce::String (i + 1));
        b.onClick = [this, i] { slotPressed (i); };
    }

    configureButton (storeSlotButton);
    storeSlotButton.setButtonText ("STORE SLOT");
    storeSlotButton.onClick = [this] { storeSlotClicked(); };

    addAndMakeVisible (soundName);
    soundName.setText ("My sound", juce::dontSendNotification);
    soundName.setEditable (true);
}

void TapeEditor::buildAlbumControls()
{
    addAndMakeVisible (sideBox);
    sideBox.addItem ("SIDE A", 1);
    sideBox.addItem ("SIDE B", 2);
    sideBox.setSelectedId (1, juce::dontSendNotification);

    for (auto* b : { &albumRecordButton, &albumStopButton, &albumExportButton })
        configureButton (*b);
    albumRecordButton.setButtonText ("REC ALBUM");
    albumStopButton.setButtonText ("STOP");
    albumExportButton.setButtonText ("EXPORT WAV");

    // Side ids 1 and 2 become sides 0 and 1; a failed start reaches the status text through
    // showResult.
    albumRecordButton.onClick = [this] { showResult (processor.startAlbum (sideBox.getSelectedId() - 1)); };
    albumStopButton.onClick = [this] { processor.stopAlbum(); };
    albumExportButton.onClick = [this] { chooseFile (10); };
}

void TapeEditor::buildKeyboard()
{
    addAndMakeVisible (keyboard);
    keyboard.setOctaveForMiddleC (4);
    keyboard.setAvailableRange (36, 96);
    keyboard.setLowestVisibleKey (48);
    keyboard.setKeyWidth (27.0f);
    keyboard.setVelocity (0.8f, true);
    // The key-down overlay is set once in accent 0; setLight changes the key colours but not this
    // overlay.
    keyboard.setColour (juce::MidiKeyboardComponent::keyDownOverlayColourId, lookAndFeel.accent[0].withAlpha (0.75f));
}

void TapeEditor::setRoles()
{
    for (auto& b : pageButtons)
        b.getProperties().set ("role", "nav");
    for (auto& b : trackButtons)
        b.getProperties().set ("role", "track");
    for (auto& b : padButtons)
        b.getProperties().set ("role", "pad");
    for (auto* b : { &playButton, &recordButton, &rewindButton, &reverseButton })
        b->getProperties().set ("role", "transport");
    // Each knob's glyph is its index, which drawRotarySlider reads.
    for (int k = 0; k < (int) knobs.size(); ++k)
        knobs[(size_t) k].slider.getProperties().set ("glyph", k);
}

//==============================================================================
void TapeEditor::setPage (int p)
{
    // Out-of-range pages are clamped; setPage (99) shows the last page.
    page = juce::jlimit (0, numPages - 1, p);

    for (int i = 0; i < numPages; ++i)
        pageButtons[(size_t) i].setToggleState (i == page, juce::dontSendNotification);

    // A component is shown only if the current page is in its list.
    const auto showOn = [this] (juce::Component& c, std::initializer_list<int> pages)
    {
        auto visible = false;
        for (auto q : pages)
            visible = visible || q == page;
        c.setVisible (visible);
    };

    for (int i = 0; i < 4; ++i)
    {
        showOn (trackButtons[(size_t) i], { tapePage });
        showOn (muteButtons[(size_t) i], { tapePage });
        showOn (soloButtons[(size_t) i], { tapePage });
    }
    for (auto& b : editButtons)
        showOn (b, { tapePage });

    for (auto& b : slotButtons)
        showOn (b, { soundPage });
    for (juce::Component* c : { (juce::Component*) &storeSlotButton, (juce::Component*) &soundName,
                                (juce::Component*) &loadSampleButton, (juce::Component*) &saveSoundButton,
                                (juce::Component*) &openSoundButton, (juce::Component*) &presetBox })
        showOn (*c, { soundPage });
    // The engine box is the only control shown on two pages, SOUND and DEVICES.
    showOn (soundBox, { soundPage, devicesPage });

    for (auto& b : padButtons)
        showOn (b, { drumsPage });
    showOn (kitButton, { drumsPage });

    for (auto& row : stepButtons)
        for (auto& b : row)
            showOn (b, { sequencePage });
    for (juce::Component* c : { (juce::Component*) &bankBox, (juce::Component*) &seqTypeBox, (juce::Component*) &scaleBox,
                                (juce::Component*) &rootBox, (juce::Component*) &melodyButton, (juce::Component*) &drumsButton })
        showOn (*c, { sequencePage });

    showOn (deviceBox, { devicesPage });

    for (juce::Component* c : { (juce::Component*) &sideBox, (juce::Component*) &albumRecordButton,
                                (juce::Component*) &albumStopButton, (juce::Component*) &albumExportButton })
        showOn (*c, { albumPage });

    // Rebinding, layout and one refresh run after visibility changes, so the new page shows
    // current values at once.
    bindKnobsForPage();
    resized();
    timerCallback();
    repaint();
}

void TapeEditor::setLight (bool light)
{
    // Storing the theme on the processor lets a newly opened editor start in it, since the
    // constructor reads processor.light.
    processor.light = light;
    lookAndFeel.light = light;
    // No notification is sent, so themeBox.onChange does not call setLight again.
    themeBox.setSelectedId (light ? 2 : 1, juce::dontSendNotification);

    using K = juce::MidiKeyboardComponent;
    keyboard.setColour (K::whiteNoteColourId, juce::Colour (light ? 0xFFD3DED8u : 0xFF26363Cu));
    keyboard.setColour (K::blackNoteColourId, juce::Colour (light ? 0xFF34494Fu : 0xFF090F13u));
    keyboard.setColour (K::keySeparatorLineColourId, juce::Colour (light ? 0xFFE7ECE9u : 0xFF080E12u));
    keyboard.setColour (K::textLabelColourId, juce::Colour (light ? 0xFF526B70u : 0xFF8BA9ADu));

    // The colour table is rewritten only after `light` changes, as refresh requires.
    lookAndFeel.refresh();

    for (auto* b : { &loadSampleButton, &playButton, &recordButton, &rewindButton, &reverseButton, &monitorButton,
                     &hostSyncButton, &melodyButton, &drumsButton })
        applyButtonTheme (*b);
    for (auto& row : stepButtons)
        for (auto& b : row)
            applyButtonTheme (b);
    for (auto* group : { &fileButtons })
        for (auto& b : *group)
            applyButtonTheme (b);
    for (auto& b : pageButtons)
        applyButtonTheme (b);
    for (auto* group : { &trackButtons, &muteButtons, &soloButtons })
        for (auto& b : *group)
            applyButtonTheme (b);
    for (auto& b : editButtons)
        applyButtonTheme (b);

    for (auto& knob : knobs)
        knob.label.setColour (juce::Label::textColourId, light ? lightButtonText : darkButtonText);

    // Tells every child the look has changed, so buffered controls draw again in the new colours.
    sendLookAndFeelChange();
    repaint();
}

//==============================================================================
void TapeEditor::resized()
{
    // File buttons sit 83 pixels apart from x = 535; the sixth ends at 1025, just before SAMPLES
    // at 1035.
    for (int i = 0; i < (int) fileButtons.size(); ++i)
        place (fileButtons[(size_t) i], 535 + 83 * i, 22, 75, 32);
    place (samplesButton, 1035, 22, 102, 32);
    place (themeBox, 1148, 22, 100, 32);

    for (int i = 0; i < numPages; ++i)
        place (pageButtons[(size_t) i], 30 + 108 * i, 85, 100, 34);
    place (presetBox, 810, 85, 200, 34);
    place (soundBox, 1020, 85, 228, 34);

    place (rewindButton, 30, 143, 52, 44);
    place (playButton, 92, 143, 104, 44);
    place (recordButton, 206, 143, 90, 44);
    place (reverseButton, 310, 143, 105, 44);
    place (loopBox, 650, 147, 118, 36);
    place (monitorButton, 790, 147, 121, 36);
    place (hostSyncButton, 925, 147, 125, 36);

    for (int i = 0; i < (int) slotButtons.size(); ++i)
        place (slotButtons[(size_t) i], 530 + 57 * i, 218, 48, 30);
    place (storeSlotButton, 1090, 218, 136, 30);

    place (seqTypeBox, 52, 218, 280, 30);
    place (melodyButton, 350, 218, 110, 30);
    place (drumsButton, 470, 218, 110, 30);
    place (bankBox, 610, 218, 110, 30);
    place (rootBox, 850, 218, 90, 30);
    place (scaleBox, 950, 218, 260, 30);
    // The kit button shares the scale box's bounds; setPage shows one only on DRUMS and the other
    // only on SEQUENCE.
    place (kitButton, 950, 218, 260, 30);

    // The tape view starts at 208, just right of the solo buttons, which end at 203.
    tapeArea = { 208, 256, 704, 252 };

    for (int i = 0; i < 4; ++i)
    {
        place (trackButtons[(size_t) i], 40, 263 + 63 * i, 104, 30);
        place (muteButtons[(size_t) i], 152, 263 + 63 * i, 23, 30);
        place (soloButtons[(size_t) i], 180, 263 + 63 * i, 23, 30);
    }

    place (deviceBox, 52, 268, 350, 36);

    for (int r = 0; r < 9; ++r)
        for (int s = 0; s < 16; ++s)
            place (stepButtons[(size_t) r][(size_t) s], 163 + 66 * s, 268 + 27 * r, 58, 23);

    for (int i = 0; i < 8; ++i)
        place (padButtons[(size_t) i], 60 + 294 * (i % 4), i < 4 ? 270 : 378, 276, 84);

    place (sideBox, 54, 275, 220, 38);
    place (albumRecordButton, 54, 355, 200, 50);
    place (albumStopButton, 270, 355, 130, 50);
    place (albumExportButton, 418, 355, 200, 50);

    place (saveSoundButton, 52, 510, 135, 30);
    place (openSoundButton, 202, 510, 135, 30);
    place (soundName, 350, 510, 400, 30);
    place (loadSampleButton, 1044, 510, 182, 30);

    // Ten edit buttons 119 pixels apart, starting at x = 40; the last ends at 1222.
    for (int i = 0; i < (int) editButtons.size(); ++i)
        place (editButtons[(size_t) i], 40 + 119 * i, 523, 111, 27);

    for (int k = 0; k < (int) knobs.size(); ++k)
    {
        // Knob columns are 153 pixels apart, with each slider inset 14 pixels from its label.
        place (knobs[(size_t) k].label, 30 + 153 * k, 584, 143, 22);
        place (knobs[(size_t) k].slider, 44 + 153 * k, 607, 115, 115);
    }

    place (keyboard, 95, 750, 1153, 65);
}

void TapeEditor::showResult (const juce::Result& result)
{
    // Only failures are written, so a success leaves the previous status text in place.
    if (result.failed())
        processor.statusText = result.getErrorMessage();
}
