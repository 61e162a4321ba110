/*
 * TovCaptureAvx2.h - the AVX2 block of the landscape capture: lines paired
 * in the two halves of a register, separated 32 dots at a time and turned
 * 16 x 16 in each half.  The AVX2 and the AVX-512 files compile it each
 * with their own instruction set: AVX-512's 32 vector registers hold a
 * whole turn, which AVX2's 16 cannot.  Internal to the imaging library.
 */

#pragma once

#ifndef __AVX2__
#error "TovCaptureAvx2.h is compiled with AVX2 enabled (see CMakeLists.txt)"
#endif

#include "TovCaptureSse2.h"

#include <type_traits>

namespace
{

/*
 * Byte indices that split 16 RGB pixels (three 16-byte parts) into their
 * colours.  Each part is shuffled once so that its reds, greens and blues
 * fall into three regions of the register, [0, 6), [6, 11) and [11, 16),
 * each colour's region turning by one from part to part; two blends a
 * colour then take each region from the part that fills it, and the
 * greens and blues, which come out turned, are put in order by one more
 * shuffle each.  Red i is at i; green i at i - 5 (i >= 5) or i + 11;
 * blue i at i - 10 (i >= 10) or i + 6.
 */
struct SplitRgb {
    alignas(16) signed char part[3][16];
    alignas(16) signed char green[16], blue[16];
    alignas(16) signed char second[16], third[16]; /* blend masks: regions two and three */
};

constexpr int GreenAt(int i)
{
    return i >= 5 ? i - 5 : i + 11;
}
constexpr int BlueAt(int i)
{
    return i >= 10 ? i - 10 : i + 6;
}

constexpr SplitRgb MakeSplitRgb()
{
    SplitRgb t{};
    for (int part = 0; part < 3; part++)
        for (int b = 0; b < 16; b++) {
            const int pixel = (16 * part + b) / 3, colour = (16 * part + b) % 3;
            const int at = colour == 0 ? pixel : colour == 1 ? GreenAt(pixel) : BlueAt(pixel);
            t.part[part][at] = static_cast<signed char>(b);
        }
    for (int i = 0; i < 16; i++) {
        t.green[i] = static_cast<signed char>(GreenAt(i));
        t.blue[i] = static_cast<signed char>(BlueAt(i));
        t.second[i] = static_cast<signed char>(i >= 6 && i < 11 ? -1 : 0);
        t.third[i] = static_cast<signed char>(i >= 11 ? -1 : 0);
    }
    return t;
}

constexpr SplitRgb kSplitRgb = MakeSplitRgb();

inline __m256i Broadcast2(const signed char *m)
{
    return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i *>(m)));
}

/* Red, green and blue of 16 pixels in each half of a0, a1, a2 (their three parts). */
inline void SplitColours(__m256i a0, __m256i a1, __m256i a2, __m256i &red, __m256i &green,
                         __m256i &blue)
{
    const SplitRgb &t = kSplitRgb;
    const __m256i s0 = _mm256_shuffle_epi8(a0, Broadcast2(t.part[0]));
    const __m256i s1 = _mm256_shuffle_epi8(a1, Broadcast2(t.part[1]));
    const __m256i s2 = _mm256_shuffle_epi8(a2, Broadcast2(t.part[2]));
    const __m256i second = Broadcast2(t.second), third = Broadcast2(t.third);
    auto regions = [&](__m256i first, __m256i then, __m256i last) {
        return _mm256_blendv_epi8(_mm256_blendv_epi8(first, then, second), last, third);
    };
    red = regions(s0, s1, s2);
    green = _mm256_shuffle_epi8(regions(s1, s2, s0), Broadcast2(t.green));
    blue = _mm256_shuffle_epi8(regions(s2, s0, s1), Broadcast2(t.blue));
}

