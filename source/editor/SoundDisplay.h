// The SOUND page's display: the engine geometry, the live oscilloscope and its spectrum, and the
// narrow reel form as signal monitor.
#pragma once

#include "editor/PaintState.h"

#include <array>

namespace painters
{
void drawSound (juce::Graphics&, const PaintState&);

// drawSound in three layers, each drawn over the one before: the backdrop (plate, scope grid,
// monitor panel) changes only with the theme; the base is the title and the engine geometry
// (engine, tone, shape); the live layer carries the scope, spectrum, footer and the monitor.
void drawSoundBackdrop (juce::Graphics&, const PaintState&);
void drawSoundBase (juce::Graphics&, const PaintState&);
void drawSoundLive (juce::Graphics&, const PaintState&);

// Magnitudes of harmonics 1..48 of the 256 scope values: a direct discrete Fourier sum in
// double precision.
std::array<double, 48> scopeSpectrum (const std::array<float, PaintState::scopeLength>& scope) noexcept;
} // namespace painters
