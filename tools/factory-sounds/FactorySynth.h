// The sixteen factory sounds: what each is called, which library asset it is, and its synthesis.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace factory_sounds
{

constexpr int sampleRate = 44100;

struct Sound
{
    const char* id;          // the catalogue row's id; the file is id + ".wav"
    std::int64_t assetId;    // the asset number the catalogue asks the bridge for
    int frames;              // exactly the catalogue's excerpt length at 44.1 kHz
    int channels;
};

const std::vector<Sound>& sounds();

// One vector per channel, each `frames` long, peak-normalised and faded out at the end.
// Deterministic: the same program writes the same samples on every run.
std::vector<std::vector<double>> render (const Sound& sound);

} // namespace factory_sounds
