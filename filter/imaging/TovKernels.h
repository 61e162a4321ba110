/*
 * TovKernels.h - the imaging kernels' dispatch table: one function pointer
 * for each inner loop that has variants by instruction set.  It is filled
 * once, at first use, for the level TovSimdLevel names (TovSimdForce fills
 * it again), and the entry points of TovCapture.h, TovSharpen.h, TovPack.h
 * and TovBlack.h call through it.  Nothing outside the library includes
 * this header.
 *
 * Each kernel's variants are in files of their own, one per level
 * (TovCaptureSse2.cpp, TovCaptureAvx2.cpp and so on), compiled with that
 * level's flags; each such file has one Fill function that sets the
 * entries it has a variant for.  The plain variants are set first, then
 * each level up to the chosen one sets its own over them, so an entry
 * without a variant at a level keeps the one of the level below.
 */

#pragma once

#include "TovCaptureBlock.h"
#include "TovSharpen.h"

#include <cstddef>
#include <cstdint>

struct KernelTable {
    /* ---- Capture (TovCapture*.cpp) ---- */

    /* CaptureSpan itself. */
    void (*captureSpan)(const unsigned char *rgb, std::int64_t count, unsigned char *dst,
                        std::ptrdiff_t planeStride, bool fromRight);
    /* Rows [r + fresh, r + 16) of a group of lines into out (all 16 rows exist). */
    void (*captureBlock)(const CaptureGroup &group, std::int64_t r, int fresh,
                         const CaptureOut &out, std::int64_t *last);
    /* Rows [r, r + 16) of a whole-width tile when they are all alike (CaptureOneColourBand). */
    bool (*oneColourBand)(const LandscapeTile &tile, const LineRuns &runs, std::int64_t r,
                          const CaptureOut &out, std::int64_t *last);
    /* n bytes of rows copied to the side image, and rows copies of a row of w bytes. */
    void (*streamRows)(unsigned char *dst, const unsigned char *src, std::size_t n);
    void (*streamRepeated)(unsigned char *dst, const unsigned char *twice, std::size_t w,
                           std::size_t rows);
    /* After the streamed rows of a tile, before anything reads them. */
    void (*streamDone)();

    /* ---- Sharpening (TovSharpen*.cpp), rows of w >= 5 dots ---- */

    /* SharpenRowMoved without its border dots. */
    void (*sharpenRow)(std::int16_t *cs, const unsigned char *enter, const unsigned char *leave,
                       const unsigned char *centre, unsigned char *out, std::size_t w, bool move);
    /* SharpenRowsMoved, border dots included. */
    void (*sharpenRows)(std::int16_t *cs, const SharpenRowRefs *rows, int n, std::size_t w);

    /* ---- Packing (TovPack*.cpp) ---- */

    /* Groups of eight dots at 5, 6 and 7 bits (index bits - 5), black laid in unless k is null. */
    void (*packDots[3])(const unsigned char *src, const unsigned char *k, unsigned char *dst,
                        std::size_t groups);
    /* bytes bytes of the black panel from 8 x bytes dots. */
    void (*reduceBlack)(const unsigned char *src, unsigned char *dst, std::size_t bytes);

    /* ---- Composite black (TovBlack*.cpp) ---- */

    void (*kinPlane)(unsigned char *p, const unsigned char *k, int count);
    void (*kinYMC)(unsigned char *y, unsigned char *m, unsigned char *c, const unsigned char *k,
                   int count);
};

/* Bytes [from, bytes) of ReduceBlack's panel, dot by dot: the tail of every variant. */
void ReduceBlackPlainFrom(const unsigned char *src, unsigned char *dst, std::size_t from,
                          std::size_t bytes);

/* Composite black from dot i on, dot by dot: the tails of the other variants. */
void KinPlanePlainFrom(unsigned char *p, const unsigned char *k, int i, int count);
void KinYMCPlainFrom(unsigned char *y, unsigned char *m, unsigned char *c, const unsigned char *k,
                     int i, int count);

/* The table of the level the kernels run at. */
const KernelTable &Kernels();

/* The plain loops: every entry, on every processor. */
void FillCapturePlain(KernelTable &t);
void FillSharpenPlain(KernelTable &t);
void FillPackPlain(KernelTable &t);
void FillBlackPlain(KernelTable &t);

#if TOV_SIMD_X86
/* SSE2, the x86-64 baseline: what the plain loops are replaced by on every x86-64. */
void FillCaptureSse2(KernelTable &t);
void FillSharpenSse2(KernelTable &t);
void FillPackSse2(KernelTable &t);
void FillBlackSse2(KernelTable &t);

/* AVX2 (TovSimd::Avx2). */
void FillCaptureAvx2(KernelTable &t);
void FillSharpenAvx2(KernelTable &t);
void FillPackAvx2(KernelTable &t);
void FillBlackAvx2(KernelTable &t);

/* AVX-512 F, BW, VL and VBMI (TovSimd::Avx512); composite black has no variant of its own. */
void FillCaptureAvx512(KernelTable &t);
void FillSharpenAvx512(KernelTable &t);
void FillPackAvx512(KernelTable &t);
#endif
