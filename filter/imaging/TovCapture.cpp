/*
 * TovCapture.cpp - page capture kernels: RGB lines separated into the five
 * planes of a side image, turned, centred and cropped to the card.  The
 * loops that have variants by instruction set are called through the
 * dispatch table (TovKernels.h); their plain variants are at the end of
 * this file, the others in TovCaptureSse2.cpp, TovCaptureAvx2.cpp and
 * TovCaptureAvx512.cpp.
 */

#include "TovCapture.h"
#include "TovCaptureBlock.h"
#include "TovKernels.h"
#include "TovPack.h"
#include "TovSharpen.h"

#include <TovCard.h>

#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <vector>

/*
 * 'CapturePlanFor()' - Work out the centred window of a page and where its
 * lines and pixels land.
 */

CapturePlan CapturePlanFor(bool landscape, std::uint32_t width, std::uint32_t height)
{
    CapturePlan plan;
    plan.landscape = landscape;
    plan.height = height;
    if (landscape) {
        /* The page's width runs along the card's rows, its lines fill columns. */
        std::int64_t h = height;
        plan.skipFirst = h % 2;
        h -= plan.skipFirst;
        const std::int64_t xoff = width > kCardRows ? (std::int64_t(width) - kCardRows) / 2 : 0;
        plan.before = h > kCardCols ? (h - kCardCols) / 2 : 0;
        plan.window = h - 2 * plan.before;
        plan.placed = std::min<std::int64_t>(plan.window, kCardCols);
        plan.x0 = xoff;
        plan.xEnd = std::int64_t(width) - xoff - 1;
        /* An odd excess leaves one pixel too many: the one past row 1015 is dropped. */
        plan.x1 = std::min<std::int64_t>(plan.xEnd, xoff + kCardRows - 1);
    } else {
        /* The page's lines are the card's rows; an odd width drops its last pixel. */
        const std::int64_t w = std::int64_t(width) - width % 2;
        const std::int64_t xoff = w > kCardCols ? (w - kCardCols) / 2 : 0;
        plan.before = height > kCardRows ? (std::int64_t(height) - kCardRows) / 2 : 0;
        plan.window = std::int64_t(height) - 2 * plan.before;
        /* An odd excess leaves one line too many: the one past row 1015 is dropped. */
        plan.placed = std::min<std::int64_t>(plan.window, kCardRows);
        plan.x0 = xoff;
        plan.xEnd = w - xoff - 1;
        plan.x1 = plan.xEnd;
    }
    return plan;
}

/*
 * 'ClearSideImage()' - Blank side image: no ink, no black, white grey.
 */

void ClearSideImage(unsigned char *side)
{
    memset(side, 0, std::size_t(4) * kPlaneSize);
    memset(side + std::size_t(4) * kPlaneSize, 255, kPlaneSize);
}

/*
 * 'CaptureRun()' - Separate a run of RGB pixels into the five planes,
 * carrying the line's last colour into its pure black pixels.
 */

void CaptureRun(const unsigned char *rgb, std::ptrdiff_t rgbStep, std::int64_t count,
                unsigned char *dst, std::ptrdiff_t planeStride, std::ptrdiff_t dot,
                std::ptrdiff_t dotStep)
{
    unsigned char *y = dst + dot;
    unsigned char *m = y + planeStride;
    unsigned char *c = m + planeStride;
    unsigned char *k = c + planeStride;
    unsigned char *g = k + planeStride;
    unsigned char cy = 0, cm = 0, cc = 0; /* carried colour of the line */

    for (std::int64_t i = 0; i < count; i++, rgb += rgbStep) {
        const unsigned r = rgb[0], gr = rgb[1], b = rgb[2];
        const std::ptrdiff_t o = std::ptrdiff_t(i) * dotStep;
        g[o] = static_cast<unsigned char>((74 * r + 155 * gr + 27 * b) >> 8);
        if (r | gr | b) {
            cy = static_cast<unsigned char>(255 - b);
            cm = static_cast<unsigned char>(255 - gr);
            cc = static_cast<unsigned char>(255 - r);
            k[o] = 0;
        } else {
            k[o] = 255;
        }
        y[o] = cy;
        m[o] = cm;
        c[o] = cc;
    }
}

