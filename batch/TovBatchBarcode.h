/*
 * TovBatchBarcode.h - barcodes and QR codes of a card, drawn by libzint as
 * small SVG documents that the design's <image> takes as a data: URI, so
 * they stay sharp at any size.
 */

#pragma once

#include <string>

namespace tovbatch
{

enum class BarcodeKind { Code128, Qr };

/* The box the symbol fills: the <image>'s width and height as written in
 * the design (a number and maybe a unit), and their numbers. */
struct BarcodeBox {
    std::string width, height;
    double w = 0, h = 0;
};

/* Encodes value; with svg set, also draws it to fill box (a Code 128 is
 * stretched to the box, a QR code kept square and centred).  False with
 * libzint's reason otherwise; the reason never holds the value. */
bool EncodeBarcode(BarcodeKind kind, const std::string &value, const BarcodeBox &box,
                   std::string *svg, std::string &error);

/* Appends data as base64 to out. */
void AppendBase64(std::string &out, const unsigned char *data, std::size_t size);

} // namespace tovbatch
