// Paints the whole window behind the controls: the frame, the live readouts and the page's
// display. The editor's paint() is one call to paint().
#pragma once

#include "editor/PaintState.h"

#include <array>

class WindowPainter
{
public:
    // Returns whether the step grid is to be shown (false only on SEQUENCE in SKETCH mode).
    bool paint (juce::Graphics&, const PaintState&);

    // The same picture drawn layer by layer in its natural order, with no cached image.
    static bool paintFresh (juce::Graphics&, const PaintState&);

private:
    // The frame's theme-only layers, one opaque image per theme, drawn on first use.
    std::array<juce::Image, 2> frameCache;
};