/* Grey of 32 pixels: (74 R + 155 G + 27 B) >> 8 in 16-bit lanes (at most 65280). */
inline __m256i Grey32(__m256i r, __m256i g, __m256i b)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i wRB = _mm256_set1_epi16(short(27 << 8 | 74));
    const __m256i wG = _mm256_set1_epi16(155);
    const __m256i lo = _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_unpacklo_epi8(r, b), wRB),
                                        _mm256_mullo_epi16(_mm256_unpacklo_epi8(g, zero), wG));
    const __m256i hi = _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_unpackhi_epi8(r, b), wRB),
                                        _mm256_mullo_epi16(_mm256_unpackhi_epi8(g, zero), wG));
    return _mm256_packus_epi16(_mm256_srli_epi16(lo, 8), _mm256_srli_epi16(hi, 8));
}

/* Two 16-byte loads as the low and high half of one register. */
inline __m256i Load2(const unsigned char *lo, const unsigned char *hi)
{
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(lo))),
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(hi)), 1);
}

/*
 * 'SeparatePair()' - AVX2: 16 pixels from row r of tile lines j (first
 * half) and j - 16 (second half) at once; the grey plane only with grey.
 * A black pixel takes the colour of the last pixel before it in its line
 * that is not black: within the 16 by four doubling byte shifts of each
 * half, before them from carry[0] and carry[1] (the pixel of each line's
 * carried colour, or null).  *last[i] becomes the index of the line's last
 * pixel that is not black.
 */

__attribute__((always_inline)) inline void
SeparatePair(const unsigned char *pa, const unsigned char *pb, const unsigned char *const carry[2],
             std::int64_t r, std::int64_t *const last[2], unsigned char *slotY,
             std::ptrdiff_t stride, bool grey)
{
    const __m256i a0 = Load2(pa, pb), a1 = Load2(pa + 16, pb + 16), a2 = Load2(pa + 32, pb + 32);
    __m256i red, green, blue;
    SplitColours(a0, a1, a2, red, green, blue);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i ones = _mm256_set1_epi8(char(0xFF));
    const __m256i black =
        _mm256_cmpeq_epi8(_mm256_or_si256(_mm256_or_si256(red, green), blue), zero);
    __m256i y = _mm256_xor_si256(blue, ones), m = _mm256_xor_si256(green, ones),
            c = _mm256_xor_si256(red, ones);
    const unsigned blackBits = unsigned(_mm256_movemask_epi8(black));
    if (blackBits) {
        /* Carry the colour forward along each line: 1, 2, 4, then 8 pixels at once. */
        __m256i known = _mm256_xor_si256(black, ones);
        auto carryBy = [&](auto step) {
            const __m256i from = _mm256_bslli_epi128(known, step.value);
            const __m256i take = _mm256_andnot_si256(known, from);
            y = _mm256_blendv_epi8(y, _mm256_bslli_epi128(y, step.value), take);
            m = _mm256_blendv_epi8(m, _mm256_bslli_epi128(m, step.value), take);
            c = _mm256_blendv_epi8(c, _mm256_bslli_epi128(c, step.value), take);
            known = _mm256_or_si256(known, from);
        };
        carryBy(std::integral_constant<int, 1>{});
        carryBy(std::integral_constant<int, 2>{});
        carryBy(std::integral_constant<int, 4>{});
        carryBy(std::integral_constant<int, 8>{});
        if (~unsigned(_mm256_movemask_epi8(known))) {
            /* Pixels before the first colour of their line in the block: the carried colour. */
            auto carried = [&](int colour) {
                const unsigned char *ka = carry[0], *kb = carry[1];
                return _mm256_setr_m128i(_mm_set1_epi8(char(ka ? 255 - ka[colour] : 0)),
                                         _mm_set1_epi8(char(kb ? 255 - kb[colour] : 0)));
            };
            y = _mm256_blendv_epi8(carried(2), y, known);
            m = _mm256_blendv_epi8(carried(1), m, known);
            c = _mm256_blendv_epi8(carried(0), c, known);
        }
    }
    for (int i = 0; i < 2; i++) {
        const unsigned coloured = ~(blackBits >> (16 * i)) & 0xFFFF;
        if (coloured) *last[i] = r + 31 - __builtin_clz(coloured);
    }
    _mm256_store_si256(reinterpret_cast<__m256i *>(slotY), y);
    _mm256_store_si256(reinterpret_cast<__m256i *>(slotY + stride), m);
    _mm256_store_si256(reinterpret_cast<__m256i *>(slotY + 2 * stride), c);
    _mm256_store_si256(reinterpret_cast<__m256i *>(slotY + 3 * stride), black);
    if (grey)
        _mm256_store_si256(reinterpret_cast<__m256i *>(slotY + 4 * stride),
                           Grey32(red, green, blue));
}

