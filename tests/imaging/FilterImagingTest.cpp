/*
 * FilterImagingTest.cpp - whole filter runs: the panel blocks of every
 * ribbon family decoded from the stream and checked against the page, as
 * the reference loops prepare it (capture, sharpening, black conversion or
 * composite black, packing, overlay coverage).
 */

#include "ImagingRef.h"

#include "TovTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using ref::Bytes;

namespace
{

/* One item of the stream: a command ("Ss", "Psp;0040"), a block ("y128"), or "filler". */
struct Token {
    std::string name;
    std::string data; /* a block's data bytes */
};

/* Data bytes of a block of the given levels, or -1 for an unknown depth. */
long BlockData(int levels)
{
    switch (levels) {
    case 2: return 82296;
    case 32: return 411480;
    case 64: return 493776;
    case 128: return 576072;
    default: return -1;
    }
}

/* Splits the stream into commands, panel blocks and the closing filler. */
std::vector<Token> Tokens(const std::string &out)
{
    std::vector<Token> tokens;
    std::size_t i = 0;
    while (i < out.size()) {
        if (out.size() - i == 64 && out.find_first_not_of('\0', i) == std::string::npos) {
            tokens.push_back({"filler", {}});
            break;
        }
        if (out[i] != '\033') {
            tokens.push_back({"garbage@" + std::to_string(i), {}});
            break;
        }
        if (out.compare(i, 4, "\033Db;") == 0) {
            const char letter = out[i + 4];
            const std::size_t semi = out.find(';', i + 6);
            const int levels = std::stoi(out.substr(i + 6, semi - i - 6));
            const long size = BlockData(levels);
            if (size < 0 || semi + 1 + std::size_t(size) >= out.size() ||
                out[semi + 1 + std::size_t(size)] != '\r') {
                tokens.push_back({"badblock@" + std::to_string(i), {}});
                break;
            }
            tokens.push_back({std::string(1, letter) + std::to_string(levels),
                              out.substr(semi + 1, std::size_t(size))});
            i = semi + 2 + std::size_t(size);
            continue;
        }
        const std::size_t cr = out.find('\r', i);
        if (cr == std::string::npos) {
            tokens.push_back({"unterminated@" + std::to_string(i), {}});
            break;
        }
        tokens.push_back({out.substr(i + 1, cr - i - 1), {}});
        i = cr + 1;
    }
    return tokens;
}

/* The tokens from the first card on, names only, space-separated. */
std::string CardNames(const std::vector<Token> &tokens)
{
    std::string names;
    bool started = false;
    for (const Token &t : tokens) {
        started = started || t.name == "Ss";
        if (started) names += (names.empty() ? "" : " ") + t.name;
    }
    return names;
}

/* What the job asks of the imaging. */
struct Job {
    std::string ribbon = "ymcko";
    std::string options;
    int pages = 1;
    int copies = 1;
    bool portrait = false;
};

/* Runs the filter on pages of random colour (with pure black dots among them). */
struct JobRun {
    tovtest::RunResult result;
    std::vector<ref::Page> pages;
    std::vector<Token> tokens;
};

JobRun RunJob(const Job &job, const std::vector<ref::Page> &given = {})
{
    JobRun run;
    const std::string dir = tovtest::tempDir();
    std::vector<tovtest::RasterPage> raster;
    for (int p = 0; p < job.pages; p++) {
        ref::Page page = p < int(given.size())
                             ? given[std::size_t(p)]
                             : ref::RandomPage(job.portrait ? 648 : 1016, job.portrait ? 1016 : 648,
                                               unsigned(100 + p), 13);
        tovtest::RasterPage rp;
        rp.header =
            tovtest::rgbHeader(unsigned(page.width), unsigned(page.height), job.ribbon.c_str());
        rp.header.NumCopies = unsigned(job.copies);
        rp.pixels = page.data;
        raster.push_back(rp);
        run.pages.push_back(page);
    }
    tovtest::writeRaster(dir + "/job.ras", raster, CUPS_RASTER_WRITE_COMPRESSED);
    tovtest::writePpd(dir + "/job.ppd", "TOVIRA Marlin Card Printer");
    tovtest::RunOptions options;
    options.env["PPD"] = dir + "/job.ppd";
    run.result = tovtest::run(
        {TOV_FILTER_PATH, "1", "user", "title", "1", job.options, dir + "/job.ras"}, options);
    run.tokens = Tokens(run.result.out);
    std::filesystem::remove_all(dir);
    return run;
}

/* The option values that the reference sequencing needs. */
struct Settings {
    bool sharpen = true;
    bool composite = true; /* BlackIn not "ALL" */
    std::string treatment = "GE";
    std::string frontOverlay = "FO", backOverlay = "FO";
    ref::Bytes oaCover{}; /* prepared "OA" panel, when used */
};

/* The overlay panel that a mode gives (with "OA" from the settings). */
std::string OverlayData(const std::string &mode, const Settings &s)
{
    Bytes bits(82296, 0xFF);
    if (mode == "NO")
        bits.assign(82296, 0);
    else if (mode == "OA")
        bits = s.oaCover;
    else if (mode == "SCI")
        ref::Rect(bits, 106, 71, 319, 307, false);
    else if (mode == "SCA")
        ref::Rect(bits, 177, 71, 354, 283, false);
    else if (mode == "MS")
        ref::Rect(bits, 60, 0, 216, 1015, false);
    return std::string(bits.begin(), bits.end());
}

/* Checks every block of one side against the page, as the reference prepares it. */
void CheckSide(const std::vector<Token> &blocks, const ref::Page &page, bool backSide,
               const Settings &s, const std::string &where)
{
    Bytes side = page.width == 1016 ? ref::CaptureCard(page, true) : ref::CaptureCard(page, false);
    if (s.sharpen)
        for (int p = 0; p < 3; p++) {
            const Bytes sharp = ref::Sharpen(&side[std::size_t(p) * ref::kPlane], 648, 1016);
            std::copy(sharp.begin(), sharp.end(), side.begin() + p * ref::kPlane);
        }
    const unsigned char *k = &side[3 * std::size_t(ref::kPlane)];
    const unsigned char *grey = &side[4 * std::size_t(ref::kPlane)];
    bool colour = false;
    for (const Token &t : blocks)
        colour = colour || t.name[0] == 'y';
    if (colour && s.composite)
        for (int i = 0; i < ref::kPlane; i++)
            for (int p = 0; p < 3; p++)
                side[std::size_t(p) * ref::kPlane + i] |= k[i];
    for (const Token &t : blocks) {
        std::string want;
        const char letter = t.name[0];
        if (letter == 'y' || letter == 'm' || letter == 'c') {
            const int plane = letter == 'y' ? 0 : letter == 'm' ? 1 : 2;
            const int levels = std::stoi(t.name.substr(1));
            const int bits = levels == 32 ? 5 : levels == 64 ? 6 : 7;
            const Bytes packed = ref::ReduceColor(&side[std::size_t(plane) * ref::kPlane], bits);
            want.assign(packed.begin(), packed.end());
        } else if (letter == 'k') {
            Bytes black(k, k + ref::kPlane);
            if (!colour) { /* monochrome: black from the grey plane */
                if (s.treatment == "GE")
                    black = ref::Floyd(grey, 648, 1016);
                else if (s.treatment == "LM")
                    black = ref::Threshold(grey, ref::kPlane);
            }
            const Bytes packed = ref::ReduceBlack(black.data());
            want.assign(packed.begin(), packed.end());
        } else if (letter == 'o') {
            want = OverlayData(backSide ? s.backOverlay : s.frontOverlay, s);
        }
        EXPECT_TRUE(t.data == want) << where << ": block " << t.name;
    }
}

/* The blocks of each side: runs of blocks between the side commands. */
std::vector<std::vector<Token>> SideBlocks(const std::vector<Token> &tokens)
{
    std::vector<std::vector<Token>> sides;
    for (const Token &t : tokens) {
        if (t.name == "Sr" || t.name == "Sv")
            sides.emplace_back();
        else if (!sides.empty() && t.data.size())
            sides.back().push_back(t);
    }
    return sides;
}

/* ---- The ribbon families ---- */

struct RibbonCase {
    const char *name;
    Job job;
    Settings settings;
    const char *sequence; /* the stream from the first card on */
    const char *logs;     /* the sequencing's log lines, in order, "|"-separated */
};

/* The "PRINT ..." lines of the log, "|"-separated. */
std::string PrintLines(const std::string &err)
{
    std::string out;
    for (const std::string &line : tovtest::lines(err))
        if (line.rfind("INFO: PRINT ", 0) == 0) out += (out.empty() ? "" : "|") + line.substr(6);
    return out;
}

class RibbonTest : public ::testing::TestWithParam<RibbonCase>
{
};

TEST_P(RibbonTest, SendsTheRibbonsPanelsMadeFromThePage)
{
    const RibbonCase &c = GetParam();
    const JobRun run = RunJob(c.job);
    EXPECT_EQ(run.result.exitCode, 0) << run.result.err;
    EXPECT_EQ(CardNames(run.tokens), c.sequence);
    EXPECT_EQ(PrintLines(run.result.err), c.logs);

    const auto sides = SideBlocks(run.tokens);
    const bool twoSided = c.job.options.find("Sides=two") != std::string::npos;
    /* Side n of the stream is page n (copies of two-sided cards repeat the pair). */
    for (std::size_t n = 0; n < sides.size(); n++) {
        const std::size_t pageIndex = twoSided ? n % 2 : n;
        CheckSide(sides[n], run.pages[std::min(pageIndex, run.pages.size() - 1)],
                  twoSided && n % 2 == 1, c.settings,
                  std::string(c.name) + " side " + std::to_string(n));
    }
}

Settings With(bool sharpen, bool composite, const char *front = "FO", const char *back = "FO",
              const char *treatment = "GE")
{
    Settings s;
    s.sharpen = sharpen;
    s.composite = composite;
    s.frontOverlay = front;
    s.backOverlay = back;
    s.treatment = treatment;
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Ribbons, RibbonTest,
    ::testing::Values(
        RibbonCase{"ColourCompositeBlack",
                   {"ymcko", ""},
                   With(true, true),
                   "Ss Sr y32 m32 c32 o2 Se filler",
                   "PRINT YMCKO"},
        RibbonCase{"ColourBlackPanel64",
                   {"ymcko", "ColorSmooth=Hight BlackIn=All"},
                   With(true, false),
                   "Ss Sr y64 m64 c64 k2 o2 Se filler",
                   "PRINT YMCKO"},
        RibbonCase{"Colour128Softened",
                   {"ymcko", "ColorSmooth=VeryHight Soften=True", 1, 1, true},
                   With(false, true),
                   "Ss Sr y128 m128 c128 o2 Se filler",
                   "PRINT YMCKO"},
        RibbonCase{"ColourTwoSidedOverlays",
                   {"ymcko", "Sides=two-sided-long-edge OverlayPannel=SCA OverlayBackPannel=NO", 2},
                   With(true, true, "SCA", "NO"),
                   "Ss Sr y32 m32 c32 o2 Sv y32 m32 c32 o2 Se filler",
                   "PRINT YMCKO|PRINT YMCKO"},
        RibbonCase{"ColourTwoSidedCopies",
                   {"ymcko", "Sides=two-sided-long-edge BlackIn=All", 2, 2},
                   With(true, false),
                   "Ss Sr y32 m32 c32 k2 o2 Sv y32 m32 c32 k2 o2 Se "
                   "Ss Sr y32 m32 c32 k2 o2 Sv y32 m32 c32 k2 o2 Se filler",
                   "PRINT YMCKO|PRINT YMCKO|PRINT YMCKO|PRINT YMCKO"},
        RibbonCase{"MonochromeTwoSided",
                   {"k", "Sides=two-sided-long-edge", 2},
                   With(true, true),
                   "Ss Sr k2 Sv k2 Se filler",
                   "PRINT K|PRINT K"},
        RibbonCase{"MonochromeThreshold",
                   {"kgo", "TreatementK=lm"},
                   With(true, true, "FO", "FO", "LM"),
                   "Ss Sr k2 Se filler",
                   "PRINT K"},
        RibbonCase{"MonochromeAsCaptured",
                   {"kw", "TreatementK=none"},
                   With(true, true, "FO", "FO", "NONE"),
                   "Ss Sr k2 Se filler",
                   "PRINT K"},
        RibbonCase{"BlackOverlayTwoSided",
                   {"ko", "Sides=two-sided-long-edge OverlayPannel=SCI OverlayBackPannel=MS", 2},
                   With(true, true, "SCI", "MS"),
                   "Ss Sr k2 o2 Sv k2 o2 Se filler",
                   "PRINT KO|PRINT KO"},
        RibbonCase{"ColourFrontBlackBack",
                   {"ymckok", "Sides=two-sided-long-edge", 2},
                   With(true, true),
                   "Ss Sr y32 m32 c32 o2 Sv k2 Se filler",
                   "PRINT FRONT YMCKOK|PRINT BACK YMCKOK"},
        RibbonCase{"ColourFrontOneSided",
                   {"ymckok", "OverlayPannel=NO"},
                   With(true, true, "NO"),
                   "Ss Sr y32 m32 c32 o2 Se filler",
                   "PRINT FRONT YMCKOK"},
        RibbonCase{"UnknownOverlayCoversAll",
                   {"ymcko", "OverlayPannel=Glossy"},
                   With(true, true, "GLOSSY"),
                   "Ss Sr y32 m32 c32 o2 Se filler",
                   "PRINT YMCKO"},
        RibbonCase{"RibbonIsCaseSensitive", {"YMCKO", ""}, With(true, true), "Ss Sr Se filler", ""},
        RibbonCase{"UnknownRibbon", {"xyz", ""}, With(true, true), "Ss Sr Se filler", ""},
        RibbonCase{"UnknownColourDepth",
                   {"ymcko", "ColorSmooth=Ultra BlackIn=All"},
                   With(true, false),
                   "Ss Sr Se filler",
                   "PRINT YMCKO"}),
    [](const auto &info) { return std::string(info.param.name); });

/* ---- Start position and the "OA" area ---- */

/* A white card page with one coloured dot at (row, column) of the side image. */
ref::Page OneDot(int row, int column)
{
    ref::Page page = ref::RandomPage(1016, 648, 1, 0);
    std::fill(page.data.begin(), page.data.end(), 255);
    if (row >= 0) {
        /* Landscape: pixel x of line L lands at row x, column 647 - L. */
        unsigned char *p = &page.data[std::size_t(647 - column) * page.bytesPerLine + 3 * row];
        p[0] = 0, p[1] = 200, p[2] = 255;
    }
    return page;
}

TEST(StartPosition, DetectedFromTheFirstColouredRowOrGiven)
{
    struct Row {
        const char *name;
        const char *options;
        int dotRow, dotColumn;
        const char *sequence;
    } rows[] = {
        {"Detected", "", 40, 10, "Ss Sr Psp;0040 y32 m32 c32 o2 Se filler"},
        {"DetectedLastColumn", "", 40, 647, "Ss Sr Psp;0041 y32 m32 c32 o2 Se filler"},
        {"NoColour", "", -1, 0, "Ss Sr Psp;1016 y32 m32 c32 o2 Se filler"},
        {"Given", "DetectAuto=1 StartDist=5", 40, 10, "Ss Sr Psp;0060 y32 m32 c32 o2 Se filler"},
        {"UnknownDepthStillPositions", "ColorSmooth=None", 40, 10, "Ss Sr Psp;0040 Se filler"},
    };
    for (const Row &r : rows) {
        Job job{"ymckos", r.options};
        const JobRun run = RunJob(job, {OneDot(r.dotRow, r.dotColumn)});
        EXPECT_EQ(CardNames(run.tokens), r.sequence) << r.name;
        const auto sides = SideBlocks(run.tokens);
        if (!sides.empty() && !sides[0].empty())
            CheckSide(sides[0], run.pages[0], false, With(true, true), r.name);
    }
}

TEST(OverlayArea, CoverAndWindowFromTheOptionsClippedToTheCard)
{
    struct Row {
        const char *name;
        const char *options;
        long long cover[4], window[4];
    } rows[] = {
        {"Cover",
         "TopCover=5 TopLeft=10 BottomCover=20 BottomRight=30",
         {60, 120, 240, 360},
         {0, 0, 0, 0}},
        {"CoverWithWindow",
         "TopCover=5 TopLeft=10 BottomCover=40 BottomRight=60 TopWCover=10 TopWLeft=20 "
         "BottomWCover=30 BottomWRight=40",
         {60, 120, 480, 720},
         {120, 240, 360, 480}},
        {"OffTheCard",
         "TopCover=-3 TopLeft=-10 BottomCover=999 BottomRight=2000000000",
         {-36, -120, 11988, 24000000000LL},
         {0, 0, 0, 0}},
    };
    for (const Row &r : rows) {
        Job job{"ymcko", std::string("OverlayPannel=OA ") + r.options};
        const JobRun run = RunJob(job);
        ASSERT_EQ(CardNames(run.tokens), "Ss Sr y32 m32 c32 o2 Se filler") << r.name;
        Settings s = With(true, true, "OA");
        s.oaCover.assign(82296, 0);
        ref::Rect(s.oaCover, r.cover[0], r.cover[1], r.cover[2], r.cover[3], true);
        ref::Rect(s.oaCover, r.window[0], r.window[1], r.window[2], r.window[3], false);
        CheckSide(SideBlocks(run.tokens)[0], run.pages[0], false, s, r.name);
    }
}

} // namespace

