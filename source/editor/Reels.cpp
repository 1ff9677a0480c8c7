/*
 * Paints the tape reel deck in two forms: wide (more than 240 pixels across) beside the tape view,
 * and narrow as the SOUND page's signal monitor. reelGeometry turns the PaintState and area into a
 * radius, two centres, a turn angle and two tape-pack radii, and every drawing entry point starts
 * from it. Each reel is painted as a fixed body (shadow, flange, well) and then its moving parts
 * (pack rings, spokes, rim dots, hub). drawDeckRest then adds the tape path, rollers, head,
 * counters and meters. drawReels does all of this in one pass, while drawReelsBase and
 * drawReelsLive split the same steps into a still layer and a moving layer.
 */
#include "editor/Reels.h"

#include "editor/PaintKit.h"
#include "editor/PaintTexts.h"

#include <algorithm>
#include <cmath>

namespace painters
{
namespace
{
// Shared by the panel caption, the meter captions and the speed caption, so all deck captions
// change together.
const auto captionColour = argb (0xFF78949Du);

// Shadow, flange and well: what does not turn.
void drawReelBody (juce::Graphics& g, float cx, float cy, float w)
{
    // The shadow is 8 pixels wider and taller than the flange and starts 4 left and 1 above it.
    // Its centre stays at cx but sits 3 pixels lower, so it shows 4 pixels beyond the sides and
    // mostly below.
    g.setColour (juce::Colours::black.withAlpha (0.45f));
    g.fillEllipse (cx - w - 4.0f, cy - w - 1.0f, 2.0f * w + 8.0f, 2.0f * w + 8.0f);

    g.setGradientFill (linearGradient (argb (0xFF52616Au), cx - w, cy - w, argb (0xFF12212Au), cx + w, cy + w));
    g.fillEllipse (cx - w, cy - w, 2.0f * w, 2.0f * w);
    g.setColour (argb (0xFF73858Bu));
    g.drawEllipse (cx - w, cy - w, 2.0f * w, 2.0f * w, 1.0f);

    // The well diameter is 1.72 w, which leaves a flange ring 0.14 w wide; for w = 40 that is a
    // 68.8 pixel well and a 5.6 pixel ring. The max keeps a zero or negative radius from giving a
    // negative size.
    const float well = std::max (0.0f, 2.0f * w - 0.28f * w);
    g.setColour (argb (0xFF0A1117u));
    g.fillEllipse (cx - 0.5f * well, cy - 0.5f * well, well, well);
}

// Vuda pack, spokes, rim dots and hub: what moves with the tape.
void drawReelLive (juce::Graphics& g, const PaintState& s, float cx, float cy, float w, float angle, float pack)
{
    // Sixteen rings 0.7 pixels apart make a pack 10.5 pixels deep outward from `pack`; the alpha
    // rises from 0.12 at the inner ring to 0.255 at the outer.
    for (int n = 0; n < 16; ++n)
    {
        const float r = pack + 0.7f * (float) n;
        g.setColour (argb (0xFF887358u).withAlpha (0.12f + 0.009f * (float) n));
        g.drawEllipse (cx - r, cy - r, 2.0f * r, 2.0f * r, 0.5f);
    }

    const auto spokeFill = linearGradient (argb (0xFF77848Bu), cx - w, cy - w, argb (0xFF303F48u), cx + w, cy + w);
    for (int n = 0; n < 3; ++n)
    {
        juce::Path spoke;
        // The spoke is built pointing up from the origin, from 0.27 w to 0.78 w, just clear of the
        // 0.25 w hub. It is rotated before it is translated so that it turns about the reel
        // centre; the three spokes are 120 degrees apart.
        spoke.addRoundedRectangle (-0.13f * w, -0.78f * w, 0.26f * w, 0.51f * w, 3.0f);
        spoke.applyTransform (juce::AffineTransform::rotation (angle + (float) n * juce::MathConstants<float>::twoPi / 3.0f)
                                  .translated (cx, cy));
        g.setGradientFill (spokeFill);
        g.fillPath (spoke);
        g.setColour (argb (0xFF9CABB0u).withAlpha (0.5f));
        g.strokePath (spoke, juce::PathStrokeType (0.6f));
    }

    // The dots are 10 degrees apart and never touch, so each brightness is one fill.
    juce::Path brightDots, dimDots;
    // There are 36 dots on a 0.94 w circle; every third one (n = 0, 3, 6 ...) goes into the bright
    // path, giving 12 bright and 24 dim.
    for (int n = 0; n < 36; ++n)
    {
        const float t = angle + (float) n * juce::MathConstants<float>::pi / 18.0f;
        (n % 3 == 0 ? brightDots : dimDots).addEllipse (cx + 0.94f * w * std::cos (t) - 0.6f,
                                                        cy + 0.94f * w * std::sin (t) - 0.6f, 1.2f, 1.2f);
    }
    g.setColour (argb (0xFF9AA9ADu).withAlpha (0.4f));
    g.fillPath (brightDots);
    g.setColour (argb (0xFF9AA9ADu).withAlpha (0.15f));
    g.fillPath (dimDots);

    g.setColour (argb (0xFF3E535Cu));
    g.fillEllipse (cx - 0.25f * w, cy - 0.25f * w, 0.5f * w, 0.5f * w);
    g.setColour (argb (0xFF84959Bu));
    g.drawEllipse (cx - 0.25f * w, cy - 0.25f * w, 0.5f * w, 0.5f * w, 1.0f);
    g.setColour (s.look.accent[1]);
    g.fillEllipse (cx - 3.0f, cy - 3.0f, 6.0f, 6.0f);
    g.setColour (argb (0xFF091217u));
    horizontalLine (g, cy, cx - 1.7f, cx + 1.7f);
}

void drawMeter (juce::Graphics& g, const PaintState& s, const char* caption, float peak, float x, float y, int segments)
{
    drawTextIn (g, caption, x, y - 2.0f, 12.0f, 13.0f, captionColour, s.look.mono (8.0f));

    // Segments below `lit` take accent colours and the rest stay unlit grey.
    const int lit = litSegments (peak, segments);
    for (int n = 0; n < segments; ++n)
    {
        juce::Colour c = argb (0xFF263B44u);
        if (n < lit)
            c = n > segments - 4 ? s.look.accent[2] : n > segments - 8 ? s.look.accent[1] : s.look.accent[0];
        g.setColour (c);
        // Segments sit 4.7 pixels apart and are 3 wide, starting 16 pixels right of the caption.
        g.fillRect (x + 16.0f + 4.7f * (float) n, y, 3.0f, 8.0f);
    }
}
} // namespace

ReelGeometry reelGeometry (const PaintState& s, juce::Rectangle<float> area) noexcept
{
    const float rx = area.getX(), ry = area.getY(), rw = area.getWidth(), rh = area.getHeight();
    const bool wide = rw > 240.0f;
    // A zero or negative sample rate falls back to 1 so the angle division cannot blow up; a
    // non-finite position counts as 0.
    const double rate = s.sampleRate > 0.0 ? s.sampleRate : 1.0;
    const double position = std::isfinite (s.position) ? s.position : 0.0;
    // p is the play position as a fraction of the loop; loopEnd is held to at least 1 to avoid
    // dividing by zero.
    const double p = position / (double) std::max (s.loopEnd, 1);
    // The radius is bound by whichever side is tighter: a 300 by 250 area gives min(58.75, 61.5) =
    // 58.75.
    const float w = std::min (0.235f * rh, 0.205f * rw);

    ReelGeometry r {};
    r.radius = w;
    r.centreY = ry + (wide ? 105.0f : 77.0f);
    // Centres at 27% and 73% of the width are 0.46 of the width apart, which drawReelsBase relies
    // on.
    r.leftX = rx + 0.27f * rw;
    r.rightX = rx + 0.73f * rw;
    // Kept within one turn in double, so a long tape does not lose the angle's precision in float.
    r.angle = (float) std::fmod (1.4 * position / rate, juce::MathConstants<double>::twoPi);
    // The left pack grows from 0.47 w to 0.61 w as p goes from 0 to 1 while the right shrinks to
    // 0.33 w, so the two always add to 0.94 w.
    r.leftPack = w * (0.47f + 0.14f * (float) p);
    r.rightPack = w * (0.47f - 0.14f * (float) p);
    return r;
}

int litSegments (float peak, int segments) noexcept
{
    int lit = 0;
    while (lit < segments && peak >= (float) (lit + 1) / (float) segments)
        ++lit;
    return lit;
}

namespace
{
void drawPanel (juce::Graphics& g, const PaintState& s, juce::Rectangle<float> area)
{
    const float rx = area.getX(), ry = area.getY(), rw = area.getWidth(), rh = area.getHeight();
    const bool wide = rw > 240.0f;
    g.setGradientFill (linearGradient (argb (0xFF15272Eu), rx, ry, argb (0xFF080F14u), rx + rw, ry + rh));
    g.fillRoundedRectangle (area, 6.0f);
    g.setColour (argb (0xFF304A54u));
    g.drawRoundedRectangle (area, 6.0f, 0.8f);

    // The width is clamped at 0 so a narrow area never passes a negative box.
    drawTextIn (g, wide ? "REEL TRANSPORT / 01" : "SIGNAL MONITOR", rx + 12.0f, ry + 12.0f, std::max (rw - 24.0f, 0.0f),
                18.0f, captionColour, s.look.mono (wide ? 9.0f : 8.0f));
}

// Everything drawn after the two reels: tape path, rollers, head, counters and meters.
void drawDeckRest (juce::Graphics& g, const PaintState& s, juce::Rectangle<float> area, const ReelGeometry& r)
{
    const float rx = area.getX(), ry = area.getY(), rw = area.getWidth(), rh = area.getHeight();
    const float w = r.radius, cy = r.centreY;

    // The wide form draws the tape path, the rollers, the head, the loop length, the speed caption
    // and 21-segment meters. The narrow form draws only 23-segment meters and a caption at fixed
    // offsets from the area's top.
    if (rw > 240.0f)
    {
        const float m = rx + 0.5f * rw;
        juce::Path path;
        // The tape leaves each reel's lower outer side, goes to a roller 29 pixels inside that
        // edge, and runs under a 40 pixel head span at the centre.
        path.startNewSubPath (r.leftX - 0.65f * w, cy + 0.7f * w);
        path.lineTo (rx + 29.0f, cy + w + 13.0f);
        path.lineTo (m - 20.0f, cy + w + 30.0f);
        path.lineTo (m + 20.0f, cy + w + 30.0f);
        path.lineTo (rx + rw - 29.0f, cy + w + 13.0f);
        path.lineTo (r.rightX + 0.65f * w, cy + 0.7f * w);
        g.setColour (argb (0xFFAC8055u).withAlpha (0.55f));
        g.strokePath (path, juce::PathStrokeType (1.5f));

        for (float x : { rx + 29.0f, rx + rw - 29.0f })
        {
            g.setColour (argb (0xFF43575Fu));
            g.fillEllipse (x - 5.0f, cy + w + 8.0f, 10.0f, 10.0f);
            g.setColour (argb (0xFF101B22u));
            g.fillEllipse (x - 2.0f, cy + w + 11.0f, 4.0f, 4.0f);
        }

        g.setColour (argb (0xFF384E57u));
        g.fillRoundedRectangle (m - 22.0f, cy + w + 21.0f, 44.0f, 14.0f, 2.0f);
        g.setColour (s.look.accent[0].withAlpha (0.8f));
        horizontalLine (g, cy + w + 28.0f, m - 15.0f, m + 15.0f);

        // The counters and meters hang from the area's bottom edge, not from the reels, so they
        // keep their place when the radius changes.
        drawTextIn (g, loopSecondsText (s.loopEnd, s.sampleRate), rx + 19.0f, ry + rh - 70.0f, 105.0f, 31.0f,
                    argb (0xFFDBE8E8u), s.look.mono (22.0f));
        drawTextIn (g, speedCaption (s.speed, s.recording), rx + 20.0f, ry + rh - 36.0f, 130.0f, 16.0f,
                    captionColour, s.look.mono (8.0f));

        drawMeter (g, s, "L", s.peakLeft, rx + 160.0f, ry + rh - 60.0f, 21);
        drawMeter (g, s, "R", s.peakRight, rx + 160.0f, ry + rh - 42.0f, 21);
    }
    else
    {
        drawMeter (g, s, "L", s.peakLeft, rx + 17.0f, ry + 147.0f, 23);
        drawMeter (g, s, "R", s.peakRight, rx + 17.0f, ry + 169.0f, 23);
        drawTextIn (g, "LIVE OUTPUT", rx + 10.0f, ry + 197.0f, rw - 20.0f, 16.0f, captionColour, s.look.mono (8.0f),
                    juce::Justification::centred);
    }
}
} // namespace

void drawReels (juce::Graphics& g, const PaintState& s, juce::Rectangle<float> area)
{
    // The reels are drawn one at a time, each body followed by its moving parts, before the rest
    // of the deck.
    const auto r = reelGeometry (s, area);
    drawPanel (g, s, area);
    drawReelBody (g, r.leftX, r.centreY, r.radius);
    drawReelLive (g, s, r.leftX, r.centreY, r.radius, r.angle, r.leftPack);
    drawReelBody (g, r.rightX, r.centreY, r.radius);
    drawReelLive (g, s, r.rightX, r.centreY, r.radius, r.angle, r.rightPack);
    drawDeckRest (g, s, area, r);
}

// The two reels stand apart (0.46 of the width between centres, more than two shadowed radii),
// so each reel's moving parts may be drawn after the other's body.
void drawReelsBase (juce::Graphics& g, const PaintState& s, juce::Rectangle<float> area)
{
    const auto r = reelGeometry (s, area);
    drawPanel (g, s, area);
    drawReelBody (g, r.leftX, r.centreY, r.radius);
    drawReelBody (g, r.rightX, r.centreY, r.radius);
}

void drawReelsLive (juce::Graphics& g, const PaintState& s, juce::Rectangle<float> area)
{
    const auto r = reelGeometry (s, area);
    drawReelLive (g, s, r.leftX, r.centreY, r.radius, r.angle, r.leftPack);
    drawReelLive (g, s, r.rightX, r.centreY, r.radius, r.angle, r.rightPack);
    drawDeckRest (g, s, area, r);
}
} // namespace painters
