/*
 * TovCapture.cpp - page capture kernels: RGB lines separated into the five
 * planes of a side image, turned, centred and cropped to the card.
 */

#include "TovCapture.h"
#include "TovPack.h"
#include "TovSharpen.h"
#include "TovSimd.h"

#include <TovCard.h>

#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#if TOV_SIMD_X86
#include <immintrin.h>
#endif

/*
 * 'CapturePlanFor()' - Work out the centred window of a page and where its
 * lines and pixels land.
 */

CapturePlan CapturePlanFor(bool landscape, std::uint32_t width, std::uint32_t height)
{
    CapturePlan plan;
    plan.landscape = landscape;
    plan.height = height;
    if (landscape) {
        /* The page's width runs along the card's rows, its lines fill columns. */
        std::int64_t h = height;
        plan.skipFirst = h % 2;
        h -= plan.skipFirst;
        const std::int64_t xoff = width > kCardRows ? (std::int64_t(width) - kCardRows) / 2 : 0;
        plan.before = h > kCardCols ? (h - kCardCols) / 2 : 0;
        plan.window = h - 2 * plan.before;
        plan.placed = std::min<std::int64_t>(plan.window, kCardCols);
        plan.x0 = xoff;
        plan.xEnd = std::int64_t(width) - xoff - 1;
        /* An odd excess leaves one pixel too many: the one past row 1015 is dropped. */
        plan.x1 = std::min<std::int64_t>(plan.xEnd, xoff + kCardRows - 1);
    } else {
        /* The page's lines are the card's rows; an odd width drops its last pixel. */
        const std::int64_t w = std::int64_t(width) - width % 2;
        const std::int64_t xoff = w > kCardCols ? (w - kCardCols) / 2 : 0;
        plan.before = height > kCardRows ? (std::int64_t(height) - kCardRows) / 2 : 0;
        plan.window = std::int64_t(height) - 2 * plan.before;
        /* An odd excess leaves one line too many: the one past row 1015 is dropped. */
        plan.placed = std::min<std::int64_t>(plan.window, kCardRows);
        plan.x0 = xoff;
        plan.xEnd = w - xoff - 1;
        plan.x1 = plan.xEnd;
    }
    return plan;
}

/*
 * 'ClearSideImage()' - Blank side image: no ink, no black, white grey.
 */

void ClearSideImage(unsigned char *side)
{
    memset(side, 0, std::size_t(4) * kPlaneSize);
    memset(side + std::size_t(4) * kPlaneSize, 255, kPlaneSize);
}

/*
 * 'CaptureRun()' - Separate a run of RGB pixels into the five planes,
 * carrying the line's last colour into its pure black pixels.
 */

void CaptureRun(const unsigned char *rgb, std::ptrdiff_t rgbStep, std::int64_t count,
                unsigned char *dst, std::ptrdiff_t planeStride, std::ptrdiff_t dot,
                std::ptrdiff_t dotStep)
{
    unsigned char *y = dst + dot;
    unsigned char *m = y + planeStride;
    unsigned char *c = m + planeStride;
    unsigned char *k = c + planeStride;
    unsigned char *g = k + planeStride;
    unsigned char cy = 0, cm = 0, cc = 0; /* carried colour of the line */

    for (std::int64_t i = 0; i < count; i++, rgb += rgbStep) {
        const unsigned r = rgb[0], gr = rgb[1], b = rgb[2];
        const std::ptrdiff_t o = std::ptrdiff_t(i) * dotStep;
        g[o] = static_cast<unsigned char>((74 * r + 155 * gr + 27 * b) >> 8);
        if (r | gr | b) {
            cy = static_cast<unsigned char>(255 - b);
            cm = static_cast<unsigned char>(255 - gr);
            cc = static_cast<unsigned char>(255 - r);
            k[o] = 0;
        } else {
            k[o] = 255;
        }
        y[o] = cy;
        m[o] = cm;
        c[o] = cc;
    }
}

/*
 * 'CapturePixel()' - One pixel onto dot offset o of the planes.
 */

static inline void CapturePixel(const unsigned char *px, unsigned char *y, std::ptrdiff_t stride,
                                std::ptrdiff_t o, unsigned char carried[3])
{
    const unsigned r = px[0], g = px[1], b = px[2];
    y[4 * stride + o] = static_cast<unsigned char>((74 * r + 155 * g + 27 * b) >> 8);
    if (r | g | b) {
        carried[0] = static_cast<unsigned char>(255 - b);
        carried[1] = static_cast<unsigned char>(255 - g);
        carried[2] = static_cast<unsigned char>(255 - r);
        y[3 * stride + o] = 0;
    } else {
        y[3 * stride + o] = 255;
    }
    y[o] = carried[0];
    y[stride + o] = carried[1];
    y[2 * stride + o] = carried[2];
}

#if TOV_SIMD_X86
/*
 * 'CaptureSixteen()' - Sixteen pixels without pure black onto sixteen
 * consecutive dots; false (and nothing written) when one of them is black,
 * since that pixel needs the carried colour.
 */

static inline bool CaptureSixteen(const unsigned char *px, unsigned char *y, std::ptrdiff_t stride)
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
#endif

