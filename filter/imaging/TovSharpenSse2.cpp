/*
 * TovSharpenSse2.cpp - the sharpening at SSE2, the x86-64 baseline: the
 * sums moved, then the row worked out, eight pairs a register.
 */

#include "TovKernels.h"
#include "TovSharpenSse2.h"

namespace
{

void SharpenRowSse2Moved(std::int16_t *cs, const unsigned char *enter, const unsigned char *leave,
                         const unsigned char *centre, unsigned char *out, std::size_t w, bool move)
{
    const PairSums s = SumsOf(cs, w);
    if (move) MovePairsSse2(s, enter, leave, 0, w);
    SharpenRowSse2(s, centre, out, w);
}

} // namespace

void FillSharpenSse2(KernelTable &t)
{
    t.sharpenRow = SharpenRowSse2Moved;
}
