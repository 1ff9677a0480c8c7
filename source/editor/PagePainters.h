// The page displays inside the page panel, one function per page, and the dispatch by page.
#pragma once

#include "editor/PaintState.h"

#include <array>

namespace painters
{
// Returns whether the step grid is to be shown: false in SKETCH, where the pitch path takes the band.
bool drawSequence (juce::Graphics&, const PaintState&);

void drawDrums (juce::Graphics&, const PaintState&);
void drawMix (juce::Graphics&, const PaintState&);
void drawDevices (juce::Graphics&, const PaintState&);
void drawAlbum (juce::Graphics&, const PaintState&);

// The display of `s.page` (TAPE: drawTape, SOUND: drawSound). Returns the step grid's visibility,
// which only the SEQUENCE page decides; it is true on every other page.
bool drawPage (juce::Graphics&, const PaintState& s);

// The page's display in three layers, each drawn over the one before: the backdrop changes only
// with the page, the theme and the values of its key; the base with those of its own key (the
// beat grid, the engine geometry); the live layer with every snapshot. Drawn in turn they give
// the pixels of drawPage, and drawPageLive returns the step grid's visibility as drawPage does.
struct PageLayerKey
{
    int page = -1;
    bool light = false;
    std::array<double, 3> values {};

    bool operator== (const PageLayerKey& other) const noexcept
    {
        return page == other.page && light == other.light && values == other.values;
    }
    bool operator!= (const PageLayerKey& other) const noexcept { return ! operator== (other); }
};

PageLayerKey pageBackdropKey (const PaintState&) noexcept;
PageLayerKey pageBaseKey (const PaintState&) noexcept;
void drawPageBackdrop (juce::Graphics&, const PaintState&);
void drawPageBase (juce::Graphics&, const PaintState&);
bool drawPageLive (juce::Graphics&, const PaintState&);

// The album clock's reading and colour: the running capture, else the stored take of the side.
double albumSeconds (const PaintState&) noexcept;
} // namespace painters
