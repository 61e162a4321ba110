/*
 * FuzzFilterJob.cpp - the filter's whole job path fed arbitrary input.
 *
 * Layout: one mode byte, one byte n1, n1 bytes of options, two bytes n2
 * (little endian), n2 bytes of PPD text, then the raster.  With an even mode
 * byte the rest is the raster stream as it is; with an odd one it describes
 * pages whose headers are generated (GeneratedRaster), so that mutations
 * reach every colour order and colour space, every bits per colour with
 * matching and other bits per pixel, any line length and the edge sizes.
 * Each run writes the PPD and the raster to files and runs the job as the
 * spooler would.  Run it with -close_fd_mask=3 to drop the job's stream and
 * log.
 *
 * A two-sided card is sequenced again for every copy, so a header asking
 * for hundreds of thousands of copies is a job of gigabytes, not a fault.
 * The harness therefore stands between the filter and libcups's header
 * reader and folds every copy count above four into 1 to 4; counts of 0
 * and below reach the filter as they are.
 */

#include <cups/raster.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>

int RasterToTovira(int argc, char *argv[]);

static std::string gDir; /* scratch directory of this fuzzer process */

/* libcups's header reader, with the copy count folded (see above). */
extern "C" unsigned cupsRasterReadHeader2(cups_raster_t *r, cups_page_header2_t *h)
{
    using Reader = unsigned (*)(cups_raster_t *, cups_page_header2_t *);
    static const Reader real = reinterpret_cast<Reader>(dlsym(RTLD_NEXT, "cupsRasterReadHeader2"));
    if (!real) abort();
    const unsigned ok = real(r, h);
    if (ok && int(h->NumCopies) > 4) h->NumCopies = 1 + (h->NumCopies - 1) % 4;
    return ok;
}

static void WriteAll(const std::string &path, const uint8_t *data, size_t size)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) abort();
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n <= 0) abort();
        data += n;
        size -= size_t(n);
    }
    close(fd);
}

namespace
{

/* Reads the description bytes; past their end every byte is 0. */
struct Bytes {
    const uint8_t *data;
    size_t size;
    size_t at = 0;
    uint8_t Byte() { return at < size ? data[at++] : 0; }
    uint32_t Word()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; i++)
            v |= uint32_t(Byte()) << (8 * i);
        return v;
    }
};

/* A size at an edge (of the card, of the line limits, of 32 bits), or a small one. */
uint32_t EdgeSize(Bytes &in)
{
    static const uint32_t edges[] = {
        0,    1,    2,    3,    15,   16,   17,    647,         648,         649,        1015,
        1016, 1017, 4063, 4064, 4065, 8192, 65535, 0x7fffffffu, 0x80000000u, 0xffffffffu};
    const uint8_t pick = in.Byte();
    if (pick < sizeof edges / sizeof edges[0]) return edges[pick];
    return uint32_t(in.Byte()) | uint32_t(in.Byte()) << 8;
}

/* Colours per pixel of a colour space, for bits per pixel that match. */
unsigned Colours(unsigned space)
{
    switch (space) {
    case CUPS_CSPACE_W:
    case CUPS_CSPACE_K:
    case CUPS_CSPACE_SW: return 1;
    case CUPS_CSPACE_RGBA:
    case CUPS_CSPACE_RGBW:
    case CUPS_CSPACE_CMYK:
    case CUPS_CSPACE_YMCK:
    case CUPS_CSPACE_KCMY: return 4;
    default: return 3;
    }
}

/*
 * A raster stream from a description: a sync word choice, then per page
 * (up to four) a header description and its pixel bytes.
 */
