/*
 * TovCaptureSse2.h - the SSE2 pieces of the landscape capture that every
 * x86-64 level builds on: sixteen pixels separated at once, the shortcuts
 * for blocks of one colour and of equal lines, and the 16 x 16 transpose.
 * Included by the capture's SSE2, AVX2 and AVX-512 files, each of which
 * compiles its own copy with its own instruction set (TovCaptureBlock.h
 * says why).  Internal to the imaging library.
 */

#pragma once

#include "TovCaptureBlock.h"

#include <immintrin.h>

namespace
{

/*
 * 'CaptureSixteen()' - Sixteen pixels without pure black onto sixteen
 * consecutive dots; false (and nothing written) when one of them is black,
 * since that pixel needs the carried colour.
 */

inline bool CaptureSixteen(const unsigned char *px, unsigned char *y, std::ptrdiff_t stride)
{
    /* Split 16 RGB pixels into R, G and B vectors by repeated interleaving. */
    const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(px));
    const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(px + 16));
    const __m128i a2 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(px + 32));
    auto hi = [](__m128i v) { return _mm_unpackhi_epi64(v, v); };
    __m128i t0 = _mm_unpacklo_epi8(a0, hi(a1));
    __m128i t1 = _mm_unpacklo_epi8(hi(a0), a2);
    __m128i t2 = _mm_unpacklo_epi8(a1, hi(a2));
#pragma GCC unroll 3
    for (int round = 0; round < 3; round++) {
        const __m128i u0 = _mm_unpacklo_epi8(t0, hi(t1));
        const __m128i u1 = _mm_unpacklo_epi8(hi(t0), t2);
        const __m128i u2 = _mm_unpacklo_epi8(t1, hi(t2));
        t0 = u0, t1 = u1, t2 = u2;
    }
    const __m128i r = t0, g = t1, b = t2;
    const __m128i zero = _mm_setzero_si128();
    const __m128i black = _mm_cmpeq_epi8(_mm_or_si128(_mm_or_si128(r, g), b), zero);
    if (_mm_movemask_epi8(black)) return false;

    const __m128i ones = _mm_set1_epi8(char(0xFF));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(y), _mm_xor_si128(b, ones));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(y + stride), _mm_xor_si128(g, ones));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(y + 2 * stride), _mm_xor_si128(r, ones));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(y + 3 * stride), zero);
    /* Grey: 74 R + 155 G + 27 B is at most 65280, so 16-bit lanes hold it. */
    auto grey = [&](__m128i r16, __m128i g16, __m128i b16) {
        const __m128i sum = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(r16, _mm_set1_epi16(74)),
                                                        _mm_mullo_epi16(g16, _mm_set1_epi16(155))),
                                          _mm_mullo_epi16(b16, _mm_set1_epi16(27)));
        return _mm_srli_epi16(sum, 8);
    };
    const __m128i lo =
        grey(_mm_unpacklo_epi8(r, zero), _mm_unpacklo_epi8(g, zero), _mm_unpacklo_epi8(b, zero));
    const __m128i hi16 =
        grey(_mm_unpackhi_epi8(r, zero), _mm_unpackhi_epi8(g, zero), _mm_unpackhi_epi8(b, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(y + 4 * stride), _mm_packus_epi16(lo, hi16));
    return true;
}

/*
 * 'SeparateLine()' - 16 rows from r of tile line j: sixteen at once when
 * none is black, as a run of the carried colour when all are, pixel by
 * pixel from row r + fresh otherwise (the rows before it are done).
 */

inline void SeparateLine(const CaptureGroup &tile, int j, std::int64_t r, int fresh, TileBlock &b,
                         std::int64_t &last)
{
    unsigned char *slot = SlotOf(b, 0, j);
    constexpr std::ptrdiff_t stride = sizeof b.dots[0];
    if (Full(tile, j, r)) {
        const unsigned char *px = tile.rgb[j] + 3 * r;
        if (CaptureSixteen(px, slot, stride)) {
            last = r + 15;
            return;
        }
        const __m128i any =
            _mm_or_si128(_mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(px)),
                                      _mm_loadu_si128(reinterpret_cast<const __m128i *>(px + 16))),
                         _mm_loadu_si128(reinterpret_cast<const __m128i *>(px + 32)));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) == 0xFFFF) {
            /* All black: the colour carried from before the block, K full, grey 0. */
            const unsigned char *c = last >= 0 ? tile.rgb[j] + 3 * last : nullptr;
            const char carried[3] = {char(c ? 255 - c[2] : 0), char(c ? 255 - c[1] : 0),
                                     char(c ? 255 - c[0] : 0)};
            for (int p = 0; p < 3; p++)
                _mm_storeu_si128(reinterpret_cast<__m128i *>(slot + p * stride),
                                 _mm_set1_epi8(carried[p]));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(slot + 3 * stride),
                             _mm_set1_epi8(char(0xFF)));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(slot + 4 * stride), _mm_setzero_si128());
            return;
        }
    }
    SeparateLineScalar(tile, j, r + fresh, 16 - fresh, b, last, fresh);
}

