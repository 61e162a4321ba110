/*
 * RasterWriterTest.cpp - the RGB page header and the raster writer: what
 * libcups' reader sees in the files it writes, and the failures it reports.
 */

#include "TovRasterWriter.h"
#include "TovTestSupport.h"

#include <gtest/gtest.h>

#include <cups/raster.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace
{

using Bytes = std::vector<unsigned char>;

/* One page of a round trip: its shape and the pixels written for it. */
struct RoundTripCase {
    // Becomes the last part of the test's name through the lambda at the instantiation, so it must
    // be unique there and hold only letters and digits.
    const char *name;
    RgbPageShape shape;
    cups_mode_t mode = CUPS_RASTER_WRITE;
    // The pages share one header; only their pixels differ.
    int pages = 1;
};

class RasterRoundTrip : public ::testing::TestWithParam<RoundTripCase>
{
};

/* Pixels that differ from byte to byte and from page to page. */
Bytes PagePixels(const cups_page_header2_t &h, int page)
{
    Bytes px(std::size_t(h.cupsBytesPerLine) * h.cupsHeight);
    // Multiplying by 7 alone would repeat every 256 bytes; i / 251 shifts the pattern, so byte 256
    // of page 0 is 1 where byte 0 is 0. The page term makes page 1 start at 31, which exposes
    // swapped or repeated pages.
    for (std::size_t i = 0; i < px.size(); i++)
        px[i] = static_cast<unsigned char>(i * 7 + i / 251 + page * 31);
    return px;
}

// Writes the pages with RasterWriter, then reads them back with libcups alone, so that a mistake
// in the writer cannot cancel itself out in the reading. PagePixels is called again with the same
// header and page number to get the expected bytes.
TEST_P(RasterRoundTrip, ReaderSeesTheHeaderAndPixelsWritten)
{
    const RoundTripCase &c = GetParam();
    const std::string dir = tovtest::tempDir();
    const std::string path = dir + "/page.ras";
    const cups_page_header2_t h = RgbPageHeader(c.shape);

    RasterWriter writer;
    ASSERT_TRUE(writer.Open(path, c.mode)) << writer.Error();
    for (int p = 0; p < c.pages; p++) {
        const Bytes px = PagePixels(h, p);
        ASSERT_TRUE(writer.WritePage(h, px.data(), px.size())) << writer.Error();
    }
    // The writer must be done with the file before the reader opens it; a failure reported only at
    // closing also ends the test here.
    ASSERT_TRUE(writer.Close()) << writer.Error();

    const int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    cups_raster_t *ras = cupsRasterOpen(fd, CUPS_RASTER_READ);
    ASSERT_NE(ras, nullptr);
    for (int p = 0; p < c.pages; p++) {
        cups_page_header2_t got;
        ASSERT_TRUE(cupsRasterReadHeader2(ras, &got)) << "page " << p;
        EXPECT_EQ(got.cupsWidth, c.shape.width);
        EXPECT_EQ(got.cupsHeight, c.shape.height);
        EXPECT_EQ(got.cupsBitsPerColor, 8u);
        EXPECT_EQ(got.cupsBitsPerPixel, 24u);
        // Three bytes per pixel with no padding: 1016 pixels make 3048 bytes, 7 pixels make 21.
        EXPECT_EQ(got.cupsBytesPerLine, c.shape.width * 3);
        EXPECT_EQ(got.cupsColorSpace, CUPS_CSPACE_RGB);
        EXPECT_EQ(got.cupsColorOrder, CUPS_ORDER_CHUNKED);
        // One case sets the resolution to 0, so this also checks that a zero goes into the header
        // as it is and is not replaced by the default.
        EXPECT_EQ(got.HWResolution[0], c.shape.resolution);
        EXPECT_EQ(got.HWResolution[1], c.shape.resolution);
        EXPECT_EQ(got.PageSize[0], c.shape.pageWidth);
        EXPECT_EQ(got.PageSize[1], c.shape.pageHeight);
        EXPECT_EQ(got.NumCopies, c.shape.copies);
        EXPECT_EQ(got.Duplex, c.shape.duplex ? CUPS_TRUE : CUPS_FALSE);
        EXPECT_STREQ(got.MediaColor, c.shape.mediaColor);
        const Bytes want = PagePixels(h, p);
        Bytes px(want.size());
        // The read must deliver the whole page in one call. A short count means truncated data,
        // and reading on would take the next header from the wrong place.
        if (!px.empty()) {
            ASSERT_EQ(cupsRasterReadPixels(ras, px.data(), unsigned(px.size())), px.size())
                << "page " << p;
        }
        // Comparing to a bool keeps the pixel bytes, nearly two million for the 1016 x 648 card,
        // out of the failure message.
        EXPECT_TRUE(px == want) << "pixels of page " << p << " differ";
    }
    // After the last page the reader must find the end of the file; leftover bytes would show up
    // here as one more header.
    cups_page_header2_t extra;
    EXPECT_FALSE(cupsRasterReadHeader2(ras, &extra)) << "a page more than was written";
    // cupsRasterClose() frees the reader but leaves the descriptor open, hence the separate
    // close().
    cupsRasterClose(ras);
    close(fd);
    std::filesystem::remove_all(dir);
}

// Shape fields left out keep the defaults of RgbPageShape, and designated initializers must follow
// the order of declaration. Between them the cases cover both card orientations, both write modes,
// and several pages in a file, where a page of the wrong length would misplace the header after
// it.
INSTANTIATE_TEST_SUITE_P(
    Pages, RasterRoundTrip,
    ::testing::Values(
        RoundTripCase{.name = "LandscapeCardDuplex",
                      .shape = {.width = 1016,
                                .height = 648,
                                .pageWidth = kCr80LongEdge,
                                .pageHeight = kCr80ShortEdge,
                                .duplex = true},
                      .pages = 2},
        RoundTripCase{.name = "PortraitCardCompressed",
                      .shape = {.width = 648,
                                .height = 1016,
                                .pageWidth = kCr80ShortEdge,
                                .pageHeight = kCr80LongEdge},
                      .mode = CUPS_RASTER_WRITE_COMPRESSED},
        RoundTripCase{
            .name = "OtherRibbonCopiesNoResolution",
            .shape = {.width = 7, .height = 3, .mediaColor = "k", .resolution = 0, .copies = 4}},
        RoundTripCase{.name = "SmallPagesCompressed",
                      .shape = {.width = 3, .height = 2},
                      .mode = CUPS_RASTER_WRITE_COMPRESSED,
                      .pages = 5}),
    [](const ::testing::TestParamInfo<RoundTripCase> &info) { return info.param.name; });

/* The header is what the filter's tests rely on, field for field; the rest is zero. */
TEST(RgbPageHeader, SetsOnlyTheGivenFields)
{
    cups_page_header2_t want;
    // Clearing the whole structure first gives every field not named below the value zero for the
    // comparison of bytes.
    memset(&want, 0, sizeof want);
    want.cupsWidth = 1016;
    want.cupsHeight = 648;
    want.cupsBitsPerColor = 8;
    want.cupsBitsPerPixel = 24;
    want.cupsBytesPerLine = 3048;
    want.cupsColorSpace = CUPS_CSPACE_RGB;
    want.cupsColorOrder = CUPS_ORDER_CHUNKED;
    // The call below gives no resolution, copies or ribbon, so 300, 1 and "ymcko" pin the defaults
    // of RgbPageShape.
    want.HWResolution[0] = want.HWResolution[1] = 300;
    want.PageSize[0] = 243;
    want.PageSize[1] = 153;
    want.NumCopies = 1;
    want.Duplex = CUPS_TRUE;
    strcpy(want.MediaColor, "ymcko");
    const cups_page_header2_t got = RgbPageHeader(
        {.width = 1016, .height = 648, .pageWidth = 243, .pageHeight = 153, .duplex = true});
    // Compares whole structures, so the bytes of MediaColor after the terminator must be zero too.
    EXPECT_EQ(memcmp(&got, &want, sizeof want), 0);
}

TEST(RgbPageHeader, LongRibbonNameIsCutToTheField)
{
    const std::string longName(100, 'y');
    const cups_page_header2_t h =
        RgbPageHeader({.width = 1, .height = 1, .mediaColor = longName.c_str()});
    // MediaColor has 64 bytes: of the 100 letters 63 remain, and the last byte is left for the
    // terminator.
    EXPECT_EQ(std::string(h.MediaColor), longName.substr(0, sizeof h.MediaColor - 1));
}

// After a failed Open() the writer stays usable as an object: writing reports its own error in
// place of the earlier one, and Close() with nothing open succeeds.
TEST(RasterWriter, ReportsAFileThatCannotBeCreated)
{
    RasterWriter writer;
    EXPECT_FALSE(writer.Open("/nonexistent-dir/page.ras"));
    EXPECT_NE(writer.Error().find("/nonexistent-dir/page.ras"), std::string::npos)
        << writer.Error();
    const cups_page_header2_t h = RgbPageHeader({.width = 1, .height = 1});
    EXPECT_FALSE(writer.WriteHeader(h));
    EXPECT_EQ(writer.Error(), "no raster file is open");
    EXPECT_TRUE(writer.Close());
}

TEST(RasterWriter, ReportsMorePixelsThanThePageHolds)
{
    const std::string dir = tovtest::tempDir();
    RasterWriter writer;
    ASSERT_TRUE(writer.Open(dir + "/page.ras")) << writer.Error();
    // 2 x 1 pixels at 3 bytes each: the page holds exactly 6 bytes.
    const cups_page_header2_t h = RgbPageHeader({.width = 2, .height = 1});
    const Bytes px(6, 0x55);
    ASSERT_TRUE(writer.WritePage(h, px.data(), px.size())) << writer.Error();
    EXPECT_FALSE(writer.WritePixels(px.data(), 1));
    EXPECT_NE(writer.Error().find("1 pixel bytes are more than the page's remaining 0"),
              std::string::npos)
        << writer.Error();
    /* A page takes its own bytes and no more, also in one write. */
    ASSERT_TRUE(writer.WriteHeader(h)) << writer.Error();
    // Twice the page in one write. The message still says 6 remaining, so the size is checked
    // before any of the bytes are counted.
    const Bytes twice(12, 0x66);
    EXPECT_FALSE(writer.WritePixels(twice.data(), twice.size()));
    EXPECT_NE(writer.Error().find("12 pixel bytes are more than the page's remaining 6"),
              std::string::npos)
        << writer.Error();
    // The second page has a header but no accepted pixels; Close() does not treat that as a
    // failure.
    EXPECT_TRUE(writer.Close());
    std::filesystem::remove_all(dir);
}

/* The test support's writer throws what the raster writer reports. */
TEST(WriteRaster, ThrowsWhenAPageHasMorePixelsThanItsHeader)
{
    const std::string dir = tovtest::tempDir();
    tovtest::RasterPage page = tovtest::solidPage(2, 1, 1, 2, 3);
    // The header still describes 6 bytes while the pixels grow to 12, and writeRaster() passes the
    // real size on to WritePage().
    page.pixels.resize(page.pixels.size() * 2, 0);
    EXPECT_THROW(tovtest::writeRaster(dir + "/page.ras", {page}), std::runtime_error);
    std::filesystem::remove_all(dir);
}

} // namespace
