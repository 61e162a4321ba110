/*
 * JobFlowTest.cpp - the filter's job control run as a whole program:
 * arguments, raster source, set-up commands per model, the page loop with
 * sides and copies, job end and exit status.
 */

#include "FilterRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

using namespace tovtest;

namespace
{

using Tokens = std::vector<std::string>;

/* A small white page; an unknown ribbon makes the imaging send no panel. */
RasterPage smallPage(const char *ribbon = "test", unsigned copies = 1, bool duplex = false)
{
    RasterPage p = solidPage(8, 8, 255, 255, 255, ribbon);
    p.header.NumCopies = copies;
    p.header.Duplex = duplex ? CUPS_TRUE : CUPS_FALSE;
    return p;
}

Tokens concat(std::initializer_list<Tokens> parts)
{
    Tokens all;
    for (const Tokens &p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// The values are the defaults of a job without options; the first one follows Brightness, as the
// -5 in FilterModels shows. The last command carries the ribbon, so this list fits only pages
// whose ribbon is "test".
const Tokens kSetupModel1 = {"\\ePl;a;=;10\\r", "\\ePc;a;=;10\\r", "\\ePc;o;=;10\\r",
                             "\\ePc;k;=;10\\r", "\\ePs;k;=;0\\r",  "\\ePr;test\\r"};

TEST(FilterArguments, WrongArgumentCountLogsUsageAndPrintsNothing)
{
    // The counts include the program name. A job has 6 entries, or 7 with a raster file, so 5 and
    // 8 lie just outside the accepted range and 1 is a call without arguments.
    for (int count : {1, 5, 8}) {
        std::vector<std::string> argv = {filterPath()};
        for (int i = 1; i < count; i++)
            argv.push_back("x");
        RunResult r = run(argv);
        SCOPED_TRACE(count);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.out.empty());
        EXPECT_EQ(logLines(r),
                  (Tokens{"INFO: Main()", "ERROR: TOVIRA ERROR",
                          "ERROR: rastertotovira job-id user title copies options [file]"}));
    }
}

TEST(FilterArguments, UnreadableRasterFile)
{
    RunResult r = run({filterPath(), "1", "u", "t", "1", "", "/nonexistent/raster"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.out.empty());
    EXPECT_EQ(logLines(r), (Tokens{"INFO: Main()", "ERROR: TOVIRA ERROR",
                                   "ERROR: Unable to open raster file."}));
}

/* The closing lines of a job without pages. */
void expectNoPagesEnd(const RunResult &r)
{
    Tokens l = logLines(r);
    // Guards the step back by five. An ASSERT in a helper leaves only the helper, so the calling
    // test goes on to its next check.
    ASSERT_GE(l.size(), 5u);
    // The empty string is the blank line that follows the error text. The error is raised after
    // the "Shutdown()" line.
    EXPECT_EQ(Tokens(l.end() - 5, l.end()),
              (Tokens{"INFO: Shutdown()", "ERROR: TOVIRA ERROR", "ERROR: ERROR: No pages found!",
                      "", "INFO: End of printing - Returning 1"}));
    EXPECT_EQ(r.exitCode, 1);
}

// Covers both a raster written with no pages and input that is no raster. They end in the same
// way: the magnetic set-up does not depend on a page, while the colour and ribbon commands are
// sent only once there is one.
TEST(FilterRaster, NoPagesSendsOnlyTheMagneticSetup)
{
    struct Case {
        const char *name;
        bool raw;
        std::string bytes;
        bool viaStdin;
        std::string options;
        Tokens stream;
    } cases[] = {
        {"empty raster file", false, "", false, "", defaultMagneticSetup()},
        {"empty raster on stdin", false, "", true, "", defaultMagneticSetup()},
        {"not a raster at all", true, "hello, this is no raster", false, "",
         defaultMagneticSetup()},
        {"zero bytes on stdin", true, "", true, "", defaultMagneticSetup()},
        {"blank stripe: no magnetic set-up", false, "", false, "Coercivity=blank", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FilterJob job;
        job.useRawRaster = c.raw;
        job.rawRaster = c.bytes;
        job.rasterAsFile = !c.viaStdin;
        job.options = c.options;
        RunResult r = runFilter(job);
        EXPECT_EQ(streamTokens(r.out), c.stream);
        expectNoPagesEnd(r);
        EXPECT_TRUE(hasLine(r, "INFO: Setup()"));
    }
}

TEST(FilterRaster, FirstPageMustBe24BitRgb)
{
    struct Case {
        const char *name;
        unsigned colorSpace, bitsPerPixel;
        const char *message;
    } cases[] = {
        {"grey page", CUPS_CSPACE_W, 24, "ERROR: Fail CUPS_CSPACE_RGB "},
        {"CMYK page", CUPS_CSPACE_CMYK, 24, "ERROR: Fail CUPS_CSPACE_RGB "},
        {"RGB at 48 bits", CUPS_CSPACE_RGB, 48, "ERROR: Fail Not mode 24 bits "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RasterPage p = smallPage();
        p.header.cupsColorSpace = cups_cspace_t(c.colorSpace);
        p.header.cupsBitsPerPixel = c.bitsPerPixel;
        // Sample size, line length and pixel buffer follow from the bits per pixel, so that the
        // header describes the data. At 48 bits that is 16 bits per colour, 8 * 48 / 8 = 48 bytes
        // per line and 384 bytes in all; at 24 bits it is 8, 24 and 192.
        p.header.cupsBitsPerColor = c.bitsPerPixel / 3;
        p.header.cupsBytesPerLine = p.header.cupsWidth * c.bitsPerPixel / 8;
        p.pixels.assign(std::size_t(p.header.cupsBytesPerLine) * p.header.cupsHeight, 0xff);
        FilterJob job;
        job.pages = {p};
        RunResult r = runFilter(job);
        /* The set-up commands went out, then nothing: no card, no filler. */
        EXPECT_EQ(streamTokens(r.out), concat({defaultMagneticSetup(), kSetupModel1}));
        Tokens l = logLines(r);
        auto at = std::find(l.begin(), l.end(), c.message);
        ASSERT_NE(at, l.end());
        // A fatal message comes as two lines, with the banner directly before the text.
        EXPECT_EQ(*(at - 1), "ERROR: TOVIRA ERROR");
        // A refused first page is not counted, so the job also ends with the error for a job
        // without pages.
        EXPECT_TRUE(hasLine(r, "ERROR: ERROR: No pages found!"));
        EXPECT_EQ(r.exitCode, 1);
    }
}

/* The stream of the cards in a job, as tokens. */
struct SequenceCase {
    const char *name;
    int pages;
    // Goes into the header of every page, not into the copies argument.
    unsigned copies;
    bool sidesOption; /* "Sides=two-sided-long-edge" */
    bool duplexHeader;
    Tokens cards;
    Tokens copyLines; /* "Copy ..." log lines in order */
};

std::ostream &operator<<(std::ostream &o, const SequenceCase &c)
{
    return o << c.name;
}

const Tokens kFront = {"\\eSs\\r", "\\eSr\\r"};

class FilterSequence : public ::testing::TestWithParam<SequenceCase>
{
};

TEST_P(FilterSequence, CardsSidesAndCopies)
{
    const SequenceCase &c = GetParam();
    FilterJob job;
    for (int i = 0; i < c.pages; i++)
        job.pages.push_back(smallPage("test", c.copies, c.duplexHeader));
    job.options = c.sidesOption ? "Sides=two-sided-long-edge Coercivity=blank" : "Coercivity=blank";
    RunResult r = runFilter(job);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(tokensAfterSetup(r.out), c.cards);
    Tokens copyLines;
    // Only lines that begin with "INFO: Copy " are kept; their order shows the countdown of
    // repeated cards.
    for (const std::string &l : logLines(r))
        if (l.rfind("INFO: Copy ", 0) == 0) copyLines.push_back(l);
    EXPECT_EQ(copyLines, c.copyLines);
    EXPECT_EQ(countLine(r, "INFO: StartPage()"), countLine(r, "INFO: EndPage()"));
}

// One-sided copies are left to the printer: a card is sent once and \eSc;n-1 asks for the rest, so
// 4 copies give \eSc;3 after each page. Two-sided copies are sent in full instead: front (\eSs,
// \eSr), back (\eSv) and eject (\eSe) repeat for every copy, with no \eSc. The log counts the
// cards still to come, so 3 copies log "Copy page 2" and then "Copy page 1". A count of 0 or 1
// adds neither.
INSTANTIATE_TEST_SUITE_P(
    Jobs, FilterSequence,
    ::testing::Values(
        SequenceCase{"OneSidedOnePage",
                     1,
                     1,
                     false,
                     false,
                     {"\\eSs\\r", "\\eSr\\r", "\\eSe\\r", "<filler>"},
                     {}},
        SequenceCase{"OneSidedTwoPagesTwoCopies",
                     2,
                     2,
                     false,
                     false,
                     {"\\eSs\\r", "\\eSr\\r", "\\eSe\\r", "\\eSc;1\\r", "\\eSs\\r", "\\eSr\\r",
                      "\\eSe\\r", "\\eSc;1\\r", "<filler>"},
                     {"INFO: Copy 1 page(s)", "INFO: Copy 1 page(s)"}},
        SequenceCase{"OneSidedThreePagesFourCopies",
                     3,
                     4,
                     false,
                     false,
                     {"\\eSs\\r", "\\eSr\\r", "\\eSe\\r", "\\eSc;3\\r", "\\eSs\\r", "\\eSr\\r",
                      "\\eSe\\r", "\\eSc;3\\r", "\\eSs\\r", "\\eSr\\r", "\\eSe\\r", "\\eSc;3\\r",
                      "<filler>"},
                     {"INFO: Copy 3 page(s)", "INFO: Copy 3 page(s)", "INFO: Copy 3 page(s)"}},
        SequenceCase{"TwoSidedTwoPagesTwoCopies",
                     2,
                     2,
                     true,
                     false,
                     {"\\eSs\\r", "\\eSr\\r", "\\eSv\\r", "\\eSe\\r", "\\eSs\\r", "\\eSr\\r",
                      "\\eSv\\r", "\\eSe\\r", "<filler>"},
                     {"INFO: Copy page 1"}},
        SequenceCase{"TwoSidedThreeCopiesSendsEachCardThreeTimes",
                     2,
                     3,
                     true,
                     false,
                     {"\\eSs\\r", "\\eSr\\r", "\\eSv\\r", "\\eSe\\r", "\\eSs\\r", "\\eSr\\r",
                      "\\eSv\\r", "\\eSe\\r", "\\eSs\\r", "\\eSr\\r", "\\eSv\\r", "\\eSe\\r",
                      "<filler>"},
                     {"INFO: Copy page 2", "INFO: Copy page 1"}},
        SequenceCase{
            "TwoSidedOddPageCountLeavesLastCardWithFrontOnly",
            3,
            1,
            true,
            false,
            {"\\eSs\\r", "\\eSr\\r", "\\eSv\\r", "\\eSe\\r", "\\eSs\\r", "\\eSr\\r", "<filler>"},
            {}},
        SequenceCase{"NoCopiesCountIsOneCopy",
                     1,
                     0,
                     false,
                     false,
                     {"\\eSs\\r", "\\eSr\\r", "\\eSe\\r", "<filler>"},
                     {}},
        /* The first header's Duplex is replaced by the sides option (none: one-sided);
           the second header keeps its own and asks for a back. */
        SequenceCase{"DuplexHeadersWithoutSidesOption",
                     2,
                     1,
                     false,
                     true,
                     {"\\eSs\\r", "\\eSr\\r", "\\eSe\\r", "\\eSv\\r", "\\eSe\\r", "<filler>"},
                     {}}),
    [](const auto &info) { return std::string(info.param.name); });

// The option is written in lower case here, while the table uses "Sides". One page is enough: the
// back buffer depends on the sides option, not on a second page being there.
TEST(FilterSequence, TwoSidedJobAllocatesTheBackBeforeTheFirstPage)
{
    FilterJob job;
    job.pages = {smallPage()};
    job.options = "sides=two-sided-short-edge";
    RunResult r = runFilter(job);
    Tokens l = logLines(r);
    // 3291840 is 5 * 1016 * 648: the buffer is sized for a full card although the page is 8 by 8.
    auto verso = std::find(l.begin(), l.end(), "DEBUG: lpVerso: size demands 3291840 pixels... ");
    auto page1 = std::find(l.begin(), l.end(), "PAGE: 1 1");
    ASSERT_NE(verso, l.end());
    EXPECT_LT(verso, page1);
    EXPECT_TRUE(hasLine(r, "INFO: Two sides: SEQUENCE RECTO"));
    EXPECT_TRUE(hasLine(r, "DEBUG: lpVerso Free memory"));
    EXPECT_TRUE(hasLine(r, "DEBUG: lpRecto Free memory"));
}

TEST(FilterSequence, LogOfAOneSidedPage)
{
    FilterJob job;
    RasterPage p = smallPage("test", 2);
    job.pages = {p};
    RunResult r = runFilter(job);
    Tokens l = logLines(r);
    // A PAGE line is the CUPS accounting message: page number, then copies, here 2 from NumCopies.
    auto at = std::find(l.begin(), l.end(), "PAGE: 1 2");
    ASSERT_NE(at, l.end());
    EXPECT_EQ(*(at + 1), "INFO: One side: SEQUENCE RECTO");
    EXPECT_EQ(l.back(), "INFO: End of printing - Returning 0");
    EXPECT_FALSE(hasLine(r, "DEBUG: lpVerso: size demands 3291840 pixels... "));
    EXPECT_EQ(r.exitCode, 0);
}

struct ModelCase {
    const char *name;
    const char *model;
    // Copied into the page header's MediaType, where the cases name the card feeder. Marlin,
    // Kestrel and the unknown model expect no command from it.
    const char *mediaType;
    const char *outputType;
    Tokens setup; /* job set-up commands (ribbon "test") */
    bool logsFeeder;
};

std::ostream &operator<<(std::ostream &o, const ModelCase &c)
{
    return o << c.name;
}

class FilterModels : public ::testing::TestWithParam<ModelCase>
{
};

TEST_P(FilterModels, SetupCommands)
{
    const ModelCase &c = GetParam();
    RasterPage p = smallPage();
    snprintf(p.header.MediaType, sizeof p.header.MediaType, "%s", c.mediaType);
    snprintf(p.header.OutputType, sizeof p.header.OutputType, "%s", c.outputType);
    FilterJob job;
    job.model = c.model;
    job.pages = {p};
    // Brightness=-5 makes one set-up value differ from the default of 10, and the blank stripe
    // leaves out the magnetic commands, so c.setup starts at the first token.
    job.options = "Coercivity=blank Brightness=-5";
    RunResult r = runFilter(job);
    Tokens t = streamTokens(r.out);
    ASSERT_GE(t.size(), c.setup.size());
    EXPECT_EQ(Tokens(t.begin(), t.begin() + long(c.setup.size())), c.setup);
    // A card start directly after the expected commands proves that the set-up holds nothing more.
    EXPECT_EQ(t[c.setup.size()], "\\eSs\\r");
    /* The feeder and hopper command is also logged as it was sent. */
    int logged = 0;
    for (const std::string &l : logLines(r))
        if (l.rfind("INFO: \x1bPiem;", 0) == 0) logged++;
    EXPECT_EQ(logged, c.logsFeeder ? 1 : 0);
    if (c.logsFeeder) {
        // The command is 10 bytes long: ESC, "Piem", a semicolon, two single digits with a
        // semicolon between them, and CR. The condition is needed because find gives npos for the
        // other cases and substr would then throw.
        EXPECT_TRUE(hasLine(r, "INFO: " + r.out.substr(r.out.find("\x1bPiem;"), 10)));
    }
    EXPECT_EQ(r.exitCode, 0);
}

// Heron sends \ePmi; with F, M or B for Feeder, Manual or Auto, and only the two k commands
// besides the ribbon. Osprey puts \ePiem;in;out before the full list: in is 0 for Auto, 1 and 2
// for the numbered feeders and 3 for Alter; out is 1 and 2 for the trays, 3 for AlterH and 0 for
// an unknown name. Auto with AlterH thus gives \ePiem;0;3. A feeder without a match sends no
// feeder command: Manual on Osprey, lower-case feeder on Heron.
INSTANTIATE_TEST_SUITE_P(
    Models, FilterModels,
    ::testing::Values(
        ModelCase{"Marlin",
                  "TOVIRA Marlin Card Printer",
                  "Feeder1",
                  "Tray1",
                  {"\\ePl;a;=;-5\\r", "\\ePc;a;=;10\\r", "\\ePc;o;=;10\\r", "\\ePc;k;=;10\\r",
                   "\\ePs;k;=;0\\r", "\\ePr;test\\r"},
                  false},
        ModelCase{"Kestrel",
                  "TOVIRA Kestrel Card Printer",
                  "Manual",
                  "",
                  {"\\ePl;a;=;-5\\r", "\\ePc;a;=;10\\r", "\\ePc;o;=;10\\r", "\\ePc;k;=;10\\r",
                   "\\ePs;k;=;0\\r", "\\ePr;test\\r"},
                  false},
        ModelCase{"UnknownModelRunsAsModel1",
                  "Some Other Printer",
                  "Auto",
                  "Tray2",
                  {"\\ePl;a;=;-5\\r", "\\ePc;a;=;10\\r", "\\ePc;o;=;10\\r", "\\ePc;k;=;10\\r",
                   "\\ePs;k;=;0\\r", "\\ePr;test\\r"},
                  false},
        ModelCase{"HeronFeeder",
                  "TOVIRA Heron Card Printer",
                  "Feeder",
                  "",
                  {"\\ePmi;F\\r", "\\ePc;k;=;10\\r", "\\ePs;k;=;0\\r", "\\ePr;test\\r"},
                  false},
        ModelCase{"HeronManual",
                  "TOVIRA Heron Card Printer",
                  "Manual",
                  "",
                  {"\\ePmi;M\\r", "\\ePc;k;=;10\\r", "\\ePs;k;=;0\\r", "\\ePr;test\\r"},
                  false},
        ModelCase{"HeronAuto",
                  "TOVIRA Heron Card Printer",
                  "Auto",
                  "",
                  {"\\ePmi;B\\r", "\\ePc;k;=;10\\r", "\\ePs;k;=;0\\r", "\\ePr;test\\r"},
                  false},
        ModelCase{"HeronCaseMatters",
                  "TOVIRA Heron Card Printer",
                  "feeder",
                  "",
                  {"\\ePc;k;=;10\\r", "\\ePs;k;=;0\\r", "\\ePr;test\\r"},
                  false},
        ModelCase{"OspreyAutoAlterH",
                  "TOVIRA Osprey Card Printer",
                  "Auto",
                  "AlterH",
                  {"\\ePiem;0;3\\r", "\\ePl;a;=;-5\\r", "\\ePc;a;=;10\\r", "\\ePc;o;=;10\\r",
                   "\\ePc;k;=;10\\r", "\\ePs;k;=;0\\r", "\\ePr;test\\r"},
                  true},
        ModelCase{"OspreyFeeder1Tray1",
                  "TOVIRA Osprey Card Printer",
                  "Feeder1",
                  "Tray1",
                  {"\\ePiem;1;1\\r", "\\ePl;a;=;-5\\r", "\\ePc;a;=;10\\r", "\\ePc;o;=;10\\r",
                   "\\ePc;k;=;10\\r", "\\ePs;k;=;0\\r", "\\ePr;test\\r"},
                  true},
        ModelCase{"OspreyFeeder2Tray2",
                  "TOVIRA Osprey Card Printer",
                  "Feeder2",
                  "Tray2",
                  {"\\ePiem;2;2\\r", "\\ePl;a;=;-5\\r", "\\ePc;a;=;10\\r", "\\ePc;o;=;10\\r",
                   "\\ePc;k;=;10\\r", "\\ePs;k;=;0\\r", "\\ePr;test\\r"},
                  true},
        ModelCase{"OspreyAlterUnknownHopper",
                  "TOVIRA Osprey Card Printer",
                  "Alter",
                  "Bin9",
                  {"\\ePiem;3;0\\r", "\\ePl;a;=;-5\\r", "\\ePc;a;=;10\\r", "\\ePc;o;=;10\\r",
                   "\\ePc;k;=;10\\r", "\\ePs;k;=;0\\r", "\\ePr;test\\r"},
                  true},
        ModelCase{"OspreyNoFeederNoCommand",
                  "TOVIRA Osprey Card Printer",
                  "Manual",
                  "Tray1",
                  {"\\ePl;a;=;-5\\r", "\\ePc;a;=;10\\r", "\\ePc;o;=;10\\r", "\\ePc;k;=;10\\r",
                   "\\ePs;k;=;0\\r", "\\ePr;test\\r"},
                  false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(FilterModels, ModelLineNamesTheModel)
{
    FilterJob job;
    job.model = "TOVIRA Osprey Card Printer";
    job.pages = {smallPage()};
    RunResult r = runFilter(job);
    Tokens l = logLines(r);
    ASSERT_GE(l.size(), 3u);
    EXPECT_EQ(l[0], "INFO: Main()");
    // The line holds the model name from the PPD and the number the filter gives it, 3 for Osprey.
    EXPECT_EQ(l[1], "INFO: TOVIRA Osprey Card Printer 3");
    EXPECT_EQ(l[2], "INFO: Setup()");
}

TEST(FilterModels, WithoutPpdRunsAsModel1WithBuiltInDefaults)
{
    FilterJob job;
    job.withPpd = false;
    job.pages = {smallPage()};
    RunResult r = runFilter(job);
    EXPECT_TRUE(hasLine(r, "INFO: No PPD file could be opened (PPD not set): model 1 with "
                           "built-in defaults"));
    // Two spaces: the model name is empty without a PPD, and model number 1 follows it.
    EXPECT_TRUE(hasLine(r, "INFO:  1"));
    // FirstPageMustBe24BitRgb expects the same kSetupModel1 from a job with a PPD, so the built-in
    // defaults and those of the generated PPD must agree.
    EXPECT_EQ(streamTokens(r.out), concat({defaultMagneticSetup(),
                                           kSetupModel1,
                                           {"\\eSs\\r", "\\eSr\\r", "\\eSe\\r", "<filler>"}}));
    EXPECT_EQ(r.exitCode, 0);
}

TEST(FilterModels, UnusablePpdRunsAsModel1)
{
    // runFilter would write a PPD of its own, so this test builds its own directory and arguments.
    // The four paths are a file with other text, an empty file, a directory and a name that does
    // not exist.
    const std::string dir = tempDir();
    writeRaster(dir + "/r.ras", {smallPage()});
    writeFile(dir + "/bad.ppd", "this is not a PPD file\n");
    writeFile(dir + "/empty.ppd", "");
    for (const std::string &ppd :
         {dir + "/bad.ppd", dir + "/empty.ppd", dir, dir + "/missing.ppd"}) {
        SCOPED_TRACE(ppd);
        RunOptions ro;
        ro.env["PPD"] = ppd;
        RunResult r = run({filterPath(), "1", "u", "t", "1", "Brightness=3", dir + "/r.ras"}, ro);
        EXPECT_TRUE(hasLine(r, "INFO: No PPD file could be opened (" + ppd +
                                   "): model 1 with built-in defaults"));
        // The option still applies without a PPD, while Contrast, which is not given, falls back
        // to 10.
        EXPECT_TRUE(hasLine(r, "DEBUG: Brightness : 3"));
        EXPECT_TRUE(hasLine(r, "DEBUG: Contrast : 10"));
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(streamTokens(r.out).back(), "<filler>");
    }
}

TEST(FilterRaster, RasterOnStandardInput)
{
    FilterJob job;
    // Makes runFilter drop the file argument and connect the raster file to standard input. Two
    // pages show that reading goes on past the first.
    job.rasterAsFile = false;
    job.pages = {smallPage(), smallPage()};
    RunResult r = runFilter(job);
    EXPECT_EQ(tokensAfterSetup(r.out), (Tokens{"\\eSs\\r", "\\eSr\\r", "\\eSe\\r", "\\eSs\\r",
                                               "\\eSr\\r", "\\eSe\\r", "<filler>"}));
    EXPECT_EQ(r.exitCode, 0);
}

TEST(FilterRaster, ControlByteInRibbonTypeIsRefused)
{
    FilterJob job;
    RasterPage p = smallPage();
    // The ribbon type becomes part of the \ePr; command. A CR inside it would end that command
    // early, and the rest would stand in the stream as an eject command of its own, so the filter
    // must send no ribbon command at all.
    snprintf(p.header.MediaColor, sizeof p.header.MediaColor, "ymcko\r\x1bSe");
    job.pages = {p};
    job.options = "Coercivity=blank";
    RunResult r = runFilter(job);
    Tokens t = streamTokens(r.out);
    EXPECT_EQ(std::count_if(t.begin(), t.end(), [](auto &s) { return s.rfind("\\ePr;", 0) == 0; }),
              0);
    EXPECT_TRUE(hasLine(r, "ERROR: MediaColor refused: the ribbon type holds a control character"));
    EXPECT_EQ(r.exitCode, 1);
}

} // namespace

namespace
{

TEST(FilterLogOrder, OneSidedColourCardFromAllocationToTheEnd)
{
    FilterJob job;
    job.pages = {solidPage(1016, 648, 255, 255, 255, "ymcko")};
    RunResult r = runFilter(job);
    Tokens l = logLines(r);
    // Separations is the last of the 41 dump lines. Everything after it is compared up to the end
    // of the log, so a new or moved log line fails here.
    auto dumpEnd = std::find(l.begin(), l.end(), "INFO: header->Separations... : 0 ");
    ASSERT_NE(dumpEnd, l.end());
    // The recto buffer is 5 * 1016 * 648 = 3291840; each of the three lpDataOut buffers has 1016 *
    // 648 = 658368 and is freed before the next is taken. All of them come before StartPage.
    EXPECT_EQ(
        Tokens(dumpEnd + 1, l.end()),
        (Tokens{"DEBUG: lpRecto: size demands 3291840 pixels... ", "PAGE: 1 1",
                "INFO: One side: SEQUENCE RECTO", "INFO: Landscape",
                "DEBUG: lpDataOut: size demands 658368 pixels... ", "DEBUG: lpbDataOut Free memory",
                "DEBUG: lpDataOut: size demands 658368 pixels... ", "DEBUG: lpbDataOut Free memory",
                "DEBUG: lpDataOut: size demands 658368 pixels... ", "DEBUG: lpbDataOut Free memory",
                "INFO: StartPage()", "INFO: PRINT YMCKO", "INFO: EndPage()",
                "DEBUG: lpRecto Free memory", "INFO: Shutdown()",
                "INFO: End of printing - Returning 0"}));
    // The dump's first line is dumpEnd - 40, so this is the line just before it: the last option
    // is logged directly ahead of the dump.
    EXPECT_EQ(*(dumpEnd - 41), "DEBUG: Track3Data : ");
    // The page is white, so no k block is expected although the ribbon has a k panel; the y, m, c
    // and overlay blocks are sent all the same.
    EXPECT_EQ(tokensAfterSetup(r.out), (Tokens{"\\eSs\\r", "\\eSr\\r", "<Db;y;32>", "<Db;m;32>",
                                               "<Db;c;32>", "<Db;o;2>", "\\eSe\\r", "<filler>"}));
    EXPECT_EQ(r.exitCode, 0);
}

/* Front and back are told apart by their overlays: none on the front, full on the back. */
TEST(FilterSequence, RepeatedTwoSidedCardKeepsFrontAndBack)
{
    FilterJob job;
    for (int i = 0; i < 2; i++) {
        RasterPage p = solidPage(1016, 648, 255, 255, 255, "ko");
        // With 2 copies the card is sent twice from the same two pages, so both sides must stay
        // available until the last copy.
        p.header.NumCopies = 2;
        job.pages.push_back(p);
    }
    // OverlayPannel applies to the front and OverlayBackPannel to the back; NO gives an overlay of
    // zero bytes, FO one of 0xff bytes.
    job.options =
        "Sides=two-sided-long-edge OverlayPannel=NO OverlayBackPannel=FO Coercivity=blank";
    RunResult r = runFilter(job);
    EXPECT_EQ(tokensAfterSetup(r.out),
              (Tokens{"\\eSs\\r", "\\eSr\\r", "<Db;k;2>", "<Db;o;2>", "\\eSv\\r", "<Db;k;2>",
                      "<Db;o;2>", "\\eSe\\r", "\\eSs\\r", "\\eSr\\r", "<Db;k;2>", "<Db;o;2>",
                      "\\eSv\\r", "<Db;k;2>", "<Db;o;2>", "\\eSe\\r", "<filler>"}));
    std::vector<PanelBlock> panels = panelBlocks(r.out);
    ASSERT_EQ(panels.size(), 8u);
    // 82296 bytes are one bit for each of the 1016 * 648 dots.
    const std::string none(82296, '\0'), full(82296, '\xff');
    for (int card = 0; card < 2; card++) {
        SCOPED_TRACE(card);
        // The blocks of a card come as front k, front o, back k, back o, so the overlays are
        // blocks 1 and 3 for the first card, 5 and 7 for the second.
        EXPECT_EQ(panels[4 * card + 1].data, none);
        EXPECT_EQ(panels[4 * card + 3].data, full);
    }
    EXPECT_EQ(r.exitCode, 0);
}

} // namespace
