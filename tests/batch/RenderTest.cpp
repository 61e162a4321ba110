/*
 * RenderTest.cpp - designs: what Load refuses, how values are put in, and
 * the sample card against its reference pictures.
 *
 * The reference pictures (tests/batch/reference/) are written anew with
 *   TOVBATCH_WRITE_REFERENCE=1 build/tests/batch/tovbatch_tests --gtest_filter='Reference.*'
 * after a change to the samples or to rendering that is meant; look at
 * them before committing.
 */

#include "TovBatch.h"
#include "TovTestSupport.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <thread>

using namespace tovbatch;

namespace
{

const std::string kSource = TOVBATCH_SOURCE_DIR;
const std::string kSamples = kSource + "/samples/batch";

// The viewBox counts ten units to the millimetre (856 by 540 for 85.6 x 54 mm), so coordinates in
// the test designs read as tenths of a millimetre. The svg element is left open: each test adds
// its own content and the closing tag.
const char *const kCardOpen =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"85.6mm\" height=\"54mm\" "
    "viewBox=\"0 0 856 540\">";

/* A folder with a design, a table and a picture, for one test. */
struct Bench {
    std::string dir = tovtest::tempDir();
    // Writes the design and returns its path. The default name matters: some load cases expect
    // messages that begin with "card.svg:1". A second design in the same folder needs a name of
    // its own, or it overwrites the first.
    std::string Design(const std::string &svg, const std::string &name = "card.svg")
    {
        tovtest::writeFile(dir + "/" + name, svg);
        return dir + "/" + name;
    }
    std::string Data(const std::string &csv)
    {
        tovtest::writeFile(dir + "/people.csv", csv);
        return dir + "/people.csv";
    }
};

// Reads the column names out of the same text that the test also writes as its table, so that Load
// gets names that agree with the file. A parse error is only an EXPECT, because ASSERT cannot be
// used in a function that returns a value.
std::vector<std::string> Columns(const std::string &csv)
{
    CsvReader reader;
    std::string error;
    EXPECT_TRUE(reader.OpenText(csv, error)) << error;
    return reader.Columns();
}

// Puts every message on a line of its own, so that one find can look through all problems and a
// failed assertion can show them together.
std::string JoinMessages(const std::vector<Problem> &problems)
{
    std::string all;
    for (const Problem &p : problems)
        all += p.message + "\n";
    return all;
}

/* ---- What Load takes and refuses ---- */

struct LoadCase {
    const char *name;
    std::string svg;
    std::string problem; /* empty: loads; else a part of the message */
    // The size in dots that the rendered front must have. Landscape is the default; the portrait
    // cases give 648, 1016 instead.
    int width = 1016, height = 648;
};

class DesignLoad : public testing::TestWithParam<LoadCase>
{
};

// An empty problem asks that Load succeeds and that one made-up row renders at the expected size.
// Otherwise Load must fail, with the given text somewhere in its messages.
TEST_P(DesignLoad, TakesCardsRefusesTheRest)
{
    const LoadCase &c = GetParam();
    Bench bench;
    // A heading line without rows is enough here: Load is given the column names, and the row to
    // render is made up below.
    std::string csv = "name,photo,n\n";
    std::string front = bench.Design(c.svg);
    Design design;
    std::vector<Problem> problems;
    bool ok = design.Load(front, "", bench.Data(csv), Columns(csv), problems);
    if (c.problem.empty()) {
        ASSERT_TRUE(ok) << JoinMessages(problems);
        Row row{1, 2, {"Ann", "", "1"}};
        Card card;
        std::string error;
        ASSERT_TRUE(design.Render(row, card, error)) << error;
        EXPECT_EQ(card.front.width, c.width);
        EXPECT_EQ(card.front.height, c.height);
        // Three bytes per pixel with no padding between lines: 1016 * 648 * 3 = 1975104. The other
        // pixel arithmetic in these tests relies on this layout.
        EXPECT_EQ(card.front.rgb.size(), std::size_t(c.width) * c.height * 3);
    } else {
        EXPECT_FALSE(ok);
        ASSERT_FALSE(problems.empty());
        EXPECT_NE(JoinMessages(problems).find(c.problem), std::string::npos)
            << JoinMessages(problems);
        // Row 0 marks a fault of the design itself. Rows of the table count from 1, so the two
        // cannot be mixed up.
        EXPECT_EQ(problems[0].row, 0u);
    }
}

const std::string kBody = "<text x=\"10\" y=\"50\">{{name}}</text></svg>";

INSTANTIATE_TEST_SUITE_P(
    Table, DesignLoad,
    testing::Values(
        LoadCase{"Millimetres", kCardOpen + kBody, ""},
        LoadCase{"Inches",
                 "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"3.37in\" "
                 "height=\"2.125in\">" +
                     kBody,
                 ""},
        LoadCase{"Pixels",
                 "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"323.5\" "
                 "height=\"204.1\">" +
                     kBody,
                 ""},
        LoadCase{"Points",
                 "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"242.6pt\" "
                 "height=\"153.1pt\">" +
                     kBody,
                 ""},
        LoadCase{"Centimetres",
                 "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"8.6cm\" "
                 "height=\"5.4cm\">" +
                     kBody,
                 ""},
        LoadCase{"PrinterDots",
                 "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1016\" "
                 "height=\"648\">" +
                     kBody,
                 ""},
        LoadCase{"PrinterDotsPortrait",
                 "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"638px\" "
                 "height=\"1011px\">" +
                     kBody,
                 "", 648, 1016},
        LoadCase{"ViewBoxOnly",
                 "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 856 540\">" + kBody, ""},
        LoadCase{"Portrait",
                 "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"54mm\" height=\"85.6mm\">" +
                     kBody,
                 "", 648, 1016},
        LoadCase{"WithinHalfMillimetre",
                 "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"86mm\" height=\"53.6mm\">" +
                     kBody,
                 ""},
        LoadCase{"TooWide",
                 "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"86.2mm\" height=\"54mm\">" +
                     kBody,
                 "the design is 86.2 x 54.0 mm; a card is 85.6 x 54 mm"},
        LoadCase{"PixelsNearTheDotsButOff",
                 "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1016\" "
                 "height=\"700\">" +
                     kBody,
                 "a card is 85.6 x 54 mm"},
        LoadCase{"A4",
                 "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"210mm\" height=\"297mm\">" +
                     kBody,
                 "a card is 85.6 x 54 mm"},
        LoadCase{"SquareViewBox",
                 "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 100 100\">" + kBody,
                 "the design is 85.6 x 85.6 mm"},
        LoadCase{"NoSize", "<svg xmlns=\"http://www.w3.org/2000/svg\">" + kBody, "gives no size"},
        LoadCase{"NotSvg", "this is no SVG {{name}}", "not an SVG librsvg can read"},
        LoadCase{"UnknownColumn", kCardOpen + std::string("<text>{{nmae}}</text></svg>"),
                 "card.svg:1: {{nmae}} names no column of the table"},
        LoadCase{"Unclosed", kCardOpen + std::string("\n<text>{{name</text></svg>"),
                 "card.svg:2: a placeholder is not closed with }}"},
        LoadCase{"InComment", kCardOpen + std::string("<!-- {{name}} --></svg>"),
                 "a placeholder in a comment is not allowed"},
        LoadCase{"InCdata", kCardOpen + std::string("<text><![CDATA[{{name}}]]></text></svg>"),
                 "a placeholder in a CDATA section is not allowed"},
        LoadCase{"InStyle", kCardOpen + std::string("<style>text{fill:{{name}}}</style></svg>"),
                 "a placeholder inside <style> is not allowed"},
        LoadCase{"InElementName", kCardOpen + std::string("<{{name}}/></svg>"),
                 "a placeholder in an element's name is not allowed"},
        LoadCase{"PartOfHref",
                 kCardOpen +
                     std::string("<image width=\"9\" height=\"9\" href=\"pics/{{photo}}\"/></svg>"),
                 "a placeholder must be the whole href of an <image>"},
        LoadCase{"HrefOfUse", kCardOpen + std::string("<use href=\"{{photo}}\"/></svg>"),
                 "a placeholder must be the whole href of an <image>"},
        LoadCase{"BarcodeInText", kCardOpen + std::string("<text>{{qr:n}}</text></svg>"),
                 "{{qr:n}} must be the whole href of an <image>"},
        LoadCase{
            "UnknownBarcode",
            kCardOpen +
                std::string("<image width=\"9\" height=\"9\" href=\"{{barcode:ean13:n}}\"/></svg>"),
            "the barcodes are {{barcode:code128:COLUMN}}"},
        LoadCase{"BarcodeWithoutSize", kCardOpen + std::string("<image href=\"{{qr:n}}\"/></svg>"),
                 "needs a width and a height"},
        LoadCase{"SizeFromTable",
                 "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{{n}}\" height=\"54mm\"></svg>",
                 "the card's size cannot come from the table"}),
    [](const testing::TestParamInfo<LoadCase> &info) { return std::string(info.param.name); });

/* ---- Values put in ---- */

/* A value, and how it must stand in the document. */
struct EscapeCase {
    const char *name;
    std::string value;
    // Compared byte for byte with what Document writes, so this fixes the exact entity used,
    // &quot; and &apos; included, and not just any form that XML would accept.
    std::string escaped;
};

class Escaping : public testing::TestWithParam<EscapeCase>
{
};

/* The design with {{name}} in text and in an attribute, filled with the
 * value, must be the same document, and draw the same picture, as the
 * design with the escaped text written in by hand. */
TEST_P(Escaping, PrintsAsWrittenAndChangesNothingElse)
{
    const EscapeCase &c = GetParam();
    // The document is cut into three pieces so that the placeholder version and the handwritten
    // one share every byte except the two values: one in the aria-label attribute, one in the
    // text.
    const std::string before = std::string(kCardOpen) +
                               "<rect width=\"856\" height=\"540\" fill=\"#fff\"/>"
                               "<g aria-label=\"card of ";
    const std::string middle = "\"><text x=\"20\" y=\"200\" font-family=\"DejaVu Sans\" "
                               "font-size=\"60\">";
    const std::string after = "</text><rect x=\"20\" y=\"300\" width=\"100\" height=\"100\" "
                              "fill=\"#00f\"/></g></svg>";
    Bench bench;
    std::string csv = "name\n";
    std::string withPlaceholders = bench.Design(before + "{{name}}" + middle + "{{name}}" + after);
    std::string literal = before + c.escaped + middle + c.escaped + after;
    // withPlaceholders is the path of the first design, still to be loaded, so this one goes into
    // a separate file.
    std::string literalPath = bench.Design(literal, "literal.svg");
    std::string data = bench.Data(csv);

    Design design, fixed;
    std::vector<Problem> problems;
    ASSERT_TRUE(design.Load(withPlaceholders, "", data, Columns(csv), problems))
        << JoinMessages(problems);
    ASSERT_TRUE(fixed.Load(literalPath, "", data, Columns(csv), problems))
        << JoinMessages(problems);
    Row row{1, 2, {c.value}};
    std::string svg, error;
    ASSERT_TRUE(design.Document(row, false, svg, error)) << error;
    EXPECT_EQ(svg, literal);

    Card card, reference;
    ASSERT_TRUE(design.Render(row, card, error)) << error;
    // The handwritten design holds no placeholder, so the value in this row does not reach the
    // picture.
    ASSERT_TRUE(fixed.Render(Row{1, 2, {""}}, reference, error)) << error;
    // Compared with == inside EXPECT_TRUE so that a failure does not print the pixel vectors.
    EXPECT_TRUE(card.front.rgb == reference.front.rgb);
    /* The blue square after the text is still drawn: the value closed nothing. */
    std::size_t at = (std::size_t(350 * 648 / 540) * 1016 + 70 * 1016 / 856) * 3;
    EXPECT_EQ(card.front.rgb[at + 2], 255);
    EXPECT_LT(card.front.rgb[at], 10);
}

// EntityLookalike shows that a value is never taken as already escaped: its first ampersand is
// escaped again. In LineBreaks a CR LF pair becomes one space, not two. The UTF-8 letters are
// given as bytes and must pass through unchanged.
INSTANTIATE_TEST_SUITE_P(
    Table, Escaping,
    testing::Values(EscapeCase{"LessThan", "A < B", "A &lt; B"},
                    EscapeCase{"Ampersand", "Tom & Jerry", "Tom &amp; Jerry"},
                    EscapeCase{"EntityLookalike", "&amp;lt;", "&amp;amp;lt;"},
                    EscapeCase{"DoubleQuotes", "say \"hi\"", "say &quot;hi&quot;"},
                    EscapeCase{"Apostrophe", "O'Neil", "O&apos;Neil"},
                    EscapeCase{
                        "SvgMarkup", "<tspan fill=\"red\">X</tspan></text><rect width=\"856\"/>",
                        "&lt;tspan fill=&quot;red&quot;&gt;X&lt;/tspan&gt;&lt;/text&gt;&lt;rect "
                        "width=&quot;856&quot;/&gt;"},
                    EscapeCase{"CdataEnd", "]]> --> <!--", "]]&gt; --&gt; &lt;!--"},
                    EscapeCase{"LineBreaks", "one\ntwo\r\nthree", "one two three"},
                    EscapeCase{"Utf8", "Zo\xC3\xAB \xC3\x85ngstr\xC3\xB6m",
                               "Zo\xC3\xAB \xC3\x85ngstr\xC3\xB6m"}),
    [](const testing::TestParamInfo<EscapeCase> &info) { return std::string(info.param.name); });

/* Values that cannot go in are the row's problems, with their column. */
TEST(Values, RowProblemsNameTheColumn)
{
    Bench bench;
    std::string csv = "name,colour\n";
    std::string front =
        bench.Design(std::string(kCardOpen) + "<text fill=\"{{colour}}\">{{name}}</text></svg>");
    Design design;
    std::vector<Problem> problems;
    ASSERT_TRUE(design.Load(front, "", bench.Data(csv), Columns(csv), problems));
    struct {
        Row row;
        // An empty message marks a row that must pass. The last case shows that neither capitals
        // nor spaces between the letters hide a url( from the check.
        std::string column, message;
    } cases[] = {
        {{1, 2, {"Ann", "red"}}, "", ""},
        {{2, 3, {"A\x01nn", "red"}},
         "name",
         "holds a control character, which a design cannot show"},
        {{3, 4, {"Ann", "url(evil.svg#x)"}},
         "colour",
         "holds url(...), which a value from the table may not put in a design"},
        {{4, 5, {"Ann", "U R L ( x )"}},
         "colour",
         "holds url(...), which a value from the table may not put in a design"},
    };
    for (const auto &c : cases) {
        // Emptied for each case, so that the size and problems[0] below speak of this row alone.
        problems.clear();
        EXPECT_EQ(design.CheckRow(c.row, problems), c.message.empty()) << c.row.number;
        if (c.message.empty()) continue;
        ASSERT_EQ(problems.size(), 1u);
        EXPECT_EQ(problems[0].row, c.row.number);
        EXPECT_EQ(problems[0].line, c.row.line);
        EXPECT_EQ(problems[0].column, c.column);
        EXPECT_EQ(problems[0].message, c.message);
        Card card;
        std::string error;
        EXPECT_FALSE(design.Render(c.row, card, error));
        // Render reports the same fault as CheckRow, but as one string with the column in front,
        // for example: column "name": holds a control character, which a design cannot show.
        EXPECT_EQ(error, "column \"" + c.column + "\": " + c.message);
    }
}

/* ---- Pictures and symbols ---- */

bool ReadPng(const std::string &path, SideImage &image)
{
    // Cairo returns a surface object even when the file is missing or damaged, never null. So the
    // status has to be asked, and the failed surface destroyed as well.
    cairo_surface_t *s = cairo_image_surface_create_from_png(path.c_str());
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return false;
    }
    image.width = cairo_image_surface_get_width(s);
    image.height = cairo_image_surface_get_height(s);
    image.rgb.resize(std::size_t(image.width) * image.height * 3);
    const unsigned char *data = cairo_image_surface_get_data(s);
    // Lines are found by the stride, in bytes, because cairo may pad them; width * 4 is not sure
    // to be the distance between two lines.
    int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            // Each pixel is one 32-bit number in the machine's byte order, with red in bits 16 to
            // 23 and blue lowest. Storing a shifted value in a byte keeps its low eight bits:
            // 0xFF112233 gives 0x11, 0x22, 0x33. The top byte is dropped, so transparency is not
            // taken into account.
            std::uint32_t p =
                reinterpret_cast<const std::uint32_t *>(data + std::size_t(y) * stride)[x];
            unsigned char *o = &image.rgb[(std::size_t(y) * image.width + x) * 3];
            o[0] = p >> 16;
            o[1] = p >> 8;
            o[2] = p;
        }
    cairo_surface_destroy(s);
    return true;
}

