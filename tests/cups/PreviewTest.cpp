/*
 * PreviewTest.cpp - tovira-preview: the stream reader's framing checks, the
 * panel decoding, the card side pictures, the PNG files and the program's
 * command line.
 */

#include "TovPicture.h"
#include "TovStream.h"
#include <TovCard.h>
#include <TovCommands.h>
#include "TovTestSupport.h"

#include <gtest/gtest.h>
#include <png.h>

#include <filesystem>
#include <functional>
#include <utility>
#include <string>
#include <vector>

namespace
{

using Bytes = std::string;

/*
 * 'PackValues()' - Reference packer: the values as one bit stream, most
 * significant bit first, bits per value.
 */

Bytes PackValues(const std::vector<unsigned> &values, int bits)
{
    // Rounds the bit count up to whole bytes: 658368 dots of 5 bits are 3291840 bits, so 411480
    // bytes. The buffer starts at zero, so bits left over in a last partial byte stay 0.
    Bytes out((values.size() * static_cast<std::size_t>(bits) + 7) / 8, '\0');
    // The bit position runs on from value to value and is not reset, so a value may straddle two
    // bytes: the second 5-bit value takes the last three bits of byte 0 and the first two of byte
    // 1.
    std::size_t bit = 0;
    // Bits of a value above the given width are dropped without notice, so callers must keep each
    // value below 2 to the power of bits.
    for (unsigned v : values)
        for (int i = bits - 1; i >= 0; i--, bit++)
            if ((v >> i) & 1u) out[bit / 8] = static_cast<char>(out[bit / 8] | (0x80 >> (bit % 8)));
    return out;
}

/*
 * 'Panel()' - A whole panel block of a letter and level count whose dots are
 * value(d), packed as the printer expects.
 */

Bytes Panel(char letter, int levels, const std::function<unsigned(std::size_t)> &value)
{
    // Any level count other than 2, 32 or 64 is packed as 128 levels, and the choice of header
    // below falls back the same way; the two must stay in step.
    const int bits = levels == 2 ? 1 : levels == 32 ? 5 : levels == 64 ? 6 : 7;
    std::vector<unsigned> values(kPlaneSize);
    // Dot indexes run along the rows of 648 dots, so d is row * 648 + column.
    for (std::size_t d = 0; d < kPlaneSize; d++)
        values[d] = value(d);
    // The two-level headers differ by letter, while y, m and c share one header for each depth.
    // The header is a copy, so writing the letter into it leaves the constant alone.
    Bytes header = levels == 2    ? (letter == 'k' ? kPanelBlack : kPanelOverlay)
                   : levels == 32 ? kPanelColor32
                   : levels == 64 ? kPanelColor64
                                  : kPanelColor128;
    header[kPanelLetterOffset] = letter;
    return header + PackValues(values, bits) + "\r";
}

/* A panel whose dots are all value. */
Bytes Panel(char letter, int levels, unsigned value = 0)
{
    // The lambda ignores the dot index and hands the same value to the overload above, so both
    // kinds of panel are packed by one path.
    return Panel(letter, levels, [value](std::size_t) { return value; });
}

const Bytes kFiller(kJobFillerSize, '\0');

Stream Parse(const Bytes &bytes)
{
    // The length is passed along with the pointer because the streams hold zero bytes, which would
    // end a C string early. The items found refer to their bytes by offset, so picture and listing
    // calls need the same bytes again.
    return ParseStream(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size());
}

const std::uint8_t *Data(const Bytes &bytes)
{
    // The pointer belongs to the string: it is good while the string lives unchanged, so the tests
    // keep the job in a named variable.
    return reinterpret_cast<const std::uint8_t *>(bytes.data());
}

/* A whole two-sided job as the filter writes it, panels of every kind. */
struct TwoSidedJob : ::testing::Test {
    // Four commands, which become items 0 to 3 of the parsed stream. The members are initialized
    // in the order of their declaration, so job must stay below the three parts it joins.
    Bytes setup = Bytes("\033Pmc;l\r\033Pmt;1;ISO1\r\033Pmd;1;210 BPI\r") + "\033Pr;ymcko\r";
    // Yellow, black and overlay are at their highest value, magenta and cyan are empty. The
    // picture test relies on this mix to tell the effect of one panel from another.
    Bytes front =
        Panel('y', 32, 31) + Panel('m', 32) + Panel('c', 32) + Panel('k', 2, 1) + Panel('o', 2, 1);
    // A different depth from the front and no black panel, so one stream covers sides that differ
    // in both. Cyan at 63 is the full value of 64 levels; the overlay is present but empty.
    Bytes back = Panel('y', 64) + Panel('m', 64) + Panel('c', 64, 63) + Panel('o', 2);
    Bytes job =
        setup + "\033Ss\r\033Sr\r\033Dm;2;123\r" + front + "\033Sv\r" + back + "\033Se\r" + kFiller;
};

TEST_F(TwoSidedJob, EveryElementIsFoundWithItsOffsetAndTheSidesWithTheirPanels)
{
    const Stream s = Parse(job);
    ASSERT_TRUE(s.ok) << s.error << " at " << s.errorOffset;
    // The terms follow the stream: setup commands, then Ss, Sr and Dm, the front panels, Sv, the
    // back panels, Se and the filler. That is 19 items, with the front panels at 7 to 11 and the
    // back panels at 13 to 16.
    ASSERT_EQ(s.items.size(), 4u + 3u + 5u + 1u + 4u + 1u + 1u);
    EXPECT_EQ(s.items[0].name, "Pmc");
    EXPECT_EQ(s.items[3].name, "Pr");
    EXPECT_EQ(s.items[6].name, "Dm");
    const StreamItem &yellow = s.items[7];
    EXPECT_EQ(yellow.kind, StreamKind::Panel);
    // Ss and Sr take 4 bytes each, ESC and CR included, and the Dm command takes 10, so the first
    // panel starts 18 bytes after the setup.
    EXPECT_EQ(yellow.offset, setup.size() + 8 + 10);
    EXPECT_EQ(yellow.letter, 'y');
    EXPECT_EQ(yellow.levels, 32);
    EXPECT_EQ(yellow.size, 411490u);
    // The header ESC Db;y;32; is 9 bytes long. With 411480 packed bytes and the closing CR it
    // gives the block size of 411490.
    EXPECT_EQ(yellow.dataOffset, yellow.offset + 9);
    EXPECT_EQ(s.items.back().kind, StreamKind::Filler);
    EXPECT_EQ(s.items.back().offset, job.size() - kJobFillerSize);

    ASSERT_EQ(s.sides.size(), 2u);
    EXPECT_EQ(s.sides[0].card, 1);
    EXPECT_FALSE(s.sides[0].back);
    EXPECT_EQ(s.sides[0].ribbon, "ymcko");
    // These are indexes into the items, not byte offsets. Item 12 is the Sv command between the
    // sides, which is why the back starts at 13.
    EXPECT_EQ(s.sides[0].panels, (std::vector<std::size_t>{7, 8, 9, 10, 11}));
    EXPECT_EQ(s.sides[1].card, 1);
    EXPECT_TRUE(s.sides[1].back);
    EXPECT_EQ(s.sides[1].panels, (std::vector<std::size_t>{13, 14, 15, 16}));
}

TEST_F(TwoSidedJob, SidePicturesComposeThePanels)
{
    const Stream s = Parse(job);
    ASSERT_TRUE(s.ok);
    /* Front: yellow everywhere, black everywhere on top; overlay tints only on request. */
    const Picture plain = SidePicture(s, s.sides[0], Data(job), false, CardView::Landscape);
    ASSERT_EQ(plain.width, 1016);
    ASSERT_EQ(plain.height, 648);
    // Red is 0 although the cyan panel is empty, so this can only come from the black panel; blue
    // would be 0 from the full yellow alone.
    EXPECT_EQ(plain.pixels[0], 0);
    EXPECT_EQ(plain.pixels[2], 0);
    const Picture tinted = SidePicture(s, s.sides[0], Data(job), true, CardView::Landscape);
    // The same side with the overlay shown: its tint must lift blue off the 0 that black left
    // there.
    EXPECT_NE(tinted.pixels[2], 0);
    /* Back: cyan at 64 levels everywhere, no overlay: red taken away only. */
    const Picture back = SidePicture(s, s.sides[1], Data(job), true, CardView::Portrait);
    ASSERT_EQ(back.width, 648);
    EXPECT_EQ(back.pixels[0], 0);
    EXPECT_EQ(back.pixels[1], 255);
    EXPECT_EQ(back.pixels[2], 255);
}

TEST_F(TwoSidedJob, EveryCutOfTheStreamIsBrokenAtOrBeforeTheCut)
{
    /* Cuts inside the commands and at the edges of every element. */
    std::vector<std::size_t> cuts;
    // The range covers each cut in the setup, the 18 bytes of Ss, Sr and Dm, and the first 11
    // bytes of the yellow block, which take in its whole header.
    for (std::size_t n = 0; n < setup.size() + 30; n++)
        cuts.push_back(n);
    const Stream whole = Parse(job);
    // One cut keeps a single byte of the element, the other drops its last byte. The last cut of
    // all is one byte short of the job, so no complete stream gets into the list.
    for (const StreamItem &item : whole.items)
        for (std::size_t n : {item.offset + 1, item.offset + item.size - 1})
            cuts.push_back(n);
    for (std::size_t n : cuts) {
        const Stream s = Parse(job.substr(0, n));
        EXPECT_FALSE(s.ok) << "cut at " << n;
        // A fault may be reported at the start of the element that was cut, but not past the bytes
        // that were given.
        EXPECT_LE(s.errorOffset, n) << "cut at " << n;
        EXPECT_FALSE(s.error.empty());
    }
}

/* One broken stream: what it holds, where the fault is, what the message names. */
struct BrokenCase {
    // Becomes part of the test name, so it must be unique in the list and made of letters, digits
    // and underscores.
    const char *name;
    Bytes stream;
    std::size_t offset;
    // A part of the expected message, not the whole of it; the test searches for it.
    const char *message;
};

// Built once because three of the cases below cut the same 411490-byte block at different places
// near its end or start.
const Bytes kPanelY32 = Panel('y', 32);

class BrokenStream : public ::testing::TestWithParam<BrokenCase>
{
};

TEST_P(BrokenStream, IsReportedAtTheOffsetOfItsFault)
{
    const BrokenCase &c = GetParam();
    const Stream s = Parse(c.stream);
    EXPECT_FALSE(s.ok);
    EXPECT_EQ(s.errorOffset, c.offset) << s.error;
    EXPECT_NE(s.error.find(c.message), std::string::npos) << s.error;
}

// Offsets point at the byte at fault, or at the start of an element that is incomplete. In
// PanelOneByteShort the CR sits at 411488, one byte early, so the fault is at 411489, where the
// filler's first zero stands in its place. ByteInFiller has 4 command bytes and 10 zeros before
// the bad byte, so 14. ZeroInArguments gives its length of 8 explicitly, since the string would
// otherwise end at the zero inside it.
INSTANTIATE_TEST_SUITE_P(
    Framing, BrokenStream,
    ::testing::Values(
        BrokenCase{"Empty", "", 0, "without the 64-byte end-of-job filler"},
        BrokenCase{"NoFiller", "\033Ss\r\033Sr\r", 8, "without the 64-byte end-of-job filler"},
        BrokenCase{"TextBeforeEsc", "%PDF-1.4", 0, "found 0x25"},
        BrokenCase{"UtilityPrefix", "\034\036\033Se\r" + kFiller, 0, "found 0x1C"},
        BrokenCase{"CommandWithoutCr", "\033Ss", 0, "not ended by CR"},
        BrokenCase{"ArgumentsWithoutCr", "\033Pr;ymcko", 0, "not ended by CR"},
        BrokenCase{"EscInArguments", "\033Pr;ym\033Ss\r" + kFiller, 6, "found 0x1B"},
        BrokenCase{"ZeroInArguments", Bytes("\033Pr;ym\0\r", 8) + kFiller, 6, "found 0x00"},
        BrokenCase{"NameOfOneLetter", "\033S\r" + kFiller, 1, "two to four letters"},
        BrokenCase{"NameOfFiveLetters", "\033Abcde\r" + kFiller, 1, "longer than four"},
        BrokenCase{"DigitAfterName", "\033Ss1\r" + kFiller, 3, "found 0x31"},
        BrokenCase{"UnknownPanelLetter", "\033Db;x;32;", 4, "unknown panel letter 0x78"},
        BrokenCase{"ColourPanelAtTwoLevels", "\033Db;y;2;", 6, "expected 32, 64 or 128"},
        BrokenCase{"BlackPanelAt32Levels", "\033Db;k;32;", 6, "expected 2"},
        BrokenCase{"LevelsWithLeadingZero", "\033Db;y;032;", 6, "leading zeros"},
        BrokenCase{"LevelsWithoutSemicolon", "\033Db;y;32\r", 8, "level count"},
        BrokenCase{"PanelCutShort", kPanelY32.substr(0, 1000), 0, "needs 411490 bytes"},
        BrokenCase{"PanelWithoutCr", kPanelY32.substr(0, 411489) + "X" + kFiller, 411489,
                   "does not end in CR"},
        BrokenCase{"PanelOneByteShort", kPanelY32.substr(0, 411488) + "\r" + kFiller, 411489,
                   "does not end in CR"},
        BrokenCase{"FillerCutShort", "\033Se\r" + Bytes(63, '\0'), 4, "cut short: 63"},
        BrokenCase{"ByteInFiller", "\033Se\r" + Bytes(10, '\0') + "\001" + Bytes(53, '\0'), 14,
                   "byte 0x01 inside"},
        BrokenCase{"BytesAfterFiller", "\033Se\r" + kFiller + "\033Se\r", 68, "after the"}),
    [](const ::testing::TestParamInfo<BrokenCase> &info) { return std::string(info.param.name); });

/* One panel depth: its block size and the bits of each dot. */
struct DepthCase {
    char letter;
    int levels;
    std::size_t blockSize; /* header, packed dots and CR */
    unsigned top;          /* the highest dot value */
};

class PanelDepth : public ::testing::TestWithParam<DepthCase>
{
};

TEST_P(PanelDepth, BlockSizeAndDotValuesRoundTrip)
{
    const DepthCase &c = GetParam();
    /* Dot values that differ from dot to dot, control bytes included in the data. */
    auto value = [&c](std::size_t d) {
        // The row number is added so that rows differ: at 32 levels dots 0 and 1 are 0 and 7, and
        // dot 648 is 25 instead of 24. At two levels the dots alternate and each row is the
        // inverse of the one before.
        return static_cast<unsigned>((d * 7 + d / 648) % (c.top + 1));
    };
    const Bytes job = Panel(c.letter, c.levels, value) + kFiller;
    const Stream s = Parse(job);
    ASSERT_TRUE(s.ok) << s.error;
    ASSERT_EQ(s.items.size(), 2u);
    EXPECT_EQ(s.items[0].size, c.blockSize);
    const std::vector<std::uint8_t> dots = DecodePanel(s.items[0], Data(job));
    ASSERT_EQ(dots.size(), kPlaneSize);
    // Mismatches are counted and checked once, so that a decoding fault gives one failure and not
    // up to 658368 of them.
    std::size_t wrong = 0;
    for (std::size_t d = 0; d < kPlaneSize; d++)
        wrong += dots[d] != value(d);
    EXPECT_EQ(wrong, 0u);
    const std::vector<std::uint8_t> ink = PanelInk(s.items[0], Data(job));
    // Ink is the dot value scaled to 0 to 255 and rounded to nearest by adding half the divisor:
    // value 7 of 31 gives (1785 + 15) / 31 = 58, where plain division would give 57. The highest
    // value gives 255.
    for (std::size_t d = 0; d < 64; d++)
        EXPECT_EQ(ink[d], (value(d) * 255 + c.top / 2) / c.top) << d;
}

INSTANTIATE_TEST_SUITE_P(
    Depths, PanelDepth,
    ::testing::Values(DepthCase{.letter = 'y', .levels = 32, .blockSize = 411490, .top = 31},
                      DepthCase{.letter = 'm', .levels = 64, .blockSize = 493786, .top = 63},
                      DepthCase{.letter = 'c', .levels = 128, .blockSize = 576083, .top = 127},
                      DepthCase{.letter = 'k', .levels = 2, .blockSize = 82305, .top = 1},
                      DepthCase{.letter = 'o', .levels = 2, .blockSize = 82305, .top = 1}),
    [](const ::testing::TestParamInfo<DepthCase> &info) {
        return std::string(1, info.param.letter) + std::to_string(info.param.levels);
    });

TEST(PanelDecoding, KnownBytesOfThirtyTwoLevels)
{
    /* q0 = 31: F8 00 00 00 00; q1 = 31: 07 C0 00 00 00. */
    Bytes block = Panel('y', 32);
    // Index 9 is the first byte after the header. The top five bits of F8 are dot 0.
    block[9] = static_cast<char>(0xF8);
    // Data byte 5 starts at bit 40, which is dot 8. Its low three bits and the top two of the next
    // byte are bits 45 to 49, so dot 9 becomes 31 and a value split over two bytes is checked.
    block[14] = 0x07;
    block[15] = static_cast<char>(0xC0);
    const Bytes job = block + kFiller;
    const Stream s = Parse(job);
    ASSERT_TRUE(s.ok);
    const std::vector<std::uint8_t> dots = DecodePanel(s.items[0], Data(job));
    EXPECT_EQ((std::vector<std::uint8_t>(dots.begin(), dots.begin() + 10)),
              (std::vector<std::uint8_t>{31, 0, 0, 0, 0, 0, 0, 0, 0, 31}));
}

TEST(SideLayout, LandscapePictureTurnsTheCardAsTheFilterDid)
{
    /* A black dot at printer row 10, column 647 is the design's pixel (10, 0);
     * row 1015, column 0 is pixel (1015, 647). */
    auto k = [](std::size_t d) {
        return static_cast<unsigned>(d == 10 * 648 + 647 || d == 1015 * 648 + 0);
    };
    const Bytes job = "\033Ss\r\033Sr\r" + Panel('k', 2, k) + "\033Se\r" + kFiller;
    const Stream s = Parse(job);
    ASSERT_TRUE(s.ok);
    ASSERT_EQ(s.sides.size(), 1u);
    // In the landscape view x is the printer row and y is 647 minus the column, so column 647
    // lands on the top line and column 0 on the bottom one.
    const Picture land = SidePicture(s, s.sides[0], Data(job), false, CardView::Landscape);
    auto at = [](const Picture &p, int x, int y) {
        // Reads the red byte of a three-channel picture. One channel is enough for black dots on
        // white, but the factor of 3 makes it unfit for the single-channel panel picture below.
        return p.pixels[(static_cast<std::size_t>(y) * p.width + x) * 3];
    };
    EXPECT_EQ(at(land, 10, 0), 0);
    EXPECT_EQ(at(land, 1015, 647), 0);
    // The neighbours must stay white, which rules out a picture that is black all over or a dot
    // that spreads.
    EXPECT_EQ(at(land, 11, 0), 255);
    EXPECT_EQ(at(land, 10, 1), 255);
    const Picture portrait = SidePicture(s, s.sides[0], Data(job), false, CardView::Portrait);
    // The portrait view keeps the printer's own layout: x is the column and y the row.
    EXPECT_EQ(at(portrait, 647, 10), 0);
    EXPECT_EQ(at(portrait, 0, 1015), 0);
    const Picture panel =
        PanelPicture(s.items[s.sides[0].panels[0]], Data(job), CardView::Landscape);
    // A panel picture has one channel, so index 10 is pixel (10, 0) itself, with 0 for a full dot
    // and 255 for an empty one.
    EXPECT_EQ(panel.pixels[10], 0);
    EXPECT_EQ(panel.pixels[11], 255);
}

TEST(SideTracking, CardsAreNumberedAndStrayPanelsGetACardOfTheirOwn)
{
    // The first panel comes before any Ss and becomes card 1. The next card has one side, the last
    // has two with Sv between them, which makes four sides on three cards.
    const Bytes job = Panel('k', 2) + "\033Ss\r\033Sr\r" + Panel('k', 2) + "\033Se\r" +
                      "\033Ss\r\033Sr\r" + Panel('k', 2) + "\033Sv\r" + Panel('k', 2) + "\033Se\r" +
                      kFiller;
    const Stream s = Parse(job);
    ASSERT_TRUE(s.ok) << s.error;
    ASSERT_EQ(s.sides.size(), 4u);
    EXPECT_EQ(s.sides[0].card, 1);
    EXPECT_EQ(s.sides[1].card, 2);
    EXPECT_EQ(s.sides[2].card, 3);
    EXPECT_FALSE(s.sides[2].back);
    EXPECT_EQ(s.sides[3].card, 3);
    EXPECT_TRUE(s.sides[3].back);
    // No Pr command is in the stream, so there is no ribbon to name.
    EXPECT_EQ(s.sides[0].ribbon, "");
}

TEST(Listing, ControlBytesAreEscapedAndBlocksAbridged)
{
    // Octal escapes stop after three digits, so the letter a after ESC stays a byte of its own; a
    // hexadecimal escape would take it in as another digit.
    const Bytes bytes = "\033a\r\n\\\034\377";
    EXPECT_EQ(EscapeBytes(Data(bytes), bytes.size()), "\\ea\\r\\n\\\\\\x1C\\xFF");
    const Bytes job = "\033Dm;1;A\\B\r" + Panel('o', 2) + kFiller;
    const Stream s = Parse(job);
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(DescribeItem(s.items[0], Data(job)), "        0  \\eDm;1;A\\\\B\\r");
    // The offset is right-aligned in nine columns. The Dm command is 10 bytes long, so the panel
    // starts at 10, and its 82305 bytes put the filler at 82315.
    EXPECT_EQ(DescribeItem(s.items[1], Data(job)),
              "       10  \\eDb;o;2;<82296 data bytes>\\r  overlay panel, 2 levels, 82305 bytes");
    EXPECT_EQ(DescribeItem(s.items[2], Data(job)), "    82315  <64 zero bytes>  end-of-job filler");
}

/*
 * 'ReadPng()' - Reads a PNG file back with libpng's simplified reader.
 */

bool ReadPng(const std::string &path, int channels, Picture &picture)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    // The format must be set between the two read calls: the buffer size below is worked out from
    // it, and the second call converts to it.
    image.format = channels == 3 ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY;
    picture.width = static_cast<int>(image.width);
    picture.height = static_cast<int>(image.height);
    picture.channels = channels;
    picture.pixels.resize(PNG_IMAGE_SIZE(image));
    // A row stride of 0 means rows packed without gaps, as the pictures hold them, so the pixels
    // can be compared directly.
    const bool good = png_image_finish_read(&image, nullptr, picture.pixels.data(), 0, nullptr);
    png_image_free(&image);
    return good;
}