/*
 * 'CaptureSpan()' - Same as CaptureRun for pixels that land on consecutive
 * dots in pixel order, scanned from the left or from the right.
 */

void CaptureSpan(const unsigned char *rgb, std::int64_t count, unsigned char *dst,
                 std::ptrdiff_t planeStride, bool fromRight)
{
    Kernels().captureSpan(rgb, count, dst, planeStride, fromRight);
}

/*
 * 'CaptureLine()' - Place one window line straight into the side image.
 */

void CaptureLine(const CapturePlan &plan, std::int64_t k, const unsigned char *line,
                 std::uint32_t bytesPerLine, unsigned char *side)
{
    if (k < 0 || k >= plan.placed) return;
    const std::int64_t last = std::min<std::int64_t>(plan.x1, std::int64_t(bytesPerLine / 3) - 1);
    const std::int64_t count = last - plan.x0 + 1;
    if (count <= 0) return;
    if (plan.landscape) {
        /* Pixel x goes to row x - x0 of column 647 - k, scanned upwards. */
        CaptureRun(line + 3 * plan.x0, 3, count, side, kPlaneSize, kCardCols - 1 - k, kCardCols);
    } else {
        /* Pixel x goes to column 647 - (xEnd - x) of row k, scanned from the right. */
        CaptureSpan(line + 3 * plan.x0, count,
                    side + k * kCardCols + (kCardCols - 1) - (plan.xEnd - plan.x0), kPlaneSize,
                    true);
    }
}

/*
 * 'ClearSideRect()' - Blank rows [r0, r1) x columns [c0, c1) of every plane.
 */

void ClearSideRect(unsigned char *side, std::int64_t r0, std::int64_t r1, std::int64_t c0,
                   std::int64_t c1)
{
    r0 = std::clamp<std::int64_t>(r0, 0, kCardRows);
    r1 = std::clamp<std::int64_t>(r1, 0, kCardRows);
    c0 = std::clamp<std::int64_t>(c0, 0, kCardCols);
    c1 = std::clamp<std::int64_t>(c1, 0, kCardCols);
    if (r1 <= r0 || c1 <= c0) return;
    for (int p = 0; p < 5; p++) {
        unsigned char *plane = side + std::size_t(p) * kPlaneSize;
        const int blank = p == kPlaneGrey ? 255 : 0;
        if (c0 == 0 && c1 == kCardCols) {
            memset(plane + r0 * kCardCols, blank, std::size_t((r1 - r0) * kCardCols));
            continue;
        }
        for (std::int64_t r = r0; r < r1; r++)
            memset(plane + r * kCardCols + c0, blank, std::size_t(c1 - c0));
    }
}

/*
 * 'CapturePortraitRow()' - One portrait window line into its whole row.
 */

void CapturePortraitRow(const CapturePlan &plan, std::int64_t k, const unsigned char *line,
                        std::uint32_t bytesPerLine, unsigned char *side)
{
    if (plan.landscape || k < 0 || k >= plan.placed || k >= kCardRows) return;
    const std::int64_t start = kCardCols - 1 - (plan.xEnd - plan.x0);
    std::int64_t count = 0;
    if (line && start >= 0) {
        const std::int64_t last =
            std::min<std::int64_t>(plan.x1, std::int64_t(bytesPerLine / 3) - 1);
        count = std::clamp<std::int64_t>(last - plan.x0 + 1, 0, kCardCols - start);
    }
    if (count > 0)
        CaptureSpan(line + 3 * plan.x0, count, side + k * kCardCols + start, kPlaneSize, true);
    if (count <= 0) {
        ClearSideRect(side, k, k + 1, 0, kCardCols);
        return;
    }
    ClearSideRect(side, k, k + 1, 0, start);
    ClearSideRect(side, k, k + 1, start + count, kCardCols);
}

/*
 * 'BlockOfGroup()' - Rows [r16 + fresh, r16 + 16) of one group of lines,
 * into out.  A last block of fewer than 16 rows is done as the 16 rows
 * that end with it, of which only its new rows are separated and written;
 * a block of fewer than 16 rows at the top of the page (r16 = r, n < 16)
 * is done dot by dot.
 */