// The reverse of ReadPng: packs the three bytes of a pixel into cairo's 32-bit form. The RGB24
// format has no alpha, so a picture written here and read back gives the same bytes.
bool WritePng(const std::string &path, const SideImage &image)
{
    cairo_surface_t *s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, image.width, image.height);
    unsigned char *data = cairo_image_surface_get_data(s);
    int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const unsigned char *i = &image.rgb[(std::size_t(y) * image.width + x) * 3];
            reinterpret_cast<std::uint32_t *>(data + std::size_t(y) * stride)[x] =
                0xFF000000u | i[0] << 16 | i[1] << 8 | i[2];
        }
    // The pixels were written behind cairo's back; it must be told before it uses the surface
    // again, or it may work from stale contents.
    cairo_surface_mark_dirty(s);
    bool ok = cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(s);
    return ok;
}

// Opens the sample once, on the first call, and hands the same source to all tests that ask for
// it. They therefore share its reading position, and a test that changes the source changes it for
// those that follow.
CardSource &SampleSource()
{
    static CardSource source;
    static bool opened = [] {
        RunInputs in;
        in.front = kSamples + "/front.svg";
        in.back = kSamples + "/back.svg";
        in.data = kSamples + "/people.csv";
        // Track 1 takes the holder and track 2 the number; track 3 gets no template, which the
        // track tests count on.
        in.trackTemplates = {{1, "{{holder}}"}, {2, "{{number}}"}};
        std::vector<Problem> problems;
        bool ok = source.Open(in, problems);
        EXPECT_TRUE(ok) << JoinMessages(problems);
        return ok;
    }();
    // The result of the one opening is kept, so if it failed, every later call fails its test here
    // too, though the messages were shown only the first time.
    EXPECT_TRUE(opened);
    return source;
}