/*
 * 'CaptureSpan()' - Same as CaptureRun for pixels that land on consecutive
 * dots in pixel order, scanned from the left or from the right.  Runs of
 * sixteen pixels without pure black are separated sixteen at a time.
 */

void CaptureSpan(const unsigned char *rgb, std::int64_t count, unsigned char *dst,
                 std::ptrdiff_t planeStride, bool fromRight)
{
    unsigned char carried[3] = {0, 0, 0};
    /* After a block of sixteen, the carried colour is its last pixel in scan order. */
    auto carry = [&](const unsigned char *px) {
        carried[0] = static_cast<unsigned char>(255 - px[2]);
        carried[1] = static_cast<unsigned char>(255 - px[1]);
        carried[2] = static_cast<unsigned char>(255 - px[0]);
    };
    if (!fromRight) {
        std::int64_t i = 0;
#if TOV_SIMD_X86
        for (; i + 16 <= count; i += 16) {
            if (CaptureSixteen(rgb + 3 * i, dst + i, planeStride))
                carry(rgb + 3 * (i + 15));
            else
                for (std::int64_t j = i; j < i + 16; j++)
                    CapturePixel(rgb + 3 * j, dst, planeStride, j, carried);
        }
#endif
        for (; i < count; i++)
            CapturePixel(rgb + 3 * i, dst, planeStride, i, carried);
    } else {
        std::int64_t i = count;
#if TOV_SIMD_X86
        for (; i >= 16; i -= 16) {
            const std::int64_t s = i - 16;
            if (CaptureSixteen(rgb + 3 * s, dst + s, planeStride))
                carry(rgb + 3 * s);
            else
                for (std::int64_t j = i - 1; j >= s; j--)
                    CapturePixel(rgb + 3 * j, dst, planeStride, j, carried);
        }
#endif
        for (std::int64_t j = i - 1; j >= 0; j--)
            CapturePixel(rgb + 3 * j, dst, planeStride, j, carried);
    }
}

/*
 * 'CaptureLine()' - Place one window line straight into the side image.
 */

void CaptureLine(const CapturePlan &plan, std::int64_t k, const unsigned char *line,
                 std::uint32_t bytesPerLine, unsigned char *side)
{
    if (k < 0 || k >= plan.placed) return;
    const std::int64_t last = std::min<std::int64_t>(plan.x1, std::int64_t(bytesPerLine / 3) - 1);
    const std::int64_t count = last - plan.x0 + 1;
    if (count <= 0) return;
    if (plan.landscape) {
        /* Pixel x goes to row x - x0 of column 647 - k, scanned upwards. */
        CaptureRun(line + 3 * plan.x0, 3, count, side, kPlaneSize, kCardCols - 1 - k, kCardCols);
    } else {
        /* Pixel x goes to column 647 - (xEnd - x) of row k, scanned from the right. */
        CaptureSpan(line + 3 * plan.x0, count,
                    side + k * kCardCols + (kCardCols - 1) - (plan.xEnd - plan.x0), kPlaneSize,
                    true);
    }
}

/*
 * 'ClearSideRect()' - Blank rows [r0, r1) x columns [c0, c1) of every plane.
 */

void ClearSideRect(unsigned char *side, std::int64_t r0, std::int64_t r1, std::int64_t c0,
                   std::int64_t c1)
{
    r0 = std::clamp<std::int64_t>(r0, 0, kCardRows);
    r1 = std::clamp<std::int64_t>(r1, 0, kCardRows);
    c0 = std::clamp<std::int64_t>(c0, 0, kCardCols);
    c1 = std::clamp<std::int64_t>(c1, 0, kCardCols);
    if (r1 <= r0 || c1 <= c0) return;
    for (int p = 0; p < 5; p++) {
        unsigned char *plane = side + std::size_t(p) * kPlaneSize;
        const int blank = p == kPlaneGrey ? 255 : 0;
        if (c0 == 0 && c1 == kCardCols) {
            memset(plane + r0 * kCardCols, blank, std::size_t((r1 - r0) * kCardCols));
            continue;
        }
        for (std::int64_t r = r0; r < r1; r++)
            memset(plane + r * kCardCols + c0, blank, std::size_t(c1 - c0));
    }
}

/*
 * 'CapturePortraitRow()' - One portrait window line into its whole row.
 */

void CapturePortraitRow(const CapturePlan &plan, std::int64_t k, const unsigned char *line,
                        std::uint32_t bytesPerLine, unsigned char *side)
{
    if (plan.landscape || k < 0 || k >= plan.placed || k >= kCardRows) return;
    const std::int64_t start = kCardCols - 1 - (plan.xEnd - plan.x0);
    std::int64_t count = 0;
    if (line && start >= 0) {
        const std::int64_t last =
            std::min<std::int64_t>(plan.x1, std::int64_t(bytesPerLine / 3) - 1);
        count = std::clamp<std::int64_t>(last - plan.x0 + 1, 0, kCardCols - start);
    }
    if (count > 0)
        CaptureSpan(line + 3 * plan.x0, count, side + k * kCardCols + start, kPlaneSize, true);
    if (count <= 0) {
        ClearSideRect(side, k, k + 1, 0, kCardCols);
        return;
    }
    ClearSideRect(side, k, k + 1, 0, start);
    ClearSideRect(side, k, k + 1, start + count, kCardCols);
}

