// A phase advanced by the same step frame after frame (phase += step), many frames at once
// with exactly the bits the frame-by-frame additions give.
//
// Inside one binade [2^(e-1), 2^e) every double is a whole multiple of u = 2^(e-53), and
// rounding phase + step to that grid adds the same number of units d whatever the phase (step
// / u rounded to the nearest whole number), as long as the exact sum stays below 2^e, where the
// grid coarsens. The one exception is a step whose remainder is exactly half a unit: the tie
// then goes to the even neighbour, which depends on the phase. So until the phase nears the
// top of its binade, n additions are phase + n d units, which integer arithmetic gives exactly.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

namespace qob
{

// Does as many of `frames` additions phase += step as stay inside the phase's binade (so
// the phase stays within (0, 1) and finite throughout) and returns how many; 0 when the very
// next addition leaves it, or when the phase or the step is not a positive normal number
// below 1 or the step is a tie. The caller does the next addition itself.
inline int plainPhaseSteps (double& phase, double step, int frames) noexcept
{
    if (frames <= 0 || ! (phase > 0.0 && phase < 1.0) || ! (step > 0.0 && step < 1.0))
        return 0;

    // The binade from the exponent field: phase in [2^(e - 1023), 2^(e - 1022)), on a grid
    // of 2^(e - 1075).
    std::uint64_t bits;
    std::memcpy (&bits, &phase, sizeof bits);
    const auto field = static_cast<std::int64_t> (bits >> 52);
    if (field <= 52)
        return 0;
    const auto unitBits = static_cast<std::uint64_t> (field - 52) << 52;
    double unit;
    std::memcpy (&unit, &unitBits, sizeof unit);
    const double units = step / unit; // exact: a power-of-two scaling of a normal number
    if (! (units < 4503599627370496.0)) // 2^52: a step that big leaves the binade at once
        return 0;

    const double whole = std::floor (units);
    const double remainder = units - whole; // exact
    if (remainder == 0.5)
        return 0;

    const auto delta = static_cast<std::int64_t> (whole) + (remainder > 0.5 ? 1 : 0);
    const auto start = static_cast<std::int64_t> (phase / unit); // in [2^52, 2^53), exact
    constexpr std::int64_t top = std::int64_t { 1 } << 53;       // 2^exponent in units

    // The addition from grid point q stays inside while the exact sum q + step and the
    // rounded one q + delta are both below the top; the room shrinks with every addition.
    const auto plain = [&] (std::int64_t additionsBefore) noexcept
    {
        const auto room = top - (start + additionsBefore * delta);
        return static_cast<double> (room) > units && room > delta;
    };

    int done = 0;
    if (plain (frames - 1))
    {
        done = frames;
    }
    else
    {
        // The largest count whose every addition stays inside.
        int low = 0, high = frames - 1; // plain (high) is false
        while (low < high)
        {
            const int middle = (low + high) / 2;
            if (plain (middle))
                low = middle + 1;
            else
                high = middle;
        }
        done = low;
    }

    phase = static_cast<double> (start + done * delta) * unit;
    return done;
}

} // namespace qob
