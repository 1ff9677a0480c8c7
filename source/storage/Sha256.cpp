/*
 * Computes SHA-256 digests, either in one call or fed in pieces through a Hasher. The Hasher
 * gathers input into 64-byte blocks in its pending buffer and hands each complete block to a
 * compression routine picked at construction. That routine is the x86 SHA-extension one when CPUID
 * reports SHA, SSSE3 and SSE4.1, and the portable one otherwise or when plainOnly asks for it.
 * Both routines update the same eight-word state in the same word order, so either yields the same
 * digest. finish pads the last bytes, writes the digest and resets the Hasher so it can take a new
 * message.
 */
#include "storage/Sha256.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
 // Only x86 builds compile the extension routine and the CPUID probe; elsewhere bestCompress can
 // only return the portable routine.
 #define VARIRAD_SHA_X86 1
 #include <cpuid.h>
 #include <immintrin.h>
#else
 #define VARIRAD_SHA_X86 0
#endif

namespace sha256
{

namespace
{
// The 64 SHA-256 round constants; the extension routine loads them four at a time straight from
// this array, so they must stay contiguous and in order.
constexpr std::uint32_t roundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// The starting hash value, restored by finish after each digest.
constexpr std::array<std::uint32_t, 8> initialState = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};

inline std::uint32_t rotr (std::uint32_t x, int n) noexcept
{
    // Callers pass counts between 2 and 25 only; a count of 0 would shift by 32, which C++ leaves
    // undefined.
    return (x >> n) | (x << (32 - n));
}

// Message words are big-endian: the bytes 01 02 03 04 give 0x01020304.
inline std::uint32_t loadBigEndian (const std::uint8_t* p) noexcept
{
    return ((std::uint32_t) p[0] << 24) | ((std::uint32_t) p[1] << 16) | ((std::uint32_t) p[2] << 8) | (std::uint32_t) p[3];
}

void compressPlain (std::uint32_t* state, const std::uint8_t* blocks, std::size_t numBlocks) noexcept
{
    // `blocks` must hold 64 × numBlocks bytes; the state carries over from one block into the
    // next.
    for (; numBlocks > 0; --numBlocks, blocks += 64)
    {
        std::uint32_t w[64];
        for (int i = 0; i < 16; ++i)
            w[i] = loadBigEndian (blocks + 4 * i);
        // Expands the block's 16 words to 64 schedule words, each built from four earlier ones.
        for (int i = 16; i < 64; ++i)
        {
            const auto s0 = rotr (w[i - 15], 7) ^ rotr (w[i - 15], 18) ^ (w[i - 15] >> 3);
            const auto s1 = rotr (w[i - 2], 17) ^ rotr (w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }

        auto a = state[0], b = state[1], c = state[2], d = state[3];
        auto e = state[4], f = state[5], g = state[6], h = state[7];
        for (int i = 0; i < 64; ++i)
        {
            const auto t1 = h + (rotr (e, 6) ^ rotr (e, 11) ^ rotr (e, 25)) + ((e & f) ^ (~e & g)) + roundConstants[i] + w[i];
            const auto t2 = (rotr (a, 2) ^ rotr (a, 13) ^ rotr (a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }

        // Adding the working variables back into the state is what chains one block to the next.
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
}

#if VARIRAD_SHA_X86
// The SHA extensions keep the state as two registers, ABEF and CDGH, and do two rounds per
// instruction; the message schedule runs four words at a time alongside.
__attribute__ ((target ("sha,sse4.1,ssse3")))
void compressExtensions (std::uint32_t* state, const std::uint8_t* blocks, std::size_t numBlocks) noexcept
{
    // Shuffle mask that makes each 32-bit lane read big-endian, matching loadBigEndian in the
    // portable routine.
    const auto byteSwap = _mm_set_epi64x (0x0c0d0e0f08090a0bll, 0x0405060700010203ll);

    // The state array holds a..h in order; these shuffles repack it into the ABEF and CDGH
    // registers the instructions expect, and the code after the loop undoes them.
    auto dcba = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (state));
    auto hgfe = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (state + 4));
    const auto cdab = _mm_shuffle_epi32 (dcba, 0xb1);
    const auto efgh = _mm_shuffle_epi32 (hgfe, 0x1b);
    auto abef = _mm_alignr_epi8 (cdab, efgh, 8);
    auto cdgh = _mm_blend_epi16 (efgh, cdab, 0xf0);

    for (; numBlocks > 0; --numBlocks, blocks += 64)
    {
        const auto abefBefore = abef;
        const auto cdghBefore = cdgh;
        __m128i w[4];

#pragma GCC unroll 16
        // Each iteration runs four rounds (two rnds2 calls of two rounds each), so 16 iterations
        // cover all 64; w is a ring of four vectors, with group g's four schedule words in slot g
        // & 3.
        for (int g = 0; g < 16; ++g)
        {
            if (g < 4)
                w[g] = _mm_shuffle_epi8 (_mm_loadu_si128 (reinterpret_cast<const __m128i*> (blocks + 16 * g)), byteSwap);

            auto message = _mm_add_epi32 (w[g & 3], _mm_loadu_si128 (reinterpret_cast<const __m128i*> (roundConstants + 4 * g)));
            cdgh = _mm_sha256rnds2_epu32 (cdgh, abef, message);

            // msg2 completes the vector for group g + 1, so it runs for g = 3..14 and produces
            // groups 4 through 15.
            if (g >= 3 && g <= 14)
            {
                auto& next = w[(g + 1) & 3];
                next = _mm_add_epi32 (next, _mm_alignr_epi8 (w[g & 3], w[(g + 3) & 3], 4));
                next = _mm_sha256msg2_epu32 (next, w[g & 3]);
            }

            // Moves the upper two words of message plus constants down for the second pair of
            // rounds.
            message = _mm_shuffle_epi32 (message, 0x0e);
            abef = _mm_sha256rnds2_epu32 (abef, cdgh, message);

            // msg1 starts the vector for group g + 3 in the slot that group g - 1 has just
            // vacated; for g = 1..12 this covers groups 4 through 15.
            if (g >= 1 && g <= 12)
                w[(g + 3) & 3] = _mm_sha256msg1_epu32 (w[(g + 3) & 3], w[g & 3]);
        }

        // The per-block feed-forward, as in the portable routine.
        abef = _mm_add_epi32 (abef, abefBefore);
        cdgh = _mm_add_epi32 (cdgh, cdghBefore);
    }

    const auto feba = _mm_shuffle_epi32 (abef, 0x1b);
    const auto dchg = _mm_shuffle_epi32 (cdgh, 0xb1);
    dcba = _mm_blend_epi16 (feba, dchg, 0xf0);
    hgfe = _mm_alignr_epi8 (dchg, feba, 8);
    _mm_storeu_si128 (reinterpret_cast<__m128i*> (state), dcba);
    _mm_storeu_si128 (reinterpret_cast<__m128i*> (state + 4), hgfe);
}

// Any CPUID leaf the processor doesn't answer counts as no extensions.
bool processorHasExtensions() noexcept
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid (1, &a, &b, &c, &d) == 0)
        return false;
    const bool ssse3 = (c & (1u << 9)) != 0, sse41 = (c & (1u << 19)) != 0;
    if (__get_cpuid_count (7, 0, &a, &b, &c, &d) == 0)
        return false;
    const bool sha = (b & (1u << 29)) != 0;
    return ssse3 && sse41 && sha;
}
#endif

Hasher::Compress bestCompress() noexcept
{
   #if VARIRAD_SHA_X86
    // CPUID is queried once per process; the function-local static is initialised once even with
    // concurrent callers.
    static const bool extensions = processorHasExtensions();
    if (extensions)
        return compressExtensions;
   #endif
    return compressPlain;
}
} // namespace

