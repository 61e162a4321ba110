/*
 * TovImagingStubs.cpp - placeholders until the imaging is in place.
 */

#include "TovImaging.h"
#include "../TovGlobals.h"

#include "../TovLog.h"

#include <csignal>
#include <vector>

// Every line overwrites the one before in a single buffer; the reads serve to move the stream
// forward by height lines.
void ShareRVBtoMem(int height, int /*width*/, int bytesPerLine, cups_raster_t *ras)
{
    // A negative bytesPerLine would convert to a huge unsigned size, so zero and below get one
    // byte.
    std::vector<unsigned char> line(bytesPerLine > 0 ? bytesPerLine : 1);
    for (int y = 0; y < height; y++)
        cupsRasterReadPixels(ras, line.data(), bytesPerLine);
}

void ShareRVBtoMemWindow(int height, int width, int bytesPerLine, cups_raster_t *ras,
                         const cups_page_header2_t *)
{
    ShareRVBtoMem(height, width, bytesPerLine, ras);
}

int Sharpen(unsigned char *, int, int) { return 1; }

void StartPage(ppd_file_t *, cups_page_header2_t *, cups_raster_t *)
{
    // From this call on, SIGTERM runs CancelJob.
    signal(SIGTERM, CancelJob);
    info("StartPage()");
}
