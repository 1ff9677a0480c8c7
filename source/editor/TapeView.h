// The TAPE page's display: four lanes with the recorded overview, the beat grid, the selection
// and the play head, then the reel deck.
#pragma once

#include "editor/PaintState.h"

#include <array>
#include <optional>

namespace painters
{
void drawTape (juce::Graphics&, const PaintState&);

// drawTape in three layers, each drawn over the one before: the backdrop changes only with the
// theme, the armed track and recording; the base is the beat grid (loop end, rate, tempo); the
// live layer carries the rest.
void drawTapeBackdrop (juce::Graphics&, const PaintState&);
void drawTapeBase (juce::Graphics&, const PaintState&);
void drawTapeLive (juce::Graphics&, const PaintState&);

// The live layer without the lanes: the play head and the deck.
void drawTapeHeadAndDeck (juce::Graphics&, const PaintState&);

// Keeps each lane's live picture (selection, waveform, centre line) over what lies beneath it and
// draws a lane again only when what it shows changes: in playback the waveforms stand still, while
// recording only the armed lane grows. Each lane's picture stays inside its lane.
class LaneTiles
{
public:
    // Call whenever the layers beneath the lanes were drawn again.
    void invalidate() noexcept;

    // The four lanes' live pictures into g; `under` holds the window's layers beneath them.
    void draw (juce::Graphics& g, const PaintState&, const juce::Image& under);

private:
    struct Key
    {
        int selectionStart, selectionEnd, armedTrack, loopEnd;
        std::array<float, PaintState::overviewColumns> peaks;
        bool operator== (const Key&) const noexcept;
    };

    std::array<juce::Image, 4> tiles;
    std::array<std::optional<Key>, 4> keys;
};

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
