/*
 * CommandTest.cpp - tovira-batch as a user runs it: usage errors, check's
 * report on a table with planted bad rows, and preview's contact sheet.
 */

#include "TovBatch.h"
#include "TovTestSupport.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

namespace
{

// Runs the built tovira-batch program as a child process and checks its exit status, standard
// output, standard error and the sheets it draws. A test names its arguments, Batch puts the
// program path in front, and Lines splits the captured text for comparison. Across these tests,
// exit 0 is success, 64 a wrong command line, and 2 a table, design or row range that cannot be
// used. One test calls ParseCommandLine inside this process instead, where the parsed values can
// be seen. The preview tests load the written PNG through ReadSheet and compare sizes and colours.
const std::string kProgram = TOVBATCH_PROGRAM;
// The paths below are built from one another while the program starts. Constants in one source
// file are initialised in the order they are written, so kSource must stay above the ones that use
// it.
const std::string kSource = TOVBATCH_SOURCE_DIR;
const std::string kSamples = kSource + "/samples/batch";
const std::string kCheck = kSource + "/tests/batch/fixtures/check";

tovtest::RunResult Batch(std::vector<std::string> args)
{
    // The program path goes in as the first element of the argument list, so callers start theirs
    // at the command. The vector is a copy, and the caller's own list stays as it was.
    args.insert(args.begin(), kProgram);
    return tovtest::run(args);
}

// Gives the options without a command, so that a caller can put one in front. The design, back and
// table belong together: the two track templates name the columns holder and number.
std::vector<std::string> SampleInputs()
{
    return {"--design", kSamples + "/front.svg",
            "--back",   kSamples + "/back.svg",
            "--data",   kSamples + "/people.csv",
            "--track",  "1={{holder}}",
            "--track",  "2={{number}}"};
}

// Splits at line feeds and drops them. A last line counts with or without its line feed, and a
// blank line in the middle stays as an empty string. Empty text gives an empty vector, so a caller
// must check the size before it indexes.
std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

/* ---- Usage ---- */

struct UsageCase {
    // Becomes the last part of the test's name, so it must be unique in its table and made of
    // letters, digits and underscores, which is what GoogleTest accepts there.
    const char *name;
    std::vector<std::string> args;
    std::string message; /* the first line on stderr */
};

class Usage : public testing::TestWithParam<UsageCase>
{
};

TEST_P(Usage, Exits64WithAUsageLine)
{
    // A usage error is two things on standard error, the message and then the usage line, and
    // nothing on standard output.
    const UsageCase &c = GetParam();
    tovtest::RunResult r = Batch(c.args);
    EXPECT_EQ(r.exitCode, 64) << r.err;
    std::vector<std::string> lines = Lines(r.err);
    // This has to stop the test when it fails, because the next lines index the first two
    // elements.
    ASSERT_GE(lines.size(), 2u) << r.err;
    EXPECT_EQ(lines[0], "tovira-batch: " + c.message);
    // A backward search that starts at position 0 can match only there, so a result of 0 means
    // that the line begins with this text.
    EXPECT_EQ(lines[1].rfind("usage: tovira-batch ", 0), 0u) << lines[1];
    EXPECT_EQ(r.out, "");
}

// Real sample files, so that a case fails for the one thing it leaves out or adds and not for a
// missing file.
const std::string kD = kSamples + "/front.svg", kP = kSamples + "/people.csv";

// Each case has one mistake to report first, and several also lack required options. That fixes
// the order of the checks: a bad, repeated or unknown option is reported before a missing one. In
// Twice there is no --data, yet the message is about --design, and the two spellings, with a space
// and with an equals sign, count as the same option. RowsZero and FlagWithValue likewise name no
// design at all.
INSTANTIATE_TEST_SUITE_P(
    Table, Usage,
    testing::Values(
        UsageCase{"NoCommand", {}, "no command given"},
        UsageCase{"UnknownCommand", {"draw"}, "unknown command \"draw\""},
        UsageCase{"NoDesign", {"check", "--data", kP}, "check needs --design"},
        UsageCase{"NoData", {"check", "--design", kD}, "check needs --data"},
        UsageCase{"NoOutput", {"preview", "--design", kD, "--data", kP}, "preview needs --output"},
        UsageCase{"NoPrinter",
                  {"print", "--design", kD, "--data", kP, "--journal", "j"},
                  "print needs --printer"},
        UsageCase{"NoJournal",
                  {"print", "--design", kD, "--data", kP, "--printer", "ipp://x/"},
                  "print needs --journal"},
        UsageCase{"ValueMissing", {"check", "--design"}, "--design needs a value"},
        UsageCase{"Twice", {"check", "--design", kD, "--design=b.svg"}, "--design is given twice"},
        UsageCase{"UnknownOption",
                  {"check", "--design", kD, "--data", kP, "--fast"},
                  "unknown option --fast for check"},
        UsageCase{"PreviewOptionInCheck",
                  {"check", "--design", kD, "--data", kP, "--show-tracks"},
                  "unknown option --show-tracks for check"},
        UsageCase{"StrayArgument", {"check", "x.svg"}, "unexpected argument \"x.svg\""},
        UsageCase{"TrackFour",
                  {"check", "--design", kD, "--data", kP, "--track", "4={{n}}"},
                  "--track takes N=TEMPLATE with N 1, 2 or 3"},
        UsageCase{"TrackNoEquals",
                  {"check", "--track", "2"},
                  "--track takes N=TEMPLATE with N 1, 2 or 3"},
        UsageCase{
            "TrackTwice", {"check", "--track", "2=a", "--track=2=b"}, "--track 2 is given twice"},
        UsageCase{
            "BadFormat", {"check", "-o", "Track2=ISO4"}, "-o Track2 takes ISO1, ISO2 or ISO3"},
        UsageCase{"OptionWithoutValue", {"check", "-oTrack2"}, "-o takes NAME=VALUE"},
        UsageCase{"RowsBackwards",
                  {"preview", "--rows", "5-2"},
                  "--rows takes A-B, A- or A (rows from 1, B not before A)"},
        UsageCase{"RowsZero",
                  {"preview", "--rows", "0-2"},
                  "--rows takes A-B, A- or A (rows from 1, B not before A)"},
        UsageCase{"FlagWithValue", {"print", "--json=yes"}, "--json takes no value"}),
    [](const testing::TestParamInfo<UsageCase> &info) { return std::string(info.param.name); });

// A plain TEST, which does not derive from the Usage class above. The parameterised suite is
// registered as Table/Usage, so the two do not clash.
TEST(Usage, HelpAndVersion)
{
    // Help that was asked for goes to standard output with exit 0, where a usage error goes to
    // standard error with 64.
    tovtest::RunResult all = Batch({"--help"});
    EXPECT_EQ(all.exitCode, 0);
    EXPECT_NE(all.out.find("usage: tovira-batch check "), std::string::npos);
    EXPECT_NE(all.out.find("usage: tovira-batch print "), std::string::npos);
    tovtest::RunResult one = Batch({"preview", "--help"});
    EXPECT_EQ(one.exitCode, 0);
    EXPECT_EQ(one.out.rfind("usage: tovira-batch preview ", 0), 0u);
    // After a command, --help prints the usage of that command alone: one line, where the general
    // help has a line for check and for print at least.
    EXPECT_EQ(Lines(one.out).size(), 1u);
    tovtest::RunResult version = Batch({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out.rfind("tovira-batch ", 0), 0u);
}

TEST(Parse, EveryOptionOfPrint)
{
    // The list mixes the ways to give a value: after an equals sign, as the next argument, and for
    // -o also joined to the letter. It starts at the command, not at a program name, and so does
    // the array the parser gets.
    std::vector<std::string> args = {"print",
                                     "--design=f.svg",
                                     "--back",
                                     "b.svg",
                                     "--data",
                                     "p.csv",
                                     "--track",
                                     "2={{n}}",
                                     "-o",
                                     "Track2=iso3",
                                     "-oColor=mono",
                                     "--printer",
                                     "ipp://a/",
                                     "--printer=ipp://b/",
                                     "--journal",
                                     "j.log",
                                     "--reprint-failed",
                                     "--keep-going",
                                     "--json"};
    // The pointers lead into the strings of args, so args must not change or go away while argv is
    // in use. The loop takes each string by reference, since pointers into a loop copy would
    // dangle.
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    tovbatch::CommandLine line;
    std::string error;
    ASSERT_TRUE(tovbatch::ParseCommandLine(int(argv.size()), argv.data(), line, error)) << error;
    EXPECT_EQ(line.command, "print");
    EXPECT_EQ(line.inputs.front, "f.svg");
    EXPECT_EQ(line.inputs.back, "b.svg");
    EXPECT_EQ(line.inputs.data, "p.csv");
    ASSERT_EQ(line.inputs.trackTemplates.size(), 1u);
    EXPECT_EQ(line.inputs.trackTemplates[0], (std::pair<int, std::string>{2, "{{n}}"}));
    // Templates carry the track number itself, but formats are indexed from 0, so track 2 is at
    // index 1. Track 1 was given no format and its entry stays unset, which is different from
    // holding ISO1.
    EXPECT_EQ(line.inputs.trackFormats[1], tovbatch::TrackFormat::Iso3);
    EXPECT_FALSE(line.inputs.trackFormats[0]);
    // Track2=iso3 sets a format and still keeps its place among the options, which is why Color is
    // the second entry and not the first.
    EXPECT_EQ(line.options.size(), 2u);
    EXPECT_EQ(line.options[1], (std::pair<std::string, std::string>{"Color", "mono"}));
    // --printer may be repeated and keeps the order given, unlike --design, which is refused the
    // second time.
    EXPECT_EQ(line.printers, (std::vector<std::string>{"ipp://a/", "ipp://b/"}));
    EXPECT_EQ(line.journal, "j.log");
    EXPECT_TRUE(line.reprintFailed && line.keepGoing && line.json);
}

/* ---- check ---- */

TEST(Check, SamplesCanPrint)
{
    std::vector<std::string> args = SampleInputs();
    // SampleInputs leaves the command out. With check in front, and the program path that Batch
    // adds, the order is program, command, options.
    args.insert(args.begin(), "check");
    tovtest::RunResult r = Batch(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The summary is the last line on standard error even when nothing is wrong. No -o was given,
    // so the formats it names, ISO1 for track 1 and ISO2 for track 2, are the defaults.
    EXPECT_EQ(Lines(r.err).back(),
              kSamples +
                  "/people.csv: 12 rows, 0 bad; tracks as 1 ISO1, 2 ISO2: the run can print");
}

/* Every planted bad row is reported with its line, row and column; the
 * good ones are not; the track's text is never shown. */
TEST(Check, ReportsEveryBadRow)
{
    const std::string data = kCheck + "/people.csv";
    tovtest::RunResult r = Batch(
        {"check", "--design", kCheck + "/card.svg", "--data", data, "--track", "2={{number}}"});
    EXPECT_EQ(r.exitCode, 2);
    const std::string d = data + ":";
    std::vector<std::string> want = {
        d + "3: row 2, column \"photo\": is an absolute path; pictures are named relative to "
            "the data file's folder",
        d + "4: row 3, column \"photo\": leaves the data file's folder (..)",
        d + "5: row 4, column \"photo\": \"photos/missing.png\" is not found",
        d + "6: row 5, column \"photo\": \"photos/broken.png\" cannot be decoded: Fatal error "
            "reading PNG image file: IDAT: CRC error",
        d + "7: row 6, column \"photo\": \"photos/escape.png\" leads outside the data file's "
            "folder",
        d + "8: row 7, column \"code\": cannot be a Code 128: Invalid character in input data "
            "(ISO/IEC 8859-1 only)",
        d + "9: row 8, column \"number\": track 2 (ISO2) character 3 is not one that ISO2 "
            "records (digits and : ; < = > ?)",
        d + "11: row 9, column \"code\": missing: the row has 2 fields and the header 4",
        d + "12: row 10: the row has 5 fields; the header names 4",
        d + "13: row 11, column \"photo\": \"photos/notpicture.png\" is not a PNG, JPEG, GIF, "
            "BMP, TIFF or WebP picture",
        d + "14: row 12, column \"photo\": \"photos/short.png\" is cut short: the file ends "
            "before the picture does",
        d + "15: row 13, column \"code\": is empty; a Code 128 needs a value",
        data + ": 14 rows, 12 bad; tracks as 2 ISO2: the run cannot print",
    };
    // Comparing the whole list also proves the order, and that rows 1 and 14 bring no message.
    EXPECT_EQ(Lines(r.err), want);
    // 12A4 is the number in row 8. Its first two characters are digits and the third is A, hence
    // the message's "character 3", which gives the place without the text.
    EXPECT_EQ(r.err.find("12A4"), std::string::npos);
}

TEST(Check, FormatFromTheCommandLine)
{
    /* Row 8's "12A4" fits ISO1; the rest of the table's problems stay. */
    tovtest::RunResult r =
        Batch({"check", "--design", kCheck + "/card.svg", "--data", kCheck + "/people.csv",
               "--track", "2={{number}}", "-o", "track2=iso1"});
    // ISO1 takes upper-case letters, so one bad row of the 12 goes away and 11 remain, still
    // enough for exit 2. The option is written in lower case here, name and value, and is taken
    // all the same.
    EXPECT_EQ(r.exitCode, 2);
    // The summary does not trip this search: it says "tracks as 2", where an s follows "track".
    EXPECT_EQ(r.err.find("track 2"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("14 rows, 11 bad; tracks as 2 ISO1"), std::string::npos) << r.err;
}

struct RunProblemCase {
    const char *name;
    // Written to the file as it stands, so a case can hold bytes that are not valid text, or
    // nothing at all.
    std::string csv;
    // Added after the design and data options; empty when the fault is in the table or the design.
    std::vector<std::string> extra;
    std::string line; /* the first line on stderr, after "DATA" */
};

// Cases that stop the run as a whole, where the tests above have faults in single rows.
class CheckRun : public testing::TestWithParam<RunProblemCase>
{
};

TEST_P(CheckRun, RunProblemsExit2)
{
    const RunProblemCase &c = GetParam();
    // The table lies in a temporary folder whose name is not known beforehand, so the expected
    // lines say DATA and get the real path below.
    std::string dir = tovtest::tempDir();
    tovtest::writeFile(dir + "/p.csv", c.csv);
    std::vector<std::string> args = {"check", "--design", kCheck + "/card.svg", "--data",
                                     dir + "/p.csv"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    tovtest::RunResult r = Batch(args);
    EXPECT_EQ(r.exitCode, 2);
    // Guards the index on the next line, which would be out of range if the program had printed
    // nothing.
    ASSERT_FALSE(Lines(r.err).empty());
    std::string first = Lines(r.err)[0];
    std::string expected = c.line;
    // Each search starts again from the front, so the path put in must not contain DATA itself, or
    // the loop would not end.
    for (std::size_t at; (at = expected.find("DATA")) != std::string::npos;)
        expected.replace(at, 4, dir + "/p.csv");
    EXPECT_EQ(first, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CheckRun,
    testing::Values(
        RunProblemCase{"UnknownColumnInDesign",
                       "name,photo\n",
                       {},
                       kCheck + "/card.svg:5: {{code}} names no column of the table"},
        RunProblemCase{"UnknownColumnInTrack",
                       "name,photo,code,number\n",
                       {"--track", "1={{nme}}"},
                       "--track 1: {{nme}} names no column of the table"},
        RunProblemCase{
            "BadUtf8", "name,photo,code,number\nA\xFF,x,1,2\n", {}, "DATA:2: not UTF-8 text"},
        RunProblemCase{"StrayQuote",
                       "name,photo,code,number\nA\"b,x,1,2\n",
                       {},
                       "DATA:2: field 1: a quote inside a field that does not start with one"},
        RunProblemCase{
            "NoTable", "", {}, "DATA: the file is empty: the first row must name the columns"}),
    [](const testing::TestParamInfo<RunProblemCase> &info) {
        return std::string(info.param.name);
    });

/* ---- preview ---- */

struct Sheet {
    // Both stay 0, with no pixels, when the picture could not be read.
    int width = 0, height = 0;
    // Row after row with no padding, so the pixel at x, y is at y * width + x. Each holds red,
    // green and blue in its low 24 bits.
    std::vector<std::uint32_t> pixels;
};

// Loads a PNG into plain numbers that tests can index and compare. A file that cannot be read
// fails the test but still returns, with an empty sheet, so callers that index pixels must check
// first.
Sheet ReadSheet(const std::string &path)
{
    Sheet sheet;
    // Cairo returns a surface object even on failure, with the error as its status. So the status
    // can be read and the surface destroyed on either path.
    cairo_surface_t *s = cairo_image_surface_create_from_png(path.c_str());
    EXPECT_EQ(cairo_surface_status(s), CAIRO_STATUS_SUCCESS) << path;
    if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
        sheet.width = cairo_image_surface_get_width(s);
        sheet.height = cairo_image_surface_get_height(s);
        const unsigned char *data = cairo_image_surface_get_data(s);
        int stride = cairo_image_surface_get_stride(s);
        // A row in memory may be longer than its pixels, so its start is found with the stride, in
        // bytes, and only then is x counted in 32-bit pixels. The mask drops the top byte, which
        // is alpha or unused depending on the format, so that only colours are compared.
        for (int y = 0; y < sheet.height; ++y)
            for (int x = 0; x < sheet.width; ++x)
                sheet.pixels.push_back(
                    reinterpret_cast<const std::uint32_t *>(data + std::size_t(y) * stride)[x] &
                    0xFFFFFF);
    }
    cairo_surface_destroy(s);
    return sheet;
}

// Draws both sides and both tracks of the sample design with a table of the caller's choice.
// Pictures are looked up relative to that table's folder, so a table elsewhere needs its photos
// beside it.
tovtest::RunResult Preview(const std::string &data, const std::string &out,
                           std::vector<std::string> extra = {})
{
    std::vector<std::string> args = {"preview",
                                     "--design",
                                     kSamples + "/front.svg",
                                     "--back",
                                     kSamples + "/back.svg",
                                     "--data",
                                     data,
                                     "--track",
                                     "1={{holder}}",
                                     "--track",
                                     "2={{number}}",
                                     "--output",
                                     out};
    args.insert(args.end(), extra.begin(), extra.end());
    return Batch(args);
}

TEST(Preview, SheetOfTheRightSize)
{
    std::string dir = tovtest::tempDir();
    tovtest::RunResult r = Preview(kSamples + "/people.csv", dir + "/all.png");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    /* Three cards a line, each 2 sides of 254 x 162 and their gaps, 60 for text. */
    Sheet all = ReadSheet(dir + "/all.png");
    // The 12 rows make 4 lines of 3 cards. A card takes 2 * 254 + 16 = 524 pixels across and 162 +
    // 68 = 230 down, which with the edge of 8 gives 1580 by 928.
    EXPECT_EQ(all.width, 8 + 3 * (2 * 254 + 16));
    EXPECT_EQ(all.height, 8 + 4 * (162 + 68));
    r = Preview(kSamples + "/people.csv", dir + "/two.png", {"--rows", "2-3"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    Sheet two = ReadSheet(dir + "/two.png");
    // Rows 2 and 3 fit on one line, and the sheet shrinks to the two cards drawn: 1056 by 238.
    EXPECT_EQ(two.width, 8 + 2 * (2 * 254 + 16));
    EXPECT_EQ(two.height, 8 + 162 + 68);
    /* Row 2 is where row 1 is on the whole sheet. */
    Sheet one = ReadSheet(
        (Preview(kSamples + "/people.csv", dir + "/one.png", {"--rows", "2"}), dir + "/one.png"));
    // The comma expression above runs the preview, drops its result and then reads the file, so a
    // failed run shows up as an unreadable sheet. The width must be right before the loops use it
    // as an index.
    ASSERT_EQ(one.width, 8 + 2 * 254 + 16);
    // Samples every 5th column and 7th row of the card pictures, leaving out the text under them.
    // Column x of the single card is x + 524 on the whole sheet, one card further right.
    for (int y = 8; y < 8 + 162; y += 7)
        for (int x = 8; x < one.width - 8; x += 5)
            ASSERT_EQ(one.pixels[std::size_t(y) * one.width + x],
                      all.pixels[std::size_t(y) * all.width + x + 524])
                << x << "," << y;
    // The range is well formed, so this is no usage error: the table ends at row 12, and the exit
    // status is 2 and not 64.
    r = Preview(kSamples + "/people.csv", dir + "/none.png", {"--rows", "13-"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("no rows to draw: the table has no row 13"), std::string::npos) << r.err;
}

/* Tracks are masked: two tables whose track texts differ give the same
 * sheet, unless --show-tracks, where they differ (and differ from the masked). */
TEST(Preview, TracksMaskedUnlessAsked)
{
    std::string dir = tovtest::tempDir();
    std::string table = tovtest::readFile(kSamples + "/people.csv");
    std::string other = table;
    // Both names have 12 characters, so the tables differ in the text of a track but not in its
    // length. The new name does not contain the old one, so the loop ends.
    for (std::size_t at; (at = other.find("MARTIN/ALICE")) != std::string::npos;)
        other.replace(at, 12, "SMITH/ALICIA");
    // The copied tables lie in a new folder, and their pictures are found relative to it. Only
    // rows 1 to 3 are drawn, so three photos are enough.
    std::filesystem::create_directories(dir + "/photos");
    for (const char *photo : {"p01.png", "p02.png", "p03.png"})
        tovtest::writeFile(dir + "/photos/" + photo,
                           tovtest::readFile(kSamples + "/photos/" + photo));
    tovtest::writeFile(dir + "/a.csv", table);
    tovtest::writeFile(dir + "/b.csv", other);
    // Draws one table and returns its sheet. The output name depends on the table and on show, so
    // the four sheets do not overwrite one another.
    auto sheet = [&](const char *data, bool show) {
        std::string out = dir + "/" + data + (show ? ".shown.png" : ".png");
        std::vector<std::string> extra = {"--rows", "1-3"};
        if (show) extra.push_back("--show-tracks");
        tovtest::RunResult r = Preview(dir + "/" + data, out, extra);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        // ALIC begins both ALICE and ALICIA, so one search makes sure that neither name reaches
        // standard error, even with --show-tracks.
        EXPECT_EQ(r.err.find("ALIC"), std::string::npos);
        return ReadSheet(out);
    };
    Sheet a = sheet("a.csv", false), b = sheet("b.csv", false);
    Sheet aShown = sheet("a.csv", true), bShown = sheet("b.csv", true);
    // Two sheets that failed to load would both be empty and so equal; this keeps the comparison
    // below from passing on nothing.
    ASSERT_FALSE(a.pixels.empty());
    EXPECT_TRUE(a.pixels == b.pixels);
    EXPECT_FALSE(aShown.pixels == bShown.pixels);
    EXPECT_FALSE(a.pixels == aShown.pixels);
    /* The cards themselves are the same whether tracks show or not. */
    for (int y = 8; y < 8 + 162; ++y)
        for (int x = 8; x < a.width; ++x)
            ASSERT_EQ(a.pixels[std::size_t(y) * a.width + x],
                      aShown.pixels[std::size_t(y) * a.width + x]);
}

/* A row that cannot be drawn is a marked cell; the rest of the sheet is
 * drawn and the command says which rows failed. */
TEST(Preview, BadRowsMarkedAndReported)
{
    std::string dir = tovtest::tempDir();
    tovtest::RunResult r =
        Batch({"preview", "--design", kCheck + "/card.svg", "--data", kCheck + "/people.csv",
               "--rows", "1-4", "--output", dir + "/s.png"});
    // Row 1 is good and rows 2 to 4 are planted bad ones, which agrees with the three lines
    // expected below.
    EXPECT_EQ(r.exitCode, 2);
    std::vector<std::string> lines = Lines(r.err);
    ASSERT_EQ(lines.size(), 3u) << r.err;
    EXPECT_EQ(lines[0], kCheck + "/people.csv:3: row 2, column \"photo\": is an absolute path; "
                                 "pictures are named relative to the data file's folder");
    // The sheet is written in spite of exit 2. ReadSheet itself fails the test when there is no
    // readable PNG.
    Sheet s = ReadSheet(dir + "/s.png");
    EXPECT_GT(s.width, 0);
}

} // namespace