namespace
{

/* A group of at most 32 lines of a tile, as the block functions see it. */
struct Group {
    std::int64_t first;              /* window line of group line 0 */
    int lines;                       /* lines of the group */
    const unsigned char *const *rgb; /* kept by the tile */
    const std::int64_t *count;       /* kept by the tile */
};

/*
 * The separated dots of one block of a tile: 16 rows of every tile line, in
 * the order the transposes read them.  Line j of the tile is kept in slot
 * 31 - j (first half) when j >= 16, and in slot 15 - j (second half)
 * otherwise, so that slot q holds lines 31 - q and 15 - q side by side.
 */
struct alignas(32) TileBlock {
    unsigned char dots[5][16][32];
};

inline unsigned char *SlotOf(TileBlock &b, int plane, int j)
{
    return j >= 16 ? &b.dots[plane][31 - j][0] : &b.dots[plane][15 - j][16];
}

/*
 * 'SeparateLineScalar()' - Rows [r, r + n) of tile line j, pixel by pixel,
 * into the slot from position offset on; pixels past the line's count are
 * blank.  last is the pixel index of the
 * line's latest non-black pixel (-1 for none); it is updated.
 */

__attribute__((always_inline)) inline void SeparateLineScalar(const Group &tile, int j,
                                                              std::int64_t r, int n, TileBlock &b,
                                                              std::int64_t &last, int offset = 0)
{
    const unsigned char *rgb = tile.rgb[j];
    const std::int64_t count = rgb ? tile.count[j] : 0;
    unsigned char *y = SlotOf(b, 0, j) + offset;
    const std::ptrdiff_t stride = sizeof b.dots[0];
    unsigned char carried[3] = {0, 0, 0};
    if (last >= 0) {
        const unsigned char *px = rgb + 3 * last;
        carried[0] = static_cast<unsigned char>(255 - px[2]);
        carried[1] = static_cast<unsigned char>(255 - px[1]);
        carried[2] = static_cast<unsigned char>(255 - px[0]);
    }
    for (int i = 0; i < n; i++) {
        const std::int64_t x = r + i;
        if (x >= count) {
            y[i] = y[stride + i] = y[2 * stride + i] = y[3 * stride + i] = 0;
            y[4 * stride + i] = 255;
            continue;
        }
        const unsigned char *px = rgb + 3 * x;
        if (px[0] | px[1] | px[2]) last = x;
        CapturePixel(px, y, stride, i, carried);
    }
}

/*
 * Where the rows of blocks go: the side image, or a band of 16 rows of
 * the five planes whose row 0 is row `first` of the side.
 */
struct BlockOut {
    unsigned char *base;
    std::size_t planeStride;
    std::int64_t first;
    bool grey = true; /* the grey plane is wanted (a block may write it all the same) */
    unsigned char *At(int plane, std::int64_t row) const
    {
        return base + std::size_t(plane) * planeStride + std::size_t(row - first) * kCardCols;
    }
};

/*
 * 'WriteBlockScalar()' - Rows [r + fresh, r + n) of the tile's lines into
 * their columns, dot by dot.
 */

__attribute__((always_inline)) inline void WriteBlockScalar(const Group &tile, std::int64_t r,
                                                            int fresh, int n, TileBlock &b,
                                                            const BlockOut &out)
{
    const std::int64_t cLow = kCardCols - 1 - (tile.first + tile.lines - 1);
    for (int p = 0; p < 5; p++) {
        unsigned char *plane = out.At(p, r);
        for (int j = 0; j < tile.lines; j++) {
            const unsigned char *s = SlotOf(b, p, j);
            unsigned char *d = plane + cLow + (tile.lines - 1 - j);
            for (int i = fresh; i < n; i++)
                d[i * kCardCols] = s[i];
        }
    }
}

/* Whether tile line j has 16 pixels from row r in its line buffer. */
inline bool Full(const Group &tile, int j, std::int64_t r)
{
    return tile.rgb[j] && tile.count[j] >= r + 16;
}

#if TOV_SIMD_X86
/*
 * 'SeparateLine()' - 16 rows from r of tile line j: sixteen at once when
 * none is black, as a run of the carried colour when all are, pixel by
 * pixel from row r + fresh otherwise (the rows before it are done).
 */

inline void SeparateLine(const Group &tile, int j, std::int64_t r, int fresh, TileBlock &b,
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
#endif

#if TOV_SIMD_X86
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

__attribute__((always_inline)) inline bool OneColourBlock(const Group &tile, std::int64_t r,
                                                          int fresh, const BlockOut &out,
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
            memcpy(out.At(p, r + i) + cLow, row[p], kGroupLines);
    return true;
}

/*
 * 'SameLinesBlock()' - A block of a full group whose 32 lines are one and
 * the same buffer (runs of equal lines, which a flat design is made of):
 * one line separated, each of its 16 dots stored across the 32 columns.
 * The lines have the same history, so the same carried colour.  False,
 * with nothing written, for any other group.
 */

__attribute__((always_inline)) inline bool SameLinesBlock(const Group &tile, std::int64_t r,
                                                          int fresh, const BlockOut &out,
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
            memset(out.At(p, r + i) + cLow, dots[i], kGroupLines);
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

/*
 * 'CaptureTileBaseline()' - SSE2: each line's 16 pixels separated at once
 * when none is black, two 16 x 16 transposes per block of a full tile.
 */

void BlockBaseline(const Group &tile, std::int64_t r, int fresh, const BlockOut &out,
                   std::int64_t *last)
{
    if (SameLinesBlock(tile, r, fresh, out, last) || OneColourBlock(tile, r, fresh, out, last))
        return;
    TileBlock b;
    const std::int64_t cLow = kCardCols - 1 - (tile.first + tile.lines - 1);
    {
        for (int j = 0; j < tile.lines; j++)
            SeparateLine(tile, j, r, fresh, b, last[j]);
        if (tile.lines != kGroupLines) {
            WriteBlockScalar(tile, r, fresh, 16, b, out);
            return;
        }
        for (int p = 0; p < 5; p++) {
            unsigned char *dst = out.At(p, r) + cLow;
            for (int half = 0; half < 2; half++) {
                __m128i v[16];
#pragma GCC unroll 16
                for (int i = 0; i < 16; i++)
                    v[i] =
                        _mm_load_si128(reinterpret_cast<const __m128i *>(&b.dots[p][i][16 * half]));
                Transpose16(v);
                if (fresh == 0) {
#pragma GCC unroll 16
                    for (int i = 0; i < 16; i++)
                        _mm_storeu_si128(
                            reinterpret_cast<__m128i *>(dst + i * kCardCols + 16 * half), v[i]);
                } else {
                    for (int i = fresh; i < 16; i++)
                        _mm_storeu_si128(
                            reinterpret_cast<__m128i *>(dst + i * kCardCols + 16 * half), v[i]);
                }
            }
        }
    }
}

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

TOV_TARGET_AVX2 inline __m256i Broadcast2(const signed char *m)
{
    return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i *>(m)));
}

/* Red, green and blue of 16 pixels in each half of a0, a1, a2 (their three parts). */
TOV_TARGET_AVX2 inline void SplitColours(__m256i a0, __m256i a1, __m256i a2, __m256i &red,
                                         __m256i &green, __m256i &blue)
{
    const SplitRgb &t = kSplitRgb;
    const __m256i s0 = _mm256_shuffle_epi8(a0, Broadcast2(t.part[0]));
    const __m256i s1 = _mm256_shuffle_epi8(a1, Broadcast2(t.part[1]));
    const __m256i s2 = _mm256_shuffle_epi8(a2, Broadcast2(t.part[2]));
    const __m256i second = Broadcast2(t.second), third = Broadcast2(t.third);
    auto regions = [&](__m256i first, __m256i then, __m256i last) TOV_TARGET_AVX2 {
        return _mm256_blendv_epi8(_mm256_blendv_epi8(first, then, second), last, third);
    };
    red = regions(s0, s1, s2);
    green = _mm256_shuffle_epi8(regions(s1, s2, s0), Broadcast2(t.green));
    blue = _mm256_shuffle_epi8(regions(s2, s0, s1), Broadcast2(t.blue));
}

/* Grey of 32 pixels: (74 R + 155 G + 27 B) >> 8 in 16-bit lanes (at most 65280). */
TOV_TARGET_AVX2 inline __m256i Grey32(__m256i r, __m256i g, __m256i b)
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
TOV_TARGET_AVX2 inline __m256i Load2(const unsigned char *lo, const unsigned char *hi)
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

TOV_TARGET_AVX2 __attribute__((always_inline)) inline void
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
        auto carryBy = [&](auto step) TOV_TARGET_AVX2 {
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
            auto carried = [&](int colour) TOV_TARGET_AVX2 {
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

TOV_TARGET_AVX2 __attribute__((always_inline)) inline void
TurnPlanesAvx2(const TileBlock &b, std::int64_t r, int fresh, const BlockOut &out,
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
        unsigned char *dst = out.At(p, r) + cLow;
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

TOV_TARGET_AVX2 __attribute__((always_inline)) inline void
BlockOfPairs(const Group &tile, std::int64_t r, int fresh, const BlockOut &out, std::int64_t *last)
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

TOV_TARGET_AVX2 void BlockAvx2(const Group &tile, std::int64_t r, int fresh, const BlockOut &out,
                               std::int64_t *last)
{
    BlockOfPairs(tile, r, fresh, out, last);
}

/*
 * 'BlockAvx512()' - The same instructions where AVX-512 is there: its 32
 * vector registers hold a whole 16 x 16 turn, which AVX2's 16 cannot.
 */

TOV_TARGET_AVX512 void BlockAvx512(const Group &tile, std::int64_t r, int fresh,
                                   const BlockOut &out, std::int64_t *last)
{
    BlockOfPairs(tile, r, fresh, out, last);
}

#endif

} // namespace

#if TOV_SIMD_X86
namespace
{

/*
 * The runs of equal lines of a tile: lines held in one buffer (with the
 * same count) one after the other.  start[i] is the first line of run i,
 * start[count] the tile's line count.
 */
struct LineRuns {
    int count = 0;
    short start[kTileLines + 1] = {};
};

LineRuns RunsOf(const LandscapeTile &tile)
{
    LineRuns runs;
    for (int j = 0; j < tile.lines; j++)
        if (j == 0 || tile.rgb[j] != tile.rgb[j - 1] || tile.count[j] != tile.count[j - 1])
            runs.start[runs.count++] = static_cast<short>(j);
    runs.start[runs.count] = static_cast<short>(tile.lines);
    return runs;
}

/*
 * 'OneColourBand()' - Rows [r, r + 16) of a tile of the card's whole
 * width when every line's 16 pixels there are one colour (most rows of a
 * flat design): the 16 rows are all alike, so only row r is worked out,
 * into row r of out, one dot per line; a line held in the same buffer as
 * the one before copies its dots.  False, with nothing written or changed,
 * otherwise.
 */

bool OneColourBand(const LandscapeTile &tile, const LineRuns &runs, std::int64_t r,
                   const BlockOut &out, std::int64_t *last)
{
    for (int i = 0; i < runs.count; i++) {
        const int j = runs.start[i];
        if (!tile.rgb[j] || tile.count[j] < r + 16 || !OneColour(tile.rgb[j] + 3 * r)) return false;
    }
    unsigned char *y = out.At(0, r);
    const std::size_t stride = out.planeStride;
    for (int i = 0; i < runs.count; i++) {
        /* Lines [j, end) are held in one buffer: one dot each, in a run of columns. */
        const int j = runs.start[i], end = runs.start[i + 1];
        unsigned char dot[5]; /* the lines' dot in each plane */
        {
            const unsigned char *px = tile.rgb[j] + 3 * r;
            const unsigned red = px[0], green = px[1], blue = px[2];
            dot[4] = static_cast<unsigned char>((74 * red + 155 * green + 27 * blue) >> 8);
            if (red | green | blue) {
                dot[0] = static_cast<unsigned char>(255 - blue);
                dot[1] = static_cast<unsigned char>(255 - green);
                dot[2] = static_cast<unsigned char>(255 - red);
                dot[3] = 0;
                if (last[j] != r + 15)
                    for (int k = j; k < end; k++)
                        last[k] = r + 15;
            } else {
                const unsigned char *c = last[j] >= 0 ? tile.rgb[j] + 3 * last[j] : nullptr;
                dot[0] = static_cast<unsigned char>(c ? 255 - c[2] : 0);
                dot[1] = static_cast<unsigned char>(c ? 255 - c[1] : 0);
                dot[2] = static_cast<unsigned char>(c ? 255 - c[0] : 0);
                dot[3] = 255;
            }
        }
        const std::size_t o = std::size_t(kCardCols - (tile.first + end));
        const std::size_t n = std::size_t(end - j);
        for (int p = 0; p < (out.grey ? 5 : 4); p++)
            memset(y + p * stride + o, dot[p], n);
    }
    return true;
}

} // namespace
#endif

/*
 * 'StreamRows()' - Copy n bytes of whole rows to the side image with
 * stores that bypass the cache (AVX2), or with memcpy.
 */

#if TOV_SIMD_X86
TOV_TARGET_AVX2 static void StreamRowsAvx2(unsigned char *dst, const unsigned char *src,
                                           std::size_t n)
{
    const std::size_t head = std::min(n, (32 - reinterpret_cast<std::uintptr_t>(dst) % 32) % 32);
    memcpy(dst, src, head);
    std::size_t i = head;
    for (; i + 32 <= n; i += 32)
        _mm256_stream_si256(reinterpret_cast<__m256i *>(dst + i),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + i)));
    memcpy(dst + i, src + i, n - i);
}
#endif

/*
 * 'StreamRepeated()' - rows copies of one row of w bytes (at least 32) in
 * a row to the side image; twice holds the row two times over, so that
 * any 32 bytes of the repeated rows are one load from it.
 */

#if TOV_SIMD_X86
TOV_TARGET_AVX2 static void StreamRepeatedAvx2(unsigned char *dst, const unsigned char *twice,
                                               std::size_t w, std::size_t rows)
{
    const std::size_t n = w * rows;
    const std::size_t head = std::min(n, (32 - reinterpret_cast<std::uintptr_t>(dst) % 32) % 32);
    memcpy(dst, twice, head);
    std::size_t i = head, off = head;
    for (; i + 32 <= n; i += 32) {
        _mm256_stream_si256(reinterpret_cast<__m256i *>(dst + i),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i *>(twice + off)));
        off += 32;
        if (off >= w) off -= w;
    }
    memcpy(dst + i, twice + off, n - i);
}
#endif

