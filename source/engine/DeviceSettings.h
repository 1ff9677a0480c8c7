// The device-lab settings block: 37 floats, in the order the parameter set fills them.
#pragma once

namespace qob
{

// Every member is a float with a default, so the block reads as numFields floats in declaration
// order; parameterFields maps parameter index i to the member it fills, so index 4 is fxType.
struct DeviceSettings
{
    float macro3 = 0.35f;
    float macro4 = 0.5f;
    float decay = 0.35f;
    float sustainLevel = 1.0f;
    // DeviceEffect caches its derived terms keyed on the raw bits of the five members fxType to
    // fxMix, so a change to any one of them makes it recompute them.
    float fxType = 0.0f;
    float fxA = 0.35f;
    float fxB = 0.4f;
    float fxC = 0.5f;
    float fxMix = 0.3f;
    float fxRoute = 0.0f;
    float modType = 0.0f;
    float modRate = 1.0f;
    float modDepth = 0.0f;
    float modTarget = 0.0f;
    float seqType = 0.0f;
    float seqLength = 16.0f;
    float seqDirection = 0.0f;
    float seqGate = 0.65f;
    float seqOctaves = 1.0f;
    float gravity = 0.5f;
    float playMode = 0.0f;
    float sampleStart = 0.0f;
    float sampleEnd = 1.0f;
    float sampleLoop = 0.0f;
    float sampleReverse = 0.0f;
    float drumMode = 0.0f;
    float drumPitch = 0.0f;
    float drumDecay = 1.0f;
    float drumColour = 0.5f;
    float drumShape = 0.25f;
    float eqLow = 0.0f;
    float eqMid = 0.0f;
    float eqHigh = 0.0f;
    float compressor = 0.0f;
    float seqBank = 0.0f;
    float cc1 = 0.0f;     // last controller 1 value / 127, set by the audio callback
    float modValue = 0.0f; // the modulation source's output, set by the engine each sample

    // Counts every member, including the two that are not fed from parameters.
    static constexpr int numFields = 37;
    // 37 minus cc1 and modValue, which the audio callback and the engine write directly;
    // parameterFields must list exactly this many entries.
    static constexpr int numParameterFields = 35;

    // The members fed from parameters, "macro3" to "seqBank", in parameter order.
    static constexpr float DeviceSettings::* parameterFields[numParameterFields] = {
        &DeviceSettings::macro3, &DeviceSettings::macro4, &DeviceSettings::decay,
        &DeviceSettings::sustainLevel, &DeviceSettings::fxType, &DeviceSettings::fxA,
        &DeviceSettings::fxB, &DeviceSettings::fxC, &DeviceSettings::fxMix,
        &DeviceSettings::fxRoute, &DeviceSettings::modType, &DeviceSettings::modRate,
        &DeviceSettings::modDepth, &DeviceSettings::modTarget, &DeviceSettings::seqType,
        &DeviceSettings::seqLength, &DeviceSettings::seqDirection, &DeviceSettings::seqGate,
        &DeviceSettings::seqOctaves, &DeviceSettings::gravity, &DeviceSettings::playMode,
        &DeviceSettings::sampleStart, &DeviceSettings::sampleEnd, &DeviceSettings::sampleLoop,
        &DeviceSettings::sampleReverse, &DeviceSettings::drumMode, &DeviceSettings::drumPitch,
        &DeviceSettings::drumDecay, &DeviceSettings::drumColour, &DeviceSettings::drumShape,
        &DeviceSettings::eqLow, &DeviceSettings::eqMid, &DeviceSettings::eqHigh,
        &DeviceSettings::compressor, &DeviceSettings::seqBank,
    };
};

// Adding a member without raising numFields, or adding one that is not a float, changes the size
// and stops the build here.
static_assert (sizeof (DeviceSettings) == DeviceSettings::numFields * sizeof (float),
               "DeviceSettings must stay a packed block of floats");

} // namespace qob
