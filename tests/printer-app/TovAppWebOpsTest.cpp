/*
 * TovAppWebOpsTest.cpp - the maintenance operations of the web pages over a
 * scripted link: the commands each one sends, where it stops, what it
 * refuses, and how answers become text.
 */

#include "TovAppWebOps.h"

#include "TovCommands.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace
{

using tovweb::Outcome;
using tovweb::Track;

template <std::size_t N> std::string B(const char (&literal)[N])
{
    return std::string(literal, N - 1);
}

/* A printer that answers from a table ("OK" by default), sends nothing back to some
 * commands and can fail one exchange. */
class ScriptedLink : public tovweb::Link
{
  public:
    std::map<std::string, std::string> answers;
    std::set<std::string> unanswered; /* commands after which nothing comes back */
    int failExchange = -1;            /* 0-based number of the exchange that fails */
    bool failSend = false;
    std::vector<std::string> wire; /* everything sent, one entry per exchange or send */

    bool exchange(const std::string &command, std::string &answer, std::string &error) override
    {
        const int number = static_cast<int>(wire.size());
        wire.push_back(command);
        if (number == failExchange) {
            error = "the link failed";
            return false;
        }
        if (unanswered.count(command) != 0) {
            error = "nothing came back";
            return false;
        }
        auto found = answers.find(command);
        answer = found != answers.end() ? found->second : "OK";
        return true;
    }

    bool send(const std::string &bytes, std::string &error) override
    {
        wire.push_back(bytes);
        if (failSend) error = "the transfer failed";
        return !failSend;
    }
};

const std::string kOpen = B(kUsbOpenSession), kClose = B(kUsbCloseSession);

/* ---- Sequences of the operations ---- */

enum class Op { Identify, Eject, Raw, MagRead, MagWrite };

struct SequenceCase {
    const char *name;
    Op op;
    std::map<std::string, std::string> answers = {};
    int failExchange = -1;
    Track tracks[3] = {};
    std::string rawText = {};
    std::vector<std::string> expectWire = {};
    bool expectDone = false;
    const char *expectMessagePart = ""; /* "" = no message */
};

class Sequences : public ::testing::TestWithParam<SequenceCase>
{
};

/* Runs one operation over the link. */
Outcome RunOp(Op op, ScriptedLink &link, const Track (&tracks)[3], const std::string &rawText)
{
    tovweb::Identity identity;
    switch (op) {
    case Op::Identify: return tovweb::Identify(link, identity);
    case Op::Eject: return tovweb::Eject(link);
    case Op::Raw: return tovweb::RawCommand(link, rawText);
    case Op::MagRead: return tovweb::MagRead(link, tracks);
    case Op::MagWrite: return tovweb::MagWrite(link, tracks);
    }
    return Outcome{};
}

TEST_P(Sequences, SendTheUtilitysCommandsAndStopWhereItStops)
{
    const SequenceCase &c = GetParam();
    ScriptedLink link;
    link.answers = c.answers;
    link.failExchange = c.failExchange;
    const Outcome outcome = RunOp(c.op, link, c.tracks, c.rawText);
    EXPECT_EQ(link.wire, c.expectWire);
    EXPECT_EQ(outcome.done, c.expectDone);
    EXPECT_EQ(outcome.sent, !c.expectWire.empty());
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
    std::string format = track == 1   ? kUsbWriteTrack1
                         : track == 2 ? kUsbWriteTrack2
                                      : kUsbWriteTrack3;
    return format.replace(format.find("%s"), 2, text);
}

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

/* ---- What came back: no answer, an empty one, a wrong one, a good one ---- */

struct ReplyCase {
    const char *name;
    Op op;
    std::map<std::string, std::string> answers = {}; /* "OK" for the others */
    std::set<std::string> unanswered = {};           /* nothing comes back after these */
    Track tracks[3] = {};
    std::string rawText = {};
    std::vector<std::string> expectWire = {};
    bool expectDone = false;
    const char *expectMessagePart = ""; /* "" = no message */
};

class Replies : public ::testing::TestWithParam<ReplyCase>
{
};

TEST_P(Replies, DoneOnlyWhenThePrinterAnsweredAsExpected)
{
    const ReplyCase &c = GetParam();
    ScriptedLink link;
    link.answers = c.answers;
    link.unanswered = c.unanswered;
    const Outcome outcome = RunOp(c.op, link, c.tracks, c.rawText);
    EXPECT_EQ(link.wire, c.expectWire);
    EXPECT_EQ(outcome.done, c.expectDone) << outcome.message;
    if (*c.expectMessagePart == '\0') {
        EXPECT_EQ(outcome.message, "");
    } else {
        EXPECT_NE(outcome.message.find(c.expectMessagePart), std::string::npos) << outcome.message;
    }
    /* every command sent is a row of the page, with what came back */
    ASSERT_EQ(outcome.steps.size(), link.wire.size());
    for (std::size_t i = 0; i < outcome.steps.size(); i++) {
        const tovweb::Step &step = outcome.steps[i];
        const bool silent = c.unanswered.count(link.wire[i]) != 0;
        EXPECT_EQ(step.answered, !silent) << step.label;
        auto found = c.answers.find(link.wire[i]);
        EXPECT_EQ(step.answer, silent                     ? ""
                               : found != c.answers.end() ? found->second
                                                          : "OK")
            << step.label;
        EXPECT_FALSE(step.sent.empty()) << step.label;
    }
}

const std::string kRawRfv = "\033Rfv\r";

INSTANTIATE_TEST_SUITE_P(
    Answers, Replies,
    ::testing::Values(
        ReplyCase{.name = "EjectGood",
                  .op = Op::Eject,
                  .expectWire = {kOpen, kSe, kClose},
                  .expectDone = true},
        ReplyCase{.name = "EjectNothingAfterTheOpening",
                  .op = Op::Eject,
                  .unanswered = {kOpen},
                  .expectWire = {kOpen},
                  .expectMessagePart = "Open the session: nothing came back"},
        ReplyCase{.name = "EjectNothingAfterTheEject",
                  .op = Op::Eject,
                  .unanswered = {kSe},
                  .expectWire = {kOpen, kSe},
                  .expectMessagePart = "Eject the card: nothing came back"},
        ReplyCase{.name = "EjectEmpty",
                  .op = Op::Eject,
                  .answers = {{kSe, ""}},
                  .expectWire = {kOpen, kSe, kClose},
                  .expectMessagePart = "empty answer to: Eject the card"},
        ReplyCase{.name = "EjectWrong",
                  .op = Op::Eject,
                  .answers = {{kSe, "E;12"}},
                  .expectWire = {kOpen, kSe, kClose},
                  .expectMessagePart = "other than OK"},
        ReplyCase{.name = "EjectEmptyClose",
                  .op = Op::Eject,
                  .answers = {{kClose, ""}},
                  .expectWire = {kOpen, kSe, kClose},
                  .expectMessagePart = "empty answer to: Close the session"},
        ReplyCase{.name = "IdentifyGood",
                  .op = Op::Identify,
                  .answers = {{kRtp, "Marlin"}, {kRsn, "SN1"}},
                  .expectWire = {kOpen, kRtp, kRsn, kRkn, kRfv, kClose},
                  .expectDone = true},
        ReplyCase{.name = "IdentifyNothingBack",
                  .op = Op::Identify,
                  .unanswered = {kOpen},
                  .expectWire = {kOpen},
                  .expectMessagePart = "Open the session: nothing came back"},
        ReplyCase{.name = "IdentifyEmptySerialAndKeyGoOn",
                  .op = Op::Identify,
                  .answers = {{kRsn, ""}, {kRkn, ""}},
                  .expectWire = {kOpen, kRtp, kRsn, kRkn, kRfv, kClose},
                  .expectMessagePart = "empty answer to: Serial number (Rsn), Rkn"},
        ReplyCase{.name = "RawGood",
                  .op = Op::Raw,
                  .answers = {{kRawRfv, "F 2.17"}},
                  .rawText = "Rfv",
                  .expectWire = {kRawRfv},
                  .expectDone = true},
        ReplyCase{.name = "RawNothingBack",
                  .op = Op::Raw,
                  .unanswered = {kRawRfv},
                  .rawText = "Rfv",
                  .expectWire = {kRawRfv},
                  .expectMessagePart = "Command: nothing came back"},
        ReplyCase{.name = "RawEmpty",
                  .op = Op::Raw,
                  .answers = {{kRawRfv, ""}},
                  .rawText = "Rfv",
                  .expectWire = {kRawRfv},
                  .expectMessagePart = "empty answer to: Command"},
        ReplyCase{.name = "MagReadGood",
                  .op = Op::MagRead,
                  .answers = {{kRmb2, ";123=45?"}},
                  .tracks = {{}, {.selected = true}, {}},
                  .expectWire = {kOpen, kSmr, kRmb2, kClose},
                  .expectDone = true},
        ReplyCase{.name = "MagReadWrongTriggerStillCloses",
                  .op = Op::MagRead,
                  .answers = {{kSmr, "NO"}},
                  .tracks = {{}, {.selected = true}, {}},
                  .expectWire = {kOpen, kSmr, kClose},
                  .expectMessagePart = "did not read the stripe"},
        ReplyCase{.name = "MagReadNothingAfterTheTriggerStillCloses",
                  .op = Op::MagRead,
                  .unanswered = {kSmr},
                  .tracks = {{}, {.selected = true}, {}},
                  .expectWire = {kOpen, kSmr, kClose},
                  .expectMessagePart = "Read the stripe: nothing came back"},
        ReplyCase{.name = "MagReadEmptyTrack",
                  .op = Op::MagRead,
                  .answers = {{kRmb1, ""}},
                  .tracks = {{.selected = true}, {}, {.selected = true}},
                  .expectWire = {kOpen, kSmr, kRmb1, kRmb3, kClose},
                  .expectMessagePart = "empty answer to: Track 1"},
        ReplyCase{.name = "MagReadNothingForATrackNoClose",
                  .op = Op::MagRead,
                  .unanswered = {kRmb3},
                  .tracks = {{}, {}, {.selected = true}},
                  .expectWire = {kOpen, kSmr, kRmb3},
                  .expectMessagePart = "Track 3: nothing came back"},
        ReplyCase{.name = "MagWriteGood",
                  .op = Op::MagWrite,
                  .tracks = {{.selected = true, .text = "AB"}, {}, {}},
                  .expectWire = {kOpen, Write(1, "AB"), kSmw, kClose},
                  .expectDone = true},
        ReplyCase{.name = "MagWriteWrongTriggerStillCloses",
                  .op = Op::MagWrite,
                  .answers = {{kSmw, "E;3"}},
                  .tracks = {{.selected = true, .text = "AB"}, {}, {}},
                  .expectWire = {kOpen, Write(1, "AB"), kSmw, kClose},
                  .expectMessagePart = "did not confirm that it wrote the stripe"},
        ReplyCase{.name = "MagWriteEmptyTrackAnswerStops",
                  .op = Op::MagWrite,
                  .answers = {{Write(2, "9"), ""}},
                  .tracks = {{}, {.selected = true, .text = "9"}, {.selected = true, .text = "8"}},
                  .expectWire = {kOpen, Write(2, "9")},
                  .expectMessagePart = "did not take track 2"},
        ReplyCase{.name = "MagWriteNothingAfterATrackStops",
                  .op = Op::MagWrite,
                  .unanswered = {Write(1, "AB")},
                  .tracks = {{.selected = true, .text = "AB"}, {}, {}},
                  .expectWire = {kOpen, Write(1, "AB")},
                  .expectMessagePart = "Load track 1: nothing came back"},
        ReplyCase{.name = "MagWriteEmptyCloseAfterWriting",
                  .op = Op::MagWrite,
                  .answers = {{kClose, ""}},
                  .tracks = {{.selected = true, .text = "AB"}, {}, {}},
                  .expectWire = {kOpen, Write(1, "AB"), kSmw, kClose},
                  .expectMessagePart = "empty answer to: Close the session"}),
    [](const ::testing::TestParamInfo<ReplyCase> &info) { return info.param.name; });

TEST(Steps, ShowWhatWasSentButNeverTheTrackText)
{
    ScriptedLink link;
    const Track tracks[3] = {{}, {.selected = true, .text = "5555444433332222"}, {}};
    const Outcome outcome = tovweb::MagWrite(link, tracks);
    ASSERT_EQ(outcome.steps.size(), 4u);
    EXPECT_EQ(outcome.steps[0].sent, "\\x1C\\x1E\\x1BPem;2\\x0D");
    EXPECT_EQ(outcome.steps[1].sent, "\\x1C\\x1E\\x1BDm;2;[16 characters of track text]\\x0D");
    for (const tovweb::Step &step : outcome.steps)
        EXPECT_EQ(step.sent.find("5555"), std::string::npos) << step.label;
}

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
    EXPECT_EQ(tovweb::FirmwareFrame("abc"), std::string("\x1b"
                                                        "Df;000003;abc;\x60\r"));
}

