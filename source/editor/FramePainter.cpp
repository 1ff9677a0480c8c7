/*
 * Paints the window's fixed frame on a 1280 by 860 canvas: the backdrop with title band, counter
 * box and main panel, a footer of four accent panels, the live readouts and the status line. All
 * positions are hard-coded pixels. The backdrop and footer take only the look and feel; the
 * readouts and status line take a PaintState, whose look supplies colours and whose fields supply
 * the text.
 */
#include "editor/FramePainter.h"

#include "editor/PaintKit.h"
#include "editor/PaintTexts.h"

#include <algorithm>

namespace painters
{
void drawFrameBackdrop (juce::Graphics& g, const QobLookAndFeel& look)
{
    const bool light = look.light;

    g.setColour (look.field());
    // The flat fill sits under the gradient, which runs from a tint near the top left into the
    // field colour toward the lower right, the tint chosen by light or dark theme.
    g.fillRect (0, 0, 1280, 860);
    g.setGradientFill (linearGradient (argb (light ? 0xFFD7E3DDu : 0xFF163037u), 0.0f, 150.0f,
                                       look.field(), 1280.0f, 790.0f));
    g.fillRect (0, 0, 1280, 860);

    g.setColour (look.outline());
    g.drawRoundedRectangle (8.0f, 8.0f, 1264.0f, 844.0f, 10.0f, 0.8f);

    g.setColour (look.field().withAlpha (0.9f));
    g.fillRoundedRectangle (16.0f, 16.0f, 1248.0f, 56.0f, 6.0f);

    g.setColour (look.outline());
    // Four small circles with a diagonal stroke, one per corner, just inside the outer rounded
    // border.
    for (auto [x, y] : { std::pair { 16.0f, 16.0f }, { 1258.0f, 16.0f }, { 16.0f, 838.0f }, { 1258.0f, 838.0f } })
    {
        g.drawEllipse (x, y, 6.0f, 6.0f, 0.7f);
        g.drawLine (x + 1.7f, y + 4.3f, x + 4.3f, y + 1.7f, 0.7f);
    }

    const auto markFont = QobLookAndFeel::font (26.0f, true).withExtraKerningFactor (0.1f);
    drawTextIn (g, "QOB", 36, 22, 72, 32, look.text(), markFont);
    drawTextIn (g, "/", 112, 22, 20, 32, look.dimText(), QobLookAndFeel::font (26.0f, false), juce::Justification::centred);
    drawTextIn (g, "TAPE", 145, 22, 115, 32, look.text(), markFont);

    drawTextIn (g, "MAGNETIC WORKSTATION  /  01", 284, 25, 242, 16, look.dimText(), look.mono (9.0f));

    // The lambda builds the three-colour sweep inline, accent 1 at the left, accent 0 near the
    // middle and accent 3 at the right, drawn as a one-pixel line under the title band.
    g.setGradientFill ([&look]
    {
        juce::ColourGradient sweep (look.accent[1].withAlpha (0.6f), 32.0f, 0.0f,
                                    look.accent[3].withAlpha (0.45f), 1248.0f, 0.0f, false);
        sweep.addColour (0.48, look.accent[0].withAlpha (0.65f));
        return sweep;
    }());
    g.fillRect (30, 76, 1218, 1);

    g.setColour (look.outline().withAlpha (0.6f));
    horizontalLine (g, 124.0f, 30.0f, 1248.0f);

    g.setColour (look.deep().withAlpha (0.75f));
    // The counter box spans x 430 to 628 and holds the counter and lamp drawn by
    // drawFrameReadouts.
    g.fillRoundedRectangle (430.0f, 137.0f, 198.0f, 52.0f, 4.0f);
    g.setColour (look.outline());
    g.drawRoundedRectangle (430.0f, 137.0f, 198.0f, 52.0f, 4.0f, 0.7f);

    drawTextIn (g, "BPM", 1206, 145, 40, 20, look.dimText(), look.mono (9.0f));
    drawTextIn (g, "4 TRACK / 6 MIN / STEREO", 1068, 171, 177, 16, look.dimText(), look.mono (9.0f),
                juce::Justification::centredRight);

    g.setColour (look.deep());
    g.fillRoundedRectangle (30.0f, 204.0f, 1218.0f, 354.0f, 8.0f);
    g.setColour (look.outline());
    g.drawRoundedRectangle (30.0f, 204.0f, 1218.0f, 354.0f, 8.0f, 0.8f);
}

void drawFrameFooter (juce::Graphics& g, const QobLookAndFeel& look)
{
    for (int j = 0; j < 4; ++j)
    {
        // Panels start every 306 pixels at 30, 336, 642 and 948; at 300 wide with 6-pixel gaps,
        // the last ends at 1248, the right edge of the main panel.
        const float x = 30.0f + 306.0f * (float) j;
        g.setGradientFill (linearGradient (look.deep().brighter (0.035f), x, 574.0f,
                                           look.deep().darker (0.08f), x + 300.0f, 734.0f));
        g.fillRoundedRectangle (x, 574.0f, 300.0f, 160.0f, 5.0f);
        g.setColour (look.outline().withAlpha (0.5f));
        g.drawRoundedRectangle (x, 574.0f, 300.0f, 160.0f, 5.0f, 0.6f);
        g.setColour (look.accent[(size_t) j].withAlpha (0.35f));
        // A short stroke in the panel's accent marks its top edge.
        horizontalLine (g, 575.0f, x + 15.0f, x + 42.0f);
    }

    g.setColour (look.outline().withAlpha (0.55f));
    horizontalLine (g, 741.0f, 30.0f, 1248.0f);
    drawTextIn (g, "KEYS", 30, 757, 55, 20, look.dimText(), look.mono (9.0f));
    drawTextIn (g, "36-96", 30, 779, 62, 20, look.dimText(), look.mono (9.0f));

    g.setColour (look.field().withAlpha (0.7f));
    g.fillRect (30, 822, 1218, 24);
    g.setColour (look.accent[0]);
    g.fillEllipse (39.0f, 833.0f, 3.0f, 3.0f);
    drawTextIn (g, "COBBLEWAY  /  TAPE 0.7", 1048, 825, 188, 19, look.dimText(), look.mono (8.0f),
                juce::Justification::centredRight);
}

void drawFrameReadouts (juce::Graphics& g, const PaintState& s)
{
    const auto& look = s.look;

    // The light theme uses a fixed darker colour for the project name instead of accent 0.
    drawTextIn (g, s.projectName, 284, 43, 242, 15,
                look.light ? argb (0xFF126F69u) : look.accent[0], look.mono (9.0f));

    drawTextIn (g, counterText (s.position, s.sampleRate), 442, 141, 174, 26, look.text(), look.mono (23.0f));

    // Recording wins over playing, so a playing take lights accent 2; idle shows the dim text
    // colour.
    const auto lamp = s.recording ? look.accent[2] : s.playing ? look.accent[0] : look.dimText();
    g.setColour (lamp);
    g.fillEllipse (445.0f, 174.0f, 4.0f, 4.0f);
    drawTextIn (g, lampText (s.playing, s.recording, s.armedTrack), 456, 169, 166, 14, lamp, look.mono (8.0f));

    drawTextIn (g, juce::String (s.tempo, 1), 1090, 142, 110, 23, look.text(), look.mono (18.0f),
                juce::Justification::centredRight);
}

void drawStatusLine (juce::Graphics& g, const PaintState& s)
{
    drawTextIn (g, s.statusLine, 51, 824, 950, 20, s.look.dimText(), QobLookAndFeel::font (11.0f, false));
}
} // namespace painters
