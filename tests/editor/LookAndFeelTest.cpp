// The skin, probed through what it paints: buttons by role and state, knobs by size, state and
// glyph, the colour table of both themes and the monospaced face.
#include "editor/QobLookAndFeel.h"
#include "editor/PaintProbe.h"

#include <gtest/gtest.h>

using namespace paint_probe;

namespace
{
// The accent colours the skin is expected to use; the buttons' on-colours and the knob colours are
// taken from these.
const juce::Colour accent0 (0xFF29D7CEu), accent1 (0xFFFFC756u), accent2 (0xFFFF8A7Cu);
const juce::Colour lightOnText (0xFFEEF8F6u);

class LookAndFeelTest : public ::testing::Test
{
protected:
    void setTheme (bool light)
    {
        look.light = light;
        // refresh() has to follow the flag; the colour-table test checks that it rewrites every
        // entry for the theme in force.
        look.refresh();
    }

    // A button of the window's size for its role, painted by the look-and-feel alone.
    juce::Image paintButton (const juce::String& role, bool toggled, bool enabled, const juce::String& text,
                             std::optional<juce::Colour> onColour = {}, int width = 104, int height = 30)
    {
        juce::TextButton button (text);
        button.setLookAndFeel (&look);
        // The "role" property selects the styling that the look-and-feel applies; the tests use
        // "track", "transport", "nav" and the empty role.
        button.getProperties().set ("role", role);
        // Only the state set on the next line is shown; nothing in painting or setup can flip it.
        button.setClickingTogglesState (false);
        button.setToggleState (toggled, juce::dontSendNotification);
        button.setEnabled (enabled);
        if (onColour)
            button.setColour (juce::TextButton::buttonOnColourId, *onColour);
        button.setBounds (0, 0, width, height);
        // The button is painted onto the skin's field colour, so text and fill are measured
        // against the background the window uses.
        auto image = render ([&] (juce::Graphics& g) { button.paintEntireComponent (g, false); }, width, height,
                             look.field());
        // The button is detached from `look` before it is destroyed at the end of this scope.
        button.setLookAndFeel (nullptr);
        return image;
    }

    // A rotary knob drawn straight through the hook, as the slider's paint would call it.
    juce::Image paintKnob (int size, bool enabled, float pos, int glyph, juce::Colour k = juce::Colours::red)
    {
        juce::Slider slider (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
        slider.setEnabled (enabled);
        slider.setColour (juce::Slider::rotarySliderFillColourId, k);
        slider.getProperties().set ("glyph", glyph);
        // The slider's own rotary angles are passed, so the knob is drawn with the same start and
        // end angles a real slider's paint would use.
        const auto params = slider.getRotaryParameters();
        return render ([&] (juce::Graphics& g)
                       { look.drawRotarySlider (g, 0, 0, size, size, pos, params.startAngleRadians, params.endAngleRadians, slider); },
                       size, size, juce::Colours::black);
    }

    // The pixel where the text changes the picture most, and the same pixel without the text.
    static std::pair<juce::Colour, juce::Colour> strongestInk (const juce::Image& withText, const juce::Image& without)
    {
        // Starting at -1 means the first pixel is always taken, so even two identical images give
        // a pair, the one at (0, 0).
        int best = -1;
        std::pair<juce::Colour, juce::Colour> found;
        for (int y = 0; y < withText.getHeight(); ++y)
            for (int x = 0; x < withText.getWidth(); ++x)
            {
                const int d = channelDistance (withText.getPixelAt (x, y), without.getPixelAt (x, y));
                if (d > best)
                {
                    best = d;
                    found = { withText.getPixelAt (x, y), without.getPixelAt (x, y) };
                }
            }
        return found;
    }

    QobLookAndFeel look;
};

TEST_F (LookAndFeelTest, ToggledTrackButtonShowsItsBarInTheOnColour)
{
    struct Case
    {
        const char* name;
        const char* role;
        bool toggled;
        juce::Colour onColour;
        std::optional<juce::Colour> bar;   // the colour at the bar's place, or no bar at all
    };
    // Each case is a button that either shows a bar at its left edge or shows none; `bar` is the
    // colour expected there.
    const Case cases[] = {
        { "armed track 3", "track", true, accent2, accent2 },
        { "transparent on-colour falls back to accent 0", "track", true, juce::Colours::transparentBlack, accent0 },
        { "track not armed", "track", false, accent2, std::nullopt },
        { "toggled transport button has no bar", "transport", true, accent2, std::nullopt },
    };

    // Every case runs in both themes, and the theme is set again before each paint.
    for (bool light : { false, true })
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (c.name) + (light ? " / light" : " / dark"));
            setTheme (light);
            const auto image = paintButton (c.role, c.toggled, true, "", c.onColour);
            const auto atBar = image.getPixelAt (1, 15);   // inside (0.7, 6.7, 2, 16.6)
            if (c.bar)
                EXPECT_TRUE (colourNear (atBar, *c.bar, 1));
            else
                EXPECT_GT (channelDistance (atBar, accent2), 60);
        }
}

