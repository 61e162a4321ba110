/*
 * FilterImagingTest.cpp - whole filter runs: the panel blocks of every
 * ribbon family decoded from the stream and checked against the page, as
 * the reference loops prepare it (capture, sharpening, black conversion or
 * composite black, packing, overlay coverage); and the Side that the
 * steps share, which gives its planes what is owed before they are read.
 */

#include "ImagingRef.h"

#include "TovSide.h"
#include "TovTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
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
    // One bit plane of a card is 1016 x 648 / 8 = 82296 bytes, and a block holds one such plane
    // per bit of depth: 32 levels take 5 bits, so 5 x 82296 = 411480; 64 take 6 and 128 take 7.
    // Two levels need a single plane, which is the size of the black and overlay panels.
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
        // The filler counts only when exactly 64 zero bytes are left. A shorter or longer zero
        // tail falls through to the garbage branch, because a zero is not an escape, so a wrong
        // filler length shows up in the compared names.
        if (out.size() - i == 64 && out.find_first_not_of('\0', i) == std::string::npos) {
            tokens.push_back({"filler", {}});
            break;
        }
        // Every item must begin with an escape. The offset goes into the token's name and parsing
        // stops, so a failed sequence check prints the place where the stream went wrong.
        if (out[i] != '\033') {
            tokens.push_back({"garbage@" + std::to_string(i), {}});
            break;
        }
        // Blocks have to be recognised before plain commands: their data is binary and may hold a
        // carriage return or an escape, so it is measured by its length and never searched for an
        // end mark.
        if (out.compare(i, 4, "\033Db;") == 0) {
            const char letter = out[i + 4];
            const std::size_t semi = out.find(';', i + 6);
            // In a header such as "Db;y;32;" the letter is at i + 4 and the digits start at i + 6.
            // The next semicolon ends them, and the data begins right after it.
            const int levels = std::stoi(out.substr(i + 6, semi - i - 6));
            const long size = BlockData(levels);
            // The comparison uses >= because the byte after the data must exist too: it has to be
            // the closing carriage return. This also keeps the index on the next line and the
            // substr below within the stream.
            if (size < 0 || semi + 1 + std::size_t(size) >= out.size() ||
                out[semi + 1 + std::size_t(size)] != '\r') {
                tokens.push_back({"badblock@" + std::to_string(i), {}});
                break;
            }
            tokens.push_back({std::string(1, letter) + std::to_string(levels),
                              out.substr(semi + 1, std::size_t(size))});
            // Steps over the data and its carriage return: semi + 1 is the first data byte, so the
            // next item starts at semi + 1 + size + 1.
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
        // Once the first "Ss" is seen the flag stays set, so whatever comes before the first card
        // is left out and everything after it, error tokens included, takes part in the
        // comparison.
        started = started || t.name == "Ss";
        if (started) names += (names.empty() ? "" : " ") + t.name;
    }
    return names;
}

/* What the job asks of the imaging. */
struct Job {
    // Goes into the raster header of each page, not into the options.
    std::string ribbon = "ymcko";
    std::string options{};
    int pages = 1;
    // Written to each page header as NumCopies; the copies argument on the filter's command line
    // stays "1".
    int copies = 1;
    bool portrait = false;
};

/* Runs the filter on pages of random colour (with pure black dots among them). */
struct JobRun {
    tovtest::RunResult result;
    std::vector<ref::Page> pages;
    std::vector<Token> tokens;
};

