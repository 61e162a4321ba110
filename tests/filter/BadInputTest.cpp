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
                           unsigned bitsPerPixel = 24)
{
    cups_page_header2_t h = rgbHeader(width, height, "ymcko");
    h.cupsBytesPerLine = bytesPerLine;
    h.cupsBitsPerPixel = bitsPerPixel;
    h.cupsBitsPerColor = bitsPerPixel >= 24 ? bitsPerPixel / 3 : bitsPerPixel;
    return h;
}

std::string bytes(std::size_t n, unsigned seed = 1)
{
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char &c : s)
        c = char(gen() & 0xff);
    return s;
}

Page fullPage(unsigned width, unsigned height)
{
    return {header(width, height, width * 3), bytes(std::size_t(width) * 3 * height)};
}

struct BadCase {
    const char *name;
    std::function<std::string()> raster;
    int exitCode; /* expected exit status; -1: either 0 or 1 */
    int cards;    /* cards started ("\eSs\r") */
    bool endsWithFiller;
};

std::ostream &operator<<(std::ostream &o, const BadCase &c)
{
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
    job.options = "Coercivity=blank";
    RunResult r = runFilter(job);
    EXPECT_EQ(r.signal, 0);
    if (c.exitCode >= 0) {
        EXPECT_EQ(r.exitCode, c.exitCode)
            << r.err.substr(r.err.size() > 2000 ? r.err.size() - 2000 : 0);
    } else {
        EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 1) << r.exitCode;
    }
    Tokens t = streamTokens(r.out);
    for (const std::string &tok : t)
        EXPECT_EQ(tok.find("<garbage@"), std::string::npos) << "malformed stream";
    EXPECT_EQ(std::count(t.begin(), t.end(), "\\eSs\\r"), c.cards);
    EXPECT_EQ(!t.empty() && t.back() == "<filler>", c.endsWithFiller);
    if (c.exitCode == 1) {
        EXPECT_TRUE(hasLine(r, "ERROR: TOVIRA ERROR"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, FilterBadInput,
    ::testing::Values(
        BadCase{"TruncatedInsideTheHeader",
                [] { return rawRaster({fullPage(8, 8)}).substr(0, 4 + 200); }, 1, 0, false},
        BadCase{"TruncatedInsideALine",
                [] {
                    std::string s = rawRaster({fullPage(8, 8)});
                    return s.substr(0, s.size() - 8 * 3 * 4 - 5);
                },
                0, 1, true},
        BadCase{"BytesPerLineSmallerThanWidthTimesThree",
                [] {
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
                    return rawRaster({{header(8, 0x7fffffff, 24), bytes(24 * 10)}});
                },
                0, 1, true},
        BadCase{"HugeWidthShortLines",
                [] {
                    return rawRaster({{header(0x7ffffff0, 8, 24), bytes(24 * 8)}});
                },
                0, 1, true},
        BadCase{"HugeBytesPerLine",
                [] {
                    return rawRaster({{header(8, 8, 0x7ffffff8), bytes(1000)}});
                },
                -1, 1, true},
        BadCase{"LaterPageOfAnotherDepth",
                [] {
                    cups_page_header2_t grey = header(8, 8, 8, 8);
                    grey.cupsColorSpace = CUPS_CSPACE_W;
                    return rawRaster({fullPage(8, 8), {grey, bytes(64)}});
                },
                0, 2, true},
        BadCase{"LaterPageOfAnotherWidth",
                [] {
                    return rawRaster({fullPage(8, 8), fullPage(1100, 700)});
                },
                0, 2, true},
        BadCase{"GarbageAfterAValidPage",
                [] { return rawRaster({fullPage(8, 8)}) + bytes(5000, 7); }, 0, 1, true},
        BadCase{"HostileEnumValues",
                [] {
                    Page p = fullPage(8, 8);
                    unsigned bad = 0xdeadbeef;
                    memcpy(&p.first.Orientation, &bad, sizeof bad);
                    memcpy(&p.first.Duplex, &bad, sizeof bad);
                    memcpy(&p.first.CutMedia, &bad, sizeof bad);
                    memcpy(&p.first.LeadingEdge, &bad, sizeof bad);
                    memcpy(&p.first.Jog, &bad, sizeof bad);
                    memset(p.first.MediaColor, 'y', sizeof p.first.MediaColor);
                    return rawRaster({p});
                },
                0, 1, true}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
