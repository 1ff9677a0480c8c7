// The frame drawn on every page: background, header and mark, transport counter and lamp, tempo,
// the page panel, the knob panels, the keys caption and the status bar.
#pragma once

#include "editor/PaintState.h"

namespace painters
{
// What changes only with the theme, up to and including the empty page panel.
void drawFrameBackdrop (juce::Graphics&, const QobLookAndFeel&);

// What changes only with the theme below the page panel: knob panels, keys caption, status plate.
void drawFrameFooter (juce::Graphics&, const QobLookAndFeel&);

// The live parts of the header: project name, counter, state lamp and its text, tempo.
void drawFrameReadouts (juce::Graphics&, const PaintState&);

// The status line's text on its plate.
void drawStatusLine (juce::Graphics&, const PaintState&);
} // namespace painters
