/*
 * TovBlackSse2.cpp - composite black at SSE2, the x86-64 baseline:
 * sixteen dots a register.
 */

#include "TovKernels.h"

#include <immintrin.h>

namespace
{

// ORs black into one colour plane or all three in 16-dot steps, then hands the rest to the plain
// loops; FillBlackSse2 puts both kernels in the dispatch table.
void KinPlaneSse2(unsigned char *p, const unsigned char *k, int count)
{
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        __m128i *d = reinterpret_cast<__m128i *>(p + i);
        // Unaligned load and store, so the planes need no 16-byte boundary.
        _mm_storeu_si128(d,
                         _mm_or_si128(_mm_loadu_si128(d),
                                      _mm_loadu_si128(reinterpret_cast<const __m128i *>(k + i))));
    }
    KinPlanePlainFrom(p, k, i, count);
}

void KinYMCSse2(unsigned char *y, unsigned char *m, unsigned char *c, const unsigned char *k,
                int count)
{
    unsigned char *const planes[3] = {y, m, c};
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m128i kk = _mm_loadu_si128(reinterpret_cast<const __m128i *>(k + i));
        for (unsigned char *plane : planes) {
            __m128i *p = reinterpret_cast<__m128i *>(plane + i);
            _mm_storeu_si128(p, _mm_or_si128(_mm_loadu_si128(p), kk));
        }
    }
    // i is the first dot not yet done: 32 for a count of 40, or 0 when count is below 16.
    KinYMCPlainFrom(y, m, c, k, i, count);
}

} // namespace

void FillBlackSse2(KernelTable &t)
{
    t.kinPlane = KinPlaneSse2;
    t.kinYMC = KinYMCSse2;
}