static void BlockOfGroup(const KernelTable &k, const CaptureGroup &group, std::int64_t r, int n,
                         std::int64_t r16, const CaptureOut &out, std::int64_t *last)
{
    if (n == 16 || r >= 16) {
        k.captureBlock(group, r16, int(r - r16), out, last);
        return;
    }
    TileBlock b;
    for (int j = 0; j < group.lines; j++)
        SeparateLineScalar(group, j, r, n, b, last[j]);
    WriteBlockScalar(group, r, 0, n, b, out);
}

namespace
{

/*
 * The rows of a page of the card's whole width, put together 16 at a time
 * in a band that stays in the cache.  The band buffer holds two bands of
 * the five planes (32 rows), so that the five rows before a band are still
 * there while it is sharpened; row y is found through its slot y mod 32,
 * which lets the 16 equal rows of a one-colour band share one row.
 */
constexpr int kRing = 32;
constexpr std::size_t kRingPlane = std::size_t(kRing) * kCardCols;

struct Bands {
    std::vector<unsigned char> rows;  /* five planes of kRing rows */
    std::vector<unsigned char> sharp; /* Y, M, C: kRing sharpened rows, row y in slot y mod 32 */
    std::size_t offset[kRing] = {};   /* row y in slot y mod 32: its offset in a plane of rows */
    bool same[kRing] = {};            /* row y is known equal to row y - 1 in all planes */
    bool sharpSame[kRing] = {};       /* sharpened row y is the one of row y - 1 */
    std::int64_t origin[kRing] = {};  /* the row whose slot holds sharpened row y */
    /* Column sums of the colour planes, each on a 64-byte boundary. */
    static constexpr std::size_t kSumsStride =
        (SharpenSumsLength(kCardCols) + 31) & ~std::size_t(31);
    alignas(64) std::int16_t sums[3][kSumsStride] = {};
    std::int64_t next = 0; /* next row to sharpen */

    const unsigned char *Row(int plane, std::int64_t y) const
    {
        return rows.data() + std::size_t(plane) * kRingPlane + offset[y % kRing];
    }
    /* Sharpened row y: the slot of the row it repeats (origin), else its own. */
    unsigned char *Sharp(int plane, std::int64_t y) { return Slot(plane, origin[y % kRing]); }
    unsigned char *Slot(int plane, std::int64_t y)
    {
        return sharp.data() + std::size_t(plane) * kRingPlane + std::size_t(y % kRing) * kCardCols;
    }
};

/*
 * 'SharpenRowsUpTo()' - Sharpen the colour planes' rows [bands.next, end):
 * the 5 x 5 filter of the whole plane, two rows of border on each side
 * copied.  A row whose five rows around it and the one above are all
 * equal takes the result of the row above.
 */

void SharpenRowsUpTo(Bands &bands, std::int64_t end)
{
    /* Rows that only move the sums and work out the row wait here, to go in one call a plane. */
    SharpenRowRefs pending[3][kRing];
    int count = 0;
    auto flush = [&] {
        for (int p = 0; p < 3 && count; p++)
            SharpenRowsMoved(bands.sums[p], pending[p], count, kCardCols);
        count = 0;
    };
    for (std::int64_t y = bands.next; y < end; y++) {
        const bool border = y < 2 || y >= kCardRows - 2;
        bool repeat = !border && y > 2;
        for (std::int64_t i = y - 2; repeat && i <= y + 2; i++)
            repeat = bands.same[i % kRing];
        bands.sharpSame[y % kRing] = repeat;
        /*
         * A repeated row shares the slot of the row it repeats, as long as
         * that one is fewer than 16 rows back: the rows worked out in one go
         * (at most 16) then never write over a slot that one of them shares.
         */
        const std::int64_t from = repeat ? bands.origin[(y - 1) % kRing] : y;
        const bool share = repeat && y - from < 16;
        bands.origin[y % kRing] = share ? from : y;
        if (share) continue;
        if (!border && !repeat && y > 2) {
            for (int p = 0; p < 3; p++)
                pending[p][count] = {bands.Row(p, y + 2), bands.Row(p, y - 3), bands.Row(p, y),
                                     bands.Slot(p, y)};
            count++;
            continue;
        }
        flush(); /* what follows may read their rows */
        for (int p = 0; p < 3; p++) {
            unsigned char *out = bands.Slot(p, y);
            if (border) {
                memcpy(out, bands.Row(p, y), kCardCols);
                continue;
            }
            if (repeat) {
                memcpy(out, bands.Slot(p, from), kCardCols);
                continue;
            }
            std::int16_t *cs = bands.sums[p];
            if (y == 2) {
                const unsigned char *first[5] = {bands.Row(p, 0), bands.Row(p, 1), bands.Row(p, 2),
                                                 bands.Row(p, 3), bands.Row(p, 4)};
                SharpenSumsStart(cs, first, kCardCols);
            }
            SharpenRowMoved(cs, bands.Row(p, y + 2), nullptr, bands.Row(p, y), out, kCardCols,
                            false);
        }
    }
    flush();
}

} // namespace

