// The window's controls as the live component tree holds them: text, bounds, page visibility,
// button roles, knob glyphs, colours and the theme switch.
#include "editor/EditorTestSupport.h"

using namespace editor_tests;

namespace
{
// Bit mask with the seven low bits set, one for each page 0 to 6 that the test visits.
constexpr int allPages = 0x7F;
// Bit for page p, so onPage (3) is 8; masks join with |, as in onPage (1) | onPage (5) = 34.
constexpr int onPage (int p) { return 1 << p; }

// One control as findChild must locate it: its shown text, its exact bounds in editor coordinates,
// and the mask of pages on which it must be visible.
struct Expected
{
    juce::String text;
    juce::Rectangle<int> bounds;
    int pages;
};

// Builds the whole expected layout; rows of like controls are placed by fixed spacing, so a
// changed pitch in the editor shows up here as a changed multiplier.
std::vector<Expected> expectedControls()
{
    std::vector<Expected> c;
    const char* const files[] = { "NEW", "OPEN", "SAVE", "MIX WAV", "STEMS", "DEMO" };
    // File buttons sit 83 px apart, so DEMO (i = 5) is expected at x = 535 + 415 = 950.
    for (int i = 0; i < 6; ++i)
        c.push_back ({ files[i], { 535 + 83 * i, 22, 75, 32 }, allPages });
    c.push_back ({ "SAMPLES", { 1035, 22, 102, 32 }, allPages });
    c.push_back ({ "DARK", { 1148, 22, 100, 32 }, allPages });

    const char* const tabs[] = { "01  TAPE", "02  SOUND", "03  DRUMS", "04  SEQUENCE", "05  MIX", "06  DEVICES", "07  ALBUM" };
    // Tabs sit 108 px apart, so 07 ALBUM (i = 6) is at x = 30 + 648 = 678.
    for (int i = 0; i < 7; ++i)
        c.push_back ({ tabs[i], { 30 + 108 * i, 85, 100, 34 }, allPages });

    c.push_back ({ "|<", { 30, 143, 52, 44 }, allPages });
    c.push_back ({ "PLAY", { 92, 143, 104, 44 }, allPages });
    c.push_back ({ "REC", { 206, 143, 90, 44 }, allPages });
    c.push_back ({ "REVERSE", { 310, 143, 105, 44 }, allPages });
    c.push_back ({ "SET LOOP", { 650, 147, 118, 36 }, allPages });
    c.push_back ({ "MONITOR", { 790, 147, 121, 36 }, allPages });
    c.push_back ({ "HOST SYNC", { 925, 147, 125, 36 }, allPages });
    // The keys have no text, so only their bounds pick them out.
    c.push_back ({ "", { 95, 750, 1153, 65 }, allPages }); // the keys

    // Four track rows 63 px apart, each with a track button and M and S buttons, all on page 0
    // only; row 4 is at y = 263 + 189 = 452.
    for (int i = 0; i < 4; ++i)
    {
        c.push_back ({ "0" + juce::String (i + 1) + "   TRACK", { 40, 263 + 63 * i, 104, 30 }, onPage (0) });
        c.push_back ({ "M", { 152, 263 + 63 * i, 23, 30 }, onPage (0) });
        c.push_back ({ "S", { 180, 263 + 63 * i, 23, 30 }, onPage (0) });
    }
    const char* const edits[] = { "COPY", "CUT", "PASTE", "FLIP", "CLEAR", "UNDO", "BOUNCE -> T4", "PANIC", "-> SAMPLER", "IMPORT" };
    // Edit buttons sit 119 px apart, so IMPORT (i = 9) is at x = 40 + 1071 = 1111.
    for (int i = 0; i < 10; ++i)
        c.push_back ({ edits[i], { 40 + 119 * i, 523, 111, 27 }, onPage (0) });

    // Slot buttons labelled 1 to 8 on page 1; slot 8 is at x = 530 + 399 = 929.
    for (int i = 0; i < 8; ++i)
        c.push_back ({ juce::String (i + 1), { 530 + 57 * i, 218, 48, 30 }, onPage (1) });
    c.push_back ({ "STORE SLOT", { 1090, 218, 136, 30 }, onPage (1) });
    c.push_back ({ "My sound", { 350, 510, 400, 30 }, onPage (1) });
    c.push_back ({ "LOAD SAMPLE", { 1044, 510, 182, 30 }, onPage (1) });
    c.push_back ({ "SAVE SOUND", { 52, 510, 135, 30 }, onPage (1) });
    c.push_back ({ "OPEN SOUND", { 202, 510, 135, 30 }, onPage (1) });
    c.push_back ({ "SOUND PRESETS", { 810, 85, 200, 34 }, onPage (1) });
    // ANALOG is the one row here on two pages, the sound page and the devices page.
    c.push_back ({ "ANALOG", { 1020, 85, 228, 34 }, onPage (1) | onPage (5) });

    const char* const pads[] = { "KICK", "SNARE", "CLOSED HAT", "CLAP", "LOW KICK", "RIM SNARE", "OPEN HAT", "DUST CLAP" };
    for (int i = 0; i < 8; ++i)
        c.push_back ({ juce::String (i + 1) + "   " + pads[i], { 60 + 294 * (i % 4), i < 4 ? 270 : 378, 276, 84 }, onPage (2) });
    c.push_back ({ "LOAD VORN KIT", { 950, 218, 260, 30 }, onPage (2) });

    // These header names hold only after the test body writes notes 60 to 75 into the melody and
    // publishes them.
    const char* const notes[] = { "C4", "C#4", "D4", "D#4", "E4", "F4", "F#4", "G4",
                                  "G#4", "A4", "A#4", "B4", "C5", "C#5", "D5", "D#5" };
    // Each of the 16 columns has a note header plus 8 step rows labelled with the column number,
    // 144 buttons in all; column s is at x = 163 + 66 * s and row r at y = 268 + 27 * r, so s =
    // 15, r = 8 lands at 1153, 484.
    for (int s = 0; s < 16; ++s)
    {
        c.push_back ({ notes[s], { 163 + 66 * s, 268, 58, 23 }, onPage (3) });
        for (int r = 1; r <= 8; ++r)
            c.push_back ({ juce::String (s + 1), { 163 + 66 * s, 268 + 27 * r, 58, 23 }, onPage (3) });
    }
    c.push_back ({ "PATTERN", { 52, 218, 280, 30 }, onPage (3) });
    c.push_back ({ "MELODY", { 350, 218, 110, 30 }, onPage (3) });
    c.push_back ({ "DRUMS", { 470, 218, 110, 30 }, onPage (3) });
    // The bank box reads the first bank's range.
    c.push_back ({ "1 - 16", { 610, 218, 110, 30 }, onPage (3) });
    c.push_back ({ "C", { 850, 218, 90, 30 }, onPage (3) });
    c.push_back ({ "CHROMATIC", { 950, 218, 260, 30 }, onPage (3) });

    c.push_back ({ "SYNTH / MACROS", { 52, 268, 350, 36 }, onPage (5) });

    c.push_back ({ "SIDE A", { 54, 275, 220, 38 }, onPage (6) });
    c.push_back ({ "REC ALBUM", { 54, 355, 200, 50 }, onPage (6) });
    c.push_back ({ "STOP", { 270, 355, 130, 50 }, onPage (6) });
    c.push_back ({ "EXPORT WAV", { 418, 355, 200, 50 }, onPage (6) });
    return c;
}
} // namespace

