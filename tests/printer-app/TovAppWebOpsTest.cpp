/*
 * TovAppWebOpsTest.cpp - the web pages' own helpers: the maker and model
 * from a type answer, attribute text, where an upload may be, and which
 * firmware upload is sent.  The
 * operations themselves are tested with the maintenance core
 * (tests/protocol).
 */

#include "TovAppWebOps.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

struct ModelCase {
    const char *name;
    // The type as the printer answers it, possibly with line ends and padding around it.
    std::string type;
    std::string expect;
};

class MakeAndModel : public ::testing::TestWithParam<ModelCase>
{
};

TEST_P(MakeAndModel, PrefixesTheMakerOnce)
{
    EXPECT_EQ(tovweb::MakeAndModel("TOVIRA", GetParam().type), GetParam().expect);
}

// The maker is recognised without regard to case, so a type that already starts with it in lower
// case is returned as it came. Outer spaces and control bytes go, but the space inside "Marlin
// MX-2" stays. A type with nothing printable gives an empty string, not the maker alone.
INSTANTIATE_TEST_SUITE_P(
    Types, MakeAndModel,
    ::testing::Values(ModelCase{"Plain", "Marlin MX-2", "TOVIRA Marlin MX-2"},
                      ModelCase{"AlreadyHasMaker", "tovira Heron", "tovira Heron"},
                      ModelCase{"ControlBytesAndSpacesDropped", "  Osprey\r\n", "TOVIRA Osprey"},
                      ModelCase{"NothingPrintable", "\r\n", ""}),
    [](const ::testing::TestParamInfo<ModelCase> &info) { return info.param.name; });

TEST(AttributeText, EscapesEverythingThatEndsOrOpensMarkup)
{
    // The ampersand must be replaced in the same pass as the rest, or before them. Replaced last,
    // it would also hit the entities just written and turn &quot; into &amp;quot;.
    EXPECT_EQ(tovweb::AttributeText("a\"><script>&'"), "a&quot;&gt;&lt;script&gt;&amp;&#39;");
    EXPECT_EQ(tovweb::AttributeText("Rfv"), "Rfv");
}

// A directory, a path, and whether the path names an entry immediately inside that directory.
struct ChildCase {
    const char *name;
    std::string directory;
    std::string path;
    bool expect;
};

class DirectChild : public ::testing::TestWithParam<ChildCase>
{
};

TEST_P(DirectChild, OnlyAFileRightInTheDirectory)
{
    EXPECT_EQ(tovweb::IsDirectChild(GetParam().directory, GetParam().path), GetParam().expect);
}

// What follows the directory and its slash must be one non-empty name with no further slash, and
// not "..". So "/tmp/a/b" and "/tmp/../etc/passwd" fail on the extra slash, and "/tmpx/file" fails
// because sharing the leading text is not enough. A slash at the end of the directory makes no
// difference. An empty directory is refused, although "/x" would otherwise look like its child.
INSTANTIATE_TEST_SUITE_P(
    Uploads, DirectChild,
    ::testing::Values(ChildCase{"TempFile", "/tmp", "/tmp/01db46b2a45ef", true},
                      ChildCase{"TrailingSlash", "/tmp/", "/tmp/01db46b2a45ef", true},
                      ChildCase{"OtherDirectory", "/tmp", "/etc/passwd", false},
                      ChildCase{"Deeper", "/tmp", "/tmp/a/b", false},
                      ChildCase{"DotDot", "/tmp", "/tmp/..", false},
                      ChildCase{"TraversalDeeper", "/tmp", "/tmp/../etc/passwd", false},
                      ChildCase{"PrefixOnly", "/tmp", "/tmpx/file", false},
                      ChildCase{"Relative", "/tmp", "01db46b2a45ef", false},
                      ChildCase{"DirectoryItself", "/tmp", "/tmp/", false},
                      ChildCase{"EmptyDirectory", "", "/x", false}),
    [](const ::testing::TestParamInfo<ChildCase> &info) { return info.param.name; });

struct UploadCase {
    const char *name;
    std::size_t size;
    const char *expectPart; /* "" = sent */
};

class FirmwareUpload : public ::testing::TestWithParam<UploadCase>
{
};

TEST_P(FirmwareUpload, SentUnlessEmptyOrOverTheCap)
{
    const std::string refusal = tovweb::FirmwareUploadRefusal(GetParam().size);
    if (*GetParam().expectPart == '\0') {
        EXPECT_EQ(refusal, "");
    } else {
        EXPECT_NE(refusal.find(GetParam().expectPart), std::string::npos) << refusal;
        EXPECT_NE(refusal.find("nothing was sent"), std::string::npos) << refusal;
    }
}

INSTANTIATE_TEST_SUITE_P(Uploads, FirmwareUpload,
                         ::testing::Values(UploadCase{"Small", 10, ""},
                                           UploadCase{"AtTheCap", tovweb::kMaxFirmwareBytes, ""},
                                           UploadCase{"OverTheCap", tovweb::kMaxFirmwareBytes + 1,
                                                      "larger than the 1048576 bytes"},
                                           UploadCase{"Empty", 0, "empty"}),
                         [](const ::testing::TestParamInfo<UploadCase> &info) {
                             return info.param.name;
                         });

} // namespace
