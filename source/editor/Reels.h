// The reel deck beside the tape view (wide form) and the SOUND page's signal monitor (narrow form).
#pragma once

#include "editor/PaintState.h"

namespace painters
{
// Wide when the area is wider than 240 pixels.
void drawReels (juce::Graphics&, const PaintState&, juce::Rectangle<float> area);

// drawReels in two layers: the panel and the reels' bodies, which only the area decides, and
// what turns, fills and counts on top of them.
void drawReelsBase (juce::Graphics&, const PaintState&, juce::Rectangle<float> area);
void drawReelsLive (juce::Graphics&, const PaintState&, juce::Rectangle<float> area);

struct ReelGeometry
{
    float radius;              // w
    float centreY;
    float leftX, rightX;
    float angle;               // radians turned, 1.4 per second of tape
    float leftPack, rightPack; // radius where each reel's tape pack begins
};

ReelGeometry reelGeometry (const PaintState&, juce::Rectangle<float> area) noexcept;

// How many of a meter's `segments` a peak lights.
int litSegments (float peak, int segments) noexcept;
} // namespace painters
