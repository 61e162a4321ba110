/*
 * TovSharpen.cpp - the 5 x 5 sharpening of one plane of the side image.
 */

#include "TovSharpen.h"
#include "TovImaging.h"

#include "../TovLog.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

const int SharpenPattern2[5][5] = {{-1, -1, -1, -1, -1},
                                   {-1, -1, -1, -1, -1},
                                   {-1, -1, 49, -1, -1},
                                   {-1, -1, -1, -1, -1},
                                   {-1, -1, -1, -1, -1}};

/*
 * 'SharpenPlane()' - Sharpen a plane with running 5 x 5 box sums.
 *
 * The kernel is 50 x the centre minus the box sum of the 25 dots, so each
 * dot needs the sum of five column sums; the column sums move down one row
 * by adding the row entering the box and taking off the row leaving it.
 * All intermediate values fit 16 bits (column sum <= 1275, box <= 6375,
 * 50 x 255 = 12750), which lets the compiler vectorise the row loops.
 */

void SharpenPlane(const unsigned char *in, unsigned char *out, int rowLength, int rows)
{
    const std::size_t w = rowLength > 0 ? std::size_t(rowLength) : 0;
    const std::size_t h = rows > 0 ? std::size_t(rows) : 0;
    memcpy(out, in, w * h);
    if (w < 5 || h < 5) return;

    std::vector<std::int16_t> colSum(w, 0);
    for (std::size_t r = 0; r < 5; r++)
        for (std::size_t x = 0; x < w; x++)
            colSum[x] = std::int16_t(colSum[x] + in[r * w + x]);

    std::int16_t *cs = colSum.data();
    for (std::size_t y = 2; y + 2 < h; y++) {
        if (y > 2) {
            const unsigned char *enter = in + (y + 2) * w;
            const unsigned char *leave = in + (y - 3) * w;
            for (std::size_t x = 0; x < w; x++)
                cs[x] = std::int16_t(cs[x] + enter[x] - leave[x]);
        }
        const unsigned char *centre = in + y * w;
        unsigned char *dst = out + y * w;
        for (std::size_t x = 2; x + 2 < w; x++) {
            const std::int16_t box =
                std::int16_t(cs[x - 2] + cs[x - 1] + cs[x] + cs[x + 1] + cs[x + 2]);
            const std::int16_t s = std::int16_t(50 * centre[x] - box);
            std::int16_t v = std::int16_t(s / 25);
            v = v < 0 ? 0 : v;
            v = v > 255 ? 255 : v;
            dst[x] = static_cast<unsigned char>(v);
        }
    }
}

/*
 * 'Sharpen()' - Sharpen one plane of the side image in place.
 */

int Sharpen(unsigned char *plane, int rowLength, int rows)
{
    const long long size = (long long)rowLength * rows;
    const std::size_t bytes = size > 0 ? std::size_t(size) : 0;
    auto *lpDataOut = static_cast<unsigned char *>(malloc(bytes ? bytes : 1));
    if (!lpDataOut) {
        fatal("Fail memory for lpDataOut : %d pixels ", int(size));
        return 1;
    }
    debug("lpDataOut: size demands %d pixels... ", int(size));

    SharpenPlane(plane, lpDataOut, rowLength, rows);
    memcpy(plane, lpDataOut, bytes);

    free(lpDataOut);
    debug("lpbDataOut Free memory");
    return 1;
}