TEST_F (LookAndFeelTest, ToggledFillAndOutlineUseTheOnColourOrAccentZeroWhenTransparent)
{
    for (bool light : { false, true })
    {
        SCOPED_TRACE (light ? "light" : "dark");
        setTheme (light);
        const auto transparent = paintButton ("", true, true, "", juce::Colours::transparentBlack);
        const auto teal = paintButton ("", true, true, "", accent0);
        // A transparent on-colour must paint exactly like accent0, to the last pixel.
        EXPECT_EQ (differingPixels (transparent, teal, transparent.getBounds()), 0);

        // The fill's middle row sits between the gradient's ends, around the dimmed on-colour.
        const auto fill = accent0.withMultipliedBrightness (light ? 0.36f : 0.4f);
        // (52, 15) is the centre of the 104 by 30 button.
        EXPECT_TRUE (colourNear (teal.getPixelAt (52, 15), fill, 10));
    }
}

TEST_F (LookAndFeelTest, DisabledButtonTextDrawsAtThirtyEightPercent)
{
    for (bool light : { false, true })
    {
        SCOPED_TRACE (light ? "light" : "dark");
        setTheme (light);
        const auto bare = paintButton ("", false, true, "", {}, 104, 40);
        const auto enabled = paintButton ("", false, true, "HHHH", {}, 104, 40);
        const auto disabled = paintButton ("", false, false, "HHHH", {}, 104, 40);

        // The largest per-pixel change the text makes over the bare button, measured for the
        // enabled and the disabled text.
        int strongest = 0, strongestDisabled = 0;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 104; ++x)
            {
                strongest = std::max (strongest, channelDistance (enabled.getPixelAt (x, y), bare.getPixelAt (x, y)));
                strongestDisabled = std::max (strongestDisabled, channelDistance (disabled.getPixelAt (x, y), bare.getPixelAt (x, y)));
            }
        // A fatal check: below 30 the ratio would be too coarse to test, and at zero it would
        // divide by zero.
        ASSERT_GT (strongest, 30);
        // With an enabled peak of 200, the disabled text has to peak near 76.
        EXPECT_NEAR ((double) strongestDisabled / strongest, 0.38, 0.04);
    }
}

