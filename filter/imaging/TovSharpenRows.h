/*
 * TovSharpenRows.h - what the sharpening's variants share: the column sums
 * by pairs of dots and the plain loops over them, which every level uses
 * for the dots its vectors do not take.  The functions are in an anonymous
 * namespace, so that each file compiled with its own instruction set has
 * its own copy (TovCaptureBlock.h says why).  Internal to the imaging
 * library.
 */

#pragma once

#include "TovSharpen.h"

#include <cstddef>
#include <cstdint>

namespace
{

/*
 * SharpenPairs and SharpenPairStride again, for the variants' own use: a
 * call of a header's inline function from a file built for a higher level
 * could become the copy every file links to.
 */
constexpr std::size_t Pairs(std::size_t w)
{
    return (w + 1) / 2;
}
constexpr std::size_t PairStride(std::size_t w)
{
    return (Pairs(w) + 31) & ~std::size_t(31);
}
static_assert(Pairs(647) == SharpenPairs(647) && PairStride(648) == SharpenPairStride(648) &&
              PairStride(2001) == SharpenPairStride(2001));

/*
 * 'SharpenDot()' - One interior dot: (50 x centre - box) / 25, clamped.
 */

inline unsigned char SharpenDot(int centre, int box)
{
    const int v = (50 * centre - box) / 25;
    return static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v);
}

/*
 * The column sums by pairs of dots.  Pair i is dots 2i and 2i + 1 (the
 * last pair of an odd row has dot 2i only); cs holds the sums of the even
 * dots, E[i], and from SharpenPairStride(w) on those of the pairs, P[i].
 * The box of a dot then takes three sums, two of them of pairs:
 *
 *   dot 2i:     P[i - 1] + P[i] + E[i + 1]
 *   dot 2i + 1: P[i - 1] - E[i - 1] + P[i] + P[i + 1]
 *
 * and the even and odd dots of a register of bytes are its 16-bit words'
 * low and high halves, so no unpacking is needed on the way in, and one
 * byte shuffle puts the results back in order.  All values fit 16 bits
 * (E <= 1275, P <= 2550, box <= 6375, 50 x 255 = 12750).
 */

struct PairSums {
    std::int16_t *e, *p;
};

inline PairSums SumsOf(std::int16_t *cs, std::size_t w)
{
    return PairSums{cs, cs + PairStride(w)};
}

/* The pairs from i on, one row down, one pair at a time. */
inline void MovePairsTail(PairSums s, const unsigned char *enter, const unsigned char *leave,
                          std::size_t i, std::size_t w)
{
    for (; 2 * i < w; i++) {
        const int even = enter[2 * i] - leave[2 * i];
        const int odd = 2 * i + 1 < w ? enter[2 * i + 1] - leave[2 * i + 1] : 0;
        s.e[i] = std::int16_t(s.e[i] + even);
        s.p[i] = std::int16_t(s.p[i] + even + odd);
    }
}

/* Dots [x, w - 2) from the sums, one at a time. */
inline void SharpenDotsTail(PairSums s, const unsigned char *centre, unsigned char *dst,
                            std::size_t x, std::size_t w)
{
    for (; x + 2 < w; x++) {
        const std::size_t i = x / 2;
        const int box = x % 2 ? s.p[i - 1] - s.e[i - 1] + s.p[i] + s.p[i + 1]
                              : s.p[i - 1] + s.p[i] + s.e[i + 1];
        dst[x] = SharpenDot(centre[x], box);
    }
}

/* The two outermost dots on each side of a row keep their values. */
inline void CopyBorder(const unsigned char *centre, unsigned char *out, std::size_t w)
{
    out[0] = centre[0];
    out[1] = centre[1];
    out[w - 2] = centre[w - 2];
    out[w - 1] = centre[w - 1];
}

/*
 * Byte order that puts the results of a 16-byte lane back in order: its
 * saturating pack holds the even dots' results in bytes 0 to 7, the odd
 * dots' in 8 to 15.
 */
alignas(16) constexpr signed char kEvenOdd[16] = {0, 8,  1, 9,  2, 10, 3, 11,
                                                  4, 12, 5, 13, 6, 14, 7, 15};

} // namespace
