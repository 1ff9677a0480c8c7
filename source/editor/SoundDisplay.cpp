/*
 * Paints the SOUND page at fixed window coordinates: a title, a plate split by a divider, and the
 * engine geometry on the left half from the sound, tone and shape. The right half holds the
 * oscilloscope trace of the scope samples with a 48-bar spectrum below it, followed by a footer
 * and the narrow reel monitor beside the plate. soundLook picks the engine index once per call and
 * colours everything by that engine's accent. drawSound runs every step in order, and the
 * backdrop, base and live functions run the same steps split into layers.
 */
#include "editor/SoundDisplay.h"

#include "editor/PaintKit.h"
#include "editor/PaintTexts.h"
#include "editor/Reels.h"

#include <algorithm>
#include <cmath>

namespace painters
{
namespace
{
constexpr int scopeLength = PaintState::scopeLength;
constexpr double twoPi = juce::MathConstants<double>::twoPi;
const auto captionColour = argb (0xFF8BA9ADu);
} // namespace

// The sine and cosine table is built on the first call only, as a function-local static, and is
// shared by every later call. Each harmonic then costs scopeLength multiply-adds over both parts.
std::array<double, 48> scopeSpectrum (const std::array<float, scopeLength>& scope) noexcept
{
    // Harmonic h at sample n turns by 2 pi h n / 256, which only ever lands on one of 256 angles.
    struct Turns
    {
        std::array<double, scopeLength> cosine {}, sine {};
        Turns()
        {
            for (int n = 0; n < scopeLength; ++n)
            {
                cosine[(size_t) n] = std::cos (twoPi * n / scopeLength);
                sine[(size_t) n] = std::sin (twoPi * n / scopeLength);
            }
        }
    };
    static const Turns turns;

    std::array<double, 48> magnitude {};
    for (int m = 0; m < 48; ++m)
    {
        const int h = m + 1;
        double re = 0.0, im = 0.0;
        for (int n = 0; n < scopeLength; ++n)
        {
            // h n wraps modulo scopeLength into the table; for h = 3 and n = 100 that is 300 mod
            // 256 = 44.
            const auto at = (size_t) ((h * n) % scopeLength);
            re += (double) scope[(size_t) n] * turns.cosine[at];
            im -= (double) scope[(size_t) n] * turns.sine[at];
        }
        // The magnitudes are not normalised: a full-scale cosine at harmonic h gives about
        // scopeLength / 2 = 128, which drawScope scales and caps.
        magnitude[(size_t) m] = std::sqrt (re * re + im * im);
    }
    return magnitude;
}

namespace
{
struct SoundLook
{
    int idx;
    juce::Colour k;
};

SoundLook soundLook (const PaintState& s)
{
    // The engine index picks the accent modulo 4, so the engines cycle through the four track
    // colours; index 5 takes accent 1.
    const int idx = choiceIndex (s.sound, engineCount);
    return { idx, s.look.accent[(size_t) (idx % 4)] };
}

// The monitor starts 26 pixels right of the plate's end at 1018. At 182 pixels wide it is under
// 240, so drawReels takes the narrow form.
const juce::Rectangle<float> monitorArea { 1044.0f, 264.0f, 182.0f, 225.0f };

// The plate with its divider, and the scope's caption and grid.
void drawPlate (juce::Graphics& g)
{
    g.setGradientFill (linearGradient (argb (0xFF10242Cu), 52.0f, 264.0f, argb (0xFF070F14u), 1018.0f, 489.0f));
    g.fillRoundedRectangle (52.0f, 264.0f, 966.0f, 225.0f, 5.0f);
    g.setColour (argb (0xFF29464Fu));
    g.drawRoundedRectangle (52.0f, 264.0f, 966.0f, 225.0f, 5.0f, 0.6f);
    // The divider at x = 442 separates the geometry on the left from the scope on the right.
    verticalLine (g, 442.0f, 281.0f, 471.0f);
}

void drawScopeGrid (juce::Graphics& g, const PaintState& s)
{
    drawTextIn (g, "LIVE OUTPUT / OSCILLOSCOPE", 463, 279, 530, 16, captionColour, s.look.mono (8.0f));

    g.setColour (argb (0xFF28444Du).withAlpha (0.5f));
    verticalLine (g, 462.0f, 304.0f, 423.0f);
    for (int n = 0; n < 8; ++n)
        verticalLine (g, 528.0f + 67.0f * (float) n, 304.0f, 423.0f);
    horizontalLine (g, 363.0f, 462.0f, 997.0f);
}

void drawTitle (juce::Graphics& g, const PaintState& s)
{
    drawTextIn (g, juce::String ("SOUND / ") + engineName (soundLook (s).idx), 52, 220, 465, 28, s.look.text(),
                QobLookAndFeel::font (15.0f, true));
}

// The engine geometry on the plate's left half, with its captions.
void drawGeometry (juce::Graphics& g, const PaintState& s)
{
    const auto& look = s.look;
    const auto [idx, k] = soundLook (s);
    const float tone = s.tone, shape = s.shape;
    constexpr float cx = 239.0f, cy = 374.0f;
    constexpr float pi = juce::MathConstants<float>::pi;

    g.setGradientFill (juce::ColourGradient (k.withAlpha (0.055f), cx, cy, k.withAlpha (0.0f), cx + 120.0f, cy, true));
    g.fillEllipse (117.0f, 269.0f, 244.0f, 210.0f);

    for (float r : { 42.0f, 59.0f, 76.0f, 93.0f })
    {
        // Only the outermost ring, at 93, is drawn brighter.
        g.setColour (k.withAlpha (r > 90.0f ? 0.35f : 0.12f));
        g.drawEllipse (cx - r, cy - r, 2.0f * r, 2.0f * r, 0.7f);
    }

    // There are 64 ticks 5.625 degrees apart; every eighth is major, extending from 94 to 100
    // pixels instead of to 96.
    for (int n = 0; n < 64; ++n)
    {
        const float t = (float) n * pi / 32.0f;
        const bool major = n % 8 == 0;
        const float outer = major ? 100.0f : 96.0f;
        g.setColour (k.withAlpha (major ? 0.5f : 0.15f));
        g.drawLine (cx + 94.0f * std::cos (t), cy + 94.0f * std::sin (t), cx + outer * std::cos (t), cy + outer * std::sin (t), 0.7f);
    }

    // Engine index 1 draws three lobes, index 2 four, and the rest two; indices 3 and 4 flatten
    // the curves vertically to 0.38 and 0.68.
    const float lobes = idx == 1 ? 3.0f : idx == 2 ? 4.0f : 2.0f;
    const float squash = idx == 3 ? 0.38f : idx == 4 ? 0.68f : 1.0f;
    // The ripple depth runs from 8 to 24 pixels with shape, and tone scales it, so a tone of 0
    // draws plain rings.
    const float depth = 8.0f + 16.0f * shape;
    const float phase = pi * shape;
    for (int i = 0; i < 7; ++i)
    {
        const float d = 35.0f + 5.0f * (float) i;
        juce::Path curve;
        curve.preallocateSpace (3 * 241);
        // The start equals the point at j = 240, because a whole number of lobes times 2 pi leaves
        // sin(phase) unchanged, so each curve closes on itself.
        curve.startNewSubPath (cx + d + tone * depth * std::sin (phase), cy);
        for (int j = 1; j <= 240; ++j)
        {
            const float t = 2.0f * pi * (float) j / 240.0f;
            const float q = d + tone * depth * std::sin (lobes * t + phase);
            curve.lineTo (cx + q * std::cos (t), cy + squash * q * std::sin (t));
        }
        g.setColour (k.withAlpha (0.13f + 0.07f * (float) i));
        g.strokePath (curve, juce::PathStrokeType (0.8f));
    }

    g.setColour (look.accent[1]);
    // A marker sits on the tick ring at 2 pi times shape, one full turn across the shape range.
    g.fillEllipse (cx + 94.0f * std::cos (2.0f * pi * shape) - 3.0f, cy + 94.0f * std::sin (2.0f * pi * shape) - 3.0f, 6.0f, 6.0f);

    drawTextIn (g, "ENGINE GEOMETRY / " + juce::String (idx + 1).paddedLeft ('0', 2), 72, 278, 350, 18, captionColour, look.mono (8.0f));
    drawTextIn (g, "TONE " + juce::String (juce::roundToInt (100.0f * tone)) + "%   /   SHAPE "
                       + juce::String (juce::roundToInt (100.0f * shape)) + "%",
                72, 461, 350, 16, captionColour, look.mono (8.0f));
}

// The trace, its spectrum and the footer.
void drawScope (juce::Graphics& g, const PaintState& s)
{
    const auto k = soundLook (s).k;

    juce::Path trace;
    trace.preallocateSpace (3 * scopeLength);
    for (int n = 0; n < scopeLength; ++n)
    {
        // The samples spread from x = 462 to 997, 535 pixels over 255 gaps.
        const float x = 462.0f + 535.0f * (float) n / 255.0f;
        // Held to the plate: the output is within -1..1, a wild value must not draw across the window.
        const float y = 363.5f - 0.43f * 119.0f * std::clamp (s.scope[(size_t) n], -1.5f, 1.5f);
        if (n == 0)
            trace.startNewSubPath (x, y);
        else
            trace.lineTo (x, y);
    }
    // A wide faint stroke under the thin one gives the trace a glow.
    g.setColour (k.withAlpha (0.08f));
    g.strokePath (trace, juce::PathStrokeType (8.0f));
    g.setColour (k);
    g.strokePath (trace, juce::PathStrokeType (1.2f));

    const auto spectrum = scopeSpectrum (s.scope);
    g.setColour (k.withAlpha (0.35f));
    for (int m = 0; m < 48; ++m)
    {
        // A magnitude of 128 gives 0.7 times 128 = 89.6, capped at 25 pixels. The 0.6 floor leaves
        // a sliver for empty harmonics.
        const float b = (float) std::min (0.7 * spectrum[(size_t) m], 25.0);
        g.fillRect (463.0f + 11.0f * (float) m, 459.0f - b, 7.0f, std::max (b, 0.6f));
    }
}

void drawFooter (juce::Graphics& g, const PaintState& s)
{
    // Engine index 4 shows the sample name; every other engine shows the fixed play hint.
    drawTextIn (g, soundLook (s).idx == 4 ? s.sampleName : juce::String ("8 voices / play MIDI or keys / record directly to tape"),
                54, 508, 955, 24, s.look.dimText(), QobLookAndFeel::font (12.0f, false));
}
} // namespace

void drawSound (juce::Graphics& g, const PaintState& s)
{
    drawTitle (g, s);
    drawPlate (g);
    drawGeometry (g, s);
    drawScopeGrid (g, s);
    drawScope (g, s);
    drawFooter (g, s);
    // The monitor is drawn last, beside the plate.
    drawReels (g, s, monitorArea);
}

// The trace stays on the plate's right half and the monitor sits beside the plate; the title and
// geometry touch neither the scope's grid nor the monitor. So the plate, grid and monitor panel
// form a backdrop, the title and geometry (engine, tone, shape) the base, and the rest is live.
void drawSoundBackdrop (juce::Graphics& g, const PaintState& s)
{
    drawPlate (g);
    drawScopeGrid (g, s);
    drawReelsBase (g, s, monitorArea);
}

void drawSoundBase (juce::Graphics& g, const PaintState& s)
{
    drawTitle (g, s);
    drawGeometry (g, s);
}

void drawSoundLive (juce::Graphics& g, const PaintState& s)
{
    drawScope (g, s);
    drawFooter (g, s);
    drawReelsLive (g, s, monitorArea);
}
} // namespace painters
