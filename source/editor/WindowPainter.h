// Paints the whole window behind the controls: the frame, the live readouts and the page's
// display. The editor's paint() is one call to paint().
#pragma once

#include "editor/PagePainters.h"
#include "editor/PaintState.h"
#include "editor/TapeView.h"

#include <array>

class WindowPainter
{
public:
    static constexpr int width = 1280, height = 860;

    // Returns whether the step grid is to be shown (false only on SEQUENCE in SKETCH mode).
    // The frame and the page's backdrop and base come from images kept between calls and redrawn
    // when what they depend on changes; the pixels are those of paintFresh.
    bool paint (juce::Graphics&, const PaintState&);

    // The same picture drawn layer by layer in its natural order, with no image kept.
    static bool paintFresh (juce::Graphics&, const PaintState&);

private:
    const juce::Image& frameImage (const QobLookAndFeel&);

    std::array<juce::Image, 2> frameCache;   // dark, light: the frame without its readouts
    juce::Image backdropCache;               // the frame plus the page's backdrop
    juce::Image baseCache;                   // ... plus the page's base
    painters::PageLayerKey backdropKey, baseKey;
    painters::LaneTiles laneTiles;           // TAPE: each lane's waveform over the base
};
