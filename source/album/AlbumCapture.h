// The lock-free ring between the audio callback (only producer) and the album writer (only consumer).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace qob
{

struct AlbumCapture
{
    static constexpr std::uint32_t size = 16384;
    static constexpr std::uint32_t mask = size - 1;

    std::array<float, size * 2> ring {}; // interleaved left, right
    std::atomic<std::uint8_t> busy { 0 };
    std::atomic<std::uint32_t> readIndex { 0 };
    std::atomic<std::uint32_t> writeIndex { 0 };
    std::atomic<std::uint32_t> framesCaptured { 0 };
    std::atomic<bool> capturing { false };
    std::atomic<bool> overflow { false };
    std::uint32_t maxFrames = 0;

    // Audio thread only. Never blocks: a frame that finds the consumer holding `busy` is dropped,
    // and a full ring ends the take instead of overwriting what the writer has not read yet.
    void push (float left, float right) noexcept
    {
        if (busy.exchange (1, std::memory_order_acquire) != 0)
            return;

        if (capturing.load (std::memory_order_acquire))
        {
            const auto write = writeIndex.load (std::memory_order_relaxed);
            const auto next = (write + 1) & mask;

            if (next == readIndex.load (std::memory_order_acquire))
            {
                overflow.store (true, std::memory_order_release);
                capturing.store (false, std::memory_order_release);
            }
            else
            {
                ring[write * 2] = left;
                ring[write * 2 + 1] = right;
                writeIndex.store (next, std::memory_order_release);

                if (framesCaptured.fetch_add (1, std::memory_order_acq_rel) + 1 >= maxFrames)
                    capturing.store (false, std::memory_order_release);
            }
        }

        busy.store (0, std::memory_order_release);
    }
};

} // namespace qob
