// SHA-256 for the state blob's digest. A full project is over half a gigabyte, so the digest
// sets the pace of every save and restore: the x86 SHA extensions are used where the processor
// has them, a plain implementation everywhere else. No outside crypto library is needed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace sha256
{

using Digest = std::array<std::uint8_t, 32>;

// Feeds bytes in any pieces; `finish` gives the digest of everything fed.
class Hasher
{
public:
    // `plainOnly` skips the processor's SHA extensions even where they exist.
    explicit Hasher (bool plainOnly = false) noexcept;

    void update (const void* data, std::size_t size) noexcept;
    Digest finish() noexcept;

    using Compress = void (*) (std::uint32_t* state, const std::uint8_t* blocks, std::size_t numBlocks) noexcept;

private:
    Compress compress;
    std::array<std::uint32_t, 8> state;
    std::array<std::uint8_t, 64> pending {};
    std::size_t pendingSize = 0;
    std::uint64_t totalSize = 0;
};

Digest of (const void* data, std::size_t size) noexcept;

// The plain implementation alone, whatever the processor offers (for tests and comparisons).
Digest portable (const void* data, std::size_t size) noexcept;

// True when the processor's SHA extensions are in use.
bool accelerated() noexcept;

} // namespace sha256
