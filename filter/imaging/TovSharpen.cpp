/*
 * TovSharpen.cpp - the 5 x 5 sharpening of one plane of the side image.
 */

#include "TovSharpen.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

const int SharpenPattern2[5][5] = {{-1, -1, -1, -1, -1},
                                   {-1, -1, -1, -1, -1},
                                   {-1, -1, 49, -1, -1},
                                   {-1, -1, -1, -1, -1},
                                   {-1, -1, -1, -1, -1}};

/*
 * 'SharpenDot()' - One interior dot: (50 x centre - box) / 25, clamped.
 */

static inline unsigned char SharpenDot(int centre, int box)
{
    const int v = (50 * centre - box) / 25;
    return static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v);
}

/*
 * 'MoveColumnSums()' - Column sums one row down: add the entering row,
 * take off the leaving one.
 */

static void MoveColumnSums(std::int16_t *cs, const unsigned char *enter, const unsigned char *leave,
                           std::size_t w)
{
    std::size_t x = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; x + 8 <= w; x += 8) {
        const __m128i e =
            _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(enter + x)), zero);
        const __m128i l =
            _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(leave + x)), zero);
        __m128i *c = reinterpret_cast<__m128i *>(cs + x);
        _mm_storeu_si128(c, _mm_add_epi16(_mm_loadu_si128(c), _mm_sub_epi16(e, l)));
    }
#endif
    for (; x < w; x++)
        cs[x] = std::int16_t(cs[x] + enter[x] - leave[x]);
}

#if defined(__SSE2__)
/*
 * 'SharpenEight()' - Eight dots from their centres and column sums.  A
 * negative numerator always clamps to 0, so it is cut at 0 first and the
 * division by 25 becomes (s x 41944) >> 20, exact for 0 <= s <= 12750.
 */

static inline __m128i SharpenEight(const std::int16_t *cs, __m128i centre)
{
    auto at = [cs](int d) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(cs + d)); };
    const __m128i box = _mm_add_epi16(
        _mm_add_epi16(_mm_add_epi16(at(-2), at(-1)), _mm_add_epi16(at(0), at(1))), at(2));
    __m128i s = _mm_sub_epi16(_mm_mullo_epi16(centre, _mm_set1_epi16(50)), box);
    s = _mm_max_epi16(s, _mm_setzero_si128());
    return _mm_srli_epi16(_mm_mulhi_epu16(s, _mm_set1_epi16(short(41944))), 4);
}
#endif

/*
 * 'SharpenRow()' - The interior dots of one row.
 */

static void SharpenRow(const std::int16_t *cs, const unsigned char *centre, unsigned char *dst,
                       std::size_t w)
{
    std::size_t x = 2;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; x + 16 + 2 <= w; x += 16) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(centre + x));
        const __m128i lo = SharpenEight(cs + x, _mm_unpacklo_epi8(c, zero));
        const __m128i hi = SharpenEight(cs + x + 8, _mm_unpackhi_epi8(c, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + x), _mm_packus_epi16(lo, hi));
    }
#endif
    for (; x + 2 < w; x++)
        dst[x] = SharpenDot(centre[x], cs[x - 2] + cs[x - 1] + cs[x] + cs[x + 1] + cs[x + 2]);
}

/*
 * 'SharpenPlane()' - Sharpen a plane with running 5 x 5 box sums.
 *
 * The kernel is 50 x the centre minus the box sum of the 25 dots, so each
 * dot needs the sum of five column sums; the column sums move down one row
 * by adding the row entering the box and taking off the row leaving it.
 * All intermediate values fit 16 bits (column sum <= 1275, box <= 6375,
 * 50 x 255 = 12750).
 */

void SharpenPlane(const unsigned char *in, unsigned char *out, int rowLength, int rows)
{
    const std::size_t w = rowLength > 0 ? std::size_t(rowLength) : 0;
    const std::size_t h = rows > 0 ? std::size_t(rows) : 0;
    memcpy(out, in, w * h);
    if (w < 5 || h < 5) return;

    std::vector<std::int16_t> colSum(w, 0);
    std::int16_t *cs = colSum.data();
    for (std::size_t r = 0; r < 5; r++)
        for (std::size_t x = 0; x < w; x++)
            cs[x] = std::int16_t(cs[x] + in[r * w + x]);

    for (std::size_t y = 2; y + 2 < h; y++) {
        if (y > 2) MoveColumnSums(cs, in + (y + 2) * w, in + (y - 3) * w, w);
        SharpenRow(cs, in + y * w, out + y * w, w);
    }
}