/*
 * 'StreamSharpened()' - Rows [y0, y1) of the sharpened colour planes to
 * the side image, a run of rows held in consecutive slots at a time.
 */

static void StreamSharpened(const KernelTable &k, Bands &bands, std::int64_t y0, std::int64_t y1,
                            unsigned char *side)
{
    while (y0 < y1) {
        /* A run of rows in their own consecutive slots goes in one piece. */
        std::int64_t n = 1;
        while (y0 + n < y1 && (y0 + n) % kRing != 0 && bands.origin[y0 % kRing] == y0 &&
               bands.origin[(y0 + n) % kRing] == y0 + n)
            n++;
        for (int p = 0; p < 3; p++)
            k.streamRows(side + std::size_t(p) * kPlaneSize + std::size_t(y0) * kCardCols,
                         bands.Sharp(p, y0), std::size_t(n) * kCardCols);
        y0 += n;
    }
}

/*
 * 'PackRows()' - Rows [y0, y1) of the colour planes, as they are sent,
 * packed into their place in the packed data: sharpened or as captured,
 * with the black row laid in for composite black.  A row known equal to
 * the one above (with its black row) copies that one's packed bytes; rows
 * held one after the other in the bands are packed in one run.
 */

static void PackRows(Bands &bands, std::int64_t y0, std::int64_t y1, const CaptureFused &fused)
{
    const bool sharp = fused.sharpen;
    const std::size_t rowBytes = std::size_t(kCardCols / 8) * std::size_t(fused.bits);
    const bool *sameRows = sharp ? bands.sharpSame : bands.same;
    auto same = [&](std::int64_t y) { return y > 0 && sameRows[std::size_t(y) % kRing]; };
    auto source = [&](int p, std::int64_t y) {
        return sharp ? bands.Sharp(p, y) : bands.Row(p, y);
    };
    auto black = [&](std::int64_t y) { return fused.composite ? bands.Row(kPlaneK, y) : nullptr; };
    for (std::int64_t y = y0; y < y1;) {
        if (same(y)) {
            for (int p = 0; p < 3; p++) {
                unsigned char *dst = fused.packed[p] + std::size_t(y) * rowBytes;
                memcpy(dst, dst - rowBytes, rowBytes);
            }
            y++;
            continue;
        }
        /*
         * Rows whose sources follow one another in their buffers pack as
         * one run (the three planes lie alike in the bands).
         */
        std::int64_t n = 1;
        const std::ptrdiff_t step = kCardCols;
        while (y + n < y1 && !same(y + n) && source(0, y + n) == source(0, y) + n * step &&
               (!fused.composite || black(y + n) == black(y) + n * step))
            n++;
        for (int p = 0; p < 3; p++)
            PackDots(source(p, y), black(y), fused.packed[p] + std::size_t(y) * rowBytes,
                     int(n) * kCardCols, fused.bits);
        y += n;
    }
}

/*
 * 'RunsOf()' - The runs of equal lines of a tile.
 */

