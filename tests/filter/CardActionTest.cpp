/*
 * CardActionTest.cpp - card-action jobs, encoding only, the log format and
 * the raster header dump.
 */

#include "FilterRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

using namespace tovtest;

namespace
{

using Tokens = std::vector<std::string>;

RasterPage smallPage(const char *ribbon = "ymcko")
{
    return solidPage(8, 8, 255, 255, 255, ribbon);
}

struct ActionCase {
    const char *name;
    std::string options;
    std::string logLine; /* the action's log line, or "" */
    Tokens commands;     /* what is sent between the set-up and the filler */
};

std::ostream &operator<<(std::ostream &o, const ActionCase &c)
{
    return o << c.name;
}

class FilterCardAction : public ::testing::TestWithParam<ActionCase>
{
};

TEST_P(FilterCardAction, DrainsTheRasterAndSendsOneAction)
{
    const ActionCase &c = GetParam();
    FilterJob job;
    // Three pages but one expected action: if the filter sent its command once per page, the token
    // list would hold it three times.
    job.pages = {smallPage(), smallPage(), smallPage()};
    job.options = c.options;
    RunResult r = runFilter(job);
    Tokens expected = c.commands;
    expected.push_back("<filler>");
    EXPECT_EQ(tokensAfterSetup(r.out), expected);
    Tokens l = logLines(r);
    // std::find stops at the first match, so start and end frame the first StartPage/EndPage pair.
    // The asserts must come before the range below, because start + 1 on an end iterator is
    // undefined.
    auto start = std::find(l.begin(), l.end(), "INFO: StartPage()");
    auto end = std::find(l.begin(), l.end(), "INFO: EndPage()");
    ASSERT_NE(start, l.end());
    ASSERT_NE(end, l.end());
    EXPECT_LT(start, end);
    Tokens between(start + 1, end);
    Tokens expectedLog;
    if (!c.logLine.empty()) expectedLog.push_back("INFO: " + c.logLine);
    // The keep or eject line is expected only when encoding sent commands:
    // OnlyEncodeWithoutTrackData has none, the other three have 5, 4 and 4. Both searches are
    // case-sensitive, so a new case must spell onlyenco and KeepCard=false exactly like this.
    if (c.options.find("onlyenco") != std::string::npos && c.commands.size() > 2)
        expectedLog.push_back(c.options.find("KeepCard=false") != std::string::npos
                                  ? "INFO: Eject card after encoding."
                                  : "INFO: Keep card after encoding.");
    EXPECT_EQ(between, expectedLog);
    /* No page was printed, yet the job counts one: no "No pages found". */
    EXPECT_FALSE(hasLine(r, "PAGE: 1 1"));
    EXPECT_FALSE(hasLine(r, "ERROR: ERROR: No pages found!"));
    // One header dump prints the width twice, so 2 means one dump for three pages of equal width;
    // a dump per page would give 6.
    EXPECT_EQ(countLine(r, "INFO: header->cupsWidth... : 8 "), 2);
    EXPECT_EQ(r.exitCode, 0);
}

// Commands are in the escaped form of streamTokens. Encoding sends \eSs, one \eDm;track;data for
// each track that has data, then \eSmw, and ends with \eSte to keep the card or \eSe when
// KeepCard=false. A blank stripe still gets its data commands. The case names become test names,
// so they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Actions, FilterCardAction,
    ::testing::Values(
        ActionCase{"InsertSmart", "EjectCard=ISmart", "Inserting smart card.", {"\\eSis\\r"}},
        ActionCase{
            "InsertContactless", "EjectCard=ictless", "Inserting contactless card.", {"\\eSic\\r"}},
        ActionCase{"Eject", "EjectCard=eject", "Ejecting card.", {"\\eSe\\r"}},
        ActionCase{"Reject", "EjectCard=REJECT", "Rejecting card.", {"\\eSer\\r"}},
        ActionCase{"Test", "EjectCard=test", "Self test card.", {"\\eSt\\r"}},
        ActionCase{"Clean", "EjectCard=clean", "Self cleaning card.", {"\\eScp\\r"}},
        ActionCase{"Adjust", "EjectCard=ajust", "Self adjusment.", {"\\eSa\\r"}},
        ActionCase{
            "MagneticAdjust", "EjectCard=selfmag", "Self magnetique adjusment.", {"\\eStt;m\\r"}},
        ActionCase{"UnknownActionSendsNothing", "EjectCard=fly", "", {}},
        ActionCase{"OnlyEncodeWithoutTrackData", "EjectCard=onlyenco", "Only encoding.", {}},
        ActionCase{"OnlyEncodeKeepsTheCard",
                   "EjectCard=onlyenco Track1Data=ABC Track3Data=x",
                   "Only encoding.",
                   {"\\eSs\\r", "\\eDm;1;ABC\\r", "\\eDm;3;x\\r", "\\eSmw\\r", "\\eSte\\r"}},
        ActionCase{"OnlyEncodeEjectsTheCard",
                   "EjectCard=onlyenco Track1Data=ABC KeepCard=false",
                   "Only encoding.",
                   {"\\eSs\\r", "\\eDm;1;ABC\\r", "\\eSmw\\r", "\\eSe\\r"}},
        ActionCase{"OnlyEncodeOnBlankStripe",
                   "EjectCard=onlyenco Coercivity=blank Track2Data=99",
                   "Only encoding.",
                   {"\\eSs\\r", "\\eDm;2;99\\r", "\\eSmw\\r", "\\eSte\\r"}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(FilterCardAction, ReadsTheWholeRasterFromAPipe)
{
    /* In a spooler the filter before this one fails when its output is not read. */
    const std::string dir = tempDir();
    // writeRaster returns the raster it wrote, and that string is fed to the filter's standard
    // input. Each page holds 1016 * 648 * 3 = 1975104 bytes of pixels, against 192 for a small
    // page.
    std::string raster =
        writeRaster(dir + "/r.ras", {solidPage(1016, 648, 1, 2, 3), solidPage(1016, 648, 4, 5, 6),
                                     solidPage(1016, 648, 7, 8, 9)});
    RunOptions ro;
    ro.stdinData = raster;
    ro.env["PPD"] = "";
    RunResult r = run({filterPath(), "1", "u", "t", "1", "EjectCard=clean"}, ro);
    EXPECT_EQ(r.stdinWritten, raster.size());
    EXPECT_TRUE(hasLine(r, "INFO: Self cleaning card."));
    EXPECT_EQ(r.exitCode, 0);
}

TEST(FilterCardAction, WithoutPagesEndsAsAJobWithoutPages)
{
    FilterJob job;
    job.options = "EjectCard=eject";
    RunResult r = runFilter(job);
    // The whole stream is compared here because tokensAfterSetup returns an empty list when there
    // is no \ePr; command, which would hide the magnetic commands that are still sent.
    EXPECT_EQ(streamTokens(r.out), defaultMagneticSetup());
    EXPECT_FALSE(hasLine(r, "INFO: Ejecting card."));
    EXPECT_TRUE(hasLine(r, "ERROR: ERROR: No pages found!"));
    EXPECT_EQ(r.exitCode, 1);
}

TEST(FilterCardAction, OnlyEncodeStreamFromTheStart)
{
    FilterJob job;
    job.pages = {smallPage()};
    job.options = "EjectCard=onlyenco Track1Data=ABC KeepCard=false";
    RunResult r = runFilter(job);
    // The literal is split between \x1b and Dm because a hex escape takes in every hex digit that
    // follows: \x1bD would be read as one character code. P and S are no hex digits, so the other
    // commands need no split.
    std::string expected = "\x1bPmc;l\r\x1bPmt;1;ISO1\r\x1bPmd;1;210 BPI\r\x1bPmt;2;ISO2\r"
                           "\x1bPmd;2;75 BPI\r\x1bPmt;3;ISO3\r\x1bPmd;3;210 BPI\r"
                           "\x1bPl;a;=;10\r\x1bPc;a;=;10\r\x1bPc;o;=;10\r\x1bPc;k;=;10\r"
                           "\x1bPs;k;=;0\r\x1bPr;ymcko\r\x1bSs\r\x1b"
                           "Dm;1;ABC\r\x1bSmw\r\x1bSe\r";
    // Appended by count, since a NUL inside the literal would end the conversion to std::string.
    expected.append(64, '\0');
    EXPECT_EQ(escaped(r.out), escaped(expected));
}

TEST(FilterLog, FatalWritesTwoLinesAndSetsTheStatus)
{
    FilterJob job; /* no pages */
    job.options = "Coercivity=blank";
    RunResult r = runFilter(job);
    EXPECT_NE(r.err.find("ERROR: TOVIRA ERROR\nERROR: ERROR: No pages found!\n\n"),
              std::string::npos);
    EXPECT_EQ(r.exitCode, 1);
}

TEST(FilterHeaderDump, FirstPageOnlyBeforeTheOverrides)
{
    FilterJob job;
    RasterPage first = smallPage("test");
    // Duplex and orientation contradict the options set below. The dump must still show 1 and 3
    // (CUPS_ORIENT_270), which proves that it is taken before the options replace the header
    // values.
    first.header.Duplex = CUPS_TRUE;
    first.header.Orientation = CUPS_ORIENT_270;
    first.header.NumCopies = 2;
    snprintf(first.header.MediaType, sizeof first.header.MediaType, "Feeder1");
    RasterPage second = smallPage("test");
    // Width, line length and pixels change together: 9 pixels * 3 bytes = 27 bytes per line, times
    // 8 lines. If they disagreed, the header would no longer describe the data that follows it.
    second.header.cupsWidth = 9;
    second.header.cupsBytesPerLine = 27;
    second.pixels.assign(27 * 8, 0xff);
    job.pages = {first, second, smallPage("test")};
    job.options = "Sides=one-sided orientation=portrait";
    RunResult r = runFilter(job);
    Tokens l = logLines(r);
    auto dump = std::find(l.begin(), l.end(), "INFO: header->cupsWidth... : 8 ");
    ASSERT_NE(dump, l.end());
    ASSERT_GE(l.end() - dump, 41);
    Tokens d(dump, dump + 41);
    EXPECT_EQ(d[0], "INFO: header->cupsWidth... : 8 ");
    EXPECT_EQ(d[1], "INFO: header->cupsHeight... : 8 ");
    EXPECT_EQ(d[3], "INFO: header->MediaColor... : test ");
    EXPECT_EQ(d[4], "INFO: header->MediaType... : Feeder1 ");
    EXPECT_EQ(d[7], "INFO: header->Duplex... : 1 ");
    EXPECT_EQ(d[8], "INFO: header->HWResolution... : 300 300 ");
    EXPECT_EQ(d[12], "INFO: header->NumCopies... : 2 ");
    EXPECT_EQ(d[13], "INFO: header->Orientation... : 3 ");
    EXPECT_EQ(d[14], "INFO: header->PageSize... : 153 ,243 ");
    // The dump repeats the width at index 17, hence the count of 2 further down.
    EXPECT_EQ(d[17], d[0]);
    EXPECT_EQ(d[19], "INFO: header->ImagingBoundingBox... : 0 0 0 0");
    EXPECT_EQ(d[21], "INFO: header->Margins... : 0 , 0");
    EXPECT_EQ(d[23], "INFO: header->cupsBitsPerPixel... : 24 ");
    EXPECT_EQ(d[24], "INFO: header->cupsBitsPerline... : 24 ");
    EXPECT_EQ(d[29], "INFO: header->cupsColorSpace... : 1 ");
    EXPECT_EQ(d[40], "INFO: header->Separations... : 0 ");
    /* Once per job: the second page (9 wide) is not dumped. */
    EXPECT_EQ(countLine(r, "INFO: header->cupsWidth... : 8 "), 2);
    EXPECT_EQ(countLine(r, "INFO: header->cupsWidth... : 9 "), 0);
    /* The sides option made the first page one-sided despite its header. */
    EXPECT_TRUE(hasLine(r, "INFO: One side: SEQUENCE RECTO"));
}

TEST(FilterHeaderDump, TextFieldWithoutNulIsReadWithinItsField)
{
    FilterJob job;
    RasterPage p = smallPage("test");
    // Fills the whole field and leaves no terminator. MediaColor follows this field in the CUPS
    // header, so a read past the end would append "test" to the expected 64 letters.
    memset(p.header.MediaClass, 'A', sizeof p.header.MediaClass);
    job.pages = {p};
    RunResult r = runFilter(job);
    EXPECT_TRUE(hasLine(r, "INFO: header->MediaClass... : " + std::string(64, 'A') + " "));
    EXPECT_EQ(r.exitCode, 0);
}

} // namespace
