/*
 * CaptureTest.cpp - page capture from real raster streams: every
 * orientation and window case against the placement rules, the carried
 * colour, and headers and pages that do not fit (short lines, padded
 * lines, empty and absurd sizes, truncated pages, another depth).  Each
 * case also checks that exactly the page was consumed.
 */

#include "ImagingRef.h"

#include "TovCapture.h"
#include "TovGlobals.h"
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
    cups_page_header2_t header;
    Bytes data;
};

cups_page_header2_t Header(unsigned width, unsigned height, unsigned bytesPerLine,
                           int orientation = 0)
{
    cups_page_header2_t h = tovtest::rgbHeader(width, height);
    h.cupsBytesPerLine = bytesPerLine;
    h.Orientation = static_cast<cups_orient_t>(orientation);
    return h;
}

/*
 * Writes an uncompressed raster by hand (sync word and headers in this
 * machine's byte order) so that headers the writer would refuse can be had.
 */
std::string WriteRaw(const std::vector<RawPage> &pages)
{
    const std::string path = tovtest::tempDir() + "/page.ras";
    std::string bytes = "3SaR";
    for (const RawPage &p : pages) {
        bytes.append(reinterpret_cast<const char *>(&p.header), sizeof p.header);
        bytes.append(p.data.begin(), p.data.end());
    }
    tovtest::writeFile(path, bytes);
    return path;
}

/* libcups' own writer, compressed or not. */
std::string WriteCups(const std::vector<RawPage> &pages, cups_mode_t mode)
{
    std::vector<tovtest::RasterPage> rp;
    for (const RawPage &p : pages)
        rp.push_back({p.header, p.data});
    const std::string path = tovtest::tempDir() + "/page.ras";
    tovtest::writeRaster(path, rp, mode);
    return path;
}

/* Captures the first page of the file as the job flow would; checks what follows. */
struct Captured {
    Bytes side;
    bool nextHeader = false;
    cups_page_header2_t next{};
};

