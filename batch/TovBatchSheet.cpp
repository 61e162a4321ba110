/*
 * TovBatchSheet.cpp - the contact sheet: the run's cards a quarter of their
 * size, front and back side by side, the row and its line under each, and
 * the track texts masked unless asked for.  Cards are rendered and drawn
 * one at a time; only the sheet itself is held.
 */

#include "TovBatch.h"

#include <cairo.h>

#include <algorithm>
#include <memory>

namespace tovbatch
{

namespace
{

constexpr int kShrink = 4;              /* a card's dots to the sheet's pixels */
constexpr int kGap = 8;                 /* between sides, cells and the edges */
constexpr int kTextLine = 15;           /* height of a line of text under a card */
// With the default layout this many cards fill 80 lines of cells, 8 + 80 * 230 = 18408 pixels
// high, which stays under cairo's limit of 32767 for an image surface.
constexpr std::size_t kMostCards = 240; /* cards on one sheet */
constexpr const char *kMask = "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2"
                              "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2"; /* the same for every text */

// Measures in the sheet's pixels. The initial values serve when no card could be rendered; the
// cell and sheet sizes are filled in by MakeLayout().
struct Layout {
    int side = 254; /* room for one side, both ways (a card may be portrait) */
    int sideHeight = 162;
    bool back = true;
    int columns = 3;
    int cellWidth = 0, cellHeight = 0;
    int width = 0, height = 0;
};

// Ten two-sided cards of 1016 x 648 dots give sides of 254 x 162, cells of 524 x 230, four lines
// of cells and a sheet of 1580 x 928. A null card keeps the default side size and the room for a
// back.
Layout MakeLayout(const Card *card, std::size_t cards)
{
    Layout l;
    if (card) {
        int w = card->front.width, h = card->front.height;
        if (card->back) {
            // Both sides get the same room, so it must take the larger width and the larger height
            // of the two.
            w = std::max(w, card->back->width);
            h = std::max(h, card->back->height);
        }
        l.side = w / kShrink;
        l.sideHeight = h / kShrink;
        l.back = card->back.has_value();
    }
    l.columns = l.back ? 3 : 5;
    l.cellWidth = l.side * (l.back ? 2 : 1) + (l.back ? kGap : 0) + kGap;
    // Four lines of text: one for the row label and three for the tracks or for the reason of a
    // failure.
    l.cellHeight = l.sideHeight + 4 * kTextLine + kGap;
    std::size_t lines = (cards + static_cast<std::size_t>(l.columns) - 1) / l.columns;
    // A sheet with fewer cards than columns is only as wide as its cards need.
    int used = static_cast<int>(std::min<std::size_t>(cards, static_cast<std::size_t>(l.columns)));
    l.width = kGap + std::max(used, 1) * l.cellWidth;
    l.height = kGap + static_cast<int>(std::max<std::size_t>(lines, 1)) * l.cellHeight;
    return l;
}

/* 'DrawSide()' - A side shrunk by averaging each 4 x 4 block of dots. */
void DrawSide(cairo_surface_t *sheet, const SideImage &side, int x0, int y0)
{
    // The pixels are written behind cairo's back, so the caller must flush the surface first, and
    // the changed area is marked dirty at the end. Dots left over when a side doesn't divide by
    // four are dropped, as they are in the layout.
    unsigned char *data = cairo_image_surface_get_data(sheet);
    int stride = cairo_image_surface_get_stride(sheet);
    int w = side.width / kShrink, h = side.height / kShrink;
    for (int y = 0; y < h; ++y) {
        // The stride counts bytes and x0 counts pixels, so the row offset is added before the cast
        // and x0 after it.
        auto *out = reinterpret_cast<std::uint32_t *>(data + std::size_t(y0 + y) * stride) + x0;
        for (int x = 0; x < w; ++x) {
            unsigned sum[3] = {0, 0, 0};
            for (int dy = 0; dy < kShrink; ++dy) {
                // The source rows are packed, three bytes to a dot with no padding between rows.
                const unsigned char *in =
                    side.rgb.data() +
                    (std::size_t(y * kShrink + dy) * side.width + std::size_t(x) * kShrink) * 3;
                for (int dx = 0; dx < kShrink; ++dx, in += 3) {
                    sum[0] += in[0];
                    sum[1] += in[1];
                    sum[2] += in[2];
                }
            }
            constexpr unsigned n = kShrink * kShrink;
            // Adding half the divisor rounds to the nearest value: eight white and eight black
            // dots sum to 2040 and give 128, not 127.
            out[x] = 0xFF000000u | (sum[0] + n / 2) / n << 16 | (sum[1] + n / 2) / n << 8 |
                     (sum[2] + n / 2) / n;
        }
    }
    cairo_surface_mark_dirty_rectangle(sheet, x0, y0, w, h);
}

// y is the baseline of the text, not its top.
void Text(cairo_t *cr, double x, double y, const std::string &text)
{
    cairo_move_to(cr, x, y);
    cairo_show_text(cr, text.c_str());
}

/* 'CellOrigin()' - Where the index-th card of the sheet goes. */
void CellOrigin(const Layout &l, std::size_t index, int &x, int &y)
{
    // With three columns and cells of 524 x 230, index 4 is the second cell of the second line, at
    // x 532 and y 238.
    x = kGap + static_cast<int>(index % static_cast<std::size_t>(l.columns)) * l.cellWidth;
    y = kGap + static_cast<int>(index / static_cast<std::size_t>(l.columns)) * l.cellHeight;
}

void Frame(cairo_t *cr, int x, int y, int w, int h)
{
    cairo_set_source_rgb(cr, 0.55, 0.55, 0.55);
    cairo_set_line_width(cr, 1);
    // The half-pixel offset puts the one-pixel line exactly on the pixels just outside the side,
    // so it is sharp and covers none of the picture.
    cairo_rectangle(cr, x - 0.5, y - 0.5, w + 1, h + 1);
    cairo_stroke(cr);
}

void Label(cairo_t *cr, const Layout &l, int x, int y, std::size_t row, std::size_t line)
{
    cairo_set_source_rgb(cr, 0, 0, 0);
    Text(cr, x, y + l.sideHeight + kTextLine,
         "row " + std::to_string(row) + "  (line " + std::to_string(line) + ")");
}

/* 'DrawCard()' - A card's sides, its row and its tracks. */
void DrawCard(cairo_surface_t *sheet, cairo_t *cr, const Layout &l, int x, int y, const Card &card,
              bool showTracks)
{
    // Drawing cairo still has pending must reach the surface before DrawSide() touches its pixels
    // directly.
    cairo_surface_flush(sheet);
    DrawSide(sheet, card.front, x, y);
    if (card.back) DrawSide(sheet, *card.back, x + l.side + kGap, y);
    Frame(cr, x, y, card.front.width / kShrink, card.front.height / kShrink);
    if (card.back)
        Frame(cr, x + l.side + kGap, y, card.back->width / kShrink, card.back->height / kShrink);
    Label(cr, l, x, y, card.row, card.line);
    cairo_save(cr);
    // A long track text is cut off at the cell's edge instead of running into the next card. The
    // clip holds until cairo_restore().
    cairo_rectangle(cr, x, y, l.cellWidth - kGap, l.cellHeight);
    cairo_clip(cr);
    int lineNo = 2;
    for (std::size_t t = 0; t < card.tracks.size(); ++t) {
        if (!card.tracks[t]) continue;
        std::string text = "track " + std::to_string(t + 1) + ": ";
        text += showTracks ? *card.tracks[t] : kMask;
        cairo_set_source_rgb(cr, 0.2, 0.2, 0.35);
        Text(cr, x, y + l.sideHeight + lineNo * kTextLine, text);
        std::fill(text.begin(), text.end(), '\0');
        ++lineNo;
    }
    cairo_restore(cr);
}

/* 'DrawFailed()' - A crossed-out cell with why the card could not be drawn. */
void DrawFailed(cairo_t *cr, const Layout &l, int x, int y, const Problem &problem)
{
    int w = l.cellWidth - kGap;
    cairo_set_source_rgb(cr, 1, 0.92, 0.92);
    cairo_rectangle(cr, x, y, w, l.sideHeight);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0.8, 0, 0);
    cairo_set_line_width(cr, 2);
    cairo_move_to(cr, x, y);
    cairo_line_to(cr, x + w, y + l.sideHeight);
    cairo_move_to(cr, x + w, y);
    cairo_line_to(cr, x, y + l.sideHeight);
    cairo_stroke(cr);
    Label(cr, l, x, y, problem.row, problem.line);
    cairo_save(cr);
    cairo_rectangle(cr, x, y, w, l.cellHeight);
    cairo_clip(cr);
    // Label() left the colour black, so the red is set again.
    cairo_set_source_rgb(cr, 0.8, 0, 0);
    /* The reason, cut into lines that fit the cell roughly. */
    std::string rest =
        "not drawn: " + (problem.column.empty() ? "" : "column \"" + problem.column + "\": ") +
        problem.message;
    // Reckons about seven pixels to a character: a cell 516 wide takes 73.
    std::size_t perLine = static_cast<std::size_t>(std::max(20, w / 7));
    for (int lineNo = 2; lineNo <= 4 && !rest.empty(); ++lineNo) {
        std::size_t cut = rest.size() <= perLine ? rest.size() : rest.rfind(' ', perLine);
        if (cut == std::string::npos || cut == 0) cut = std::min(perLine, rest.size());
        Text(cr, x, y + l.sideHeight + lineNo * kTextLine, rest.substr(0, cut));
        rest.erase(0, std::min(rest.size(), cut + 1));
    }
    cairo_restore(cr);
}

struct SurfaceDeleter {
    void operator()(cairo_surface_t *s) const { cairo_surface_destroy(s); }
};
struct CairoDeleter {
    void operator()(cairo_t *c) const { cairo_destroy(c); }
};

} // namespace