static LineRuns RunsOf(const LandscapeTile &tile)
{
    LineRuns runs{};
    for (int j = 0; j < tile.lines; j++)
        if (j == 0 || tile.rgb[j] != tile.rgb[j - 1] || tile.count[j] != tile.count[j - 1])
            runs.start[runs.count++] = static_cast<short>(j);
    runs.start[runs.count] = static_cast<short>(tile.lines);
    return runs;
}

/*
 * 'CaptureBanded()' - A tile of the card's whole width, band by band: each
 * band's rows are put together in the cache and streamed to the side
 * image, so its cache lines are written once and never read first.  With
 * fused.sharpen, the colour planes are sharpened from the bands on their
 * way, and with fused.bits the rows are packed as they are finished.
 */

static void CaptureBanded(const KernelTable &k, const CaptureGroup *group, int groups,
                          std::int64_t rows, std::int64_t *last, unsigned char *side,
                          const CaptureFused *fused, const LandscapeTile &tile)
{
    const bool sharpen = fused && fused->sharpen;
    const bool pack = fused && fused->bits >= 5 && fused->bits <= 7 && fused->packed[0] &&
                      fused->packed[1] && fused->packed[2];
    Bands bands;
    bands.rows.resize(5 * kRingPlane);
    const LineRuns runs = RunsOf(tile);
    if (sharpen) bands.sharp.resize(3 * kRingPlane);
    /* First plane streamed straight from the band; with planesLater, none at all. */
    const int streamed = fused && fused->planesLater ? 5 : sharpen ? 3 : 0;
    const bool streamSharp = sharpen && !fused->planesLater;
    for (std::int64_t r = 0; r < rows; r += 16) {
        const int n = int(std::min<std::int64_t>(16, rows - r));
        const std::int64_t r16 = n == 16 || r < 16 ? r : rows - 16;
        unsigned char *half = bands.rows.data() + std::size_t((r / 16) % 2) * 16 * kCardCols;
        /* Without the side image's planes, nothing reads the grey plane. */
        const CaptureOut out{half, kRingPlane, r16, !(fused && fused->planesLater)};
        const bool oneColour = n == 16 && k.oneColourBand(tile, runs, r, out, last);
        if (oneColour) {
            unsigned char twice[2 * kCardCols];
            for (int p = streamed; p < 5; p++) {
                memcpy(twice, At(out, p, r), kCardCols);
                memcpy(twice + kCardCols, At(out, p, r), kCardCols);
                k.streamRepeated(side + std::size_t(p) * kPlaneSize + r * kCardCols, twice,
                                 kCardCols, 16);
            }
        } else {
            for (int g = 0; g < groups; g++)
                BlockOfGroup(k, group[g], r, n, r16, out, last + g * kGroupLines);
            for (int p = streamed; p < 5; p++)
                k.streamRows(side + std::size_t(p) * kPlaneSize + r * kCardCols, At(out, p, r),
                             std::size_t(n) * kCardCols);
        }
        for (std::int64_t y = r; y < r + n; y++) {
            bands.offset[y % kRing] = std::size_t((oneColour ? r : y) - r16) * kCardCols +
                                      std::size_t(half - bands.rows.data());
            bands.same[y % kRing] = oneColour && y > r;
        }
        if (sharpen) {
            /* Row y needs the rows up to y + 2; the last band finishes the plane. */
            const std::int64_t end = r + n >= rows ? rows : r + n - 2;
            const std::int64_t from = bands.next;
            SharpenRowsUpTo(bands, end);
            bands.next = end;
            if (streamSharp) StreamSharpened(k, bands, from, end, side);
            if (pack) PackRows(bands, from, end, *fused);
        } else if (pack) {
            PackRows(bands, r, r + n, *fused);
        }
    }
    k.streamDone();
}

/*
 * 'CaptureLandscapeTile()' - Separate and place the tile's lines, 16 rows
 * at a time for all its lines, in groups of 32 lines: dot by dot for the
 * plain variant, through 16 x 16 transposes for the SIMD ones.
 */

