/*
 * TovRasterWriter.h - CUPS raster files of 24-bit RGB pages, as the spooler
 * hands them to the filter: the page header, and a writer over libcups' own
 * raster writer.  The sample and benchmark job generators, the benchmarks
 * and the tests all write their rasters through it.
 */

#pragma once

#include <cups/raster.h>

#include <cstddef>
#include <cstdint>
#include <string>

/* The edges of a CR80 card in points, as PageSize holds them. */
inline constexpr unsigned kCr80LongEdge = 243;
inline constexpr unsigned kCr80ShortEdge = 153;

/* What sets one RGB page apart; every other header field is zero. */
struct RgbPageShape {
    unsigned width = 0;               /* pixels per line (cupsWidth) */
    unsigned height = 0;              /* lines (cupsHeight) */
    const char *mediaColor = "ymcko"; /* the ribbon type (MediaColor), at most 63 characters */
    unsigned resolution = 300;        /* HWResolution in both directions, dpi */
    unsigned pageWidth = 0;           /* PageSize[0] in points, 0 when not given */
    unsigned pageHeight = 0;          /* PageSize[1] in points, 0 when not given */
    unsigned copies = 1;              /* NumCopies */
    bool duplex = false;              /* Duplex: the job prints both sides */
};

/*
 * The header of an RGB page: 8 bits per colour, 24 bits per pixel, chunked,
 * width x 3 bytes per line (in unsigned arithmetic, as the header holds it).
 */
cups_page_header2_t RgbPageHeader(const RgbPageShape &shape);

/*
 * One raster file being written.  Every step returns false on failure and
 * leaves the reason in Error(); the file is closed by Close() or when the
 * writer goes away.
 */
class RasterWriter
{
  public:
    RasterWriter() = default;
    RasterWriter(const RasterWriter &) = delete;
    RasterWriter &operator=(const RasterWriter &) = delete;
    ~RasterWriter();

    /* Creates (or truncates) the file and starts a raster stream in mode. */
    bool Open(const std::string &path, cups_mode_t mode = CUPS_RASTER_WRITE);

    /* Starts a page. */
    bool WriteHeader(const cups_page_header2_t &header);

    /* Writes pixel bytes of the page in hand, whole lines or parts of them;
     * fails on bytes beyond the page's cupsBytesPerLine x cupsHeight. */
    bool WritePixels(const unsigned char *data, std::size_t size);

    /* A header and its pixel bytes (none when size is 0). */
    bool WritePage(const cups_page_header2_t &header, const unsigned char *pixels,
                   std::size_t size);

    /* Ends the stream and closes the file. */
    bool Close();

    const std::string &Error() const { return error; }

  private:
    bool Fail(const std::string &message);

    int fd = -1;                  /* the file, or -1 */
    cups_raster_t *ras = nullptr; /* libcups' stream over fd, or null */
    std::uint64_t pageLeft = 0;   /* pixel bytes that the page in hand still takes */
    std::string path;             /* for the messages */
    std::string error;            /* what failed last */
};