// Finds a row by its number, reading from the top each time. This moves the shared source's
// position, so it must not be called in the middle of another walk over the rows or while other
// threads use the source.
Row SampleRow(std::size_t number)
{
    CardSource &source = SampleSource();
    std::string error;
    EXPECT_TRUE(source.Rewind(error)) << error;
    Row row;
    while (source.NextRow(row, error))
        if (row.number == number) return row;
    // Reached when the rows run out or reading fails. The test is marked as failed but goes on,
    // with a row that is not the one asked for.
    ADD_FAILURE() << "no row " << number << ": " << error;
    return row;
}

/* The picture the sample's front shows for row 1 is the file's, embedded:
 * the document holds its bytes, not its path. */
TEST(Pictures, EmbeddedNotReferenced)
{
    Bench bench;
    std::string csv = "photo,n\n";
    std::string png = tovtest::readFile(kSamples + "/photos/p01.png");
    tovtest::writeFile(bench.dir + "/face.png", png);
    std::string front =
        bench.Design(std::string(kCardOpen) +
                     "<image width=\"100\" height=\"100\" href=\"{{photo}}\"/>"
                     "<image width=\"300\" height=\"80\" href=\"{{barcode:code128:n}}\"/>"
                     "<image width=\"120\" height=\"120\" href=\"{{qr:n}}\"/></svg>");
    Design design;
    std::vector<Problem> problems;
    ASSERT_TRUE(design.Load(front, "", bench.Data(csv), Columns(csv), problems));
    std::string svg, error;
    ASSERT_TRUE(design.Document(Row{1, 2, {"face.png", "12345"}}, false, svg, error)) << error;
    // Neither the file's name nor, below, the barcode's value may stand in the document as plain
    // text: what the placeholders name is replaced by data.
    EXPECT_EQ(svg.find("face.png"), std::string::npos);
    EXPECT_NE(svg.find("href=\"data:image/png;base64,iVBORw0KGgo"), std::string::npos);
    EXPECT_EQ(svg.find("12345"), std::string::npos);
    std::size_t first = svg.find("href=\"data:image/svg+xml;base64,");
    ASSERT_NE(first, std::string::npos);
    // Searching on from first + 1 finds a second embedded SVG, so the Code 128 and the QR symbol
    // both went in as drawings of their own.
    EXPECT_NE(svg.find("href=\"data:image/svg+xml;base64,", first + 1), std::string::npos);
}