static void StreamRepeated(unsigned char *dst, const unsigned char *twice, std::size_t w,
                           std::size_t rows, TovSimd level)
{
#if TOV_SIMD_X86
    if (level >= TovSimd::Avx2) {
        StreamRepeatedAvx2(dst, twice, w, rows);
        return;
    }
#endif
    (void)level;
    for (std::size_t i = 0; i < rows; i++)
        memcpy(dst + i * w, twice, w);
}

static void StreamRows(unsigned char *dst, const unsigned char *src, std::size_t n, TovSimd level)
{
#if TOV_SIMD_X86
    if (level >= TovSimd::Avx2) {
        StreamRowsAvx2(dst, src, n);
        return;
    }
#endif
    (void)level;
    memcpy(dst, src, n);
}

/*
 * 'BlockOfGroup()' - Rows [r16 + fresh, r16 + 16) of one group of lines at
 * the level, into out.  A block of fewer than 16 rows at the top of the
 * page (r16 = r, n < 16) is done dot by dot.
 */

static void BlockOfGroup(const Group &group, std::int64_t r, int n, std::int64_t r16,
                         const BlockOut &out, std::int64_t *last, TovSimd level)
{
#if TOV_SIMD_X86
    /*
     * A last block of fewer than 16 rows is done as the 16 rows that end
     * with it; only its new rows are separated dot by dot and written.
     */
    const int fresh = int(r - r16);
    if (n == 16 || r >= 16) {
        if (level >= TovSimd::Avx512)
            BlockAvx512(group, r16, fresh, out, last);
        else if (level >= TovSimd::Avx2)
            BlockAvx2(group, r16, fresh, out, last);
        else
            BlockBaseline(group, r16, fresh, out, last);
        return;
    }
#else
    (void)r16;
#endif
    (void)level;
    TileBlock b;
    for (int j = 0; j < group.lines; j++)
        SeparateLineScalar(group, j, r, n, b, last[j]);
    WriteBlockScalar(group, r, 0, n, b, out);
}

