// What the editor draws from: every field atomic, written under the engine lock with release
// stores and read by the editor's timer without the lock.
#pragma once

#include <array>
#include <atomic>

struct DisplaySnapshot
{
    static constexpr int overviewColumns = 320;

    std::atomic<bool> playing { false };
    std::atomic<bool> recording { false };
    std::atomic<int> armedTrack { 0 };
    std::atomic<int> sequenceStep { -1 };
    std::atomic<int> loopEnd { 1 };
    std::atomic<int> selectionStart { 0 };
    std::atomic<int> selectionEnd { 0 };
    std::atomic<double> position { 0.0 };
    std::atomic<double> sampleRate { 48000.0 };
    std::atomic<double> tempo { 120.0 };
    std::atomic<float> peakLeft { 0.0f };
    std::atomic<float> peakRight { 0.0f };
    std::array<std::array<std::atomic<float>, overviewColumns>, 4> overview {};
    std::array<std::atomic<float>, 256> scope {};
    std::array<std::atomic<bool>, 128> melodyOn {};
    std::array<std::array<std::atomic<bool>, 128>, 8> drumSteps {};
    std::array<std::atomic<int>, 128> melodyNote {};
};