bool CaptureLandscapeTile(const LandscapeTile &tile, std::int64_t rows, unsigned char *side,
                          const CaptureFused &fused)
{
    rows = std::clamp<std::int64_t>(rows, 0, kCardRows);
    if (tile.lines <= 0 || tile.lines > kTileLines || tile.first < 0 ||
        tile.first + tile.lines > kCardCols)
        return false;
    /* The groups of 32 lines, and each line's latest non-black pixel. */
    CaptureGroup group[(kTileLines + kGroupLines - 1) / kGroupLines];
    int groups = 0;
    for (int j0 = 0; j0 < tile.lines; j0 += kGroupLines, groups++)
        group[groups] = CaptureGroup{tile.first + j0, std::min(kGroupLines, tile.lines - j0),
                                     tile.rgb + j0, tile.count + j0};
    std::int64_t last[kTileLines];
    for (int j = 0; j < kTileLines; j++)
        last[j] = -1;
    const KernelTable &k = Kernels();
    /* A tile of the card's whole width fills whole rows; one of the whole card fuses the steps. */
    if (tile.first == 0 && tile.lines == kCardCols) {
        const bool card = rows == kCardRows;
        CaptureBanded(k, group, groups, rows, last, side, card ? &fused : nullptr, tile);
        return card;
    }
    /* A narrower tile writes straight into the side image. */
    const CaptureOut out{side, std::size_t(kPlaneSize), 0, true};
    for (std::int64_t r = 0; r < rows; r += 16) {
        const int n = int(std::min<std::int64_t>(16, rows - r));
        const std::int64_t r16 = n == 16 || r < 16 ? r : rows - 16;
        for (int g = 0; g < groups; g++)
            BlockOfGroup(k, group[g], r, n, r16, out, last + g * kGroupLines);
    }
    return false;
}

/*
 * 'LandscapeTileLines()' - Lines of a landscape page held at once.
 */

int LandscapeTileLines(std::uint32_t bytesPerLine)
{
    if (bytesPerLine <= 4096) return kTileLines;
    return bytesPerLine <= 16384 ? 64 : 1;
}

/*
 * 'CaptureLandscape()' - Place the window lines of a landscape page as
 * they come, a tile at a time, and blank what they do not cover.  A line
 * equal to the one held before it in the tile is not held again: the tile
 * points at that one.  A flat design's page then takes a few lines of the
 * buffer, which stay in the cache, and the capture knows the runs of equal
 * lines.
 */

bool CaptureLandscape(const CapturePlan &plan, const LandscapeInput &in, unsigned char *side,
                      const CaptureFused &fused)
{
    const std::size_t bpl = in.bytesPerLine;
    const int tileLines = LandscapeTileLines(in.bytesPerLine);
    const std::int64_t rows = std::clamp<std::int64_t>(plan.x1 - plan.x0 + 1, 0, kCardRows);
    const std::int64_t last =
        std::min<std::int64_t>(plan.x1, std::int64_t(in.bytesPerLine / 3) - 1);
    const std::int64_t count = std::max<std::int64_t>(0, last - plan.x0 + 1);
    bool fusedDone = false;
    LandscapeTile tile;
    /* The tile's lines so far: captured, and the card's own kept for later or placed after all. */
    auto place = [&] {
        fusedDone = CaptureLandscapeTile(tile, rows, side, fused);
        if (!fusedDone || !fused.planesLater) return;
        if (in.kept) {
            *in.kept = tile;
            return;
        }
        CaptureFused again;
        again.sharpen = fused.sharpen;
        CaptureLandscapeTile(tile, rows, side, again);
    };
    int used = 0; /* lines of the buffer that the tile holds */
    const unsigned char *previous = nullptr;
    for (std::int64_t k = 0; k < plan.window; k++) {
        unsigned char *room = in.buffer ? in.buffer + bpl * std::size_t(used) : nullptr;
        const unsigned char *line = in.read(in.context, room);
        if (k < plan.placed) {
            const int j = tile.lines++;
            const unsigned char *held = line;
            if (line && previous && !memcmp(line, previous, bpl)) {
                held = previous;
            } else if (line) {
                previous = line;
                if (line == room) used++;
            }
            tile.rgb[j] = line && count > 0 ? held + 3 * plan.x0 : nullptr;
            tile.count[j] = line ? count : 0;
            if (tile.lines == tileLines) {
                place();
                tile.first += tile.lines;
                tile.lines = 0;
                used = 0;
                previous = nullptr;
            }
        }
        if (!line) break;
    }
    if (tile.lines) place();
    /* Columns of the lines never reached, and the rows past the window. */
    ClearSideRect(side, 0, rows, 0, kCardCols - (tile.first + tile.lines));
    ClearSideRect(side, rows, kCardRows, 0, kCardCols);
    return fusedDone;
}

