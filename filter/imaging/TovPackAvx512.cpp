/*
 * TovPackAvx512.cpp - the colour packing at AVX-512: eight groups of
 * eight dots a register, the tail under masks.
 */

#include "TovKernels.h"

#include <cstddef>
#include <immintrin.h>

namespace
{

/*
 * 'PackDotsAvx512()' - AVX-512: eight groups a register, with the black
 * dots laid in (k) while they are loaded.  The same merge as the AVX2
 * variant, then one byte permutation gathers each group's `bits` bytes,
 * top byte first, into 8 x bits bytes stored under a mask;
 * the tail is loaded and stored under masks as well.
 */

/*
 * A shift of 64-bit lanes as a vector operation: GCC 12's intrinsic for it
 * warns of an uninitialised value of its own.
 */
typedef unsigned long long V8u __attribute__((vector_size(64)));
inline __m512i Shr64(__m512i x, int n)
{
    return __m512i(V8u(x) >> n);
}

/* Output byte o of eight packed groups is byte bits - 1 - o % bits of the group o / bits. */
template <int bits> struct PackOrder {
    alignas(64) unsigned char at[64] = {};
    constexpr PackOrder()
    {
        for (int o = 0; o < 8 * bits; o++)
            at[o] = static_cast<unsigned char>(8 * (o / bits) + bits - 1 - o % bits);
    }
};
template <int bits> constexpr PackOrder<bits> kPackOrder{};

template <int bits>
void PackDotsAvx512(const unsigned char *src, const unsigned char *k, unsigned char *dst,
                    std::size_t groups)
{
    constexpr int shift = 8 - bits;
    const __m512i gather = _mm512_load_si512(kPackOrder<bits>.at);
    const __m512i top = _mm512_set1_epi8(static_cast<char>(0xFF << shift));
    const __m512i byPairs = _mm512_set1_epi16(short(-(1 << bits)));
    const __m512i byQuads = _mm512_set1_epi32(-(1 << (2 * bits)));
    const __m512i byHalves = _mm512_set1_epi64(1ll << (4 * bits - shift));
    auto pack = [&](__m512i x) {
        x = _mm512_madd_epi16(_mm512_maddubs_epi16(_mm512_and_si512(x, top), byPairs), byQuads);
        x = _mm512_or_si512(_mm512_maskz_mul_epu32(__mmask8(~0), x, byHalves),
                            Shr64(x, 32 + shift));
        return _mm512_maskz_permutexvar_epi8(~__mmask64(0), gather, x);
    };
    /*
     * Whole stores while the output goes on for 64 - 8 x bits bytes past a
     * round's own (the rounds after it overwrite them); the last rounds
     * store under a mask, so nothing past the output changes.
     */
    std::size_t g = 0;
    for (; g + 8 <= groups && (groups - g - 8) * bits >= std::size_t(64 - 8 * bits);
         g += 8, src += 64, dst += 8 * bits) {
        __m512i x = _mm512_loadu_si512(src);
        if (k) {
            x = _mm512_or_si512(x, _mm512_loadu_si512(k));
            k += 64;
        }
        _mm512_storeu_si512(dst, pack(x));
    }
    for (; g < groups; g += 8, src += 64, dst += 8 * bits) {
        const std::size_t n = groups - g < 8 ? groups - g : 8;
        const __mmask64 in = n == 8 ? ~__mmask64(0) : (__mmask64(1) << (8 * n)) - 1;
        const __mmask64 out = (__mmask64(1) << (bits * n)) - 1;
        __m512i x = _mm512_maskz_loadu_epi8(in, src);
        if (k) {
            x = _mm512_or_si512(x, _mm512_maskz_loadu_epi8(in, k));
            k += 64;
        }
        _mm512_mask_storeu_epi8(dst, out, pack(x));
    }
}

} // namespace

void FillPackAvx512(KernelTable &t)
{
    t.packDots[0] = PackDotsAvx512<5>;
    t.packDots[1] = PackDotsAvx512<6>;
    t.packDots[2] = PackDotsAvx512<7>;
}
