/*
 * BadInputTest.cpp - hostile and broken raster streams: the filter never
 * crashes, never hangs, and never sends a malformed block.
 */

#include "FilterRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <ostream>
#include <random>
#include <utility>

using namespace tovtest;

namespace
{

using Tokens = std::vector<std::string>;
using Page = std::pair<cups_page_header2_t, std::string>;

/* An RGB header of the given geometry; pixel bytes are up to the case. */
cups_page_header2_t header(unsigned width, unsigned height, unsigned bytesPerLine,
                           unsigned bitsPerPixel = 24, cups_order_t order = CUPS_ORDER_CHUNKED)
{
    // The broken values are set after the helper has filled in a well-formed header, so they
    // replace what it chose. Nothing here checks that they agree with each other.
    cups_page_header2_t h = rgbHeader(width, height, "ymcko");
    h.cupsBytesPerLine = bytesPerLine;
    h.cupsBitsPerPixel = bitsPerPixel;
    // From 24 bits up the pixel counts as three colours, so 24 gives 8 bits each; below that it
    // counts as one, so 8 stays 8.
    h.cupsBitsPerColor = bitsPerPixel >= 24 ? bitsPerPixel / 3 : bitsPerPixel;
    h.cupsColorOrder = order;
    return h;
}

std::string bytes(std::size_t n, unsigned seed = 1)
{
    // A fixed seed makes the pixel bytes the same in each run, so a failure can be repeated.
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char &c : s)
        c = char(gen() & 0xff);
    return s;
}

Page fullPage(unsigned width, unsigned height)
{
    // The width is widened before multiplying so that the product is computed in size_t: 4 pixels
    // by 100000 lines are 1200000 bytes.
    return {header(width, height, width * 3), bytes(std::size_t(width) * 3 * height)};
}

// The designated initializers used below must name the fields in this order, so moving a field
// means changing the cases too.
struct BadCase {
    std::string name;
    // A function and not the bytes themselves, so a stream is built when its test runs and the
    // large ones are not all held at once.
    std::function<std::string()> raster;
    int exitCode; /* expected exit status; -1: either 0 or 1 */
    int cards;    /* cards started ("\eSs\r") */
    // Tells whether the output must end in the filler. The cases refused at their first page
    // expect none, while a page refused after a good one still expects the job to be closed.
    bool endsWithFiller;
    const char *refusal = nullptr; /* a log line that must be there */
    // A case that sets its own options replaces this whole string, so it has to repeat the
    // Coercivity part.
    std::string options = "Coercivity=blank";
};

std::ostream &operator<<(std::ostream &o, const BadCase &c)
{
    // Without this, googletest would print a failing parameter as raw bytes of the struct.
    return o << c.name;
}

class FilterBadInput : public ::testing::TestWithParam<BadCase>
{
};

TEST_P(FilterBadInput, EndsCleanlyWithWellFormedStream)
{
    const BadCase &c = GetParam();
    FilterJob job;
    job.useRawRaster = true;
    job.rawRaster = c.raster();
    job.options = c.options;
    RunResult r = runFilter(job);
    // A signal would mean that the filter crashed; the exit status is looked at separately.
    EXPECT_EQ(r.signal, 0);
    if (c.exitCode >= 0) {
        // Shows the last 2000 characters of the log at most, and the whole log when it is shorter.
        EXPECT_EQ(r.exitCode, c.exitCode)
            << r.err.substr(r.err.size() > 2000 ? r.err.size() - 2000 : 0);
    } else {
        EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 1) << r.exitCode;
    }
    Tokens t = streamTokens(r.out);
    // Tokens that could not be recognized carry this mark, so the check applies to whatever was
    // sent, also when the job failed halfway.
    for (const std::string &tok : t)
        EXPECT_EQ(tok.find("<garbage@"), std::string::npos) << "malformed stream";
    EXPECT_EQ(std::count(t.begin(), t.end(), "\\eSs\\r"), c.cards);
    // Empty output has no last token; the first test keeps back() from being called on it and
    // counts as no filler.
    EXPECT_EQ(!t.empty() && t.back() == "<filler>", c.endsWithFiller);
    // Each case that must fail also has to report the failure in the log, whatever refusal line it
    // asks for besides.
    if (c.exitCode == 1) {
        EXPECT_TRUE(hasLine(r, "ERROR: TOVIRA ERROR"));
    }
    if (c.refusal) {
        EXPECT_TRUE(hasLine(r, c.refusal)) << r.err;
    }
}