Hasher::Hasher (bool plainOnly) noexcept
    : compress (plainOnly ? compressPlain : bestCompress()), state (initialState)
{
}

void Hasher::update (const void* data, std::size_t size) noexcept
{
    if (size == 0)
        return;
    auto* bytes = static_cast<const std::uint8_t*> (data);
    // totalSize counts every byte fed, for the bit length that finish appends.
    totalSize += size;

    if (pendingSize > 0)
    {
        // Tops up a partly filled block first. For example, with 10 bytes pending and 150 fed, 54
        // complete the block; of the remaining 96, one whole block goes straight from the caller's
        // memory and 32 are kept.
        const auto taken = std::min (size, pending.size() - pendingSize);
        std::memcpy (pending.data() + pendingSize, bytes, taken);
        pendingSize += taken;
        bytes += taken;
        size -= taken;
        // Still short of 64 bytes: everything fed so far stays buffered.
        if (pendingSize < pending.size())
            return;
        compress (state.data(), pending.data(), 1);
        pendingSize = 0;
    }

    const auto whole = size / 64;
    if (whole > 0)
        compress (state.data(), bytes, whole);
    bytes += whole * 64;
    size -= whole * 64;

    if (size > 0)
    {
        std::memcpy (pending.data(), bytes, size);
        pendingSize = size;
    }
}

// Padding appends 0x80, zeros and the 64-bit big-endian bit count, ending on a block boundary.
// With 55 pending bytes, 55 + 9 = 64 fits one block; with 56, a second block is needed.
Digest Hasher::finish() noexcept
{
    const auto bits = totalSize * 8;
    std::array<std::uint8_t, 128> tail {};
    std::memcpy (tail.data(), pending.data(), pendingSize);
    tail[pendingSize] = 0x80;
    const auto tailSize = pendingSize + 9 <= 64 ? (std::size_t) 64 : (std::size_t) 128;
    for (int i = 0; i < 8; ++i)
        tail[tailSize - 1 - (std::size_t) i] = (std::uint8_t) (bits >> (8 * i));
    compress (state.data(), tail.data(), tailSize / 64);

    Digest digest {};
    for (std::size_t i = 0; i < 8; ++i)
        for (std::size_t b = 0; b < 4; ++b)
            digest[4 * i + b] = (std::uint8_t) (state[i] >> (24 - 8 * b));

    // Resets so the same Hasher can hash a new message.
    state = initialState;
    pendingSize = 0;
    totalSize = 0;
    return digest;
}

Digest of (const void* data, std::size_t size) noexcept
{
    Hasher hasher;
    hasher.update (data, size);
    return hasher.finish();
}

Digest portable (const void* data, std::size_t size) noexcept
{
    Hasher hasher (true);
    hasher.update (data, size);
    return hasher.finish();
}

bool accelerated() noexcept
{
    // Compares function pointers, so it reports the routine a default Hasher would use.
    return bestCompress() != compressPlain;
}

} // namespace sha256
