/*
 * TovPicture.cpp - panel dots unpacked, card sides composed, PNG files written.
 */

#include "TovPicture.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace
{

/* Light blue laid over the dots that the overlay covers, one part in three. */
constexpr int kOverlayTint[3] = {96, 160, 255};

/*
 * 'PlaceDots()' - Lays a side's dots (648 x 1016, dot order) out as a picture
 * of the chosen view; dots holds channels bytes per dot.
 */

Picture PlaceDots(const std::vector<std::uint8_t> &dots, int channels, CardView view)
{
    Picture picture;
    picture.channels = channels;
    const std::size_t c = static_cast<std::size_t>(channels);
    if (view == CardView::Portrait) {
        picture.width = kCardCols;
        picture.height = kCardRows;
        picture.pixels = dots;
        return picture;
    }
    /* Landscape: picture pixel (x, y) is the dot at row x, column 647 - y. */
    picture.width = kCardRows;
    picture.height = kCardCols;
    picture.pixels.resize(dots.size());
    for (int y = 0; y < kCardCols; y++)
        for (int x = 0; x < kCardRows; x++) {
            const std::size_t dot = static_cast<std::size_t>(x) * kCardCols + (kCardCols - 1 - y);
            const std::size_t pixel = static_cast<std::size_t>(y) * kCardRows + x;
            std::memcpy(&picture.pixels[pixel * c], &dots[dot * c], c);
        }
    return picture;
}

} // namespace

/*
 * 'DecodePanel()' - Unpacks the panel's bit stream, most significant bit
 * first, into one value per dot.
 */

std::vector<std::uint8_t> DecodePanel(const StreamItem &panel, const std::uint8_t *data)
{
    std::vector<std::uint8_t> values(kPlaneSize, 0);
    const int bits = panel.bits;
    if (bits < 1 || bits > 8 || panel.dataSize * 8 < kPlaneSize * static_cast<std::size_t>(bits))
        return values;
    const std::uint8_t *in = data + panel.dataOffset;
    std::size_t bit = 0;
    for (std::size_t d = 0; d < kPlaneSize; d++) {
        unsigned value = 0;
        for (int i = 0; i < bits; i++, bit++)
            value = (value << 1) | ((in[bit >> 3] >> (7 - (bit & 7))) & 1u);
        values[d] = static_cast<std::uint8_t>(value);
    }
    return values;
}

/*
 * 'PanelInk()' - The panel's values scaled to 0..255 ink.
 */

std::vector<std::uint8_t> PanelInk(const StreamItem &panel, const std::uint8_t *data)
{
    std::vector<std::uint8_t> ink = DecodePanel(panel, data);
    const unsigned top = panel.levels > 1 ? static_cast<unsigned>(panel.levels - 1) : 1u;
    for (std::uint8_t &v : ink)
        v = static_cast<std::uint8_t>((v * 255u + top / 2) / top);
    return ink;
}

/*
 * 'PanelPicture()' - The panel's ink as darkness on white.
 */

Picture PanelPicture(const StreamItem &panel, const std::uint8_t *data, CardView view)
{
    std::vector<std::uint8_t> grey = PanelInk(panel, data);
    for (std::uint8_t &v : grey)
        v = static_cast<std::uint8_t>(255 - v);
    return PlaceDots(grey, 1, view);
}

/*
 * 'SidePicture()' - Composes the side's panels into the colours of the card:
 * cyan takes red away, magenta green, yellow blue; black dots are black; the
 * overlay, when asked for, is tinted.  A later panel of the same letter
 * replaces an earlier one.
 */

Picture SidePicture(const Stream &stream, const StreamSide &side, const std::uint8_t *data,
                    bool overlay, CardView view)
{
    std::vector<std::uint8_t> y, m, c, k, o;
    for (std::size_t index : side.panels) {
        if (index >= stream.items.size()) continue;
        const StreamItem &panel = stream.items[index];
        switch (panel.letter) {
        case 'y': y = PanelInk(panel, data); break;
        case 'm': m = PanelInk(panel, data); break;
        case 'c': c = PanelInk(panel, data); break;
        case 'k': k = PanelInk(panel, data); break;
        case 'o': o = PanelInk(panel, data); break;
        }
    }
    std::vector<std::uint8_t> rgb(kPlaneSize * 3);
    for (std::size_t d = 0; d < kPlaneSize; d++) {
        int r = 255 - (c.empty() ? 0 : c[d]);
        int g = 255 - (m.empty() ? 0 : m[d]);
        int b = 255 - (y.empty() ? 0 : y[d]);
        if (!k.empty() && k[d]) r = g = b = 0;
        if (overlay && !o.empty() && o[d]) {
            r = (2 * r + kOverlayTint[0]) / 3;
            g = (2 * g + kOverlayTint[1]) / 3;
            b = (2 * b + kOverlayTint[2]) / 3;
        }
        rgb[3 * d] = static_cast<std::uint8_t>(r);
        rgb[3 * d + 1] = static_cast<std::uint8_t>(g);
        rgb[3 * d + 2] = static_cast<std::uint8_t>(b);
    }
    return PlaceDots(rgb, 3, view);
}

namespace
{

/* The file and the message of a PNG write in progress, for libpng's error hook. */
struct PngJob {
    std::FILE *file = nullptr;
    std::string message;
};

/*
 * 'PngError()' - libpng's error hook: keeps the message and unwinds.
 */

void PngError(png_structp png, png_const_charp message)
{
    auto *job = static_cast<PngJob *>(png_get_error_ptr(png));
    job->message = message ? message : "libpng error";
    png_longjmp(png, 1);
}

/*
 * 'PngWarning()' - libpng's warning hook: warnings are not shown.
 */

void PngWarning(png_structp, png_const_charp) {}

/*
 * 'WriteRows()' - The libpng calls of one PNG write; false after an error.
 * Kept apart from WritePng so that no object with a destructor lives in the
 * frame that setjmp returns to.
 */

bool WriteRows(png_structp png, png_infop info, PngJob &job, const Picture &picture,
               png_bytep *rows)
{
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, job.file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(picture.width),
                 static_cast<png_uint_32>(picture.height), 8,
                 picture.channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    /* 300 dpi, the printer's resolution: 11811 dots per metre. */
    png_set_pHYs(png, info, 11811, 11811, PNG_RESOLUTION_METER);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, info);
    return true;
}

} // namespace

/*
 * 'WritePng()' - Writes the picture to a PNG file.
 */

bool WritePng(const std::string &path, const Picture &picture, std::string &error)
{
    const std::size_t stride =
        static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.channels);
    if (picture.width <= 0 || picture.height <= 0 ||
        (picture.channels != 1 && picture.channels != 3) ||
        picture.pixels.size() != stride * static_cast<std::size_t>(picture.height)) {
        error = path + ": no picture to write";
        return false;
    }
    PngJob job;
    job.file = std::fopen(path.c_str(), "wb");
    if (!job.file) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    std::vector<png_bytep> rows(static_cast<std::size_t>(picture.height));
    for (std::size_t r = 0; r < rows.size(); r++)
        rows[r] = const_cast<png_bytep>(picture.pixels.data() + r * stride);

    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &job, PngError, PngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool good = png && info && WriteRows(png, info, job, picture, rows.data());
    if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
    if (std::fclose(job.file) != 0 && good) {
        job.message = std::strerror(errno);
        good = false;
    }
    if (!good) error = path + ": " + (job.message.empty() ? "cannot write PNG" : job.message);
    return good;
}
