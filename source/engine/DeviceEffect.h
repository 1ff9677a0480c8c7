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
    enum Type
    {
        bypass = 0,
        magnetDelay = 1,
        latticeGrid = 2,
        resonantFilter = 3,
        telecom = 4,
        impact = 5,
        coilReverb = 6,
        sidebandDelay = 7
    };

    // Sizes the delay lines for `rate`; message thread only (it allocates).
    void prepare (double rate);

    // Zeroes the lines and every per-channel memory and forgets the type.
    void clear() noexcept;

    // One stereo frame through the device selected by `s.fxType`, mixed by `s.fxMix`.
    std::pair<float, float> process (float left, float right, const DeviceSettings& s) noexcept;

    std::vector<float> lineLeft, lineRight;
    std::uint64_t lineIndex = 0;
    double sampleRate = 48000.0;
    double lfoPhase = 0.0;
    int lastType = -1;
    std::array<float, 2> low {}, band {}, hold {}, smooth {}, level {};

    // 64 bits so a session running for days never overflows; TELECOM only needs it modulo
    // its hold length.
    std::uint64_t counter = 0;

    // Values that depend only on A and the rate, cached against the A and rate they were made
    // for: the oscillator's step and TELECOM's band-limiting coefficient.
    float lfoA = -1.0f;
    double lfoRate = 0.0;
    double lfoStep = 0.0;
    float telecomA = -1.0f;
    double telecomRate = 0.0;
    float telecomSmoothing = 0.0f;
};

} // namespace qob
