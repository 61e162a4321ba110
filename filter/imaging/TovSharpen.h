/*
 * TovSharpen.h - the 5 x 5 sharpening of the colour planes.
 */

#pragma once

#include <cstddef>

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