/*
 * 'TurnPlanesAvx2()' - AVX2: planes [0, planes) of a separated block turned
 * 16 x 16 in each half of a register and stored as rows [fresh, 16) of the
 * group's 32 or 8 lines (the card's last group) from column cLow.
 */

__attribute__((always_inline)) inline void TurnPlanesAvx2(const TileBlock &b, std::int64_t r,
                                                          int fresh, const CaptureOut &out,
                                                          std::int64_t cLow, int planes, int lines)
{
    for (int p = 0; p < planes; p++) {
        __m256i v[16];
#pragma GCC unroll 16
        for (int i = 0; i < 16; i++)
            v[i] = _mm256_load_si256(reinterpret_cast<const __m256i *>(&b.dots[p][i][0]));
#pragma GCC unroll 4
        for (int round = 0; round < 4; round++) {
            __m256i t[16];
#pragma GCC unroll 8
            for (int k = 0; k < 8; k++) {
                t[2 * k] = _mm256_unpacklo_epi8(v[k], v[k + 8]);
                t[2 * k + 1] = _mm256_unpackhi_epi8(v[k], v[k + 8]);
            }
#pragma GCC unroll 16
            for (int k = 0; k < 16; k++)
                v[k] = t[k];
        }
        unsigned char *dst = At(out, p, r) + cLow;
        /* Unrolled with a test a row, so that the turned rows stay in registers. */
        if (lines == 8) {
            /* Lines 7 to 0 are the last eight bytes of each row. */
#pragma GCC unroll 16
            for (int i = 0; i < 16; i++)
                if (i >= fresh)
                    _mm_storeh_pi(reinterpret_cast<__m64 *>(dst + i * kCardCols),
                                  _mm_castsi128_ps(_mm256_extracti128_si256(v[i], 1)));
        } else {
#pragma GCC unroll 16
            for (int i = 0; i < 16; i++)
                if (i >= fresh)
                    _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + i * kCardCols), v[i]);
        }
    }
}

/*
 * 'BlockOfPairs()' - AVX2: lines paired (j, j - 16) in the two halves of a
 * register, separated 32 dots at a time and transposed 16 x 16 in each
 * half, so each row of a full tile is one 32-byte store per plane.
 */

__attribute__((always_inline)) inline void BlockOfPairs(const CaptureGroup &tile, std::int64_t r,
                                                        int fresh, const CaptureOut &out,
                                                        std::int64_t *last)
{
    if (SameLinesBlock(tile, r, fresh, out, last) || OneColourBlock(tile, r, fresh, out, last))
        return;
    TileBlock b;
    const std::int64_t cLow = kCardCols - 1 - (tile.first + tile.lines - 1);
    const bool fullTile = tile.lines == kGroupLines;
    {
        bool done[kGroupLines] = {};
        if (fullTile)
            for (int j = 16; j < kGroupLines; j++)
                if (Full(tile, j, r) && Full(tile, j - 16, r)) {
                    const unsigned char *carry[2] = {
                        last[j] >= 0 ? tile.rgb[j] + 3 * last[j] : nullptr,
                        last[j - 16] >= 0 ? tile.rgb[j - 16] + 3 * last[j - 16] : nullptr};
                    std::int64_t *const lastOf[2] = {&last[j], &last[j - 16]};
                    SeparatePair(tile.rgb[j] + 3 * r, tile.rgb[j - 16] + 3 * r, carry, r, lastOf,
                                 &b.dots[0][31 - j][0], sizeof b.dots[0], out.grey);
                    done[j] = done[j - 16] = true;
                }
        for (int j = 0; j < tile.lines; j++)
            if (!done[j]) SeparateLine(tile, j, r, fresh, b, last[j]);
        if (fullTile || tile.lines == 8)
            TurnPlanesAvx2(b, r, fresh, out, cLow, out.grey ? 5 : 4, tile.lines);
        else
            WriteBlockScalar(tile, r, fresh, 16, b, out);
    }
}

} // namespace
