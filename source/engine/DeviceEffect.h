// One stereo effect device of the device lab; the engine keeps one per route.
#pragma once

#include "engine/DeviceSettings.h"
#include "engine/EffectMath.h"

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

    // The same with left and right in lanes 0 and 1; the other two lanes are ignored.
    effect_math::Quad processLanes (effect_math::Quad x, const DeviceSettings& s) noexcept;

    // `frames` frames in place with unchanging settings, the same as frame by frame.
    void processRun (float* left, float* right, int frames, const DeviceSettings& s) noexcept;

    std::vector<float> lineLeft, lineRight;
    std::uint64_t lineIndex = 0;
    double sampleRate = 48000.0;
    double lfoPhase = 0.0;
    int lastType = -1;
    std::array<float, 2> low {}, band {}, hold {}, smooth {}, level {};

    // 64 bits so a session running for days never overflows; TELECOM only needs it modulo
    // its hold length.
    std::uint64_t counter = 0;
    std::uint32_t holdPhase = 0; // the low 32 bits of counter modulo TELECOM's hold length
    bool holdPhaseValid = false;

    // Everything that depends only on the five device controls, the rate and the line length,
    // worked out when one of them changes instead of every sample. `key` holds the raw bits of
    // fxType .. fxMix as they were last seen, so a control that is not a number is still cached.
    struct TapPoint
    {
        std::size_t back = 1;  // frames behind the write position of the older of the two reads
        float fraction = 0.0f; // weight of the step from that frame to the next one
    };

    struct Controls
    {
        std::array<std::uint32_t, 5> key {};
        double rate = 0.0;
        std::size_t length = 0;
        bool valid = false;

        int type = 0;
        float a = 0.0f, b = 0.0f, c = 0.0f, mix = 0.0f;
        double lfoStep = 0.0;
        TapPoint taps[3] {};
        float cutoffCap = 0.0f, rateF = 48000.0f; // RESONANT FILTER's ceiling and the rate, in float
        float telecomSmoothing = 0.0f;              // TELECOM's band-limiting coefficient
        std::uint32_t holdLength = 1;
        double ringCycles = 1.0; // LFO cycles per turn of TELECOM's ring or the sideband shift
    };
    Controls controls;

private:
    static constexpr int maxRun = 64;

    void updateControls (const DeviceSettings& s) noexcept;
    // Checks the controls and the type before a frame or a run; false while the device
    // passes the signal through.
    bool begin (const DeviceSettings& s) noexcept;
    effect_math::Quad step (effect_math::Quad input) noexcept;
    void advanceClock (std::size_t& writePosition) noexcept;
    void advanceLfo() noexcept;
    float shiftTurns() const noexcept;
    void sidebandRun (float* left, float* right, int frames) noexcept;
    void filterRun (float* left, float* right, int frames) noexcept;
    effect_math::Quad filterCoefficient (effect_math::Quad level) const noexcept;
};

} // namespace qob
