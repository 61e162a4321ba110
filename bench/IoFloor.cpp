/*
 * IoFloor.cpp - the I/O floor of a filter run: reads every page of a
 * raster file line by line with cupsRasterReadPixels, as the filter does,
 * and writes as many bytes to standard output as the filter wrote for the
 * job, one share after each page.  What the filter takes beyond this is its
 * own processing.
 *
 * Usage: tov_io_floor raster-file total-bytes pages
 */

#include <cups/raster.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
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

int main(int argc, char *argv[])
{
    if (argc != 4) {
        fprintf(stderr, "usage: %s raster-file total-bytes pages\n", argv[0]);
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
