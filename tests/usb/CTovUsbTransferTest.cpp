/*
 * CTovUsbTransferTest.cpp - the bulk transfers over the in-memory bus: the
 * counted budgets pass by pass, stalls, failures, answers of every size,
 * WriteRead, WriteHuge and the asynchronous variants.
 */

#include "CTovUsb.h"
#include "FakeUsbPrinter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

using tovfake::FakeUsbBus;
using tovfake::FakeUsbPrinter;
using tovfake::Op;

namespace
{

/* An open link to one default printer, with the fake clock. */
struct TransferFixture : testing::Test {
    tovfake::FakeClock clock;
    FakeUsbBus bus;
    FakeUsbPrinter &printer = bus.addPrinter();
    std::optional<CMacToviraUsb> link{std::in_place};

    void SetUp() override
    {
        ASSERT_TRUE(link->Open()) << link->cError;
        clock.clear();
    }
    void TearDown() override
    {
        link.reset();
        EXPECT_TRUE(bus.leaks().empty()) << testing::PrintToString(bus.leaks());
        EXPECT_TRUE(bus.errors().empty()) << testing::PrintToString(bus.errors());
    }
    void command(const char *text) { std::strcpy(link->cEscCde, text); }
};

/* One write case: budget, what the printer does, and the expected outcome. */
struct WriteCase {
    const char *name;
    unsigned long budget;
    std::function<void(FakeUsbBus &, FakeUsbPrinter &)> setup;
    long result;
    const char *message;
    int writeCalls; /* writePipe calls */
    int waits;      /* 8-tick waits */
    int resets;     /* resetPipe calls */
};

/* Rows print as their names. */
void PrintTo(const WriteCase &row, std::ostream *os)
{
    *os << row.name;
}

class WriteTest : public TransferFixture, public testing::WithParamInterface<WriteCase>
{
};

TEST_P(WriteTest, CountsItsAttempts)
{
    const WriteCase &row = GetParam();
    row.setup(bus, printer);
    link->setTimeout(row.budget);
    command("\034\036\033Se\r");
    EXPECT_EQ(link->Write(), row.result);
    EXPECT_STREQ(link->cError, row.message);
    EXPECT_EQ(bus.calls("writePipe"), row.writeCalls);
    EXPECT_EQ(clock.waits(), std::vector<unsigned long>(static_cast<std::size_t>(row.waits), 8));
    EXPECT_EQ(bus.calls("resetPipe"), row.resets);
    for (const std::string &bytes : printer.commands())
        EXPECT_EQ(bytes, "\034\036\033Se\r");
    EXPECT_EQ(printer.commands().size(), row.result == 0 ? 1u : 0u);
}

auto Nothing = [](FakeUsbBus &, FakeUsbPrinter &) {};
auto WriteFails = [](FakeUsbBus &bus, FakeUsbPrinter &) {
    bus.failAlways(Op::WritePipe, kTovErrorTimeout);
};

INSTANTIATE_TEST_SUITE_P(
    Write, WriteTest,
    testing::Values(
        WriteCase{"Sent", 2000, Nothing, 0, "Write to bulk pipe (00000000)\n", 1, 0, 0},
        WriteCase{"Budget0", 0, Nothing, 4, "Unable to do bulk write Timeout ellapsed (00000000)\n",
                  0, 0, 0},
        WriteCase{"Budget133OneAttempt", 133, WriteFails, 4,
                  "Unable to do bulk write Timeout ellapsed (fffffff9)\n", 1, 1, 0},
        WriteCase{"Failing2000", 2000, WriteFails, 4,
                  "Unable to do bulk write Timeout ellapsed (fffffff9)\n", 16, 16, 0},
        WriteCase{"Failing4000", 4000, WriteFails, 4,
                  "Unable to do bulk write Timeout ellapsed (fffffff9)\n", 31, 31, 0},
        WriteCase{"Failing30000", 30000, WriteFails, 4,
                  "Unable to do bulk write Timeout ellapsed (fffffff9)\n", 226, 226, 0},
        WriteCase{"Failing60000", 60000, WriteFails, 4,
                  "Unable to do bulk write Timeout ellapsed (fffffff9)\n", 452, 452, 0},
        WriteCase{"LastStatusReported", 399,
                  [](FakeUsbBus &bus, FakeUsbPrinter &) {
                      bus.fail(Op::WritePipe, {kTovErrorIo, kTovErrorTimeout, kTovErrorNoDevice});
                  },
                  4, "Unable to do bulk write Timeout ellapsed (fffffffc)\n", 3, 3, 0},
        WriteCase{"FailsTwiceThenSent", 2000,
                  [](FakeUsbBus &bus, FakeUsbPrinter &) {
                      bus.fail(Op::WritePipe, {kTovErrorIo, kTovErrorIo});
                  },
                  0, "Write to bulk pipe (00000000)\n", 3, 2, 0},
        WriteCase{"StalledResetThenSent", 2000,
                  [](FakeUsbBus &, FakeUsbPrinter &printer) { printer.stall(2); }, 0,
                  "Write to bulk pipe (00000000)\n", 1, 1, 1},
        WriteCase{"StalledResetFails", 2000,
                  [](FakeUsbBus &bus, FakeUsbPrinter &printer) {
                      printer.stall(2);
                      bus.fail(Op::ResetPipe, kTovErrorPipe);
                  },
                  3, "Unable to do bulk write Reset (fffffff7)\n", 0, 0, 1},
        WriteCase{"StalledInLastAttempt", 133,
                  [](FakeUsbBus &, FakeUsbPrinter &printer) { printer.stall(2); }, 4,
                  "Unable to do bulk write Timeout ellapsed (00000000)\n", 0, 1, 1},
        WriteCase{"OtherPipeStatusIsUsable", 2000,
                  [](FakeUsbBus &bus, FakeUsbPrinter &) { bus.fail(Op::PipeStatus, kTovErrorIo); },
                  0, "Write to bulk pipe (00000000)\n", 1, 0, 0},
        WriteCase{"PrinterGone", 399,
                  [](FakeUsbBus &, FakeUsbPrinter &printer) { printer.unplug(); }, 4,
                  "Unable to do bulk write Timeout ellapsed (fffffffc)\n", 3, 3, 0}),
    [](const testing::TestParamInfo<WriteCase> &info) { return info.param.name; });

TEST_F(TransferFixture, AnEmptyCommandIsAWriteOfZeroBytes)
{
    command("");
    EXPECT_EQ(link->Write(), 0);
    ASSERT_EQ(printer.writes().size(), 1u);
    EXPECT_EQ(printer.writes()[0].bytes, "");
    EXPECT_EQ(printer.writes()[0].pipe, 2);
}

TEST_F(TransferFixture, ACommandFillingTheWholeBufferStaysWithinIt)
{
    std::memset(link->cEscCde, 'A', sizeof link->cEscCde);
    EXPECT_EQ(link->Write(), 0);
    EXPECT_EQ(printer.commands().at(0), std::string(sizeof link->cEscCde, 'A'));
}

TEST_F(TransferFixture, WriteHugeSendsEveryByteInOneCall)
{
    std::string image = std::string("\033Df;", 4) + std::string("\0\x01\0\xff", 4);
    for (int i = 0; i < 100000; i++)
        image.push_back(static_cast<char>(i % 251));
    link->setTimeout(60000);
    EXPECT_EQ(link->WriteHuge(image.data(), static_cast<long>(image.size())), 0);
    ASSERT_EQ(printer.writes().size(), 1u);
    EXPECT_EQ(printer.writes()[0].bytes, image);
    EXPECT_STREQ(link->cError, "Write to bulk pipe (00000000)\n");

    bus.failAlways(Op::WritePipe, kTovErrorIo);
    EXPECT_EQ(link->WriteHuge(image.data(), static_cast<long>(image.size())), 4);
    EXPECT_EQ(bus.calls("writePipe"), 1 + 452);
    for (std::size_t i = 1; i < printer.writes().size(); i++)
        ASSERT_EQ(printer.writes()[i].bytes.size(), image.size()) << "attempt " << i;
}

/* One read case: budget, what the printer delivers, and the expected outcome. */
struct ReadCase {
    const char *name;
    unsigned long budget;
    std::function<void(FakeUsbBus &, FakeUsbPrinter &)> setup;
    long result;
    std::string answer;
    std::string message; /* "" = the read line for answer */
    int passes;          /* read-step waits */
};

/* Rows print as their names. */
void PrintTo(const ReadCase &row, std::ostream *os)
{
    *os << row.name;
}

class ReadTest : public TransferFixture, public testing::WithParamInterface<ReadCase>
{
};

std::string ReadLine(const std::string &answer)
{
    return "Read " + std::to_string(answer.size()) + " character : " + answer +
           " from bulk endpoint\n";
}

std::string Bytes(std::size_t n, char first = 'a')
{
    std::string text;
    for (std::size_t i = 0; i < n; i++)
        text.push_back(static_cast<char>(first + i % 26));
    return text;
}

TEST_P(ReadTest, CountsItsPasses)
{
    const ReadCase &row = GetParam();
    std::strcpy(link->cAnswer, "previous answer");
    row.setup(bus, printer);
    link->setTimeout(row.budget);
    EXPECT_EQ(link->Read(), row.result);
    EXPECT_EQ(std::string(link->cAnswer), row.answer);
    EXPECT_EQ(std::string(link->cError), row.message.empty() ? ReadLine(row.answer) : row.message);
    const unsigned long step = row.budget > 5000 ? 60 : 12;
    EXPECT_EQ(clock.waits(),
              std::vector<unsigned long>(static_cast<std::size_t>(row.passes), step));
    EXPECT_EQ(link->cAnswer[511], '\0');
}

INSTANTIATE_TEST_SUITE_P(
    Read, ReadTest,
    testing::Values(ReadCase{"ThreeBytes2000", 2000,
                             [](FakeUsbBus &, FakeUsbPrinter &p) { p.pushRead(0, "OK\r"); }, 0,
                             "OK\r", "", 1},
                    ReadCase{"ThreeBytes30000", 30000,
                             [](FakeUsbBus &, FakeUsbPrinter &p) { p.pushRead(0, "OK\r"); }, 0,
                             "OK\r", "", 1},
                    ReadCase{"HundredBytes", 2000,
                             [](FakeUsbBus &, FakeUsbPrinter &p) { p.pushRead(0, Bytes(100)); }, 0,
                             Bytes(100), "", 2},
                    ReadCase{
                        "SplitAcrossPackets", 2000,
                        [](FakeUsbBus &, FakeUsbPrinter &p) {
                            p.pushRead(0, Bytes(64)).pushRead(0, "").pushRead(0, Bytes(6, 'A'));
                        },
                        0, Bytes(64) + Bytes(6, 'A'), "", 3},
                    ReadCase{"MultipleOf64RunsToTheBudget", 2000,
                             [](FakeUsbBus &, FakeUsbPrinter &p) { p.pushRead(0, Bytes(128)); }, 0,
                             Bytes(128), "", 10},
                    ReadCase{"Nothing2000", 2000, [](FakeUsbBus &, FakeUsbPrinter &) {}, 0, "", "",
                             10},
                    ReadCase{"Nothing4000", 4000, [](FakeUsbBus &, FakeUsbPrinter &) {}, 0, "", "",
                             20},
                    ReadCase{"Nothing5000", 5000, [](FakeUsbBus &, FakeUsbPrinter &) {}, 0, "", "",
                             25},
                    ReadCase{"Nothing30000", 30000, [](FakeUsbBus &, FakeUsbPrinter &) {}, 0, "",
                             "", 30},
                    ReadCase{"Nothing2500", 2500, [](FakeUsbBus &, FakeUsbPrinter &) {}, 1, "",
                             "Unable to do bulk read Timeout ellasped (00000000)\n", 13},
                    ReadCase{"Nothing2500Stalled", 2500,
                             [](FakeUsbBus &bus, FakeUsbPrinter &) {
                                 std::vector<TovReturn> status(13, 0);
                                 status.push_back(kTovPipeStalled);
                                 bus.fail(Op::PipeStatus, status);
                             },
                             1, "", "Unable to do bulk read Stalled (e000404f) \n", 13},
                    ReadCase{"Nothing2500StalledResetFails", 2500,
                             [](FakeUsbBus &bus, FakeUsbPrinter &) {
                                 std::vector<TovReturn> status(13, 0);
                                 status.push_back(kTovPipeStalled);
                                 bus.fail(Op::PipeStatus, status);
                                 bus.fail(Op::ResetPipe, kTovErrorNoDevice);
                             },
                             1, "", "Unable to do bulk read Reset (fffffffc)\n", 13},
                    ReadCase{"ShortAnswerInTheLastPassOverTheBudget", 2500,
                             [](FakeUsbBus &, FakeUsbPrinter &p) {
                                 for (int i = 0; i < 12; i++)
                                     p.pushRead(0, "");
                                 p.pushRead(0, "late\r");
                             },
                             1, "late\r", "Unable to do bulk read Timeout ellasped (00000000)\n",
                             13},
                    ReadCase{"Budget0", 0,
                             [](FakeUsbBus &, FakeUsbPrinter &p) { p.pushRead(0, "OK\r"); }, 1,
                             "OK\r", "Unable to do bulk read Timeout ellasped (00000000)\n", 1},
                    ReadCase{"StalledThenAnswer", 2000,
                             [](FakeUsbBus &, FakeUsbPrinter &p) {
                                 p.stall(1);
                                 p.pushRead(0, "OK\r");
                             },
                             0, "OK\r", "", 2},
                    ReadCase{"StalledResetFails", 2000,
                             [](FakeUsbBus &bus, FakeUsbPrinter &p) {
                                 p.stall(1);
                                 bus.fail(Op::ResetPipe, kTovErrorPipe);
                             },
                             1, "", "Unable to do bulk read Reset (fffffff7)\n", 1},
                    ReadCase{"FailedReadResetThenAnswer", 2000,
                             [](FakeUsbBus &, FakeUsbPrinter &p) {
                                 p.pushRead(kTovErrorIo).pushRead(0, "OK\r");
                             },
                             0, "OK\r", "", 2},
                    ReadCase{"FailedReadResetFails", 2000,
                             [](FakeUsbBus &bus, FakeUsbPrinter &p) {
                                 p.pushRead(kTovErrorOverflow);
                                 bus.fail(Op::ResetPipe, kTovErrorIo);
                             },
                             1, "", "Unable to do bulk read Reset (ffffffff)\n", 1},
                    ReadCase{"AnswerAfterFourEmptyPasses", 4000,
                             [](FakeUsbBus &, FakeUsbPrinter &p) {
                                 for (int i = 0; i < 4; i++)
                                     p.pushRead(0, "");
                                 p.pushRead(0, "READY\r");
                             },
                             0, "READY\r", "", 5},
                    ReadCase{"OverLongAnswerIsCut", 2000,
                             [](FakeUsbBus &, FakeUsbPrinter &p) { p.pushRead(0, Bytes(600)); }, 0,
                             Bytes(511),
                             "Read 511 character : " + Bytes(470) + " from bulk endpoint\n", 10}),
    [](const testing::TestParamInfo<ReadCase> &info) { return info.param.name; });

TEST_F(TransferFixture, AnOverLongAnswerIsDrainedAndItsReportFits)
{
    printer.pushRead(0, Bytes(1000) + "\r");
    link->setTimeout(30000);
    EXPECT_EQ(link->Read(), 0);
    EXPECT_EQ(std::strlen(link->cAnswer), 511u);
    EXPECT_EQ(std::string(link->cAnswer), Bytes(511));
    EXPECT_EQ(printer.pendingBytes(), 0u) << "the rest of the answer must not reach the next one";
    const std::string report = link->cError;
    EXPECT_LE(report.size(), 511u);
    EXPECT_EQ(report.rfind("Read 511 character : abcdef", 0), 0u) << report;
    EXPECT_EQ(report.substr(report.size() - 20), " from bulk endpoint\n");
    EXPECT_EQ(link->cError[511], '\0');
}

/* WriteRead's three results. */
struct WriteReadCase {
    const char *name;
    std::function<void(FakeUsbBus &, FakeUsbPrinter &)> setup;
    long result;
    std::string answer;
    std::string message;
    int reads;
};

/* Rows print as their names. */
void PrintTo(const WriteReadCase &row, std::ostream *os)
{
    *os << row.name;
}

class WriteReadTest : public TransferFixture, public testing::WithParamInterface<WriteReadCase>
{
};

TEST_P(WriteReadTest, ReadsOnlyAfterASuccessfulWrite)
{
    const WriteReadCase &row = GetParam();
    row.setup(bus, printer);
    link->setTimeout(2000);
    std::strcpy(link->cAnswer, "previous");
    command("\034\036\033Rsn\r");
    EXPECT_EQ(link->WriteRead(), row.result);
    EXPECT_EQ(std::string(link->cAnswer), row.answer);
    EXPECT_EQ(std::string(link->cError), row.message);
    EXPECT_EQ(printer.reads(), row.reads);
}

INSTANTIATE_TEST_SUITE_P(
    WriteRead, WriteReadTest,
    testing::Values(WriteReadCase{"Done",
                                  [](FakeUsbBus &, FakeUsbPrinter &p) {
                                      p.respond([](const std::string &cmd) {
                                          return cmd == "\034\036\033Rsn\r" ? "SN123456\r" : "";
                                      });
                                  },
                                  0, "SN123456\r",
                                  "Read 9 character : SN123456\r from bulk endpoint\n", 1},
                    WriteReadCase{"WriteFails",
                                  [](FakeUsbBus &bus, FakeUsbPrinter &) {
                                      bus.failAlways(Op::WritePipe, kTovErrorIo);
                                  },
                                  1, "previous",
                                  "Unable to do bulk write Timeout ellapsed (ffffffff)\n", 0},
                    WriteReadCase{"WriteResetFails",
                                  [](FakeUsbBus &bus, FakeUsbPrinter &p) {
                                      p.stall(2);
                                      bus.fail(Op::ResetPipe, kTovErrorIo);
                                  },
                                  1, "previous", "Unable to do bulk write Reset (ffffffff)\n", 0},
                    WriteReadCase{"ReadFails",
                                  [](FakeUsbBus &bus, FakeUsbPrinter &p) {
                                      p.pushRead(kTovErrorIo);
                                      bus.fail(Op::ResetPipe, kTovErrorNoDevice);
                                  },
                                  2, "", "Unable to do bulk read Reset (fffffffc)\n", 1}),
    [](const testing::TestParamInfo<WriteReadCase> &info) { return info.param.name; });

TEST_F(TransferFixture, APrinterVanishingMidExchangeFailsWithoutHarm)
{
    printer.respond([](const std::string &) { return Bytes(64); });
    printer.unplugAfterTransfers(2); /* the write and the first packet */
    link->setTimeout(2000);
    command("\034\036\033Rtp\r");
    EXPECT_EQ(link->WriteRead(), 2);
    EXPECT_STREQ(link->cError, "Unable to do bulk read Reset (fffffffc)\n");
    EXPECT_EQ(link->WriteRead(), 1);
    EXPECT_TRUE(link->Close()) << link->cError;
}

TEST_F(TransferFixture, TheLinkStaysUsableAfterAFailedTransfer)
{
    bus.fail(Op::WritePipe, std::vector<TovReturn>(16, kTovErrorIo));
    printer.respond([](const std::string &) { return "OK\r"; });
    link->setTimeout(2000);
    command("\034\036\033Se\r");
    EXPECT_EQ(link->WriteRead(), 1);
    EXPECT_EQ(link->WriteRead(), 0);
    EXPECT_STREQ(link->cAnswer, "OK\r");
    EXPECT_TRUE(link->Close());
}

TEST_F(TransferFixture, WriteAsyncStartsTheWriteAndTheEventLoopEndsIt)
{
    printer.respond([](const std::string &) { return "OK\r"; });
    command("\034\036\033Se\r");
    EXPECT_EQ(link->WriteAsync(), 0);
    EXPECT_STREQ(link->cError, "Start bulk asynchronous write (00000000)\n");
    EXPECT_EQ(bus.eventSourcesAdded(), 1);
    EXPECT_EQ(bus.pendingAsync(), 1u);
    EXPECT_EQ(bus.runEventLoop(), 1);
    EXPECT_EQ(printer.pendingBytes(), 3u);
    EXPECT_STREQ(link->cError, "Start bulk asynchronous write (00000000)\n");
}

/* WriteAsync's outcomes other than a start at the first attempt. */
struct WriteAsyncCase {
    const char *name;
    unsigned long budget;
    std::function<void(FakeUsbBus &, FakeUsbPrinter &)> setup;
    long result;
    const char *message;
    int sources; /* event sources added */
    int waits;
};

/* Rows print as their names. */
void PrintTo(const WriteAsyncCase &row, std::ostream *os)
{
    *os << row.name;
}

class WriteAsyncTest : public TransferFixture, public testing::WithParamInterface<WriteAsyncCase>
{
};

TEST_P(WriteAsyncTest, FollowsTheWriteRules)
{
    const WriteAsyncCase &row = GetParam();
    row.setup(bus, printer);
    link->setTimeout(row.budget);
    command("\034\036\033Se\r");
    EXPECT_EQ(link->WriteAsync(), row.result);
    EXPECT_STREQ(link->cError, row.message);
    EXPECT_EQ(bus.eventSourcesAdded(), row.sources);
    EXPECT_EQ(clock.waits().size(), static_cast<std::size_t>(row.waits));
    EXPECT_EQ(bus.pendingAsync(), row.result == 0 ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    WriteAsync, WriteAsyncTest,
    testing::Values(WriteAsyncCase{"NoEventSource", 2000,
                                   [](FakeUsbBus &bus, FakeUsbPrinter &) {
                                       bus.fail(Op::CreateAsyncEventSource, kTovErrorNotSupported);
                                   },
                                   5, "Unable to create asynchronous event source (fffffff4)\n", 0,
                                   0},
                    WriteAsyncCase{"StartsAtTheThirdAttempt", 2000,
                                   [](FakeUsbBus &bus, FakeUsbPrinter &) {
                                       bus.fail(Op::WritePipeAsync, {kTovErrorBusy, kTovErrorBusy});
                                   },
                                   0, "Start bulk asynchronous write (00000000)\n", 3, 2},
                    WriteAsyncCase{"NeverStarts", 399,
                                   [](FakeUsbBus &bus, FakeUsbPrinter &) {
                                       bus.failAlways(Op::WritePipeAsync, kTovErrorBusy);
                                   },
                                   4, "Unable to do bulk write Timeout ellapsed (fffffffa)\n", 3,
                                   3},
                    WriteAsyncCase{"StalledResetFails", 2000,
                                   [](FakeUsbBus &bus, FakeUsbPrinter &p) {
                                       p.stall(2);
                                       bus.fail(Op::ResetPipe, kTovErrorIo);
                                   },
                                   3, "Unable to do bulk write Reset (ffffffff)\n", 0, 0},
                    WriteAsyncCase{"Budget0", 0, [](FakeUsbBus &, FakeUsbPrinter &) {}, 4,
                                   "Unable to do bulk write Timeout ellapsed (00000000)\n", 0, 0}),
    [](const testing::TestParamInfo<WriteAsyncCase> &info) { return info.param.name; });

TEST_F(TransferFixture, ReadAsyncDeliversTheAnswerFromTheEventLoop)
{
    command("\034\036\033Rfv\r");
    printer.respond([](const std::string &) { return "FW 2.05\r"; });
    ASSERT_EQ(link->WriteAsync(), 0);
    bus.runEventLoop();
    link->setTimeout(2000);
    std::strcpy(link->cAnswer, "previous");
    EXPECT_EQ(link->ReadAsync(), 0);
    EXPECT_STREQ(link->cError, "Start bulk asynchronous read (00000000)\n");
    EXPECT_STREQ(link->cAnswer, "");
    EXPECT_EQ(clock.waits(), std::vector<unsigned long>{12});
    EXPECT_EQ(bus.runEventLoop(), 1);
    EXPECT_STREQ(link->cAnswer, "FW 2.05\r");
    EXPECT_STREQ(link->cError, "Asynchronous Read Done (00000000)\n");
}

TEST_F(TransferFixture, ReadAsyncThatNeverStartsEndsLikeRead)
{
    bus.failAlways(Op::ReadPipeAsync, kTovErrorBusy);
    link->setTimeout(2000);
    EXPECT_EQ(link->ReadAsync(), 0);
    EXPECT_STREQ(link->cError, "Read 0 character :  from bulk endpoint\n");
    EXPECT_EQ(clock.waits().size(), 10u);
    link->setTimeout(2500);
    EXPECT_EQ(link->ReadAsync(), 1);
    EXPECT_STREQ(link->cError, "Unable to do bulk read Timeout ellasped (00000000)\n");
    bus.failAlways(Op::ReadPipeAsync, 0);
    printer.stall(1);
    bus.fail(Op::ResetPipe, kTovErrorIo);
    EXPECT_EQ(link->ReadAsync(), 1);
    EXPECT_STREQ(link->cError, "Unable to do bulk read Reset (ffffffff)\n");
}

TEST(Completion, ReportsIntoTheGivenBuffer)
{
    char error[512] = "untouched";
    WriteCompletion(error, kTovErrorIo, nullptr);
    EXPECT_STREQ(error, "untouched");
    ReadCompletion(error, kTovErrorNoDevice, nullptr);
    EXPECT_STREQ(error, "Unable to do asynchronous bulk read (fffffffc)\n");
    ReadCompletion(error, kTovSuccess, nullptr);
    EXPECT_STREQ(error, "Asynchronous Read Done (00000000)\n");
}

} // namespace
