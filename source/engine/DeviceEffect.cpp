#include "engine/DeviceEffect.h"

#include <algorithm>

namespace qob
{

void DeviceEffect::prepare (double rate)
{
    sampleRate = rate;
    const auto frames = static_cast<std::size_t> (rate * 2.0 + 4.0);
    lineLeft.assign (frames, 0.0f);
    lineRight.assign (frames, 0.0f);
    clear();
}

void DeviceEffect::clear() noexcept
{
    std::fill (lineLeft.begin(), lineLeft.end(), 0.0f);
    std::fill (lineRight.begin(), lineRight.end(), 0.0f);
    lineIndex = 0;
    lfoPhase = 0.0;
    lastType = -1;
    low = band = hold = smooth = level = {};
    counter = 0;
}

std::pair<float, float> DeviceEffect::process (float left, float right, const DeviceSettings&) noexcept
{
    return { left, right };
}

} // namespace qob
