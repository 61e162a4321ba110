/*
 * TovBatchDocument.cpp - a card's sides as PWG raster (libcups), PNG or
 * PDF (cairo).
 */

#include "TovBatchDocument.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <cups/raster.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace tovbatch
{

namespace
{

/* The card in the printers' own media name; its size says 648 x 1016 dots. */
const char *const kCardMedia = "om_cr80_54.87x86.03mm";
constexpr int kDpi = 300;
constexpr int kShort = 648, kLong = 1016;

ssize_t AppendRaster(void *ctx, unsigned char *buffer, size_t length)
{
    static_cast<std::string *>(ctx)->append(reinterpret_cast<const char *>(buffer), length);
    return static_cast<ssize_t>(length);
}

cairo_status_t AppendCairo(void *ctx, const unsigned char *data, unsigned int length)
{
    static_cast<std::string *>(ctx)->append(reinterpret_cast<const char *>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

/* The sides in page order: the front, then the back when there is one. */
std::vector<const SideImage *> Sides(const Card &card)
{
    std::vector<const SideImage *> sides{&card.front};
    if (card.back) sides.push_back(&*card.back);
    return sides;
}

bool EncodePwg(const Card &card, std::string &out, std::string &error)
{
    std::vector<const SideImage *> sides = Sides(card);
    pwg_media_t *media = pwgMediaForPWG(kCardMedia);
    cups_page_header2_t header;
    if (!media || !cupsRasterInitPWGHeader(&header, media, "srgb_8", kDpi, kDpi,
                                           sides.size() > 1 ? "two-sided-long-edge" : "one-sided",
                                           "normal")) {
        error = std::string("no PWG raster header for the card: ") + cupsRasterErrorString();
        return false;
    }
    cups_raster_t *raster = cupsRasterOpenIO(AppendRaster, &out, CUPS_RASTER_WRITE_PWG);
    if (!raster) {
        error = std::string("PWG raster: ") + cupsRasterErrorString();
        return false;
    }
    bool ok = true;
    for (const SideImage *side : sides) {
        /* The media name stays the card's; a landscape page is wider than high. */
        header.cupsWidth = static_cast<unsigned>(side->width);
        header.cupsHeight = static_cast<unsigned>(side->height);
        header.cupsBytesPerLine = header.cupsWidth * 3;
        header.PageSize[0] = static_cast<unsigned>((side->width * 72 + kDpi / 2) / kDpi);
        header.PageSize[1] = static_cast<unsigned>((side->height * 72 + kDpi / 2) / kDpi);
        header.cupsInteger[CUPS_RASTER_PWG_TotalPageCount] = static_cast<unsigned>(sides.size());
        if (!cupsRasterWriteHeader2(raster, &header)) {
            ok = false;
            break;
        }
        const std::size_t line = header.cupsBytesPerLine;
        for (int y = 0; y < side->height && ok; ++y) {
            unsigned char *row =
                const_cast<unsigned char *>(side->rgb.data()) + static_cast<std::size_t>(y) * line;
            ok = cupsRasterWritePixels(raster, row, static_cast<unsigned>(line)) == line;
        }
        if (!ok) break;
    }
    cupsRasterClose(raster);
    if (!ok) error = std::string("PWG raster: ") + cupsRasterErrorString();
    return ok;
}

/* 'SideSurface()' - A side as a cairo picture (RGB24 keeps its pixels in
 * native 32-bit words, the top byte unused). */
cairo_surface_t *SideSurface(const SideImage &side)
{
    cairo_surface_t *surface =
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, side.width, side.height);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) return surface;
    cairo_surface_flush(surface);
    unsigned char *data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char *from = side.rgb.data();
    for (int y = 0; y < side.height; ++y) {
        auto *row =
            reinterpret_cast<std::uint32_t *>(data + static_cast<std::ptrdiff_t>(y) * stride);
        for (int x = 0; x < side.width; ++x, from += 3)
            row[x] = (std::uint32_t{from[0]} << 16) | (std::uint32_t{from[1]} << 8) | from[2];
    }
    cairo_surface_mark_dirty(surface);
    return surface;
}

bool EncodePng(const Card &card, std::string &out, std::string &error)
{
    if (card.back) {
        error = "a PNG document holds one side only";
        return false;
    }
    cairo_surface_t *surface = SideSurface(card.front);
    cairo_status_t status = cairo_surface_status(surface);
    if (status == CAIRO_STATUS_SUCCESS)
        status = cairo_surface_write_to_png_stream(surface, AppendCairo, &out);
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS)
        error = std::string("PNG: ") + cairo_status_to_string(status);
    return status == CAIRO_STATUS_SUCCESS;
}

bool EncodePdf(const Card &card, std::string &out, std::string &error)
{
    std::vector<const SideImage *> sides = Sides(card);
    const double scale = 72.0 / kDpi;
    cairo_surface_t *pdf = cairo_pdf_surface_create_for_stream(
        AppendCairo, &out, sides[0]->width * scale, sides[0]->height * scale);
    cairo_t *cr = cairo_create(pdf);
    for (const SideImage *side : sides) {
        cairo_pdf_surface_set_size(pdf, side->width * scale, side->height * scale);
        cairo_surface_t *picture = SideSurface(*side);
        cairo_save(cr);
        cairo_scale(cr, scale, scale);
        cairo_set_source_surface(cr, picture, 0, 0);
        cairo_paint(cr);
        cairo_restore(cr);
        cairo_surface_destroy(picture);
        cairo_show_page(cr);
    }
    cairo_status_t status = cairo_status(cr);
    cairo_destroy(cr);
    cairo_surface_finish(pdf);
    if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_status(pdf);
    cairo_surface_destroy(pdf);
    if (status != CAIRO_STATUS_SUCCESS)
        error = std::string("PDF: ") + cairo_status_to_string(status);
    return status == CAIRO_STATUS_SUCCESS;
}

} // namespace

std::string ChooseFormat(const std::vector<std::string> &supported, bool twoSided)
{
    auto takes = [&](const char *format) {
        return std::find(supported.begin(), supported.end(), format) != supported.end();
    };
    if (takes(kPwgRaster)) return kPwgRaster;
    if (!twoSided && takes(kPng)) return kPng;
    if (takes(kPdf)) return kPdf;
    return {};
}

std::string CheckSide(const SideImage &side)
{
    if (!((side.width == kLong && side.height == kShort) ||
          (side.width == kShort && side.height == kLong)))
        return "a side of " + std::to_string(side.width) + " x " + std::to_string(side.height) +
               " dots is not a card's (1016 x 648 or 648 x 1016)";
    if (side.rgb.size() != static_cast<std::size_t>(side.width) * side.height * 3)
        return "a side's pixels do not fill it";
    return {};
}

bool EncodeCard(const Card &card, const std::string &format, std::string &out, std::string &error)
{
    for (const SideImage *side : Sides(card)) {
        std::string why = CheckSide(*side);
        if (!why.empty()) {
            error = (side == &card.front ? "front: " : "back: ") + why;
            return false;
        }
    }
    if (format == kPwgRaster) return EncodePwg(card, out, error);
    if (format == kPng) return EncodePng(card, out, error);
    if (format == kPdf) return EncodePdf(card, out, error);
    error = "no document format " + format;
    return false;
}

} // namespace tovbatch
