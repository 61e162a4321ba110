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
 * A strip of consecutive landscape window lines, kept line by line and
 * written to the side image a block of columns at a time (writing each
 * line down its column directly touches a new cache line for every dot).
 */
inline constexpr int kStripLines = 32;
struct LandscapeStrip {
    std::int64_t first = 0; /* window line of strip line 0 */
    int lines = 0;          /* lines held */
    unsigned char dots[kSidePlanes][kStripLines][kCardRows];
};

/* Adds the next window line to the strip; a null line is a line that was not read. */
void StripAddLine(const CapturePlan &plan, LandscapeStrip &strip, const unsigned char *line,
                  std::uint32_t bytesPerLine);

/* Writes the strip's lines into their columns of the side image and empties it. */
void StripFlush(const CapturePlan &plan, LandscapeStrip &strip, unsigned char *side);
