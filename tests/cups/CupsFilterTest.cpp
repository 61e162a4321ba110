/*
 * CupsFilterTest.cpp - the bundled sample card (PDF and PNG) through
 * cupsfilter with each model's PPD: CUPS's own conversion filters make the
 * raster, the filter under test makes the printer stream, and the stream is
 * read back and checked against the card's known areas and the options.
 */

#include "CupsHarness.h"
#include <TovCommands.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

namespace
{

using tovcups::Options;
using tovcups::PrinterStream;
namespace sample = tovcups::sample;

/* Full ink at 32 levels and more: the design's pure colours. */
constexpr int kFull = 230;

/* One cupsfilter run and what its stream must show. */
struct FilterCase {
    // Also ends the test's name, so it must be unique and hold just letters, digits and
    // underscores.
    const char *name;
    const char *ppd;
    const char *input;
    // Each pair reaches cupsfilter as -o name=value; an empty list leaves the PPD's defaults in
    // force.
    Options options;
    // Called last, once the run has succeeded and the stream has been parsed, so it may rely on
    // both.
    std::function<void(const PrinterStream &)> check;
};

/* The magnetic set-up commands with the default track formats and densities. */
std::vector<std::string> MagneticSetup(const char *coercivity)
{
    // The order counts, as HasCommands() wants the run without gaps: coercivity first, then format
    // and density for tracks 1, 2 and 3 in turn.
    return {coercivity,           "\033Pmt;1;ISO1\r", "\033Pmd;1;210 BPI\r", "\033Pmt;2;ISO2\r",
            "\033Pmd;2;75 BPI\r", "\033Pmt;3;ISO3\r", "\033Pmd;3;210 BPI\r"};
}

/* The set-up commands that every model but Heron sends with the PPD defaults. */
std::vector<std::string> DefaultSetup(const char *ribbon)
{
    // The ribbon goes into the last command: "k" gives ESC "Pr;k" CR. The std::string starts the
    // join, since two character pointers cannot be added.
    return {"\033Pl;a;=;10\r", "\033Pc;a;=;10\r", "\033Pc;o;=;10\r",
            "\033Pc;k;=;10\r", "\033Ps;k;=;0\r",  std::string("\033Pr;") + ribbon + "\r"};
}

/*
 * 'ExpectCompositeFront()' - The sample front in colour with composite black:
 * the black rectangle in full Y, M and C, each colour square in its panels.
 */

void ExpectCompositeFront(const PrinterStream &s, const StreamSide &side)
{
    const auto y = s.Ink(side, 'y'), m = s.Ink(side, 'm'), c = s.Ink(side, 'c');
    // Ink() gives an empty plane for a panel that is not there. Stopping here matters, because
    // MeanInk() answers -1 for such a plane and the "less than" checks below would pass on it.
    ASSERT_FALSE(y.empty() || m.empty() || c.empty());
    // Comparing with exactly 1.0 is sound: the share is a count divided by an equal count when
    // every dot passes the threshold.
    for (const auto *ink : {&y, &m, &c})
        EXPECT_EQ(tovcups::InkInside(*ink, sample::kBlack, 250), 1.0);
    // A pure colour must average above 230 in its own panel and below 255 - 230 = 25 in the
    // others.
    EXPECT_GT(tovcups::MeanInk(y, sample::kYellow), kFull);
    EXPECT_LT(tovcups::MeanInk(m, sample::kYellow), 255 - kFull);
    EXPECT_LT(tovcups::MeanInk(c, sample::kYellow), 255 - kFull);
    EXPECT_GT(tovcups::MeanInk(m, sample::kMagenta), kFull);
    EXPECT_LT(tovcups::MeanInk(y, sample::kMagenta), 255 - kFull);
    EXPECT_GT(tovcups::MeanInk(c, sample::kCyan), kFull);
    EXPECT_LT(tovcups::MeanInk(m, sample::kCyan), 255 - kFull);
    /* Red takes yellow and magenta; mid-grey half of each. */
    EXPECT_GT(tovcups::MeanInk(y, sample::kRed), kFull);
    EXPECT_GT(tovcups::MeanInk(m, sample::kRed), kFull);
    EXPECT_LT(tovcups::MeanInk(c, sample::kRed), 255 - kFull);
    // The tolerance admits averages from 115 to 139; cyan stands for all three panels here.
    EXPECT_NEAR(tovcups::MeanInk(c, sample::kGrey), 127, 12);
}

/*
 * 'ExpectBlackPanel()' - The black panel holds exactly the black rectangle.
 */

void ExpectBlackPanel(const PrinterStream &s, const StreamSide &side, tovcups::Area area)
{
    const auto k = s.Ink(side, 'k');
    ASSERT_FALSE(k.empty());
    // InkInside() shrinks the area by its margin and InkOutside() grows it, so dots closer to the
    // edge than the margin are judged by neither check.
    EXPECT_EQ(tovcups::InkInside(k, area, 255), 1.0);
    EXPECT_EQ(tovcups::InkOutside(k, area, 1), 0.0);
}

// Panel lists read as PanelList() writes them: the letter, then the number of levels unless it is
// 2. So "y32 m32 c32 o" is three colour panels of 32 levels and a two-level overlay.
const FilterCase kCases[] = {
    {"MarlinPdfDefaults",
     "tovmarl.ppd",
     "sample-card.pdf",
     {},
     [](const PrinterStream &s) {
         // Each call wants its own commands side by side, but other commands may stand between the
         // two groups.
         EXPECT_TRUE(s.HasCommands(MagneticSetup("\033Pmc;l\r")));
         EXPECT_TRUE(s.HasCommands(DefaultSetup("ymcko")));
         /* Two pages, one-sided: two cards, composite black, full overlay. */
         ASSERT_NE(s.Side(1, false), nullptr);
         // Side() returns null for a side that was not printed, so both are asserted before they
         // are dereferenced below.
         ASSERT_NE(s.Side(2, false), nullptr);
         EXPECT_EQ(s.Side(1, true), nullptr);
         EXPECT_EQ(s.PanelList(*s.Side(1, false)), "y32 m32 c32 o");
         EXPECT_EQ(s.PanelList(*s.Side(2, false)), "y32 m32 c32 o");
         ExpectCompositeFront(s, *s.Side(1, false));
         // The second page is judged by its cyan panel alone, which must hold both the composite
         // black and the cyan square.
         const auto c2 = s.Ink(*s.Side(2, false), 'c');
         EXPECT_EQ(tovcups::InkInside(c2, sample::kBackBlack, 250), 1.0);
         EXPECT_GT(tovcups::MeanInk(c2, sample::kBackCyan), kFull);
         // Margin 0 takes the check right up to the card's edges, so an overlay one row short
         // fails.
         EXPECT_EQ(tovcups::InkInside(s.Ink(*s.Side(1, false), 'o'), {0, 0, 1016, 648}, 255, 0),
                   1.0);
     }},
    {"MarlinPdfOnThePortraitCardPrintsTheSameCard",
     "tovmarl.ppd",
     "sample-card.pdf",
     {{"PageSize", "CR80Portrait"}},
     [](const PrinterStream &s) {
         ASSERT_NE(s.Side(1, false), nullptr);
         EXPECT_EQ(s.PanelList(*s.Side(1, false)), "y32 m32 c32 o");
         // The areas are the same as for the landscape card, so this passes when the portrait page
         // is turned to the same position on the card.
         ExpectCompositeFront(s, *s.Side(1, false));
     }},
    {"MarlinPngBlackPanelAt64Levels",
     "tovmarl.ppd",
     "sample-card.png",
     {{"BlackIn", "All"}, {"ColorSmooth", "Hight"}},
     [](const PrinterStream &s) {
         ASSERT_NE(s.Side(1, false), nullptr);
         // The k carries no number because it has two levels, while the colour panels show the 64
         // chosen by ColorSmooth.
         EXPECT_EQ(s.PanelList(*s.Side(1, false)), "y64 m64 c64 k o");
         ExpectBlackPanel(s, *s.Side(1, false), sample::kBlack);
         EXPECT_GT(tovcups::MeanInk(s.Ink(*s.Side(1, false), 'y'), sample::kYellow), kFull);
     }},
    {"HeronPdfTwoSidedAt128LevelsWithStripeOverlay",
     "tovhero.ppd",
     "sample-card.pdf",
     {{"sides", "two-sided-long-edge"},
      {"MediaType", "Manual"},
      {"ColorSmooth", "VeryHight"},
      {"OverlayPannel", "MS"},
      {"OverlayBackPannel", "NO"}},
     [](const PrinterStream &s) {
         // The run has no gaps, so it also shows that no other set-up command comes between the
         // input choice and the start of the side.
         EXPECT_TRUE(s.HasCommands({"\033Pmi;M\r", "\033Pc;k;=;10\r", "\033Ps;k;=;0\r",
                                    "\033Pr;ymcko\r", "\033Ss\r", "\033Sr\r"}));
         // Four characters cover ESC "Pl;", so the command is refused whatever values follow it.
         for (const std::string &command : s.Commands())
             EXPECT_NE(command.substr(0, 4), "\033Pl;") << "Heron gets no brightness";
         const StreamSide *front = s.Side(1, false), *back = s.Side(1, true);
         ASSERT_NE(front, nullptr);
         ASSERT_NE(back, nullptr);
         EXPECT_EQ(s.PanelList(*front), "y128 m128 c128 o");
         EXPECT_EQ(s.PanelList(*back), "y128 m128 c128 o");
         // The two pages must share card 1 as its front and back, so there is no second card.
         EXPECT_EQ(s.Side(2, false), nullptr);
         EXPECT_TRUE(s.HasCommands({"\033Sv\r"}));
         ExpectCompositeFront(s, *front);
         /* MS: the stripe band, columns 432 to 587 = design rows 60 to 215, left open. */
         const auto o = s.Ink(*front, 'o');
         EXPECT_EQ(tovcups::InkInside(o, {0, 60, 1016, 156}, 1, 0), 0.0);
         // With margin 0 in both checks they meet at the band's edge: a band shifted by one row
         // fails one or the other.
         EXPECT_EQ(tovcups::InkOutside(o, {0, 60, 1016, 156}, 255, 0), 1.0);
         // An empty area with margin 0 leaves the whole plane outside, so this asks for a blank
         // overlay. InkOutside() also gives 0 for a missing plane; the panel list above is what
         // shows that the overlay was sent.
         EXPECT_EQ(tovcups::InkOutside(s.Ink(*back, 'o'), {0, 0, 0, 0}, 1, 0), 0.0);
         EXPECT_GT(tovcups::MeanInk(s.Ink(*back, 'c'), sample::kBackCyan), kFull);
     }},
    {"OspreyPdfMonochromeFromFeeder2ToTray1",
     "tovospr.ppd",
     "sample-card.pdf",
     {{"MediaType", "Feeder2"}, {"OutputType", "Tray1"}, {"MediaColor", "k"}},
     [](const PrinterStream &s) {
         // Brightness follows the feeder command directly, so no magnetic set-up comes between
         // them.
         EXPECT_TRUE(s.HasCommands({"\033Piem;2;1\r", "\033Pl;a;=;10\r"}));
         EXPECT_TRUE(s.HasCommands(DefaultSetup("k")));
         ASSERT_NE(s.Side(1, false), nullptr);
         ASSERT_NE(s.Side(2, false), nullptr);
         EXPECT_EQ(s.PanelList(*s.Side(1, false)), "k");
         EXPECT_EQ(s.PanelList(*s.Side(2, false)), "k");
         /* Error diffusion of the grey plane: black solid, mid-grey about half. */
         const auto k = s.Ink(*s.Side(1, false), 'k');
         EXPECT_EQ(tovcups::InkInside(k, sample::kBlack, 255), 1.0);
         // Each dot is either on or off here, so the average varies more than with levels; 107 to
         // 147 is accepted.
         EXPECT_NEAR(tovcups::MeanInk(k, sample::kGrey), 127, 20);
         // Threshold 1 counts the faintest ink, so a single stray dot in this white area fails.
         EXPECT_EQ(tovcups::InkInside(k, {380, 400, 600, 200}, 1), 0.0) << "white stays white";
     }},
    {"OspreyDefaultsSendAutomaticInputAndOutput",
     "tovospr.ppd",
     "sample-card.png",
     {},
     [](const PrinterStream &s) { EXPECT_TRUE(s.HasCommands({"\033Piem;0;0\r"})); }},
    {"HeronDefaultInputIsAutomatic",
     "tovhero.ppd",
     "sample-card.png",
     {},
     [](const PrinterStream &s) { EXPECT_TRUE(s.HasCommands({"\033Pmi;B\r"})); }},
    {"KestrelPngBlackAndOverlayWithTrackData",
     "tovkest.ppd",
     "sample-card.png",
     {{"MediaColor", "ko"},
      {"Coercivity", "HiCo"},
      {"Track1Data", "ABC"},
      {"Track3Data", "xyz"},
      {"OverlayPannel", "NO"}},
     [](const PrinterStream &s) {
         ASSERT_FALSE(s.Commands().empty());
         // HasCommands() accepts a run anywhere in the stream; this pins the coercivity command to
         // the very start.
         EXPECT_EQ(s.Commands()[0], "\033Pmc;h\r");
         EXPECT_TRUE(s.HasCommands(MagneticSetup("\033Pmc;h\r")));
         // Tracks 1 and 3 must be neighbours: track 2 has no data and may send nothing between
         // them.
         EXPECT_TRUE(s.HasCommands({"\033Ss\r", "\033Sr\r", "\033Dm;1;ABC\r", "\033Dm;3;xyz\r"}));
         ASSERT_NE(s.Side(1, false), nullptr);
         EXPECT_EQ(s.PanelList(*s.Side(1, false)), "k o");
         // The overlay panel is still sent, as the list shows, but no dot of it is inked.
         EXPECT_EQ(tovcups::InkOutside(s.Ink(*s.Side(1, false), 'o'), {0, 0, 0, 0}, 1, 0), 0.0);
     }},
    {"KestrelPdfBlankStripeSendsNoMagneticCommand",
     "tovkest.ppd",
     "sample-card.pdf",
     {{"Coercivity", "Blank"}, {"Track2Data", "55"}},
     [](const PrinterStream &s) {
         // rfind() from position 0 can match only at the beginning, so this is a prefix test. The
         // Track2Data option is set on purpose: its data must be dropped too.
         for (const std::string &command : s.Commands())
             for (const char *magnetic : {"\033Pmc", "\033Pmt", "\033Pmd", "\033Dm"})
                 EXPECT_NE(command.rfind(magnetic, 0), 0u) << tovtest::escaped(command);
         ASSERT_FALSE(s.Commands().empty());
         // With the magnetic commands gone, brightness moves up to first place.
         EXPECT_EQ(s.Commands()[0], "\033Pl;a;=;10\r");
     }},
    {"MarlinPngCleaningCardAction",
     "tovmarl.ppd",
     "sample-card.png",
     {{"EjectCard", "Clean"}},
     [](const PrinterStream &s) {
         EXPECT_TRUE(s.stream().sides.empty()) << "a card action prints nothing";
         ASSERT_FALSE(s.Commands().empty());
         EXPECT_EQ(s.Commands().back(), "\033Scp\r");
     }},
    {"OspreyPdfColourStartPosition",
     "tovospr.ppd",
     "sample-card.pdf",
     {{"MediaColor", "ymckos"}, {"Soften", "True"}},
     [](const PrinterStream &s) {
         /* The first coloured dot of each card is its mid-grey area's or its cyan
          * square's, design column 60; the start position precedes the panels. */
         const std::vector<std::string> start = {"\033Ss\r", "\033Sr\r", "\033Psp;0060\r"};
         EXPECT_TRUE(s.HasCommands(start));
         // HasCommands() is satisfied by one match, so the count is what shows that both cards,
         // one for each page, get a start position.
         std::size_t starts = 0;
         for (const std::string &command : s.Commands())
             starts += command.rfind("\033Psp;", 0) == 0;
         EXPECT_EQ(starts, 2u);
         ASSERT_NE(s.Side(1, false), nullptr);
         // Neither the k nor the s of the MediaColor value adds a panel here.
         EXPECT_EQ(s.PanelList(*s.Side(1, false)), "y32 m32 c32 o");
     }},
    {"MarlinPdfColourFrontBlackBack",
     "tovmarl.ppd",
     "sample-card.pdf",
     {{"MediaColor", "ymckok"}, {"sides", "two-sided-long-edge"}},
     [](const PrinterStream &s) {
         ASSERT_NE(s.Side(1, false), nullptr);
         ASSERT_NE(s.Side(1, true), nullptr);
         EXPECT_EQ(s.PanelList(*s.Side(1, false)), "y32 m32 c32 o");
         // The back has the black panel alone, so a colour or overlay panel sent for it would show
         // up in this list.
         EXPECT_EQ(s.PanelList(*s.Side(1, true)), "k");
         const auto k = s.Ink(*s.Side(1, true), 'k');
         EXPECT_EQ(tovcups::InkInside(k, sample::kBackBlack, 255), 1.0);
         EXPECT_EQ(tovcups::InkInside(k, {300, 60, 200, 200}, 1), 0.0) << "white stays white";
     }},
};

/* Test names in failure messages instead of the bytes of the case. */
void PrintTo(const FilterCase &c, std::ostream *os)
{
    *os << c.name;
}

/* One run in a directory of its own, removed afterwards. */
class CupsFilterJob : public ::testing::TestWithParam<FilterCase>
{
  protected:
    // Runs after a failed ASSERT as well. The error_code form does not throw, so a directory that
    // cannot be removed does not fail the test.
    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    // GoogleTest builds a new fixture for each case, so no two cases share a server directory.
    std::string dir = tovtest::tempDir();
};

TEST_P(CupsFilterJob, PrinterStreamShowsTheCardAndTheOptions)
{
    const FilterCase &c = GetParam();
    // Must come before CupsFilter(), which names the configuration file written here and needs the
    // filter put in place.
    tovcups::MakeServerBin(dir);
    const auto r =
        tovcups::CupsFilter(dir, tovcups::PpdPath(c.ppd), tovcups::SamplePath(c.input), c.options);
    // Stops here on failure and shows cupsfilter's messages, as a partial stream would only give
    // misleading errors below.
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // A zero status does not tell which filters ran; the log line naming this one does.
    EXPECT_NE(r.err.find("rastertotovira (PID"), std::string::npos) << "filter not in the chain";
    const PrinterStream s(r.out);
    ASSERT_TRUE(s.ok()) << s.error();
    c.check(s);
}

INSTANTIATE_TEST_SUITE_P(Cupsfilter, CupsFilterJob, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FilterCase> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
