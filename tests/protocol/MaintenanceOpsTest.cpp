/*
 * MaintenanceOpsTest.cpp - the maintenance core over a scripted link: one
 * table of the six operations (the commands each sends, where it stops, what
 * it refuses, what it makes of each answer and how each step is shown), then
 * the answer reader and the printable form of an answer.
 */

#include "TovFirmwareFrame.h"
#include "TovMaintenanceOps.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace
{

template <std::size_t N> std::string B(const char (&literal)[N])
{
    return std::string(literal, N - 1);
}

/* The report the link gives after an exchange that went through. */
const std::string kReadReport = "read report";

/* A printer that answers from a table ("OK" by default), sends nothing back to some
 * commands and can fail one exchange or the send. */
class ScriptedLink : public TovLink
{
  public:
    std::map<std::string, std::string> answers;
    std::set<std::string> unanswered; /* commands after which nothing comes back */
    int failExchange = -1;            /* 0-based number of the exchange that fails */
    bool failSend = false;
    std::vector<std::string> wire; /* everything sent, one entry per exchange or send */

    bool exchange(std::string_view sent, std::string &answer, std::string &report) override
    {
        const std::string command(sent);
        const int number = static_cast<int>(wire.size());
        wire.push_back(command);
        if (number == failExchange) {
            report = "the link failed";
            return false;
        }
        if (unanswered.count(command) != 0) {
            report = "nothing came back";
            return false;
        }
        auto found = answers.find(command);
        answer = found != answers.end() ? found->second : "OK";
        report = kReadReport;
        return true;
    }

    bool send(std::string_view bytes, std::string &report) override
    {
        wire.emplace_back(bytes);
        if (failSend) report = "the transfer failed";
        return !failSend;
    }
};

const std::string kOpen = B(kUsbOpenSession), kClose = B(kUsbCloseSession), kRtp = B(kUsbReadType),
                  kRsn = B(kUsbReadSerial), kRkn = B(kUsbReadKey), kRfv = B(kUsbReadFirmware),
                  kSe = B(kUsbEject), kSmr = B(kUsbMagRead), kSmw = B(kUsbMagWrite),
                  kRmb1 = B(kUsbReadTrack1), kRmb2 = B(kUsbReadTrack2), kRmb3 = B(kUsbReadTrack3);
const std::string kRawRfv = "\033Rfv\r";

/* The write command of a track, built from its format. */
std::string Write(int track, const std::string &text)
{
    std::string format = track == 1   ? kUsbWriteTrack1
                         : track == 2 ? kUsbWriteTrack2
                                      : kUsbWriteTrack3;
    return format.replace(format.find("%s"), 2, text);
}

/* What a command sent asks, and of which track: the kind each step must carry. */
std::pair<TovStepKind, int> KindOf(const std::string &command)
{
    const std::map<std::string, TovStepKind> fixed = {
        {kOpen, TovStepKind::OpenSession}, {kClose, TovStepKind::CloseSession},
        {kRtp, TovStepKind::ReadType},     {kRsn, TovStepKind::ReadSerial},
        {kRkn, TovStepKind::ReadKey},      {kRfv, TovStepKind::ReadFirmware},
        {kSe, TovStepKind::Eject},         {kSmr, TovStepKind::ReadStripe},
        {kSmw, TovStepKind::WriteStripe},
    };
    if (auto found = fixed.find(command); found != fixed.end()) return {found->second, 0};
    const std::string reads[3] = {kRmb1, kRmb2, kRmb3};
    for (int t = 0; t < 3; t++) {
        if (command == reads[t]) return {TovStepKind::ReadTrack, t + 1};
        const std::string head = Write(t + 1, "");
        if (command.compare(0, head.size() - 1, head, 0, head.size() - 1) == 0)
            return {TovStepKind::LoadTrack, t + 1};
    }
    return {TovStepKind::Raw, 0};
}

enum class Op { Identify, Eject, Raw, MagRead, MagWrite, Firmware };

struct OpCase {
    const char *name;
    Op op;
    std::map<std::string, std::string> answers = {}; /* "OK" for the others */
    std::set<std::string> unanswered = {};           /* nothing comes back after these */
    int failExchange = -1;                           /* the exchange that fails, from 0 */
    bool failSend = false;
    TovTrack tracks[3] = {};
    std::string text = {}; /* the raw command's text, or the firmware file */
    std::vector<std::string> wire = {};
    TovOpEnd end = TovOpEnd::Done;
    bool done = false;
    const char *messagePart = ""; /* "" = no message */
    TovTextFault fault = TovTextFault::None;
    int faultTrack = 0;
    std::map<std::size_t, std::string> shown = {}; /* steps shown exactly so, by index */
};

class Operations : public ::testing::TestWithParam<OpCase>
{
};

TEST_P(Operations, SendWhatTheyShouldAndSayHowItWent)
{
    const OpCase &c = GetParam();
    ScriptedLink link;
    link.answers = c.answers;
    link.unanswered = c.unanswered;
    link.failExchange = c.failExchange;
    link.failSend = c.failSend;
    std::vector<TovStep> watched;
    const TovStepShown show = [&watched](const TovStep &step) { watched.push_back(step); };

    TovIdentity identity{"stale", "stale", "stale", "stale"};
    TovOpOutcome outcome;
    switch (c.op) {
    case Op::Identify: outcome = TovIdentify(link, identity, show); break;
    case Op::Eject: outcome = TovEject(link, show); break;
    case Op::Raw: outcome = TovRawCommand(link, c.text, show); break;
    case Op::MagRead: outcome = TovMagRead(link, c.tracks, show); break;
    case Op::MagWrite: outcome = TovMagWrite(link, c.tracks, show); break;
    case Op::Firmware: outcome = TovFirmwareDownload(link, TovFirmwareFrame(c.text)); break;
    }

    EXPECT_EQ(link.wire, c.wire);
    EXPECT_EQ(outcome.end, c.end);
    EXPECT_EQ(outcome.done, c.done) << outcome.message;
    EXPECT_EQ(outcome.sent, !c.wire.empty());
    if (*c.messagePart == '\0') {
        EXPECT_EQ(outcome.message, "");
    } else {
        EXPECT_NE(outcome.message.find(c.messagePart), std::string::npos) << outcome.message;
    }
    EXPECT_EQ(outcome.refused.fault, c.fault);
    EXPECT_EQ(outcome.refused.track, c.faultTrack);

    if (c.op == Op::Firmware) {
        EXPECT_TRUE(outcome.steps.empty());
        return;
    }
    /* every command sent is a step, shown as it ended, with what came back */
    ASSERT_EQ(outcome.steps.size(), link.wire.size());
    ASSERT_EQ(watched.size(), outcome.steps.size());
    for (std::size_t i = 0; i < outcome.steps.size(); i++) {
        const TovStep &step = outcome.steps[i];
        const std::string &command = link.wire[i];
        const bool failed = c.unanswered.count(command) != 0 || int(i) == c.failExchange;
        SCOPED_TRACE(step.label);
        EXPECT_EQ(step.answered, !failed);
        auto found = c.answers.find(command);
        EXPECT_EQ(step.answer, failed ? "" : found != c.answers.end() ? found->second : "OK");
        EXPECT_EQ(step.report, !failed                    ? kReadReport
                               : int(i) == c.failExchange ? "the link failed"
                                                          : "nothing came back");
        const auto [kind, track] = KindOf(command);
        EXPECT_EQ(step.kind, kind);
        EXPECT_EQ(step.track, track);
        EXPECT_EQ(step.secret, kind == TovStepKind::ReadTrack);
        EXPECT_FALSE(step.label.empty());
        EXPECT_FALSE(step.shown.empty());
        for (const TovTrack &chosen : c.tracks) {
            if (chosen.text.size() >= 3) {
                EXPECT_EQ(step.shown.find(chosen.text), std::string::npos) << "track text shown";
            }
        }
        if (auto exact = c.shown.find(i); exact != c.shown.end()) {
            EXPECT_EQ(step.shown, exact->second);
        }
        EXPECT_EQ(watched[i].label, step.label);
        EXPECT_EQ(watched[i].answer, step.answer);
        EXPECT_EQ(watched[i].answered, step.answered);
    }
    if (c.op == Op::Identify) {
        /* the answers of the queries sent; nothing left of an earlier identification */
        std::map<std::string, std::string> got;
        for (const TovStep &step : outcome.steps)
            got[link.wire[&step - outcome.steps.data()]] = step.answer;
        EXPECT_EQ(identity.type, got[kRtp]);
        EXPECT_EQ(identity.serial, got[kRsn]);
        EXPECT_EQ(identity.key, got[kRkn]);
        EXPECT_EQ(identity.firmware, got[kRfv]);
    }
}

const TovTrack kOn = {.selected = true};

INSTANTIATE_TEST_SUITE_P(
    Table, Operations,
    ::testing::Values(
        /* ---- iden ---- */
        OpCase{.name = "IdentifyAll",
               .op = Op::Identify,
               .answers = {{kRtp, "Marlin"}, {kRsn, "SN1"}, {kRkn, "K"}, {kRfv, "F1"}},
               .wire = {kOpen, kRtp, kRsn, kRkn, kRfv, kClose},
               .done = true,
               .shown = {{0, "\\x1C\\x1E\\x1BPem;2\\x0D"}}},
        OpCase{.name = "IdentifySerialFailsNoClose",
               .op = Op::Identify,
               .answers = {{kRtp, "Marlin"}},
               .failExchange = 2,
               .wire = {kOpen, kRtp, kRsn},
               .end = TovOpEnd::LinkFailed,
               .messagePart = "Serial number (Rsn): the link failed"},
        OpCase{.name = "IdentifyNothingBack",
               .op = Op::Identify,
               .unanswered = {kOpen},
               .wire = {kOpen},
               .end = TovOpEnd::LinkFailed,
               .messagePart = "Open the session: nothing came back"},
        OpCase{.name = "IdentifyEmptySerialAndKeyGoOn",
               .op = Op::Identify,
               .answers = {{kRsn, ""}, {kRkn, ""}},
               .wire = {kOpen, kRtp, kRsn, kRkn, kRfv, kClose},
               .messagePart = "empty answer to: Serial number (Rsn), Rkn"},
        /* ---- ejec ---- */
        OpCase{.name = "EjectGood", .op = Op::Eject, .wire = {kOpen, kSe, kClose}, .done = true},
        OpCase{.name = "EjectFailsNoClose",
               .op = Op::Eject,
               .failExchange = 1,
               .wire = {kOpen, kSe},
               .end = TovOpEnd::LinkFailed,
               .messagePart = "Eject the card: the link failed"},
        OpCase{.name = "EjectNothingAfterTheOpening",
               .op = Op::Eject,
               .unanswered = {kOpen},
               .wire = {kOpen},
               .end = TovOpEnd::LinkFailed,
               .messagePart = "Open the session: nothing came back"},
        OpCase{.name = "EjectEmpty",
               .op = Op::Eject,
               .answers = {{kSe, ""}},
               .wire = {kOpen, kSe, kClose},
               .messagePart = "empty answer to: Eject the card"},
        /* the window shows the answer; only the page judges it */
        OpCase{.name = "EjectWrongRunsToTheEnd",
               .op = Op::Eject,
               .answers = {{kSe, "E;12"}},
               .wire = {kOpen, kSe, kClose},
               .messagePart = "other than OK"},
        OpCase{.name = "EjectEmptyClose",
               .op = Op::Eject,
               .answers = {{kClose, ""}},
               .wire = {kOpen, kSe, kClose},
               .messagePart = "empty answer to: Close the session"},
        OpCase{.name = "EjectCloseFails",
               .op = Op::Eject,
               .failExchange = 2,
               .wire = {kOpen, kSe, kClose},
               .end = TovOpEnd::LinkFailed,
               .messagePart = "Close the session: the link failed"},
        /* ---- exec ---- */
        OpCase{.name = "RawRfvIsFiveBytes",
               .op = Op::Raw,
               .answers = {{kRawRfv, "F 2.17"}},
               .text = "Rfv",
               .wire = {kRawRfv},
               .done = true,
               .shown = {{0, "\\x1BRfv\\x0D"}}},
        OpCase{.name = "RawEmptyIsEscCr", .op = Op::Raw, .wire = {"\033\r"}, .done = true},
        OpCase{.name = "Raw252Characters",
               .op = Op::Raw,
               .text = std::string(252, 'R'),
               .wire = {"\033" + std::string(252, 'R') + "\r"},
               .done = true},
        OpCase{.name = "RawNothingBack",
               .op = Op::Raw,
               .unanswered = {kRawRfv},
               .text = "Rfv",
               .wire = {kRawRfv},
               .end = TovOpEnd::LinkFailed,
               .messagePart = "Command: nothing came back"},
        OpCase{.name = "RawEmptyAnswer",
               .op = Op::Raw,
               .answers = {{kRawRfv, ""}},
               .text = "Rfv",
               .wire = {kRawRfv},
               .messagePart = "empty answer to: Command"},
        OpCase{.name = "RawWithCrRefusedUnsent",
               .op = Op::Raw,
               .text = "Se\rSe",
               .end = TovOpEnd::TextRefused,
               .messagePart = "The command holds the control byte 0x0D (at position 3); only "
                              "printable characters can be sent; nothing was sent",
               .fault = TovTextFault::ControlByte},
        OpCase{.name = "RawTabRefused",
               .op = Op::Raw,
               .text = "R\tfv",
               .end = TovOpEnd::TextRefused,
               .messagePart = "control byte 0x09 (at position 2)",
               .fault = TovTextFault::ControlByte},
        OpCase{.name = "RawDelRefused",
               .op = Op::Raw,
               .text = "Rfv\x7f",
               .end = TovOpEnd::TextRefused,
               .messagePart = "control byte 0x7F (at position 4)",
               .fault = TovTextFault::ControlByte},
        OpCase{.name = "RawNotAsciiRefused",
               .op = Op::Raw,
               .text = "R\xc3\xa9",
               .end = TovOpEnd::TextRefused,
               .messagePart = "The command holds a character that is not ASCII (at position 2)",
               .fault = TovTextFault::NotAscii},
        OpCase{.name = "RawTooLongRefusedUnsent",
               .op = Op::Raw,
               .text = std::string(253, 'R'),
               .end = TovOpEnd::TextRefused,
               .messagePart = "The command is 253 characters long; at most 252 fit in one command",
               .fault = TovTextFault::TooLong},
        OpCase{.name = "RawBadByteBeforeLength",
               .op = Op::Raw,
               .text = std::string(300, 'R') + "\x01",
               .end = TovOpEnd::TextRefused,
               .messagePart = "control byte 0x01 (at position 301)",
               .fault = TovTextFault::ControlByte},
        /* ---- read ---- */
        OpCase{.name = "MagReadNoTrack",
               .op = Op::MagRead,
               .wire = {kOpen, kSmr, kClose},
               .done = true},
        OpCase{.name = "MagReadTracks1And3InOrder",
               .op = Op::MagRead,
               .answers = {{kRmb1, "%B1^X?"}, {kRmb3, ";3?"}},
               .tracks = {kOn, {}, kOn},
               .wire = {kOpen, kSmr, kRmb1, kRmb3, kClose},
               .done = true},
        OpCase{.name = "MagReadTrack2HasDoublePrefix",
               .op = Op::MagRead,
               .answers = {{kRmb2, ";123=45?"}},
               .tracks = {{}, kOn, {}},
               .wire = {kOpen, kSmr, "\034\036\034\036\033Rmb;2\r", kClose},
               .done = true},
        OpCase{.name = "MagReadOpenFailsNoClose",
               .op = Op::MagRead,
               .failExchange = 0,
               .tracks = {kOn, kOn, kOn},
               .wire = {kOpen},
               .end = TovOpEnd::LinkFailed,
               .messagePart = "Open the session: the link failed"},
        OpCase{.name = "MagReadEmptyTriggerStillCloses",
               .op = Op::MagRead,
               .answers = {{kSmr, ""}},
               .tracks = {kOn, kOn, kOn},
               .wire = {kOpen, kSmr, kClose},
               .end = TovOpEnd::PrinterRefused,
               .messagePart = "did not read the stripe"},
        OpCase{.name = "MagReadWrongTriggerStillCloses",
               .op = Op::MagRead,
               .answers = {{kSmr, "NO"}},
               .tracks = {{}, kOn, {}},
               .wire = {kOpen, kSmr, kClose},
               .end = TovOpEnd::PrinterRefused,
               .messagePart = "did not read the stripe"},
        OpCase{.name = "MagReadWrongTriggerThenCloseFails",
               .op = Op::MagRead,
               .answers = {{kSmr, "NO"}},
               .failExchange = 2,
               .wire = {kOpen, kSmr, kClose},
               .end = TovOpEnd::LinkFailed,
               .messagePart = "did not read the stripe (its answer is not OK); Close the "
                              "session: the link failed"},
        OpCase{.name = "MagReadFailedTriggerStillCloses",
               .op = Op::MagRead,
               .failExchange = 1,
               .tracks = {kOn, {}, {}},
               .wire = {kOpen, kSmr, kClose},
               .end = TovOpEnd::LinkFailed,
               .messagePart = "Read the stripe: the link failed"},
        OpCase{.name = "MagReadNothingAfterTheTriggerStillCloses",
               .op = Op::MagRead,
               .unanswered = {kSmr},
               .tracks = {{}, kOn, {}},
               .wire = {kOpen, kSmr, kClose},
               .end = TovOpEnd::LinkFailed,
               .messagePart = "Read the stripe: nothing came back"},
        OpCase{.name = "MagReadTrackFetchFailsNoClose",
               .op = Op::MagRead,
               .failExchange = 2,
               .tracks = {kOn, kOn, {}},
               .wire = {kOpen, kSmr, kRmb1},
               .end = TovOpEnd::LinkFailed,
               .messagePart = "Track 1: the link failed"},
        OpCase{.name = "MagReadEmptyTrack",
               .op = Op::MagRead,
               .answers = {{kRmb1, ""}},
               .tracks = {kOn, {}, kOn},
               .wire = {kOpen, kSmr, kRmb1, kRmb3, kClose},
               .messagePart = "empty answer to: Track 1"},
        OpCase{.name = "MagReadEmptyClose",
               .op = Op::MagRead,
               .answers = {{kClose, ""}},
               .wire = {kOpen, kSmr, kClose},
               .messagePart = "empty answer to: Close the session"},
        /* ---- enco ---- */
        OpCase{.name = "MagWriteTrack2Digits",
               .op = Op::MagWrite,
               .tracks = {{}, {.selected = true, .text = "123"}, {}},
               .wire = {kOpen, "\034\036\033Dm;2;123\r", kSmw, kClose},
               .done = true,
               .shown = {{1, "\\x1C\\x1E\\x1BDm;2;[3 characters of track text]\\x0D"}}},
        OpCase{.name = "MagWriteAllTracksInOrderTextHidden",
               .op = Op::MagWrite,
               .tracks = {{.selected = true, .text = "%B1234567^DOE/J?"},
                          {.selected = true, .text = "5555444433332222"},
                          {.selected = true, .text = std::string(245, '7')}},
               .wire = {kOpen, Write(1, "%B1234567^DOE/J?"), Write(2, "5555444433332222"),
                        Write(3, std::string(245, '7')), kSmw, kClose},
               .done = true,
               .shown = {{2, "\\x1C\\x1E\\x1BDm;2;[16 characters of track text]\\x0D"},
                         {3, "\\x1C\\x1E\\x1BDm;3;[245 characters of track text]\\x0D"}}},
        OpCase{.name = "MagWriteNoTrackOnlySession",
               .op = Op::MagWrite,
               .wire = {kOpen, kClose},
               .done = true},
        OpCase{.name = "MagWriteEmptyTextSendsEmptyCommand",
               .op = Op::MagWrite,
               .tracks = {{.selected = true, .text = ""}, {}, {}},
               .wire = {kOpen, "\034\036\033Dm;1;\r", kSmw, kClose},
               .done = true},
        OpCase{.name = "MagWritePercentIsNoFormat",
               .op = Op::MagWrite,
               .tracks = {{.selected = true, .text = "%s%n"}, {}, {}},
               .wire = {kOpen, "\034\036\033Dm;1;%s%n\r", kSmw, kClose},
               .done = true},
        OpCase{.name = "MagWriteOpenFailsNoClose",
               .op = Op::MagWrite,
               .failExchange = 0,
               .tracks = {{.selected = true, .text = "AB"}, {}, {}},
               .wire = {kOpen},
               .end = TovOpEnd::LinkFailed,
               .messagePart = "Open the session: the link failed"},
        OpCase{.name = "MagWriteTrackNotOkStopsEverything",
               .op = Op::MagWrite,
               .answers = {{Write(1, "A"), "NO"}},
               .tracks = {{.selected = true, .text = "A"}, {.selected = true, .text = "2"}, {}},
               .wire = {kOpen, Write(1, "A")},
               .end = TovOpEnd::PrinterRefused,
               .messagePart = "did not take track 1"},
        OpCase{.name = "MagWriteEmptyTrackAnswerStops",
               .op = Op::MagWrite,
               .answers = {{Write(2, "9"), ""}},
               .tracks = {{}, {.selected = true, .text = "9"}, {.selected = true, .text = "8"}},
               .wire = {kOpen, Write(2, "9")},
               .end = TovOpEnd::PrinterRefused,
               .messagePart = "did not take track 2"},
        OpCase{.name = "MagWriteNothingAfterATrackStops",
               .op = Op::MagWrite,
               .unanswered = {Write(1, "AB")},
               .tracks = {{.selected = true, .text = "AB"}, {}, {}},
               .wire = {kOpen, Write(1, "AB")},
               .end = TovOpEnd::LinkFailed,
               .messagePart = "Load track 1: nothing came back"},
        OpCase{.name = "MagWriteFailedTriggerStillCloses",
               .op = Op::MagWrite,
               .failExchange = 2,
               .tracks = {{}, {}, {.selected = true, .text = "9"}},
               .wire = {kOpen, Write(3, "9"), kSmw, kClose},
               .end = TovOpEnd::LinkFailed,
               .messagePart = "Write the stripe: the link failed"},
        OpCase{.name = "MagWriteWrongTriggerStillCloses",
               .op = Op::MagWrite,
               .answers = {{kSmw, "E;3"}},
               .tracks = {{.selected = true, .text = "AB"}, {}, {}},
               .wire = {kOpen, Write(1, "AB"), kSmw, kClose},
               .messagePart = "did not confirm that it wrote the stripe"},
        OpCase{.name = "MagWriteEmptyCloseAfterWriting",
               .op = Op::MagWrite,
               .answers = {{kClose, ""}},
               .tracks = {{.selected = true, .text = "AB"}, {}, {}},
               .wire = {kOpen, Write(1, "AB"), kSmw, kClose},
               .messagePart = "empty answer to: Close the session"},
        OpCase{.name = "MagWriteControlByteRefusedBeforeAnything",
               .op = Op::MagWrite,
               .tracks = {{.selected = true, .text = "ok"},
                          {.selected = true, .text = std::string("12\n34")},
                          {}},
               .end = TovOpEnd::TextRefused,
               .messagePart = "The text of track 2 holds the control byte 0x0A (at position 3)",
               .fault = TovTextFault::ControlByte,
               .faultTrack = 2},
        OpCase{.name = "MagWriteLastTrackRefusedSendsNoneOfThem",
               .op = Op::MagWrite,
               .tracks = {{.selected = true, .text = "111"},
                          {.selected = true, .text = "222"},
                          {.selected = true, .text = std::string(246, '3')}},
               .end = TovOpEnd::TextRefused,
               .messagePart = "The text of track 3 is 246 characters long; at most 245 fit in "
                              "one command; nothing was sent",
               .fault = TovTextFault::TooLong,
               .faultTrack = 3},
        OpCase{.name = "MagWriteFirstBadTrackIsNamed",
               .op = Op::MagWrite,
               .tracks = {{.selected = true, .text = std::string(246, '1')},
                          {.selected = true, .text = "\x1b"},
                          {}},
               .end = TovOpEnd::TextRefused,
               .messagePart = "track 1",
               .fault = TovTextFault::TooLong,
               .faultTrack = 1},
        OpCase{.name = "MagWriteNulRefused",
               .op = Op::MagWrite,
               .tracks = {{}, {}, {.selected = true, .text = std::string("1\0002", 3)}},
               .end = TovOpEnd::TextRefused,
               .messagePart = "control byte 0x00",
               .fault = TovTextFault::ControlByte,
               .faultTrack = 3},
        OpCase{.name = "MagWriteNotAsciiRefused",
               .op = Op::MagWrite,
               .tracks = {{.selected = true, .text = "caf\xc3\xa9"}, {}, {}},
               .end = TovOpEnd::TextRefused,
               .messagePart = "not ASCII",
               .fault = TovTextFault::NotAscii,
               .faultTrack = 1},
        OpCase{.name = "MagWriteUnselectedBadTextIgnored",
               .op = Op::MagWrite,
               .tracks = {{.selected = false, .text = "\x01"}, {}, {}},
               .wire = {kOpen, kClose},
               .done = true},
        /* ---- upgr ---- */
        OpCase{.name = "FirmwareOneFrame",
               .op = Op::Firmware,
               .text = "abc",
               .wire = {std::string("\x1b"
                                    "Df;000003;abc;\x60\r")},
               .done = true},
        OpCase{.name = "FirmwareTransferFails",
               .op = Op::Firmware,
               .failSend = true,
               .text = std::string(10, '\x11'),
               .wire = {TovFirmwareFrame(std::string(10, '\x11'))},
               .end = TovOpEnd::LinkFailed,
               .messagePart = "Firmware download: the transfer failed"}),
    [](const ::testing::TestParamInfo<OpCase> &info) { return info.param.name; });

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
    std::string device; /* every byte the device gave */
    std::string answer = "left over";
    const bool answered = TovReadAnswer(
        [&](char *buffer, std::size_t size) -> long {
            EXPECT_EQ(size, kTovReadPacket);
            const long n = calls < static_cast<int>(c.reads.size()) ? c.reads[calls] : 64;
            for (long i = 0; i < n; i++) {
                buffer[i] = static_cast<char>('a' + (device.size() % 26));
                device += buffer[i];
            }
            calls++;
            return n;
        },
        answer);
    EXPECT_EQ(answered, c.expectAnswered);
    EXPECT_EQ(answer, device.substr(0, c.expectSize)) << "the first bytes, in order";
    EXPECT_EQ(answer.size(), c.expectSize);
    EXPECT_EQ(calls, c.expectReads);
}