// Adds nothing to the shared fixture; it only names the suite.
class EditorLayout : public EditorFixture
{
};

TEST_F (EditorLayout, EveryControlOfEveryPageHasItsTextPlaceAndVisibility)
{
    {
        // Writes the melody under the engine lock and publishes in the same locked section, so the
        // note headers of the table can match.
        const std::lock_guard<std::mutex> lock (processor->engineLock);
        for (int s = 0; s < 16; ++s)
            processor->engine.melodyNote[(size_t) s] = 60 + s;
        processor->publishDisplay (false);
    }

    // The window has one fixed size and opens on the first page.
    EXPECT_EQ (ed().getWidth(), 1280);
    EXPECT_EQ (ed().getHeight(), 860);
    EXPECT_FALSE (ed().isResizable());
    EXPECT_EQ (ed().page, 0);

    const auto table = expectedControls();
    for (int p = 0; p < 7; ++p)
    {
        SCOPED_TRACE ("page " + std::to_string (p));
        // Pages are switched through the tab buttons, as a user would.
        click (ed().pageButtons[(size_t) p]);
        ASSERT_EQ (ed().page, p);

        int expectedVisible = 0;
        for (const auto& want : table)
        {
            SCOPED_TRACE (want.text.toStdString() + " at " + want.bounds.toString().toStdString());
            // A missing control fails at once, so every control in the table exists on every page
            // and only its visibility changes.
            auto* found = findChild (ed(), want.text, want.bounds);
            ASSERT_NE (found, nullptr);
            // A control must show exactly when its mask has the current page's bit.
            const auto visible = (want.pages & onPage (p)) != 0;
            EXPECT_EQ (found->isVisible(), visible);
            expectedVisible += visible ? 1 : 0;
        }

        // The eight knobs show on every page, 153 px apart; knob 7's label is at x = 30 + 1071 =
        // 1101.
        for (int k = 0; k < 8; ++k)
        {
            const auto& knob = ed().knobs[(size_t) k];
            EXPECT_EQ (knob.label.getBounds(), juce::Rectangle<int> (30 + 153 * k, 584, 143, 22));
            EXPECT_EQ (knob.slider.getBounds(), juce::Rectangle<int> (44 + 153 * k, 607, 115, 115));
            EXPECT_TRUE (knob.label.isVisible() && knob.slider.isVisible());
            expectedVisible += 2;
        }

        // Nothing else is showing: every visible child is one of the table's or a knob.
        int visibleChildren = 0;
        // Counts the editor's direct children only.
        for (auto* child : ed().getChildren())
            visibleChildren += child->isVisible() ? 1 : 0;
        // Equality catches any visible child that is not in the table and not a knob.
        EXPECT_EQ (visibleChildren, expectedVisible);

        // Exactly one tab is toggled on, the current page's.
        for (int i = 0; i < 7; ++i)
            EXPECT_EQ (ed().pageButtons[(size_t) i].getToggleState(), i == p) << "tab " << i;
    }
}

