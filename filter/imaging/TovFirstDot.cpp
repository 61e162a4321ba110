/*
 * TovFirstDot.cpp - the search for the first dot that carries colour.
 */

#include "TovFirstDot.h"

#include <TovCard.h>

#include <cstddef>

/*
 * 'FirstYMCIndex()' - Find the first dot that carries any colour; blocks of
 * 64 dots are skipped while all three planes are 0 there.
 */

long FirstYMCIndex(const unsigned char *side, long count)
{
    const unsigned char *y = side + std::size_t(kPlaneY) * kPlaneSize;
    const unsigned char *m = side + std::size_t(kPlaneM) * kPlaneSize;
    const unsigned char *c = side + std::size_t(kPlaneC) * kPlaneSize;
    long i = 0;
    for (; i + 64 <= count; i += 64) {
        unsigned char any = 0;
        for (int j = 0; j < 64; j++)
            any |= static_cast<unsigned char>(y[i + j] | m[i + j] | c[i + j]);
        if (any) break;
    }
    for (; i < count; i++)
        if (y[i] | m[i] | c[i]) return i;
    return count;
}
