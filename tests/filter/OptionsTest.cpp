/*
 * OptionsTest.cpp - the job options: sources, order, upper-casing, log lines,
 * the magnetic gate and the track data.
 */

#include "FilterRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

using namespace tovtest;

namespace
{

using Tokens = std::vector<std::string>;

RasterPage smallPage(const char *ribbon = "test")
{
    return solidPage(8, 8, 255, 255, 255, ribbon);
}

/* The DEBUG lines of the option reading, in order, between Setup() and the header dump. */
Tokens optionLines(const RunResult &r)
{
    // Lines are collected only after the Setup() line, which is itself left out, and collection
    // ends at the first header line. If Setup() was not logged, or a header line came before it,
    // the result is empty.
    Tokens all = logLines(r), out;
    bool in = false;
    for (const std::string &l : all) {
        if (l == "INFO: Setup()") {
            in = true;
            continue;
        }
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test that does not scan the rest of the line.
        if (l.rfind("INFO: header->", 0) == 0) break;
        if (in) out.push_back(l);
    }
    return out;
}

// Runs a one-page job, so that what differs between two calls is the option string and the PPD
// defaults. Leaving out the second argument means a PPD without defaults for these options.
RunResult runWith(const std::string &options, const std::map<std::string, std::string> &ppd = {})
{
    FilterJob job;
    job.pages = {smallPage()};
    job.options = options;
    job.ppdDefaults = ppd;
    return runFilter(job);
}

TEST(FilterOptions, DefaultsWithoutJobOptionsOrPpdDefaults)
{
    RunResult r = runWith("");
    // The whole list is compared, so a missing, extra or reordered line fails. That also covers
    // the options logged ahead of InkType, such as cOrientation or cSides: with an empty option
    // string none of them may appear.
    EXPECT_EQ(optionLines(r), (Tokens{"DEBUG: InkType : ",
                                      "DEBUG: EjectCard : NONE",
                                      "DEBUG: ColorSmooth : CLASSIC",
                                      "DEBUG: Brightness : 10",
                                      "DEBUG: Contrast : 10",
                                      "DEBUG: OverlayPannel : FO",
                                      "DEBUG: OverlayBackPannel : FO",
                                      "DEBUG: TB: 0",
                                      "DEBUG: LB: 0",
                                      "DEBUG: BB: 0",
                                      "DEBUG: RB: 0",
                                      "DEBUG: TW: 0",
                                      "DEBUG: LW: 0",
                                      "DEBUG: BW: 0",
                                      "DEBUG: RW: 0",
                                      "DEBUG: BlackIn : NONE",
                                      "DEBUG: TreatementK : GE",
                                      "DEBUG: QualityK : 0",
                                      "DEBUG: SensibilityK : 10",
                                      "DEBUG: SensibilityO : 10",
                                      "DEBUG: DetectAuto : 0",
                                      "DEBUG: StartDist : 0",
                                      "DEBUG: Soften : FALSE",
                                      "DEBUG: Coercivity : TRUE",
                                      "DEBUG: Track1 : ISO1",
                                      "DEBUG: Density1 : 210 BPI",
                                      "DEBUG: Track2 : ISO2",
                                      "DEBUG: Density2 : 75 BPI",
                                      "DEBUG: Track3 : ISO3",
                                      "DEBUG: Density3 : 210 BPI",
                                      "DEBUG: KeepCard : TRUE",
                                      "DEBUG: Track1Data : ",
                                      "DEBUG: Track2Data : ",
                                      "DEBUG: Track3Data : "}));
    /* The magnetic set-up is the very first thing on the stream. */
    Tokens t = streamTokens(r.out);
    // The next line forms t.begin() + 7, which is valid only with at least seven tokens, so a
    // short stream has to end the test here. Seven is one coercivity command plus a format and a
    // density command for each of three tracks.
    ASSERT_GE(t.size(), 7u);
    EXPECT_EQ(Tokens(t.begin(), t.begin() + 7), defaultMagneticSetup());
}

// One row of the source table: the job's option string, the PPD defaults beside it, and the log
// line that must result when both are read.
struct SourceCase {
    // Becomes the last part of the generated test name, so it must be unique in its table and use
    // only letters, digits and underscores.
    const char *name;
    std::string options;
    std::map<std::string, std::string> ppd;
    std::string line; /* the option's log line */
};

// GoogleTest finds this overload by argument type and uses it to print the parameter. Without it a
// failure would show the struct as raw bytes.
std::ostream &operator<<(std::ostream &o, const SourceCase &c)
{
    return o << c.name;
}

class FilterOptionSources : public ::testing::TestWithParam<SourceCase>
{
};

TEST_P(FilterOptionSources, JobBeatsPpdBeatsBuiltIn)
{
    const SourceCase &c = GetParam();
    RunResult r = runWith(c.options, c.ppd);
    Tokens l = optionLines(r);
    // The match is on a complete line at any position, so "Brightness : 1" would not pass for
    // "Brightness : 10". Order is left to the defaults test. The filter's log is printed on
    // failure.
    EXPECT_NE(std::find(l.begin(), l.end(), c.line), l.end()) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Sources, FilterOptionSources,
    ::testing::Values(
        SourceCase{"BuiltInInteger", "", {}, "DEBUG: Brightness : 10"},
        SourceCase{"PpdInteger", "", {{"Brightness", "7"}}, "DEBUG: Brightness : 7"},
        SourceCase{"JobInteger", "Brightness=5", {{"Brightness", "7"}}, "DEBUG: Brightness : 5"},
        SourceCase{
            "EmptyJobIntegerWins", "Brightness=''", {{"Brightness", "7"}}, "DEBUG: Brightness : 0"},
        SourceCase{"KeywordCaseIgnored", "brightness=3", {}, "DEBUG: Brightness : 3"},
        SourceCase{"IntegerLeadingDigits", "Contrast=12abc", {}, "DEBUG: Contrast : 12"},
        SourceCase{"IntegerNoDigits", "Contrast=abc", {}, "DEBUG: Contrast : 0"},
        SourceCase{"NegativeInteger", "Brightness=-5", {}, "DEBUG: Brightness : -5"},
        SourceCase{
            "PpdTextUpperCased", "", {{"ColorSmooth", "Hight"}}, "DEBUG: ColorSmooth : HIGHT"},
        SourceCase{"JobTextUpperCased",
                   "ColorSmooth=veryHight",
                   {{"ColorSmooth", "Hight"}},
                   "DEBUG: ColorSmooth : VERYHIGHT"},
        SourceCase{"EmptyJobTextWins",
                   "ColorSmooth=''",
                   {{"ColorSmooth", "Hight"}},
                   "DEBUG: ColorSmooth : "},
        SourceCase{"EjectLowerCase", "EjectCard=eject", {}, "DEBUG: EjectCard : EJECT"},
        SourceCase{"UpperMapsPunctuation", "InkType=ab{|}~", {}, "DEBUG: InkType : AB[\\]^"},
        SourceCase{"UpperKeepsHighBytes",
                   "InkType=\xc3\xa9t\xc3\xa9",
                   {},
                   "DEBUG: InkType : \xc3\xa9T\xc3\xa9"},
        SourceCase{"StartDistTimesTwelve", "StartDist=25", {}, "DEBUG: StartDist : 300"},
        SourceCase{"StartDistFromPpd", "", {{"StartDist", "5"}}, "DEBUG: StartDist : 60"},
        SourceCase{"StartDistWrapsInsteadOfOverflowing",
                   "StartDist=2147483647",
                   {},
                   "DEBUG: StartDist : -12"},
        SourceCase{"CoverRectangles",
                   "TopCover=1 TopLeft=2 BottomCover=3 BottomRight=4",
                   {},
                   "DEBUG: RB: 4"},
        SourceCase{"WindowRectangle",
                   "TopWCover=1 TopWLeft=2 BottomWCover=3 BottomWRight=9",
                   {},
                   "DEBUG: RW: 9"},
        SourceCase{"LongTextKeptWhole",
                   "OverlayPannel=" + std::string(3000, 'x'),
                   {},
                   "DEBUG: OverlayPannel : " + std::string(3000, 'X')},
        SourceCase{"DensityFromPpd", "", {{"Density2", "210"}}, "DEBUG: Density2 : 210"}),
    [](const auto &info) { return std::string(info.param.name); });

// These options have no built-in line in the log. The table also fixes their fallbacks:
// orientation=x gives 2 just as landscape does, and a Sides value other than one-sided, compared
// without regard to case, gives 1.
TEST(FilterOptions, JobOnlyOptionsAreLoggedOnlyWhenGiven)
{
    struct Case {
        std::string options;
        Tokens lines; /* lines logged before InkType */
    } cases[] = {
        {"", {}},
        {"orientation=portrait", {"DEBUG: cOrientation : 1"}},
        {"orientation=landscape", {"DEBUG: cOrientation : 2"}},
        {"Sides=one-sided", {"DEBUG: cSides : 0"}},
        {"sides=ONE-SIDED", {"DEBUG: cSides : 0"}},
        {"Sides=two-sided-long-edge", {"DEBUG: cSides : 1"}},
        {"Sides=whatever", {"DEBUG: cSides : 1"}},
        {"page-left=1 page-top=2 page-right=3 page-bottom=4",
         {"DEBUG: lMargin : 1", "DEBUG: tMargin : 2", "DEBUG: rMargin : 3", "DEBUG: bMargin : 4"}},
        {"page-bottom=7 orientation=x Sides=y",
         {"DEBUG: cOrientation : 2", "DEBUG: cSides : 1", "DEBUG: bMargin : 7"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options);
        Tokens l = optionLines(runWith(c.options));
        // The InkType line marks the end of the job-only lines. It is searched with an empty
        // value, so a row added to this table must not set InkType.
        auto ink = std::find(l.begin(), l.end(), "DEBUG: InkType : ");
        ASSERT_NE(ink, l.end());
        // The expected order is the filter's own, not that of the option string: page-bottom=7
        // orientation=x Sides=y is logged as orientation, sides, then margin.
        EXPECT_EQ(Tokens(l.begin(), ink), c.lines);
    }
}

// Checks the commands sent rather than the log. The job's 3 replaces the PPD's 8 for SensibilityK,
// while QualityK, which the job does not name, keeps the PPD's 2. Tokens spell ESC as \e and CR as
// \r in plain characters, hence the doubled backslashes.
TEST(FilterOptions, PpdDefaultsOnlyWhenTheJobDoesNotNameTheOption)
{
    RunResult r = runWith("SensibilityK=3", {{"SensibilityK", "8"}, {"QualityK", "2"}});
    Tokens t = streamTokens(r.out);
    EXPECT_NE(std::find(t.begin(), t.end(), "\\ePc;k;=;3\\r"), t.end());
    EXPECT_NE(std::find(t.begin(), t.end(), "\\ePs;k;=;2\\r"), t.end());
}

struct GateCase {
    const char *name;
    std::string options;
    Tokens magnetic; /* commands before the job set-up */
    // Whether the option log goes on past Coercivity to the track lines.
    bool tracksLogged;
};

std::ostream &operator<<(std::ostream &o, const GateCase &c)
{
    return o << c.name;
}

class FilterMagneticGate : public ::testing::TestWithParam<GateCase>
{
};

TEST_P(FilterMagneticGate, SetupCommands)
{
    const GateCase &c = GetParam();
    RunResult r = runWith(c.options);
    Tokens t = streamTokens(r.out);
    // This command is the first one after the magnetic part, so whatever stands before it is the
    // magnetic set-up. With the gate closed that range is empty and the command opens the stream.
    auto setup = std::find(t.begin(), t.end(), "\\ePl;a;=;10\\r");
    ASSERT_NE(setup, t.end());
    EXPECT_EQ(Tokens(t.begin(), setup), c.magnetic);
    Tokens l = optionLines(r);
    EXPECT_EQ(std::count_if(l.begin(), l.end(),
                            [](auto &s) { return s.rfind("DEBUG: Track1 : ", 0) == 0; }),
              c.tracksLogged ? 1 : 0);
    // The last option line shows where reading stopped: at Coercivity when the gate is closed, at
    // the third track's data when it is open. No row with an open gate may therefore set
    // Track3Data.
    EXPECT_EQ(l.back(), c.tracksLogged ? "DEBUG: Track3Data : " : "DEBUG: Coercivity : BLANK");
}

// A blank coercivity suppresses the magnetic commands and track lines even when Track1Data is
// given, but EjectCard=onlyenco brings the full default set-up back. In the last row the unquoted
// space ends the density value, so "75 bpi" is sent as 75.
INSTANTIATE_TEST_SUITE_P(
    Gate, FilterMagneticGate,
    ::testing::Values(
        GateCase{"DefaultLowCoercivity", "", defaultMagneticSetup(), true},
        GateCase{"HighCoercivity",
                 "Coercivity=hico",
                 {"\\ePmc;h\\r", "\\ePmt;1;ISO1\\r", "\\ePmd;1;210 BPI\\r", "\\ePmt;2;ISO2\\r",
                  "\\ePmd;2;75 BPI\\r", "\\ePmt;3;ISO3\\r", "\\ePmd;3;210 BPI\\r"},
                 true},
        GateCase{"BlankClosesTheGate", "Coercivity=Blank Track1Data=abc", {}, false},
        GateCase{"OnlyEncodeOpensTheGate", "Coercivity=blank EjectCard=onlyenco",
                 defaultMagneticSetup(), true},
        GateCase{"FormatsUpperCased",
                 "Track1=iso2 Density3=75 bpi Coercivity=low",
                 {"\\ePmc;l\\r", "\\ePmt;1;ISO2\\r", "\\ePmd;1;210 BPI\\r", "\\ePmt;2;ISO2\\r",
                  "\\ePmd;2;75 BPI\\r", "\\ePmt;3;ISO3\\r", "\\ePmd;3;75\\r"},
                 true}),
    [](const auto &info) { return std::string(info.param.name); });

// The options name track 3 before track 2, yet track 2 must be sent first. The data follows \eSr
// on both cards and does not follow \eSv.
TEST(FilterTrackData, SentAfterEveryFrontInTrackOrder)
{
    FilterJob job;
    for (int i = 0; i < 2; i++) {
        RasterPage p = smallPage();
        p.header.NumCopies = 2;
        job.pages.push_back(p);
    }
    job.options = "Track3Data=three Track2Data=123 Sides=two-sided-long-edge";
    RunResult r = runFilter(job);
    EXPECT_EQ(tokensAfterSetup(r.out),
              (Tokens{"\\eSs\\r", "\\eSr\\r", "\\eDm;2;123\\r", "\\eDm;3;three\\r", "\\eSv\\r",
                      "\\eSe\\r", "\\eSs\\r", "\\eSr\\r", "\\eDm;2;123\\r", "\\eDm;3;three\\r",
                      "\\eSv\\r", "\\eSe\\r", "<filler>"}));
    /* The prepared command is logged with its data masked (ESC and CR kept). */
    EXPECT_TRUE(hasLine(r, "INFO: \x1b"
                           "Dm;2;<3 characters>\r"));
    // The literal is split after \x1b because D is a hexadecimal digit and would otherwise be read
    // as part of the escape. The mask keeps only the length, 3 for "123".
    EXPECT_TRUE(hasLine(r, "DEBUG: Track2Data : \x1b"
                           "Dm;2;<3 characters>\r"));
    EXPECT_TRUE(hasLine(r, "DEBUG: Track1Data : "));
    // Searches the entire log, so an echo of the raw option string would fail too. The sample
    // values must be texts that no other log line can contain.
    EXPECT_EQ(r.err.find("123"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("three"), std::string::npos) << r.err;
}

TEST(FilterTrackData, OneSidedCopiesCarryTheDataOnce)
{
    FilterJob job;
    RasterPage p = smallPage();
    // Three copies are sent as one side followed by \eSc;2, the count of further copies, so the
    // track command appears once. The data keeps its mixed case, unlike the text options.
    p.header.NumCopies = 3;
    job.pages = {p};
    job.options = "Track1Data=abcDEF";
    RunResult r = runFilter(job);
    EXPECT_EQ(tokensAfterSetup(r.out), (Tokens{"\\eSs\\r", "\\eSr\\r", "\\eDm;1;abcDEF\\r",
                                               "\\eSe\\r", "\\eSc;2\\r", "<filler>"}));
}

// With 1016 characters the command is ESC, the five characters Dm;2; the data and CR: 1 + 5 + 1016
// + 1 = 1023 bytes. One character more is refused. A CR inside the data would end the command
// early and let the bytes after it start another one.
TEST(FilterTrackData, DataThatCannotBeSentSafelyIsRefused)
{
    struct Case {
        const char *name;
        std::string value;
        bool sent;
    } cases[] = {
        {"longest that fits", std::string(1016, '7'), true},
        {"one character too long", std::string(1017, '7'), false},
        {"ten thousand characters", std::string(10000, '7'), false},
        {"carriage return", "12\r\x1bSe", false},
        {"delete byte", "12\x7f", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FilterJob job;
        job.pages = {smallPage()};
        // The quotes keep the value in one piece, since a carriage return counts as white space
        // and would otherwise end it.
        job.options = "Track2Data='" + c.value + "'";
        RunResult r = runFilter(job);
        Tokens t = tokensAfterSetup(r.out);
        if (c.sent) {
            // Tokens 0 and 1 are \eSs and \eSr, so the track command is read at index 2 and must
            // exist first.
            ASSERT_GE(t.size(), 3u);
            EXPECT_EQ(t[2], "\\eDm;2;" + c.value + "\\r");
            EXPECT_EQ(r.exitCode, 0);
        } else {
            // A refusal drops only the track command: the card is still started and ended and the
            // filler still closes the stream. The failure shows in the error line, the empty data
            // line and exit status 1.
            EXPECT_EQ(t, (Tokens{"\\eSs\\r", "\\eSr\\r", "\\eSe\\r", "<filler>"}));
            EXPECT_TRUE(hasLine(r, "ERROR: TOVIRA ERROR"));
            EXPECT_TRUE(hasLine(r, "DEBUG: Track2Data : "));
            EXPECT_EQ(r.exitCode, 1);
        }
    }
}

TEST(FilterTrackData, ControlByteInTrackFormatIsRefused)
{
    RunResult r = runWith("Track2='iso2\rX'");
    Tokens t = streamTokens(r.out);
    // Counting by prefix covers any value, so the built-in ISO2 must not be sent in place of the
    // refused format either.
    EXPECT_EQ(
        std::count_if(t.begin(), t.end(), [](auto &s) { return s.rfind("\\ePmt;2;", 0) == 0; }), 0);
    EXPECT_TRUE(hasLine(r, "ERROR: Track2 refused: its value holds a control character"));
    // The job still runs to its normal end after the refusal, and only the exit status reports it.
    EXPECT_EQ(t.back(), "<filler>");
    EXPECT_EQ(r.exitCode, 1);
}

} // namespace
