// Small drawing helpers shared by the painters.
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <algorithm>

namespace painters
{
inline void drawTextIn (juce::Graphics& g, const juce::String& text, float x, float y, float w, float h,
                        juce::Colour colour, const juce::Font& font,
                        juce::Justification justification = juce::Justification::centredLeft)
{
    g.setColour (colour);
    g.setFont (font);
    g.drawText (text, juce::Rectangle<float> (x, y, w, h), justification, true);
}

inline juce::ColourGradient linearGradient (juce::Colour from, float x1, float y1, juce::Colour to, float x2, float y2)
{
    return juce::ColourGradient (from, x1, y1, to, x2, y2, false);
}

// Axis-aligned lines as rectangles: the same shape a line of that thickness covers (butt ends),
// filled without building a path.
inline void verticalLine (juce::Graphics& g, float x, float top, float bottom, float thickness = 1.0f)
{
    g.fillRect (juce::Rectangle<float> (x - 0.5f * thickness, top, thickness, bottom - top));
}

inline void horizontalLine (juce::Graphics& g, float y, float left, float right, float thickness = 1.0f)
{
    g.fillRect (juce::Rectangle<float> (left, y - 0.5f * thickness, right - left, thickness));
}

// An overview peak as drawn: at most full height, and nothing for a value that is not a level.
inline float overviewLevel (float value) noexcept { return value > 0.0f ? std::min (value, 1.0f) : 0.0f; }

inline juce::Colour argb (juce::uint32 value) noexcept { return juce::Colour (value); }
} // namespace painters