/* A picture that was good at the check and is damaged by the time its card
 * renders fails the card: it never prints as an empty box. */
TEST(Pictures, DamagedSinceTheCheckFailsTheCard)
{
    Bench bench;
    std::string csv = "photo\nface.png\n";
    std::string png = tovtest::readFile(kSamples + "/photos/p01.png");
    tovtest::writeFile(bench.dir + "/face.png", png);
    std::string front = bench.Design(
        std::string(kCardOpen) + "<image width=\"100\" height=\"100\" href=\"{{photo}}\"/></svg>");
    Design design;
    std::vector<Problem> problems;
    ASSERT_TRUE(design.Load(front, "", bench.Data(csv), Columns(csv), problems));
    const Row row{1, 2, {"face.png"}};
    ASSERT_TRUE(design.CheckRow(row, problems)) << JoinMessages(problems);
    Card card;
    std::string error;
    // The undamaged picture renders first, so the failure below can only come from the change to
    // the file. It also means that a picture kept from this first rendering would not pass the
    // test.
    ASSERT_TRUE(design.Render(row, card, error)) << error;

    // The first half keeps the beginning of the PNG, so the file still starts like a picture and
    // only its missing end shows the damage.
    tovtest::writeFile(bench.dir + "/face.png", png.substr(0, png.size() / 2));
    Card later;
    EXPECT_FALSE(design.Render(row, later, error));
    EXPECT_NE(error.find("face.png"), std::string::npos) << error;
}

