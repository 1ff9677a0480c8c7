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
    const double bars = (double) loopEnd / (sampleRate > 0.0 ? sampleRate : 1.0) * tempo / 240.0;
    const double beats = 4.0 * bars;
    if (! std::isfinite (beats) || beats < 0.0)
        return { 0, 0.001 };
    return { (int) std::min (beats, 256.0) + 1, std::max (beats, 0.001) };
}

float beatLineX (const BeatGrid& grid, int j) noexcept
{
    return (float) (tapeX + (double) tapeWidth * (double) j / grid.beatsInLoop);
}

float frameX (double frame, int loopEnd) noexcept
{
    return (float) (tapeX + (double) tapeWidth * frame / (double) std::max (loopEnd, 1));
}

void drawTape (juce::Graphics& g, const PaintState& s)
{
    const auto& look = s.look;
    const int armed = std::clamp (s.armedTrack, 0, 3);

    drawTextIn (g, "TAPE MEMORY", 48, 216, 210, 22, look.text(), QobLookAndFeel::font (14.0f, true));
    drawTextIn (g, "DRAG / SELECT   CLICK / SEEK   DROP / IMPORT", 330, 217, 580, 22, look.dimText(), look.mono (8.0f),
                juce::Justification::centredRight);

    const auto grid = beatGrid (s.loopEnd, s.sampleRate, s.tempo);
    const auto x0 = (float) tapeX, x1 = (float) (tapeX + tapeWidth), width = (float) tapeWidth;

    for (int i = 0; i < 4; ++i)
    {
        const auto accent = look.accent[(size_t) i];
        const auto top = (float) (tapeY + laneStride * i);
        const juce::Rectangle<float> lane (x0, top, width, (float) laneHeight);

        g.setGradientFill (linearGradient (argb (0xFF070F14u), x0, top, argb (0xFF070F14u).brighter (0.05f), x1, top + 58.0f));
        g.fillRoundedRectangle (lane, 3.0f);
        g.setColour (accent.withAlpha (i == armed ? 0.065f : 0.025f));
        g.fillRoundedRectangle (lane, 3.0f);
        g.setColour ((i == armed ? accent : look.outline()).withAlpha (0.35f));
        g.drawRoundedRectangle (lane, 3.0f, 0.6f);

        for (int j = 0; j < grid.lines; ++j)
        {
            const float x = beatLineX (grid, j);
            const bool bar = j % 4 == 0;
            g.setColour (argb (0xFF315059u).withAlpha (bar ? 0.45f : 0.16f));
            g.drawLine (x, top + 1.0f, x, top + 57.0f);
            if (bar && i == 0)
                drawTextIn (g, juce::String (j / 4 + 1), x + 4.0f, 240.0f, 25.0f, 12.0f, look.dimText(), look.mono (8.0f));
        }

        if (s.selectionStart < s.selectionEnd)
        {
            g.setColour (look.accent[(size_t) armed].withAlpha (0.16f));
            g.fillRect (frameX (s.selectionStart, s.loopEnd), top,
                        width * (float) ((double) s.selectionEnd - (double) s.selectionStart) / (float) std::max (s.loopEnd, 1),
                        (float) laneHeight);
        }

        const float yc = top + 29.0f;
        juce::Path upper, lower;
        g.setColour (accent.withAlpha (0.65f));
        for (int j = 0; j < PaintState::overviewColumns; ++j)
        {
            const float x = x0 + width * (float) j / 319.0f;
            const float h = overviewLevel (s.overview[(size_t) i][(size_t) j]) * 24.0f;
            g.drawLine (x, yc - h, x, yc + h, 1.25f);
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
            g.strokePath (*outline, juce::PathStrokeType (6.0f));
            g.setColour (accent.withAlpha (0.85f));
            g.strokePath (*outline, juce::PathStrokeType (0.7f));
        }

        g.setColour (accent.withAlpha (0.18f));
        g.drawLine (x0, yc, x1, yc);

        drawTextIn (g, laneLabel (i, s.armedTrack, s.recording), 42, 299.0f + 63.0f * (float) i, 158, 14,
                    look.dimText(), look.mono (8.0f));
    }

    const float xp = frameX (std::isfinite (s.position) ? s.position : 0.0, s.loopEnd);
    const auto head = s.recording ? look.accent[2] : look.accent[1];
    g.setColour (head.withAlpha (0.07f));
    g.fillRect (xp - 6.0f, 252.0f, 12.0f, 256.0f);
    g.setColour (head);
    g.drawLine (xp, 252.0f, xp, 508.0f, 1.2f);
    juce::Path marker;
    marker.addTriangle (xp - 4.0f, 249.0f, xp + 4.0f, 249.0f, xp, 255.0f);
    g.fillPath (marker);

    drawReels (g, s, { 930.0f, 220.0f, 300.0f, 292.0f });
}
} // namespace painters
