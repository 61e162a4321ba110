/*
 * TovCapture.h - page capture: one raster page of 24-bit RGB into the five
 * planes of a side image (yellow, magenta, cyan, black, grey).
 *
 * The placement of a page is worked out once (CapturePlanFor) and the
 * pixels of each line are then placed by one pure kernel (CaptureRun), so
 * that the tests and the benchmarks can drive both without a raster stream.
 */

#pragma once

#include <TovCard.h>

#include <cstddef>
#include <cstdint>

/* Where the lines and pixels of one page go in the side image. */
struct CapturePlan {
    bool landscape = false;     /* lines fill columns 647 down, pixels fill rows */
    std::int64_t height = 0;    /* lines of the page, all of them are read */
    std::int64_t skipFirst = 0; /* leading line dropped to make the height even */
    std::int64_t before = 0;    /* lines discarded above the window */
    std::int64_t window = 0;    /* lines of the window; the first `placed` ones are placed */
    std::int64_t placed = 0;    /* window lines that land on the card */
    std::int64_t x0 = 0;        /* first pixel of the window in a line */
    std::int64_t x1 = -1;       /* last pixel of the window that lands on the card */
    std::int64_t xEnd = -1;     /* last pixel of the window (portrait: lands in column 647) */
};

/*
 * The window placement of a page of width x height pixels: centred crop of
 * the card's size, placed against row 0 and column 647.  Sizes are the
 * header's unsigned values.
 */
CapturePlan CapturePlanFor(bool landscape, std::uint32_t width, std::uint32_t height);

/* Sets the side image to blank: planes 0 to 3 to 0, the grey plane to 255. */
void ClearSideImage(unsigned char *side);

/*
 * Places count pixels of one raster line in scan order.  rgb points at the
 * first pixel scanned and moves by rgbStep bytes (3 or -3); the dots start
 * at index dot of each plane and move by dotStep; plane n starts at
 * dst + n * planeStride.  The line starts without a carried colour: a pure
 * black pixel takes the colour of the last non-black pixel scanned before it
 * in the same line.
 */
void CaptureRun(const unsigned char *rgb, std::ptrdiff_t rgbStep, std::int64_t count,
                unsigned char *dst, std::ptrdiff_t planeStride, std::ptrdiff_t dot,
                std::ptrdiff_t dotStep);

/*
 * The same for count pixels that land on consecutive dots in pixel order:
 * rgb is the first pixel and dst its dot (plane 0).  The scan, which the
 * carried colour follows, runs from the first pixel up, or with fromRight
 * from the last one down.
 */
void CaptureSpan(const unsigned char *rgb, std::int64_t count, unsigned char *dst,
                 std::ptrdiff_t planeStride, bool fromRight);

/*
 * Places window line k (0 for the first window line) of the plan straight
 * into the side image, from a line buffer of bytesPerLine bytes; pixels
 * beyond the buffer are not placed.
 */
void CaptureLine(const CapturePlan &plan, std::int64_t k, const unsigned char *line,
                 std::uint32_t bytesPerLine, unsigned char *side);

/*
 * Places portrait window line k of the plan into row k and blanks the rest
 * of the row; a null line (not read) leaves the whole row blank.
 */
void CapturePortraitRow(const CapturePlan &plan, std::int64_t k, const unsigned char *line,
                        std::uint32_t bytesPerLine, unsigned char *side);

/* Blanks rows [r0, r1) x columns [c0, c1) of every plane (clipped to the card). */
void ClearSideRect(unsigned char *side, std::int64_t r0, std::int64_t r1, std::int64_t c0,
                   std::int64_t c1);

/*
 * A tile of consecutive landscape window lines, placed together: the
 * columns of a tile are written 16 rows at a time, each row as one run of
 * the tile's width, instead of one dot per cache line as a single line
 * written down its column would.  A tile of all 648 lines of the card fills
 * whole rows: they are assembled 16 at a time in a band that stays in the
 * cache and streamed to the side image (its lines written once, never read).
 */