/*
 * 'WriteContactSheet()' - Counts the rows asked for, then renders and draws
 * them one by one.  The sheet's layout follows the first card drawn.
 */
bool WriteContactSheet(CardSource &source, std::size_t first, std::size_t last, bool showTracks,
                       const std::string &pngPath, std::vector<Problem> &problems,
                       std::string &error)
{
    // Rows count from 1, and a last of 0 means up to the table's end.
    if (first == 0) first = 1;
    if (last != 0 && last < first) {
        error = "no rows to draw: the last row comes before the first";
        return false;
    }
    Row row;
    std::size_t cards = 0;
    if (!source.Rewind(error)) return false;
    // Testing the row number first avoids reading past the last row wanted. NextRow() returns
    // false both at the end and on failure, and only a non-empty error tells them apart, so error
    // should be empty on entry.
    while ((last == 0 || row.number < last) && source.NextRow(row, error))
        if (row.number >= first) ++cards;
    if (!error.empty()) return false;
    if (cards == 0) {
        error = "no rows to draw: the table has no row " + std::to_string(first);
        return false;
    }
    if (cards > kMostCards) {
        error = "a sheet holds at most " + std::to_string(kMostCards) + " cards, and rows " +
                std::to_string(first) + " on make " + std::to_string(cards) +
                "; choose fewer with --rows";
        return false;
    }

    std::unique_ptr<cairo_surface_t, SurfaceDeleter> sheet;
    std::unique_ptr<cairo_t, CairoDeleter> cr;
    Layout layout;
    // Runs once, with the first card that renders, or with null after the loop if none did.
    auto start = [&](const Card *card) {
        layout = MakeLayout(card, cards);
        sheet.reset(cairo_image_surface_create(CAIRO_FORMAT_RGB24, layout.width, layout.height));
        cr.reset(cairo_create(sheet.get()));
        cairo_set_source_rgb(cr.get(), 0.93, 0.93, 0.93);
        cairo_paint(cr.get());
        cairo_select_font_face(cr.get(), "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                               CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr.get(), 11);
    };
    std::vector<std::pair<std::size_t, Problem>> failed; /* drawn once the layout is known */
    if (!source.Rewind(error)) return false;
    std::size_t index = 0;
    Card card;
    // The count from the first pass ends this one, so last needs no second test.
    while (index < cards && source.NextRow(row, error)) {
        if (row.number < first) continue;
        std::string why;
        // The reason goes to its own string because a bad card only costs its cell, while a
        // non-empty error ends the whole run.
        if (source.MakeCard(row, card, why)) {
            if (!sheet) start(&card);
            int x = 0, y = 0;
            CellOrigin(layout, index, x, y);
            DrawCard(sheet.get(), cr.get(), layout, x, y, card, showTracks);
        } else {
            Problem problem{row.number, row.line, "", why};
            // Splits a reason such as column "Name": too long into the column Name and the message
            // too long. Eight is the length of the opening up to the quote, and three skips the
            // closing quote, colon and space. Any other text stays whole as the message.
            if (why.rfind("column \"", 0) == 0) {
                std::size_t close = why.find("\": ", 8);
                if (close != std::string::npos) {
                    problem.column = why.substr(8, close - 8);
                    problem.message = why.substr(close + 3);
                }
            }
            failed.emplace_back(index, problem);
            problems.push_back(problem);
        }
        // One Card serves all rows, so it is wiped after each, failed ones included.
        card.Wipe();
        // A failed row uses up its cell too, which keeps the cards in table order.
        ++index;
    }
    // If the source fails midway no picture is written, though problems may already have entries.
    if (!error.empty()) return false;
    if (!sheet) start(nullptr);
    for (const auto &[at, problem] : failed) {
        int x = 0, y = 0;
        CellOrigin(layout, at, x, y);
        DrawFailed(cr.get(), layout, x, y, problem);
    }
    cairo_surface_flush(sheet.get());
    cairo_status_t status = cairo_surface_write_to_png(sheet.get(), pngPath.c_str());
    if (status != CAIRO_STATUS_SUCCESS) {
        error = pngPath + ": cannot be written: " + cairo_status_to_string(status);
        return false;
    }
    // True means the sheet was written; cards that failed are reported only through problems.
    return true;
}

} // namespace tovbatch
