/*
 * TovPageCapture.cpp - the page of the raster stream captured into the
 * side image at lpMem, and the sharpening of its colour planes: the job's
 * part of the capture (reading lines, logs, options); the pixel work is
 * done by the imaging kernels.
 */

#include "TovCapture.h"
#include "TovGlobals.h"
#include "TovHeader.h"
#include "TovImaging.h"
#include "TovLog.h"
#include "TovSharpen.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace
{

/* Reads the page's lines; once a read fails the stream has ended and no more is read. */
struct PageReader {
    cups_raster_t *ras;
    unsigned char *line;
    std::uint32_t bytesPerLine;
    bool ended = false;

    /* One line into the buffer; true when the read was good. */
    bool Read()
    {
        if (ended) return false;
        if (cupsRasterReadPixels(ras, line, bytesPerLine) == bytesPerLine) return true;
        ended = true;
        return false;
    }
};

/* Log line of a discarded line that could not be read, or null for none. */
struct DiscardLog {
    const char *before;
    const char *after;
};

} // namespace

/*
 * 'CapturePage()' - Read all the page's lines and place its window.
 */

static void CapturePage(const CapturePlan &plan, cups_raster_t *ras, std::uint32_t bytesPerLine,
                        const DiscardLog &log)
{
    auto *line = static_cast<unsigned char *>(malloc(bytesPerLine ? bytesPerLine : 1));
    if (!line) {
        fatal("ShareRVBtoMem fail to book memory: size requested %d bytes... \n",
              int(bytesPerLine));
        return;
    }
    unsigned char *side = lpMem;
    ClearSideImage(side);

    PageReader reader{ras, line, bytesPerLine};
    for (std::int64_t i = 0; i < plan.skipFirst && !reader.ended; i++)
        reader.Read();
    for (std::int64_t i = 0; i < plan.before && !reader.ended; i++)
        if (!reader.Read() && log.before) debug("%s", log.before);

    if (plan.landscape) {
        static LandscapeStrip strip; /* 81 KB: kept off the stack */
        strip.first = 0;
        strip.lines = 0;
        for (std::int64_t k = 0; k < plan.window && !reader.ended; k++) {
            const bool good = reader.Read();
            if (k < plan.placed) {
                StripAddLine(plan, strip, good ? line : nullptr, bytesPerLine);
                if (strip.lines == kStripLines) StripFlush(plan, strip, side);
            }
        }
        StripFlush(plan, strip, side);
    } else {
        for (std::int64_t k = 0; k < plan.window && !reader.ended; k++)
            if (reader.Read()) CaptureLine(plan, k, line, bytesPerLine, side);
    }

    const std::int64_t after = plan.height - plan.skipFirst - plan.before - plan.window;
    for (std::int64_t i = 0; i < after && !reader.ended; i++)
        if (!reader.Read() && log.after) debug("%s", log.after);

    free(line);
}

/*
 * 'ShareRVBtoMem()' - Capture a page of the card's pixel count; a page
 * wider than tall is turned unless the job asks for portrait.
 */

void ShareRVBtoMem(int height, int width, int bytesPerLine, cups_raster_t *ras)
{
    const auto h = static_cast<std::uint32_t>(height);
    const auto w = static_cast<std::uint32_t>(width);
    const bool landscape = h < w && cOrientation != 1;
    info(landscape ? "Landscape" : "Portrait");
    /*
     * For the card's shape the window is the whole page.  A page of the same
     * pixel count but another shape is cropped to a centred window as well.
     */
    CapturePage(CapturePlanFor(landscape, w, h), ras, static_cast<std::uint32_t>(bytesPerLine),
                DiscardLog{nullptr, nullptr});
}

/*
 * 'ShareRVBtoMemWindow()' - Capture a page of any other size: a window of
 * the card's size centred on the page, turned unless the page is portrait.
 */

void ShareRVBtoMemWindow(int height, int width, int bytesPerLine, cups_raster_t *ras,
                         const cups_page_header2_t *header)
{
    const int orientation = HeaderInt(header->Orientation);
    const bool landscape = orientation != 1 && orientation != 3 && cOrientation != 1;
    info(landscape ? "Landscape" : "Portrait");
    const DiscardLog log = landscape ? DiscardLog{"erreur ", "erreur "}
                                     : DiscardLog{nullptr, "Erreur de lecture line CUPS15"};
    CapturePage(CapturePlanFor(landscape, static_cast<std::uint32_t>(width),
                               static_cast<std::uint32_t>(height)),
                ras, static_cast<std::uint32_t>(bytesPerLine), log);
}

/*
 * 'Sharpen()' - Sharpen one plane of the side image in place.
 */

int Sharpen(unsigned char *plane, int rowLength, int rows)
{
    const long long size = (long long)rowLength * rows;
    const std::size_t bytes = size > 0 ? std::size_t(size) : 0;
    auto *lpDataOut = static_cast<unsigned char *>(malloc(bytes ? bytes : 1));
    if (!lpDataOut) {
        fatal("Fail memory for lpDataOut : %d pixels ", int(size));
        return 1;
    }
    debug("lpDataOut: size demands %d pixels... ", int(size));

    SharpenPlane(plane, lpDataOut, rowLength, rows);
    memcpy(plane, lpDataOut, bytes);

    free(lpDataOut);
    debug("lpbDataOut Free memory");
    return 1;
}