std::string GeneratedRaster(Bytes in)
{
    static const uint32_t syncs[] = {CUPS_RASTER_SYNC, CUPS_RASTER_SYNCv1, CUPS_RASTER_SYNCv2,
                                     CUPS_RASTER_SYNCapple, CUPS_RASTER_REVSYNC};
    static const unsigned bitsPerColour[] = {1, 2, 4, 8, 16};
    static const unsigned otherBitsPerPixel[] = {0,  1,  2,  4,  8,  12,  16, 23,
                                                 24, 25, 32, 48, 64, 240, 255};
    static const char *const ribbons[] = {"ymcko", "ymckok", "ko", "k", "ymckos", "kw"};
    const uint32_t sync = syncs[in.Byte() % 5];
    std::string out(reinterpret_cast<const char *>(&sync), 4);
    const int pages = 1 + in.Byte() % 4;
    for (int p = 0; p < pages; p++) {
        cups_page_header2_t h;
        memset(&h, 0, sizeof h);
        snprintf(h.MediaColor, sizeof h.MediaColor, "%s", ribbons[in.Byte() % 6]);
        const uint8_t order = in.Byte();
        const int orderValue = order < 0xf0 ? order % 3 : order; /* some unknown ones */
        h.cupsColorOrder = cups_order_t(orderValue);
        const uint8_t space = in.Byte();
        /* The values are kept as integers: some are no value of the enumerations. */
        const unsigned spaceValue =
            space < 0xc0 ? (space % 4 == 0 ? unsigned(CUPS_CSPACE_RGB) : space % 64u) : space;
        h.cupsColorSpace = cups_cspace_t(spaceValue);
        h.cupsBitsPerColor = bitsPerColour[in.Byte() % 5];
        const uint8_t bpp = in.Byte();
        if (bpp % 2 == 0)
            h.cupsBitsPerPixel = orderValue == CUPS_ORDER_CHUNKED
                                     ? h.cupsBitsPerColor * Colours(spaceValue)
                                     : h.cupsBitsPerColor;
        else
            h.cupsBitsPerPixel = otherBitsPerPixel[(bpp / 2) % 15];
        h.cupsNumColors = Colours(spaceValue);
        h.cupsWidth = EdgeSize(in);
        h.cupsHeight = EdgeSize(in);
        const uint64_t exact = (uint64_t(h.cupsWidth) * h.cupsBitsPerPixel + 7) / 8;
        switch (in.Byte() % 4) {
        case 0: /* the line the width needs */ h.cupsBytesPerLine = uint32_t(exact); break;
        case 1: /* a little more or less */
            h.cupsBytesPerLine = uint32_t(exact + int8_t(in.Byte()));
            break;
        case 2: /* anything from 0 to 2^32 - 1 */ h.cupsBytesPerLine = in.Word(); break;
        default: /* short */ h.cupsBytesPerLine = in.Byte(); break;
        }
        const uint8_t flags = in.Byte();
        h.Duplex = (flags & 1) ? CUPS_TRUE : CUPS_FALSE;
        h.Orientation = cups_orient_t((flags >> 1) & 3);
        h.NumCopies = 1 + ((flags >> 3) & 3);
        h.HWResolution[0] = h.HWResolution[1] = 300;
        out.append(reinterpret_cast<const char *>(&h), sizeof h);
        /* Pixel bytes: a count, then that many taken from the description (repeated). */
        size_t count = size_t(in.Byte()) | size_t(in.Byte()) << 8;
        count *= 1 + (in.Byte() & 7);
        const size_t from = in.at;
        for (size_t i = 0; i < count; i++)
            out += char(in.size > from ? in.data[from + i % (in.size - from)] : 0);
        in.at += std::min(count, in.size - std::min(in.size, in.at));
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    char tmpl[] = "/tmp/tovfuzz.XXXXXX";
    if (!mkdtemp(tmpl)) abort();
    gDir = tmpl;
    setenv("PPD", (gDir + "/job.ppd").c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4) return 0;
    const bool generated = data[0] & 1;
    data++, size--;
    size_t n1 = data[0];
    if (1 + n1 + 2 > size) return 0;
    std::string options(reinterpret_cast<const char *>(data + 1), n1);
    options = options.c_str(); /* an argument ends at its first NUL */
    size_t at = 1 + n1;
    size_t n2 = size_t(data[at]) | size_t(data[at + 1]) << 8;
    at += 2;
    if (at + n2 > size) n2 = size - at;
    WriteAll(gDir + "/job.ppd", data + at, n2);
    at += n2;
    const std::string raster = gDir + "/job.ras";
    if (generated) {
        const std::string bytes = GeneratedRaster(Bytes{data + at, size - at});
        WriteAll(raster, reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    } else {
        WriteAll(raster, data + at, size - at);
    }

    char *argv[] = {const_cast<char *>("rastertotovira"),
                    const_cast<char *>("1"),
                    const_cast<char *>("user"),
                    const_cast<char *>("title"),
                    const_cast<char *>("1"),
                    options.data(),
                    const_cast<char *>(raster.c_str()),
                    nullptr};
    RasterToTovira(7, argv);
    fflush(stdout);
    return 0;
}
