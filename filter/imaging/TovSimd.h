/*
 * TovSimd.h - the SIMD level the imaging kernels run at, chosen at run
 * time from the processor so that a build for the distribution's baseline
 * (SSE2) still uses AVX2 where the machine has it.  Every kernel keeps the
 * baseline variant; the tests force each level the machine supports and
 * compare it with the plain loops.  The kernels call their variants through
 * one dispatch table (TovKernels.h), filled for the level once, at first
 * use, and again by TovSimdForce.
 */

#pragma once

enum class TovSimd {
    Baseline, /* SSE2 on x86-64, plain loops elsewhere */
    Avx2,     /* AVX2 (with SSSE3 shuffles) */
    Avx512,   /* AVX-512 F, BW, VL and VBMI; kernels without such a variant run at AVX2 */
};

/* The best level this machine and this build support. */
TovSimd TovSimdBest();

/*
 * The level the kernels use: the best one, unless forced or capped by
 * TOVIRA_SIMD=baseline or avx2 in the environment (for comparing runs of
 * the whole filter).
 */
TovSimd TovSimdLevel();

/* Forces a level (tests, benchmarks); one above the best is lowered to it. */
void TovSimdForce(TovSimd level);

/* Name of a level, for test and benchmark output. */
const char *TovSimdName(TovSimd level);