TEST(FirmwareFrame, ZeroCheckByteIsSentAndCounted)
{
    const std::string frame = tovweb::FirmwareFrame(std::string("\x0d\x0d;;", 4));
    EXPECT_EQ(frame, std::string("\x1b"
                                 "Df;000004;\x0d\x0d;;;\0\r",
                                 18));
}

TEST(FirmwareFrame, AMillionBytesTakeSevenDigits)
{
    const std::string file(1000000, '\x5a');
    const std::string frame = tovweb::FirmwareFrame(file);
    EXPECT_EQ(frame.substr(0, 12), "\x1b"
                                   "Df;1000000;");
    EXPECT_EQ(frame.size(), 8u + 7u + file.size());
    EXPECT_EQ(frame[frame.size() - 2], '\0'); /* an even count of equal bytes */
}

struct DownloadCase {
    const char *name;
    std::size_t size;
    bool failSend;
    bool expectSent;
    bool expectDone;
    const char *expectMessagePart;
};

class Download : public ::testing::TestWithParam<DownloadCase>
{
};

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
        EXPECT_EQ(link.wire[0], tovweb::FirmwareFrame(file));
    } else {
        EXPECT_TRUE(link.wire.empty());
    }
    if (*c.expectMessagePart != '\0') {
        EXPECT_NE(outcome.message.find(c.expectMessagePart), std::string::npos) << outcome.message;
    }
}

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
    std::string answer;
    std::string text;
};

