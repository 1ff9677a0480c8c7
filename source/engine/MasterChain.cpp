// The master chain, the last stage of every sample.
#include "engine/Engine.h"

#include <algorithm>
#include <cmath>

namespace qob
{

Frame Engine::effects (float left, float right) noexcept
{
    const auto finalSample = [] (float x) noexcept { return std::isfinite (x) ? std::clamp (x, -1.0f, 1.0f) : 0.0f; };
    return { finalSample (left * master), finalSample (right * master) };
}

} // namespace qob
