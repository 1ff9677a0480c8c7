// The one shape of stored audio: tape tracks, sample, kit, clipboard, undo, audition.
#pragma once

#include <cstddef>
#include <vector>

namespace qob
{

struct StereoBuffer
{
    std::vector<float> left, right;

    std::size_t size() const noexcept { return left.size(); }
    bool empty() const noexcept { return left.empty(); }

    void resize (std::size_t frames, float fill = 0.0f)
    {
        left.resize (frames, fill);
        right.resize (frames, fill);
    }

    void clear() noexcept
    {
        left.clear();
        right.clear();
    }

    // Frees the memory too; a plain clear() keeps the capacity.
    void release() noexcept
    {
        std::vector<float>().swap (left);
        std::vector<float>().swap (right);
    }
};

} // namespace qob
