/*
 * TovCaptureBlock.h - what the landscape capture's variants share: the
 * groups of lines and the blocks of 16 rows they are placed in, and the
 * plain pixel loops that every level falls back on for the pixels its
 * vectors do not take.  Internal to the imaging library.
 *
 * The functions are in an anonymous namespace: each file compiled with its
 * own instruction set gets its own copy, so that no code built for a higher
 * level can stand in for one built for a lower one at link time.  For the
 * same reason the types shared between those files have no member
 * functions.
 */

#pragma once

#include "TovCapture.h"

#include <TovCard.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

/* A group of at most 32 lines of a tile, as the block functions see it. */
struct CaptureGroup {
    std::int64_t first;              /* window line of group line 0 */
    int lines;                       /* lines of the group */
    const unsigned char *const *rgb; /* kept by the tile */
    const std::int64_t *count;       /* kept by the tile */
};

/*
 * Where the rows of blocks go: the side image, or a band of 16 rows of
 * the five planes whose row 0 is row `first` of the side.
 */
struct CaptureOut {
    unsigned char *base;
    std::size_t planeStride;
    std::int64_t first;
    bool grey; /* the grey plane is wanted (a block may write it all the same) */
};

/*
 * The runs of equal lines of a tile: lines held in one buffer (with the
 * same count) one after the other.  start[i] is the first line of run i,
 * start[count] the tile's line count.
 */
struct LineRuns {
    int count;
    short start[kTileLines + 1];
};

