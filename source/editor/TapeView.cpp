/*
 * Draws the TAPE page from a PaintState: a heading, four lanes with a beat grid, recorded overview
 * and selection, then the play head and the reel deck. drawTape paints it all in one pass, while
 * drawTapeBackdrop, drawTapeBase and drawTapeLive paint the same picture as stacked layers.
 * LaneTiles caches each lane's live picture as an image, cut from the layers beneath it. A cached
 * lane is drawn again only when its key changes. beatGrid, beatLineX and frameX turn loop frames
 * and beats into x positions shared by every lane.
 */
#include "editor/TapeView.h"

#include "editor/PaintKit.h"
#include "editor/PaintTexts.h"
#include "editor/Reels.h"
#include "editor/ViewMapping.h"

#include <algorithm>
#include <cmath>

namespace painters
{
BeatGrid beatGrid (int loopEnd, double sampleRate, double tempo) noexcept
{
    // Converts the loop length in frames to bars at four beats per bar, with a rate of zero or
    // less taken as 1. For example, 441000 frames at 44100 Hz and 120 BPM gives 10 s, which is 5
    // bars or 20 beats, so the result is 21 lines over a spacing of 20.
    const double bars = (double) loopEnd / (sampleRate > 0.0 ? sampleRate : 1.0) * tempo / 240.0;
    const double beats = 4.0 * bars;
    // NaN, infinite or negative lengths draw no lines, and the divisor stays positive.
    if (! std::isfinite (beats) || beats < 0.0)
        return { 0, 0.001 };
    // One more line than whole beats puts a line on the loop end when the beat count is whole. The
    // count is capped at 257, and the divisor never drops below 0.001.
    return { (int) std::min (beats, 256.0) + 1, std::max (beats, 0.001) };
}

float beatLineX (const BeatGrid& grid, int j) noexcept
{
    // Line j sits at j / beatsInLoop of the tape width, so j equal to beatsInLoop lands on the
    // right edge.
    return (float) (tapeX + (double) tapeWidth * (double) j / grid.beatsInLoop);
}

float frameX (double frame, int loopEnd) noexcept
{
    // A loop end of 0 is taken as 1, which avoids dividing by zero.
    return (float) (tapeX + (double) tapeWidth * frame / (double) std::max (loopEnd, 1));
}

namespace
{
void drawHeading (juce::Graphics& g, const PaintState& s)
{
    drawTextIn (g, "TAPE MEMORY", 48, 216, 210, 22, s.look.text(), QobLookAndFeel::font (14.0f, true));
    drawTextIn (g, "DRAG / SELECT   CLICK / SEEK   DROP / IMPORT", 330, 217, 580, 22, s.look.dimText(), s.look.mono (8.0f),
                juce::Justification::centredRight);
}

constexpr float deckLeft = 930.0f;
const juce::Rectangle<float> deckArea { deckLeft, 220.0f, 300.0f, 292.0f };

float laneTop (int lane) noexcept { return (float) (tapeY + laneStride * lane); }

// Background, tint and border of one lane.
void drawLaneGround (juce::Graphics& g, const PaintState& s, int i)
{
    const auto& look = s.look;
    const auto accent = look.accent[(size_t) i];
    // The armed index is clamped to 0..3, so an out-of-range value highlights the nearest lane.
    const bool armed = i == std::clamp (s.armedTrack, 0, 3);
    const float top = laneTop (i);
    const juce::Rectangle<float> lane ((float) tapeX, top, (float) tapeWidth, (float) laneHeight);

    g.setGradientFill (linearGradient (argb (0xFF070F14u), lane.getX(), top,
                                       argb (0xFF070F14u).brighter (0.05f), lane.getRight(), lane.getBottom()));
    g.fillRoundedRectangle (lane, 3.0f);
    // The accent tint sits over the gradient, and it is stronger on the armed lane.
    g.setColour (accent.withAlpha (armed ? 0.065f : 0.025f));
    g.fillRoundedRectangle (lane, 3.0f);
    g.setColour ((armed ? accent : look.outline()).withAlpha (0.35f));
    g.drawRoundedRectangle (lane, 3.0f, 0.6f);
}

// The beat grid of one lane; the bar numbers ride above lane 0.
void drawLaneGrid (juce::Graphics& g, const PaintState& s, int i, const BeatGrid& grid)
{
    const float top = laneTop (i);
    const auto gridColour = argb (0xFF315059u);
    for (int j = 0; j < grid.lines; ++j)
    {
        // Every fourth line is a bar line and is drawn brighter than the beat lines.
        g.setColour (gridColour.withAlpha (j % 4 == 0 ? 0.45f : 0.16f));
        verticalLine (g, beatLineX (grid, j), top + 1.0f, top + 57.0f);
    }

    // Bar numbers are drawn once, above lane 0, not once per lane.
    if (i != 0)
        return;

    // The last number's box reaches under the reel deck; only its first digits ever show there, and
    // holding them left of the deck keeps them off it whichever is drawn first.
    const juce::Graphics::ScopedSaveState keep (g);
    g.reduceClipRegion (0, 0, (int) deckLeft, 860);
    for (int j = 0; j < grid.lines; j += 4)
        drawTextIn (g, juce::String (j / 4 + 1), beatLineX (grid, j) + 4.0f, 240.0f, 25.0f, 12.0f, s.look.dimText(),
                    s.look.mono (8.0f));
}

// Selection, recorded waveform and centre line of one lane.
void drawLaneLive (juce::Graphics& g, const PaintState& s, int i)
{
    const auto& look = s.look;
    const auto accent = look.accent[(size_t) i];
    const float top = laneTop (i);
    const float x0 = (float) tapeX, width = (float) tapeWidth;
    // At least 1, so the selection width and frameX never divide by zero.
    const int length = std::max (s.loopEnd, 1);

    // A sharp peak's mitred glow would reach into the next lane; each lane keeps its own picture.
    const juce::Graphics::ScopedSaveState keep (g);
    g.reduceClipRegion (tapeX, tapeY + laneStride * i, tapeWidth, laneHeight);

    // Held to the loop, so a stale selection past the loop end stays inside the view.
    const int start = std::clamp (s.selectionStart, 0, length), end = std::clamp (s.selectionEnd, 0, length);
    if (start < end)
    {
        g.setColour (look.accent[(size_t) std::clamp (s.armedTrack, 0, 3)].withAlpha (0.16f));
        // The width is the selection's share of the loop. For example, frames 0..2500 of a
        // 10000-frame loop fill a quarter of the width.
        g.fillRect (frameX (start, length), top, (float) ((double) width * (double) (end - start) / (double) length),
                    (float) laneHeight);
    }

    const float yc = top + 29.0f;
    const auto& peaks = s.overview[(size_t) i];
    juce::Path upper, lower;
    // Each path gets one moveTo or lineTo per column, so space is reserved up front instead of
    // growing during the loop.
    upper.preallocateSpace (3 * PaintState::overviewColumns);
    lower.preallocateSpace (3 * PaintState::overviewColumns);
    g.setColour (accent.withAlpha (0.65f));
    for (int j = 0; j < PaintState::overviewColumns; ++j)
    {
        const float x = x0 + width * (float) j / 319.0f;
        // Each column's peak becomes a half-height of up to 24 px around the lane centre, mirrored
        // above and below.
        const float h = overviewLevel (peaks[(size_t) j]) * 24.0f;
        verticalLine (g, x, yc - h, yc + h, 1.25f);
        if (j == 0)
        {
            upper.startNewSubPath (x, yc - h);
            lower.startNewSubPath (x, yc + h);
        }
        else
        {
            upper.lineTo (x, yc - h);
            lower.lineTo (x, yc + h);
        }
    }
    for (const auto* outline : { &upper, &lower })
    {
        g.setColour (accent.withAlpha (0.06f));
        // A wide, faint stroke under a thin, bright one gives the outline its glow. This is the
        // stroke the lane clip above keeps in.
        g.strokePath (*outline, juce::PathStrokeType (6.0f));
        g.setColour (accent.withAlpha (0.85f));
        g.strokePath (*outline, juce::PathStrokeType (0.7f));
    }

    g.setColour (accent.withAlpha (0.18f));
    horizontalLine (g, yc, x0, x0 + width);
}

void drawLaneLabel (juce::Graphics& g, const PaintState& s, int i)
{
    drawTextIn (g, laneLabel (i, s.armedTrack, s.recording), 42, 299.0f + 63.0f * (float) i, 158, 14,
                s.look.dimText(), s.look.mono (8.0f));
}

void drawPlayHead (juce::Graphics& g, const PaintState& s)
{
    // Held to the view: a head past the loop end must not run into the reel deck.
    const double position = std::isfinite (s.position) ? std::clamp (s.position, 0.0, (double) std::max (s.loopEnd, 1)) : 0.0;
    const float xp = frameX (position, s.loopEnd);
    // The head takes the third accent while recording and the second otherwise.
    const auto head = s.recording ? s.look.accent[2] : s.look.accent[1];
    g.setColour (head.withAlpha (0.07f));
    g.fillRect (xp - 6.0f, 252.0f, 12.0f, 256.0f);
    g.setColour (head);
    verticalLine (g, xp, 252.0f, 508.0f, 1.2f);
    juce::Path marker;
    marker.addTriangle (xp - 4.0f, 249.0f, xp + 4.0f, 249.0f, xp, 255.0f);
    g.fillPath (marker);
}

} // namespace

void drawTape (juce::Graphics& g, const PaintState& s)
{
    drawHeading (g, s);
    const auto grid = beatGrid (s.loopEnd, s.sampleRate, s.tempo);
    // Within each lane the order is ground, grid, live picture, then label. This is the same order
    // the layered functions reach when stacked.
    for (int i = 0; i < 4; ++i)
    {
        drawLaneGround (g, s, i);
        drawLaneGrid (g, s, i, grid);
        drawLaneLive (g, s, i);
        drawLaneLabel (g, s, i);
    }
    drawPlayHead (g, s);
    // drawReels draws the whole deck, both the parts drawReelsBase and drawReelsLive split between
    // layers.
    drawReels (g, s, deckArea);
}

// The lanes do not overlap one another, the labels, the heading or the deck, so the picture comes
// apart into layers by what changes them.
void drawTapeBackdrop (juce::Graphics& g, const PaintState& s)
{
    drawHeading (g, s);
    for (int i = 0; i < 4; ++i)
    {
        drawLaneGround (g, s, i);
        drawLaneLabel (g, s, i);
    }
    drawReelsBase (g, s, deckArea);
}

void drawTapeBase (juce::Graphics& g, const PaintState& s)
{
    // This grid matches the one drawTape computes, so both paths put the lines in the same place.
    const auto grid = beatGrid (s.loopEnd, s.sampleRate, s.tempo);
    for (int i = 0; i < 4; ++i)
        drawLaneGrid (g, s, i, grid);
}

void drawTapeLive (juce::Graphics& g, const PaintState& s)
{
    for (int i = 0; i < 4; ++i)
        drawLaneLive (g, s, i);
    // This is the same head and deck that LaneTiles callers draw after the cached lanes.
    drawTapeHeadAndDeck (g, s);
}

void drawTapeHeadAndDeck (juce::Graphics& g, const PaintState& s)
{
    drawPlayHead (g, s);
    drawReelsLive (g, s, deckArea);
}

bool LaneTiles::Key::operator== (const Key& other) const noexcept
{
    // The play position is not part of the key, so a moving head alone never redraws a tile.
    return selectionStart == other.selectionStart && selectionEnd == other.selectionEnd && armedTrack == other.armedTrack
           && loopEnd == other.loopEnd && peaks == other.peaks;
}

void LaneTiles::invalidate() noexcept
{
    // Clearing every key forces each lane to be redrawn over the new layers on the next draw.
    for (auto& key : keys)
        key.reset();
}

void LaneTiles::draw (juce::Graphics& g, const PaintState& s, const juce::Image& under)
{
    for (int i = 0; i < 4; ++i)
    {
        const Key key { s.selectionStart, s.selectionEnd, s.armedTrack, s.loopEnd, s.overview[(size_t) i] };
        auto& tile = tiles[(size_t) i];
        const auto top = tapeY + laneStride * i;

        // A lane is rebuilt when it has no key yet, when its inputs changed, or when its image was
        // never made.
        if (! keys[(size_t) i] || ! (*keys[(size_t) i] == key) || ! tile.isValid())
        {
            if (! tile.isValid())
                tile = juce::Image (juce::Image::RGB, tapeWidth, laneHeight, false, juce::SoftwareImageType());
            juce::Graphics lane (tile);
            // This copies the lane's patch of `under` into the tile. Setting the origin afterwards
            // lets drawLaneLive use window coordinates unchanged.
            lane.drawImageAt (under, -tapeX, -top);
            lane.setOrigin (-tapeX, -top);
            drawLaneLive (lane, s, i);
            keys[(size_t) i] = key;
        }
        g.drawImageAt (tile, tapeX, top);
    }
}
} // namespace painters
