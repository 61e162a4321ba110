/*
 * TovPageCapture.cpp - the page of the raster stream captured into a
 * side's image, and the sharpening of its colour planes: the job's part of
 * the capture (reading lines, logs, options); the pixel work is done by the
 * imaging kernels.
 */

#include "TovCapture.h"
#include "TovHeader.h"
#include "TovImaging.h"
#include "TovLog.h"
#include "TovSharpen.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace
{

/* Reads the page's lines; once a read fails the stream has ended and no more is read. */
struct PageReader {
    cups_raster_t *ras;
    std::uint32_t bytesPerLine;
    bool ended = false;

    /* One line into line; true when the read was good. */
    bool Read(unsigned char *line)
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

/* A window line read into room for the landscape capture; null once the stream has ended. */
const unsigned char *ReadWindowLine(void *reader, unsigned char *room)
{
    return static_cast<PageReader *>(reader)->Read(room) ? room : nullptr;
}

} // namespace

/*
 * 'CapturePage()' - Read all the page's lines and place its window.  The
 * lines are read straight into the buffer they are placed from, a tile of
 * them at a time for a landscape page; what the window does not cover is
 * blanked afterwards, so every dot is written once.  The result tells
 * whether the capture did what fused asks for.
 */

static bool CapturePage(Job &job, Side &side, const CapturePlan &plan, cups_raster_t *ras,
                        std::uint32_t bytesPerLine, const DiscardLog &log,
                        const CaptureFused &fused)
{
    /* The landscape capture's tiles of lines (at most 2.6 MB), or one portrait line. */
    const int tileLines = plan.landscape ? LandscapeTileLines(bytesPerLine) : 1;
    const std::size_t bpl = bytesPerLine;
    /* One line more than the tile: the lines read and dropped after the window go there. */
    auto *buffer = static_cast<unsigned char *>(malloc(bpl ? bpl * std::size_t(tileLines + 1) : 1));
    unsigned char *scratch = buffer + bpl * std::size_t(tileLines);
    unsigned char *planes = side.PlanesToOverwrite();
    if (!buffer) {
        fatal(job, "ShareRVBtoMem fail to book memory: size requested %d bytes... \n",
              int(bytesPerLine));
        return false;
    }
    bool done = false;

    PageReader reader{ras, bytesPerLine};
    for (std::int64_t i = 0; i < plan.skipFirst && !reader.ended; i++)
        reader.Read(buffer);
    for (std::int64_t i = 0; i < plan.before && !reader.ended; i++)
        if (!reader.Read(buffer) && log.before) debug("%s", log.before);

    bool keep = false; /* the lines are kept, the planes left for later */
    if (plan.landscape) {
        /* The lines are read into the buffer as the capture asks for them. */
        LandscapeTile tile;
        LandscapeInput in;
        in.bytesPerLine = bytesPerLine;
        in.read = ReadWindowLine;
        in.context = &reader;
        in.buffer = buffer;
        in.kept = &tile;
        done = CaptureLandscape(plan, in, planes, fused);
        if (done && fused.planesLater) {
            /* The whole card: its lines are kept, the planes owed. */
            side.KeepLines(buffer, tile, fused.sharpen);
            keep = true;
        }
    } else {
        std::int64_t k = 0;
        for (; k < plan.window && !reader.ended; k++) {
            const bool good = reader.Read(buffer);
            CapturePortraitRow(plan, k, good ? buffer : nullptr, bytesPerLine, planes);
        }
        ClearSideRect(planes, std::min<std::int64_t>(k, plan.placed), kCardRows, 0, kCardCols);
    }

    const std::int64_t after = plan.height - plan.skipFirst - plan.before - plan.window;
    for (std::int64_t i = 0; i < after && !reader.ended; i++)
        if (!reader.Read(scratch) && log.after) debug("%s", log.after);

    if (!keep) free(buffer);
    return done;
}

/*
 * 'ShareRVBtoMem()' - Capture a page of the card's pixel count; a page
 * wider than tall is turned unless the job asks for portrait.
 */

bool ShareRVBtoMem(Job &job, Side &side, int height, int width, int bytesPerLine,
                   cups_raster_t *ras, const CaptureFused &fused)
{
    const auto h = static_cast<std::uint32_t>(height);
    const auto w = static_cast<std::uint32_t>(width);
    const bool landscape = h < w && job.options.cOrientation != 1;
    info(landscape ? "Landscape" : "Portrait");
    /*
     * For the card's shape the window is the whole page.  A page of the same
     * pixel count but another shape is cropped to a centred window as well.
     */
    return CapturePage(job, side, CapturePlanFor(landscape, w, h), ras,
                       static_cast<std::uint32_t>(bytesPerLine), DiscardLog{nullptr, nullptr},
                       fused);
}

/*
 * 'ShareRVBtoMemWindow()' - Capture a page of any other size: a window of
 * the card's size centred on the page, turned unless the page is portrait.
 */

bool ShareRVBtoMemWindow(Job &job, Side &side, int height, int width, int bytesPerLine,
                         cups_raster_t *ras, const cups_page_header2_t &header,
                         const CaptureFused &fused)
{
    const int orientation = HeaderInt(header.Orientation);
    const bool landscape = orientation != 1 && orientation != 3 && job.options.cOrientation != 1;
    info(landscape ? "Landscape" : "Portrait");
    const DiscardLog log = landscape ? DiscardLog{"erreur ", "erreur "}
                                     : DiscardLog{nullptr, "Erreur de lecture line CUPS15"};
    return CapturePage(job, side,
                       CapturePlanFor(landscape, static_cast<std::uint32_t>(width),
                                      static_cast<std::uint32_t>(height)),
                       ras, static_cast<std::uint32_t>(bytesPerLine), log, fused);
}

/*
 * 'Sharpen()' - Sharpen one plane of the side image in place.  The work
 * area holds four result rows, not a whole plane: a row is written back
 * once no later row reads it.
 */

int Sharpen(Job &job, unsigned char *plane, int rowLength, int rows)
{
    const long long size = (long long)rowLength * rows;
    auto *lpDataOut = static_cast<unsigned char *>(malloc(SharpenWorkSize(rowLength)));
    if (!lpDataOut) {
        fatal(job, "Fail memory for lpDataOut : %d pixels ", int(size));
        return 1;
    }
    debug("lpDataOut: size demands %d pixels... ", int(size));

    SharpenInPlace(plane, rowLength, rows, lpDataOut);

    free(lpDataOut);
    debug("lpbDataOut Free memory");
    return 1;
}

/*
 * 'SharpenSide()' - Sharpen the colour planes; a page that filled the card
 * was sharpened on its way into the side image, and only the log of each
 * plane is left to write.
 */

void SharpenSide(Job &job, Side &side, bool inCapture)
{
    if (inCapture) {
        for (int p = 0; p < 3; p++) {
            debug("lpDataOut: size demands %d pixels... ", kPlaneSize);
            debug("lpbDataOut Free memory");
        }
        return;
    }
    unsigned char *planes = side.ChangedPlanes();
    for (int p = 0; p < 3; p++)
        Sharpen(job, planes + std::size_t(p) * kPlaneSize, kCardCols, kCardRows);
}

/*
 * 'CaptureSide()' - Capture the page into the side image; the result tells
 * whether the capture sharpened and packed it on the way.
 */

bool CaptureSide(Job &job, Side &side, cups_raster_t *ras, const cups_page_header2_t &header,
                 const SideSequence &sequence)
{
    const int height = HeaderInt(header.cupsHeight);
    const int width = HeaderInt(header.cupsWidth);
    const int bytesPerLine = HeaderInt(header.cupsBytesPerLine);
    const std::uint64_t pixels = std::uint64_t(header.cupsHeight) * header.cupsWidth;

    /* What the capture may do on the way: sharpen, and pack the blocks the side sends. */
    CaptureFused fused;
    fused.sharpen = job.options.Soften == "FALSE";
    side.PackingFor(sequence.colourBits, sequence.composite, fused, job.Other(side));
    /*
     * When the side's sequence sends nothing but the packed blocks, the side
     * image is written only if something reads it later (a copy sent with
     * another ribbon, say): its page's lines are kept for that.
     */
    fused.planesLater = fused.bits != 0 && !sequence.readsPlanes;
    const bool done =
        pixels == std::uint64_t(kPlaneSize)
            ? ShareRVBtoMem(job, side, height, width, bytesPerLine, ras, fused)
            : ShareRVBtoMemWindow(job, side, height, width, bytesPerLine, ras, header, fused);
    side.Captured(fused, done);
    return done;
}
