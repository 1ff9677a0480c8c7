/*
 * Paints the window either fresh on every call or from three kept layers. The layers are the frame
 * for each theme, the frame plus the page backdrop, and that plus the page base. A layer is
 * redrawn only when its key from the paint state changes or its image does not exist yet. A
 * redrawn backdrop forces a redrawn base, which in turn invalidates the lane tiles. Readouts, live
 * page content and the status line are drawn over the base on every call.
 */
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
    // The light and dark frames keep separate slots, so switching theme back does not redraw the
    // frame.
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

    const auto newBackdropKey = painters::pageBackdropKey (s);
    const auto newBaseKey = painters::pageBaseKey (s);
    // The backdrop is stale when its key changed or when the image was never made, as on the first
    // call.
    const bool backdropStale = newBackdropKey != backdropKey || ! backdropCache.isValid();

    if (backdropStale)
    {
        if (! backdropCache.isValid())
            backdropCache = juce::Image (juce::Image::RGB, width, height, false, juce::SoftwareImageType());
        juce::Graphics layer (backdropCache);
        layer.drawImageAt (frameImage (s.look), 0, 0);
        painters::drawPageBackdrop (layer, s);
        backdropKey = newBackdropKey;
    }

    // The base is built on the backdrop's pixels, so a redrawn backdrop always forces the base to
    // be redrawn too.
    if (backdropStale || newBaseKey != baseKey || ! baseCache.isValid())
    {
        if (! baseCache.isValid())
            baseCache = juce::Image (juce::Image::RGB, width, height, false, juce::SoftwareImageType());
        juce::Graphics layer (baseCache);
        layer.drawImageAt (backdropCache, 0, 0);
        painters::drawPageBase (layer, s);
        baseKey = newBaseKey;
        // The lane tiles are drawn over the base, so they must not outlive the base they were made
        // from.
        laneTiles.invalidate();
    }

    // Full opacity makes the opaque base cover everything beneath it, whatever opacity the context
    // held before.
    g.setOpacity (1.0f);
    g.drawImageAt (baseCache, 0, 0);
    painters::drawFrameReadouts (g, s);
    bool gridShown = true;
    // Page 0 draws lane tiles and the tape head and always shows the grid; other pages decide
    // through drawPageLive.
    if (s.page == 0)
    {
        laneTiles.draw (g, s, baseCache);
        painters::drawTapeHeadAndDeck (g, s);
    }
    else
    {
        gridShown = painters::drawPageLive (g, s);
    }
    painters::drawStatusLine (g, s);
    return gridShown;
}