inline constexpr int kTileLines = 648;
inline constexpr int kGroupLines = 32; /* lines transposed together */
struct LandscapeTile {
    std::int64_t first = 0; /* window line of tile line 0: it fills column 647 - first */
    int lines = 0;          /* lines held, at most kTileLines */
    const unsigned char *rgb[kTileLines] = {}; /* pixel x0 of each line, or null: not read */
    std::int64_t count[kTileLines] = {};       /* pixels of each line in its buffer */
};

/*
 * The later steps that the capture of a page filling the card does on the
 * way, while the rows are in the cache: sharpening of Y, M and C (as
 * SharpenInPlace does it afterwards), and packing of the three planes at
 * `bits` bits as ReduceColor packs them (0: not packed), with the black
 * plane laid into them first (as ReduceColorComposite) when composite is
 * set.  The side image itself gets the planes without the black laid in;
 * with planesLater it gets nothing at all (a caller that keeps the lines
 * captures them again, without planesLater, when the planes are needed).
 */
struct CaptureFused {
    bool sharpen = false;
    int bits = 0;
    bool composite = false;
    unsigned char *packed[3] = {}; /* the packed data of Y, M and C */
    bool planesLater = false;
};

/*
 * Places the tile's lines in their columns over rows [0, rows): line j's
 * pixel i lands on row i of column 647 - (first + j), scanned from pixel 0
 * up; rows past a line's count (and every row of a line not read) are
 * blank.  Nothing is read past a line's count pixels.
 *
 * A tile that fills the whole card (all 648 lines, 1016 rows) also does
 * what fused asks for, and the result is true; any other tile is only
 * placed, and the result is false.
 */
bool CaptureLandscapeTile(const LandscapeTile &tile, std::int64_t rows, unsigned char *side,
                          const CaptureFused &fused = {});

/*
 * Window lines of a landscape page held in one tile: the whole window for
 * lines up to 4 KB (a card line is 3048 bytes), so that it is placed in
 * whole rows; 64 for lines up to 16 KB; longer ones one at a time.
 */
int LandscapeTileLines(std::uint32_t bytesPerLine);

/*
 * Where the capture of a landscape page takes its window lines from.
 * read(context, room) gives the next window line, read into room (a line
 * of buffer) or held elsewhere, or null when it cannot be read: the page
 * then ends there, that line blank.  With planesLater, the capture of a
 * page that fills the card copies the card's tile to kept (its lines point
 * where read put them), for the caller to capture the planes from it when
 * they are needed; without kept, the planes are captured at once after all.
 */
struct LandscapeInput {
    std::uint32_t bytesPerLine = 0;
    const unsigned char *(*read)(void *context, unsigned char *room) = nullptr;
    void *context = nullptr;
    unsigned char *buffer = nullptr; /* LandscapeTileLines lines; null if read never uses room */
    LandscapeTile *kept = nullptr;
};

/*
 * Captures the window lines of a landscape page (the plan's window, one
 * line after the other) a tile at a time, then blanks the dots they do not
 * cover.  A line equal to the one before it in the tile is held once.
 * fused and the result as for CaptureLandscapeTile.  The filter captures
 * its raster pages this way, and so do CaptureLandscapeLines, the tests and
 * the benchmarks.
 */
bool CaptureLandscape(const CapturePlan &plan, const LandscapeInput &in, unsigned char *side,
                      const CaptureFused &fused = {});

/*
 * CaptureLandscape of count window lines held one after the other in
 * memory (bytesPerLine bytes each, window line 0 first); past them the
 * page ends as a stream cut short does.
 */
bool CaptureLandscapeLines(const CapturePlan &plan, const unsigned char *lines,
                           std::uint32_t bytesPerLine, std::int64_t count, unsigned char *side,
                           const CaptureFused &fused = {});
