// Fixtures for the processor-side tape tests: a prepared processor whose output is the tape mix.
#pragma once

#include "support/TestSupport.h"

#include <functional>
#include <mutex>
#include <vector>

namespace tape_ops
{

constexpr int blockSize = 256;

// Prepared at `rate` (low by default, so six-minute tracks stay small), with every master effect at
// its neutral setting, unit master level and monitoring off.
inline std::unique_ptr<TapeProcessor> makeTapeProcessor (double rate = 8000.0)
{
    auto p = testing_support::makePreparedProcessor (rate, blockSize);
    for (const auto& [id, v] : { std::pair<const char*, float> { "delay", 0.0f }, { "reverb", 0.0f }, { "drive", 0.0f },
                                 { "master", 1.0f }, { "monitor", 0.0f } })
        p->setParameter (id, v);
    return p;
}

inline juce::String status (TapeProcessor& p)
{
    const std::lock_guard<std::mutex> lock (p.engineLock);
    return p.statusText;
}

// Runs `blocks` blocks with input(n) on both channels (n counts samples from the first block) and
// returns the left output of all of them.
inline std::vector<float> process (TapeProcessor& p, int blocks, const std::function<float (int)>& input)
{
    std::vector<float> out;
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    for (int b = 0; b < blocks; ++b)
    {
        for (int i = 0; i < blockSize; ++i)
        {
            const auto x = input (b * blockSize + i);
            buffer.setSample (0, i, x);
            buffer.setSample (1, i, x);
        }
        midi.clear();
        p.processBlock (buffer, midi);
        for (int i = 0; i < blockSize; ++i)
            out.push_back (buffer.getSample (0, i));
    }
    return out;
}

// Puts `frames` frames of `value` on a track from frame 0 and marks them used, as a take would.
inline void putOnTape (TapeProcessor& p, int track, int frames, float value)
{
    const std::lock_guard<std::mutex> lock (p.engineLock);
    auto& engine = p.engine;
    engine.reserveTrack (track, frames);
    auto& buffer = engine.tracks[(std::size_t) track];
    std::fill (buffer.left.begin(), buffer.left.begin() + frames, value);
    std::fill (buffer.right.begin(), buffer.right.begin() + frames, value);
    engine.trackLength[(std::size_t) track] = std::max (engine.trackLength[(std::size_t) track], frames);
}

} // namespace tape_ops
