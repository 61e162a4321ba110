/*
 * TovBlackAvx2.cpp - composite black at AVX2: 32 dots a register.
 */

#include "TovKernels.h"

#include <immintrin.h>

namespace
{

// ORs the black plane into one colour plane or all three, 32 dots a step, leaving the remainder to
// the plain loops; callers reach both kernels through the table FillBlackAvx2 fills.
void KinPlaneAvx2(unsigned char *p, const unsigned char *k, int count)
{
    int i = 0;
    // The bound keeps whole registers inside the planes: a count of 70 runs at 0 and 32, leaving
    // dots 64 to 69.
    for (; i + 32 <= count; i += 32) {
        __m256i *d = reinterpret_cast<__m256i *>(p + i);
        _mm256_storeu_si256(
            d, _mm256_or_si256(_mm256_loadu_si256(d),
                               _mm256_loadu_si256(reinterpret_cast<const __m256i *>(k + i))));
    }
    KinPlanePlainFrom(p, k, i, count);
}

void KinYMCAvx2(unsigned char *y, unsigned char *m, unsigned char *c, const unsigned char *k,
                int count)
{
    unsigned char *const planes[3] = {y, m, c};
    int i = 0;
    for (; i + 32 <= count; i += 32) {
        // Black is loaded once a step and serves all three planes.
        const __m256i kk = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(k + i));
        for (unsigned char *plane : planes) {
            __m256i *p = reinterpret_cast<__m256i *>(plane + i);
            _mm256_storeu_si256(p, _mm256_or_si256(_mm256_loadu_si256(p), kk));
        }
    }
    KinYMCPlainFrom(y, m, c, k, i, count);
}

} // namespace

void FillBlackAvx2(KernelTable &t)
{
    t.kinPlane = KinPlaneAvx2;
    t.kinYMC = KinYMCAvx2;
}