class AnswerText : public ::testing::TestWithParam<TextCase>
{
};

TEST_P(AnswerText, ShowsEveryByteUnambiguously)
{
    EXPECT_EQ(tovweb::AnswerText(GetParam().answer), GetParam().text);
}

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

INSTANTIATE_TEST_SUITE_P(
    Types, MakeAndModel,
    ::testing::Values(ModelCase{"Plain", "Marlin MX-2", "TOVIRA Marlin MX-2"},
                      ModelCase{"AlreadyHasMaker", "tovira Heron", "tovira Heron"},
                      ModelCase{"ControlBytesAndSpacesDropped", "  Osprey\r\n", "TOVIRA Osprey"},
                      ModelCase{"NothingPrintable", "\r\n", ""}),
    [](const ::testing::TestParamInfo<ModelCase> &info) { return info.param.name; });

TEST(AttributeText, EscapesEverythingThatEndsOrOpensMarkup)
{
    EXPECT_EQ(tovweb::AttributeText("a\"><script>&'"), "a&quot;&gt;&lt;script&gt;&amp;&#39;");
    EXPECT_EQ(tovweb::AttributeText("Rfv"), "Rfv");
}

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
    std::vector<long> reads; /* sizes the device returns in turn; < 0 = nothing came */
    bool expectAnswered;
    std::size_t expectSize;
    int expectReads;
};

