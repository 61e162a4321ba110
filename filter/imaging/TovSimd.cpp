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
    if (__builtin_cpu_supports("avx2")) return TovSimd::Avx2;
#endif
    return TovSimd::Baseline;
}

/* TOVIRA_SIMD=baseline caps the level, for comparing runs of the whole filter. */
TovSimd Initial()
{
    const TovSimd best = TovSimdBest();
    const char *cap = getenv("TOVIRA_SIMD");
    if (cap && strcmp(cap, "baseline") == 0) return TovSimd::Baseline;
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
    gLevel = static_cast<int>(level) > static_cast<int>(TovSimdBest()) ? TovSimdBest() : level;
}

const char *TovSimdName(TovSimd level)
{
    switch (level) {
    case TovSimd::Avx2: return "avx2";
    case TovSimd::Baseline: break;
    }
    return "baseline";
}