/* A Code 128 fills its box with bars: columns alike from top to bottom,
 * dark and light across. */
TEST(Symbols, BarcodeDrawsBarsAcrossItsBox)
{
    Row row = SampleRow(1);
    Card card;
    std::string error;
    ASSERT_TRUE(SampleSource().MakeCard(row, card, error)) << error;
    /* The sample's barcode: x 270 to 820, y 380 to 500 of 856 x 540. */
    const SideImage &f = card.front;
    // Looks at the red byte alone, which is enough to tell black bars from a white ground.
    auto dark = [&](int x, int y) { return f.rgb[(std::size_t(y) * f.width + x) * 3] < 128; };
    // Two lines well inside the box: 400 * 648 / 540 = 480 and 480 * 648 / 540 = 576. The
    // multiplication has to come first, as 648 / 540 is 1 in whole numbers.
    int y1 = 400 * 648 / 540, y2 = 480 * 648 / 540;
    int changes = 0, differing = 0;
    // Runs over dots 332 to 960, ten design units inside the box on either side, so that its edges
    // do not count as bars. Looking at x + 1 stays within the card.
    for (int x = 280 * 1016 / 856; x < 810 * 1016 / 856; ++x) {
        changes += dark(x, y1) != dark(x + 1, y1);
        differing += dark(x, y1) != dark(x, y2);
    }
    // A Code 128 character has three bars and three spaces, so about six changes; more than 40
    // needs about seven characters. A box that is empty or filled solid would give none.
    EXPECT_GT(changes, 40);
    EXPECT_EQ(differing, 0);
}

