/*
 * TovPackAvx2.cpp - the packing at AVX2: four groups of eight dots a
 * register, and the black panel 32 dots a round.
 */

#include "TovKernels.h"

#include <cstdint>
#include <cstring>
#include <immintrin.h>

namespace
{

/*
 * 'PackDotsAvx2()' - AVX2: the same merge on four groups a register, one
 * group per 64-bit lane, with the black dots laid in (k, unless null) as
 * they are loaded.  The values' top bits are kept where they are, so each
 * is 2^shift times its field, and the first two steps are multiply-adds by
 * negative weights (the only ones of 2^bits and 1 that a signed byte
 * holds): each pair becomes -2^shift (first << bits | second), each pair
 * of pairs 2^shift (first << 2 x bits | second), at most 2^15 - 2 and
 * 2^29.  The third step multiplies the first half of a lane by
 * 2^(4 x bits - shift) into the whole lane and lays in the second half
 * shifted down by 32 + shift.  A byte shuffle then stores each lane's
 * 8 x bits bits top byte first and packs the two groups of each half
 * together.  The last groups, for which a round's loads and stores would
 * reach past the run, are copied into a buffer, packed there the same way,
 * and copied out.
 */

template <int bits>
void PackDotsAvx2(const unsigned char *src, const unsigned char *k, unsigned char *dst,
                  std::size_t groups)
{
    constexpr int shift = 8 - bits;
    alignas(16) signed char order[16];
    for (int i = 0; i < 16; i++)
        order[i] = static_cast<signed char>(i < bits       ? bits - 1 - i
                                            : i < 2 * bits ? 8 + bits - 1 - (i - bits)
                                                           : -128);
    const __m256i reorder =
        _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i *>(order)));
    const __m256i top = _mm256_set1_epi8(static_cast<char>(0xFF << shift));
    const __m256i byPairs = _mm256_set1_epi16(short(-(1 << bits))); /* bytes -2^bits, -1 */
    const __m256i byQuads = _mm256_set1_epi32(-(1 << (2 * bits)));  /* words -2^2bits, -1 */
    const __m256i byHalves = _mm256_set1_epi64x(1ll << (4 * bits - shift));
    /* Four groups: 32 dots in, 4 x bits bytes out in two 16-byte stores. */
    auto round = [&](const unsigned char *in, const unsigned char *black, unsigned char *out) {
        __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in));
        if (black)
            x = _mm256_or_si256(x, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(black)));
        x = _mm256_madd_epi16(_mm256_maddubs_epi16(_mm256_and_si256(x, top), byPairs), byQuads);
        x = _mm256_or_si256(_mm256_mul_epu32(x, byHalves), _mm256_srli_epi64(x, 32 + shift));
        x = _mm256_shuffle_epi8(x, reorder);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm256_castsi256_si128(x));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 2 * bits),
                         _mm256_extracti128_si256(x, 1));
    };
    /* Two rounds a turn of the loop, one loop with black and one without. */
    std::size_t g = 0;
    if (k)
        for (; g + 12 <= groups; g += 8) {
            round(src + 8 * g, k + 8 * g, dst + g * bits);
            round(src + 8 * g + 32, k + 8 * g + 32, dst + g * bits + 4 * bits);
        }
    else
        for (; g + 12 <= groups; g += 8) {
            round(src + 8 * g, nullptr, dst + g * bits);
            round(src + 8 * g + 32, nullptr, dst + g * bits + 4 * bits);
        }
    for (; g + 8 <= groups; g += 4)
        round(src + 8 * g, k ? k + 8 * g : nullptr, dst + g * bits);
    if (g < groups) {
        const std::size_t n = groups - g; /* at most 7 */
        alignas(32) unsigned char in[64] = {}, black[64] = {}, out[64];
        memcpy(in, src + 8 * g, 8 * n);
        if (k) memcpy(black, k + 8 * g, 8 * n);
        round(in, k ? black : nullptr, out);
        round(in + 32, k ? black + 32 : nullptr, out + 4 * bits);
        memcpy(dst + g * bits, out, n * bits);
    }
}

/*
 * 'ReduceBlackAvx2()' - 32 dots a round: the comparison with 255, each
 * group of eight reversed by a byte shuffle, so that the sign bits come out
 * first dot on top; bytes i to bytes - 1 are left to the caller.
 */

std::size_t ReduceBlackAvx2Rounds(const unsigned char *src, unsigned char *dst, std::size_t bytes)
{
    const __m256i full = _mm256_set1_epi8(char(0xFF));
    const __m256i reverse = _mm256_set_epi8(8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7, 8,
                                            9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7);
    std::size_t i = 0;
    for (; i + 4 <= bytes; i += 4) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + 8 * i));
        const __m256i black = _mm256_shuffle_epi8(_mm256_cmpeq_epi8(v, full), reverse);
        const auto mask = static_cast<std::uint32_t>(_mm256_movemask_epi8(black));
        memcpy(dst + i, &mask, 4); /* little-endian: byte i first */
    }
    return i;
}

void ReduceBlackAvx2(const unsigned char *src, unsigned char *dst, std::size_t bytes)
{
    ReduceBlackPlainFrom(src, dst, ReduceBlackAvx2Rounds(src, dst, bytes), bytes);
}

} // namespace

void FillPackAvx2(KernelTable &t)
{
    t.packDots[0] = PackDotsAvx2<5>;
    t.packDots[1] = PackDotsAvx2<6>;
    t.packDots[2] = PackDotsAvx2<7>;
    t.reduceBlack = ReduceBlackAvx2;
}
