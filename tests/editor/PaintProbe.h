// Pixel probes for the window's pictures: render into a software image, then ask what colour a
// pixel has, where a drawn colour shows, and how two pictures differ.
#pragma once

#include <juce_graphics/juce_graphics.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

namespace paint_probe
{
inline juce::Image render (const std::function<void (juce::Graphics&)>& draw, int width = 1280, int height = 860,
                           juce::Colour background = juce::Colours::black,
                           juce::Image::PixelFormat format = juce::Image::ARGB)
{
    juce::Image image (format, width, height, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    g.fillAll (background);
    draw (g);
    return image;
}

inline int channelDistance (juce::Colour a, juce::Colour b)
{
    return std::max ({ std::abs ((int) a.getRed() - (int) b.getRed()), std::abs ((int) a.getGreen() - (int) b.getGreen()),
                       std::abs ((int) a.getBlue() - (int) b.getBlue()) });
}

inline testing::AssertionResult colourNear (juce::Colour actual, juce::Colour expected, int tolerance)
{
    const int d = channelDistance (actual, expected);
    if (d <= tolerance)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "colour " << actual.toDisplayString (false) << " is " << d
                                       << " away from " << expected.toDisplayString (false);
}

// The pixel of `area` that differs most from `background`: the core of a glyph or a stroke.
inline juce::Colour farthestFrom (const juce::Image& image, juce::Rectangle<int> area, juce::Colour background)
{
    juce::Colour best = background;
    int bestDistance = -1;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto c = image.getPixelAt (x, y);
            const int d = channelDistance (c, background);
            if (d > bestDistance)
            {
                bestDistance = d;
                best = c;
            }
        }
    return best;
}

// `seen` is `background` mixed with `ink` at some coverage above `minCoverage` (antialiased text
// rarely covers a pixel whole): it lies on the line from one to the other, well towards the ink.
inline testing::AssertionResult inkedWith (juce::Colour seen, juce::Colour background, juce::Colour ink,
                                           float minCoverage = 0.55f, float tolerance = 10.0f)
{
    const float d[3] = { (float) ink.getRed() - background.getRed(), (float) ink.getGreen() - background.getGreen(),
                         (float) ink.getBlue() - background.getBlue() };
    const float v[3] = { (float) seen.getRed() - background.getRed(), (float) seen.getGreen() - background.getGreen(),
                         (float) seen.getBlue() - background.getBlue() };
    const float dd = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    if (dd < 1.0f)
        return testing::AssertionFailure() << "ink and background are the same colour";
    const float c = (v[0] * d[0] + v[1] * d[1] + v[2] * d[2]) / dd;
    float residual = 0.0f;
    for (int i = 0; i < 3; ++i)
        residual = std::max (residual, std::abs (v[i] - c * d[i]));
    if (c >= minCoverage && c <= 1.05f && residual <= tolerance)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "colour " << seen.toDisplayString (false) << " is not "
                                       << ink.toDisplayString (false) << " over " << background.toDisplayString (false)
                                       << " (coverage " << c << ", off the line by " << residual << ")";
}

// How many pixels differ between two images of the same format (within `area`).
inline int differingPixels (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    const juce::Image::BitmapData da (a, juce::Image::BitmapData::readOnly), db (b, juce::Image::BitmapData::readOnly);
    if (da.pixelFormat != db.pixelFormat)
        return area.getWidth() * area.getHeight();

    int count = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (std::memcmp (da.getPixelPointer (x, y), db.getPixelPointer (x, y), (size_t) da.pixelStride) != 0)
                ++count;
    return count;
}

// Runs of consecutive columns in which the two images differ somewhere in rows [top, bottom).
inline int differingColumnRuns (const juce::Image& a, const juce::Image& b, int left, int right, int top, int bottom)
{
    int runs = 0;
    bool inRun = false;
    for (int x = left; x < right; ++x)
    {
        bool differs = false;
        for (int y = top; y < bottom && ! differs; ++y)
            differs = a.getPixelAt (x, y).getARGB() != b.getPixelAt (x, y).getARGB();
        if (differs && ! inRun)
            ++runs;
        inRun = differs;
    }
    return runs;
}
} // namespace paint_probe