/* ---- The sample card against its reference ---- */

/* How far two pictures are apart: mean absolute difference per channel,
 * and the share of pixels with a channel off by more than 64. */
void Compare(const SideImage &got, const SideImage &want, double &mean, double &farShare)
{
    // A fatal failure here leaves only this function: mean and farShare stay unwritten and the
    // caller runs on. Callers therefore set both to 0 beforehand.
    ASSERT_EQ(got.width, want.width);
    ASSERT_EQ(got.height, want.height);
    double sum = 0;
    std::size_t far = 0, pixels = std::size_t(got.width) * got.height;
    for (std::size_t i = 0; i < pixels; ++i) {
        int most = 0;
        for (int c = 0; c < 3; ++c) {
            int d = std::abs(int(got.rgb[i * 3 + c]) - int(want.rgb[i * 3 + c]));
            sum += d;
            most = std::max(most, d);
        }
        // A pixel counts once, by its worst channel. If green alone is off by 70, the sum grows by
        // 70 and far by 1.
        far += most > 64;
    }
    mean = sum / (pixels * 3.0);
    farShare = double(far) / pixels;
}

TEST(Reference, SampleRowOneMatches)
{
    Row row = SampleRow(1);
    Card card;
    std::string error;
    ASSERT_TRUE(SampleSource().MakeCard(row, card, error)) << error;
    // The back is optional in a Card, and it is dereferenced below both when writing and when
    // comparing.
    ASSERT_TRUE(card.back);
    const std::string dir = kSource + "/tests/batch/reference";
    // Only whether the variable is set counts, not its value: with 0 the pictures are overwritten
    // just the same. The test then ends as skipped, since nothing was compared.
    if (std::getenv("TOVBATCH_WRITE_REFERENCE")) {
        ASSERT_TRUE(WritePng(dir + "/sample-row1-front.png", card.front));
        ASSERT_TRUE(WritePng(dir + "/sample-row1-back.png", *card.back));
        GTEST_SKIP() << "reference pictures written in " << dir;
    }
    // Holds pointers, so the images are not copied. The first pair spells out its type because the
    // list's element type cannot be deduced from bare braces.
    for (const auto &[name, side] :
         {std::pair<const char *, const SideImage *>{"front", &card.front},
          {"back", &*card.back}}) {
        SideImage want;
        ASSERT_TRUE(ReadPng(dir + "/sample-row1-" + name + ".png", want)) << name;
        double mean = 0, farShare = 0;
        Compare(*side, want, mean, farShare);
        /* Text drawn by another FreeType or librsvg moves a little: allow
         * that, but not a missing or moved element. */
        EXPECT_LE(mean, 1.5) << name;
        // Of the card's 658368 pixels at most 3291 may be far off. A black square of 100 x 100
        // dots missing from a white ground would be 10000 pixels, a share of 0.015, and raise the
        // mean to about 3.9, so it fails both limits.
        EXPECT_LE(farShare, 0.005) << name;
    }
}

