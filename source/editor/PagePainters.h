// The page displays inside the page panel, one function per page, and the dispatch by page.
#pragma once

#include "editor/PaintState.h"

namespace painters
{
// Returns whether the step grid is to be shown: false in SKETCH, where the pitch path takes the band.
bool drawSequence (juce::Graphics&, const PaintState&);

void drawDrums (juce::Graphics&, const PaintState&);
void drawMix (juce::Graphics&, const PaintState&);
void drawDevices (juce::Graphics&, const PaintState&);
void drawAlbum (juce::Graphics&, const PaintState&);

// The display of `s.page` (TAPE: drawTape, SOUND: drawSound). Returns the step grid's visibility,
// which only the SEQUENCE page decides; it is true on every other page.
bool drawPage (juce::Graphics&, const PaintState& s);

// The album clock's reading and colour: the running capture, else the stored take of the side.
double albumSeconds (const PaintState&) noexcept;
} // namespace painters