TEST(PngFiles, WrittenPicturesReadBackUnchanged)
{
    const std::string dir = tovtest::tempDir();
    for (int channels : {1, 3}) {
        Picture p;
        p.width = 5;
        p.height = 3;
        p.channels = channels;
        // Steps of 17 give distinct neighbours. With three channels the values pass 255 at i = 16,
        // where 272 is stored as 16.
        for (int i = 0; i < 15 * channels; i++)
            p.pixels.push_back(static_cast<std::uint8_t>(i * 17));
        std::string error;
        const std::string path = dir + "/p" + std::to_string(channels) + ".png";
        ASSERT_TRUE(WritePng(path, p, error)) << error;
        Picture back;
        ASSERT_TRUE(ReadPng(path, channels, back));
        EXPECT_EQ(back.width, 5);
        EXPECT_EQ(back.height, 3);
        EXPECT_EQ(back.pixels, p.pixels);
    }
    Picture p;
    p.width = p.height = 1;
    p.pixels = {0};
    std::string error;
    // The directory does not exist, so opening the file has to fail, and the message must carry
    // the path.
    EXPECT_FALSE(WritePng(dir + "/missing/p.png", p, error));
    EXPECT_NE(error.find("missing/p.png"), std::string::npos) << error;
    // A picture of 1 by 1 without any pixel data must be refused before its missing bytes are
    // read.
    p.pixels.clear();
    EXPECT_FALSE(WritePng(dir + "/empty.png", p, error));
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

/* The program itself, with a directory for its files. */
struct PreviewProgram : ::testing::Test {
    ~PreviewProgram() override
    {
        // The error_code form does not throw, which matters in a destructor; a directory that
        // cannot be removed does not fail the test.
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    std::string dir = tovtest::tempDir();
    // One card with a full black front and an empty back. The overlay is on the front only, so the
    // two sides must list different panels.
    Bytes job = "\033Pr;ko\r\033Ss\r\033Sr\r" + Panel('k', 2, 1) + Panel('o', 2) + "\033Sv\r" +
                Panel('k', 2) + "\033Se\r" + kFiller;
};

TEST_F(PreviewProgram, ListsTheStreamAndWritesEveryPanelAndSide)
{
    tovtest::writeFile(dir + "/job.prn", job);
    // The test does not create the png directory, so the program has to make it.
    const auto r = tovtest::run({TOV_PREVIEW_PATH, "-o", dir + "/png", dir + "/job.prn"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("        0  \\ePr;ko\\r\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("card 1 front (ribbon ko): k o\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("card 1 back (ribbon ko): k\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("framing correct"), std::string::npos);
    // Side pictures are read as RGB, the single panels as grey. The back has no overlay panel and
    // so no file for one.
    const std::pair<const char *, int> files[] = {{"card1-front.png", 3},
                                                  {"card1-front-k.png", 1},
                                                  {"card1-front-o.png", 1},
                                                  {"card1-back.png", 3},
                                                  {"card1-back-k.png", 1}};
    for (const auto &[name, channels] : files) {
        Picture p;
        ASSERT_TRUE(ReadPng(dir + "/png/" + name, channels, p)) << name;
        EXPECT_EQ(p.width, 1016) << name;
        EXPECT_EQ(p.height, 648) << name;
    }
    Picture front;
    ASSERT_TRUE(ReadPng(dir + "/png/card1-front.png", 3, front));
    EXPECT_EQ(front.pixels[0], 0); /* black everywhere on the front */
}

TEST_F(PreviewProgram, ReadsStandardInputAndQuietModeListsNothing)
{
    tovtest::RunOptions options;
    options.stdinData = job;
    const auto r = tovtest::run({TOV_PREVIEW_PATH, "-q", "-"}, options);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "");
}

TEST_F(PreviewProgram, BrokenStreamFailsWithItsOffsetAndWritesNoPicture)
{
    // Dropping the last byte leaves 63 zeros, and the fault is reported where the filler starts,
    // 64 bytes before the end of the full job.
    tovtest::writeFile(dir + "/bad.prn", job.substr(0, job.size() - 1));
    const auto r = tovtest::run({TOV_PREVIEW_PATH, "-o", dir + "/png", dir + "/bad.prn"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("bad.prn: byte offset " + std::to_string(job.size() - 64) +
                         ": end-of-job filler cut short: 63 zero bytes of 64"),
              std::string::npos)
        << r.err;
    // The listing must still show what was read correctly before the fault, down to the Se
    // command, while no picture is written.
    EXPECT_NE(r.out.find("\\eSe\\r"), std::string::npos) << "elements before the fault listed";
    EXPECT_EQ(tovtest::readFile(dir + "/png/card1-front.png"), "");
}

TEST_F(PreviewProgram, MissingFileExitsWithTwo)
{
    const auto r = tovtest::run({TOV_PREVIEW_PATH, dir + "/none.prn"});
    // A file that cannot be opened gives status 2, which keeps it apart from a broken stream with
    // status 1.
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("none.prn: No such file or directory"), std::string::npos) << r.err;
}

} // namespace
