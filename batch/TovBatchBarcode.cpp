/*
 * TovBatchBarcode.cpp - Code 128 and QR codes through libzint, as SVG.
 */

#include "TovBatchBarcode.h"

#include <zint.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace tovbatch
{

namespace
{

// Turns a value into a Code 128 or QR symbol through libzint and writes it as a small SVG
// document; a separate helper appends bytes as base64. EncodeBarcode refuses empty and oversized
// values, sets up a symbol and encodes it. Without an svg target it stops there, so one function
// serves both for checking a value and for drawing it. When drawing, it maps the symbol's units to
// the box and writes the rectangles as one path. The symbol sits in a unique_ptr, so each early
// return frees it.
struct SymbolDeleter {
    void operator()(zint_symbol *symbol) const { ZBarcode_Delete(symbol); }
};
using Symbol = std::unique_ptr<zint_symbol, SymbolDeleter>;

/* 'Number()' - A coordinate as SVG text, short and exact enough for a symbol. */
void AppendNumber(std::string &out, double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", value);
    out += text;
}

/* 'ZintReason()' - libzint's message without its "Error 123: " prefix. */
std::string ZintReason(const zint_symbol *symbol, int status)
{
    // errtxt is a fixed array, so strnlen keeps the read inside it even without a terminator.
    std::string reason(symbol->errtxt, strnlen(symbol->errtxt, sizeof symbol->errtxt));
    std::size_t colon = reason.find(": ");
    // Only a message that begins with "Error " is cut, just past the first ": "; other texts stay
    // whole.
    if (reason.rfind("Error ", 0) == 0 && colon != std::string::npos) reason.erase(0, colon + 2);
    if (reason.empty()) reason = "libzint error " + std::to_string(status);
    return reason;
}

} // namespace

/*
 * 'EncodeBarcode()' - Encodes a value, and draws it as SVG when asked.
 */
bool EncodeBarcode(BarcodeKind kind, const std::string &value, const BarcodeBox &box,
                   std::string *svg, std::string &error)
{
    const char *name = kind == BarcodeKind::Qr ? "QR code" : "Code 128";
    if (value.empty()) {
        error = std::string("is empty; a ") + name + " needs a value";
        return false;
    }
    // This bound also keeps the cast of the size to int below in range; tighter limits of each
    // symbology are left to libzint.
    if (value.size() > 4096) {
        error = std::string("is too long for a ") + name;
        return false;
    }
    Symbol symbol(ZBarcode_Create());
    if (!symbol) {
        error = "libzint cannot make a symbol";
        return false;
    }
    symbol->symbology = kind == BarcodeKind::Qr ? BARCODE_QRCODE : BARCODE_CODE128;
    symbol->input_mode = UNICODE_MODE;
    symbol->show_hrt = 0;
    // The quiet zones become part of the symbol's vector size, so the scaling below keeps the
    // margin inside the box.
    symbol->output_options |= BARCODE_QUIET_ZONES;
    const auto *data = reinterpret_cast<const unsigned char *>(value.data());
    int length = static_cast<int>(value.size());
    // Only drawing needs the vector; a check stops at plain encoding and leaves symbol->vector
    // unused.
    int status = svg ? ZBarcode_Encode_and_Buffer_Vector(symbol.get(), data, length, 0)
                     : ZBarcode_Encode(symbol.get(), data, length);
    // Statuses below ZINT_ERROR are warnings, and the symbol is still used.
    if (status >= ZINT_ERROR) {
        error = std::string("cannot be a ") + name + ": " + ZintReason(symbol.get(), status);
        return false;
    }
    if (!svg) return true;
    const zint_vector *vector = symbol->vector;
    if (!vector || vector->width <= 0 || vector->height <= 0) {
        error = std::string("libzint drew no ") + name;
        return false;
    }
    /* The symbol's own units to the box: stretched for a barcode, square and
     * centred for a QR code. */
    double sx = box.w / vector->width, sy = box.h / vector->height, tx = 0, ty = 0;
    // The smaller scale fits both ways. A 25 by 25 symbol in a 300 by 200 box has scales 12 and 8,
    // takes 8, and is shifted by tx = (300 - 200) / 2 = 50 and ty = 0.
    if (kind == BarcodeKind::Qr) {
        double s = sx < sy ? sx : sy;
        tx = (box.w - vector->width * s) / 2;
        ty = (box.h - vector->height * s) / 2;
        sx = sy = s;
    }
    std::string &out = *svg;
    out.clear();
    // The outer size repeats the design's text with its unit, while the viewBox takes the bare
    // numbers that sx, sy, tx and ty were worked out in.
    out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + box.width + "\" height=\"" +
           box.height + "\" viewBox=\"0 0 ";
    AppendNumber(out, box.w);
    out += ' ';
    AppendNumber(out, box.h);
    out += "\" preserveAspectRatio=\"none\" shape-rendering=\"crispEdges\"><g transform=\"matrix(";
    AppendNumber(out, sx);
    out += " 0 0 ";
    AppendNumber(out, sy);
    out += ' ';
    AppendNumber(out, tx);
    out += ' ';
    AppendNumber(out, ty);
    out += ")\"><rect width=\"";
    AppendNumber(out, vector->width);
    out += "\" height=\"";
    AppendNumber(out, vector->height);
    out += "\" fill=\"#fff\"/><path fill=\"#000\" d=\"";
    // Each rectangle is a closed subpath: x 2, y 0, width 1, height 50 gives "M2 0h1v50h-1z".
    for (const zint_vector_rect *r = vector->rectangles; r; r = r->next) {
        out += 'M';
        AppendNumber(out, r->x);
        out += ' ';
        AppendNumber(out, r->y);
        out += 'h';
        AppendNumber(out, r->width);
        out += 'v';
        AppendNumber(out, r->height);
        out += 'h';
        AppendNumber(out, -r->width);
        out += 'z';
    }
    out += "\"/></g></svg>";
    return true;
}

/*
 * 'AppendBase64()' - The standard alphabet, with padding.
 */
void AppendBase64(std::string &out, const unsigned char *data, std::size_t size)
{
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::size_t start = out.size();
    // Four characters for every three bytes begun: 4 bytes give (4 + 2) / 3 * 4 = 8. What out
    // already held stays in front.
    out.resize(start + (size + 2) / 3 * 4);
    char *o = out.data() + start;
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        // Three bytes make 24 bits, cut into four 6-bit indexes: "Man" is 0x4D616E, indexes 19,
        // 22, 5 and 46, so "TWFu".
        unsigned v = unsigned(data[i]) << 16 | unsigned(data[i + 1]) << 8 | data[i + 2];
        *o++ = kAlphabet[v >> 18];
        *o++ = kAlphabet[(v >> 12) & 63];
        *o++ = kAlphabet[(v >> 6) & 63];
        *o++ = kAlphabet[v & 63];
    }
    // One or two bytes are left over. The bits not supplied are zero and '=' fills the group: "M"
    // gives "TQ==", "Ma" gives "TWE=".
    if (i < size) {
        unsigned v = unsigned(data[i]) << 16;
        if (i + 1 < size) v |= unsigned(data[i + 1]) << 8;
        *o++ = kAlphabet[v >> 18];
        *o++ = kAlphabet[(v >> 12) & 63];
        *o++ = i + 1 < size ? kAlphabet[(v >> 6) & 63] : '=';
        *o++ = '=';
    }
}

} // namespace tovbatch
