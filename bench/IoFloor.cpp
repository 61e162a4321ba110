/*
 * IoFloor.cpp - the I/O floor of a filter run: reads every page of a
 * raster file line by line with cupsRasterReadPixels, as the filter does,
 * and writes as many bytes to standard output as the filter wrote for the
 * job, one share after each page.  What the filter takes beyond this is its
 * own processing.
 *
 * With --traffic it instead times the memory passes of one side with no
 * work in them: the least traffic the order of the filter's steps allows
 * beyond the floor (the RGB page written into the page buffer and read
 * once, the three packed colour blocks and the overlay panel written), on
 * the buffers of two sides in turn as a two-sided job has them, and prints
 * the milliseconds per side.
 *
 * Usage: tov_io_floor raster-file total-bytes pages
 *        tov_io_floor --traffic sides
 */

#include <cups/raster.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <string>
#include <vector>

/*
 * 'WriteBytes()' - Write n bytes of the buffer's pattern to standard output.
 */

static void WriteBytes(const std::vector<unsigned char> &buffer, long long n)
{
    while (n > 0) {
        const long long chunk = n < (long long)buffer.size() ? n : (long long)buffer.size();
        fwrite(buffer.data(), 1, std::size_t(chunk), stdout);
        n -= chunk;
    }
}

/*
 * 'Traffic()' - The memory passes of `sides` sides, done by the C
 * library's memory functions (reads by memchr, writes by memset);
 * milliseconds per side.
 */

static double Traffic(int sides)
{
    constexpr std::size_t plane = 648 * 1016;
    std::vector<unsigned char> page[2] = {std::vector<unsigned char>(3 * plane, 1),
                                          std::vector<unsigned char>(3 * plane, 1)};
    std::vector<unsigned char> blocks[2] = {std::vector<unsigned char>(3 * plane * 7 / 8),
                                            std::vector<unsigned char>(3 * plane * 7 / 8)};
    std::vector<unsigned char> overlay(plane / 8);
    std::size_t found = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (int s = 0; s < sides; s++) {
        /* The page's lines into the page buffer, then read once by the capture. */
        memset(page[s % 2].data(), s & 0x7F, page[s % 2].size());
        found += memchr(page[s % 2].data(), 0xFF, page[s % 2].size()) != nullptr;
        /* The three colour blocks and the overlay panel written. */
        memset(blocks[s % 2].data(), s & 0x7F, blocks[s % 2].size());
        memset(overlay.data(), 0xFF, overlay.size());
    }
    const auto t1 = std::chrono::steady_clock::now();
    if (found) puts(""); /* keeps the passes */
    return std::chrono::duration<double, std::milli>(t1 - t0).count() / sides;
}

int main(int argc, char *argv[])
{
    if (argc == 3 && std::string(argv[1]) == "--traffic") {
        const int sides = atoi(argv[2]) > 0 ? atoi(argv[2]) : 1;
        printf("%.3f\n", Traffic(sides));
        return 0;
    }
    if (argc != 4) {
        fprintf(stderr, "usage: %s raster-file total-bytes pages | --traffic sides\n", argv[0]);
        return 2;
    }
    const int fd = open(argv[1], O_RDONLY);
    if (fd < 0) {
        perror(argv[1]);
        return 1;
    }
    const long long total = atoll(argv[2]);
    const long long pages = atoll(argv[3]) > 0 ? atoll(argv[3]) : 1;
    const long long share = total / pages;
    std::vector<unsigned char> out(std::size_t(share > 0 ? share : 1), 0x5A);

    cups_raster_t *ras = cupsRasterOpen(fd, CUPS_RASTER_READ);
    cups_page_header2_t header;
    std::vector<unsigned char> line;
    long long read = 0, written = 0;
    while (cupsRasterReadHeader2(ras, &header)) {
        line.resize(header.cupsBytesPerLine ? header.cupsBytesPerLine : 1);
        for (unsigned y = 0; y < header.cupsHeight; y++)
            if (cupsRasterReadPixels(ras, line.data(), header.cupsBytesPerLine) !=
                header.cupsBytesPerLine)
                break;
        read++;
        if (read <= pages) {
            WriteBytes(out, share);
            written += share;
        }
    }
    WriteBytes(out, total - written);
    fflush(stdout);
    cupsRasterClose(ras);
    close(fd);
    return 0;
}
