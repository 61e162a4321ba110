/*
 * TovSimd.h - the SIMD level the imaging kernels run at, chosen at run
 * time from the processor so that a build for the distribution's baseline
 * (SSE2) still uses AVX2 where the machine has it.  Every kernel keeps the
 * baseline variant; the tests force each level the machine supports and
 * compare it with the plain loops.
 */

#pragma once

enum class TovSimd {
    Baseline, /* SSE2 on x86-64, plain loops elsewhere */
    Avx2,     /* AVX2 (with SSSE3 shuffles) */
    Avx512,   /* AVX-512 F, BW, VL and VBMI; kernels without such a variant run at AVX2 */
};

/* The best level this machine and this build support. */
TovSimd TovSimdBest();

/* The level the kernels use: the best one, unless forced. */
TovSimd TovSimdLevel();

/* Whether the kernels run at least at this level. */
inline bool TovSimdAtLeast(TovSimd level)
{
    return TovSimdLevel() >= level;
}

/* Forces a level (tests, benchmarks); one above the best is lowered to it. */
void TovSimdForce(TovSimd level);

/* Name of a level, for test and benchmark output. */
const char *TovSimdName(TovSimd level);

#if defined(__x86_64__) && defined(__SSE2__)
#define TOV_SIMD_X86 1
#define TOV_TARGET_AVX2 __attribute__((target("avx2")))
#define TOV_TARGET_AVX512 __attribute__((target("avx2,avx512f,avx512bw,avx512vl,avx512vbmi")))
#else
#define TOV_SIMD_X86 0
#endif
