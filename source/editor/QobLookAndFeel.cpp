/*
 * Gives JUCE widgets the window's theme. The constructor chooses a monospaced face and calls
 * refresh, which copies the theme's current colours into the standard colour ids; those ids hold
 * stored values, so they follow a theme change only when refresh runs again. Buttons are drawn
 * according to a "role" property: "nav" tabs, "pad" drum pads, "track" buttons, and a default
 * style for everything else; drawButtonText and textColour use the same role. Rotary sliders get a
 * tick scale, a knob face, a value arc with glow, a thumb and one of four small glyphs picked by a
 * "glyph" property.
 */
#include "editor/QobLookAndFeel.h"

#include <algorithm>
#include <cmath>

namespace
{
juce::String pickMonoTypeface()
{
    // The window was drawn around Menlo's metrics; elsewhere the platform's own monospaced face
    // (DejaVu Sans Mono on Linux) stands in at the same sizes.
    static const juce::String name = []
    {
        if (juce::Font::findAllTypefaceNames().contains ("Menlo"))
            return juce::String ("Menlo");
        return juce::Font::getDefaultMonospacedFontName();
    }();
    return name;
}

juce::String roleOf (const juce::Component& c)
{
    // A component with no "role" property gives an empty string, so it takes the default branches.
    return c.getProperties()["role"].toString();
}

juce::Rectangle<float> drawArea (const juce::Component& c)
{
    // Inset by 0.7 px on every side so that strokes centred on the edge stay inside the component.
    // Width and height clamp at zero for very small components. For example, 100 x 30 gives (0.7,
    // 0.7, 98.6, 28.6).
    auto r = c.getLocalBounds().toFloat();
    const float w = std::max (0.0f, r.getWidth() - 1.4f);
    const float h = std::max (0.0f, r.getHeight() - 1.4f);
    return { r.getX() + 0.7f, r.getY() + 0.7f, w, h };
}
} // namespace

QobLookAndFeel::QobLookAndFeel()
    : monoTypefaceName (pickMonoTypeface())
{
    refresh();
}

void QobLookAndFeel::refresh()
{
    setColour (juce::Label::textColourId, dimText());
    setColour (juce::Slider::textBoxTextColourId, text());
    setColour (juce::Slider::textBoxOutlineColourId, outline());
    setColour (juce::Slider::textBoxBackgroundColourId, field());
    setColour (juce::ComboBox::backgroundColourId, panel());
    setColour (juce::ComboBox::textColourId, text());
    setColour (juce::ComboBox::outlineColourId, outline());
    setColour (juce::ComboBox::arrowColourId, dimText());
    setColour (juce::PopupMenu::backgroundColourId, deep());
    setColour (juce::PopupMenu::textColourId, text());
    setColour (juce::PopupMenu::highlightedBackgroundColourId, accent[0].darker (0.65f));
    setColour (juce::PopupMenu::highlightedTextColourId, juce::Colours::white);
    setColour (juce::TextEditor::textColourId, text());
    setColour (juce::TextEditor::backgroundColourId, deep());
}

juce::Font QobLookAndFeel::mono (float height) const
{
    return juce::Font (monoTypefaceName, height, juce::Font::plain);
}

juce::Font QobLookAndFeel::font (float height, bool bold)
{
    return juce::Font (height, bold ? juce::Font::bold : juce::Font::plain);
}

juce::Font QobLookAndFeel::getTextButtonFont (juce::TextButton& button, int buttonHeight)
{
    if (roleOf (button) == "nav")
        return mono (11.0f);
    // Buttons taller than 35 px get the larger bold size.
    return font (buttonHeight > 35 ? 13.0f : 11.0f, true);
}