/* The comparison sees a wrong card: the next row's is off the reference. */
TEST(Reference, AnotherRowDoesNotMatch)
{
    Row row = SampleRow(2);
    Card card;
    std::string error;
    ASSERT_TRUE(SampleSource().MakeCard(row, card, error)) << error;
    SideImage want;
    ASSERT_TRUE(ReadPng(kSource + "/tests/batch/reference/sample-row1-front.png", want));
    double mean = 0, farShare = 0;
    Compare(card.front, want, mean, farShare);
    // The same limit as in the test above, from the other side: if it were raised so far that
    // another person's card passed, this test would fail.
    EXPECT_GT(farShare, 0.005);
}

/* ---- Threads ---- */

/* Cards rendered by several threads at once are the cards one thread renders. */
TEST(Threads, RenderTogetherAlike)
{
    CardSource &source = SampleSource();
    std::vector<Row> rows;
    // The rows are fetched before any thread starts, because SampleRow rewinds the shared source.
    // The threads then have only MakeCard in common.
    for (std::size_t n = 1; n <= 4; ++n)
        rows.push_back(SampleRow(n));
    // Twice as many cards as rows, so each row is made by two threads: cards 1 and 5 both come
    // from rows[1]. The vectors get their full size now and must not grow while threads write into
    // them.
    std::vector<Card> alone(rows.size()), together(rows.size() * 2);
    std::string error;
    for (std::size_t i = 0; i < rows.size(); ++i)
        ASSERT_TRUE(source.MakeCard(rows[i], alone[i], error)) << error;
    std::vector<std::thread> threads;
    // Not a vector<bool>, which packs its flags into shared words: threads setting neighbouring
    // flags would then race. With int each thread has an element of its own.
    std::vector<int> ok(together.size(), 0);
    // The index is captured by value, as the loop goes on changing i while the thread runs; the
    // rest is captured by reference and outlives the threads.
    for (std::size_t i = 0; i < together.size(); ++i)
        threads.emplace_back([&, i] {
            // Every thread has its own error text; writing to the common error string would be a
            // race.
            std::string why;
            ok[i] = source.MakeCard(rows[i % rows.size()], together[i], why);
        });
    // All threads are joined before any result is read. No assertion stands between starting and
    // joining, since a fatal one would return early, and destroying a thread that is not joined
    // ends the program.
    for (std::thread &t : threads)
        t.join();
    for (std::size_t i = 0; i < together.size(); ++i) {
        // Stops before back is dereferenced for a card that was not made.
        ASSERT_TRUE(ok[i]);
        const Card &a = alone[i % rows.size()];
        EXPECT_TRUE(together[i].front.rgb == a.front.rgb) << i;
        EXPECT_TRUE(together[i].back->rgb == a.back->rgb) << i;
        EXPECT_EQ(together[i].tracks[1], a.tracks[1]);
    }
}

/* ---- Cards' tracks and the run's fingerprint ---- */