Captured CaptureFile(const std::string &path, int orientationOption)
{
    Captured c;
    c.side.assign(5 * std::size_t(ref::kPlane), 0xC3); /* stale content */
    const int fd = open(path.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    cups_raster_t *ras = cupsRasterOpen(fd, CUPS_RASTER_READ);
    cups_page_header2_t h;
    EXPECT_TRUE(cupsRasterReadHeader2(ras, &h));
    lpMem = c.side.data();
    cOrientation = orientationOption;
    if (std::uint64_t(h.cupsHeight) * h.cupsWidth == std::uint64_t(ref::kPlane))
        ShareRVBtoMem(int(h.cupsHeight), int(h.cupsWidth), int(h.cupsBytesPerLine), ras);
    else
        ShareRVBtoMemWindow(int(h.cupsHeight), int(h.cupsWidth), int(h.cupsBytesPerLine), ras, &h);
    lpMem = nullptr;
    cOrientation = 0;
    c.nextHeader = cupsRasterReadHeader2(ras, &c.next) != 0;
    cupsRasterClose(ras);
    close(fd);
    return c;
}

/* Raw page from a reference page. */
RawPage Raw(const ref::Page &p, int orientation = 0)
{
    return {Header(unsigned(p.width), unsigned(p.height), unsigned(p.bytesPerLine), orientation),
            p.data};
}

/* A small second page that marks where the next page starts. */
RawPage Marker()
{
    cups_page_header2_t h = tovtest::rgbHeader(7, 3, "marker");
    return {h, Bytes(7 * 3 * 3, 0x11)};
}

/* ---- Orientation and window cases ---- */

enum class Expect { CardLandscape, CardPortrait, WindowLandscape, WindowPortrait };

struct CaptureCase {
    const char *name;
    int width, height;
    int headerOrientation;
    int orientationOption; /* cOrientation */
    Expect expect;
    bool compressed;
};

class CaptureCaseTest : public ::testing::TestWithParam<CaptureCase>
{
};

TEST_P(CaptureCaseTest, PlacesThePageAndConsumesItExactly)
{
    const CaptureCase &c = GetParam();
    const ref::Page page = ref::RandomPage(c.width, c.height, unsigned(c.width * 7 + c.height));
    const std::vector<RawPage> pages{Raw(page, c.headerOrientation), Marker()};
    const std::string path = c.compressed ? WriteCups(pages, CUPS_RASTER_WRITE_COMPRESSED)
                                          : WriteCups(pages, CUPS_RASTER_WRITE);
    const Captured got = CaptureFile(path, c.orientationOption);

    Bytes want;
    switch (c.expect) {
    case Expect::CardLandscape: want = ref::CaptureCard(page, true); break;
    case Expect::CardPortrait: want = ref::CaptureCard(page, false); break;
    case Expect::WindowLandscape: want = ref::CaptureWindow(page, true); break;
    case Expect::WindowPortrait: want = ref::CaptureWindow(page, false); break;
    }
    for (int p = 0; p < 5; p++)
        EXPECT_TRUE(std::equal(want.begin() + p * ref::kPlane, want.begin() + (p + 1) * ref::kPlane,
                               got.side.begin() + p * ref::kPlane))
            << "plane " << p;
    ASSERT_TRUE(got.nextHeader);
    EXPECT_STREQ(got.next.MediaColor, "marker");
}

INSTANTIATE_TEST_SUITE_P(
    Pages, CaptureCaseTest,
    ::testing::Values(
        CaptureCase{"CardLandscape", 1016, 648, 0, 0, Expect::CardLandscape, false},
        CaptureCase{"CardLandscapeCompressed", 1016, 648, 0, 0, Expect::CardLandscape, true},
        CaptureCase{"CardLandscapeOptionOther", 1016, 648, 0, 2, Expect::CardLandscape, false},
        CaptureCase{"CardPortrait", 648, 1016, 0, 0, Expect::CardPortrait, true},
        CaptureCase{"CardPortraitHeaderLandscape", 648, 1016, 3, 2, Expect::CardPortrait, false},
        /* The card's pixel count in another shape: a centred window. */
        CaptureCase{"LandscapePageAsPortrait", 1016, 648, 0, 1, Expect::WindowPortrait, false},
        CaptureCase{"WideStrip", 2032, 324, 0, 0, Expect::WindowLandscape, false},
        CaptureCase{"TallStrip", 324, 2032, 0, 0, Expect::WindowPortrait, true},
        CaptureCase{"OneLine", 658368, 1, 0, 0, Expect::WindowLandscape, false},
        CaptureCase{"OneColumn", 1, 658368, 0, 0, Expect::WindowPortrait, true},
        /* Windows. */
        CaptureCase{"WindowOddHeight", 1012, 641, 0, 0, Expect::WindowLandscape, false},
        CaptureCase{"WindowLargeLandscape", 1100, 700, 0, 0, Expect::WindowLandscape, true},
        CaptureCase{"WindowLargePortrait", 700, 1100, 1, 0, Expect::WindowPortrait, false},
        CaptureCase{"WindowOddWidthPortrait", 649, 1016, 1, 0, Expect::WindowPortrait, false},
        CaptureCase{"WindowTallTurned", 641, 1012, 0, 0, Expect::WindowLandscape, true},
        CaptureCase{"WindowOddExcessWidth", 1019, 700, 0, 0, Expect::WindowLandscape, false},
        CaptureCase{"WindowOddExcessHeight", 700, 1019, 3, 0, Expect::WindowPortrait, false},
        CaptureCase{"WindowSmallLandscape", 100, 51, 0, 0, Expect::WindowLandscape, true},
        CaptureCase{"WindowSmallByOption", 50, 100, 0, 1, Expect::WindowPortrait, false},
        CaptureCase{"WindowHeaderPortraitWins", 1100, 700, 1, 2, Expect::WindowPortrait, false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Capture, CarriedColourAndExactBlack)
{
    /* Landscape card page: line 0 is red, black, then (1, 0, 0); line 1 starts black. */
    ref::Page page = ref::RandomPage(1016, 648, 3, 0);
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
        return int(got.side[std::size_t(plane) * ref::kPlane + row * 648 + col]);
    };
    /* Line 0 is column 647; pixel x is row x. */
    EXPECT_EQ(dot(3, 1, 647), 255);
    EXPECT_EQ(dot(0, 1, 647), 255);
    EXPECT_EQ(dot(1, 1, 647), 255);
    EXPECT_EQ(dot(2, 1, 647), 0);
    EXPECT_EQ(dot(3, 2, 647), 0); /* (1, 0, 0) is not black */
    EXPECT_EQ(dot(2, 2, 647), 254);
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
    EXPECT_EQ(std::count(got.side.begin(), got.side.begin() + 4 * ref::kPlane, 0), 4 * ref::kPlane);
    EXPECT_EQ(std::count(got.side.begin() + 4 * ref::kPlane, got.side.end(), 255), ref::kPlane);
}

/* ---- Pages that do not fit their header ---- */

/* Side image of a page captured with only its first `pixels` pixels of each line. */
Bytes OnlyPixels(const ref::Page &page, bool landscape, bool window, int pixels)
{
    Bytes want = window ? ref::CaptureWindow(page, landscape) : ref::CaptureCard(page, landscape);
    /* Find where those pixels land by capturing an all-black marker page. */
    ref::Page probe = page;
    probe.data.assign(page.data.size(), 255);
    for (int y = 0; y < page.height; y++)
        for (int x = pixels; x < page.width; x++)
            for (int i = 0; i < 3; i++)
                probe.data[std::size_t(y) * page.bytesPerLine + 3 * x + i] = 0;
    const Bytes where =
        window ? ref::CaptureWindow(probe, landscape) : ref::CaptureCard(probe, landscape);
    for (int d = 0; d < ref::kPlane; d++)
        if (where[3 * std::size_t(ref::kPlane) + d] == 255)
            for (int p = 0; p < 5; p++)
                want[std::size_t(p) * ref::kPlane + d] = p == 4 ? 255 : 0;
    return want;
}

TEST(CaptureHostile, LinesShorterThanTheWidthPlaceWhatTheyHold)
{
    /* No pure black, so that the carried colour does not depend on the missing pixels. */
    struct Row {
        const char *name;
        int width, height, pixels, orientation;
        bool landscape, window;
    } rows[] = {{"CardLandscape", 1016, 648, 500, 0, true, false},
                {"CardPortrait", 648, 1016, 300, 0, false, false},
                {"WindowLandscape", 1100, 700, 600, 0, true, true},
                {"WindowPortrait", 700, 1100, 200, 1, false, true}};
    for (const Row &r : rows) {
        const ref::Page page = ref::RandomPage(r.width, r.height, 8, 0);
        RawPage raw{
            Header(unsigned(r.width), unsigned(r.height), unsigned(r.pixels * 3), r.orientation),
            {}};
        for (int y = 0; y < r.height; y++)
            raw.data.insert(raw.data.end(), page.data.begin() + std::size_t(y) * page.bytesPerLine,
                            page.data.begin() + std::size_t(y) * page.bytesPerLine + r.pixels * 3);
        const Captured got = CaptureFile(WriteRaw({raw, Marker()}), 0);
        EXPECT_EQ(got.side, OnlyPixels(page, r.landscape, r.window, r.pixels)) << r.name;
        EXPECT_TRUE(got.nextHeader) << r.name;
    }
}

TEST(CaptureHostile, PaddedLinesUseTheirFirstPixels)
{
    const ref::Page page = ref::RandomPage(1016, 648, 9);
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

TEST(CaptureHostile, TruncatedPageKeepsItsLinesAndLeavesTheRestBlank)
{
    const ref::Page page = ref::RandomPage(648, 1016, 10);
    RawPage raw{Header(648, 1016, 648 * 3), {}};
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

TEST(CaptureHostile, EmptyAndAbsurdSizesNeitherCrashNorHang)
{
    struct Row {
        const char *name;
        unsigned width, height, bytesPerLine;
        int orientation;
        std::size_t dataBytes;
    } rows[] = {{"ZeroWidth", 0, 20, 30, 0, 600},
                {"HugeHeightLandscape", 1016, 0x80000000u, 1016 * 3, 0, 5 * 3048},
                {"HugeHeightPortrait", 648, 0xFFFFFFF0u, 648 * 3, 1, 5 * 1944},
                {"HugeWidthLandscape", 0x80000000u, 4, 3000, 0, 4 * 3000},
                {"HugeWidthPortrait", 0xFFFFFFFFu, 4, 3000, 1, 4 * 3000},
                {"WideLinesNoData", 1016, 648, 3u << 24, 0, 0}};
    for (const Row &r : rows) {
        RawPage raw{Header(r.width, r.height, r.bytesPerLine, r.orientation),
                    Bytes(r.dataBytes, 0x80)};
        const Captured got = CaptureFile(WriteRaw({raw}), 0);
        EXPECT_FALSE(got.nextHeader) << r.name;
        /* Whatever was placed, nothing beyond the side image was touched (sanitizers). */
        EXPECT_EQ(got.side.size(), 5 * std::size_t(ref::kPlane));
    }
}

TEST(CaptureHostile, HugeWidthPlacesNothingOutsideItsCentredWindow)
{
    /* Lines of 1000 pixels of a page said to be 2^31 wide: the window lies far beyond them. */
    RawPage raw{Header(0x80000000u, 648, 3000), Bytes(648 * 3000, 0x20)};
    const Captured got = CaptureFile(WriteRaw({raw, Marker()}), 0);
    EXPECT_EQ(std::count(got.side.begin() + 4 * ref::kPlane, got.side.end(), 255), ref::kPlane);
    EXPECT_TRUE(got.nextHeader);
}

TEST(CaptureHostile, LaterPageOfAnotherDepthIsReadAsItsBytes)
{
    /* An 8-bit page: its line of 1016 bytes holds 338 RGB pixels. */
    cups_page_header2_t h = Header(1016, 648, 1016);
    h.cupsBitsPerPixel = 8;
    h.cupsColorSpace = CUPS_CSPACE_K;
    RawPage raw{h, Bytes(1016 * 648, 0x40)};
    const Captured got = CaptureFile(WriteCups({raw, Marker()}, CUPS_RASTER_WRITE_COMPRESSED), 0);
    EXPECT_TRUE(got.nextHeader);
    /* Rows 0 to 337 hold the pixels, the rest is blank. */
    EXPECT_EQ(got.side[337 * 648 + 10], 255 - 0x40);
    EXPECT_EQ(got.side[338 * 648 + 10], 0);
    EXPECT_EQ(got.side[4 * std::size_t(ref::kPlane) + 338 * 648 + 10], 255);
}

} // namespace
