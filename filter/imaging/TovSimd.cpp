/*
 * TovSimd.cpp - run-time choice of the kernels' SIMD level, and the
 * dispatch table filled for it.  This is the one place that asks which
 * level the kernels run at.
 */

#include "TovSimd.h"
#include "TovKernels.h"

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

/*
 * 'TableFor()' - The plain loops, then each level's variants over them up
 * to the level: an entry a level has no variant for keeps the one below.
 */

KernelTable TableFor(TovSimd level)
{
    KernelTable t{};
    FillCapturePlain(t);
    FillSharpenPlain(t);
    FillPackPlain(t);
    FillBlackPlain(t);
#if TOV_SIMD_X86
    FillCaptureSse2(t);
    FillSharpenSse2(t);
    FillPackSse2(t);
    FillBlackSse2(t);
    if (level >= TovSimd::Avx2) {
        FillCaptureAvx2(t);
        FillSharpenAvx2(t);
        FillPackAvx2(t);
        FillBlackAvx2(t);
    }
    if (level >= TovSimd::Avx512) {
        FillCaptureAvx512(t);
        FillSharpenAvx512(t);
        FillPackAvx512(t);
    }
#else
    (void)level;
#endif
    return t;
}

/* The level and its table, set up at first use. */
struct Dispatch {
    TovSimd level;
    KernelTable table;
};

Dispatch &Current()
{
    static Dispatch current = [] {
        const TovSimd level = Initial();
        return Dispatch{level, TableFor(level)};
    }();
    return current;
}

} // namespace

const KernelTable &Kernels()
{
    return Current().table;
}

TovSimd TovSimdBest()
{
    static const TovSimd best = Detect();
    return best;
}

TovSimd TovSimdLevel()
{
    return Current().level;
}

void TovSimdForce(TovSimd level)
{
    if (level > TovSimdBest()) level = TovSimdBest();
    Current() = Dispatch{level, TableFor(level)};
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