TEST_F (LookAndFeelTest, DisabledKnobDrawsAtThirtyFivePercent)
{
    setTheme (false);
    for (bool enabled : { true, false })
    {
        SCOPED_TRACE (enabled ? "enabled" : "disabled");
        // `a` scales every alpha of the knob's colour, from 1 when enabled down to 0.35 when
        // disabled.
        const float a = enabled ? 1.0f : 0.35f;
        const auto knob = juce::Colours::red;
        // At position 1.0 the value arc covers the whole sweep, so it passes nine o'clock.
        const auto image = paintKnob (101, enabled, 1.0f, 0, knob);

        // At nine o'clock, radius R = 40.5: the track (full alpha) under three glows and the value arc.
        auto expected = juce::Colours::black.overlaidWith (look.outline());
        for (int i = 0; i < 3; ++i)
            expected = expected.overlaidWith (knob.withAlpha (0.025f * a));
        expected = expected.overlaidWith (knob.withAlpha (a));
        EXPECT_TRUE (colourNear (image.getPixelAt (10, 50), expected, 3));
    }
}

TEST_F (LookAndFeelTest, KnobBodyRadiusNeverFallsBelowEight)
{
    setTheme (false);
    struct Case
    {
        int size;
        float radius;
    };
    // R = max(size / 2 - 10, 8): the track arc passes straight above the centre at radius R.
    for (const auto& c : { Case { 25, 8.0f }, Case { 31, 8.0f }, Case { 35, 8.0f }, Case { 61, 20.5f } })
    {
        SCOPED_TRACE (c.size);
        const auto image = paintKnob (c.size, true, 0.0f, 0);
        const float centre = (float) c.size * 0.5f;
        // At size 61 this probes (30, 10); at size 25 it probes (12, floor(4.5)) = (12, 4).
        const int x = (int) centre, y = (int) std::floor (centre - c.radius);
        EXPECT_TRUE (colourNear (image.getPixelAt (x, y), look.outline(), 2));
    }
}

TEST_F (LookAndFeelTest, GlyphIsChosenByTheGlyphPropertyModuloFour)
{
    setTheme (false);
    std::vector<juce::Image> glyphs;
    // Eight values, so each of the four glyphs is drawn twice, once from g and once from g + 4.
    for (int g = 0; g < 8; ++g)
        glyphs.push_back (paintKnob (101, true, 0.3f, g, accent0));

    for (int g = 0; g < 8; ++g)
    {
        SCOPED_TRACE (g);
        // A value must draw exactly the same picture as its value modulo four.
        EXPECT_EQ (differingPixels (glyphs[(size_t) g], glyphs[(size_t) (g % 4)], glyphs[0].getBounds()), 0);
        for (int other = 0; other < 4; ++other)
        {
            if (other != g % 4)
            {
                // More than 10 differing pixels against each of the other three glyphs shows that
                // all four are distinct.
                EXPECT_GT (differingPixels (glyphs[(size_t) g], glyphs[(size_t) other], glyphs[0].getBounds()), 10);
            }
        }

        // Only the wave crosses the knob's centre (t = 0.5 of its sine).
        const bool inked = channelDistance (glyphs[(size_t) g].getPixelAt (50, 50), glyphs[0].getPixelAt (50, 50)) > 20;
        EXPECT_EQ (inked, g % 4 == 1);
    }
}

TEST_F (LookAndFeelTest, ToggledTextColourFollowsRoleAndTheme)
{
    struct Case
    {
        bool light;
        const char* role;
        bool toggled;
        juce::Colour ink;
    };
    const Case cases[] = {
        { true, "nav", true, juce::Colour (0xFF20353Bu) },       // light page tab keeps the text colour
        { true, "transport", true, lightOnText },
        { true, "track", true, lightOnText },
        { true, "", true, lightOnText },
        { true, "", false, juce::Colour (0xFF526B70u) },
        { false, "nav", true, juce::Colour (0xFFE8F3F2u) },
        { false, "transport", true, juce::Colour (0xFFE8F3F2u) },
        { false, "track", true, accent2.brighter (0.3f) },
        { false, "", false, juce::Colour (0xFF8BA9ADu) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.light ? "light " : "dark ") + c.role + (c.toggled ? " toggled" : ""));
        setTheme (c.light);

        juce::TextButton probe;
        probe.getProperties().set ("role", c.role);
        probe.setToggleState (c.toggled, juce::dontSendNotification);
        probe.setColour (juce::TextButton::buttonOnColourId, accent2);
        // The colour the skin reports must match exactly, down to the alpha, before the painted
        // text is checked.
        EXPECT_EQ (look.textColour (probe).getARGB(), c.ink.getARGB());

        const auto bare = paintButton (c.role, c.toggled, true, "", accent2, 100, 40);
        // Painting the same button with and without text isolates the pixels that the text alone
        // changes.
        const auto text = paintButton (c.role, c.toggled, true, "MMMM", accent2, 100, 40);
        const auto [seen, under] = strongestInk (text, bare);
        // The strongest text pixel has to be the expected ink laid over what was under it, with
        // antialiased coverage allowed for.
        EXPECT_TRUE (inkedWith (seen, under, c.ink));
    }
}

