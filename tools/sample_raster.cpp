/*
 * sample_raster.cpp - writes a sample two-sided card job as CUPS raster:
 * a colour front (gradient, colour blocks, a pure black bar and text-like
 * stripes) and a grey back, 1016 x 648 dots at 300 dpi, ribbon "ymcko".
 *
 * Usage: tovira-sample-raster FILE [PAGES] [--compressed]
 */

#include "TovRasterWriter.h"
#include <TovCard.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

/* A landscape card page: its lines run along the card. */
static const unsigned kWidth = kCardRows, kHeight = kCardCols;

/*
 * 'FrontPixel()' - Colour of the front at (x, y).
 */

static void FrontPixel(unsigned x, unsigned y, unsigned char *p)
{
    p[0] = static_cast<unsigned char>(255 * x / kWidth);
    p[1] = static_cast<unsigned char>(255 * y / kHeight);
    p[2] = static_cast<unsigned char>(255 - 255 * (x + y) / (kWidth + kHeight));
    if (x >= 60 && x < 360 && y >= 60 && y < 260) { /* red, green, blue blocks */
        unsigned band = (x - 60) / 100;
        p[0] = band == 0 ? 255 : 0;
        p[1] = band == 1 ? 255 : 0;
        p[2] = band == 2 ? 255 : 0;
    }
    if (x >= 60 && x < 956 && y >= 500 && y < 560) /* pure black bar */
        p[0] = p[1] = p[2] = 0;
    if (x >= 420 && x < 956 && y >= 80 && y < 240 && (y / 12) % 2 == 0 && (x / 7) % 3 != 0)
        p[0] = p[1] = p[2] = 0; /* text-like stripes */
}

/*
 * 'BackPixel()' - Grey of the back at (x, y).
 */

static void BackPixel(unsigned x, unsigned y, unsigned char *p)
{
    unsigned char g = static_cast<unsigned char>(255 - 200 * x / kWidth);
    if (y >= 300 && y < 340) g = 0;
    p[0] = p[1] = p[2] = g;
}

int main(int argc, char *argv[])
{
    if (argc < 2) {
        fprintf(stderr, "Usage: tovira-sample-raster FILE [PAGES] [--compressed]\n");
        return 1;
    }
    int pages = argc > 2 ? atoi(argv[2]) : 2;
    bool compressed = argc > 3 && strcmp(argv[3], "--compressed") == 0;
    RasterWriter raster;
    if (!raster.Open(argv[1], compressed ? CUPS_RASTER_WRITE_COMPRESSED : CUPS_RASTER_WRITE)) {
        fprintf(stderr, "tovira-sample-raster: %s\n", raster.Error().c_str());
        return 1;
    }
    const cups_page_header2_t h = RgbPageHeader({.width = kWidth,
                                                 .height = kHeight,
                                                 .pageWidth = kCr80LongEdge,
                                                 .pageHeight = kCr80ShortEdge,
                                                 .duplex = true});
    std::vector<unsigned char> line(h.cupsBytesPerLine);
    bool ok = true;
    for (int page = 0; ok && page < pages; page++) {
        ok = raster.WriteHeader(h);
        for (unsigned y = 0; ok && y < kHeight; y++) {
            for (unsigned x = 0; x < kWidth; x++)
                (page % 2 == 0 ? FrontPixel : BackPixel)(x, y, &line[3 * x]);
            ok = raster.WritePixels(line.data(), line.size());
        }
    }
    if (!ok || !raster.Close()) {
        fprintf(stderr, "tovira-sample-raster: %s\n", raster.Error().c_str());
        return 1;
    }
    return 0;
}