// Pages in `given` are used first and the rest are generated. The pages are returned with the
// tokens, so that the checks can prepare their expected panels from the same pixels that the
// filter read.
JobRun RunJob(const Job &job, const std::vector<ref::Page> &given = {})
{
    JobRun run;
    const std::string dir = tovtest::tempDir();
    std::vector<tovtest::RasterPage> raster;
    for (int p = 0; p < job.pages; p++) {
        // The page number takes part in the generator's argument (100 + p), so runs are repeatable
        // and front and back differ; a swap of the two sides would then fail the block comparison.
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
    // The arguments follow the CUPS filter convention: job id, user, title, copies, options, file.
    // The PPD is found through the environment, as under the scheduler.
    run.result = tovtest::run(
        {TOV_FILTER_PATH, "1", "user", "title", "1", job.options, dir + "/job.ras"}, options);
    run.tokens = Tokens(run.result.out);
    // The directory can go at once, since the output has already been read into the result.
    std::filesystem::remove_all(dir);
    return run;
}

/* The option values that the reference sequencing needs. */
struct Settings {
    // These values are not derived from the job's options. A case that changes an option has to
    // set the matching field as well, or the expected panels are prepared for another job.
    bool sharpen = true;
    bool composite = true; /* BlackIn not "ALL" */
    std::string treatment = "GE";
    std::string frontOverlay = "FO", backOverlay = "FO";
    ref::Bytes oaCover{}; /* prepared "OA" panel, when used */
};

/* The overlay panel that a mode gives (with "OA" from the settings). */
std::string OverlayData(const std::string &mode, const Settings &s)
{
    // Full cover is the starting point, so "FO" and names that match no branch, such as "GLOSSY",
    // both expect every bit set. The modes that call Rect cut an uncovered area out of it; its
    // arguments are top, left, bottom, right and the bit value to write.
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
    // The width alone tells the orientation: 1016 is a landscape page, anything else is captured
    // as portrait. The result holds five planes of kPlane bytes one after another: three colours,
    // black, grey.
    Bytes side = page.width == 1016 ? ref::CaptureCard(page, true) : ref::CaptureCard(page, false);
    // Only the three colour planes are sharpened, each into its own result before it is copied
    // back. Black and grey keep their captured values, and this has to come before the black is
    // merged below, or the merged dots would be sharpened too.
    if (s.sharpen)
        for (int p = 0; p < 3; p++) {
            const Bytes sharp = ref::Sharpen(&side[std::size_t(p) * ref::kPlane], 648, 1016);
            std::copy(sharp.begin(), sharp.end(), side.begin() + p * ref::kPlane);
        }
    // Both pointers look into `side`, which is not resized from here on. The composite step writes
    // planes 0 to 2 only, so black and grey still hold captured data when the blocks are compared.
    const unsigned char *k = &side[3 * std::size_t(ref::kPlane)];
    const unsigned char *grey = &side[4 * std::size_t(ref::kPlane)];
    // Whether a side is in colour is read from the blocks that arrived, not from the ribbon. The
    // back of a "ymckok" card carries only k2, so it is checked as monochrome although its front
    // is in colour.
    bool colour = false;
    for (const Token &t : blocks)
        colour = colour || t.name[0] == 'y';
    // A black dot of 255 saturates all three colours and a 0 leaves them alone, so the OR lays
    // black over the colour. On a monochrome side no colour plane is compared, and the step is
    // skipped.
    if (colour && s.composite)
        for (int i = 0; i < ref::kPlane; i++)
            for (int p = 0; p < 3; p++)
                side[std::size_t(p) * ref::kPlane + i] |= k[i];
    for (const Token &t : blocks) {
        // Stays empty for a letter that no branch knows, and since each collected block has data,
        // such a block fails the comparison.
        std::string want;
        const char letter = t.name[0];
        if (letter == 'y' || letter == 'm' || letter == 'c') {
            const int plane = letter == 'y' ? 0 : letter == 'm' ? 1 : 2;
            // The levels in the name give the bits per dot to pack with: "y64" gives 6, because 2
            // to the power of 6 is 64.
            const int levels = std::stoi(t.name.substr(1));
            const int bits = levels == 32 ? 5 : levels == 64 ? 6 : 7;
            const Bytes packed = ref::ReduceColor(&side[std::size_t(plane) * ref::kPlane], bits);
            want.assign(packed.begin(), packed.end());
        } else if (letter == 'k') {
            // With colour on the side, the black panel is the captured black plane as it stands.
            // On a monochrome side "GE" and "LM" replace it with a conversion of the grey plane,
            // and another treatment, such as "NONE", keeps the captured black.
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
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing hundreds of thousands of
        // binary bytes; the side and block name are enough to find it.
        EXPECT_TRUE(t.data == want) << where << ": block " << t.name;
    }
}

/* The blocks of each side: runs of blocks between the side commands. */
std::vector<std::vector<Token>> SideBlocks(const std::vector<Token> &tokens)
{
    std::vector<std::vector<Token>> sides;
    for (const Token &t : tokens) {
        // A side without blocks still gets an entry, so positions in the result match the order of
        // sides in the stream. Commands have no data and are passed over, as is anything before
        // the first side command.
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
    Settings settings{};
    const char *sequence; /* the stream from the first card on */
    const char *logs;     /* the sequencing's log lines, in order, "|"-separated */
};

/* The "PRINT ..." lines of the log, "|"-separated. */
std::string PrintLines(const std::string &err)
{
    std::string out;
    // The cut at 6 drops "INFO: " and keeps "PRINT", so "INFO: PRINT KO" becomes "PRINT KO". Other
    // log lines do not matter to the cases.
    for (const std::string &line : tovtest::lines(err))
        if (line.rfind("INFO: PRINT ", 0) == 0) out += (out.empty() ? "" : "|") + line.substr(6);
    return out;
}

class RibbonTest : public ::testing::TestWithParam<RibbonCase>
{
};

TEST_P(RibbonTest, SendsTheRibbonsPanelsMadeFromThePage)
{
    // The sequence is compared as well as the panels because the panel check loops over what
    // arrived: a missing side or block would pass it unnoticed.
    const RibbonCase &c = GetParam();
    const JobRun run = RunJob(c.job);
    EXPECT_EQ(run.result.exitCode, 0) << run.result.err;
    EXPECT_EQ(CardNames(run.tokens), c.sequence);
    EXPECT_EQ(PrintLines(run.result.err), c.logs);

    const auto sides = SideBlocks(run.tokens);
    const bool twoSided = c.job.options.find("Sides=two") != std::string::npos;
    /* Side n of the stream is page n (copies of two-sided cards repeat the pair). */
    for (std::size_t n = 0; n < sides.size(); n++) {
        // With two pages and two copies the stream has sides 0 to 3, which map to pages 0, 1, 0,
        // 1. One-sided jobs take the pages in order.
        const std::size_t pageIndex = twoSided ? n % 2 : n;
        // The min keeps the index valid when the stream has more sides than the job has pages; the
        // sequence check has then already reported the difference.
        CheckSide(sides[n], run.pages[std::min(pageIndex, run.pages.size() - 1)],
                  twoSided && n % 2 == 1, c.settings,
                  std::string(c.name) + " side " + std::to_string(n));
    }
}

// Options, settings and sequence must agree within a row. "BlackIn=All" goes with composite =
// false and, on the "ymcko" ribbon, adds a k2 block; "Hight" gives 64 levels and "VeryHight" 128.
// An unknown depth still logs its PRINT line but sends no block, while an unknown ribbon, or a
// known one in capitals, does neither. The row's name becomes part of the test's name, so it must
// be unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Ribbons, RibbonTest,
    ::testing::Values(
        RibbonCase{.name = "ColourCompositeBlack",
                   .job = {.ribbon = "ymcko"},
                   .sequence = "Ss Sr y32 m32 c32 o2 Se filler",
                   .logs = "PRINT YMCKO"},
        RibbonCase{.name = "ColourBlackPanel64",
                   .job = {.ribbon = "ymcko", .options = "ColorSmooth=Hight BlackIn=All"},
                   .settings = {.composite = false},
                   .sequence = "Ss Sr y64 m64 c64 k2 o2 Se filler",
                   .logs = "PRINT YMCKO"},
        RibbonCase{.name = "Colour128Softened",
                   .job = {.ribbon = "ymcko",
                           .options = "ColorSmooth=VeryHight Soften=True",
                           .portrait = true},
                   .settings = {.sharpen = false},
                   .sequence = "Ss Sr y128 m128 c128 o2 Se filler",
                   .logs = "PRINT YMCKO"},
        RibbonCase{
            .name = "ColourTwoSidedOverlays",
            .job = {.ribbon = "ymcko",
                    .options = "Sides=two-sided-long-edge OverlayPannel=SCA OverlayBackPannel=NO",
                    .pages = 2},
            .settings = {.frontOverlay = "SCA", .backOverlay = "NO"},
            .sequence = "Ss Sr y32 m32 c32 o2 Sv y32 m32 c32 o2 Se filler",
            .logs = "PRINT YMCKO|PRINT YMCKO"},
        RibbonCase{.name = "ColourTwoSidedCopies",
                   .job = {.ribbon = "ymcko",
                           .options = "Sides=two-sided-long-edge BlackIn=All",
                           .pages = 2,
                           .copies = 2},
                   .settings = {.composite = false},
                   .sequence = "Ss Sr y32 m32 c32 k2 o2 Sv y32 m32 c32 k2 o2 Se "
                               "Ss Sr y32 m32 c32 k2 o2 Sv y32 m32 c32 k2 o2 Se filler",
                   .logs = "PRINT YMCKO|PRINT YMCKO|PRINT YMCKO|PRINT YMCKO"},
        RibbonCase{.name = "MonochromeTwoSided",
                   .job = {.ribbon = "k", .options = "Sides=two-sided-long-edge", .pages = 2},
                   .sequence = "Ss Sr k2 Sv k2 Se filler",
                   .logs = "PRINT K|PRINT K"},
        RibbonCase{.name = "MonochromeThreshold",
                   .job = {.ribbon = "kgo", .options = "TreatementK=lm"},
                   .settings = {.treatment = "LM"},
                   .sequence = "Ss Sr k2 Se filler",
                   .logs = "PRINT K"},
        RibbonCase{.name = "MonochromeAsCaptured",
                   .job = {.ribbon = "kw", .options = "TreatementK=none"},
                   .settings = {.treatment = "NONE"},
                   .sequence = "Ss Sr k2 Se filler",
                   .logs = "PRINT K"},
        RibbonCase{
            .name = "BlackOverlayTwoSided",
            .job = {.ribbon = "ko",
                    .options = "Sides=two-sided-long-edge OverlayPannel=SCI OverlayBackPannel=MS",
                    .pages = 2},
            .settings = {.frontOverlay = "SCI", .backOverlay = "MS"},
            .sequence = "Ss Sr k2 o2 Sv k2 o2 Se filler",
            .logs = "PRINT KO|PRINT KO"},
        RibbonCase{.name = "ColourFrontBlackBack",
                   .job = {.ribbon = "ymckok", .options = "Sides=two-sided-long-edge", .pages = 2},
                   .sequence = "Ss Sr y32 m32 c32 o2 Sv k2 Se filler",
                   .logs = "PRINT FRONT YMCKOK|PRINT BACK YMCKOK"},
        RibbonCase{.name = "ColourFrontOneSided",
                   .job = {.ribbon = "ymckok", .options = "OverlayPannel=NO"},
                   .settings = {.frontOverlay = "NO"},
                   .sequence = "Ss Sr y32 m32 c32 o2 Se filler",
                   .logs = "PRINT FRONT YMCKOK"},
        RibbonCase{.name = "UnknownOverlayCoversAll",
                   .job = {.ribbon = "ymcko", .options = "OverlayPannel=Glossy"},
                   .settings = {.frontOverlay = "GLOSSY"},
                   .sequence = "Ss Sr y32 m32 c32 o2 Se filler",
                   .logs = "PRINT YMCKO"},
        RibbonCase{.name = "RibbonIsCaseSensitive",
                   .job = {.ribbon = "YMCKO"},
                   .sequence = "Ss Sr Se filler",
                   .logs = ""},
        RibbonCase{.name = "UnknownRibbon",
                   .job = {.ribbon = "xyz"},
                   .sequence = "Ss Sr Se filler",
                   .logs = ""},
        RibbonCase{.name = "UnknownColourDepth",
                   .job = {.ribbon = "ymcko", .options = "ColorSmooth=Ultra BlackIn=All"},
                   .settings = {.composite = false},
                   .sequence = "Ss Sr Se filler",
                   .logs = "PRINT YMCKO"}),
    [](const auto &info) { return std::string(info.param.name); });

/* ---- Start position and the "OA" area ---- */

/* A white card page with one coloured dot at (row, column) of the side image. */
ref::Page OneDot(int row, int column)
{
    // The generator serves only to give a page of the right size and line length; its pixels are
    // all overwritten with white.
    ref::Page page = ref::RandomPage(1016, 648, 1, 0);
    std::fill(page.data.begin(), page.data.end(), 255);
    if (row >= 0) {
        /* Landscape: pixel x of line L lands at row x, column 647 - L. */
        unsigned char *p = &page.data[std::size_t(647 - column) * page.bytesPerLine + 3 * row];
        p[0] = 0, p[1] = 200, p[2] = 255;
    }
    return page;
}

/* One coloured dot on a white "ymckos" card, and the start position that the stream gives. */
struct StartCase {
    const char *name;
    const char *options = "";
    int dotRow = -1, dotColumn = 0; /* where the dot lands in the side image; row -1: no dot */
    const char *sequence;
};

class StartPosition : public ::testing::TestWithParam<StartCase>
{
};

TEST_P(StartPosition, DetectedFromTheFirstColouredRowOrGiven)
{
    const StartCase &r = GetParam();
    const JobRun run =
        RunJob({.ribbon = "ymckos", .options = r.options}, {OneDot(r.dotRow, r.dotColumn)});
    EXPECT_EQ(CardNames(run.tokens), r.sequence);
    const auto sides = SideBlocks(run.tokens);
    // One case positions the card but sends no panel, so an empty side is allowed here. The
    // default settings fit the others, as none of their options touches sharpening, black or
    // overlay.
    if (!sides.empty() && !sides[0].empty()) CheckSide(sides[0], run.pages[0], false, {}, r.name);
}

// A detected start is sent in rows and a given one is converted: StartDist=5 becomes 5 x 12 = 60,
// even though the dot is in row 40. A card without colour gives 1016, the full number of rows. A
// dot in the last column is expected one row later than the same row elsewhere, 41 against 40.
INSTANTIATE_TEST_SUITE_P(
    Pages, StartPosition,
    ::testing::Values(StartCase{.name = "Detected",
                                .dotRow = 40,
                                .dotColumn = 10,
                                .sequence = "Ss Sr Psp;0040 y32 m32 c32 o2 Se filler"},
                      StartCase{.name = "DetectedLastColumn",
                                .dotRow = 40,
                                .dotColumn = 647,
                                .sequence = "Ss Sr Psp;0041 y32 m32 c32 o2 Se filler"},
                      StartCase{.name = "NoColour",
                                .sequence = "Ss Sr Psp;1016 y32 m32 c32 o2 Se filler"},
                      StartCase{.name = "Given",
                                .options = "DetectAuto=1 StartDist=5",
                                .dotRow = 40,
                                .dotColumn = 10,
                                .sequence = "Ss Sr Psp;0060 y32 m32 c32 o2 Se filler"},
                      StartCase{.name = "UnknownDepthStillPositions",
                                .options = "ColorSmooth=None",
                                .dotRow = 40,
                                .dotColumn = 10,
                                .sequence = "Ss Sr Psp;0040 Se filler"}),
    [](const auto &info) { return std::string(info.param.name); });

/* The "OA" options of a job and the cover and window rectangles they give, in dots
 * (top, left, bottom, right). */
struct OverlayAreaCase {
    const char *name;
    const char *options;
    // 64-bit, because an option of 2000000000 times 12 is 24000000000, which does not fit in 32
    // bits.
    long long cover[4] = {0, 0, 0, 0};
    long long window[4] = {0, 0, 0, 0};
};

class OverlayArea : public ::testing::TestWithParam<OverlayAreaCase>
{
};

TEST_P(OverlayArea, CoverAndWindowFromTheOptionsClippedToTheCard)
{
    const OverlayAreaCase &r = GetParam();
    const JobRun run =
        RunJob({.ribbon = "ymcko", .options = std::string("OverlayPannel=OA ") + r.options});
    // An assertion that stops the test, since the first side is indexed below without another
    // check.
    ASSERT_EQ(CardNames(run.tokens), "Ss Sr y32 m32 c32 o2 Se filler") << run.result.err;
    Settings s{.frontOverlay = "OA"};
    // The area mode starts from an uncovered card, unlike the other cutting modes. The cover is
    // set first and the window cleared after it; the other way round, the cover would fill the
    // window again.
    s.oaCover.assign(82296, 0);
    ref::Rect(s.oaCover, r.cover[0], r.cover[1], r.cover[2], r.cover[3], true);
    ref::Rect(s.oaCover, r.window[0], r.window[1], r.window[2], r.window[3], false);
    CheckSide(SideBlocks(run.tokens)[0], run.pages[0], false, s, r.name);
}

// Each option unit is 12 dots, so TopCover=5 and TopLeft=10 give row 60 and column 120. The last
// row keeps its rectangle unclipped, from -36 to far past the card, so that clipping is left to
// the code that draws it.
INSTANTIATE_TEST_SUITE_P(
    Options, OverlayArea,
    ::testing::Values(
        OverlayAreaCase{.name = "Cover",
                        .options = "TopCover=5 TopLeft=10 BottomCover=20 BottomRight=30",
                        .cover = {60, 120, 240, 360}},
        OverlayAreaCase{
            .name = "CoverWithWindow",
            .options =
                "TopCover=5 TopLeft=10 BottomCover=40 BottomRight=60 TopWCover=10 TopWLeft=20 "
                "BottomWCover=30 BottomWRight=40",
            .cover = {60, 120, 480, 720},
            .window = {120, 240, 360, 480}},
        OverlayAreaCase{.name = "OffTheCard",
                        .options = "TopCover=-3 TopLeft=-10 BottomCover=999 BottomRight=2000000000",
                        .cover = {-36, -120, 11988, 24000000000LL}}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace

namespace
{

/* Runs the filter on a raster written by hand (tovtest::rawRaster), as no writer would. */
tovtest::RunResult RunRaw(const std::vector<std::pair<cups_page_header2_t, Bytes>> &pages,
                          const std::string &options)
{
    const std::string dir = tovtest::tempDir();
    std::vector<std::pair<cups_page_header2_t, std::string>> raw;
    for (const auto &[header, data] : pages)
        raw.emplace_back(header, std::string(data.begin(), data.end()));
    tovtest::writeFile(dir + "/job.ras", tovtest::rawRaster(raw));
    tovtest::writePpd(dir + "/job.ppd", "TOVIRA Marlin Card Printer");
    tovtest::RunOptions run;
    run.env["PPD"] = dir + "/job.ppd";
    tovtest::RunResult r =
        tovtest::run({TOV_FILTER_PATH, "1", "user", "title", "1", options, dir + "/job.ras"}, run);
    std::filesystem::remove_all(dir);
    return r;
}

/* A back page whose header and data do not fit each other or the card. */
struct BrokenBackCase {
    const char *name;
    unsigned width = 0, height = 0, bytesPerLine = 0;
    unsigned bitsPerPixel = 24;
    // Independent of the header, so the file can hold fewer bytes than height times bytesPerLine
    // promises.
    std::size_t dataBytes = 0; /* pixel bytes in the file */
    /* A back that is refused leaves the front alone, followed by the filler. */
    const char *cards = "Ss Sr y64 m64 c64 k2 o2 Sv y64 m64 c64 k2 o2 Se filler";
};

class HostileBack : public ::testing::TestWithParam<BrokenBackCase>
{
};

TEST_P(HostileBack, BrokenLaterPagesStillGiveWellFormedBlocks)
{
    const BrokenBackCase &r = GetParam();
    const ref::Page front = ref::RandomPage(1016, 648, 5, 13);
    // The header starts out consistent and is then overwritten field by field, which is how its
    // width, line length and depth come to contradict each other.
    cups_page_header2_t back = tovtest::rgbHeader(r.width, r.height);
    back.cupsBytesPerLine = r.bytesPerLine;
    back.cupsBitsPerPixel = r.bitsPerPixel;
    // The front is a proper page, so its blocks are expected in every row, whatever happens to the
    // back.
    const tovtest::RunResult result =
        RunRaw({{tovtest::rgbHeader(1016, 648), front.data}, {back, Bytes(r.dataBytes, 0x60)}},
               "Sides=two-sided-long-edge ColorSmooth=Hight BlackIn=All");
    // Signal 0 means that the process was not killed, for instance by a bad memory access. The
    // exit code is not checked. The sequence then proves the block lengths, as a wrong one would
    // appear as "badblock@"; the content is not compared.
    EXPECT_EQ(result.signal, 0) << result.err;
    EXPECT_EQ(CardNames(Tokens(result.out)), r.cards);
}

INSTANTIATE_TEST_SUITE_P(Pages, HostileBack,
                         ::testing::Values(BrokenBackCase{.name = "TruncatedBack",
                                                          .width = 1016,
                                                          .height = 648,
                                                          .bytesPerLine = 3048,
                                                          .dataBytes = 3048 * 300 + 17},
                                           BrokenBackCase{.name = "ShortLinesBack",
                                                          .width = 1016,
                                                          .height = 648,
                                                          .bytesPerLine = 1500,
                                                          .dataBytes = 1500 * 648},
                                           BrokenBackCase{
                                               .name = "OtherDepthBack",
                                               .width = 1016,
                                               .height = 648,
                                               .bytesPerLine = 1016,
                                               .bitsPerPixel = 8,
                                               .dataBytes = 1016 * 648,
                                               .cards = "Ss Sr y64 m64 c64 k2 o2 filler"},
                                           BrokenBackCase{.name = "ZeroWidthBack",
                                                          .height = 648,
                                                          .bytesPerLine = 30,
                                                          .dataBytes = 30 * 648},
                                           BrokenBackCase{.name = "HugeWindowBack",
                                                          .width = 0x7FFFFFFFu,
                                                          .height = 0x7FFFFFFFu,
                                                          .bytesPerLine = 3000,
                                                          .dataBytes = 3000 * 20}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace

/*
 * A Side gives its planes what the steps so far owe them before any step
 * reads them: the lines kept by a capture that left the planes for later,
 * the composite black that went out in packed blocks.
 */

TEST(Side, KeptLinesReachThePlanesOnlyWhenTheyAreRead)
{
    // A landscape line runs along the card's rows, so it has kCardRows pixels of three bytes, and
    // there are kCardCols such lines.
    const std::size_t line = std::size_t(kCardRows) * 3;
    auto *lines = static_cast<unsigned char *>(malloc(line * kCardCols)); /* the side frees it */
    const Bytes page = ref::RandomPlane(int(line * kCardCols), 31);
    std::copy(page.begin(), page.end(), lines);
    LandscapeTile tile;
    tile.lines = kCardCols;
    for (int j = 0; j < kCardCols; j++) {
        tile.rgb[j] = lines + line * std::size_t(j);
        tile.count[j] = kCardRows;
    }
    // The expected planes come from a direct capture of the same tile. It is made before the side
    // takes over the lines, while they certainly still exist.
    Bytes want(kSideImageSize);
    CaptureLandscapeTile(tile, kCardRows, want.data());

    // A marker value in every byte makes any early write visible: the count below must still find
    // all kSideImageSize of them. The buffer stays the test's own and is declared before the side,
    // so it outlives it.
    Bytes planes(kSideImageSize, 0xC3);
    Side side(1);
    side.UsePlanes(planes.data());
    side.KeepLines(lines, tile, false);
    EXPECT_EQ(std::count(planes.begin(), planes.end(), 0xC3),
              kSideImageSize); /* owed, not written */
    // This read is what settles the debt; after it the planes must equal the direct capture in
    // every byte.
    side.Planes();
    EXPECT_EQ(planes, want);
}

TEST(Side, BlackSentInABlockIsLaidInBeforeTheNextRead)
{
    // Random colours under a regular black pattern, 255 on every fifth dot, let the check tell a
    // dot that was laid in from one that was left alone.
    Bytes planes = ref::RandomPlane(kSideImageSize, 32);
    for (int i = 0; i < kPlaneSize; i++)
        planes[std::size_t(kPlaneK) * kPlaneSize + i] = i % 5 == 0 ? 255 : 0;
    const Bytes before = planes;
    Side side(1);
    side.UsePlanes(planes.data());
    // Only magenta is reported as sent with black, so only magenta owes it; the other planes must
    // come through the read unchanged.
    side.SentWithBlack(kPlaneM);
    EXPECT_EQ(planes, before); /* nothing is laid in until a step reads the planes */
    side.Planes();
    for (int p = 0; p < kSidePlanes; p++)
        for (int i = 0; i < kPlaneSize; i++) {
            const std::size_t at = std::size_t(p) * kPlaneSize + i;
            // Dot 10 of magenta must be 255 because 10 is a multiple of 5, while dot 11 keeps its
            // random value. An assertion is used so that the first wrong byte ends the test
            // instead of reporting each of them.
            ASSERT_EQ(planes[at], p == kPlaneM && i % 5 == 0 ? 255 : before[at]) << p << " " << i;
        }
}

/* Which packed blocks still match the planes after each way of reaching them. */
TEST(Side, PackedBlocksHoldOnlyWhilePlanesMatchThem)
{
    // Laying black into the planes changes them, so blocks packed without it no longer match,
    // while composite blocks do. A plain read alters nothing; announcing a change or an overwrite
    // drops the blocks even though this test then writes nothing.
    const struct {
        const char *name;
        bool composite; /* blocks packed with black laid in */
        int access;     /* 0 Planes, 1 PlanesWithBlack, 2 ChangedPlanes, 3 overwrite */
        bool blocksStillHold;
    } rows[] = {{"ReadKeepsThem", false, 0, true},
                {"BlackKeepsCompositeBlocks", true, 1, true},
                {"BlackDropsPlainBlocks", false, 1, false},
                {"ChangeDropsThem", true, 2, false},
                {"OverwriteDropsThem", true, 3, false}};
    for (const auto &row : rows) {
        Bytes planes(kSideImageSize, 0);
        Side side(1), other(2);
        side.UsePlanes(planes.data());
        // The order matters: PackingFor prepares the request for 6 bits, and Captured then reports
        // it as done, after which the blocks can be asked for.
        CaptureFused fused;
        side.PackingFor(6, row.composite, fused, other);
        ASSERT_EQ(fused.bits, 6) << row.name;
        side.Captured(fused, true);
        // A block is found only under the depth and black setting it was packed with. Asking for 7
        // bits or the opposite setting must give null, or a panel packed in another way could be
        // sent.
        ASSERT_NE(side.PackedBlock(kPlaneC, 6, row.composite), nullptr) << row.name;
        EXPECT_EQ(side.PackedBlock(kPlaneC, 7, row.composite), nullptr) << row.name;
        EXPECT_EQ(side.PackedBlock(kPlaneC, 6, !row.composite), nullptr) << row.name;
        switch (row.access) {
        case 0: side.Planes(); break;
        case 1: side.PlanesWithBlack(); break;
        case 2: side.ChangedPlanes(); break;
        default: side.PlanesToOverwrite(); break;
        }
        // The same request as before the access, so a change in the answer can come only from the
        // way the planes were reached.
        EXPECT_EQ(side.PackedBlock(kPlaneC, 6, row.composite) != nullptr, row.blocksStillHold)
            << row.name;
    }
}
