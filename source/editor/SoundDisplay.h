// The SOUND page's display: the engine geometry, the live oscilloscope and its spectrum, and the
// narrow reel form as signal monitor.
#pragma once

#include "editor/PaintState.h"

#include <array>

namespace painters
{
void drawSound (juce::Graphics&, const PaintState&);

// drawSound in two layers: the base changes with the theme, the engine, tone and shape; the live
// layer carries the scope, spectrum, footer and the monitor's meters.
void drawSoundBase (juce::Graphics&, const PaintState&);
void drawSoundLive (juce::Graphics&, const PaintState&);

// Magnitudes of harmonics 1..48 of the 256 scope values: a direct discrete Fourier sum in
// double precision.
std::array<double, 48> scopeSpectrum (const std::array<float, PaintState::scopeLength>& scope) noexcept;
} // namespace painters
