/*
 * TovPackSse2.cpp - the black panel at SSE2, the x86-64 baseline: sixteen
 * dots compared with 255 at once.  The colour packing has no SSE2 variant:
 * the plain one, which packs eight dots in a 64-bit word, runs there.
 */

#include "TovKernels.h"

#include <immintrin.h>

namespace
{

/* Bit order of a byte reversed: the first dot of eight becomes the top bit. */
struct ReversedBits {
    unsigned char of[256] = {};
    constexpr ReversedBits()
    {
        for (int v = 0; v < 256; v++)
            for (int b = 0; b < 8; b++)
                if (v & (1 << b)) of[v] = static_cast<unsigned char>(of[v] | (0x80 >> b));
    }
};
constexpr ReversedBits kReversed{};

/*
 * 'ReduceBlackSse2()' - Sixteen dots at a time: compare with 255, take the
 * byte signs as bits, each byte's bits reversed.
 */

void ReduceBlackSse2(const unsigned char *src, unsigned char *dst, std::size_t bytes)
{
    const __m128i full = _mm_set1_epi8(char(0xFF));
    std::size_t i = 0;
    for (; i + 2 <= bytes; i += 2) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 8 * i));
        const unsigned mask = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, full)));
        dst[i] = kReversed.of[mask & 0xFF];
        dst[i + 1] = kReversed.of[mask >> 8];
    }
    ReduceBlackPlainFrom(src, dst, i, bytes);
}

} // namespace

void FillPackSse2(KernelTable &t)
{
    t.reduceBlack = ReduceBlackSse2;
}