class ReadAnswer : public ::testing::TestWithParam<ReadCase>
{
};

TEST_P(ReadAnswer, ReadsPacketsUntilAShortOne)
{
    const ReadCase &c = GetParam();
    int calls = 0;
    char next = 'a';
    std::string answer = "left over";
    const bool answered = tovweb::ReadAnswer(
        [&](char *buffer, std::size_t size) -> long {
            EXPECT_EQ(size, tovweb::kReadPacket);
            const long n = calls < static_cast<int>(c.reads.size()) ? c.reads[calls] : 64;
            calls++;
            for (long i = 0; i < n; i++)
                buffer[i] = next;
            next = next == 'z' ? 'a' : static_cast<char>(next + 1);
            return n;
        },
        answer);
    EXPECT_EQ(answered, c.expectAnswered);
    EXPECT_EQ(answer.size(), c.expectSize);
    EXPECT_EQ(calls, c.expectReads);
    if (!answer.empty()) {
        EXPECT_EQ(answer[0], 'a');
    }
}

INSTANTIATE_TEST_SUITE_P(
    Packets, ReadAnswer,
    ::testing::Values(
        ReadCase{"Short", {2}, true, 2, 1}, ReadCase{"Silent", {-1}, false, 0, 1},
        ReadCase{"ZeroLength", {0}, true, 0, 1}, ReadCase{"TwoPackets", {64, 10}, true, 74, 2},
        ReadCase{"ExactlyOnePacketThenSilence", {64, -1}, true, 64, 2},
        ReadCase{"LongAnswerCutAt511", {64, 64, 64, 64, 64, 64, 64, 64, 64, 5}, true, 511, 10},
        ReadCase{"EndlessTalkerIsCut", {}, true, 511, 64}),
    [](const ::testing::TestParamInfo<ReadCase> &info) { return info.param.name; });

} // namespace