namespace
{

/* Lines held one after the other in memory, as CaptureLandscape reads them. */
struct HeldLines {
    const unsigned char *next;
    std::size_t bytesPerLine;
    std::int64_t left;
};

const unsigned char *NextHeldLine(void *context, unsigned char *)
{
    HeldLines &held = *static_cast<HeldLines *>(context);
    if (held.left <= 0) return nullptr;
    const unsigned char *line = held.next;
    held.next += held.bytesPerLine;
    held.left--;
    return line;
}

} // namespace

/*
 * 'CaptureLandscapeLines()' - Place the window lines of a page held in
 * memory, through the filter's own loop.
 */

bool CaptureLandscapeLines(const CapturePlan &plan, const unsigned char *lines,
                           std::uint32_t bytesPerLine, std::int64_t count, unsigned char *side,
                           const CaptureFused &fused)
{
    HeldLines held{lines, bytesPerLine, count};
    LandscapeInput in;
    in.bytesPerLine = bytesPerLine;
    in.read = NextHeldLine;
    in.context = &held;
    return CaptureLandscape(plan, in, side, fused);
}

/* ---- The plain variants ---- */

namespace
{

/*
 * 'CaptureSpanPlain()' - CaptureSpan pixel by pixel.
 */

void CaptureSpanPlain(const unsigned char *rgb, std::int64_t count, unsigned char *dst,
                      std::ptrdiff_t planeStride, bool fromRight)
{
    unsigned char carried[3] = {0, 0, 0};
    if (!fromRight)
        for (std::int64_t i = 0; i < count; i++)
            CapturePixel(rgb + 3 * i, dst, planeStride, i, carried);
    else
        for (std::int64_t j = count - 1; j >= 0; j--)
            CapturePixel(rgb + 3 * j, dst, planeStride, j, carried);
}

/*
 * 'BlockPlain()' - Rows [r + fresh, r + 16) of a group, dot by dot.
 */

void BlockPlain(const CaptureGroup &group, std::int64_t r, int fresh, const CaptureOut &out,
                std::int64_t *last)
{
    TileBlock b;
    for (int j = 0; j < group.lines; j++)
        SeparateLineScalar(group, j, r + fresh, 16 - fresh, b, last[j], fresh);
    WriteBlockScalar(group, r, fresh, 16, b, out);
}

/* Whether the 16 pixels at px are one colour: each byte equals the one 3 bytes on. */
bool OneColourPlain(const unsigned char *px)
{
    return memcmp(px, px + 3, 45) == 0;
}

bool OneColourBandPlain(const LandscapeTile &tile, const LineRuns &runs, std::int64_t r,
                        const CaptureOut &out, std::int64_t *last)
{
    return OneColourBandWith(tile, runs, r, out, last, OneColourPlain);
}

void StreamRowsPlain(unsigned char *dst, const unsigned char *src, std::size_t n)
{
    memcpy(dst, src, n);
}

void StreamRepeatedPlain(unsigned char *dst, const unsigned char *twice, std::size_t w,
                         std::size_t rows)
{
    for (std::size_t i = 0; i < rows; i++)
        memcpy(dst + i * w, twice, w);
}

/* Plain copies are ordinary stores: nothing to wait for. */
void StreamDonePlain() {}

} // namespace

void FillCapturePlain(KernelTable &t)
{
    t.captureSpan = CaptureSpanPlain;
    t.captureBlock = BlockPlain;
    t.oneColourBand = OneColourBandPlain;
    t.streamRows = StreamRowsPlain;
    t.streamRepeated = StreamRepeatedPlain;
    t.streamDone = StreamDonePlain;
}
