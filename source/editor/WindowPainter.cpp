#include "editor/WindowPainter.h"

#include "editor/FramePainter.h"

bool WindowPainter::paintFresh (juce::Graphics& g, const PaintState& s)
{
    painters::drawFrameBackdrop (g, s.look);
    painters::drawFrameReadouts (g, s);
    const bool gridShown = painters::drawPage (g, s);
    painters::drawFrameFooter (g, s.look);
    painters::drawStatusLine (g, s);
    return gridShown;
}

const juce::Image& WindowPainter::frameImage (const QobLookAndFeel& look)
{
    auto& image = frameCache[look.light ? 1 : 0];
    if (! image.isValid())
    {
        // The page's display never reaches the footer, so backdrop and footer make one opaque layer.
        image = juce::Image (juce::Image::RGB, width, height, false, juce::SoftwareImageType());
        juce::Graphics layer (image);
        painters::drawFrameBackdrop (layer, look);
        painters::drawFrameFooter (layer, look);
    }
    return image;
}

bool WindowPainter::paint (juce::Graphics& g, const PaintState& s)
{
    // A 1:1 pixel target takes its layers from images; a scaled one (a high-density display or a
    // host that zooms) is drawn afresh so it stays sharp.
    if (g.getInternalContext().getPhysicalPixelScaleFactor() != 1.0f)
        return paintFresh (g, s);

    const auto key = painters::pageBaseKey (s);
    if (key != pageKey || ! pageCache.isValid())
    {
        if (! pageCache.isValid())
            pageCache = juce::Image (juce::Image::RGB, width, height, false, juce::SoftwareImageType());
        juce::Graphics layer (pageCache);
        layer.drawImageAt (frameImage (s.look), 0, 0);
        painters::drawPageBase (layer, s);
        pageKey = key;
    }

    g.setOpacity (1.0f);
    g.drawImageAt (pageCache, 0, 0);
    painters::drawFrameReadouts (g, s);
    const bool gridShown = painters::drawPageLive (g, s);
    painters::drawStatusLine (g, s);
    return gridShown;
}