juce::Colour QobLookAndFeel::textColour (juce::TextButton& button) const
{
    juce::Colour c;
    if (! button.getToggleState())
    {
        c = dimText();
    }
    else
    {
        const auto role = roleOf (button);
        if (role == "nav")
            c = text();
        else if (role == "track")
        {
            // A button with no colour of its own falls back to the first accent, as
            // drawButtonBackground does.
            auto on = button.findColour (juce::TextButton::buttonOnColourId);
            if (on.isTransparent())
                on = accent[0];
            c = light ? lightOnText() : on.brighter (0.3f);
        }
        else
            c = light ? lightOnText() : text();
    }

    // Disabling dims whichever colour was chosen above, rather than replacing it.
    if (! button.isEnabled())
        c = c.withMultipliedAlpha (0.38f);
    return c;
}

void QobLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                           bool highlighted, bool down)
{
    const auto r = drawArea (button);
    const float x = r.getX(), y = r.getY(), w = r.getWidth(), h = r.getHeight();
    const auto role = roleOf (button);
    const bool toggled = button.getToggleState();

    auto onColour = button.findColour (juce::TextButton::buttonOnColourId);
    if (onColour.isTransparent())
        onColour = accent[0];

    if (role == "nav")
    {
        if (button.hasKeyboardFocus (false))
        {
            g.setColour (accent[1]);
            // The focus ring sits 2 px inside the tab, and its size is clamped so tiny tabs give
            // no negative rectangle.
            g.drawRoundedRectangle (x + 2.0f, y + 2.0f, std::max (0.0f, w - 4.0f), std::max (0.0f, h - 4.0f), 2.0f, 1.0f);
        }
        if (highlighted || toggled)
        {
            // The selected tab shows a stronger tint than a hovered one.
            g.setColour (accent[0].withAlpha (toggled ? 0.07f : 0.035f));
            g.fillRect (r);
        }
        if (toggled)
        {
            g.setColour (accent[0]);
            // The underline is inset 8 px from each side along the bottom edge.
            g.fillRect (x + 8.0f, y + h - 2.0f, w - 16.0f, 2.0f);
        }
        return;
    }

    if (role == "pad")
    {
        const auto base = button.findColour (juce::TextButton::buttonColourId);
        const auto glow = base.brighter (0.5f);

        // A pressed pad lightens the top-left end of its gradient.
        g.setGradientFill (juce::ColourGradient (panel().brighter (down ? 0.3f : 0.08f), x, y,
                                                 deep().darker (0.2f), x + w, y + h, false));
        g.fillRoundedRectangle (r, 7.0f);

        if (down)
        {
            g.setColour (glow);
            g.drawRoundedRectangle (r, 7.0f, 2.0f);
        }
        else
        {
            g.setColour (outline());
            g.drawRoundedRectangle (r, 7.0f, 1.0f);
        }

        g.setColour (glow.withAlpha (down ? 1.0f : 0.55f));
        g.fillRect (x + 18.0f, y + 1.0f, w - 36.0f, 2.0f);

        g.setColour (glow.withAlpha (down ? 0.9f : 0.22f));
        // A 3 x 3 grid of dots, 7 px apart, starting 45 px in from the right edge and 24 px down.
        for (int col = 0; col < 3; ++col)
            for (int row = 0; row < 3; ++row)
                g.fillEllipse (x + w - 45.0f + 7.0f * (float) col, y + 24.0f + 7.0f * (float) row, 2.0f, 2.0f);
        return;
    }

    g.setColour (juce::Colours::black.withAlpha (light ? 0.08f : 0.4f));
    // The shadow sits 2 px below the button, or 0.5 px when pressed, so a press looks like the
    // button sinking.
    g.fillRoundedRectangle (x, y + (down ? 0.5f : 2.0f), w, h, 4.0f);

    // A toggled button is filled with its on colour darkened, a little more so in the light theme.
    auto f = toggled ? onColour.withMultipliedBrightness (light ? 0.36f : 0.4f) : panel();
    if (highlighted)
        f = f.brighter (0.12f);

    g.setGradientFill (juce::ColourGradient (f.brighter (0.05f), x, y, f.darker (0.12f), x, y + h, false));
    g.fillRoundedRectangle (r, 4.0f);

    // Keyboard focus replaces the normal border with a thicker accent ring.
    if (button.hasKeyboardFocus (false))
    {
        g.setColour (accent[1]);
        g.drawRoundedRectangle (r, 4.0f, 2.0f);
    }
    else
    {
        g.setColour (toggled ? onColour.withAlpha (0.85f) : outline());
        g.drawRoundedRectangle (r, 4.0f, 0.8f);
    }

    if (role == "track" && toggled)
    {
        g.setColour (onColour);
        g.fillRoundedRectangle (x, y + 6.0f, 2.0f, h - 12.0f, 1.0f);
    }

    // A light top edge, much stronger in the light theme.
    g.setColour (juce::Colours::white.withAlpha (light ? 0.35f : 0.055f));
    g.drawLine (x + 5.0f, y + 1.0f, x + w - 5.0f, y + 1.0f);
}

void QobLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool down)
{
    const auto text = button.getButtonText();

    if (roleOf (button) != "pad")
    {
        g.setColour (textColour (button));
        g.setFont (getTextButtonFont (button, button.getHeight()));
        g.drawText (text, button.getLocalBounds().reduced (4), juce::Justification::centred, true);
        return;
    }

    const auto area = button.getLocalBounds().reduced (20);
    // Pad text splits at its first space. For "3 SNARE", the strip reads "VOICE / 03" and the name
    // reads "SNARE". With no space, the whole text is the name.
    const int space = text.indexOfChar (' ');
    const auto name = space < 0 ? text : text.substring (space + 1).trim();

    g.setColour (down ? accent[0] : textColour (button));

    // The voice strip is at most 23 px tall, and the name fills the rest of the padded area.
    const int strip = std::min (area.getHeight(), 23);
    g.setFont (mono (10.0f));
    g.drawText ("VOICE / 0" + text.substring (0, 1), area.withHeight (strip),
                juce::Justification::centredLeft, true);

    g.setFont (font (20.0f, true));
    g.drawText (name, area.withTrimmedTop (strip), juce::Justification::centredLeft, true);
}

void QobLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float pos,
                                       float start, float end, juce::Slider& slider)
{
    const float cx = (float) x + (float) width * 0.5f;
    const float cy = (float) y + (float) height * 0.5f;
    // Leaves 10 px of the half side for the ticks, but never shrinks below 8 px.
    const float R = std::max ((float) std::min (width, height) * 0.5f - 10.0f, 8.0f);
    const auto k = slider.findColour (juce::Slider::rotarySliderFillColourId);
    const float a = slider.isEnabled() ? 1.0f : 0.35f;

    const auto at = [cx, cy] (float angle, float radius)
    {
        // Angles are measured clockwise from twelve o'clock, which matches the convention
        // addCentredArc uses, so ticks, arcs and thumb line up.
        return juce::Point<float> (cx + radius * std::sin (angle), cy - radius * std::cos (angle));
    };

    // Scale: 25 ticks, the long ones at the quarters.
    g.setColour (outline().withAlpha (a));
    for (int i = 0; i <= 24; ++i)
    {
        const float t = start + (end - start) * (float) i / 24.0f;
        // i % 6 == 0 picks ticks 0, 6, 12, 18 and 24, which are the ends and the quarters of the
        // sweep.
        const float outer = R + (i % 6 == 0 ? 9.0f : 7.0f);
        g.drawLine ({ at (t, R + 5.0f), at (t, outer) }, 0.7f);
    }

    g.setGradientFill (juce::ColourGradient (panel().brighter (0.15f), cx, cy - R, knobBottom(), cx, cy + R, false));
    g.fillEllipse (cx - R + 4.0f, cy - R + 4.0f, 2.0f * R - 8.0f, 2.0f * R - 8.0f);

    g.setColour (outline().withAlpha (a));
    g.drawEllipse (cx - R + 5.0f, cy - R + 5.0f, 2.0f * R - 10.0f, 2.0f * R - 10.0f, 0.7f);

    const juce::PathStrokeType thick (3.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    juce::Path track;
    track.addCentredArc (cx, cy, R, R, 0.0f, start, end, true);
    g.setColour (outline());
    g.strokePath (track, thick);

    // The value angle is interpolated along the sweep. For example, pos 0.5 lands midway between
    // start and end.
    const float v = start + pos * (end - start);
    juce::Path value;
    value.addCentredArc (cx, cy, R, R, 0.0f, start, v, true);
    // Three wide, faint strokes under the solid arc build up a soft glow.
    for (float glowWidth : { 13.0f, 10.0f, 7.0f })
    {
        g.setColour (k.withAlpha (0.025f * a));
        g.strokePath (value, juce::PathStrokeType (glowWidth, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }
    g.setColour (k.withAlpha (a));
    g.strokePath (value, thick);

    const auto thumb = at (v, R);
    g.setColour (accent[1].withAlpha (0.12f * a));
    g.fillEllipse (thumb.x - 8.0f, thumb.y - 8.0f, 16.0f, 16.0f);
    g.setColour (accent[1].withAlpha (a));
    g.fillEllipse (thumb.x - 4.0f, thumb.y - 4.0f, 8.0f, 8.0f);

    const int glyph = (int) slider.getProperties().getWithDefault ("glyph", 0);
    const float s = 0.27f * R;
    g.setColour (k.withAlpha (0.65f * a));

    // Maps negative glyph numbers into 0..3 as well. For example, -1 gives 3, the seeds.
    switch (((glyph % 4) + 4) % 4)
    {
        case 0: // rings
            for (float inset : { 0.0f, 3.0f, 6.0f })
                g.drawEllipse (cx - s + inset, cy - s + inset,
                               std::max (0.0f, 2.0f * s - 2.0f * inset), std::max (0.0f, 2.0f * s - 2.0f * inset), 0.8f);
            break;

        case 1: // wave
        {
            juce::Path wave;
            wave.startNewSubPath (cx - s, cy);
            for (int i = 1; i <= 30; ++i)
            {
                const float t = (float) i / 30.0f;
                // One full sine period spans the glyph's width, with an amplitude of half of s.
                wave.lineTo (cx - s + 2.0f * s * t, cy + 0.5f * s * std::sin (juce::MathConstants<float>::twoPi * t));
            }
            g.strokePath (wave, juce::PathStrokeType (0.9f));
            break;
        }

        case 2: // orbits
            for (int n = 0; n < 3; ++n)
            {
                juce::Path orbit;
                orbit.addEllipse (cx - s, cy - 0.45f * s, 2.0f * s, 0.9f * s);
                // Three copies of one ellipse, turned by 0, 60 and 120 degrees about the centre.
                orbit.applyTransform (juce::AffineTransform::rotation ((float) n * juce::MathConstants<float>::pi / 3.0f, cx, cy));
                g.strokePath (orbit, juce::PathStrokeType (0.7f));
            }
            break;

        default: // seeds, on the golden angle
        {
            // π(3 − √5) is the golden angle, about 2.4 rad.
            const float golden = juce::MathConstants<float>::pi * (3.0f - std::sqrt (5.0f));
            for (int n = 1; n <= 7; ++n)
            {
                // A radius that grows with the square root of n spreads the seven dots evenly over
                // the disc, with the seventh on its rim.
                const float q = s * std::sqrt ((float) n / 7.0f);
                const float t = (float) (n - 1) * golden;
                g.fillEllipse (cx + q * std::cos (t) - 1.0f, cy + q * std::sin (t) - 1.0f, 2.0f, 2.0f);
            }
            break;
        }
    }
}
