/*
 * Draws the seven page displays inside the page panel, either whole through drawPage or as
 * backdrop, base and live layers, each layer paired with a key that holds every value it depends
 * on. Both routes are built from the same small helpers, called in an order that gives the same
 * pixels either way. All functions read only the PaintState they are given. Only the SEQUENCE page
 * can report the step grid as hidden, which it does in sketch mode. A page number outside 0..6
 * draws nothing and reports the grid as visible.
 */
#include "editor/PagePainters.h"

#include "editor/PaintKit.h"
#include "editor/PaintTexts.h"
#include "editor/SoundDisplay.h"
#include "editor/TapeView.h"
#include "editor/ViewMapping.h"

#include <algorithm>
#include <cmath>

namespace painters
{
namespace
{
void drawPitchPath (juce::Graphics& g, const PaintState& s)
{
    // The path gets one vertex per step, three floats per vertex, so the loop never has to grow
    // it.
    juce::Path path;
    path.preallocateSpace (3 * PaintState::steps);
    for (int k = 0; k < PaintState::steps; ++k)
    {
        // The sketch only writes 36..84; holding a stray note there keeps the path on its band.
        const int note = std::clamp (s.melodyNote[(size_t) k], lowestNote, highestNote);
        // Dividing by 127 rather than 128 puts step 0 on sketchLeft and step 127 exactly on
        // sketchLeft + sketchWidth.
        const float x = (float) sketchLeft + (float) sketchWidth * (float) k / 127.0f;
        // The divisor 48 is the width of the clamped note band, so the band fills sketchSpan
        // upward from sketchBase. With the 36..84 band the comment above names, note 60 gives (60
        // - 36) / 48 = 0.5, which is halfway up.
        const float y = (float) sketchBase - (float) sketchSpan * (float) (note - lowestNote) / 48.0f;
        if (k == 0)
            path.startNewSubPath (x, y);
        else
            path.lineTo (x, y);
    }
    g.setColour (s.look.accent[0]);
    g.strokePath (path, juce::PathStrokeType (2.0f));
}

void drawSketchHint (juce::Graphics& g, const PaintState& s)
{
    drawTextIn (g, "Draw here to write a pitch path / Melody + Play to run", 60, 515, 1100, 30, s.look.dimText(),
                QobLookAndFeel::font (14.0f, false));
}

void drawRowCaptions (juce::Graphics& g, const PaintState& s)
{
    // A drum mode of 2 or more selects the kit captions. Testing against 1.5 keeps a stored float
    // such as 1.9999 on the right side.
    const bool kit = s.drumMode > 1.5f;
    // There are nine rows, the melody and eight drum voices, each 27 px below the last from y 268.
    // stepRowCaption clamps the row into the same 0..8 range.
    for (int r = 0; r < 9; ++r)
        drawTextIn (g, stepRowCaption (r, kit), 52, 268.0f + 27.0f * (float) r, 105, 23, s.look.dimText(),
                    QobLookAndFeel::font (12.0f, true));
}

void drawPlayMarker (juce::Graphics& g, const PaintState& s)
{
    // The grid shows 16 steps per bank. For example, stepBank 2 covers steps 32..47.
    const int first = 16 * s.stepBank;
    // The marker appears only when the playing step is in the shown bank. The snapshot's default
    // step of -1 never matches any bank. Example: step 37 in bank 2 gives column 5, so x = 163 +
    // 66 * 5 = 493.
    if (s.sequenceStep >= first && s.sequenceStep < first + 16)
    {
        g.setColour (s.look.accent[0]);
        g.fillRoundedRectangle (163.0f + 66.0f * (float) (s.sequenceStep % 16), 264.0f, 58.0f, 4.0f, 2.0f);
    }
}

void drawGridHint (juce::Graphics& g, const PaintState& s)
{
    drawTextIn (g, "Click steps to enable. Shift-click a melody step to raise its note. Melody / Drums enable playback with tape transport.",
                52, 522, 1160, 20, s.look.dimText(), QobLookAndFeel::font (12.0f, false));
}
} // namespace

// Draws the sequence page in one go. The grid's captions, marker and hint are left out in sketch
// mode, where the pitch path takes their place.
bool drawSequence (juce::Graphics& g, const PaintState& s)
{
    if (isSketch (s.seqType))
    {
        drawPitchPath (g, s);
        drawSketchHint (g, s);
        return false;
    }

    drawRowCaptions (g, s);
    drawPlayMarker (g, s);
    drawGridHint (g, s);
    return true;
}

void drawDrums (juce::Graphics& g, const PaintState& s)
{
    const auto& look = s.look;
    drawTextIn (g, "RHYTHM", 52, 219, 220, 26, look.text(), QobLookAndFeel::font (16.0f, true));
    drawTextIn (g, "EIGHT SYNTHESIZED VOICES / MIDI CHANNEL 10", 282, 223, 700, 20, look.dimText(), look.mono (9.0f));
    drawTextIn (g, "Play the pads. Record captures your performance directly to the armed tape track.", 55, 513, 1150, 23,
                look.dimText(), QobLookAndFeel::font (12.0f, false));
}

namespace
{
// The four bus panels are 280 px wide and start 298 px apart, which leaves an 18 px gap between
// them. Bus 3 starts at x 946.
float busLeft (int i) noexcept { return 52.0f + 298.0f * (float) i; }

void drawBusPanel (juce::Graphics& g, const PaintState& s, int i)
{
    const float t = busLeft (i);
    const auto accent = s.look.accent[(size_t) i];
    // The fill runs from a slightly brighter tone at the top left to the base tone at the bottom
    // right.
    g.setGradientFill (linearGradient (argb (0xFF070F14u).brighter (0.1f), t, 265.0f, argb (0xFF070F14u), t + 280.0f, 495.0f));
    g.fillRoundedRectangle (t, 265.0f, 280.0f, 230.0f, 5.0f);
    g.setColour (accent.withAlpha (0.7f));
    horizontalLine (g, 266.0f, t + 14.0f, t + 266.0f);
    drawTextIn (g, "BUS / 0" + juce::String (i + 1), t + 17.0f, 280, 240, 20, accent.withAlpha (0.7f), s.look.mono (10.0f));
}

void drawBusEnvelope (juce::Graphics& g, const PaintState& s, int i)
{
    const float t = busLeft (i);
    const auto accent = s.look.accent[(size_t) i];
    juce::Path envelope;
    envelope.preallocateSpace (3 * 160 + 8);
    // Reads every second overview column, 0, 2, ... 318, so it relies on the snapshot holding at
    // least 319 columns per track.
    for (int k = 0; k < 160; ++k)
    {
        const float x = t + 17.0f + 246.0f * (float) k / 159.0f;
        // overviewLevel turns negative or NaN peaks into zero and caps them at 1. So y runs from
        // 370 for silence up to 296 at full level.
        const float y = 370.0f - 74.0f * overviewLevel (s.overview[(size_t) i][(size_t) (2 * k)]);
        if (k == 0)
            envelope.startNewSubPath (x, y);
        else
            envelope.lineTo (x, y);
    }
    // The outline is copied and closed down to y 393, below the silence line at 370, so the faint
    // fill reaches under the stroke. Filling before stroking keeps the line on top.
    auto filled = envelope;
    filled.lineTo (t + 263.0f, 393.0f);
    filled.lineTo (t + 17.0f, 393.0f);
    filled.closeSubPath();
    g.setColour (accent.withAlpha (0.1f));
    g.fillPath (filled);
    g.setColour (accent);
    g.strokePath (envelope, juce::PathStrokeType (1.2f));
}

void drawBusLevel (juce::Graphics& g, const PaintState& s, int i)
{
    drawTextIn (g, gainText (s.gain[(size_t) i]), busLeft (i) + 17.0f, 411, 245, 36, argb (0xFFE8F3F2u), s.look.mono (24.0f));
}

void drawBusCaption (juce::Graphics& g, const PaintState& s, int i)
{
    drawTextIn (g, "TAPE ENVELOPE / LEVEL + PAN BELOW", busLeft (i) + 17.0f, 468, 246, 16, argb (0xFF8BA9ADu), s.look.mono (9.0f));
}

void drawMixTitle (juce::Graphics& g, const PaintState& s)
{
    drawTextIn (g, "MIX / FOUR STEREO BUSES", 52, 220, 640, 28, s.look.text(), QobLookAndFeel::font (16.0f, true));
}

void drawMixHint (juce::Graphics& g, const PaintState& s)
{
    drawTextIn (g, "Track mute / solo on Vuda. Export includes track levels, pan and master effects.", 52, 517, 1160, 22,
                s.look.dimText(), QobLookAndFeel::font (12.0f, false));
}
} // namespace

// Each bus is drawn in the order panel, envelope, level, caption. The caption lies below the
// envelope and level boxes, so the layer route, which draws every caption before any envelope,
// gives the same pixels.
void drawMix (juce::Graphics& g, const PaintState& s)
{
    drawMixTitle (g, s);
    for (int i = 0; i < 4; ++i)
    {
        drawBusPanel (g, s, i);
        drawBusEnvelope (g, s, i);
        drawBusLevel (g, s, i);
        drawBusCaption (g, s, i);
    }
    drawMixHint (g, s);
}

void drawDevices (juce::Graphics& g, const PaintState& s)
{
    const auto& look = s.look;
    drawTextIn (g, "DEVICE LAB / OWN SOUND, OPEN CONTROLS", 52, 219, 1100, 30, look.text(), QobLookAndFeel::font (18.0f, true));
    drawTextIn (g, "Choose a device family. The eight dials below edit its controls.", 52, 335, 1100, 30, look.dimText(),
                QobLookAndFeel::font (15.0f, false));
    drawTextIn (g, effectName (choiceIndex (s.fxType, effectCount)), 52, 390, 550, 38, look.accent[0], QobLookAndFeel::font (24.0f, true));
    drawTextIn (g, sequencerName (choiceIndex (s.seqType, sequencerCount)), 650, 390, 550, 38, look.accent[1],
                QobLookAndFeel::font (24.0f, true));
    drawTextIn (g, "Source effects are recorded onto tape. Master effects shape the final mix.", 52, 470, 1100, 35,
                look.dimText(), QobLookAndFeel::font (12.0f, false));
}

double albumSeconds (const PaintState& s) noexcept
{
    // Frames divided by the rate, with the rate floored at 1 so a zero rate cannot divide by zero.
    // For example, 96000 frames at 48000 Hz read as 2.0 s.
    if (s.albumCapturing)
        return (double) s.albumFramesCaptured / std::max (s.sampleRate, 1.0);
    return s.albumTakeSeconds;
}

namespace
{
void drawAlbumTitle (juce::Graphics& g, const PaintState& s)
{
    drawTextIn (g, "ALBUM / LIVE MASTER", 54, 220, 1100, 35, s.look.text(), QobLookAndFeel::font (20.0f, true));
}

void drawAlbumClock (juce::Graphics& g, const PaintState& s)
{
    const auto& look = s.look;
    // The clock uses accent 2 while a capture runs and accent 0 otherwise, in step with
    // albumSeconds switching its source.
    drawTextIn (g, albumClockText (albumSeconds (s)), 690, 286, 475, 90, s.albumCapturing ? look.accent[2] : look.accent[0],
                look.mono (48.0f), juce::Justification::centred);
    drawTextIn (g, s.albumCapturing ? "RECORDING MASTER / TAPE + KEYS + FX" : "STEREO 24-BIT / SIDES SAVED LOCALLY",
                690, 388, 475, 35, look.dimText(), QobLookAndFeel::font (14.0f, false), juce::Justification::centred);
}

void drawAlbumNotes (juce::Graphics& g, const PaintState& s)
{
    const auto small = QobLookAndFeel::font (14.0f, false);
    drawTextIn (g, "Record a performance, change patches, play tape and shape the master effects.", 54, 450, 1120, 30,
                s.look.dimText(), small);
    drawTextIn (g, "Album takes are separate from tape projects. Export WAV for a portable copy. Up to 30 minutes per take.",
                54, 490, 1120, 30, s.look.dimText(), small);
}
} // namespace

void drawAlbum (juce::Graphics& g, const PaintState& s)
{
    drawAlbumTitle (g, s);
    drawAlbumClock (g, s);
    drawAlbumNotes (g, s);
}

// Holds every value the backdrop of the page reads beyond the theme. TAPE keeps the armed track
// (clamped to 0..3) and the recording flag. SEQUENCE keeps the sketch and kit tests that
// drawPageBackdrop uses. DEVICES keeps the two indexes drawDevices names. On other pages the
// values stay zero, so the key changes only with the page and the theme.
PageLayerKey pageBackdropKey (const PaintState& s) noexcept
{
    PageLayerKey key;
    key.page = s.page;
    key.light = s.look.light;
    switch (s.page)
    {
        case 0: key.values = { (double) std::clamp (s.armedTrack, 0, 3), s.recording ? 1.0 : 0.0, 0.0 }; break;
        case 3: key.values = { isSketch (s.seqType) ? 1.0 : 0.0, s.drumMode > 1.5f ? 1.0 : 0.0, 0.0 }; break;
        case 5: key.values = { (double) choiceIndex (s.fxType, effectCount), (double) choiceIndex (s.seqType, sequencerCount), 0.0 }; break;
        default: break;
    }
    return key;
}

PageLayerKey pageBaseKey (const PaintState& s) noexcept
{
    PageLayerKey key;
    key.page = s.page;
    key.light = s.look.light;
    switch (s.page)
    {
        // The TAPE base follows the loop length, sample rate and tempo. The SOUND base follows the
        // engine index, tone and shape. No other page has a base layer, so its key changes only
        // with the page and the theme.
        case 0: key.values = { (double) s.loopEnd, s.sampleRate, s.tempo }; break;
        case 1: key.values = { (double) choiceIndex (s.sound, engineCount), (double) s.tone, (double) s.shape }; break;
        default: break;
    }
    return key;
}

// Each layer holds what is drawn before (or apart from) everything in the layers above it, so
// backdrop, base and live drawn in turn give the pixels of the display drawn in one go.
void drawPageBackdrop (juce::Graphics& g, const PaintState& s)
{
    switch (s.page)
    {
        case 0: drawTapeBackdrop (g, s); break;
        case 1: drawSoundBackdrop (g, s); break;
        // DRUMS and DEVICES have no moving parts, so their entire display lives in the backdrop.
        case 2: drawDrums (g, s); break;
        case 3:
            // Sketch mode keeps only the hint in the backdrop; the pitch path is redrawn in the
            // live layer. The grid mode keeps its captions and hint here, and its play marker goes
            // in the live layer.
            if (isSketch (s.seqType))
                drawSketchHint (g, s);
            else
            {
                drawRowCaptions (g, s);
                drawGridHint (g, s);
            }
            break;
        case 4:
            drawMixTitle (g, s);
            for (int i = 0; i < 4; ++i)
            {
                drawBusPanel (g, s, i);
                drawBusCaption (g, s, i);
            }
            drawMixHint (g, s);
            break;
        case 5: drawDevices (g, s); break;
        // The ALBUM title and notes stay fixed. The clock, whose text and colour follow the
        // capture, is drawn in the live layer.
        case 6:
            drawAlbumTitle (g, s);
            drawAlbumNotes (g, s);
            break;
        default: break;
    }
}

void drawPageBase (juce::Graphics& g, const PaintState& s)
{
    switch (s.page)
    {
        case 0: drawTapeBase (g, s); break;
        case 1: drawSoundBase (g, s); break;
        default: break;
    }
}

bool drawPageLive (juce::Graphics& g, const PaintState& s)
{
    switch (s.page)
    {
        case 0: drawTapeLive (g, s); break;
        case 1: drawSoundLive (g, s); break;
        case 3:
            // Returns false for sketch mode, matching drawSequence, so both routes agree on the
            // grid's visibility.
            if (isSketch (s.seqType))
            {
                drawPitchPath (g, s);
                return false;
            }
            drawPlayMarker (g, s);
            break;
        case 4:
            for (int i = 0; i < 4; ++i)
            {
                drawBusEnvelope (g, s, i);
                drawBusLevel (g, s, i);
            }
            break;
        case 6: drawAlbumClock (g, s); break;
        default: break;
    }
    return true;
}

bool drawPage (juce::Graphics& g, const PaintState& s)
{
    switch (s.page)
    {
        case 0: drawTape (g, s); break;
        case 1: drawSound (g, s); break;
        case 2: drawDrums (g, s); break;
        // SEQUENCE is the only page whose result is not fixed at true.
        case 3: return drawSequence (g, s);
        case 4: drawMix (g, s); break;
        case 5: drawDevices (g, s); break;
        case 6: drawAlbum (g, s); break;
        default: break;
    }
    return true;
}
} // namespace painters