TEST(Cards, TracksFilledAndFormatsChosen)
{
    CardSource &source = SampleSource();
    Card card;
    std::string error;
    ASSERT_TRUE(source.MakeCard(SampleRow(3), card, error)) << error;
    EXPECT_EQ(card.row, 3u);
    EXPECT_EQ(card.line, 5u);
    EXPECT_EQ(card.tracks[0], "ONEIL/BOB");
    EXPECT_EQ(card.tracks[1], "1000003");
    // tracks[2] is track 3, which has no template: it holds no value at all, as opposed to an
    // empty text.
    EXPECT_FALSE(card.tracks[2]);
    // Wipe must leave the tracks without a value, not merely with their text blanked.
    card.Wipe();
    for (const auto &track : card.tracks)
        EXPECT_FALSE(track);

    EXPECT_EQ(source.Format(1), TrackFormat::Iso1);
    EXPECT_EQ(source.Format(3), TrackFormat::Iso3);
    RunInputs in;
    in.front = kSamples + "/front.svg";
    in.data = kSamples + "/people.csv";
    in.trackTemplates = {{3, "{{number}}"}};
    // The array counts from 0, so this is track 1, while trackTemplates, Format and
    // SetDefaultFormat count tracks from 1.
    in.trackFormats[0] = TrackFormat::Iso2;
    CardSource other;
    std::vector<Problem> problems;
    ASSERT_TRUE(other.Open(in, problems)) << JoinMessages(problems);
    other.SetDefaultFormat(1, TrackFormat::Iso3); /* the command line's wins */
    // The inputs name no format for track 3, so here the default does take effect. Track 2 is
    // given neither and keeps Iso2.
    other.SetDefaultFormat(3, TrackFormat::Iso1);
    EXPECT_EQ(other.Format(1), TrackFormat::Iso2);
    EXPECT_EQ(other.Format(2), TrackFormat::Iso2);
    EXPECT_EQ(other.Format(3), TrackFormat::Iso1);
    std::size_t bad = 0;
    // CheckAll hands each problem to the callback, adds up the bad rows in bad and returns how
    // many rows it went through, here 12. The problems are kept only to explain a failure.
    std::vector<Problem> found;
    /* Row 5's number fits ISO1 too; the holder "NUNEZ/MARIA JOSE" is not on a track here. */
    EXPECT_EQ(other.CheckAll([&](const Problem &p) { found.push_back(p); }, bad), 12u);
    EXPECT_EQ(bad, 0u) << JoinMessages(found);
    EXPECT_NE(other.Fingerprint(), source.Fingerprint());
    EXPECT_EQ(source.Fingerprint().size(), 64u);
}

TEST(Cards, FingerprintFollowsEveryInput)
{
    Bench bench;
    std::string front = bench.Design(std::string(kCardOpen) + "<text>{{n}}</text></svg>");
    std::string data = bench.Data("n\n1\n");
    // Opens a fresh source on the same two paths each time, so the fingerprint comes from the
    // files as they are at that moment and from the track templates passed in.
    auto print = [&](const std::vector<std::pair<int, std::string>> &tracks) {
        RunInputs in;
        in.front = front;
        in.data = data;
        in.trackTemplates = tracks;
        CardSource source;
        std::vector<Problem> problems;
        EXPECT_TRUE(source.Open(in, problems)) << JoinMessages(problems);
        return source.Fingerprint();
    };
    std::string first = print({{2, "{{n}}"}});
    // The same inputs opened again must give the same fingerprint, so nothing that differs from
    // run to run may go into it.
    EXPECT_EQ(print({{2, "{{n}}"}}), first);
    EXPECT_NE(print({{2, "{{n}}0"}}), first);
    // The same template on another track: the track's number counts, not just the text.
    EXPECT_NE(print({{3, "{{n}}"}}), first);
    // The new table has the same path and the same length, so only its contents can make the
    // difference.
    tovtest::writeFile(data, "n\n2\n");
    EXPECT_NE(print({{2, "{{n}}"}}), first);
    // Putting the old contents back brings the old fingerprint back, although the file has been
    // written twice since: its time of change plays no part.
    tovtest::writeFile(data, "n\n1\n");
    EXPECT_EQ(print({{2, "{{n}}"}}), first);
    // One added space in the design is enough, even though the placeholder and the table stay the
    // same.
    tovtest::writeFile(front, std::string(kCardOpen) + "<text> {{n}}</text></svg>");
    EXPECT_NE(print({{2, "{{n}}"}}), first);
    EXPECT_EQ(FileSha256(bench.dir + "/none"), "");
}

} // namespace
