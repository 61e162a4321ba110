/*
 * CsvTest.cpp - the table reader: quoting, line breaks, byte order mark,
 * line numbers, and the errors it stops on; the track formats' checks.
 */

#include "TovBatch.h"
#include "TovTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using tovbatch::CsvReader;
using tovbatch::Row;

namespace
{

/* One table and what the reader must make of it. */
struct CsvCase {
    // Used as the end of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char *name;
    std::string text;
    // The names as the reader gives them, with quotes and a byte order mark taken off.
    std::vector<std::string> columns;
    /* Each row: its line, then its fields. */
    std::vector<std::pair<std::size_t, std::vector<std::string>>> rows;
};

// Returns a reference to a list that is built on the first call and lives until the program ends,
// so the reference stays valid.
const std::vector<CsvCase> &CsvCases()
{
    static const std::vector<CsvCase> cases = {
        {"Plain", "a,b\n1,2\n3,4\n", {"a", "b"}, {{2, {"1", "2"}}, {3, {"3", "4"}}}},
        {"NoFinalLineBreak", "a,b\n1,2", {"a", "b"}, {{2, {"1", "2"}}}},
        {"Crlf", "a,b\r\n1,2\r\n3,4\r\n", {"a", "b"}, {{2, {"1", "2"}}, {3, {"3", "4"}}}},
        {"ByteOrderMark", "\xEF\xBB\xBFname,n\nAl,1\n", {"name", "n"}, {{2, {"Al", "1"}}}},
        {"QuotedComma", "a,b\n\"x, y\",2\n", {"a", "b"}, {{2, {"x, y", "2"}}}},
        {"DoubledQuotes", "a\n\"say \"\"hi\"\"\"\n", {"a"}, {{2, {"say \"hi\""}}}},
        {"EmbeddedLf",
         "a,b\n\"one\ntwo\",2\n3,4\n",
         {"a", "b"},
         {{2, {"one\ntwo", "2"}}, {4, {"3", "4"}}}},
        {"EmbeddedCrlf",
         "a,b\r\n\"one\r\ntwo\r\nthree\",2\r\n3,4\r\n",
         {"a", "b"},
         {{2, {"one\r\ntwo\r\nthree", "2"}}, {5, {"3", "4"}}}},
        {"EmptyFields",
         "a,b,c\n,,\n\"\",x,\n",
         {"a", "b", "c"},
         {{2, {"", "", ""}}, {3, {"", "x", ""}}}},
        {"BlankLinesSkipped",
         "a,b\n\n1,2\n\r\n\n3,4\n\n",
         {"a", "b"},
         {{3, {"1", "2"}}, {6, {"3", "4"}}}},
        {"MissingAndExtraFields",
         "a,b,c\n1,2\n1,2,3,4\n",
         {"a", "b", "c"},
         {{2, {"1", "2"}}, {3, {"1", "2", "3", "4"}}}},
        {"Utf8Kept",
         "name\nJos\xC3\xA9 \xE6\x9D\xB1\xF0\x9F\x98\x80\n",
         {"name"},
         {{2, {"Jos\xC3\xA9 \xE6\x9D\xB1\xF0\x9F\x98\x80"}}}},
        {"QuotedHeader", "\"first name\",\"a,b\"\nx,y\n", {"first name", "a,b"}, {{2, {"x", "y"}}}},
        {"HeaderOnly", "a,b\n", {"a", "b"}, {}},
    };
    return cases;
}

class CsvRead : public testing::TestWithParam<CsvCase>
{
};

// Reads the reader to its end, so it must be freshly opened or rewound when it comes in. The same
// Row serves for every call, so Next has to replace its fields and not add to them.
void ExpectRows(CsvReader &reader, const CsvCase &c)
{
    EXPECT_EQ(reader.Columns(), c.columns);
    Row row;
    std::string error;
    for (std::size_t i = 0; i < c.rows.size(); ++i) {
        // A failure here leaves only this function; the test that called it goes on with its next
        // step.
        ASSERT_TRUE(reader.Next(row, error)) << "row " << i + 1 << ": " << error;
        // Counts data rows from 1, without the header or blank lines, and must start at 1 again
        // after a rewind.
        EXPECT_EQ(row.number, i + 1);
        EXPECT_EQ(row.line, c.rows[i].first) << "row " << i + 1;
        EXPECT_EQ(row.fields, c.rows[i].second) << "row " << i + 1;
    }
    // Next returns false both at the end and on a fault. Only the error text tells them apart:
    // empty means that the table simply ended.
    EXPECT_FALSE(reader.Next(row, error));
    EXPECT_EQ(error, "");
}

// Reads each table four times: from memory and from a file, and each of these again after Rewind.
// The second pass must give the same columns, row numbers and line numbers, so Rewind has to reset
// the counters as well as the position.
TEST_P(CsvRead, FromTextFileAndAfterRewind)
{
    const CsvCase &c = GetParam();
    std::string error;
    CsvReader text;
    ASSERT_TRUE(text.OpenText(c.text, error)) << error;
    ExpectRows(text, c);
    ASSERT_TRUE(text.Rewind(error)) << error;
    ExpectRows(text, c);

    std::string path = tovtest::tempDir() + "/table.csv";
    tovtest::writeFile(path, c.text);
    CsvReader file;
    ASSERT_TRUE(file.Open(path, error)) << error;
    ExpectRows(file, c);
    ASSERT_TRUE(file.Rewind(error)) << error;
    ExpectRows(file, c);
}

INSTANTIATE_TEST_SUITE_P(Table, CsvRead, testing::ValuesIn(CsvCases()),
                         [](const testing::TestParamInfo<CsvCase> &info) {
                             return std::string(info.param.name);
                         });

/* A table the reader must stop on: where (after how many good rows) and the
 * start of its message. */
struct CsvErrorCase {
    const char *name;
    std::string text;
    std::size_t goodRows; /* rows returned before the error; SIZE_MAX: Open fails */
    // Compared as a whole. The reader gives the line number but no file name.
    std::string message;
};

class CsvRefuse : public testing::TestWithParam<CsvErrorCase>
{
};

TEST_P(CsvRefuse, NamesTheLine)
{
    const CsvErrorCase &c = GetParam();
    std::string error;
    CsvReader reader;
    bool opened = reader.OpenText(c.text, error);
    // Faults in the header, or no header at all, are found while opening. There are no rows to
    // read then, so the test ends here.
    if (c.goodRows == SIZE_MAX) {
        EXPECT_FALSE(opened);
        EXPECT_EQ(error, c.message);
        return;
    }
    ASSERT_TRUE(opened) << error;
    Row row;
    // The rows before the fault must still come out, which shows that the reader checks as it goes
    // and does not refuse the whole table at the start.
    for (std::size_t i = 0; i < c.goodRows; ++i)
        ASSERT_TRUE(reader.Next(row, error)) << error;
    EXPECT_FALSE(reader.Next(row, error));
    EXPECT_EQ(error, c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CsvRefuse,
    testing::Values(
        CsvErrorCase{"Empty", "", SIZE_MAX,
                     "the file is empty: the first row must name the columns"},
        CsvErrorCase{"DuplicateColumn", "a,b,a\n", SIZE_MAX,
                     "line 1: the column \"a\" is named twice"},
        CsvErrorCase{"QuoteInsideField", "a,b\n1,2\nab\"c,3\n", 1,
                     "line 3, field 1: a quote inside a field that does not start with one"},
        CsvErrorCase{"AfterClosingQuote", "a,b\n1,\"two\"x\n", 0,
                     "line 2, field 2: a character after the closing quote of a field"},
        CsvErrorCase{"UnclosedQuote", "a\n1\n\"open\nstill\n", 1,
                     "line 3: a quoted field is not closed before the end of the file"},
        CsvErrorCase{"BadUtf8Byte", "a\nok\n\"x\ny\"\nbad\xFF\n", 2, "line 5: not UTF-8 text"},
        CsvErrorCase{"Overlong", "a\n\xC0\xAF\n", 0, "line 2: not UTF-8 text"},
        CsvErrorCase{"Surrogate", "a\n\xED\xA0\x80\n", 0, "line 2: not UTF-8 text"},
        CsvErrorCase{"TruncatedAtEnd", "a\nx\xE2\x82", 0,
                     "line 2: the file ends inside a UTF-8 character"},
        CsvErrorCase{"BadUtf8InHeader", "n\xFF\n", SIZE_MAX, "line 1: not UTF-8 text"}),
    [](const testing::TestParamInfo<CsvErrorCase> &info) { return std::string(info.param.name); });

/* A long table streams: rows come one at a time, with their lines, across
 * the reader's buffer boundaries. */
TEST(CsvStream, ManyRowsAcrossBuffers)
{
    std::string text = "n,note\n";
    // Each row takes two lines, and its length changes with i % 50, so rows meet the buffer
    // boundaries at different places, inside quotes too. The text comes to about 500 KB.
    for (int i = 1; i <= 10000; ++i)
        text += std::to_string(i) + ",\"line one\nline two " + std::string(i % 50, 'x') + "\"\n";
    std::string path = tovtest::tempDir() + "/long.csv";
    tovtest::writeFile(path, text);
    CsvReader reader;
    std::string error;
    ASSERT_TRUE(reader.Open(path, error)) << error;
    Row row;
    std::size_t count = 0;
    while (reader.Next(row, error)) {
        ++count;
        // Must hold before the two fields are indexed.
        ASSERT_EQ(row.fields.size(), 2u);
        ASSERT_EQ(row.fields[0], std::to_string(count));
        ASSERT_EQ(row.line, 2 * count);
        ASSERT_EQ(row.fields[1], "line one\nline two " + std::string(count % 50, 'x'));
    }
    // The loop also ends on a fault, so the empty error and the full count together show that the
    // whole table was read.
    EXPECT_EQ(error, "");
    EXPECT_EQ(count, 10000u);
}

TEST(CsvColumns, IndexByName)
{
    CsvReader reader;
    std::string error;
    // The header ends with two columns without a name. They are accepted, although a real name
    // used twice is refused.
    ASSERT_TRUE(reader.OpenText("name,photo,,\n", error)) << error;
    EXPECT_EQ(reader.ColumnIndex("name"), 0);
    EXPECT_EQ(reader.ColumnIndex("photo"), 1);
    // Column names must match in case, unlike the names of track formats.
    EXPECT_EQ(reader.ColumnIndex("Photo"), -1);
    // An empty name finds nothing, even though two columns have one.
    EXPECT_EQ(reader.ColumnIndex(""), -1);
}

/* ---- Track formats ---- */

struct TrackCase {
    const char *name;
    tovbatch::TrackFormat format;
    std::string text;
    std::string problem; /* empty: fits */
};

class TrackCheck : public testing::TestWithParam<TrackCase>
{
};

TEST_P(TrackCheck, FitsOrSaysWhy)
{
    const TrackCase &c = GetParam();
    // An empty answer means that the text fits; otherwise it is the reason, worded to follow the
    // name of the track.
    std::string problem = tovbatch::CheckTrackText(c.format, c.text);
    EXPECT_EQ(problem, c.problem);
    /* A message never repeats the text it checked. */
    if (c.text.size() >= 3) {
        // Shorter texts are left out because they prove nothing: an empty string is found in any
        // message, and one or two characters may be there by chance.
        EXPECT_EQ(problem.find(c.text), std::string::npos);
    }
}

using tovbatch::TrackFormat;
// Begins with a space because it is joined directly to the format's name in the expected messages.
const std::string kIso1Set =
    " records (space, digits, upper-case letters and the symbols from ! to _)";
const std::string kNumSet = " records (digits and : ; < = > ?)";

// The set runs from the space to the underscore in ASCII order, so the tab lies below it and the
// backtick just above. Lengths are tried on both sides of the limit, 79 and 80. Positions count
// from 1: in DOE/John the o is character 6. An empty text is refused here and not taken as a track
// left blank.
INSTANTIATE_TEST_SUITE_P(
    Iso1, TrackCheck,
    testing::Values(TrackCase{"Name", TrackFormat::Iso1, "%B1234^DOE/JOHN^2712?", ""},
                    TrackCase{"WholeRange", TrackFormat::Iso1,
                              " !\"#$%&'()*+,-./0123456789:;<=>?@AZ[\\]^_", ""},
                    TrackCase{"Longest", TrackFormat::Iso1, std::string(79, 'A'), ""},
                    TrackCase{"TooLong", TrackFormat::Iso1, std::string(80, 'A'),
                              "is 80 characters long; ISO1 holds at most 79"},
                    TrackCase{"LowerCase", TrackFormat::Iso1, "DOE/John",
                              "character 6 is not one that ISO1" + kIso1Set},
                    TrackCase{"Backtick", TrackFormat::Iso1, "`ABC",
                              "character 1 is not one that ISO1" + kIso1Set},
                    TrackCase{"Tab", TrackFormat::Iso1, "AB\tC",
                              "character 3 is not one that ISO1" + kIso1Set},
                    TrackCase{"Utf8CountsOnce", TrackFormat::Iso1, "\xC3\xA9\xC3\xA9Z\xC3\xA9",
                              "character 1 is not one that ISO1" + kIso1Set},
                    TrackCase{"Empty", TrackFormat::Iso1, "",
                              "is empty; an ISO1 track needs at least one character"}),
    [](const testing::TestParamInfo<TrackCase> &info) { return std::string(info.param.name); });

// The set runs from 0 to the question mark in ASCII order, and Slash and AtSign try its direct
// neighbours on each side. The limit is tried at 40 and 41. In AfterMultibyte the string is split
// in two because a hex escape takes in every hex digit that follows, and would swallow the 12A.
INSTANTIATE_TEST_SUITE_P(
    Iso2, TrackCheck,
    testing::Values(
        TrackCase{"Digits", TrackFormat::Iso2, "1234567890", ""},
        TrackCase{"Sentinels", TrackFormat::Iso2, ";1234567890=2712?", ""},
        TrackCase{"AllSymbols", TrackFormat::Iso2, ":;<=>?", ""},
        TrackCase{"Longest", TrackFormat::Iso2, std::string(40, '7'), ""},
        TrackCase{"TooLong", TrackFormat::Iso2, std::string(41, '7'),
                  "is 41 characters long; ISO2 holds at most 40"},
        TrackCase{"Letter", TrackFormat::Iso2, "1234A",
                  "character 5 is not one that ISO2" + kNumSet},
        TrackCase{"Space", TrackFormat::Iso2, "12 34",
                  "character 3 is not one that ISO2" + kNumSet},
        TrackCase{"Slash", TrackFormat::Iso2, "/123", "character 1 is not one that ISO2" + kNumSet},
        TrackCase{"AtSign", TrackFormat::Iso2, "12@", "character 3 is not one that ISO2" + kNumSet},
        TrackCase{"AfterMultibyte", TrackFormat::Iso2,
                  "\xE2\x82\xAC"
                  "12A",
                  "character 1 is not one that ISO2" + kNumSet}),
    [](const testing::TestParamInfo<TrackCase> &info) { return std::string(info.param.name); });

// The same characters as ISO2, with a limit of 107. BadBeatsLength is 121 characters long and bad
// only in the last, and the answer is about that character. So the whole text is searched before
// its length is judged.
INSTANTIATE_TEST_SUITE_P(
    Iso3, TrackCheck,
    testing::Values(TrackCase{"Digits", TrackFormat::Iso3, "0123456789:;<=>?", ""},
                    TrackCase{"Longest", TrackFormat::Iso3, std::string(107, '0'), ""},
                    TrackCase{"TooLong", TrackFormat::Iso3, std::string(108, '0'),
                              "is 108 characters long; ISO3 holds at most 107"},
                    TrackCase{"LowerCase", TrackFormat::Iso3, "12x",
                              "character 3 is not one that ISO3" + kNumSet},
                    TrackCase{"BadBeatsLength", TrackFormat::Iso3, std::string(120, '1') + "A",
                              "character 121 is not one that ISO3" + kNumSet}),
    [](const testing::TestParamInfo<TrackCase> &info) { return std::string(info.param.name); });

TEST(TrackFormatNames, AnyCaseAndNothingElse)
{
    // Each name parsed below differs from the value f already has, starting from Iso1, so a call
    // that returned true without storing its result would be noticed.
    TrackFormat f = TrackFormat::Iso1;
    EXPECT_TRUE(tovbatch::ParseTrackFormat("iso3", f));
    EXPECT_EQ(f, TrackFormat::Iso3);
    EXPECT_TRUE(tovbatch::ParseTrackFormat("Iso2", f));
    EXPECT_EQ(f, TrackFormat::Iso2);
    EXPECT_TRUE(tovbatch::ParseTrackFormat("ISO1", f));
    EXPECT_EQ(f, TrackFormat::Iso1);
    // The name must match from end to end: a space inside or after it is not forgiven, and the
    // start of a name is not enough.
    for (const char *bad : {"", "ISO4", "ISO", "iso 1", "ISO1 ", "JIS2"})
        EXPECT_FALSE(tovbatch::ParseTrackFormat(bad, f)) << bad;
    // Names are written in upper case whatever case was read. The macro compares the characters,
    // not the pointers.
    EXPECT_STREQ(tovbatch::TrackFormatName(TrackFormat::Iso2), "ISO2");
}

} // namespace