TEST_F (EditorLayout, RolesGlyphsAndColours)
{
    // A control with no role property reads as an empty string, which is what the "" cases expect.
    const auto role = [] (juce::Component& c) { return c.getProperties()["role"].toString(); };

    struct Case
    {
        juce::Component* control;
        const char* role;
    };
    std::vector<Case> cases;
    for (auto& b : ed().pageButtons)
        cases.push_back ({ &b, "nav" });
    for (auto& b : ed().trackButtons)
        cases.push_back ({ &b, "track" });
    for (auto& b : ed().padButtons)
        cases.push_back ({ &b, "pad" });
    for (auto* b : { &ed().playButton, &ed().recordButton, &ed().rewindButton, &ed().reverseButton })
        cases.push_back ({ b, "transport" });
    for (auto* b : { &ed().monitorButton, &ed().hostSyncButton, &ed().samplesButton, &ed().kitButton,
                     &ed().storeSlotButton, &ed().albumRecordButton, &ed().melodyButton })
        cases.push_back ({ b, "" });
    // From each of these arrays only the first button is sampled.
    cases.push_back ({ &ed().muteButtons[0], "" });
    cases.push_back ({ &ed().editButtons[0], "" });
    cases.push_back ({ &ed().stepButtons[0][0], "" });
    cases.push_back ({ &ed().slotButtons[0], "" });

    for (const auto& c : cases)
    {
        SCOPED_TRACE (shownText (*c.control).toStdString());
        EXPECT_EQ (role (*c.control), c.role);
    }

    // Each knob's glyph property is its own index.
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ ((int) ed().knobs[(size_t) k].slider.getProperties()["glyph"], k);

    const auto on = [] (juce::Button& b) { return b.findColour (juce::TextButton::buttonOnColourId); };
    EXPECT_EQ (on (ed().playButton), juce::Colour (0xFFA49BE6u));
    EXPECT_EQ (on (ed().recordButton), juce::Colour (0xFFE35B61u));
    EXPECT_EQ (on (ed().monitorButton), juce::Colour (0xFF29D7CEu));
    // One accent per track; drum rows 1 to 8 of the step grid and the eight pads repeat them as
    // accents[d % 4].
    const juce::uint32 accents[] = { 0xFF29D7CEu, 0xFFFFC756u, 0xFFFF8A7Cu, 0xFFA49BE6u };
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ (on (ed().trackButtons[(size_t) i]), juce::Colour (accents[i]));
        EXPECT_EQ (on (ed().stepButtons[(size_t) (i + 1)][0]), juce::Colour (accents[i]));
        // Sampling columns 0 and 3 shows the colour follows the row, not the column.
        EXPECT_EQ (on (ed().stepButtons[(size_t) (i + 5)][3]), juce::Colour (accents[i]));
    }
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ (ed().padButtons[(size_t) i].findColour (juce::TextButton::buttonColourId),
                   juce::Colour (accents[i % 4]).darker (0.25f));

    // None of these sampled buttons takes the keyboard focus on click; a step button never wants
    // it at all.
    for (auto* b : { &ed().playButton, &ed().stepButtons[3][7], &ed().pageButtons[2] })
    {
        EXPECT_FALSE (b->getWantsKeyboardFocus() && b->getMouseClickGrabsKeyboardFocus());
        EXPECT_EQ (b->findColour (juce::TextButton::textColourOnId), juce::Colour (0xFF141517u));
    }
    EXPECT_FALSE (ed().stepButtons[3][7].getWantsKeyboardFocus());

    // The whole range fits the keys' width, so the keys start at its bottom whatever the first key asked for.
    EXPECT_EQ (ed().keyboard.getLowestVisibleKey(), 36);
    // The keyboard spans notes 36 to 96 and counts middle C as octave 4.
    EXPECT_EQ (ed().keyboard.getRangeStart(), 36);
    EXPECT_EQ (ed().keyboard.getRangeEnd(), 96);
    EXPECT_EQ (ed().keyboard.getOctaveForMiddleC(), 4);
    EXPECT_FLOAT_EQ (ed().keyboard.getKeyWidth(), 27.0f);
}