namespace
{

/* Row `row` of plane `plane` of out. */
inline unsigned char *At(const CaptureOut &out, int plane, std::int64_t row)
{
    return out.base + std::size_t(plane) * out.planeStride +
           std::size_t(row - out.first) * kCardCols;
}

/*
 * The separated dots of one block of a tile: 16 rows of every tile line, in
 * the order the transposes read them.  Line j of the tile is kept in slot
 * 31 - j (first half) when j >= 16, and in slot 15 - j (second half)
 * otherwise, so that slot q holds lines 31 - q and 15 - q side by side.
 */
struct alignas(32) TileBlock {
    unsigned char dots[5][16][32];
};

inline unsigned char *SlotOf(TileBlock &b, int plane, int j)
{
    return j >= 16 ? &b.dots[plane][31 - j][0] : &b.dots[plane][15 - j][16];
}

/*
 * 'CapturePixel()' - One pixel onto dot offset o of the planes.
 */

inline void CapturePixel(const unsigned char *px, unsigned char *y, std::ptrdiff_t stride,
                         std::ptrdiff_t o, unsigned char carried[3])
{
    const unsigned r = px[0], g = px[1], b = px[2];
    y[4 * stride + o] = static_cast<unsigned char>((74 * r + 155 * g + 27 * b) >> 8);
    if (r | g | b) {
        carried[0] = static_cast<unsigned char>(255 - b);
        carried[1] = static_cast<unsigned char>(255 - g);
        carried[2] = static_cast<unsigned char>(255 - r);
        y[3 * stride + o] = 0;
    } else {
        y[3 * stride + o] = 255;
    }
    y[o] = carried[0];
    y[stride + o] = carried[1];
    y[2 * stride + o] = carried[2];
}

/*
 * 'SeparateLineScalar()' - Rows [r, r + n) of group line j, pixel by pixel,
 * into the slot from position offset on; pixels past the line's count are
 * blank.  last is the pixel index of the line's latest non-black pixel (-1
 * for none); it is updated.
 */

__attribute__((always_inline)) inline void SeparateLineScalar(const CaptureGroup &tile, int j,
                                                              std::int64_t r, int n, TileBlock &b,
                                                              std::int64_t &last, int offset = 0)
{
    const unsigned char *rgb = tile.rgb[j];
    const std::int64_t count = rgb ? tile.count[j] : 0;
    unsigned char *y = SlotOf(b, 0, j) + offset;
    const std::ptrdiff_t stride = sizeof b.dots[0];
    unsigned char carried[3] = {0, 0, 0};
    if (last >= 0) {
        const unsigned char *px = rgb + 3 * last;
        carried[0] = static_cast<unsigned char>(255 - px[2]);
        carried[1] = static_cast<unsigned char>(255 - px[1]);
        carried[2] = static_cast<unsigned char>(255 - px[0]);
    }
    for (int i = 0; i < n; i++) {
        const std::int64_t x = r + i;
        if (x >= count) {
            y[i] = y[stride + i] = y[2 * stride + i] = y[3 * stride + i] = 0;
            y[4 * stride + i] = 255;
            continue;
        }
        const unsigned char *px = rgb + 3 * x;
        if (px[0] | px[1] | px[2]) last = x;
        CapturePixel(px, y, stride, i, carried);
    }
}

/*
 * 'WriteBlockScalar()' - Rows [r + fresh, r + n) of the group's lines into
 * their columns, dot by dot.
 */

__attribute__((always_inline)) inline void WriteBlockScalar(const CaptureGroup &tile,
                                                            std::int64_t r, int fresh, int n,
                                                            TileBlock &b, const CaptureOut &out)
{
    const std::int64_t cLow = kCardCols - 1 - (tile.first + tile.lines - 1);
    for (int p = 0; p < 5; p++) {
        unsigned char *plane = At(out, p, r);
        for (int j = 0; j < tile.lines; j++) {
            const unsigned char *s = SlotOf(b, p, j);
            unsigned char *d = plane + cLow + (tile.lines - 1 - j);
            for (int i = fresh; i < n; i++)
                d[i * kCardCols] = s[i];
        }
    }
}

/* Whether group line j has 16 pixels from row r in its line buffer. */
inline bool Full(const CaptureGroup &tile, int j, std::int64_t r)
{
    return tile.rgb[j] && tile.count[j] >= r + 16;
}

/*
 * 'OneColourBandWith()' - Rows [r, r + 16) of a tile of the card's whole
 * width when every line's 16 pixels there are one colour (oneColour(px),
 * which most rows of a flat design are): the 16 rows are all alike, so
 * only row r is worked out, into row r of out, one dot per line; a line
 * held in the same buffer as the one before copies its dots.  False, with
 * nothing written or changed, otherwise.
 */

template <typename OneColour>
inline bool OneColourBandWith(const LandscapeTile &tile, const LineRuns &runs, std::int64_t r,
                              const CaptureOut &out, std::int64_t *last, OneColour oneColour)
{
    for (int i = 0; i < runs.count; i++) {
        const int j = runs.start[i];
        if (!tile.rgb[j] || tile.count[j] < r + 16 || !oneColour(tile.rgb[j] + 3 * r)) return false;
    }
    unsigned char *y = At(out, 0, r);
    const std::size_t stride = out.planeStride;
    for (int i = 0; i < runs.count; i++) {
        /* Lines [j, end) are held in one buffer: one dot each, in a run of columns. */
        const int j = runs.start[i], end = runs.start[i + 1];
        unsigned char dot[5]; /* the lines' dot in each plane */
        {
            const unsigned char *px = tile.rgb[j] + 3 * r;
            const unsigned red = px[0], green = px[1], blue = px[2];
            dot[4] = static_cast<unsigned char>((74 * red + 155 * green + 27 * blue) >> 8);
            if (red | green | blue) {
                dot[0] = static_cast<unsigned char>(255 - blue);
                dot[1] = static_cast<unsigned char>(255 - green);
                dot[2] = static_cast<unsigned char>(255 - red);
                dot[3] = 0;
                if (last[j] != r + 15)
                    for (int k = j; k < end; k++)
                        last[k] = r + 15;
            } else {
                const unsigned char *c = last[j] >= 0 ? tile.rgb[j] + 3 * last[j] : nullptr;
                dot[0] = static_cast<unsigned char>(c ? 255 - c[2] : 0);
                dot[1] = static_cast<unsigned char>(c ? 255 - c[1] : 0);
                dot[2] = static_cast<unsigned char>(c ? 255 - c[0] : 0);
                dot[3] = 255;
            }
        }
        const std::size_t o = std::size_t(kCardCols - (tile.first + end));
        const std::size_t n = std::size_t(end - j);
        for (int p = 0; p < (out.grey ? 5 : 4); p++)
            memset(y + p * stride + o, dot[p], n);
    }
    return true;
}

} // namespace
