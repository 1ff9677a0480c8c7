// Where presses and drags in the window land: the tape view (arm, seek, select) and the SKETCH
// pitch path. Pure arithmetic, so the editor's mouse handlers only take the lock and store.
#pragma once

#include <optional>
#include <utility>

namespace painters
{
// The tape memory view: four lanes of 58 pixels, 63 apart.
constexpr int tapeX = 208, tapeY = 256, tapeWidth = 704, tapeHeight = 252;
constexpr int laneHeight = 58, laneStride = 63;

struct TapePress
{
    int track;   // the lane pressed; a press in the gap below a lane arms that lane
    int frame;   // 0..loopEnd-1: a click never seeks past the last frame
};

// A press at (x, y): nothing unless it lies in the tape view and the tape is not recording.
std::optional<TapePress> tapePressAt (int x, int y, int loopEnd, bool recording) noexcept;

// A drag at x: the frame under it, 0..loopEnd (a selection may end at the loop end).
int tapeDragFrame (int x, int loopEnd) noexcept;

// The selection a drag from `anchor` to `frame` makes, start <= end, whichever way it went.
std::pair<int, int> dragSelection (int anchor, int frame) noexcept;

// The SKETCH pitch path: x 60..1210 spreads the 128 steps, y 495 up to 275 the notes 36..84.
constexpr int sketchTop = 270, sketchBottom = 505;
constexpr int sketchLeft = 60, sketchWidth = 1150, sketchBase = 495, sketchSpan = 220;
constexpr int lowestNote = 36, highestNote = 84;

struct SketchWrite
{
    int step;   // 0..127
    int note;   // 36..84
};

// The "seqType" value, truncated, names SKETCH.
bool isSketch (float seqType) noexcept;

// A press or drag at (x, y) in SKETCH mode: the step and note it writes, or nothing outside the band.
std::optional<SketchWrite> sketchAt (int x, int y) noexcept;
} // namespace painters