// Checks colours in both themes, that the choice is stored in the processor, and that a reopened
// editor restores it.
TEST_F (EditorLayout, TheThemeFollowsTheBoxAndIsStoredInTheProcessor)
{
    struct Theme
    {
        bool light;
        juce::uint32 button, text, whiteKey, blackKey, separator, keyLabel;
    };
    // Light is tested first, then dark; the theme box uses id 2 for light and 1 for dark.
    const Theme themes[] = { { true, 0xFFFAFCF8u, 0xFF20353Bu, 0xFFD3DED8u, 0xFF34494Fu, 0xFFE7ECE9u, 0xFF526B70u },
                             { false, 0xFF1A2A31u, 0xFFE8F3F2u, 0xFF26363Cu, 0xFF090F13u, 0xFF080E12u, 0xFF8BA9ADu } };

    // A fresh processor starts dark.
    EXPECT_FALSE (processor->light);
    EXPECT_EQ (ed().themeBox.getText(), "DARK");

    using K = juce::MidiKeyboardComponent;
    float background[2] {};
    for (const auto& t : themes)
    {
        SCOPED_TRACE (t.light ? "light" : "dark");
        // The synchronous notification runs the box's change handler before the checks below.
        ed().themeBox.setSelectedId (t.light ? 2 : 1, juce::sendNotificationSync);

        EXPECT_EQ (processor->light, t.light);
        EXPECT_EQ (ed().lookAndFeel.light, t.light);
        // Buttons from several pages, including a file, tab, step, solo and edit button, all share
        // the theme's one button colour.
        for (auto* b : { &ed().playButton, &ed().loadSampleButton, &ed().stepButtons[8][15], &ed().fileButtons[5],
                         &ed().pageButtons[6], &ed().soloButtons[3], &ed().editButtons[9] })
        {
            EXPECT_EQ (b->findColour (juce::TextButton::buttonColourId), juce::Colour (t.button));
            EXPECT_EQ (b->findColour (juce::TextButton::textColourOffId), juce::Colour (t.text));
        }
        EXPECT_EQ (ed().knobs[4].label.findColour (juce::Label::textColourId), juce::Colour (t.text));
        EXPECT_EQ (ed().keyboard.findColour (K::whiteNoteColourId), juce::Colour (t.whiteKey));
        EXPECT_EQ (ed().keyboard.findColour (K::blackNoteColourId), juce::Colour (t.blackKey));
        EXPECT_EQ (ed().keyboard.findColour (K::keySeparatorLineColourId), juce::Colour (t.separator));
        EXPECT_EQ (ed().keyboard.findColour (K::textLabelColourId), juce::Colour (t.keyLabel));
        EXPECT_EQ (ed().lookAndFeel.findColour (juce::ComboBox::backgroundColourId), juce::Colour (t.button));

        // The window's own background follows the theme.
        background[t.light ? 1 : 0] = ed().createComponentSnapshot ({ 2, 2, 4, 4 }).getPixelAt (1, 1).getBrightness();

        // A reopened editor comes back in the stored theme.
        reopen();
        // The reopened editor takes its theme from the processor, not from the closed one.
        EXPECT_EQ (ed().lookAndFeel.light, t.light);
        EXPECT_EQ (ed().themeBox.getSelectedId(), t.light ? 2 : 1);
        EXPECT_EQ (ed().playButton.findColour (juce::TextButton::buttonColourId), juce::Colour (t.button));
    }
    // The light background must be brighter than the dark one by more than half the brightness
    // range.
    EXPECT_GT (background[1], background[0] + 0.5f);
}
