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

    // One sample of up to eight voices at once: voices[k] plays at phase[k] and frequency[k]
    // into out[k]. Running the voices side by side lets their arithmetic overlap and vectorise.
    static void renderLanes (const DeviceControls& controls, DeviceVoice* const* voices, const double* phase,
                             const double* frequency, double* out, int count) noexcept;
};

} // namespace qob
