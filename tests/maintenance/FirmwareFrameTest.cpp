/*
 * FirmwareFrameTest.cpp - the firmware download frame as a pure function:
 * the header's digits, the check byte, bytes of any value, and the frame
 * built in place in a buffer of the file's length plus the spare bytes.
 */

#include "RowName.h"

#include <TovFirmwareFrame.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace
{

struct FrameRow {
    const char *name;
    std::string file;
    std::string frame;
};

/* A file of n bytes of varied values. */
std::string Varied(std::size_t n)
{
    std::string bytes(n, '\0');
    for (std::size_t i = 0; i < n; i++)
        bytes[i] = char(i * 7 + 3);
    return bytes;
}

/* The check byte computed here, independently of the code under test. */
char Xor(const std::string &bytes)
{
    unsigned char check = 0;
    for (const char c : bytes)
        check = static_cast<unsigned char>(check ^ static_cast<unsigned char>(c));
    return char(check);
}

class FirmwareFrameTest : public ::testing::TestWithParam<FrameRow>
{
};

TEST_P(FirmwareFrameTest, FrameOfTheFile)
{
    const FrameRow &row = GetParam();
    const std::string frame = TovFirmwareFrame(row.file);
    EXPECT_TRUE(frame == row.frame)
        << "got " << frame.size() << " bytes, want " << row.frame.size();
    EXPECT_EQ(TovFirmwareFrameSize(row.file.size()), row.frame.size());
    EXPECT_EQ(frame.size(), 8 + row.file.size() + (row.file.size() >= 1000000 ? 7 : 6));
}

/* Built in place: the file's bytes after the header's room, the buffer L + 24 bytes. */
TEST_P(FirmwareFrameTest, BuiltInPlaceWithinTheSpareBytes)
{
    const FrameRow &row = GetParam();
    const std::size_t L = row.file.size();
    std::vector<char> buffer(L + kTovFirmwareFrameSpare, '#');
    const std::size_t header = TovFirmwareHeaderSize(L);
    std::copy(row.file.begin(), row.file.end(), buffer.begin() + std::ptrdiff_t(header));
    const std::size_t size = TovWrapFirmwareFrame(buffer.data(), L);
    ASSERT_EQ(size, row.frame.size());
    EXPECT_TRUE(std::string(buffer.data(), size) == row.frame);
    for (std::size_t i = size; i < buffer.size(); i++)
        EXPECT_EQ(buffer[i], '#') << "byte " << i << " beyond the frame";
}

INSTANTIATE_TEST_SUITE_P(
    Files, FirmwareFrameTest,
    ::testing::Values(
        FrameRow{.name = "abc",
                 .file = "abc",
                 .frame = std::string("\x1b\x44\x66\x3b\x30\x30\x30\x30\x30\x33\x3b\x61\x62\x63"
                                      "\x3b\x60\x0d",
                                      17)},
        FrameRow{.name = "empty", .file = "", .frame = std::string("\033Df;000000;;\0\r", 14)},
        FrameRow{.name = "one byte", .file = "A", .frame = "\033Df;000001;A;A\r"},
        FrameRow{.name = "zero check byte",
                 .file = "aa",
                 .frame = std::string("\033Df;000002;aa;\0\r", 16)},
        FrameRow{.name = "NUL CR and semicolon bytes",
                 .file = std::string("\0\r;\033x", 5),
                 .frame = std::string("\033Df;000005;\0\r;\033x;", 17) +
                          char(0x00 ^ 0x0d ^ 0x3b ^ 0x1b ^ 'x') + "\r"},
        FrameRow{.name = "check byte 0xFF", .file = "\xff", .frame = "\033Df;000001;\xff;\xff\r"},
        FrameRow{.name = "999999 bytes six digits",
                 .file = Varied(999999),
                 .frame = "\033Df;999999;" + Varied(999999) + ";" + Xor(Varied(999999)) + "\r"},
        FrameRow{.name = "a million bytes seven digits",
                 .file = Varied(1000000),
                 .frame = "\033Df;1000000;" + Varied(1000000) + ";" + Xor(Varied(1000000)) + "\r"}),
    ByRowName());

} // namespace
