/*
 * TovCapture.cpp - page capture kernels: RGB lines separated into the five
 * planes of a side image, turned, centred and cropped to the card.
 */

#include "TovCapture.h"
#include "TovSideImage.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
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

#if defined(__SSE2__)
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
#if defined(__SSE2__)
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
#if defined(__SSE2__)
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
    const std::int64_t last = std::min<std::int64_t>(plan.x1, bytesPerLine / 3 - 1);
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
 * 'StripRows()' - Rows that a landscape window line fills.
 */

static std::int64_t StripRows(const CapturePlan &plan)
{
    return std::max<std::int64_t>(0, plan.x1 - plan.x0 + 1);
}

/*
 * 'StripAddLine()' - Separate the next landscape window line into the strip.
 */

void StripAddLine(const CapturePlan &plan, LandscapeStrip &strip, const unsigned char *line,
                  std::uint32_t bytesPerLine)
{
    const int j = strip.lines++;
    const std::int64_t rows = StripRows(plan);
    std::int64_t count = 0;
    if (line) {
        const std::int64_t last = std::min<std::int64_t>(plan.x1, bytesPerLine / 3 - 1);
        count = std::max<std::int64_t>(0, last - plan.x0 + 1);
        if (count > 0)
            CaptureSpan(line + 3 * plan.x0, count, &strip.dots[0][j][0],
                        std::ptrdiff_t(kStripLines) * kCardRows, false);
    }
    /* What the line does not reach stays blank. */
    for (int p = 0; p < 5; p++)
        memset(&strip.dots[p][j][count], p == kPlaneGrey ? 255 : 0, std::size_t(rows - count));
}

#if defined(__SSE2__)
/*
 * 'Transpose16()' - Transpose 16 x 16 bytes: four rounds of interleaving
 * vector k with vector k + 8 rotate each byte's (vector, position) index
 * by one bit, and four rotations swap the two.
 */

static inline void Transpose16(__m128i v[16])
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
#endif

/*
 * 'StripFlush()' - Write the strip's lines into their columns, row by row;
 * a full strip goes 16 rows at a time through a byte transpose.
 */

void StripFlush(const CapturePlan &plan, LandscapeStrip &strip, unsigned char *side)
{
    const int n = strip.lines;
    if (n == 0) return;
    const std::int64_t rows = StripRows(plan);
    const std::int64_t cLow = kCardCols - 1 - (strip.first + n - 1); /* column of the last line */
    for (int p = 0; p < 5; p++) {
        unsigned char *plane = side + std::size_t(p) * kPlaneSize;
        std::int64_t r = 0;
#if defined(__SSE2__)
        /* Groups of 16 lines, 16 rows at a time; line j lies at cLow + n - 1 - j. */
        if (n % 16 == 0)
            for (; r + 16 <= rows; r += 16)
                for (int group = 0; group < n; group += 16) {
                    __m128i v[16];
#pragma GCC unroll 16
                    for (int i = 0; i < 16; i++)
                        v[i] = _mm_loadu_si128(
                            reinterpret_cast<const __m128i *>(&strip.dots[p][group + 15 - i][r]));
                    Transpose16(v);
                    unsigned char *dst = plane + r * kCardCols + cLow + (n - 16 - group);
#pragma GCC unroll 16
                    for (int i = 0; i < 16; i++)
                        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + i * kCardCols), v[i]);
                }
#endif
        for (; r < rows; r++) {
            unsigned char *dst = plane + r * kCardCols + cLow;
            for (int i = 0; i < n; i++)
                dst[i] = strip.dots[p][n - 1 - i][r];
        }
    }
    strip.first += n;
    strip.lines = 0;
}
