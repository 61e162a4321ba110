/*
 * TovCaptureAvx512.cpp - the capture at AVX-512: the AVX2 block compiled
 * where AVX-512 is there, whose 32 vector registers hold a whole 16 x 16
 * turn.  Everything else runs at AVX2.
 */

#include "TovCaptureAvx2.h"
#include "TovKernels.h"

namespace
{

void BlockAvx512(const CaptureGroup &tile, std::int64_t r, int fresh, const CaptureOut &out,
                 std::int64_t *last)
{
    BlockOfPairs(tile, r, fresh, out, last);
}

} // namespace

void FillCaptureAvx512(KernelTable &t)
{
    t.captureBlock = BlockAvx512;
}
