/*
 * BenchPages.h - the flat-colour card design that the benchmarks and the
 * job generator share: a white card with a colour band, coloured boxes, a
 * photo frame, black text blocks and a footer band; each seed moves the
 * boxes a little.
 */

#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

/* Fills px (width x height RGB pixels) with the design. */
inline void FlatDesign(std::vector<unsigned char> &px, int width, int height, int seed)
{
    px.assign(std::size_t(width) * std::size_t(height) * 3, 255);
    auto fill = [&](int x0, int y0, int x1, int y1, unsigned char r, unsigned char g,
                    unsigned char b) {
        for (int y = std::max(0, y0); y < std::min(height, y1); y++)
            for (int x = std::max(0, x0); x < std::min(width, x1); x++) {
                unsigned char *p = &px[(std::size_t(y) * width + x) * 3];
                p[0] = r, p[1] = g, p[2] = b;
            }
    };
    const int d = seed % 7;
    fill(0, 40, width, 150, 20, 60, 160);           /* the band */
    fill(60 + d, 60, 300 + d, 130, 250, 200, 30);   /* logo box on the band */
    fill(60, 200 + d, 330, 560 + d, 200, 210, 230); /* photo frame */
    fill(80, 220 + d, 310, 540 + d, 120, 140, 170); /* photo area */
    fill(400, 230 + d, 960, 270 + d, 0, 0, 0);      /* name, black */
    for (int line = 0; line < 5; line++)            /* text lines, black */
        fill(400, 320 + 45 * line + d, 400 + 400 - 40 * line, 340 + 45 * line + d, 0, 0, 0);
    fill(0, height - 60, width, height, 200, 30, 40); /* footer band */
    fill(800 - d, 480, 960 - d, 600, 30, 150, 60);    /* green box */
}