namespace
{

/*
 * The rows of a page of the card's whole width, put together 16 at a time
 * in a band that stays in the cache.  The band buffer holds two bands of
 * the five planes (32 rows), so that the five rows before a band are still
 * there while it is sharpened; row y is found through its slot y mod 32,
 * which lets the 16 equal rows of a one-colour band share one row.
 */
constexpr int kRing = 32;
constexpr std::size_t kRingPlane = std::size_t(kRing) * kCardCols;

struct Bands {
    std::vector<unsigned char> rows;  /* five planes of kRing rows */
    std::vector<unsigned char> sharp; /* Y, M, C: kRing sharpened rows, row y in slot y mod 32 */
    std::size_t offset[kRing] = {};   /* row y in slot y mod 32: its offset in a plane of rows */
    bool same[kRing] = {};            /* row y is known equal to row y - 1 in all planes */
    bool sharpSame[kRing] = {};       /* sharpened row y is the one of row y - 1 */
    std::int64_t origin[kRing] = {};  /* the row whose slot holds sharpened row y */
    /* Column sums of the colour planes, each on a 64-byte boundary. */
    static constexpr std::size_t kSumsStride =
        (SharpenSumsLength(kCardCols) + 31) & ~std::size_t(31);
    alignas(64) std::int16_t sums[3][kSumsStride] = {};
    std::int64_t next = 0; /* next row to sharpen */