// The first case keeps 204 bytes, the 4-byte sync word and 200 bytes of the header, so no page
// ever starts: status 1, no card and no filler. Once a page has been read, a stream that merely
// ends early or turns to garbage still gives status 0, one card and a closed job.
INSTANTIATE_TEST_SUITE_P(
    Streams, FilterBadInput,
    ::testing::Values(
        BadCase{"TruncatedInsideTheHeader",
                [] { return rawRaster({fullPage(8, 8)}).substr(0, 4 + 200); }, 1, 0, false},
        BadCase{"TruncatedInsideALine",
                [] {
                    std::string s = rawRaster({fullPage(8, 8)});
                    // Takes off four lines of 24 bytes and 5 bytes more, which leaves three whole
                    // lines and 19 bytes of the fourth.
                    return s.substr(0, s.size() - 8 * 3 * 4 - 5);
                },
                0, 1, true},
        BadCase{"BytesPerLineSmallerThanWidthTimesThree",
                [] {
                    // Lines of 12 bytes hold 4 of the 8 pixels announced. The page is still
                    // printed, not refused.
                    return rawRaster({{header(8, 8, 12), bytes(12 * 8)}});
                },
                0, 1, true},
        BadCase{"CardSizeWithShortLines",
                [] {
                    return rawRaster({{header(1016, 648, 300), bytes(300 * 648)}});
                },
                0, 1, true},
        BadCase{"WidthZero",
                [] {
                    // A width of zero still counts as a page and starts a card, unlike a height of
                    // zero in the next case.
                    return rawRaster({{header(0, 8, 3), bytes(3 * 8)}});
                },
                0, 1, true},
        BadCase{"HeightZeroIsNoPage",
                [] {
                    return rawRaster({{header(8, 0, 24), ""}});
                },
                1, 0, false},
        BadCase{"PageOf100000Lines", [] { return rawRaster({fullPage(4, 100000)}); }, 0, 1, true},
        BadCase{"AnnouncesMoreLinesThanItHolds",
                [] {
                    // The header announces over two thousand million lines and ten follow. The
                    // filter has to stop at the end of the data and still finish the card.
                    return rawRaster({{header(8, 0x7fffffff, 24), bytes(24 * 10)}});
                },
                0, 1, true},
        BadCase{"HugeWidthShortLines",
                [] {
                    // Three times this width no longer fits in 32 bits, so a line size computed
                    // from it in that type would wrap around. The lines themselves hold 8 pixels.
                    return rawRaster({{header(0x7ffffff0, 8, 24), bytes(24 * 8)}});
                },
                0, 1, true},
        BadCase{.name = "HugeBytesPerLine",
                .raster =
                    [] {
                        // The header is refused before any output, so the 1000 bytes that follow
                        // do not matter. The limit of 88 is the 24 bytes that 8 pixels need plus
                        // the allowance of 64.
                        return rawRaster({{header(8, 8, 0x7ffffff8), bytes(1000)}});
                    },
                .exitCode = 1,
                .cards = 0,
                .endsWithFiller = false,
                .refusal = "ERROR: Raster page 1 refused, no further page is read: "
                           "cupsBytesPerLine 2147483640 refused: a line of 8 pixels needs at "
                           "most 88 bytes"},
        BadCase{.name = "LaterPageOfAnotherDepth",
                .raster =
                    [] {
                        cups_page_header2_t grey = header(8, 8, 8, 8);
                        grey.cupsColorSpace = CUPS_CSPACE_W;
                        // The third page is good but comes after the refused one. A card count of
                        // 1 shows that it is not printed.
                        return rawRaster({fullPage(8, 8), {grey, bytes(64)}, fullPage(8, 8)});
                    },
                .exitCode = 1,
                .cards = 1,
                .endsWithFiller = true,
                .refusal = "ERROR: Raster page 2 refused, no further page is read: "
                           "cupsColorSpace 0 refused: the page is not RGB"},
        BadCase{"LaterPageOfAnotherWidth",
                [] {
                    // A change of size between pages is no reason to refuse: both pages become
                    // cards.
                    return rawRaster({fullPage(8, 8), fullPage(1100, 700)});
                },
                0, 2, true},
        BadCase{"GarbageAfterAValidPage",
                [] { return rawRaster({fullPage(8, 8)}) + bytes(5000, 7); }, 0, 1, true},
        BadCase{"HostileEnumValues",
                [] {
                    Page p = fullPage(8, 8);
                    unsigned bad = 0xdeadbeef;
                    // Copying the bytes puts a number into the field that its enum type does not
                    // name, without a conversion to that type.
                    memcpy(&p.first.Orientation, &bad, sizeof bad);
                    memcpy(&p.first.Duplex, &bad, sizeof bad);
                    memcpy(&p.first.CutMedia, &bad, sizeof bad);
                    memcpy(&p.first.LeadingEdge, &bad, sizeof bad);
                    memcpy(&p.first.Jog, &bad, sizeof bad);
                    // Fills the field to its last byte, so the text has no terminating zero and
                    // must not be read as an ordinary C string.
                    memset(p.first.MediaColor, 'y', sizeof p.first.MediaColor);
                    return rawRaster({p});
                },
                0, 1, true}),
    [](const auto &info) { return info.param.name; });

