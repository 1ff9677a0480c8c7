// The editor's skin: the two theme palettes, the four track accents, the fonts, and the drawing
// of text buttons (by their "role" property) and rotary knobs (with their "glyph" property).
// The painters read their colours from here too, so every colour of the window has one home.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

class QobLookAndFeel : public juce::LookAndFeel_V4
{
public:
    QobLookAndFeel();

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool highlighted, bool down) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool highlighted, bool down) override;
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                           float startAngle, float endAngle, juce::Slider&) override;

    // Writes JUCE's colour table from the theme; call after every change of `light`.
    void refresh();

    // "Menlo" where it is installed, else the platform's monospaced face, plain, at that height.
    juce::Font mono (float height) const;

    // The default sans-serif face at that height.
    static juce::Font font (float height, bool bold);

    juce::Colour textColour (juce::TextButton&) const;

    // Theme palette (dark / light).
    juce::Colour panel() const noexcept      { return juce::Colour (light ? 0xFFFAFCF8u : 0xFF1A2A31u); }
    juce::Colour text() const noexcept       { return juce::Colour (light ? 0xFF20353Bu : 0xFFE8F3F2u); }
    juce::Colour dimText() const noexcept    { return juce::Colour (light ? 0xFF526B70u : 0xFF8BA9ADu); }
    juce::Colour outline() const noexcept    { return juce::Colour (light ? 0xFFAFC1BFu : 0xFF2D474Fu); }
    juce::Colour field() const noexcept      { return juce::Colour (light ? 0xFFE7ECE9u : 0xFF080E12u); }
    juce::Colour deep() const noexcept       { return juce::Colour (light ? 0xFFF2F5F1u : 0xFF101B21u); }
    static juce::Colour lightOnText() noexcept { return juce::Colour (0xFFEEF8F6u); }
    static juce::Colour knobBottom() noexcept  { return juce::Colour (0xFF070F14u); }

    bool light = false;
    const std::array<juce::Colour, 4> accent { juce::Colour (0xFF29D7CEu), juce::Colour (0xFFFFC756u),
                                               juce::Colour (0xFFFF8A7Cu), juce::Colour (0xFFA49BE6u) };

private:
    juce::String monoTypefaceName;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QobLookAndFeel)
};
