/*
 * CaptureTest.cpp - page capture from real raster streams: every
 * orientation and window case against the placement rules, the carried
 * colour, and headers and pages that do not fit (short lines, padded
 * lines, empty and absurd sizes, truncated pages, another depth).  Each
 * case also checks that exactly the page was consumed.
 */

#include "ImagingRef.h"

#include "TovCapture.h"
#include "TovImaging.h"
#include "TovTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

using ref::Bytes;

namespace
{

/* A page header as the raster file carries it, with its pixel bytes. */
struct RawPage {
    // cupsBytesPerLine in this header need not agree with the width or with the size of data;
    // several cases below depend on such a mismatch.
    cups_page_header2_t header;
    // Lines lie one after another, each cupsBytesPerLine long. A page meant to be cut short simply
    // holds fewer bytes than height x cupsBytesPerLine.
    Bytes data;
};

// Builds an RGB header whose line length is chosen apart from its width. Width 1016 with 1500
// bytes per line, for example, describes a line that holds only 500 of its 1016 pixels.
cups_page_header2_t Header(unsigned width, unsigned height, unsigned bytesPerLine,
                           int orientation = 0)
{
    cups_page_header2_t h = tovtest::rgbHeader(width, height);
    // Must come after rgbHeader(), so that the caller's line length is the one that stays in the
    // header.
    h.cupsBytesPerLine = bytesPerLine;
    h.Orientation = static_cast<cups_orient_t>(orientation);
    return h;
}

/*
 * Writes an uncompressed raster by hand (tovtest::rawRaster) so that headers
 * and pages that libcups' writer would refuse can be had.
 */
std::string WriteRaw(const std::vector<RawPage> &pages)
{
    // The raster goes through a file because CaptureFile() reads it back with libcups from a
    // descriptor.
    const std::string path = tovtest::tempDir() + "/page.ras";
    std::vector<std::pair<cups_page_header2_t, std::string>> raw;
    for (const RawPage &p : pages)
        raw.emplace_back(p.header, std::string(p.data.begin(), p.data.end()));
    tovtest::writeFile(path, tovtest::rawRaster(raw));
    return path;
}

/* libcups' own writer, compressed or not. */
std::string WriteCups(const std::vector<RawPage> &pages, cups_mode_t mode)
{
    // Each page passes through libcups here, so header and pixel bytes have to be something its
    // writer accepts; pages with missing data go through WriteRaw() instead.
    std::vector<tovtest::RasterPage> rp;
    for (const RawPage &p : pages)
        rp.push_back({p.header, p.data});
    const std::string path = tovtest::tempDir() + "/page.ras";
    tovtest::writeRaster(path, rp, mode);
    return path;
}

/* Captures the first page of the file as the job flow would; checks what follows. */
struct Captured {
    // Five planes of ref::kPlane dots, one after another: 0 to 2 hold colour ink, 3 the black and
    // 4 the grey. Within a plane a dot is at row x 648 + column. A blank dot is 0 in planes 0 to 3
    // and 255 in plane 4.
    Bytes side;
    // True when another header could be read right after the capture. With a Marker() page behind
    // the first one this shows that the capture stopped at the page's end; without one it is
    // expected to be false.
    bool nextHeader = false;
    cups_page_header2_t next{};
};

// Runs one page through the capture and returns the planes together with the result of reading the
// next header. The orientation option goes in through the job, while the header's own Orientation
// comes from the file.
Captured CaptureFile(const std::string &path, int orientationOption)
{
    Captured c;
    // A dot that the capture leaves unwritten keeps 0xC3 and so differs from a blank dot, which is
    // 0 or, in the grey plane, 255. Margins and missing lines are therefore checked as well as
    // placed pixels.
    c.side.assign(5 * std::size_t(ref::kPlane), 0xC3); /* stale content */
    const int fd = open(path.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    cups_raster_t *ras = cupsRasterOpen(fd, CUPS_RASTER_READ);
    cups_page_header2_t h;
    EXPECT_TRUE(cupsRasterReadHeader2(ras, &h));
    Job job;
    job.options.cOrientation = orientationOption;
    // The job side works directly on this vector's storage, so the vector must not be resized
    // until the capture is done.
    job.front.UsePlanes(c.side.data());
    // The declared pixel count alone picks the function, not the shape: 2032 x 324 and 658368 x 1
    // also take the first branch. The product is formed in 64 bits because 1016 x 0x80000000 would
    // wrap to 0 in 32. The int casts pass huge sizes on as negative numbers: 0x80000000 becomes
    // the lowest int and 0xFFFFFFF0 becomes -16.
    if (std::uint64_t(h.cupsHeight) * h.cupsWidth == std::uint64_t(ref::kPlane))
        ShareRVBtoMem(job, job.front, int(h.cupsHeight), int(h.cupsWidth), int(h.cupsBytesPerLine),
                      ras);
    else
        ShareRVBtoMemWindow(job, job.front, int(h.cupsHeight), int(h.cupsWidth),
                            int(h.cupsBytesPerLine), ras, h);
    // Read from wherever the capture left the stream. Had it taken a line too few or too many,
    // this read would start among pixel bytes or inside the following page.
    c.nextHeader = cupsRasterReadHeader2(ras, &c.next) != 0;
    cupsRasterClose(ras);
    // cupsRasterClose() frees only the raster stream; the descriptor belongs to the caller and has
    // to be closed separately.
    close(fd);
    return c;
}

/* Raw page from a reference page. */
RawPage Raw(const ref::Page &p, int orientation = 0)
{
    // Takes over the reference page's own line length, so header and data agree; the ill-fitting
    // pages are built by hand in their tests.
    return {Header(unsigned(p.width), unsigned(p.height), unsigned(p.bytesPerLine), orientation),
            p.data};
}

/* A small second page that marks where the next page starts. */
RawPage Marker()
{
    // The text "marker" ends up in MediaColor, where a test can recognise it. The page is 7 x 3
    // pixels of 3 bytes, hence 63 bytes of data.
    cups_page_header2_t h = tovtest::rgbHeader(7, 3, "marker");
    return {h, Bytes(7 * 3 * 3, 0x11)};
}

/* ---- Orientation and window cases ---- */

enum class Expect { CardLandscape, CardPortrait, WindowLandscape, WindowPortrait };

// One page shape with its two orientation inputs and the reference placement it must match. Fields
// left out of a case keep the defaults here: orientation 0 in both places and the uncompressed
// writer.
struct CaptureCase {
    const char *name;
    int width = 0, height = 0;
    int headerOrientation = 0; /* the header's Orientation */
    int orientationOption = 0; /* the job's "orientation" option */
    Expect expect = Expect::CardLandscape;
    bool compressed = false; /* written with libcups' compressed writer */
};

class CaptureCaseTest : public ::testing::TestWithParam<CaptureCase>
{
};

// Captures a page followed by a marker page, compares all five planes with the reference model,
// then checks that the marker's header comes next.
TEST_P(CaptureCaseTest, PlacesThePageAndConsumesItExactly)
{
    const CaptureCase &c = GetParam();
    const ref::Page page = ref::RandomPage(c.width, c.height, unsigned(c.width * 7 + c.height));
    const std::vector<RawPage> pages{Raw(page, c.headerOrientation), Marker()};
    const std::string path = c.compressed ? WriteCups(pages, CUPS_RASTER_WRITE_COMPRESSED)
                                          : WriteCups(pages, CUPS_RASTER_WRITE);
    const Captured got = CaptureFile(path, c.orientationOption);

    Bytes want;
    // Card and window cases have separate reference functions; the flag passed to either is true
    // for landscape.
    switch (c.expect) {
    case Expect::CardLandscape: want = ref::CaptureCard(page, true); break;
    case Expect::CardPortrait: want = ref::CaptureCard(page, false); break;
    case Expect::WindowLandscape: want = ref::CaptureWindow(page, true); break;
    case Expect::WindowPortrait: want = ref::CaptureWindow(page, false); break;
    }
    // Compared one plane at a time so that a failure names the plane that differs.
    for (int p = 0; p < 5; p++)
        EXPECT_TRUE(std::equal(want.begin() + p * ref::kPlane, want.begin() + (p + 1) * ref::kPlane,
                               got.side.begin() + p * ref::kPlane))
            << "plane " << p;
    // Has to stop the test on failure, since next holds a usable MediaColor only if a header was
    // read.
    ASSERT_TRUE(got.nextHeader);
    EXPECT_STREQ(got.next.MediaColor, "marker");
}

// The cases pin down how placement is chosen. With the card's pixel count the shape decides: 2032
// x 324 is landscape and 324 x 2032 portrait, unless option 1 turns a wide page to portrait. For
// other sizes shape does not count: 641 x 1012 with both orientations 0 is landscape, while header
// orientation 1 or 3, or option 1, gives portrait. Header orientation 1 still gives portrait when
// the option is 2.
INSTANTIATE_TEST_SUITE_P(
    Pages, CaptureCaseTest,
    ::testing::Values(
        CaptureCase{
            .name = "CardLandscape", .width = 1016, .height = 648, .expect = Expect::CardLandscape},
        CaptureCase{.name = "CardLandscapeCompressed",
                    .width = 1016,
                    .height = 648,
                    .expect = Expect::CardLandscape,
                    .compressed = true},
        CaptureCase{.name = "CardLandscapeOptionOther",
                    .width = 1016,
                    .height = 648,
                    .orientationOption = 2,
                    .expect = Expect::CardLandscape},
        CaptureCase{.name = "CardPortrait",
                    .width = 648,
                    .height = 1016,
                    .expect = Expect::CardPortrait,
                    .compressed = true},
        CaptureCase{.name = "CardPortraitHeaderLandscape",
                    .width = 648,
                    .height = 1016,
                    .headerOrientation = 3,
                    .orientationOption = 2,
                    .expect = Expect::CardPortrait},
        /* The card's pixel count in another shape: a centred window. */
        CaptureCase{.name = "LandscapePageAsPortrait",
                    .width = 1016,
                    .height = 648,
                    .orientationOption = 1,
                    .expect = Expect::WindowPortrait},
        CaptureCase{
            .name = "WideStrip", .width = 2032, .height = 324, .expect = Expect::WindowLandscape},
        CaptureCase{.name = "TallStrip",
                    .width = 324,
                    .height = 2032,
                    .expect = Expect::WindowPortrait,
                    .compressed = true},
        CaptureCase{
            .name = "OneLine", .width = 658368, .height = 1, .expect = Expect::WindowLandscape},
        CaptureCase{.name = "OneColumn",
                    .width = 1,
                    .height = 658368,
                    .expect = Expect::WindowPortrait,
                    .compressed = true},
        /* Windows. */
        CaptureCase{.name = "WindowOddHeight",
                    .width = 1012,
                    .height = 641,
                    .expect = Expect::WindowLandscape},
        CaptureCase{.name = "WindowLargeLandscape",
                    .width = 1100,
                    .height = 700,
                    .expect = Expect::WindowLandscape,
                    .compressed = true},
        CaptureCase{.name = "WindowLargePortrait",
                    .width = 700,
                    .height = 1100,
                    .headerOrientation = 1,
                    .expect = Expect::WindowPortrait},
        CaptureCase{.name = "WindowOddWidthPortrait",
                    .width = 649,
                    .height = 1016,
                    .headerOrientation = 1,
                    .expect = Expect::WindowPortrait},
        CaptureCase{.name = "WindowTallTurned",
                    .width = 641,
                    .height = 1012,
                    .expect = Expect::WindowLandscape,
                    .compressed = true},
        CaptureCase{.name = "WindowOddExcessWidth",
                    .width = 1019,
                    .height = 700,
                    .expect = Expect::WindowLandscape},
        CaptureCase{.name = "WindowOddExcessHeight",
                    .width = 700,
                    .height = 1019,
                    .headerOrientation = 3,
                    .expect = Expect::WindowPortrait},
        CaptureCase{.name = "WindowSmallLandscape",
                    .width = 100,
                    .height = 51,
                    .expect = Expect::WindowLandscape,
                    .compressed = true},
        CaptureCase{.name = "WindowSmallByOption",
                    .width = 50,
                    .height = 100,
                    .orientationOption = 1,
                    .expect = Expect::WindowPortrait},
        CaptureCase{.name = "WindowHeaderPortraitWins",
                    .width = 1100,
                    .height = 700,
                    .headerOrientation = 1,
                    .orientationOption = 2,
                    .expect = Expect::WindowPortrait}),
    [](const auto &info) { return std::string(info.param.name); });

// Checks single dots by hand-worked values, independent of the reference model: a pure black pixel
// also gets the colour ink of the pixel before it in the same line.
TEST(Capture, CarriedColourAndExactBlack)
{
    /* Landscape card page: line 0 is red, black, then (1, 0, 0); line 1 starts black. */
    ref::Page page = ref::RandomPage(1016, 648, 3, 0);
    // Overwrites one RGB pixel of the page; x counts along the line and y counts lines.
    auto px = [&](int x, int y, int r, int g, int b) {
        unsigned char *p = &page.data[std::size_t(y) * page.bytesPerLine + 3 * x];
        p[0] = static_cast<unsigned char>(r), p[1] = static_cast<unsigned char>(g),
        p[2] = static_cast<unsigned char>(b);
    };
    px(0, 0, 255, 0, 0);
    px(1, 0, 0, 0, 0);
    px(2, 0, 1, 0, 0);
    px(0, 1, 0, 0, 0);
    const Captured got = CaptureFile(WriteCups({Raw(page)}, CUPS_RASTER_WRITE), 0);
    auto dot = [&](int plane, int row, int col) {
        // Widened to int so that a failure prints a number rather than a character.
        return int(got.side[std::size_t(plane) * ref::kPlane + row * 648 + col]);
    };
    /* Line 0 is column 647; pixel x is row x. */
    EXPECT_EQ(dot(3, 1, 647), 255);
    // Pixel 1 is black but follows red (255, 0, 0), whose inks are 255 in planes 0 and 1 and 0 in
    // plane 2. Those three values appear under the black dot.
    EXPECT_EQ(dot(0, 1, 647), 255);
    EXPECT_EQ(dot(1, 1, 647), 255);
    EXPECT_EQ(dot(2, 1, 647), 0);
    EXPECT_EQ(dot(3, 2, 647), 0); /* (1, 0, 0) is not black */
    // Plane 2 is 255 minus red, so red 1 gives 254. The pixel is one step away from black and is
    // still treated as a colour.
    EXPECT_EQ(dot(2, 2, 647), 254);
    // 74 x 1 is 74, and shifting it right by 8 leaves 0, so the grey is as dark as for true black
    // although the black plane stays empty.
    EXPECT_EQ(dot(4, 2, 647), 0); /* grey (74 x 1) >> 8 */
    /* Black before any colour in its line: no ink carried. */
    EXPECT_EQ(dot(3, 0, 646), 255);
    EXPECT_EQ(dot(0, 0, 646) + dot(1, 0, 646) + dot(2, 0, 646), 0);
    EXPECT_FALSE(got.nextHeader);
}

TEST(Capture, WhitePageIsBlankWithWhiteGrey)
{
    const tovtest::RasterPage white = tovtest::solidPage(1016, 648, 255, 255, 255);
    const Captured got =
        CaptureFile(WriteCups({{white.header, white.pixels}}, CUPS_RASTER_WRITE_COMPRESSED), 0);
    // Counting every dot, rather than sampling some, also proves that none of the 0xC3 fill is
    // left.
    EXPECT_EQ(std::count(got.side.begin(), got.side.begin() + 4 * ref::kPlane, 0), 4 * ref::kPlane);
    EXPECT_EQ(std::count(got.side.begin() + 4 * ref::kPlane, got.side.end(), 255), ref::kPlane);
}

/* ---- Pages that do not fit their header ---- */

/* Side image of a page captured with only its first `pixels` pixels of each line. */
Bytes OnlyPixels(const ref::Page &page, bool landscape, bool window, int pixels)
{
    // Starts from the capture of the complete page; the dots of the missing pixels are blanked
    // afterwards.
    Bytes want = window ? ref::CaptureWindow(page, landscape) : ref::CaptureCard(page, landscape);
    /* Find where those pixels land by capturing an all-black marker page. */
    ref::Page probe = page;
    // The probe is white in the first pixels of each line and black in the rest. Its black plane
    // is then 255 exactly where a missing pixel would land, whatever the turn, centring or
    // cropping. Window margins stay 0 there and are left alone.
    probe.data.assign(page.data.size(), 255);
    for (int y = 0; y < page.height; y++)
        for (int x = pixels; x < page.width; x++)
            for (int i = 0; i < 3; i++)
                probe.data[std::size_t(y) * page.bytesPerLine + 3 * x + i] = 0;
    const Bytes where =
        window ? ref::CaptureWindow(probe, landscape) : ref::CaptureCard(probe, landscape);
    // Blanks such a dot in all five planes: no ink in 0 to 3, white in the grey plane.
    for (int d = 0; d < ref::kPlane; d++)
        if (where[3 * std::size_t(ref::kPlane) + d] == 255)
            for (int p = 0; p < 5; p++)
                want[std::size_t(p) * ref::kPlane + d] = p == 4 ? 255 : 0;
    return want;
}

/* A page whose lines hold fewer pixels than its width says. */
struct ShortLinesCase {
    const char *name;
    // The size the header declares. It still selects card or window placement, even though the
    // lines hold less.
    int width = 0, height = 0;
    int pixels = 0;      /* pixels that each line holds */
    int orientation = 0; /* the header's Orientation */
    bool landscape = false;
    bool window = false; /* placed as a centred window rather than the whole card */
};

class ShortLines : public ::testing::TestWithParam<ShortLinesCase>
{
};

// Pixels beyond the end of a short line must come out blank, and those present must land where
// they would on the full page, so the centring has to follow the declared width.
TEST_P(ShortLines, LinesShorterThanTheWidthPlaceWhatTheyHold)
{
    const ShortLinesCase &r = GetParam();
    /* No pure black, so that the carried colour does not depend on the missing pixels. */
    const ref::Page page = ref::RandomPage(r.width, r.height, 8, 0);
    // The line length is pixels x 3, for instance 500 x 3 = 1500 bytes where a full line of 1016
    // pixels would take 3048.
    RawPage raw{
        Header(unsigned(r.width), unsigned(r.height), unsigned(r.pixels * 3), r.orientation), {}};
    // Copies only the start of each reference line, so the file holds height x pixels x 3 bytes,
    // just as the header says, and the marker follows directly.
    for (int y = 0; y < r.height; y++)
        raw.data.insert(raw.data.end(), page.data.begin() + std::size_t(y) * page.bytesPerLine,
                        page.data.begin() + std::size_t(y) * page.bytesPerLine + r.pixels * 3);
    const Captured got = CaptureFile(WriteRaw({raw, Marker()}), 0);
    EXPECT_EQ(got.side, OnlyPixels(page, r.landscape, r.window, r.pixels));
    EXPECT_TRUE(got.nextHeader);
}

// Both branches of CaptureFile() are covered in both orientations. In WindowPortrait the 700 pixel
// line is 52 wider than the card's 648, so 26 are cropped on each side and 174 of the 200 pixels
// held remain visible.
INSTANTIATE_TEST_SUITE_P(CaptureHostile, ShortLines,
                         ::testing::Values(ShortLinesCase{.name = "CardLandscape",
                                                          .width = 1016,
                                                          .height = 648,
                                                          .pixels = 500,
                                                          .landscape = true},
                                           ShortLinesCase{.name = "CardPortrait",
                                                          .width = 648,
                                                          .height = 1016,
                                                          .pixels = 300},
                                           ShortLinesCase{.name = "WindowLandscape",
                                                          .width = 1100,
                                                          .height = 700,
                                                          .pixels = 600,
                                                          .landscape = true,
                                                          .window = true},
                                           ShortLinesCase{.name = "WindowPortrait",
                                                          .width = 700,
                                                          .height = 1100,
                                                          .pixels = 200,
                                                          .orientation = 1,
                                                          .window = true}),
                         [](const auto &info) { return std::string(info.param.name); });

// The reverse of short lines: the surplus at each line's end must be skipped, not drawn and not
// taken for the start of the next line.
TEST(CaptureHostile, PaddedLinesUseTheirFirstPixels)
{
    const ref::Page page = ref::RandomPage(1016, 648, 9);
    // Each line takes 3048 + 33 = 3081 bytes. The 33 extra bytes would make 11 whole pixels, so a
    // capture that drew the full line length would place 1027 pixels instead of 1016.
    RawPage raw{Header(1016, 648, 1016 * 3 + 33), {}};
    for (int y = 0; y < 648; y++) {
        raw.data.insert(raw.data.end(), page.data.begin() + std::size_t(y) * page.bytesPerLine,
                        page.data.begin() + std::size_t(y + 1) * page.bytesPerLine);
        raw.data.insert(raw.data.end(), 33, 0x42);
    }
    const Captured got = CaptureFile(WriteCups({raw, Marker()}, CUPS_RASTER_WRITE_COMPRESSED), 0);
    EXPECT_EQ(got.side, ref::CaptureCard(page, true));
    EXPECT_TRUE(got.nextHeader);
}

// The data ends inside a line. Whole lines before the end are kept, while the broken line and
// everything after it must be blank rather than stale.
TEST(CaptureHostile, TruncatedPageKeepsItsLinesAndLeavesTheRestBlank)
{
    const ref::Page page = ref::RandomPage(648, 1016, 10);
    RawPage raw{Header(648, 1016, 648 * 3), {}};
    // 100 lines of 1944 bytes and 50 bytes of the next one, which is 194450 bytes in all.
    raw.data.assign(page.data.begin(), page.data.begin() + 100 * page.bytesPerLine + 50);
    const Captured got = CaptureFile(WriteRaw({raw}), 0);
    ref::Page first100 = page;
    Bytes want = ref::CaptureCard(first100, false);
    for (int p = 0; p < 5; p++)
        std::fill(want.begin() + p * ref::kPlane + 100 * 648, want.begin() + (p + 1) * ref::kPlane,
                  p == 4 ? 255 : 0);
    EXPECT_EQ(got.side, want);
    EXPECT_FALSE(got.nextHeader);
}

/* A header of an empty or absurd size, followed by some pixel bytes and the end of the file. */
struct AbsurdSizeCase {
    const char *name;
    unsigned width = 0, height = 0, bytesPerLine = 0;
    int orientation = 0;       /* the header's Orientation */
    // At most the amount that the header announces, so no further header can follow in the file.
    std::size_t dataBytes = 0; /* pixel bytes in the file */
};

class AbsurdSize : public ::testing::TestWithParam<AbsurdSizeCase>
{
};

// Makes no claim about the picture; it only requires that the capture returns and ends at the end
// of the file. Loops bounded by the declared height alone would run over billions of lines here.
TEST_P(AbsurdSize, EmptyAndAbsurdSizesNeitherCrashNorHang)
{
    const AbsurdSizeCase &r = GetParam();
    RawPage raw{Header(r.width, r.height, r.bytesPerLine, r.orientation), Bytes(r.dataBytes, 0x80)};
    const Captured got = CaptureFile(WriteRaw({raw}), 0);
    EXPECT_FALSE(got.nextHeader);
    /* Whatever was placed, nothing beyond the side image was touched (sanitizers). */
    EXPECT_EQ(got.side.size(), 5 * std::size_t(ref::kPlane));
}

// Only WideLinesNoData has the card's pixel count; its lines claim 3 x 2^24 = 50331648 bytes with
// no data behind them. The others go to the window capture, where the huge sizes arrive as
// negative ints. ZeroWidth has all of its 20 lines of 30 bytes, so the data must still be consumed
// although no pixel is wide enough to show.
INSTANTIATE_TEST_SUITE_P(
    CaptureHostile, AbsurdSize,
    ::testing::Values(
        AbsurdSizeCase{.name = "ZeroWidth", .height = 20, .bytesPerLine = 30, .dataBytes = 600},
        AbsurdSizeCase{.name = "HugeHeightLandscape",
                       .width = 1016,
                       .height = 0x80000000u,
                       .bytesPerLine = 1016 * 3,
                       .dataBytes = 5 * 3048},
        AbsurdSizeCase{.name = "HugeHeightPortrait",
                       .width = 648,
                       .height = 0xFFFFFFF0u,
                       .bytesPerLine = 648 * 3,
                       .orientation = 1,
                       .dataBytes = 5 * 1944},
        AbsurdSizeCase{.name = "HugeWidthLandscape",
                       .width = 0x80000000u,
                       .height = 4,
                       .bytesPerLine = 3000,
                       .dataBytes = 4 * 3000},
        AbsurdSizeCase{.name = "HugeWidthPortrait",
                       .width = 0xFFFFFFFFu,
                       .height = 4,
                       .bytesPerLine = 3000,
                       .orientation = 1,
                       .dataBytes = 4 * 3000},
        AbsurdSizeCase{
            .name = "WideLinesNoData", .width = 1016, .height = 648, .bytesPerLine = 3u << 24}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(CaptureHostile, HugeWidthPlacesNothingOutsideItsCentredWindow)
{
    /* Lines of 1000 pixels of a page said to be 2^31 wide: the window lies far beyond them. */
    RawPage raw{Header(0x80000000u, 648, 3000), Bytes(648 * 3000, 0x20)};
    const Captured got = CaptureFile(WriteRaw({raw, Marker()}), 0);
    // A placed pixel of 0x20 would darken the grey plane, so 255 in every dot means that nothing
    // was drawn and that the plane was still cleared of its old content.
    EXPECT_EQ(std::count(got.side.begin() + 4 * ref::kPlane, got.side.end(), 255), ref::kPlane);
    // All 648 lines must be read even though none is visible, or the marker header would not be
    // found.
    EXPECT_TRUE(got.nextHeader);
}

// The capture takes every line as 3-byte RGB, whatever depth and colour space the header names,
// and is limited by the bytes the line really has.
TEST(CaptureHostile, LaterPageOfAnotherDepthIsReadAsItsBytes)
{
    /* An 8-bit page: its line of 1016 bytes holds 338 RGB pixels. */
    cups_page_header2_t h = Header(1016, 648, 1016);
    // With 8 bits per pixel, 1016 pixels take exactly 1016 bytes, so the header is consistent for
    // libcups' writer. The declared size still has the card's pixel count and takes the whole-card
    // path.
    h.cupsBitsPerPixel = 8;
    h.cupsColorSpace = CUPS_CSPACE_K;
    RawPage raw{h, Bytes(1016 * 648, 0x40)};
    const Captured got = CaptureFile(WriteCups({raw, Marker()}, CUPS_RASTER_WRITE_COMPRESSED), 0);
    EXPECT_TRUE(got.nextHeader);
    /* Rows 0 to 337 hold the pixels, the rest is blank. */
    EXPECT_EQ(got.side[337 * 648 + 10], 255 - 0x40);
    EXPECT_EQ(got.side[338 * 648 + 10], 0);
    // Row 338 is the first blank row, checked here in the grey plane, where blank is 255 and not
    // 0.
    EXPECT_EQ(got.side[4 * std::size_t(ref::kPlane) + 338 * 648 + 10], 255);
}

} // namespace
