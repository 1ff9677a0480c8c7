// One stereo effect device of the device lab; the engine keeps one per route.
#pragma once

#include "engine/DeviceSettings.h"

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace qob
{

class DeviceEffect
{
public:
    // Sizes the delay lines for `rate`; message thread only (it allocates).
    void prepare (double rate);

    // Zeroes the lines and every per-channel memory and forgets the type.
    void clear() noexcept;

    std::pair<float, float> process (float left, float right, const DeviceSettings& s) noexcept;

    std::vector<float> lineLeft, lineRight;
    std::uint64_t lineIndex = 0;
    double sampleRate = 48000.0;
    double lfoPhase = 0.0;
    int lastType = -1;
    std::array<float, 2> low {}, band {}, hold {}, smooth {}, level {};
    int counter = 0;
};

} // namespace qob