    const unsigned char *Row(int plane, std::int64_t y) const
    {
        return rows.data() + std::size_t(plane) * kRingPlane + offset[y % kRing];
    }
    /* Sharpened row y: the slot of the row it repeats (origin), else its own. */
    unsigned char *Sharp(int plane, std::int64_t y) { return Slot(plane, origin[y % kRing]); }
    unsigned char *Slot(int plane, std::int64_t y)
    {
        return sharp.data() + std::size_t(plane) * kRingPlane + std::size_t(y % kRing) * kCardCols;
    }
};

/*
 * 'SharpenRowsUpTo()' - Sharpen the colour planes' rows [bands.next, end):
 * the 5 x 5 filter of the whole plane, two rows of border on each side
 * copied.  A row whose five rows around it and the one above are all
 * equal takes the result of the row above.
 */

void SharpenRowsUpTo(Bands &bands, std::int64_t end)
{
    /* Rows that only move the sums and work out the row wait here, to go in one call a plane. */
    SharpenRowRefs pending[3][kRing];
    int count = 0;
    auto flush = [&] {
        for (int p = 0; p < 3 && count; p++)
            SharpenRowsMoved(bands.sums[p], pending[p], count, kCardCols);
        count = 0;
    };
    for (std::int64_t y = bands.next; y < end; y++) {
        const bool border = y < 2 || y >= kCardRows - 2;
        bool repeat = !border && y > 2;
        for (std::int64_t i = y - 2; repeat && i <= y + 2; i++)
            repeat = bands.same[i % kRing];
        bands.sharpSame[y % kRing] = repeat;
        /*
         * A repeated row shares the slot of the row it repeats, as long as
         * that one is fewer than 16 rows back: the rows worked out in one go
         * (at most 16) then never write over a slot that one of them shares.
         */
        const std::int64_t from = repeat ? bands.origin[(y - 1) % kRing] : y;
        const bool share = repeat && y - from < 16;
        bands.origin[y % kRing] = share ? from : y;
        if (share) continue;
        if (!border && !repeat && y > 2) {
            for (int p = 0; p < 3; p++)
                pending[p][count] = {bands.Row(p, y + 2), bands.Row(p, y - 3), bands.Row(p, y),
                                     bands.Slot(p, y)};
            count++;
            continue;
        }
        flush(); /* what follows may read their rows */
        for (int p = 0; p < 3; p++) {
            unsigned char *out = bands.Slot(p, y);
            if (border) {
                memcpy(out, bands.Row(p, y), kCardCols);
                continue;
            }
            if (repeat) {
                memcpy(out, bands.Slot(p, from), kCardCols);
                continue;
            }
            std::int16_t *cs = bands.sums[p];
            if (y == 2) {
                const unsigned char *first[5] = {bands.Row(p, 0), bands.Row(p, 1), bands.Row(p, 2),
                                                 bands.Row(p, 3), bands.Row(p, 4)};
                SharpenSumsStart(cs, first, kCardCols);
            }
            SharpenRowMoved(cs, bands.Row(p, y + 2), nullptr, bands.Row(p, y), out, kCardCols,
                            false);
        }
    }
    flush();
}

} // namespace

