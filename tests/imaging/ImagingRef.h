/*
 * ImagingRef.h - plain reference loops of the panel imaging, written the
 * straightforward way from the rules, for the tests to compare the
 * optimised kernels and the filter's output against.
 */

#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ref
{

inline constexpr int kCols = 648;
inline constexpr int kRows = 1016;
inline constexpr int kPlane = kCols * kRows;

using Bytes = std::vector<unsigned char>;

/* A raster page held in memory: width x height pixels, bytesPerLine per line. */
struct Page {
    int width = 0;
    int height = 0;
    int bytesPerLine = 0;
    Bytes data;
};

/* A page of random colours with some pure black pixels among them. */
Page RandomPage(int width, int height, unsigned seed, int blackEvery = 7);

/* The side image (five planes) of a page of the card's size, by the dot index rules. */
Bytes CaptureCard(const Page &page, bool landscape);

/* The side image of a page captured through the centred window. */
Bytes CaptureWindow(const Page &page, bool landscape);

/* Packs one plane at 5, 6 or 7 bits per dot with the eight-value formulas. */
Bytes ReduceColor(const unsigned char *plane, int bits);

/* One bit per dot, dot d at bit d, set for 255. */
Bytes ReduceBlack(const unsigned char *plane, int rows = kRows);

/* 25-tap sharpening, borders kept. */
Bytes Sharpen(const unsigned char *plane, int w, int h);

/* Error diffusion with two error rows of 1032 entries. */
Bytes Floyd(const unsigned char *grey, int w, int h);

/* Threshold black. */
Bytes Threshold(const unsigned char *grey, int count);

/* The overlay bits of a rectangle: top, left, bottom, right in dots; bit by bit, clipped. */
void Rect(Bytes &bits, long long top, long long left, long long bottom, long long right,
          bool cover);

/* Random plane. */
Bytes RandomPlane(int count, unsigned seed);

/* Bit d of a packed one-bit panel. */
inline bool Bit(const std::string &data, long d)
{
    return (static_cast<unsigned char>(data[std::size_t(d / 8)]) & (0x80 >> (d % 8))) != 0;
}

} // namespace ref