/*
 * The page header checks, in every colour order.  A line shorter than the
 * width needs places its whole pixels only (of a line of 1 or 2 bytes,
 * none); a line longer than the width can need, past the allowance of 64
 * bytes, or longer than the largest page's, ends the job at that page.
 */
std::vector<BadCase> headerCases()
{
    std::vector<BadCase> cases;
    const struct {
        cups_order_t order;
        const char *name;
    } orders[] = {{CUPS_ORDER_CHUNKED, "Chunky"},
                  {CUPS_ORDER_BANDED, "Banded"},
                  {CUPS_ORDER_PLANAR, "Planar"}};
    // Card size and a larger size, each lying and standing; the last one also asks for a rotation
    // by 90 degrees.
    const struct {
        unsigned width, height;
        const char *name;
        cups_orient_t orientation;
    } shapes[] = {{1016, 648, "Card", CUPS_ORIENT_0},
                  {648, 1016, "PortraitCard", CUPS_ORIENT_0},
                  {1100, 700, "Window", CUPS_ORIENT_0},
                  {700, 1100, "PortraitWindow", CUPS_ORIENT_90}};
    for (const auto &o : orders) {
        const cups_order_t order = o.order;
        // The order goes into each name, as in CardLineOf1InChunky, because test names must differ
        // within one instantiation.
        const std::string in = std::string("In") + o.name;
        /* The chunky reader wants whole pixels per line: 3 bytes is its shortest line. */
        for (unsigned bpl : {1u, 2u, 3u, 45u, 47u})
            for (const auto &shape : shapes) {
                // At 24 bits a chunky line must divide by 3, so 3 and 45 can be read while 1, 2
                // and 47 give status 1 with no output. In the other two orders each of the five
                // lengths is accepted.
                const bool readable = order != CUPS_ORDER_CHUNKED || bpl % 3 == 0;
                cases.push_back(
                    BadCase{.name = std::string(shape.name) + "LineOf" + std::to_string(bpl) + in,
                            .raster =
                                [=] {
                                    // The lambda holds copies of shape, bpl and order. It runs
                                    // after headerCases() has returned, when the loop variables
                                    // and the tables are gone.
                                    cups_page_header2_t h =
                                        header(shape.width, shape.height, bpl, 24, order);
                                    h.Orientation = shape.orientation;
                                    return rawRaster({{h, bytes(std::size_t(bpl) * shape.height)}});
                                },
                            .exitCode = readable ? 0 : 1,
                            .cards = readable ? 1 : 0,
                            .endsWithFiller = readable});
            }
        cases.push_back(
            BadCase{.name = "LineAtTheAllowance" + in,
                    .raster =
                        [=] {
                            // The limit for 8 pixels is 24 + 64 = 88 bytes. A chunky line must
                            // divide by 3, so 87 is the longest that all three orders can use.
                            return rawRaster({{header(8, 8, 24 + 63, 24, order), bytes(87 * 8)}});
                        },
                    .exitCode = 0,
                    .cards = 1,
                    .endsWithFiller = true});
        cases.push_back(BadCase{
            .name = "LineBeyondTheAllowance" + in,
            .raster =
                [=] {
                    // 90 is the next multiple of 3 above the limit of 88, so the chunky reader
                    // accepts the header and the refusal comes from the allowance check.
                    return rawRaster({{header(8, 8, 24 + 66, 24, order), bytes(90 * 8)}});
                },
            .exitCode = 1,
            .cards = 0,
            .endsWithFiller = false,
            .refusal = "ERROR: Raster page 1 refused, no further page is read: "
                       "cupsBytesPerLine 90 refused: a line of 8 pixels needs at most 88 bytes"});
        cases.push_back(BadCase{
            .name = "LineBeyondTheLargestPage" + in,
            .raster =
                [=] {
                    // 5000 pixels do need 15000 bytes, so the line suits its own width and only
                    // the limit for the largest page can refuse it.
                    return rawRaster({{header(5000, 4, 15000, 24, order), bytes(15000 * 4)}});
                },
            .exitCode = 1,
            .cards = 0,
            .endsWithFiller = false,
            .refusal = "ERROR: Raster page 1 refused, no further page is read: "
                       "cupsBytesPerLine 15000 refused: the largest page takes 12256 bytes"});
        cases.push_back(BadCase{
            .name = "LaterPageOfTwoGigabyteLines" + in,
            .raster =
                [=] {
                    // This length also divides by 3 and gets past the chunky reader. Page 1 is
                    // printed and the job closed, but the good third page must not start a second
                    // card.
                    return rawRaster({fullPage(8, 8),
                                      {header(8, 8, 0x7ffffff8, 24, order), bytes(999)},
                                      fullPage(8, 8)});
                },
            .exitCode = 1,
            .cards = 1,
            .endsWithFiller = true,
            .refusal = "ERROR: Raster page 2 refused, no further page is read: "
                       "cupsBytesPerLine 2147483640 refused: a line of 8 pixels needs at most "
                       "88 bytes"});
        // Two-sided, the refused page would have been the back of the first card. The front that
        // was already read must still come out as one card.
        cases.push_back(BadCase{
            .name = "LaterBackRefused" + in,
            .raster =
                [=] {
                    return rawRaster({fullPage(8, 8),
                                      {header(8, 8, 0x7ffffff8, 24, order), bytes(999)},
                                      fullPage(8, 8)});
                },
            .exitCode = 1,
            .cards = 1,
            .endsWithFiller = true,
            .refusal = "ERROR: Raster page 2 refused, no further page is read: "
                       "cupsBytesPerLine 2147483640 refused: a line of 8 pixels needs at most "
                       "88 bytes",
            .options = "Coercivity=blank Sides=two-sided-long-edge"});
        cases.push_back(
            BadCase{.name = "SixteenBitsPerColourIn24BitPixels" + in,
                    .raster =
                        [=] {
                            // The two depths contradict each other, since three colours of 16 bits
                            // do not fit in 24. Line length and size are correct, so nothing else
                            // can cause the refusal.
                            cups_page_header2_t h = header(8, 8, 24, 24, order);
                            h.cupsBitsPerColor = 16;
                            return rawRaster({fullPage(8, 8), {h, bytes(24 * 8)}});
                        },
                    .exitCode = 1,
                    .cards = 1,
                    .endsWithFiller = true,
                    .refusal = "ERROR: Raster page 2 refused, no further page is read: "
                               "cupsBitsPerColor 16 refused: 24-bit RGB has 8 bits per colour"});
        // With the eject option the good first page starts no card, hence the count of 0, but the
        // output must still end with the filler. The refusal on page 2 has to show even though no
        // page is printed.
        cases.push_back(BadCase{
            .name = "CardActionStopsAtARefusedPage" + in,
            .raster =
                [=] {
                    return rawRaster(
                        {fullPage(8, 8), {header(8, 8, 0x7ffffff8, 24, order), bytes(999)}});
                },
            .exitCode = 1,
            .cards = 0,
            .endsWithFiller = true,
            .refusal = "ERROR: Raster page 2 refused, no further page is read: "
                       "cupsBytesPerLine 2147483640 refused: a line of 8 pixels needs at most "
                       "88 bytes",
            .options = "Coercivity=blank EjectCard=EJECT"});
    }
    cases.push_back(BadCase{.name = "UnknownColourOrder",
                            .raster =
                                [] {
                                    // The three orders that CUPS defines are 0, 1 and 2, so 3 is
                                    // the first value without a meaning. Everything else in the
                                    // header is correct.
                                    return rawRaster(
                                        {fullPage(8, 8),
                                         {header(8, 8, 24, 24, cups_order_t(3)), bytes(24 * 8)}});
                                },
                            .exitCode = 1,
                            .cards = 1,
                            .endsWithFiller = true,
                            .refusal = "ERROR: Raster page 2 refused, no further page is read: "
                                       "cupsColorOrder 3 refused: no such colour order"});
    return cases;
}

// A second instantiation of the same suite: the prefix keeps its tests apart from those of
// Streams, and the checks in the test body apply to both.
INSTANTIATE_TEST_SUITE_P(HeaderChecks, FilterBadInput, ::testing::ValuesIn(headerCases()),
                         [](const auto &info) { return info.param.name; });

} // namespace
