#include "editor/WindowPainter.h"

#include "editor/FramePainter.h"
#include "editor/PagePainters.h"

bool WindowPainter::paintFresh (juce::Graphics& g, const PaintState& s)
{
    painters::drawFrameBackdrop (g, s.look);
    painters::drawFrameReadouts (g, s);
    const bool gridShown = painters::drawPage (g, s);
    painters::drawFrameFooter (g, s.look);
    painters::drawStatusLine (g, s);
    return gridShown;
}

bool WindowPainter::paint (juce::Graphics& g, const PaintState& s)
{
    return paintFresh (g, s);
}
