// The TAPE page's display: four lanes with the recorded overview, the beat grid, the selection
// and the play head, then the reel deck.
#pragma once

#include "editor/PaintState.h"

namespace painters
{
void drawTape (juce::Graphics&, const PaintState&);

// drawTape in two layers: the base changes only with the theme, the armed track, recording and
// the loop's beat grid (loop end, rate, tempo); the live layer on top carries the rest.
void drawTapeBase (juce::Graphics&, const PaintState&);
void drawTapeLive (juce::Graphics&, const PaintState&);

// The beat grid of a loop: how many beat lines are drawn (bar lines every fourth) and the
// spacing they are laid out with.
struct BeatGrid
{
    int lines;           // 0 when the grid is skipped, at most 257
    double beatsInLoop;  // 4 x bars, the divisor of the line positions (at least 0.001)
};

BeatGrid beatGrid (int loopEnd, double sampleRate, double tempo) noexcept;

// x of beat line j and of frame f.
float beatLineX (const BeatGrid&, int j) noexcept;
float frameX (double frame, int loopEnd) noexcept;
} // namespace painters
