/*
 * TovBlack.cpp - black conversion of the grey plane and composite black.
 * Composite black is laid in through the dispatch table (TovKernels.h):
 * the plain loops are here, the others in TovBlackSse2.cpp and
 * TovBlackAvx2.cpp.
 */

#include "TovBlack.h"
#include "TovKernels.h"

#include <TovCard.h>

#include <algorithm>
#include <vector>

/*
 * 'GrayToThreshold()' - A dot is black when its grey is 126 or darker.
 */

void GrayToThreshold(const unsigned char *src, unsigned char *dst, int count)
{
    for (int i = 0; i < count; i++)
        dst[i] = (255 - src[i] > 128) ? 255 : 0;
}

/*
 * 'GrayToFloyd()' - Diffuse the grey plane into black and white dots.
 *
 * Each dot's error goes 7/16 right, 5/16 below, 3/16 below left and the
 * rest below right, each share truncated toward zero.  Error sent past the
 * last dot of a row lands in a spare entry that no dot reads; error sent
 * left of the first dot is not kept.
 */

void GrayToFloyd(const unsigned char *src, unsigned char *dst, int dimension1, int dimension2)
{
    const int w = std::min(dimension1, dimension2);
    const int h = std::max(dimension1, dimension2);
    if (w <= 0 || h <= 0) return;
    std::vector<int> current(std::size_t(w) + 1, 0), next(std::size_t(w) + 1, 0);

    for (int y = 0; y < h; y++) {
        const unsigned char *in = src + std::size_t(y) * w;
        unsigned char *out = dst + std::size_t(y) * w;
        int *cur = current.data();
        int *nxt = next.data();
        for (int x = 0; x < w; x++) {
            const int e = in[x] + cur[x];
            const bool black = e <= 127;
            out[x] = black ? 255 : 0;
            const int err = e - (black ? 0 : 255);
            const int t3 = 3 * err / 16;
            const int t5 = 5 * err / 16;
            const int t7 = 7 * err / 16;
            const int t1 = err - t3 - t5 - t7;
            nxt[x] += t5;
            cur[x + 1] += t7;
            nxt[x + 1] += t1;
            if (x > 0) nxt[x - 1] += t3;
        }
        current.swap(next);
        std::fill(next.begin(), next.end(), 0);
    }
}
/*
 * 'KinYMCPlanes()' - Lay the black plane into the three colour planes.
 * OR with a K of 0 changes nothing, so no test per dot is needed.
 */

void KinYMCPlanes(unsigned char *y, unsigned char *m, unsigned char *c, const unsigned char *k,
                  int count)
{
    Kernels().kinYMC(y, m, c, k, count);
}

/*
 * 'KinPlane()' - Composite black on one plane: p |= k.
 */

void KinPlane(unsigned char *p, const unsigned char *k, int count)
{
    Kernels().kinPlane(p, k, count);
}

/* ---- The plain variants, from dot i on (the other variants' tails) ---- */

void KinYMCPlainFrom(unsigned char *y, unsigned char *m, unsigned char *c, const unsigned char *k,
                     int i, int count)
{
    for (; i < count; i++) {
        y[i] |= k[i];
        m[i] |= k[i];
        c[i] |= k[i];
    }
}

void KinPlanePlainFrom(unsigned char *p, const unsigned char *k, int i, int count)
{
    for (; i < count; i++)
        p[i] |= k[i];
}

namespace
{

void KinYMCPlain(unsigned char *y, unsigned char *m, unsigned char *c, const unsigned char *k,
                 int count)
{
    KinYMCPlainFrom(y, m, c, k, 0, count);
}

void KinPlanePlain(unsigned char *p, const unsigned char *k, int count)
{
    KinPlanePlainFrom(p, k, 0, count);
}

} // namespace

void FillBlackPlain(KernelTable &t)
{
    t.kinPlane = KinPlanePlain;
    t.kinYMC = KinYMCPlain;
}