namespace
{

/* Runs the filter on a raster written by hand (headers in this machine's byte order). */
tovtest::RunResult RunRaw(const std::vector<std::pair<cups_page_header2_t, Bytes>> &pages,
                          const std::string &options)
{
    const std::string dir = tovtest::tempDir();
    std::string bytes = "3SaR";
    for (const auto &[header, data] : pages) {
        bytes.append(reinterpret_cast<const char *>(&header), sizeof header);
        bytes.append(data.begin(), data.end());
    }
    tovtest::writeFile(dir + "/job.ras", bytes);
    tovtest::writePpd(dir + "/job.ppd", "TOVIRA Marlin Card Printer");
    tovtest::RunOptions run;
    run.env["PPD"] = dir + "/job.ppd";
    tovtest::RunResult r =
        tovtest::run({TOV_FILTER_PATH, "1", "user", "title", "1", options, dir + "/job.ras"}, run);
    std::filesystem::remove_all(dir);
    return r;
}

TEST(HostileBack, BrokenLaterPagesStillGiveWellFormedBlocks)
{
    const ref::Page front = ref::RandomPage(1016, 648, 5, 13);
    struct Row {
        const char *name;
        unsigned width, height, bytesPerLine, bitsPerPixel;
        std::size_t dataBytes;
        const char *cards;
    };
    /* A back that is refused leaves the front alone, followed by the filler. */
    const char *both = "Ss Sr y64 m64 c64 k2 o2 Sv y64 m64 c64 k2 o2 Se filler";
    const Row rows[] = {
        {"TruncatedBack", 1016, 648, 3048, 24, 3048 * 300 + 17, both},
        {"ShortLinesBack", 1016, 648, 1500, 24, 1500 * 648, both},
        {"OtherDepthBack", 1016, 648, 1016, 8, 1016 * 648, "Ss Sr y64 m64 c64 k2 o2 filler"},
        {"ZeroWidthBack", 0, 648, 30, 24, 30 * 648, both},
        {"HugeWindowBack", 0x7FFFFFFFu, 0x7FFFFFFFu, 3000, 24, 3000 * 20, both},
    };
    for (const Row &r : rows) {
        cups_page_header2_t back = tovtest::rgbHeader(r.width, r.height);
        back.cupsBytesPerLine = r.bytesPerLine;
        back.cupsBitsPerPixel = r.bitsPerPixel;
        const tovtest::RunResult result =
            RunRaw({{tovtest::rgbHeader(1016, 648), front.data}, {back, Bytes(r.dataBytes, 0x60)}},
                   "Sides=two-sided-long-edge ColorSmooth=Hight BlackIn=All");
        EXPECT_EQ(result.signal, 0) << r.name;
        EXPECT_EQ(CardNames(Tokens(result.out)), r.cards) << r.name;
    }
}

} // namespace
