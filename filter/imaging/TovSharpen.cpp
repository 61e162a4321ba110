/*
 * TovSharpen.cpp - the 5 x 5 sharpening of one plane of the side image.
 * The rows are worked out through the dispatch table (TovKernels.h); the
 * plain rows are at the end of this file, the others in TovSharpenSse2.cpp,
 * TovSharpenAvx2.cpp and TovSharpenAvx512.cpp.
 */

#include "TovSharpen.h"
#include "TovKernels.h"
#include "TovSharpenRows.h"

#include <TovCard.h>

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
 * 'SharpenPlane()' - Sharpen a plane into another with the running sums.
 */

void SharpenPlane(const unsigned char *in, unsigned char *out, int rowLength, int rows)
{
    const std::size_t w = rowLength > 0 ? std::size_t(rowLength) : 0;
    const std::size_t h = rows > 0 ? std::size_t(rows) : 0;
    memcpy(out, in, w * h);
    if (w < 5 || h < 5) return;

    std::vector<std::int16_t> sums(SharpenSumsLength(w));
    const unsigned char *first[5] = {in, in + w, in + 2 * w, in + 3 * w, in + 4 * w};
    SharpenSumsStart(sums.data(), first, w);
    for (std::size_t y = 2; y + 2 < h; y++)
        SharpenRowMoved(sums.data(), in + (y + 2) * w, y > 2 ? in + (y - 3) * w : nullptr,
                        in + y * w, out + y * w, w, y > 2);
}

/*
 * 'SharpenWorkSize()' - Bytes of work area SharpenInPlace needs.
 */

std::size_t SharpenWorkSize(int rowLength)
{
    const std::size_t w = rowLength > 0 ? std::size_t(rowLength) : 0;
    return 4 * w + 63 + SharpenSumsLength(w) * sizeof(std::int16_t);
}

/*
 * 'SharpenInPlace()' - Sharpen a plane in place.  Row y's result waits in a
 * ring of four rows until row y + 3 has been worked out: that one is the
 * last to read row y (it takes it off the column sums).
 */

void SharpenInPlace(unsigned char *plane, int rowLength, int rows, unsigned char *work)
{
    const std::size_t w = rowLength > 0 ? std::size_t(rowLength) : 0;
    const std::size_t h = rows > 0 ? std::size_t(rows) : 0;
    if (w < 5 || h < 5) return;
    unsigned char *ring = work;
    /* The sums after the ring, on a 64-byte boundary. */
    const std::uintptr_t sumsAt =
        (reinterpret_cast<std::uintptr_t>(work + 4 * w) + 63) & ~std::uintptr_t(63);
    auto *cs =
        reinterpret_cast<std::int16_t *>(work + (sumsAt - reinterpret_cast<std::uintptr_t>(work)));
    const unsigned char *first[5] = {plane, plane + w, plane + 2 * w, plane + 3 * w, plane + 4 * w};
    SharpenSumsStart(cs, first, w);

    const auto writeBack = [&](std::size_t y) {
        memcpy(plane + y * w + 2, ring + (y & 3) * w + 2, w - 4);
    };
    for (std::size_t y = 2; y + 2 < h; y++) {
        unsigned char *out = ring + (y & 3) * w;
        /*
         * Row entering the box equal to the row leaving it, and centre row
         * equal to the one above: same sums, same centres, same result.
         * Flat designs have long runs of equal rows.
         */
        if (y > 2 && !memcmp(plane + (y + 2) * w, plane + (y - 3) * w, w) &&
            !memcmp(plane + y * w, plane + (y - 1) * w, w)) {
            memcpy(out + 2, ring + ((y - 1) & 3) * w + 2, w - 4);
            if (y >= 5) writeBack(y - 3);
            continue;
        }
        SharpenRowMoved(cs, plane + (y + 2) * w, y > 2 ? plane + (y - 3) * w : nullptr,
                        plane + y * w, out, w, y > 2);
        if (y >= 5) writeBack(y - 3);
    }
    for (std::size_t y = h >= 8 ? h - 5 : 2; y + 2 < h; y++)
        writeBack(y);
}

/*
 * 'SharpenSumsStart()' - The column sums of the first five rows.
 */

void SharpenSumsStart(std::int16_t *cs, const unsigned char *const rows[5], std::size_t w)
{
    const PairSums s = SumsOf(cs, w);
    auto column = [rows](std::size_t x) {
        return rows[0][x] + rows[1][x] + rows[2][x] + rows[3][x] + rows[4][x];
    };
    for (std::size_t i = 0; 2 * i < w; i++) {
        s.e[i] = std::int16_t(column(2 * i));
        s.p[i] = std::int16_t(s.e[i] + (2 * i + 1 < w ? column(2 * i + 1) : 0));
    }
}

/*
 * 'SharpenRowMoved()' - The sums moved one row down (when move) and the
 * row worked out, in one pass at AVX-512, in two below it; the two
 * outermost dots on each side are copied.
 */

void SharpenRowMoved(std::int16_t *cs, const unsigned char *enter, const unsigned char *leave,
                     const unsigned char *centre, unsigned char *out, std::size_t w, bool move)
{
    if (w < 5) {
        memcpy(out, centre, w);
        return;
    }
    Kernels().sharpenRow(cs, enter, leave, centre, out, w, move);
    CopyBorder(centre, out, w);
}

void SharpenRowsMoved(std::int16_t *cs, const SharpenRowRefs *rows, int n, std::size_t w)
{
    if (w < 5) {
        for (int i = 0; i < n; i++)
            memcpy(rows[i].out, rows[i].centre, w);
        return;
    }
    Kernels().sharpenRows(cs, rows, n, w);
}

/* ---- The plain variants ---- */

namespace
{

void SharpenRowPlain(std::int16_t *cs, const unsigned char *enter, const unsigned char *leave,
                     const unsigned char *centre, unsigned char *out, std::size_t w, bool move)
{
    const PairSums s = SumsOf(cs, w);
    if (move) MovePairsTail(s, enter, leave, 0, w);
    SharpenDotsTail(s, centre, out, 2, w);
}

/* One row at a time, at the level's own row. */
void SharpenRowsOneByOne(std::int16_t *cs, const SharpenRowRefs *rows, int n, std::size_t w)
{
    for (int i = 0; i < n; i++)
        SharpenRowMoved(cs, rows[i].enter, rows[i].leave, rows[i].centre, rows[i].out, w, true);
}

} // namespace

void FillSharpenPlain(KernelTable &t)
{
    t.sharpenRow = SharpenRowPlain;
    t.sharpenRows = SharpenRowsOneByOne;
}
