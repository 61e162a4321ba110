/*
 * MakeJob.cpp - writes a benchmark job of 1016 x 648 pixel card pages on
 * the "ymcko" ribbon, in a compressed raster file, and a PPD for it.  The
 * pages are photo-like (smooth colour fields with grain and pure black
 * bars), the same without grain and in fewer tones ("smooth", which compresses
 * better), or a
 * flat-colour card design (a white card with a colour band,
 * coloured boxes, a photo frame and black text blocks), which compresses
 * far better, as real card designs do.
 *
 * Usage: tov_make_job raster-file ppd-file pages [photo|smooth|flat]
 */

#include "BenchPages.h"
#include "TovRasterWriter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

/*
 * 'PhotoPage()' - One page's pixels; each page has its own phase.
 */

static void PhotoPage(std::vector<unsigned char> &px, int width, int height, int seed, bool grain)
{
    std::mt19937 rng(static_cast<unsigned>(seed));
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            unsigned char *p = &px[(std::size_t(y) * width + x) * 3];
            if ((y + seed * 7) % 97 < 6 && x % 211 < 150) {
                p[0] = p[1] = p[2] = 0; /* text-like black bars */
                continue;
            }
            const double fx = x / 120.0 + seed * 0.37, fy = y / 80.0;
            const unsigned g0 = grain ? rng() % 5 : 0, g1 = grain ? rng() % 3 : 0;
            p[0] = static_cast<unsigned char>(128 + 100 * std::sin(fx) * std::cos(fy) + g0);
            p[1] = static_cast<unsigned char>(128 + 100 * std::sin(fx * 0.7 + fy) + g1);
            p[2] = static_cast<unsigned char>(128 + 100 * std::cos(fx * 1.3 - fy * 0.5));
            if (!grain) /* a photo of fewer tones, as a scan or a JPEG at low quality gives */
                for (int c = 0; c < 3; c++)
                    p[c] = static_cast<unsigned char>(p[c] & 0xF8);
        }
}

int main(int argc, char *argv[])
{
    if (argc != 4 && argc != 5) {
        fprintf(stderr, "usage: %s raster-file ppd-file pages [photo|smooth|flat]\n", argv[0]);
        return 2;
    }
    const std::string kind = argc == 5 ? argv[4] : "photo";
    if (kind != "photo" && kind != "smooth" && kind != "flat") {
        fprintf(stderr, "%s: the kind is photo, smooth or flat\n", argv[0]);
        return 2;
    }
    const bool flat = kind == "flat", smooth = kind == "smooth";
    const int pages = atoi(argv[3]);
    RasterWriter raster;
    if (!raster.Open(argv[1], CUPS_RASTER_WRITE_COMPRESSED)) {
        fprintf(stderr, "%s: %s\n", argv[0], raster.Error().c_str());
        return 1;
    }
    const int width = 1016, height = 648;
    std::vector<unsigned char> px(std::size_t(width) * height * 3);
    const cups_page_header2_t h = RgbPageHeader({.width = width,
                                                 .height = height,
                                                 .pageWidth = kCr80LongEdge,
                                                 .pageHeight = kCr80ShortEdge,
                                                 .duplex = true});
    bool ok = true;
    for (int p = 0; ok && p < pages; p++) {
        if (flat)
            FlatDesign(px, width, height, p);
        else
            PhotoPage(px, width, height, p, !smooth);
        ok = raster.WritePage(h, px.data(), px.size());
    }
    if (!ok || !raster.Close()) {
        fprintf(stderr, "%s: %s\n", argv[0], raster.Error().c_str());
        return 1;
    }

    FILE *ppd = fopen(argv[2], "w");
    if (!ppd) {
        perror(argv[2]);
        return 1;
    }
    fputs("*PPD-Adobe: \"4.3\"\n*FormatVersion: \"4.3\"\n*FileVersion: \"1.0\"\n"
          "*LanguageVersion: English\n*LanguageEncoding: ISOLatin1\n*PCFileName: \"BENCH.PPD\"\n"
          "*Manufacturer: \"TOVIRA\"\n*Product: \"(Bench)\"\n"
          "*ModelName: \"TOVIRA Marlin Card Printer\"\n*ShortNickName: \"Bench\"\n"
          "*NickName: \"TOVIRA Marlin Card Printer\"\n*PSVersion: \"(3010.000) 0\"\n"
          "*ColorDevice: True\n*DefaultColorSpace: RGB\n",
          ppd);
    fclose(ppd);
    return 0;
}
