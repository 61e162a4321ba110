/*
 * TovAppWebOpsTest.cpp - the maintenance operations of the web pages over a
 * scripted link: the commands each one sends, where it stops, what it
 * refuses, and how answers become text.
 */

#include "TovAppWebOps.h"

#include "TovCommands.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace
{

using tovweb::Outcome;
using tovweb::Track;

// Takes the length from the array size less one for the terminator, so a NUL byte inside the
// literal stays in the string. Construction from a plain char pointer would stop at the first NUL.
// The parameter is a reference to an array, so a pointer does not compile here.
template <std::size_t N> std::string B(const char (&literal)[N])
{
    return std::string(literal, N - 1);
}

/* A printer that answers from a table ("OK" by default) and can fail one exchange. */
class ScriptedLink : public tovweb::Link
{
  public:
    // Keyed by the complete command bytes, framing included. A case lists just the answers that
    // differ from "OK", such as an empty answer to the stripe trigger.
    std::map<std::string, std::string> answers;
    // The count runs over the entries of wire, so the session opening is number 0 and the first
    // command after it is number 1. The default -1 matches no exchange, because the number comes
    // from a size.
    int failExchange = -1; /* 0-based number of the exchange that fails */
    bool failSend = false;
    // A command is recorded before its result is decided, so one that fails is still listed here.
    // Expected sequences therefore end with the failing command, not with the one before it.
    std::vector<std::string> wire; /* everything sent, one entry per exchange or send */

    bool exchange(const std::string &command, std::string &answer, std::string &error) override
    {
        // Taken before the command is appended; after the append the first exchange would be
        // number 1 and each failExchange in the tables would be off by one.
        const int number = static_cast<int>(wire.size());
        wire.push_back(command);
        if (number == failExchange) {
            error = "the link failed";
            return false;
        }
        // Looks for an exact match of the whole command. The failure branch above returns earlier
        // and leaves the answer as the caller passed it, with just the error text set.
        auto found = answers.find(command);
        answer = found != answers.end() ? found->second : "OK";
        return true;
    }

    bool send(const std::string &bytes, std::string &error) override
    {
        // Recorded even when the transfer is about to fail, which lets the Download test find the
        // attempted frame in wire and expect the outcome to count as sent.
        wire.push_back(bytes);
        if (failSend) error = "the transfer failed";
        return !failSend;
    }
};

const std::string kOpen = B(kUsbOpenSession), kClose = B(kUsbCloseSession);

/* ---- Sequences of the operations ---- */

enum class Op { Identify, Eject, Raw, MagRead, MagWrite };

// One scripted run and what it must produce. The defaults let a row name just what matters to it,
// but designated initialisers must follow the order of the members, so a new member has to be
// placed with the existing rows in mind. An empty expectWire means that the operation must refuse
// before it touches the link.
struct SequenceCase {
    // Becomes part of the test's name, so it must be unique in the table and hold just letters,
    // digits and underscores.
    const char *name;
    Op op;
    std::map<std::string, std::string> answers = {};
    int failExchange = -1;
    // Index 0 is track 1, index 2 is track 3. A default element is a track that is not selected.
    Track tracks[3] = {};
    std::string rawText = {};
    std::vector<std::string> expectWire = {};
    bool expectDone = false;
    const char *expectMessagePart = ""; /* "" = no message */
};

// The read rows pin down when a session is closed. A trigger that fails or is answered with an
// empty string skips the track fetches but still sends the close, while a failed fetch ends the
// run at once: with failExchange 2, opening is 0, trigger is 1 and the track 1 fetch is 2, so
// neither track 2 nor the close follows. With no track selected the trigger still goes out.
class Sequences : public ::testing::TestWithParam<SequenceCase>
{
};

// Runs one operation on a fresh link and compares the whole conversation, so an extra, missing or
// reordered command fails the case just as a wrong result does.
TEST_P(Sequences, SendTheUtilitysCommandsAndStopWhereItStops)
{
    const SequenceCase &c = GetParam();
    ScriptedLink link;
    link.answers = c.answers;
    link.failExchange = c.failExchange;
    Outcome outcome;
    // Filled by Identify but not looked at here; the test FillsTheFourAnswers checks which answer
    // lands in which field.
    tovweb::Identity identity;
    switch (c.op) {
    case Op::Identify: outcome = tovweb::Identify(link, identity); break;
    case Op::Eject: outcome = tovweb::Eject(link); break;
    case Op::Raw: outcome = tovweb::RawCommand(link, c.rawText); break;
    case Op::MagRead: outcome = tovweb::MagRead(link, c.tracks); break;
    case Op::MagWrite: outcome = tovweb::MagWrite(link, c.tracks); break;
    }
    EXPECT_EQ(link.wire, c.expectWire);
    EXPECT_EQ(outcome.done, c.expectDone);
    // The outcome must report sent as soon as one command has reached the link, even if the
    // operation then failed. IdentifySerialFailsNoClose expects sent true with done false, whereas
    // a refused raw command expects both false.
    EXPECT_EQ(outcome.sent, !c.expectWire.empty());
    // The empty case needs its own exact comparison, because a search for an empty string succeeds
    // at position 0 in whatever message there is and would hide an unexpected one.
    if (*c.expectMessagePart == '\0') {
        EXPECT_EQ(outcome.message, "");
    } else {
        EXPECT_NE(outcome.message.find(c.expectMessagePart), std::string::npos) << outcome.message;
    }
}

const std::string kRtp = B(kUsbReadType), kRsn = B(kUsbReadSerial), kRkn = B(kUsbReadKey),
                  kRfv = B(kUsbReadFirmware), kSe = B(kUsbEject), kSmr = B(kUsbMagRead),
                  kSmw = B(kUsbMagWrite), kRmb1 = B(kUsbReadTrack1), kRmb2 = B(kUsbReadTrack2),
                  kRmb3 = B(kUsbReadTrack3);

/* ESC x CR with the utility's two leading bytes, built from the write format. */
std::string Write(int track, const std::string &text)
{
    // A track number other than 1 or 2 falls through to the format of track 3. The format must
    // contain "%s": without it find gives npos and replace throws. The two characters of the
    // placeholder are swapped for the text as it is, so nothing in the text is read as a format.
    std::string format = track == 1   ? kUsbWriteTrack1
                         : track == 2 ? kUsbWriteTrack2
                                      : kUsbWriteTrack3;
    return format.replace(format.find("%s"), 2, text);
}

// The write rows show that the texts of the selected tracks are checked before the session opens:
// a bad track 2 keeps a good track 1 from being sent, while bad text in an unselected track is
// ignored. With no track selected the write trigger is left out, unlike in a read. A track not
// answered with "OK" ends the run with neither trigger nor close, but a failed trigger is still
// followed by the close. The NUL row passes length 3 because "\000" is one byte between '1' and
// '2'.
INSTANTIATE_TEST_SUITE_P(
    Operations, Sequences,
    ::testing::Values(
        SequenceCase{.name = "IdentifyAll",
                     .op = Op::Identify,
                     .failExchange = -1,
                     .expectWire = {kOpen, kRtp, kRsn, kRkn, kRfv, kClose},
                     .expectDone = true,
                     .expectMessagePart = ""},
        SequenceCase{.name = "IdentifySerialFailsNoClose",
                     .op = Op::Identify,
                     .failExchange = 2,
                     .expectWire = {kOpen, kRtp, kRsn},
                     .expectDone = false,
                     .expectMessagePart = "Serial number (Rsn): the link failed"},
        SequenceCase{.name = "EjectAll",
                     .op = Op::Eject,
                     .failExchange = -1,
                     .expectWire = {kOpen, kSe, kClose},
                     .expectDone = true,
                     .expectMessagePart = ""},
        SequenceCase{.name = "EjectFailsNoClose",
                     .op = Op::Eject,
                     .failExchange = 1,
                     .expectWire = {kOpen, kSe},
                     .expectDone = false,
                     .expectMessagePart = "Eject the card"},
        SequenceCase{.name = "RawRfvIsFiveBytes",
                     .op = Op::Raw,
                     .failExchange = -1,
                     .rawText = "Rfv",
                     .expectWire = {"\033Rfv\r"},
                     .expectDone = true,
                     .expectMessagePart = ""},
        SequenceCase{.name = "RawEmptyIsEscCr",
                     .op = Op::Raw,
                     .failExchange = -1,
                     .rawText = "",
                     .expectWire = {"\033\r"},
                     .expectDone = true,
                     .expectMessagePart = ""},
        SequenceCase{.name = "RawWithCrRefusedUnsent",
                     .op = Op::Raw,
                     .failExchange = -1,
                     .rawText = "Se\rSe",
                     .expectWire = {},
                     .expectDone = false,
                     .expectMessagePart = "control byte 0x0D"},
        SequenceCase{.name = "RawTooLongRefusedUnsent",
                     .op = Op::Raw,
                     .failExchange = -1,
                     .rawText = std::string(253, 'R'),
                     .expectWire = {},
                     .expectDone = false,
                     .expectMessagePart = "at most 252"},
        SequenceCase{.name = "MagReadNoTrack",
                     .op = Op::MagRead,
                     .failExchange = -1,
                     .expectWire = {kOpen, kSmr, kClose},
                     .expectDone = true,
                     .expectMessagePart = ""},
        SequenceCase{.name = "MagReadTracks1And3InOrder",
                     .op = Op::MagRead,
                     .failExchange = -1,
                     .tracks = {{.selected = true}, {}, {.selected = true}},
                     .expectWire = {kOpen, kSmr, kRmb1, kRmb3, kClose},
                     .expectDone = true,
                     .expectMessagePart = ""},
        SequenceCase{.name = "MagReadTrack2HasDoublePrefix",
                     .op = Op::MagRead,
                     .failExchange = -1,
                     .tracks = {{}, {.selected = true}, {}},
                     .expectWire = {kOpen, kSmr, "\034\036\034\036\033Rmb;2\r", kClose},
                     .expectDone = true,
                     .expectMessagePart = ""},
        SequenceCase{.name = "MagReadRefusedTriggerStillCloses",
                     .op = Op::MagRead,
                     .answers = {{kSmr, ""}},
                     .failExchange = -1,
                     .tracks = {{.selected = true}, {.selected = true}, {.selected = true}},
                     .expectWire = {kOpen, kSmr, kClose},
                     .expectDone = false,
                     .expectMessagePart = "did not read the stripe"},
        SequenceCase{.name = "MagReadFailedTriggerStillCloses",
                     .op = Op::MagRead,
                     .failExchange = 1,
                     .tracks = {{.selected = true}, {}, {}},
                     .expectWire = {kOpen, kSmr, kClose},
                     .expectDone = false,
                     .expectMessagePart = "Read the stripe: the link failed"},
        SequenceCase{.name = "MagReadTrackFetchFailsNoClose",
                     .op = Op::MagRead,
                     .failExchange = 2,
                     .tracks = {{.selected = true}, {.selected = true}, {}},
                     .expectWire = {kOpen, kSmr, kRmb1},
                     .expectDone = false,
                     .expectMessagePart = "Track 1"},
        SequenceCase{.name = "MagWriteTrack2Digits",
                     .op = Op::MagWrite,
                     .failExchange = -1,
                     .tracks = {{}, {.selected = true, .text = "123"}, {}},
                     .expectWire = {kOpen, "\034\036\033Dm;2;123\r", kSmw, kClose},
                     .expectDone = true,
                     .expectMessagePart = ""},
        SequenceCase{.name = "MagWriteNoTrackOnlySession",
                     .op = Op::MagWrite,
                     .failExchange = -1,
                     .expectWire = {kOpen, kClose},
                     .expectDone = true,
                     .expectMessagePart = ""},
        SequenceCase{.name = "MagWriteEmptyTextSendsEmptyCommand",
                     .op = Op::MagWrite,
                     .failExchange = -1,
                     .tracks = {{.selected = true, .text = ""}, {}, {}},
                     .expectWire = {kOpen, "\034\036\033Dm;1;\r", kSmw, kClose},
                     .expectDone = true,
                     .expectMessagePart = ""},
        SequenceCase{
            .name = "MagWriteTrackNotOkStopsEverything",
            .op = Op::MagWrite,
            .answers = {{Write(1, "A"), "NO"}},
            .failExchange = -1,
            .tracks = {{.selected = true, .text = "A"}, {.selected = true, .text = "2"}, {}},
            .expectWire = {kOpen, Write(1, "A")},
            .expectDone = false,
            .expectMessagePart = "did not take track 1"},
        SequenceCase{.name = "MagWriteFailedTriggerStillCloses",
                     .op = Op::MagWrite,
                     .failExchange = 2,
                     .tracks = {{}, {}, {.selected = true, .text = "9"}},
                     .expectWire = {kOpen, Write(3, "9"), kSmw, kClose},
                     .expectDone = false,
                     .expectMessagePart = "Write the stripe"},
        SequenceCase{.name = "MagWriteControlByteRefusedBeforeAnything",
                     .op = Op::MagWrite,
                     .failExchange = -1,
                     .tracks = {{.selected = true, .text = "ok"},
                                {.selected = true, .text = std::string("12\n34")},
                                {}},
                     .expectWire = {},
                     .expectDone = false,
                     .expectMessagePart = "track 2 holds the control byte 0x0A"},
        SequenceCase{.name = "MagWriteNulRefused",
                     .op = Op::MagWrite,
                     .failExchange = -1,
                     .tracks = {{}, {}, {.selected = true, .text = std::string("1\0002", 3)}},
                     .expectWire = {},
                     .expectDone = false,
                     .expectMessagePart = "control byte 0x00"},
        SequenceCase{.name = "MagWriteNotAsciiRefused",
                     .op = Op::MagWrite,
                     .failExchange = -1,
                     .tracks = {{.selected = true, .text = "caf\xc3\xa9"}, {}, {}},
                     .expectWire = {},
                     .expectDone = false,
                     .expectMessagePart = "not ASCII"},
        SequenceCase{.name = "MagWrite246CharactersRefused",
                     .op = Op::MagWrite,
                     .failExchange = -1,
                     .tracks = {{.selected = true, .text = std::string(246, '1')}, {}, {}},
                     .expectWire = {},
                     .expectDone = false,
                     .expectMessagePart = "at most 245"},
        SequenceCase{.name = "MagWriteUnselectedBadTextIgnored",
                     .op = Op::MagWrite,
                     .failExchange = -1,
                     .tracks = {{.selected = false, .text = "\x01"}, {}, {}},
                     .expectWire = {kOpen, kClose},
                     .expectDone = true,
                     .expectMessagePart = ""}),
    [](const ::testing::TestParamInfo<SequenceCase> &info) { return info.param.name; });

// Each command gets a different answer, so two swapped fields would show. The session opening and
// closing are not in the table and get "OK".
TEST(Identify, FillsTheFourAnswers)
{
    ScriptedLink link;
    link.answers = {{kRtp, "Marlin"}, {kRsn, "SN1"}, {kRkn, "K"}, {kRfv, "F1"}};
    tovweb::Identity identity;
    const Outcome outcome = tovweb::Identify(link, identity);
    ASSERT_TRUE(outcome.done);
    EXPECT_EQ(identity.type, "Marlin");
    EXPECT_EQ(identity.serial, "SN1");
    EXPECT_EQ(identity.key, "K");
    EXPECT_EQ(identity.firmware, "F1");
}

// The steps follow the wire: 0 opens the session, 1 triggers the read, 2 fetches track 2 and 3
// closes. The size is asserted first because the indexing below relies on it.
TEST(MagRead, TrackAnswersAreMarkedSecret)
{
    ScriptedLink link;
    link.answers = {{kRmb2, ";123=45?"}};
    const Track tracks[3] = {{}, {.selected = true}, {}};
    const Outcome outcome = tovweb::MagRead(link, tracks);
    ASSERT_EQ(outcome.steps.size(), 4u);
    EXPECT_EQ(outcome.steps[2].answer, ";123=45?");
    EXPECT_TRUE(outcome.steps[2].secret);
    EXPECT_FALSE(outcome.steps[0].secret);
}

/* ---- Firmware frame ---- */

TEST(FirmwareFrame, AbcIsTheSeventeenBytes)
{
    // The check byte is the XOR of the file's bytes: 0x61 ^ 0x62 = 0x03, and 0x03 ^ 0x63 = 0x60.
    // The seventeen bytes are ESC, "Df;", six digits, a semicolon, three data bytes, a semicolon,
    // the check byte and CR. The literal is split after \x1b because the D and f that follow are
    // hex digits and would be taken into the escape.
    EXPECT_EQ(tovweb::FirmwareFrame("abc"), std::string("\x1b"
                                                        "Df;000003;abc;\x60\r"));
}

TEST(FirmwareFrame, ZeroCheckByteIsSentAndCounted)
{
    // Two equal pairs cancel out under XOR, which gives the check byte 0. The data also holds CR
    // and semicolons, the bytes that frame it, and they must go out unchanged. Both lengths are
    // given explicitly, and the 18 is what brings the zero byte and the CR after it into the
    // comparison.
    const std::string frame = tovweb::FirmwareFrame(std::string("\x0d\x0d;;", 4));
    EXPECT_EQ(frame, std::string("\x1b"
                                 "Df;000004;\x0d\x0d;;;\0\r",
                                 18));
}

// The length field is padded to six digits but not cut to six, so a larger file makes the frame
// one byte longer instead of losing a digit.
TEST(FirmwareFrame, AMillionBytesTakeSevenDigits)
{
    const std::string file(1000000, '\x5a');
    const std::string frame = tovweb::FirmwareFrame(file);
    EXPECT_EQ(frame.substr(0, 12), "\x1b"
                                   "Df;1000000;");
    // Eight bytes are fixed: ESC, 'D', 'f', three semicolons, the check byte and CR. The seven
    // digits and the file come on top.
    EXPECT_EQ(frame.size(), 8u + 7u + file.size());
    EXPECT_EQ(frame[frame.size() - 2], '\0'); /* an even count of equal bytes */
}

// The rows fill these members by position, so the three flags in the middle must keep their order:
// failSend, expectSent, expectDone.
struct DownloadCase {
    const char *name;
    std::size_t size;
    bool failSend;
    // Separate from expectDone because a transfer that fails has still been attempted: the row
    // TransferFails expects sent true and done false.
    bool expectSent;
    bool expectDone;
    const char *expectMessagePart;
};

class Download : public ::testing::TestWithParam<DownloadCase>
{
};

// Checks that the file goes out as a single send, or that nothing reaches the link at all when the
// size is refused.
TEST_P(Download, SendsOneFrameOrRefuses)
{
    const DownloadCase &c = GetParam();
    ScriptedLink link;
    link.failSend = c.failSend;
    const std::string file(c.size, '\x11');
    const Outcome outcome = tovweb::FirmwareDownload(link, file);
    EXPECT_EQ(outcome.sent, c.expectSent);
    EXPECT_EQ(outcome.done, c.expectDone);
    if (c.expectSent) {
        ASSERT_EQ(link.wire.size(), 1u);
        // Compared with FirmwareFrame itself, so this test covers which bytes are handed over; the
        // layout of the frame is fixed by the FirmwareFrame tests above.
        EXPECT_EQ(link.wire[0], tovweb::FirmwareFrame(file));
    } else {
        EXPECT_TRUE(link.wire.empty());
    }
    // Here an empty part means that the message is not checked, unlike in Sequences, where it
    // demands an empty message.
    if (*c.expectMessagePart != '\0') {
        EXPECT_NE(outcome.message.find(c.expectMessagePart), std::string::npos) << outcome.message;
    }
}

// The cap is inclusive: a file of exactly kMaxFirmwareBytes is sent, and one byte more is refused
// with a message that names the limit. An empty file is refused too.
INSTANTIATE_TEST_SUITE_P(
    Firmware, Download,
    ::testing::Values(DownloadCase{"Small", 10, false, true, true, ""},
                      DownloadCase{"AtTheCap", tovweb::kMaxFirmwareBytes, false, true, true, ""},
                      DownloadCase{"OverTheCap", tovweb::kMaxFirmwareBytes + 1, false, false, false,
                                   "more than the 1048576"},
                      DownloadCase{"Empty", 0, false, false, false, "empty"},
                      DownloadCase{"TransferFails", 10, true, true, false, "transfer failed"}),
    [](const ::testing::TestParamInfo<DownloadCase> &info) { return info.param.name; });

/* ---- Answers as text ---- */

struct TextCase {
    const char *name;
    // A std::string, so that a row can hold a NUL byte by giving the length.
    std::string answer;
    std::string text;
};

class AnswerText : public ::testing::TestWithParam<TextCase>
{
};

// The text must let a reader tell which bytes came, so two different answers should not look alike
// on the page.
TEST_P(AnswerText, ShowsEveryByteUnambiguously)
{
    EXPECT_EQ(tovweb::AnswerText(GetParam().answer), GetParam().text);
}

// Bytes outside printable ASCII become \x and two upper-case hex digits, so CR shows as \x0D. The
// backslash is doubled for that reason: the four characters \x41 sent by a printer show as \\x41
// and cannot be mistaken for an escaped byte 0x41. Markup characters pass through unchanged, so
// the result still has to be escaped before it goes into a page.
INSTANTIATE_TEST_SUITE_P(
    Answers, AnswerText,
    ::testing::Values(TextCase{"Plain", "OK", "OK"}, TextCase{"Empty", "", ""},
                      TextCase{"HtmlIsLeftToTheEscaper", "<b>&", "<b>&"},
                      TextCase{"ControlBytes", "A\r\n\x1b", "A\\x0D\\x0A\\x1B"},
                      TextCase{"Nul", std::string("a\0b", 3), "a\\x00b"},
                      TextCase{"HighBytes", "\xff\x80", "\\xFF\\x80"},
                      TextCase{"BackslashDoubled", "a\\x41", "a\\\\x41"}),
    [](const ::testing::TestParamInfo<TextCase> &info) { return info.param.name; });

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

/* ---- Reading one answer ---- */

struct ReadCase {
    const char *name;
    // When the list runs out the fake device goes on returning full packets of 64, so an empty
    // list stands for a device that does not stop.
    std::vector<long> reads; /* sizes the device returns in turn; < 0 = nothing came */
    std::size_t expectSize;
    // Counts the final read too, the one that brings the short packet or nothing.
    int expectReads;
};

class ReadAnswer : public ::testing::TestWithParam<ReadCase>
{
};

TEST_P(ReadAnswer, ReadsPacketsUntilAShortOne)
{
    const ReadCase &c = GetParam();
    int calls = 0;
    // Each packet is filled with its own letter, so a first byte of 'a' shows that the first
    // packet was kept at the front of the answer.
    char next = 'a';
    const std::string answer = tovweb::ReadAnswer([&](char *buffer, std::size_t size) -> long {
        // Each call must offer room for a whole packet. The fake writes up to 64 bytes without
        // looking at the size, so kReadPacket must not be smaller than that.
        EXPECT_EQ(size, tovweb::kReadPacket);
        const long n = calls < static_cast<int>(c.reads.size()) ? c.reads[calls] : 64;
        calls++;
        // With a negative or zero size the loop does not run and the buffer stays untouched.
        for (long i = 0; i < n; i++)
            buffer[i] = next;
        // Wraps from 'z' to 'a' because the endless case makes 64 calls, more than there are
        // letters.
        next = next == 'z' ? 'a' : static_cast<char>(next + 1);
        return n;
    });
    EXPECT_EQ(answer.size(), c.expectSize);
    EXPECT_EQ(calls, c.expectReads);
    // A silent device gives an empty answer, which has no first packet to check.
    if (!answer.empty()) {
        EXPECT_EQ(answer[0], 'a');
    }
}

// A full packet does not show that the answer is over, so exactly 64 bytes need a second read. The
// long answer brings 9 * 64 + 5 = 581 bytes; 511 are kept, yet all ten packets are read, so the
// rest does not stay behind for the next answer. A device that keeps sending is given up after 64
// reads, with the same 511 bytes kept.
INSTANTIATE_TEST_SUITE_P(
    Packets, ReadAnswer,
    ::testing::Values(ReadCase{"Short", {2}, 2, 1}, ReadCase{"Silent", {-1}, 0, 1},
                      ReadCase{"ZeroLength", {0}, 0, 1}, ReadCase{"TwoPackets", {64, 10}, 74, 2},
                      ReadCase{"ExactlyOnePacketThenSilence", {64, -1}, 64, 2},
                      ReadCase{
                          "LongAnswerCutAt511", {64, 64, 64, 64, 64, 64, 64, 64, 64, 5}, 511, 10},
                      ReadCase{"EndlessTalkerIsCut", {}, 511, 64}),
    [](const ::testing::TestParamInfo<ReadCase> &info) { return info.param.name; });

} // namespace
