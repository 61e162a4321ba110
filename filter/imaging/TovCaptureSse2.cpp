/*
 * TovCaptureSse2.cpp - the capture at SSE2, the x86-64 baseline: runs of
 * sixteen pixels without black separated at once, and the blocks of a
 * landscape tile turned by two 16 x 16 transposes.
 */

#include "TovCaptureSse2.h"
#include "TovKernels.h"

namespace
{

/*
 * 'CaptureSpanSse2()' - CaptureSpan sixteen pixels at a time where none
 * of them is black, pixel by pixel elsewhere.
 */

void CaptureSpanSse2(const unsigned char *rgb, std::int64_t count, unsigned char *dst,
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
        for (; i + 16 <= count; i += 16) {
            if (CaptureSixteen(rgb + 3 * i, dst + i, planeStride))
                carry(rgb + 3 * (i + 15));
            else
                for (std::int64_t j = i; j < i + 16; j++)
                    CapturePixel(rgb + 3 * j, dst, planeStride, j, carried);
        }
        for (; i < count; i++)
            CapturePixel(rgb + 3 * i, dst, planeStride, i, carried);
    } else {
        std::int64_t i = count;
        for (; i >= 16; i -= 16) {
            const std::int64_t s = i - 16;
            if (CaptureSixteen(rgb + 3 * s, dst + s, planeStride))
                carry(rgb + 3 * s);
            else
                for (std::int64_t j = i - 1; j >= s; j--)
                    CapturePixel(rgb + 3 * j, dst, planeStride, j, carried);
        }
        for (std::int64_t j = i - 1; j >= 0; j--)
            CapturePixel(rgb + 3 * j, dst, planeStride, j, carried);
    }
}

/*
 * 'BlockSse2()' - SSE2: each line's 16 pixels separated at once
 * when none is black, two 16 x 16 transposes per block of a full tile.
 */

void BlockSse2(const CaptureGroup &tile, std::int64_t r, int fresh, const CaptureOut &out,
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
            unsigned char *dst = At(out, p, r) + cLow;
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
 * 'OneColourBandSse2()' - CaptureBanded's shortcut for rows all alike,
 * each line's sixteen pixels compared at once.
 */

bool OneColourBandSse2(const LandscapeTile &tile, const LineRuns &runs, std::int64_t r,
                       const CaptureOut &out, std::int64_t *last)
{
    return OneColourBandWith(tile, runs, r, out, last, OneColour);
}

} // namespace

void FillCaptureSse2(KernelTable &t)
{
    t.captureSpan = CaptureSpanSse2;
    t.captureBlock = BlockSse2;
    t.oneColourBand = OneColourBandSse2;
}