/*
 * 'StreamSharpened()' - Rows [y0, y1) of the sharpened colour planes to
 * the side image, a run of rows held in consecutive slots at a time.
 */

static void StreamSharpened(Bands &bands, std::int64_t y0, std::int64_t y1, unsigned char *side,
                            TovSimd level)
{
    while (y0 < y1) {
        /* A run of rows in their own consecutive slots goes in one piece. */
        std::int64_t n = 1;
        while (y0 + n < y1 && (y0 + n) % kRing != 0 && bands.origin[y0 % kRing] == y0 &&
               bands.origin[(y0 + n) % kRing] == y0 + n)
            n++;
        for (int p = 0; p < 3; p++)
            StreamRows(side + std::size_t(p) * kPlaneSize + std::size_t(y0) * kCardCols,
                       bands.Sharp(p, y0), std::size_t(n) * kCardCols, level);
        y0 += n;
    }
}

/*
 * 'PackRows()' - Rows [y0, y1) of the colour planes, as they are sent,
 * packed into their place in the packed data: sharpened or as captured,
 * with the black row laid in for composite black.  A row known equal to
 * the one above (with its black row) copies that one's packed bytes; rows
 * held one after the other in the bands are packed in one run.
 */

static void PackRows(Bands &bands, std::int64_t y0, std::int64_t y1, const CaptureFused &fused)
{
    const bool sharp = fused.sharpen;
    const std::size_t rowBytes = std::size_t(kCardCols / 8) * std::size_t(fused.bits);
    const bool *sameRows = sharp ? bands.sharpSame : bands.same;
    auto same = [&](std::int64_t y) { return y > 0 && sameRows[std::size_t(y) % kRing]; };
    auto source = [&](int p, std::int64_t y) {
        return sharp ? bands.Sharp(p, y) : bands.Row(p, y);
    };
    auto black = [&](std::int64_t y) { return fused.composite ? bands.Row(kPlaneK, y) : nullptr; };
    for (std::int64_t y = y0; y < y1;) {
        if (same(y)) {
            for (int p = 0; p < 3; p++) {
                unsigned char *dst = fused.packed[p] + std::size_t(y) * rowBytes;
                memcpy(dst, dst - rowBytes, rowBytes);
            }
            y++;
            continue;
        }
        /*
         * Rows whose sources follow one another in their buffers pack as
         * one run (the three planes lie alike in the bands).
         */
        std::int64_t n = 1;
        const std::ptrdiff_t step = kCardCols;
        while (y + n < y1 && !same(y + n) && source(0, y + n) == source(0, y) + n * step &&
               (!fused.composite || black(y + n) == black(y) + n * step))
            n++;
        for (int p = 0; p < 3; p++)
            PackDots(source(p, y), black(y), fused.packed[p] + std::size_t(y) * rowBytes,
                     int(n) * kCardCols, fused.bits);
        y += n;
    }
}

/*
 * 'CaptureBanded()' - A tile of the card's whole width, band by band: each
 * band's rows are put together in the cache and streamed to the side
 * image, so its cache lines are written once and never read first.  With
 * fused.sharpen, the colour planes are sharpened from the bands on their
 * way, and with fused.bits the rows are packed as they are finished.
 */

static void CaptureBanded(const Group *group, int groups, std::int64_t rows, std::int64_t *last,
                          unsigned char *side, const CaptureFused *fused, const LandscapeTile &tile,
                          TovSimd level)
{
    const bool sharpen = fused && fused->sharpen;
    const bool pack = fused && fused->bits >= 5 && fused->bits <= 7 && fused->packed[0] &&
                      fused->packed[1] && fused->packed[2];
    Bands bands;
    bands.rows.resize(5 * kRingPlane);
#if TOV_SIMD_X86
    const LineRuns runs = RunsOf(tile);
#endif
    if (sharpen) bands.sharp.resize(3 * kRingPlane);
    /* First plane streamed straight from the band; with planesLater, none at all. */
    const int streamed = fused && fused->planesLater ? 5 : sharpen ? 3 : 0;
    const bool streamSharp = sharpen && !fused->planesLater;
    for (std::int64_t r = 0; r < rows; r += 16) {
        const int n = int(std::min<std::int64_t>(16, rows - r));
        const std::int64_t r16 = n == 16 || r < 16 ? r : rows - 16;
        unsigned char *half = bands.rows.data() + std::size_t((r / 16) % 2) * 16 * kCardCols;
        /* Without the side image's planes, nothing reads the grey plane. */
        const BlockOut out{half, kRingPlane, r16, !(fused && fused->planesLater)};
        bool oneColour = false;
#if TOV_SIMD_X86
        oneColour = n == 16 && OneColourBand(tile, runs, r, out, last);
#endif
        if (oneColour) {
            unsigned char twice[2 * kCardCols];
            for (int p = streamed; p < 5; p++) {
                memcpy(twice, out.At(p, r), kCardCols);
                memcpy(twice + kCardCols, out.At(p, r), kCardCols);
                StreamRepeated(side + std::size_t(p) * kPlaneSize + r * kCardCols, twice, kCardCols,
                               16, level);
            }
        } else {
            for (int g = 0; g < groups; g++)
                BlockOfGroup(group[g], r, n, r16, out, last + g * kGroupLines, level);
            for (int p = streamed; p < 5; p++)
                StreamRows(side + std::size_t(p) * kPlaneSize + r * kCardCols, out.At(p, r),
                           std::size_t(n) * kCardCols, level);
        }
        for (std::int64_t y = r; y < r + n; y++) {
            bands.offset[y % kRing] = std::size_t((oneColour ? r : y) - r16) * kCardCols +
                                      std::size_t(half - bands.rows.data());
            bands.same[y % kRing] = oneColour && y > r;
        }
        if (sharpen) {
            /* Row y needs the rows up to y + 2; the last band finishes the plane. */
            const std::int64_t end = r + n >= rows ? rows : r + n - 2;
            const std::int64_t from = bands.next;
            SharpenRowsUpTo(bands, end);
            bands.next = end;
            if (streamSharp) StreamSharpened(bands, from, end, side, level);
            if (pack) PackRows(bands, from, end, *fused);
        } else if (pack) {
            PackRows(bands, r, r + n, *fused);
        }
    }
#if TOV_SIMD_X86
    _mm_sfence(); /* the streamed rows before what reads them */
#endif
}

