/*
 * TovRasterWriter.cpp - RGB page headers and raster files through libcups.
 */

#include "TovRasterWriter.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

/*
 * 'RgbPageHeader()' - The header of a 24-bit RGB page.
 */

cups_page_header2_t RgbPageHeader(const RgbPageShape &shape)
{
    cups_page_header2_t h;
    memset(&h, 0, sizeof h);
    h.cupsWidth = shape.width;
    h.cupsHeight = shape.height;
    h.cupsBitsPerColor = 8;
    h.cupsBitsPerPixel = 24;
    h.cupsBytesPerLine = shape.width * 3;
    h.cupsColorSpace = CUPS_CSPACE_RGB;
    h.cupsColorOrder = CUPS_ORDER_CHUNKED;
    h.HWResolution[0] = h.HWResolution[1] = shape.resolution;
    h.PageSize[0] = shape.pageWidth;
    h.PageSize[1] = shape.pageHeight;
    h.NumCopies = shape.copies;
    h.Duplex = shape.duplex ? CUPS_TRUE : CUPS_FALSE;
    snprintf(h.MediaColor, sizeof h.MediaColor, "%s", shape.mediaColor ? shape.mediaColor : "");
    return h;
}

RasterWriter::~RasterWriter()
{
    Close();
}

/*
 * 'RasterWriter::Fail()' - Keeps the reason of a failure; returns false.
 */

bool RasterWriter::Fail(const std::string &message)
{
    error = message;
    return false;
}

/*
 * 'RasterWriter::Open()' - Creates the file and starts the raster stream.
 */

bool RasterWriter::Open(const std::string &file, cups_mode_t mode)
{
    if (fd >= 0 && !Close()) return false;
    path = file;
    fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return Fail("cannot create " + path + ": " + strerror(errno));
    ras = cupsRasterOpen(fd, mode);
    if (!ras) {
        close(fd);
        fd = -1;
        return Fail("cupsRasterOpen failed on " + path);
    }
    return true;
}

/*
 * 'RasterWriter::WriteHeader()' - Starts a page.
 */

bool RasterWriter::WriteHeader(const cups_page_header2_t &header)
{
    if (!ras) return Fail("no raster file is open");
    cups_page_header2_t h = header; /* libcups takes a pointer to a mutable header */
    if (!cupsRasterWriteHeader2(ras, &h)) return Fail("cannot write a page header to " + path);
    pageLeft = std::uint64_t(header.cupsBytesPerLine) * header.cupsHeight;
    return true;
}

/*
 * 'RasterWriter::WritePixels()' - Pixel bytes of the page in hand, passed to
 * libcups in pieces that its unsigned length can hold.
 */

bool RasterWriter::WritePixels(const unsigned char *data, std::size_t size)
{
    if (!ras) return Fail("no raster file is open");
    if (size > pageLeft)
        return Fail(std::to_string(size) + " pixel bytes are more than the page's remaining " +
                    std::to_string(pageLeft) + " in " + path);
    pageLeft -= size;
    constexpr std::size_t kPiece = std::size_t(1) << 30;
    while (size > 0) {
        const unsigned n = unsigned(size < kPiece ? size : kPiece);
        if (cupsRasterWritePixels(ras, const_cast<unsigned char *>(data), n) != n)
            return Fail("cannot write pixels to " + path);
        data += n;
        size -= n;
    }
    return true;
}

/*
 * 'RasterWriter::WritePage()' - A header and its pixels.
 */

bool RasterWriter::WritePage(const cups_page_header2_t &header, const unsigned char *pixels,
                             std::size_t size)
{
    return WriteHeader(header) && WritePixels(pixels, size);
}

/*
 * 'RasterWriter::Close()' - Ends the stream (libcups writes what it still
 * holds) and closes the file.
 */

bool RasterWriter::Close()
{
    if (ras) {
        cupsRasterClose(ras);
        ras = nullptr;
    }
    pageLeft = 0;
    if (fd < 0) return true;
    const int rc = close(fd);
    fd = -1;
    if (rc != 0) return Fail("cannot close " + path + ": " + strerror(errno));
    return true;
}