/* Whether the 16 pixels at px are one colour: each byte equals the one 3 bytes on. */
__attribute__((always_inline)) inline bool OneColour(const unsigned char *px)
{
    auto at = [px](int o) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(px + o)); };
    /* Bytes 0-15, 16-31 and 29-44 against the ones 3 on: all 45 pairs. */
    const __m128i same =
        _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(at(0), at(3)), _mm_cmpeq_epi8(at(16), at(19))),
                      _mm_cmpeq_epi8(at(29), at(32)));
    return _mm_movemask_epi8(same) == 0xFFFF;
}

/*
 * 'OneColourBlock()' - A block of a full group where each line's 16 pixels
 * are one colour (most blocks of a flat design): its 16 rows are all the
 * same, one dot per line, so they are worked out once and stored 16 times,
 * without separation or transposes.  False, with nothing written, when a
 * line is not one colour or not full.
 */

__attribute__((always_inline)) inline bool OneColourBlock(const CaptureGroup &tile, std::int64_t r,
                                                          int fresh, const CaptureOut &out,
                                                          std::int64_t *last)
{
    if (tile.lines != kGroupLines) return false;
    for (int j = 0; j < kGroupLines; j++)
        if (!Full(tile, j, r) || !OneColour(tile.rgb[j] + 3 * r)) return false;
    alignas(32) unsigned char row[5][kGroupLines];
    for (int j = 0; j < kGroupLines; j++) {
        const unsigned char *px = tile.rgb[j] + 3 * r;
        unsigned char carried[3] = {0, 0, 0};
        if (last[j] >= 0) {
            const unsigned char *c = tile.rgb[j] + 3 * last[j];
            carried[0] = static_cast<unsigned char>(255 - c[2]);
            carried[1] = static_cast<unsigned char>(255 - c[1]);
            carried[2] = static_cast<unsigned char>(255 - c[0]);
        }
        if (px[0] | px[1] | px[2]) last[j] = r + 15;
        /* Line j fills column cLow + 31 - j. */
        CapturePixel(px, &row[0][0], sizeof row[0], kGroupLines - 1 - j, carried);
    }
    const std::int64_t cLow = kCardCols - 1 - (tile.first + kGroupLines - 1);
    for (int p = 0; p < 5; p++)
        for (int i = fresh; i < 16; i++)
            memcpy(At(out, p, r + i) + cLow, row[p], kGroupLines);
    return true;
}

/*
 * 'SameLinesBlock()' - A block of a full group whose 32 lines are one and
 * the same buffer (runs of equal lines, which a flat design is made of):
 * one line separated, each of its 16 dots stored across the 32 columns.
 * The lines have the same history, so the same carried colour.  False,
 * with nothing written, for any other group.
 */

__attribute__((always_inline)) inline bool SameLinesBlock(const CaptureGroup &tile, std::int64_t r,
                                                          int fresh, const CaptureOut &out,
                                                          std::int64_t *last)
{
    if (tile.lines != kGroupLines || !Full(tile, 0, r)) return false;
    for (int j = 1; j < kGroupLines; j++)
        if (tile.rgb[j] != tile.rgb[0] || tile.count[j] != tile.count[0]) return false;
    TileBlock b;
    SeparateLine(tile, 0, r, fresh, b, last[0]);
    for (int j = 1; j < kGroupLines; j++)
        last[j] = last[0];
    const std::int64_t cLow = kCardCols - 1 - (tile.first + kGroupLines - 1);
    for (int p = 0; p < 5; p++) {
        const unsigned char *dots = SlotOf(b, p, 0);
        for (int i = fresh; i < 16; i++)
            memset(At(out, p, r + i) + cLow, dots[i], kGroupLines);
    }
    return true;
}

/*
 * 'Transpose16()' - Transpose 16 x 16 bytes: four rounds of interleaving
 * vector k with vector k + 8 rotate each byte's (vector, position) index
 * by one bit, and four rotations swap the two.
 */

inline void Transpose16(__m128i v[16])
{
#pragma GCC unroll 4
    for (int round = 0; round < 4; round++) {
        __m128i t[16];
#pragma GCC unroll 8
        for (int k = 0; k < 8; k++) {
            t[2 * k] = _mm_unpacklo_epi8(v[k], v[k + 8]);
            t[2 * k + 1] = _mm_unpackhi_epi8(v[k], v[k + 8]);
        }
#pragma GCC unroll 16
        for (int k = 0; k < 16; k++)
            v[k] = t[k];
    }
}

} // namespace