TEST_F (LookAndFeelTest, RefreshWritesTheColourTableOfEachTheme)
{
    struct Entry
    {
        int id;
        juce::uint32 dark, light;
    };
    // The highlighted menu background is the same darkened accent0 in both themes.
    const auto highlight = accent0.darker (0.65f).getARGB();
    const Entry table[] = {
        { juce::Label::textColourId, 0xFF8BA9AD, 0xFF526B70 },
        { juce::Slider::textBoxTextColourId, 0xFFE8F3F2, 0xFF20353B },
        { juce::Slider::textBoxOutlineColourId, 0xFF2D474F, 0xFFAFC1BF },
        { juce::Slider::textBoxBackgroundColourId, 0xFF080E12, 0xFFE7ECE9 },
        { juce::ComboBox::backgroundColourId, 0xFF1A2A31, 0xFFFAFCF8 },
        { juce::ComboBox::textColourId, 0xFFE8F3F2, 0xFF20353B },
        { juce::ComboBox::outlineColourId, 0xFF2D474F, 0xFFAFC1BF },
        { juce::ComboBox::arrowColourId, 0xFF8BA9AD, 0xFF526B70 },
        { juce::PopupMenu::backgroundColourId, 0xFF101B21, 0xFFF2F5F1 },
        { juce::PopupMenu::textColourId, 0xFFE8F3F2, 0xFF20353B },
        { juce::PopupMenu::highlightedBackgroundColourId, highlight, highlight },
        { juce::PopupMenu::highlightedTextColourId, 0xFFFFFFFF, 0xFFFFFFFF },
        { juce::TextEditor::textColourId, 0xFFE8F3F2, 0xFF20353B },
        { juce::TextEditor::backgroundColourId, 0xFF101B21, 0xFFF2F5F1 },
    };

    // Light first, so the dark pass proves refresh() writes the table back rather than keeping it.
    for (bool light : { true, false, true })
    {
        setTheme (light);
        for (const auto& e : table)
        {
            SCOPED_TRACE (juce::String::toHexString (e.id) + (light ? " light" : " dark"));
            // Exact ARGB equality, so even a change in alpha fails the check.
            EXPECT_EQ (look.findColour (e.id).getARGB(), light ? e.light : e.dark);
        }
    }
}

TEST_F (LookAndFeelTest, MonoFallsBackToTheSystemsMonospacedFace)
{
    const auto font = look.mono (9.0f);
    EXPECT_FLOAT_EQ (font.getHeight(), 9.0f);
    EXPECT_FALSE (font.isBold());

    const auto face = font.getTypefacePtr()->getName();
    // Menlo when the system has it, otherwise DejaVu Sans Mono.
    if (juce::Font::findAllTypefaceNames().contains ("Menlo"))
        EXPECT_EQ (face, "Menlo");
    else
        EXPECT_EQ (face, "DejaVu Sans Mono");

    // Narrow and wide letters give the same width only in a monospaced face.
    EXPECT_FLOAT_EQ (font.getStringWidthFloat ("iiii"), font.getStringWidthFloat ("MMMM"));
}
} // namespace
