/*
 * TovSharpen.h - the 5 x 5 sharpening of the colour planes.
 */

#pragma once

#include <cstddef>
#include <cstdint>

/* The kernel: -1 everywhere, 49 in the centre; its sum, 25, is the divisor. */
extern const int SharpenPattern2[5][5];

/*
 * Sharpens a plane of rowLength x rows bytes from in into out (distinct
 * buffers).  Each interior dot becomes (50 x centre - 5 x 5 box sum) / 25,
 * truncated toward zero and clamped to 0..255, which is the kernel's
 * convolution; the two outermost rows and columns are copied unchanged.
 * The box sums are kept running down the columns.
 */
void SharpenPlane(const unsigned char *in, unsigned char *out, int rowLength, int rows);

/* Bytes of the work area that SharpenInPlace needs for rows of rowLength dots. */
std::size_t SharpenWorkSize(int rowLength);

/*
 * The same sharpening in place, with a work area of SharpenWorkSize bytes
 * (four result rows and the column sums) instead of a second plane.
 */
void SharpenInPlace(unsigned char *plane, int rowLength, int rows, unsigned char *work);

/*
 * The sharpening one row at a time, for a caller that holds the rows
 * itself (the capture sharpens a page's rows while they are in the cache).
 * cs holds the column sums of the five rows around the row being worked
 * out, SharpenSumsLength(w) values kept by pairs of dots: first the sums
 * of the even dots, then from SharpenPairStride(w) on those of the pairs.
 * The rows run fastest when cs is on a 64-byte boundary.
 */

constexpr std::size_t SharpenPairs(std::size_t w)
{
    return (w + 1) / 2;
}
constexpr std::size_t SharpenPairStride(std::size_t w)
{
    return (SharpenPairs(w) + 31) & ~std::size_t(31);
}
constexpr std::size_t SharpenSumsLength(std::size_t w)
{
    return SharpenPairStride(w) + SharpenPairs(w);
}

/* cs = the sums of rows[0] to rows[4], w dots each. */
void SharpenSumsStart(std::int16_t *cs, const unsigned char *const rows[5], std::size_t w);

/*
 * The sums moved one row down when move is set (enter is the row coming
 * into the box, leave the one going out; neither is read otherwise), then
 * the sharpened row of centre into out (w dots): the interior dots from the
 * sums, the two outermost dots on each side copied unchanged.
 */
void SharpenRowMoved(std::int16_t *cs, const unsigned char *enter, const unsigned char *leave,
                     const unsigned char *centre, unsigned char *out, std::size_t w, bool move);

/* The rows of SharpenRowMoved, each with its sums moved. */
struct SharpenRowRefs {
    const unsigned char *enter, *leave, *centre;
    unsigned char *out;
};

/* SharpenRowMoved with move set for rows[0] to rows[n - 1], in that order. */
void SharpenRowsMoved(std::int16_t *cs, const SharpenRowRefs *rows, int n, std::size_t w);
