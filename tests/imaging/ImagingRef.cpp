/*
 * ImagingRef.cpp - reference loops of the panel imaging.
 */

#include "ImagingRef.h"

#include <algorithm>
#include <random>

namespace ref
{

// One draw decides whether a pixel is black and three more give its colour, so the seed fixes the
// whole page. Lines are packed without padding.
Page RandomPage(int width, int height, unsigned seed, int blackEvery)
{
    Page p;
    p.width = width;
    p.height = height;
    p.bytesPerLine = width * 3;
    p.data.resize(std::size_t(p.bytesPerLine) * height);
    std::mt19937 rng(seed);
    for (std::size_t i = 0; i < p.data.size(); i += 3) {
        // Testing for a positive blackEvery first keeps the modulo from dividing by zero; 0 asks
        // for no forced black.
        if (blackEvery > 0 && rng() % blackEvery == 0) {
            p.data[i] = p.data[i + 1] = p.data[i + 2] = 0;
        } else {
            p.data[i] = static_cast<unsigned char>(rng());
            p.data[i + 1] = static_cast<unsigned char>(rng());
            p.data[i + 2] = static_cast<unsigned char>(rng());
        }
    }
    return p;
}

/* Blank side image. */
static Bytes Blank()
{
    Bytes side(std::size_t(5) * kPlane, 0);
    // Grey starts at 255, which is white, so dots that no pixel lands on stay blank; the four
    // planes before it start without ink.
    std::fill(side.begin() + 4 * kPlane, side.end(), 255);
    return side;
}

/* Places pixel x of line `line` on dot d, with the line's carried colour. */
struct LineScan {
    Bytes &side;
    const Page &page;
    int line;
    int cr = -1, cg = -1, cb = -1; /* carried colour; -1 for none yet */

