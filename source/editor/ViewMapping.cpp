/*
 * Converts window coordinates into tape presses, drag frames, drag selections and SKETCH writes,
 * using the header's layout constants. Each result is clamped into its range before it is
 * returned.
 */
#include "editor/ViewMapping.h"

#include <algorithm>

namespace painters
{
namespace
{
// Clamped before the cast, so a point far outside the window cannot overflow the frame.
int frameUnder (int x, int loopEnd, int lastFrame) noexcept
{
    // For example, x = 560 with loopEnd 1000 gives 352 / 704 * 1000 = 500.
    const double frame = (double) (x - tapeX) / (double) tapeWidth * (double) loopEnd;
    return (int) std::clamp (frame, 0.0, (double) lastFrame);
}
} // namespace

std::optional<TapePress> tapePressAt (int x, int y, int loopEnd, bool recording) noexcept
{
    if (recording || x < tapeX || x >= tapeX + tapeWidth || y < tapeY || y >= tapeY + tapeHeight)
        return std::nullopt;

    // A loopEnd of 0 or less becomes 1, so the last frame is 0 and a press still seeks to frame 0
    // rather than -1.
    const int length = std::max (loopEnd, 1);
    return TapePress { std::min ((y - tapeY) / laneStride, 3), frameUnder (x, length, length - 1) };
}

int tapeDragFrame (int x, int loopEnd) noexcept
{
    // A negative loopEnd counts as 0, so every drag lands on frame 0.
    const int length = std::max (loopEnd, 0);
    return frameUnder (x, length, length);
}

std::pair<int, int> dragSelection (int anchor, int frame) noexcept
{
    return { std::min (anchor, frame), std::max (anchor, frame) };
}

bool isSketch (float seqType) noexcept
{
    return seqType >= 4.0f && seqType < 5.0f;
}

std::optional<SketchWrite> sketchAt (int x, int y) noexcept
{
    if (y < sketchTop || y > sketchBottom)
        return std::nullopt;

    const double step = (double) (x - sketchLeft) * 127.0 / (double) sketchWidth;
    // y = 495 gives note 36 and y = 275 gives 220 * 48 / 220 + 36 = 84; x = 1210 gives step 127.
    const double note = (double) (sketchBase - y) * 48.0 / (double) sketchSpan + (double) lowestNote;
    return SketchWrite { (int) std::clamp (step, 0.0, 127.0),
                         (int) std::clamp (note, (double) lowestNote, (double) highestNote) };
}
} // namespace painters
