/*
 * TovSimd.cpp - run-time choice of the kernels' SIMD level.
 */

#include "TovSimd.h"

#include <cstdlib>
#include <cstring>

namespace
{

TovSimd Detect()
{
#if TOV_SIMD_X86
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi"))
        return TovSimd::Avx512;
    if (__builtin_cpu_supports("avx2")) return TovSimd::Avx2;
#endif
    return TovSimd::Baseline;
}

/* TOVIRA_SIMD=baseline or avx2 caps the level, for comparing runs of the whole filter. */
TovSimd Initial()
{
    const TovSimd best = TovSimdBest();
    const char *cap = getenv("TOVIRA_SIMD");
    if (cap && strcmp(cap, "baseline") == 0) return TovSimd::Baseline;
    if (cap && strcmp(cap, "avx2") == 0 && best > TovSimd::Avx2) return TovSimd::Avx2;
    return best;
}

TovSimd gLevel = Initial();

} // namespace

TovSimd TovSimdBest()
{
    static const TovSimd best = Detect();
    return best;
}

TovSimd TovSimdLevel()
{
    return gLevel;
}

void TovSimdForce(TovSimd level)
{
    gLevel = level > TovSimdBest() ? TovSimdBest() : level;
}

const char *TovSimdName(TovSimd level)
{
    switch (level) {
    case TovSimd::Avx512: return "avx512";
    case TovSimd::Avx2: return "avx2";
    case TovSimd::Baseline: break;
    }
    return "baseline";
}