    // The order of calls along a line matters, because a black pixel takes over the inks of the
    // last coloured one placed before it. Nothing is clipped here, so d must lie inside one plane.
    void Place(int x, long d)
    {
        const unsigned char *p = &page.data[std::size_t(line) * page.bytesPerLine + 3 * x];
        const int r = p[0], g = p[1], b = p[2];
        // The weights add up to 256, so the shift by 8 leaves white at exactly 255.
        side[4 * kPlane + d] = static_cast<unsigned char>((74 * r + 155 * g + 27 * b) >> 8);
        if (r != 0 || g != 0 || b != 0) {
            side[d] = static_cast<unsigned char>(255 - b);
            side[kPlane + d] = static_cast<unsigned char>(255 - g);
            side[2 * kPlane + d] = static_cast<unsigned char>(255 - r);
            side[3 * kPlane + d] = 0;
            cr = r;
            cg = g;
            cb = b;
        } else {
            side[3 * kPlane + d] = 255;
            // After pure red (255, 0, 0) a black pixel gets 255, 255, 0 in the first three planes;
            // one ahead of any colour on its line gets 0 in all three.
            side[d] = cb < 0 ? 0 : static_cast<unsigned char>(255 - cb);
            side[kPlane + d] = cg < 0 ? 0 : static_cast<unsigned char>(255 - cg);
            side[2 * kPlane + d] = cr < 0 ? 0 : static_cast<unsigned char>(255 - cr);
        }
    }
};

Bytes CaptureCard(const Page &page, bool landscape)
{
    Bytes side = Blank();
    const int w = page.width, h = page.height;
    for (int L = 0; L < h; L++) {
        // A new scan for each line forgets the carried colour, so no ink passes from one line to
        // the next.
        LineScan scan{side, page, L};
        if (landscape)
            for (int x = 0; x < w; x++)
                scan.Place(x, long(x) * h + (h - 1 - L));
        else
            for (int x = w - 1; x >= 0; x--)
                scan.Place(x, long(L) * kCols + x);
    }
    return side;
}

// Larger pages are cut on both sides; smaller ones start at row 0 and lie flush against column
// 647.
Bytes CaptureWindow(const Page &page, bool landscape)
{
    Bytes side = Blank();
    int w = page.width, h = page.height;
    if (landscape) {
        int first = 0;
        if (h % 2) {
            first = 1;
            h--;
        }
        const int xoff = w > 1016 ? (w - 1016) / 2 : 0;
        const int yoff = h > 648 ? (h - 648) / 2 : 0;
        for (int k = 0; k < h - 2 * yoff; k++) {
            LineScan scan{side, page, first + yoff + k};
            for (int x = xoff; x <= w - xoff - 1; x++) {
                const int row = x - xoff, col = 647 - k;
                // A width of 1019 gives xoff 1 and x up to 1017, so the last pixel would fall on
                // row 1016.
                if (row > 1015 || col < 0) continue; /* beyond the card */
                scan.Place(x, long(row) * kCols + col);
            }
        }
    } else {
        // An odd width loses its last pixel, whereas landscape drops the first line.
        if (w % 2) w--;
        const int xoff = w > 648 ? (w - 648) / 2 : 0;
        const int yoff = h > 1016 ? (h - 1016) / 2 : 0;
        for (int k = 0; k < h - 2 * yoff; k++) {
            if (k > 1015) continue; /* beyond the card */
            LineScan scan{side, page, yoff + k};
            // For a page 600 wide, pixel 599 goes to column 647 and pixel 0 to column 48.
            for (int x = w - xoff - 1; x >= xoff; x--)
                scan.Place(x, long(k) * kCols + 647 - (w - xoff - 1 - x));
        }
    }
    return side;
}

Bytes ReduceColor(const unsigned char *plane, int bits)
{
    Bytes out;
    for (int g = 0; g < kPlane / 8; g++) {
        int q[8];
        for (int i = 0; i < 8; i++)
            q[i] = plane[8 * g + i] >> (8 - bits);
        // The mask drops the high bits that already went into the byte before.
        auto put = [&](int v) { out.push_back(static_cast<unsigned char>(v & 0xFF)); };
        if (bits == 5) {
            put(q[0] << 3 | q[1] >> 2);
            put(q[1] << 6 | q[2] << 1 | q[3] >> 4);
            put(q[3] << 4 | q[4] >> 1);
            put(q[4] << 7 | q[5] << 2 | q[6] >> 3);
            put(q[6] << 5 | q[7]);
        } else if (bits == 6) {
            // Four 6-bit values fill three bytes, so the same pattern serves q[0] to q[3] and q[4]
            // to q[7].
            put(q[0] << 2 | q[1] >> 4);
            put(q[1] << 4 | q[2] >> 2);
            put(q[2] << 6 | q[3]);
            put(q[4] << 2 | q[5] >> 4);
            put(q[5] << 4 | q[6] >> 2);
            put(q[6] << 6 | q[7]);
        } else {
            put(q[0] << 1 | q[1] >> 6);
            put(q[1] << 2 | q[2] >> 5);
            put(q[2] << 3 | q[3] >> 4);
            put(q[3] << 4 | q[4] >> 3);
            put(q[4] << 5 | q[5] >> 2);
            put(q[5] << 6 | q[6] >> 1);
            put(q[6] << 7 | q[7]);
        }
    }
    return out;
}

Bytes ReduceBlack(const unsigned char *plane, int rows)
{
    Bytes out(std::size_t(rows) * kCols / 8, 0);
    // Dot 10 sets mask 0x20 in byte 1; a value of 254 leaves its bit clear.
    for (long d = 0; d < long(rows) * kCols; d++)
        if (plane[d] == 255) out[std::size_t(d / 8)] |= static_cast<unsigned char>(0x80 >> (d % 8));
    return out;
}

Bytes Sharpen(const unsigned char *plane, int w, int h)
{
    static const int kernel[5][5] = {{-1, -1, -1, -1, -1},
                                     {-1, -1, -1, -1, -1},
                                     {-1, -1, 49, -1, -1},
                                     {-1, -1, -1, -1, -1},
                                     {-1, -1, -1, -1, -1}};
    // Starting from a copy keeps the two outer rows and columns, and the whole plane when a side
    // is under 5.
    Bytes out(plane, plane + std::size_t(w) * h);
    for (int y = 2; y <= h - 3; y++)
        for (int x = 2; x <= w - 3; x++) {
            int s = 0;
            for (int dy = -2; dy <= 2; dy++)
                for (int dx = -2; dx <= 2; dx++)
                    s += kernel[dy + 2][dx + 2] * plane[(y + dy) * w + (x + dx)];
            // The kernel sums to 25, so flat areas keep their value. Edges overshoot and need the
            // clamp.
            int v = s / 25;
            out[std::size_t(y) * w + x] = static_cast<unsigned char>(v > 255 ? 255 : v < 0 ? 0 : v);
        }
    return out;
}

Bytes Floyd(const unsigned char *grey, int w, int h)
{
    Bytes out(std::size_t(w) * h);
    // The width may not exceed 1032, the length of these rows.
    std::vector<int> current(1032, 0), next(1032, 0);
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            int e = grey[y * w + x] + current[x];
            int printed;
            if (e <= 127) {
                out[std::size_t(y) * w + x] = 255;
                printed = 0;
            } else {
                out[std::size_t(y) * w + x] = 0;
                printed = 255;
            }
            int err = e - printed;
            int t3 = 3 * err / 16, t5 = 5 * err / 16, t7 = 7 * err / 16;
            // The three divisions round towards zero; the last share takes the remainder, so the
            // four add up to err. For err -127 they are -23, -39, -55 and -10.
            int t1 = err - t3 - t5 - t7;
            next[x] += t5;
            if (x + 1 < 1032) {
                current[x + 1] += t7;
                next[x + 1] += t1;
            }
            if (x > 0) next[x - 1] += t3;
        }
        for (int i = 0; i < 1032; i++) {
            current[i] = next[i];
            next[i] = 0;
        }
    }
    return out;
}

// The limit is 126 here, one below that of Floyd.
Bytes Threshold(const unsigned char *grey, int count)
{
    Bytes out(static_cast<std::size_t>(count));
    for (int i = 0; i < count; i++)
        out[i] = grey[i] <= 126 ? 255 : 0;
    return out;
}

void Rect(Bytes &bits, long long top, long long left, long long bottom, long long right, bool cover)
{
    /* Only the part on the card: rows 0 to 1015, columns 0 to 647. */
    const long long r0 = std::max(left, 0LL), r1 = std::min(right, 1015LL);
    // Top and bottom count from the right edge of the card: 60 and 240 give columns 408 to 587.
    // The column end is exclusive, while the row given by right is included.
    const long long c0 = std::max(648 - bottom, 0LL), c1 = std::min(648 - top, 648LL);
    for (long long r = r0; r <= r1; r++)
        for (long long c = c0; c < c1; c++) {
            const long long d = r * 648 + c;
            if (cover)
                bits[std::size_t(d / 8)] |= static_cast<unsigned char>(0x80 >> (d % 8));
            else
                bits[std::size_t(d / 8)] &= static_cast<unsigned char>(~(0x80 >> (d % 8)));
        }
}

Bytes RandomPlane(int count, unsigned seed)
{
    Bytes p(static_cast<std::size_t>(count));
    std::mt19937 rng(seed);
    for (auto &v : p)
        v = static_cast<unsigned char>(rng());
    return p;
}

} // namespace ref