/*
 * 'CaptureLandscapeTile()' - Separate and place the tile's lines, 16 rows
 * at a time for all its lines, in groups of 32 lines: dot by dot for the
 * plain variant, through 16 x 16 transposes for the SIMD ones.
 */

bool CaptureLandscapeTile(const LandscapeTile &tile, std::int64_t rows, unsigned char *side,
                          const CaptureFused &fused)
{
    rows = std::clamp<std::int64_t>(rows, 0, kCardRows);
    if (tile.lines <= 0 || tile.lines > kTileLines || tile.first < 0 ||
        tile.first + tile.lines > kCardCols)
        return false;
    /* The groups of 32 lines, and each line's latest non-black pixel. */
    Group group[(kTileLines + kGroupLines - 1) / kGroupLines];
    int groups = 0;
    for (int j0 = 0; j0 < tile.lines; j0 += kGroupLines, groups++)
        group[groups] = Group{tile.first + j0, std::min(kGroupLines, tile.lines - j0),
                              tile.rgb + j0, tile.count + j0};
    std::int64_t last[kTileLines];
    for (int j = 0; j < kTileLines; j++)
        last[j] = -1;
    const TovSimd level = TovSimdLevel();
    /* A tile of the card's whole width fills whole rows; one of the whole card fuses the steps. */
    if (tile.first == 0 && tile.lines == kCardCols) {
        const bool card = rows == kCardRows;
        CaptureBanded(group, groups, rows, last, side, card ? &fused : nullptr, tile, level);
        return card;
    }
    /* A narrower tile writes straight into the side image. */
    const BlockOut out{side, std::size_t(kPlaneSize), 0};
    for (std::int64_t r = 0; r < rows; r += 16) {
        const int n = int(std::min<std::int64_t>(16, rows - r));
        const std::int64_t r16 = n == 16 || r < 16 ? r : rows - 16;
        for (int g = 0; g < groups; g++)
            BlockOfGroup(group[g], r, n, r16, out, last + g * kGroupLines, level);
    }
    return false;
}

/*
 * 'CaptureLandscapeLines()' - Place the window lines of a page held in
 * memory, a tile at a time, and blank what they do not cover.
 */

bool CaptureLandscapeLines(const CapturePlan &plan, const unsigned char *lines,
                           std::uint32_t bytesPerLine, std::int64_t count, unsigned char *side,
                           const CaptureFused &fused)
{
    bool fusedDone = false;
    const std::int64_t rows = std::clamp<std::int64_t>(plan.x1 - plan.x0 + 1, 0, kCardRows);
    const std::int64_t last = std::min<std::int64_t>(plan.x1, std::int64_t(bytesPerLine / 3) - 1);
    const std::int64_t pixels = std::max<std::int64_t>(0, last - plan.x0 + 1);
    const std::int64_t placed = std::min(count, plan.placed);
    LandscapeTile tile;
    for (std::int64_t k = 0; k < placed; k++) {
        const int j = tile.lines++;
        const unsigned char *line = lines + std::size_t(k) * bytesPerLine;
        tile.rgb[j] = pixels > 0 ? line + 3 * plan.x0 : nullptr;
        /* A line equal to the one before is held once, as the filter reads them. */
        if (j > 0 && tile.rgb[j] && !memcmp(line, line - bytesPerLine, bytesPerLine))
            tile.rgb[j] = tile.rgb[j - 1];
        tile.count[j] = pixels;
        if (tile.lines == kTileLines) {
            fusedDone = CaptureLandscapeTile(tile, rows, side, fused);
            tile.first += tile.lines;
            tile.lines = 0;
        }
    }
    if (tile.lines) fusedDone = CaptureLandscapeTile(tile, rows, side, fused);
    ClearSideRect(side, 0, rows, 0, kCardCols - placed);
    ClearSideRect(side, rows, kCardRows, 0, kCardCols);
    return fusedDone;
}