INSTANTIATE_TEST_SUITE_P(
    Packets, ReadAnswer,
    ::testing::Values(
        ReadCase{"Short", {2}, true, 2, 1}, ReadCase{"Silent", {-1}, false, 0, 1},
        ReadCase{"ZeroLength", {0}, true, 0, 1}, ReadCase{"TwoPackets", {64, 10}, true, 74, 2},
        ReadCase{"ExactlyOnePacketThenSilence", {64, -1}, true, 64, 2},
        ReadCase{"EightPacketsThenNothing", {64, 64, 64, 64, 64, 64, 64, 64, 0}, true, 511, 9},
        ReadCase{"LongAnswerCutAt511", {64, 64, 64, 64, 64, 64, 64, 64, 64, 5}, true, 511, 10},
        ReadCase{"EndlessTalkerIsCut", {}, true, 511, 64}),
    [](const ::testing::TestParamInfo<ReadCase> &info) { return info.param.name; });

/* A packet is kept up to the room left, and only a whole one lets the answer go on. */
TEST(KeepPacket, KeepsWhatFitsAndSaysWhetherMoreMayCome)
{
    char answer[kTovMaxAnswer];
    const std::string packet(kTovReadPacket, 'p');
    std::size_t held = kTovMaxAnswer - 10;
    EXPECT_TRUE(TovKeepPacket(answer, held, packet.data(), packet.size()));
    EXPECT_EQ(held, kTovMaxAnswer);
    EXPECT_EQ(std::string(answer + kTovMaxAnswer - 10, 10), std::string(10, 'p'));
    EXPECT_FALSE(TovKeepPacket(answer, held, packet.data(), 63));
    EXPECT_EQ(held, kTovMaxAnswer);
}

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
    EXPECT_EQ(TovAnswerText(GetParam().answer), GetParam().text);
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

} // namespace
