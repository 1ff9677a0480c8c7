// Per-voice state and rendering of the device engines (sound values 5 to 12).
#pragma once

#include "engine/VoiceControls.h"

#include <array>
#include <cstdint>

namespace qob
{

struct DeviceVoice
{
    std::array<double, 7> phases {};
    std::uint32_t random = 0;
    float memory = 0.0f;

    void reset (int note) noexcept
    {
        phases = {};
        random = static_cast<std::uint32_t> (note) * 7919u + 0x6D2B79F5u;
        memory = 0.0f;
    }

    // One mono sample of engine `sound`; advances the device state. Other engines give 0.
    // Builds the shared terms on every call: the engine's own loop uses renderLanes instead.
    float render (int sound, double phase, double frequency, double sampleRate,
                  float tone, float shape, float macro3, float macro4) noexcept;

    // The same sample from terms built by DeviceControls::update.
    float render (const DeviceControls& controls, double phase, double frequency) noexcept;

    // One sample of eight voices at once: lane k plays voices[k] at *phase[k], with the terms
    // of its frequency in lane k of `frequency`, into out[k]. Every lane is computed (so the
    // loops have a fixed length, stay in registers and vectorise), but only a lane whose
    // `active` is set keeps its new state; the others may point at any voice, even repeat one.
    static constexpr int lanes = FrequencyLanes::size;
    static void renderLanes (const DeviceControls& controls, DeviceVoice* const* voices, const double* const* phase,
                             const bool* active, const FrequencyLanes& frequency, double* out) noexcept;
};

} // namespace qob
