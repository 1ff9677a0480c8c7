// Where presses and drags land: arming, seeking and selecting on the tape view, and the SKETCH
// pitch path.
#include "editor/ViewMapping.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

using namespace painters;

namespace
{
// x 208 to 911 spans the 704-pixel view and maps to (x - 208)/704 of the loop, truncated: x 560 is
// 352/704, or half. Lanes fill y 256 to 507, and a gap below a lane belongs to that lane. A short
// loop of 3 gives 703/704 × 3 = 2.99, so frame 2; points outside the view, or any press while
// recording, give nothing.
TEST (ViewMapping, TapePressArmsTheLaneAndSeeksClampedToTheLoop)
{
    constexpr int L = 768000;
    struct Case
    {
        const char* name;
        int x, y, loopEnd;
        bool recording;
        std::optional<TapePress> expected;
    };
    const Case cases[] = {
        { "left edge, lane 0", 208, 256, L, false, TapePress { 0, 0 } },
        { "right edge never reaches L", 911, 300, L, false, TapePress { 0, (int) (703.0 / 704.0 * L) } },
        { "middle of lane 2", 560, 256 + 126 + 20, L, false, TapePress { 2, L / 2 } },
        { "gap below lane 0 arms lane 0", 400, 256 + 58 + 2, L, false, TapePress { 0, (int) (192.0 / 704.0 * L) } },
        { "gap below lane 2 arms lane 2", 400, 256 + 126 + 60, L, false, TapePress { 2, (int) (192.0 / 704.0 * L) } },
        { "bottom row is lane 3", 300, 507, L, false, TapePress { 3, (int) (92.0 / 704.0 * L) } },
        { "short loop: last frame", 911, 260, 3, false, TapePress { 0, 2 } },
        { "loop end 0 counts as 1", 900, 260, 0, false, TapePress { 0, 0 } },
        { "left of the view", 207, 300, L, false, std::nullopt },
        { "right of the view", 912, 300, L, false, std::nullopt },
        { "above the view", 400, 255, L, false, std::nullopt },
        { "below the view", 400, 508, L, false, std::nullopt },
        { "while recording", 400, 300, L, true, std::nullopt },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto press = tapePressAt (c.x, c.y, c.loopEnd, c.recording);
        ASSERT_EQ (press.has_value(), c.expected.has_value());
        if (press)
        {
            EXPECT_EQ (press->track, c.expected->track);
            EXPECT_EQ (press->frame, c.expected->frame);
        }
    }
}

// Unlike a press, a drag is clamped rather than refused: x 912 and beyond reach the loop end
// itself, and anything left of 208 gives frame 0.
TEST (ViewMapping, TapeDragReachesTheLoopEndAndSelectsEitherWay)
{
    constexpr int L = 480000;
    struct Case
    {
        int x, frame;
    };
    for (const auto& c : { Case { 208, 0 }, Case { 912, L }, Case { 2000, L }, Case { -5000, 0 }, Case { 560, L / 2 },
                           Case { 911, (int) (703.0 / 704.0 * L) } })
    {
        SCOPED_TRACE (c.x);
        EXPECT_EQ (tapeDragFrame (c.x, L), c.frame);
    }
    // x 2^30 at a loop end near the int maximum still clamps to the loop end.
    EXPECT_EQ (tapeDragFrame (1 << 30, 2147483000), 2147483000);   // no overflow far outside the window

    // Anchor at the press, frame under the drag: left of the anchor selects [frame, anchor]; crossing
    // back over the anchor swaps the ends.
    const int anchor = tapePressAt (560, 300, L, false)->frame;
    struct Drag
    {
        int x, start, end;
    };
    // x 384 is 176/704 of the loop, L/4, so the selection runs from there up to the anchor; x 736
    // is 3L/4, on the far side; x 950 clamps to L; a drag back to the anchor selects an empty
    // span.
    for (const auto& d : { Drag { 384, L / 4, L / 2 }, Drag { 736, L / 2, 3 * L / 4 }, Drag { 560, L / 2, L / 2 },
                           Drag { 950, L / 2, L } })
    {
        SCOPED_TRACE (d.x);
        const auto [start, end] = dragSelection (anchor, tapeDragFrame (d.x, L));
        EXPECT_EQ (start, d.start);
        EXPECT_EQ (end, d.end);
    }
}

// Steps 0 to 127 run across the band from x 60 to 1210, clamped on both sides (x 635 is half-way,
// step 63). Notes 36 to 84 run from y 495 up to 275, and y 300 gives note 78. Rows from 270 to 505
// above and below that range clamp to 84 and 36; rows 269 and 506 fall outside the band and write
// nothing.
TEST (ViewMapping, SketchMapsTheBandToStepsAndNotes)
{
    struct Case
    {
        int x, y;
        std::optional<SketchWrite> expected;
    };
    const Case cases[] = {
        { 60, 495, SketchWrite { 0, 36 } },     { 1210, 275, SketchWrite { 127, 84 } },
        { 635, 385, SketchWrite { 63, 60 } },   { 0, 300, SketchWrite { 0, 78 } },
        { 5000, 300, SketchWrite { 127, 78 } }, { 300, 270, SketchWrite { 26, 84 } },
        { 300, 505, SketchWrite { 26, 36 } },   { 300, 269, std::nullopt },
        { 300, 506, std::nullopt },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.x) + ", " + std::to_string (c.y));
        const auto write = sketchAt (c.x, c.y);
        ASSERT_EQ (write.has_value(), c.expected.has_value());
        if (write)
        {
            EXPECT_EQ (write->step, c.expected->step);
            EXPECT_EQ (write->note, c.expected->note);
        }
    }
}

TEST (ViewMapping, SketchSweepWritesARisingPathOverAllSteps)
{
    // A drag from (60, 495) to (1210, 275), one mouse move per pixel across.
    std::array<int, 128> notes {};
    std::array<bool, 128> written {};
    for (int x = 60; x <= 1210; ++x)
    {
        // y falls along a straight line from 495 at x 60 to 275 at x 1210, so every move lands
        // inside the band.
        const int y = (int) std::lround (495.0 - 220.0 * (x - 60) / 1150.0);
        const auto write = sketchAt (x, y);
        ASSERT_TRUE (write.has_value());
        notes[(size_t) write->step] = write->note;
        written[(size_t) write->step] = true;
    }

    // 1151 moves over 128 steps must write every step, each note no lower than the one before,
    // starting at 36 and ending at 84.
    for (size_t k = 0; k < 128; ++k)
    {
        SCOPED_TRACE (k);
        EXPECT_TRUE (written[k]);
        // For step 0 the note is compared with itself, so the first step always passes.
        EXPECT_GE (notes[k], notes[k > 0 ? k - 1 : 0]);
    }
    EXPECT_EQ (notes.front(), 36);
    EXPECT_EQ (notes.back(), 84);
}

// Only values whose truncation is 4 are SKETCH; 5.0, -4.0 and NaN are not.
TEST (ViewMapping, SketchIsTheTruncatedTypeFour)
{
    for (float v : { 4.0f, 4.5f, 4.99f })
        EXPECT_TRUE (isSketch (v)) << v;
    for (float v : { 0.0f, 3.99f, 5.0f, 5.5f, -4.0f, std::nanf ("") })
        EXPECT_FALSE (isSketch (v)) << v;
}
} // namespace
