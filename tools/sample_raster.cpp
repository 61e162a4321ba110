/*
 * sample_raster.cpp - writes a sample two-sided card job as CUPS raster:
 * a colour front (gradient, colour blocks, a pure black bar and text-like
 * stripes) and a grey back, 1016 x 648 dots at 300 dpi, ribbon "ymcko".
 *
 * Usage: tovira-sample-raster FILE [PAGES] [--compressed]
 */

#include <cups/raster.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

static const unsigned kWidth = 1016, kHeight = 648;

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
    int fd = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        perror(argv[1]);
        return 1;
    }
    cups_raster_t *ras =
        cupsRasterOpen(fd, compressed ? CUPS_RASTER_WRITE_COMPRESSED : CUPS_RASTER_WRITE);
    cups_page_header2_t h;
    memset(&h, 0, sizeof h);
    h.cupsWidth = kWidth;
    h.cupsHeight = kHeight;
    h.cupsBitsPerColor = 8;
    h.cupsBitsPerPixel = 24;
    h.cupsBytesPerLine = kWidth * 3;
    h.cupsColorSpace = CUPS_CSPACE_RGB;
    h.cupsColorOrder = CUPS_ORDER_CHUNKED;
    h.HWResolution[0] = h.HWResolution[1] = 300;
    h.PageSize[0] = 243;
    h.PageSize[1] = 153;
    h.NumCopies = 1;
    h.Duplex = CUPS_TRUE;
    strcpy(h.MediaColor, "ymcko");
    std::vector<unsigned char> line(h.cupsBytesPerLine);
    for (int page = 0; page < pages; page++) {
        cupsRasterWriteHeader2(ras, &h);
        for (unsigned y = 0; y < kHeight; y++) {
            for (unsigned x = 0; x < kWidth; x++)
                (page % 2 == 0 ? FrontPixel : BackPixel)(x, y, &line[3 * x]);
            cupsRasterWritePixels(ras, line.data(), h.cupsBytesPerLine);
        }
    }
    cupsRasterClose(ras);
    close(fd);
    return 0;
}
