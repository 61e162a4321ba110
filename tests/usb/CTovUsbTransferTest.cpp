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
    // Members are built in this order and destroyed in reverse, so the clock and the bus are in
    // place before the printer reference is taken and the link is made, and they outlive the link.
    tovfake::FakeClock clock;
    FakeUsbBus bus;
    FakeUsbPrinter &printer = bus.addPrinter();
    std::optional<CMacToviraUsb> link{std::in_place};

    // A failed ASSERT here makes gtest skip the test body, so no test runs its transfers on a link
    // that did not open; TearDown() still runs.
    void SetUp() override
    {
        ASSERT_TRUE(link->Open()) << link->cError;
        // Drops whatever waits Open() recorded, so that clock.waits() holds only those of the
        // calls a test makes itself.
        clock.clear();
    }
    void TearDown() override
    {
        // The link has to go first: its destructor must have given back what it holds before the
        // bus is asked for leaks. Tests that call Close() themselves pass through here as well.
        link.reset();
        EXPECT_TRUE(bus.leaks().empty()) << testing::PrintToString(bus.leaks());
        EXPECT_TRUE(bus.errors().empty()) << testing::PrintToString(bus.errors());
    }
    // strcpy checks no bounds, so the text and its terminating NUL must fit in cEscCde. An
    // embedded NUL would cut the command short.
    void command(const char *text) { std::strcpy(link->cEscCde, text); }
};

/* One write case: budget, what the printer does, and the expected outcome. */
struct WriteCase {
    const char *name;
    // Turned into a number of attempts rather than measured as elapsed time: the rows fit budget /
    // 133, rounded up. 133 gives 1, 399 gives 3, and 2000 (15.04) gives 16.
    unsigned long budget;
    std::function<void(FakeUsbBus &, FakeUsbPrinter &)> setup;
    // 0 is sent, 3 is a stalled pipe whose reset failed, and 4 is a budget used up without a
    // successful write.
    long result;
    // The number in brackets is the last libusb status as 32-bit hex, so LIBUSB_ERROR_TIMEOUT (-7)
    // reads fffffff9 and LIBUSB_ERROR_NO_DEVICE (-4) reads fffffffc.
    const char *message;
    // Failed transfers count too, while an attempt spent on resetting a stalled pipe adds none.
    int writeCalls; /* OUT transfers */
    int waits;      /* 8-tick waits */
    int resets;     /* clear_halt calls */
};

/* Rows print as their names. */
void PrintTo(const WriteCase &row, std::ostream *os)
{
    *os << row.name;
}

// Joins the open link with one row of the table; gtest builds a new object per row, so failures
// scripted on the bus for one row cannot reach the next.
class WriteTest : public TransferFixture, public testing::WithParamInterface<WriteCase>
{
};

// The row's setup runs after the link is open, so its scripted stalls and failures hit the write
// and not Open().
TEST_P(WriteTest, CountsItsAttempts)
{
    const WriteCase &row = GetParam();
    row.setup(bus, printer);
    link->setTimeout(row.budget);
    command("\034\036\033Se\r");
    EXPECT_EQ(link->Write(), row.result);
    EXPECT_STREQ(link->cError, row.message);
    EXPECT_EQ(static_cast<int>(printer.writes().size()), row.writeCalls);
    // Comparing whole vectors checks the number and the length of the waits together: a row with
    // waits = 3 expects exactly {8, 8, 8}.
    EXPECT_EQ(clock.waits(), std::vector<unsigned long>(static_cast<std::size_t>(row.waits), 8));
    EXPECT_EQ(bus.calls("clear_halt"), row.resets);
    // writes() holds the attempts, failed ones included, and commands() only what arrived.
    // FailsTwiceThenSent has three writes but one command, which must arrive whole and once.
    for (const std::string &bytes : printer.commands())
        EXPECT_EQ(bytes, "\034\036\033Se\r");
    EXPECT_EQ(printer.commands().size(), row.result == 0 ? 1u : 0u);
}

auto Nothing = [](FakeUsbBus &, FakeUsbPrinter &) {};
// A standing failure, unlike fail(), which is used up call by call. The budget alone can then end
// the write.
auto WriteFails = [](FakeUsbBus &bus, FakeUsbPrinter &) {
    bus.failAlways(Op::BulkOut, LIBUSB_ERROR_TIMEOUT);
};

/* A write that fails every attempt: the budget allows that many attempts and waits. */
WriteCase KeepsFailing(const char *name, unsigned long budget, int attempts)
{
    // Attempts and waits are equal because a failed attempt is followed by a wait, the last one
    // included. Designated initialisers must keep the order in which WriteCase declares its
    // members.
    return WriteCase{.name = name,
                     .budget = budget,
                     .setup = WriteFails,
                     .result = 4,
                     .message = "Unable to do bulk write Timeout ellapsed (fffffff9)\n",
                     .writeCalls = attempts,
                     .waits = attempts,
                     .resets = 0};
}

// The lambda at the end turns the row's name into the test's name, so names must be unique and
// made of letters and digits. With budget 0 the loop is never entered: no transfer, no wait, and
// status 0 in the message. In StalledInLastAttempt the reset uses up the only attempt, so the
// write ends with 4 although the reset itself succeeded, which is why the status there is 0 too.
INSTANTIATE_TEST_SUITE_P(
    Write, WriteTest,
    testing::Values(
        WriteCase{.name = "Sent",
                  .budget = 2000,
                  .setup = Nothing,
                  .result = 0,
                  .message = "Write to bulk pipe (00000000)\n",
                  .writeCalls = 1,
                  .waits = 0,
                  .resets = 0},
        WriteCase{.name = "Budget0",
                  .budget = 0,
                  .setup = Nothing,
                  .result = 4,
                  .message = "Unable to do bulk write Timeout ellapsed (00000000)\n",
                  .writeCalls = 0,
                  .waits = 0,
                  .resets = 0},
        WriteCase{.name = "Budget133OneAttempt",
                  .budget = 133,
                  .setup = WriteFails,
                  .result = 4,
                  .message = "Unable to do bulk write Timeout ellapsed (fffffff9)\n",
                  .writeCalls = 1,
                  .waits = 1,
                  .resets = 0},
        KeepsFailing("Failing2000", 2000, 16), KeepsFailing("Failing4000", 4000, 31),
        KeepsFailing("Failing30000", 30000, 226), KeepsFailing("Failing60000", 60000, 452),
        WriteCase{.name = "LastStatusReported",
                  .budget = 399,
                  .setup =
                      [](FakeUsbBus &bus, FakeUsbPrinter &) {
                          // Three different errors for the three attempts that 399 allows; only
                          // the last, NO_DEVICE (-4, fffffffc), may show up in the message.
                          bus.fail(Op::BulkOut,
                                   {LIBUSB_ERROR_IO, LIBUSB_ERROR_TIMEOUT, LIBUSB_ERROR_NO_DEVICE});
                      },
                  .result = 4,
                  .message = "Unable to do bulk write Timeout ellapsed (fffffffc)\n",
                  .writeCalls = 3,
                  .waits = 3,
                  .resets = 0},
        WriteCase{.name = "FailsTwiceThenSent",
                  .budget = 2000,
                  .setup =
                      [](FakeUsbBus &bus, FakeUsbPrinter &) {
                          // The list covers two attempts and the third goes through, hence three
                          // writes but only two waits: a successful write returns without waiting.
                          bus.fail(Op::BulkOut, {LIBUSB_ERROR_IO, LIBUSB_ERROR_IO});
                      },
                  .result = 0,
                  .message = "Write to bulk pipe (00000000)\n",
                  .writeCalls = 3,
                  .waits = 2,
                  .resets = 0},
        WriteCase{.name = "StalledResetThenSent",
                  .budget = 2000,
                  .setup = [](FakeUsbBus &, FakeUsbPrinter &printer) { printer.stall(0x02); },
                  .result = 0,
                  .message = "Write to bulk pipe (00000000)\n",
                  .writeCalls = 1,
                  .waits = 1,
                  .resets = 1},
        WriteCase{.name = "StalledResetFails",
                  .budget = 2000,
                  .setup =
                      [](FakeUsbBus &bus, FakeUsbPrinter &printer) {
                          // 0x02 is the OUT endpoint. The halt is found before anything is sent,
                          // so writeCalls stays 0.
                          printer.stall(0x02);
                          // A failed reset ends the write at once with 3, without a wait and
                          // without using the rest of the budget. The message carries the reset's
                          // own status, PIPE (-9, fffffff7).
                          bus.fail(Op::ClearHalt, LIBUSB_ERROR_PIPE);
                      },
                  .result = 3,
                  .message = "Unable to do bulk write Reset (fffffff7)\n",
                  .writeCalls = 0,
                  .waits = 0,
                  .resets = 1},
        WriteCase{.name = "StalledInLastAttempt",
                  .budget = 133,
                  .setup = [](FakeUsbBus &, FakeUsbPrinter &printer) { printer.stall(0x02); },
                  .result = 4,
                  .message = "Unable to do bulk write Timeout ellapsed (00000000)\n",
                  .writeCalls = 0,
                  .waits = 1,
                  .resets = 1},
        WriteCase{.name = "OtherPipeStatusIsUsable",
                  .budget = 2000,
                  .setup = [](FakeUsbBus &bus,
                              FakeUsbPrinter &) { bus.fail(Op::GetHalt, LIBUSB_ERROR_IO); },
                  .result = 0,
                  .message = "Write to bulk pipe (00000000)\n",
                  .writeCalls = 1,
                  .waits = 0,
                  .resets = 0},
        WriteCase{.name = "PrinterGone",
                  .budget = 399,
                  .setup = [](FakeUsbBus &, FakeUsbPrinter &printer) { printer.unplug(); },
                  .result = 4,
                  .message = "Unable to do bulk write Timeout ellapsed (fffffffc)\n",
                  .writeCalls = 3,
                  .waits = 3,
                  .resets = 0}),
    [](const testing::TestParamInfo<WriteCase> &info) { return info.param.name; });

// An empty command is no error and is not skipped: one transfer of length 0 still goes out on the
// OUT endpoint.
TEST_F(TransferFixture, AnEmptyCommandIsAWriteOfZeroBytes)
{
    command("");
    EXPECT_EQ(link->Write(), 0);
    ASSERT_EQ(printer.writes().size(), 1u);
    EXPECT_EQ(printer.writes()[0].bytes, "");
    EXPECT_EQ(printer.writes()[0].endpoint, 0x02);
}

TEST_F(TransferFixture, ACommandFillingTheWholeBufferStaysWithinIt)
{
    // Fills the array to its last byte and leaves no NUL, which command() could not do. Write()
    // must therefore bound its length by the size of the array instead of relying on a terminator.
    std::memset(link->cEscCde, 'A', sizeof link->cEscCde);
    EXPECT_EQ(link->Write(), 0);
    EXPECT_EQ(printer.commands().at(0), std::string(sizeof link->cEscCde, 'A'));
}

TEST_F(TransferFixture, WriteHugeSendsEveryByteInOneCall)
{
    // The explicit lengths keep the NUL bytes inside the literals. They show that WriteHuge() goes
    // by the length it is given and does not stop at a NUL as a string function would.
    std::string image = std::string("\033Df;", 4) + std::string("\0\x01\0\xff", 4);
    for (int i = 0; i < 100000; i++)
        image.push_back(static_cast<char>(i % 251));
    // Sets the attempt count for the failing call below: 60000 / 133 is 451.1, rounded up to 452.
    link->setTimeout(60000);
    EXPECT_EQ(link->WriteHuge(image.data(), static_cast<long>(image.size())), 0);
    ASSERT_EQ(printer.writes().size(), 1u);
    EXPECT_EQ(printer.writes()[0].bytes, image);
    EXPECT_STREQ(link->cError, "Write to bulk pipe (00000000)\n");

    bus.failAlways(Op::BulkOut, LIBUSB_ERROR_IO);
    EXPECT_EQ(link->WriteHuge(image.data(), static_cast<long>(image.size())), 4);
    // The 1 is the successful write from the first half of the test, which is still in the
    // printer's record.
    EXPECT_EQ(static_cast<int>(printer.writes().size()), 1 + 452);
    // Starts at 1 to pass over that first write. A retry must send the whole image again, not a
    // remainder. ASSERT stops at the first mismatch instead of repeating it for hundreds of
    // attempts.
    for (std::size_t i = 1; i < printer.writes().size(); i++)
        ASSERT_EQ(printer.writes()[i].bytes.size(), image.size()) << "attempt " << i;
}

/* One read case: budget, what the printer delivers, and the expected outcome. */
struct ReadCase {
    const char *name;
    // Counted in passes, as for writes, but with other steps: the rows fit 200 per pass up to a
    // budget of 5000 and 1000 per pass above it.
    unsigned long budget;
    std::function<void(FakeUsbBus &, FakeUsbPrinter &)> setup;
    // 0 also covers a read that got nothing; 1 is a budget overrun or a failed reset.
    long result;
    // Checked for failing rows as well, since bytes that came in before a failure stay in cAnswer.
    std::string answer;
    std::string message; /* "" = the read line for answer */
    // The wait comes before the pipe is looked at, so a pass that ends in a failed reset still
    // counts one, unlike in Write().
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

// Builds the success message from the expected answer, so a row need not repeat it. It holds only
// while the line fits in cError; OverLongAnswerIsCut spells its message out for that reason.
std::string ReadLine(const std::string &answer)
{
    return "Read " + std::to_string(answer.size()) + " character : " + answer +
           " from bulk endpoint\n";
}

// Cycles through 26 letters from first, so lost, doubled or swapped bytes show up in a comparison.
// A different first, as in Bytes(6, 'A'), marks a second packet.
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
    // Leaves old text in the buffer. A row that expects an empty answer then proves that Read()
    // clears it.
    std::strcpy(link->cAnswer, "previous answer");
    row.setup(bus, printer);
    link->setTimeout(row.budget);
    EXPECT_EQ(link->Read(), row.result);
    EXPECT_EQ(std::string(link->cAnswer), row.answer);
    EXPECT_EQ(std::string(link->cError), row.message.empty() ? ReadLine(row.answer) : row.message);
    // Budgets above 5000 wait 60 ticks per pass, others 12. The comparison is strict, so 5000
    // itself still takes the short step and gives 25 passes.
    const unsigned long step = row.budget > 5000 ? 60 : 12;
    EXPECT_EQ(clock.waits(),
              std::vector<unsigned long>(static_cast<std::size_t>(row.passes), step));
    // The last byte must be NUL whatever the length of the answer, so that cAnswer can be read as
    // a string.
    EXPECT_EQ(link->cAnswer[511], '\0');
}

// A packet of 1 to 63 bytes ends the answer: 100 bytes come as 64 + 36 in two passes. 128 bytes
// are two full packets with no short one after them, so the read goes on to the budget's tenth
// pass. Hitting the budget exactly gives 0, even with nothing read (10 x 200 = 2000), while
// overshooting gives 1 (13 x 200 = 2600 for 2500). Budget0 still makes one pass and keeps its
// answer, but ends with 1.
INSTANTIATE_TEST_SUITE_P(
    Read, ReadTest,
    testing::Values(
        ReadCase{.name = "ThreeBytes2000",
                 .budget = 2000,
                 .setup = [](FakeUsbBus &, FakeUsbPrinter &p) { p.pushRead(0, "OK\r"); },
                 .result = 0,
                 .answer = "OK\r",
                 .message = "",
                 .passes = 1},
        ReadCase{.name = "ThreeBytes30000",
                 .budget = 30000,
                 .setup = [](FakeUsbBus &, FakeUsbPrinter &p) { p.pushRead(0, "OK\r"); },
                 .result = 0,
                 .answer = "OK\r",
                 .message = "",
                 .passes = 1},
        ReadCase{.name = "HundredBytes",
                 .budget = 2000,
                 .setup = [](FakeUsbBus &, FakeUsbPrinter &p) { p.pushRead(0, Bytes(100)); },
                 .result = 0,
                 .answer = Bytes(100),
                 .message = "",
                 .passes = 2},
        ReadCase{.name = "SplitAcrossPackets",
                 .budget = 2000,
                 .setup =
                     [](FakeUsbBus &, FakeUsbPrinter &p) {
                         // The empty read in the middle must not count as the short packet that
                         // ends an answer. Full, empty, short: three passes, and both parts are
                         // joined.
                         p.pushRead(0, Bytes(64)).pushRead(0, "").pushRead(0, Bytes(6, 'A'));
                     },
                 .result = 0,
                 .answer = Bytes(64) + Bytes(6, 'A'),
                 .message = "",
                 .passes = 3},
        ReadCase{.name = "MultipleOf64RunsToTheBudget",
                 .budget = 2000,
                 .setup = [](FakeUsbBus &, FakeUsbPrinter &p) { p.pushRead(0, Bytes(128)); },
                 .result = 0,
                 .answer = Bytes(128),
                 .message = "",
                 .passes = 10},
        ReadCase{.name = "Nothing2000",
                 .budget = 2000,
                 .setup = [](FakeUsbBus &, FakeUsbPrinter &) {},
                 .result = 0,
                 .answer = "",
                 .message = "",
                 .passes = 10},
        ReadCase{.name = "Nothing4000",
                 .budget = 4000,
                 .setup = [](FakeUsbBus &, FakeUsbPrinter &) {},
                 .result = 0,
                 .answer = "",
                 .message = "",
                 .passes = 20},
        ReadCase{.name = "Nothing5000",
                 .budget = 5000,
                 .setup = [](FakeUsbBus &, FakeUsbPrinter &) {},
                 .result = 0,
                 .answer = "",
                 .message = "",
                 .passes = 25},
        ReadCase{.name = "Nothing30000",
                 .budget = 30000,
                 .setup = [](FakeUsbBus &, FakeUsbPrinter &) {},
                 .result = 0,
                 .answer = "",
                 .message = "",
                 .passes = 30},
        ReadCase{.name = "Nothing2500",
                 .budget = 2500,
                 .setup = [](FakeUsbBus &, FakeUsbPrinter &) {},
                 .result = 1,
                 .answer = "",
                 .message = "Unable to do bulk read Timeout ellasped (00000000)\n",
                 .passes = 13},
        ReadCase{.name = "Nothing2500Stalled",
                 .budget = 2500,
                 .setup =
                     [](FakeUsbBus &bus, FakeUsbPrinter &) {
                         // Thirteen good pipe checks serve the thirteen passes. The halt is
                         // therefore met only by the check made after the budget is overrun, which
                         // turns the plain timeout message into the stalled one.
                         std::vector<int> status(13, 0);
                         status.push_back(tovfake::kFakeHalted);
                         bus.fail(Op::GetHalt, status);
                     },
                 .result = 1,
                 .answer = "",
                 .message = "Unable to do bulk read Stalled (fffffff7) \n",
                 .passes = 13},
        ReadCase{.name = "Nothing2500StalledResetFails",
                 .budget = 2500,
                 .setup =
                     [](FakeUsbBus &bus, FakeUsbPrinter &) {
                         // The same late halt as in the row before, found after the thirteenth
                         // pass.
                         std::vector<int> status(13, 0);
                         status.push_back(tovfake::kFakeHalted);
                         bus.fail(Op::GetHalt, status);
                         // When the reset that follows fails too, its status (-4, fffffffc)
                         // replaces the stalled message.
                         bus.fail(Op::ClearHalt, LIBUSB_ERROR_NO_DEVICE);
                     },
                 .result = 1,
                 .answer = "",
                 .message = "Unable to do bulk read Reset (fffffffc)\n",
                 .passes = 13},
        ReadCase{.name = "ShortAnswerInTheLastPassOverTheBudget",
                 .budget = 2500,
                 .setup =
                     [](FakeUsbBus &, FakeUsbPrinter &p) {
                         // Twelve empty passes bring the count to 2400, still under 2500, so a
                         // thirteenth pass is made.
                         for (int i = 0; i < 12; i++)
                             p.pushRead(0, "");
                         // That pass takes the count to 2600, over the budget. The result is 1
                         // although the answer is complete, and the bytes stay in cAnswer for the
                         // caller.
                         p.pushRead(0, "late\r");
                     },
                 .result = 1,
                 .answer = "late\r",
                 .message = "Unable to do bulk read Timeout ellasped (00000000)\n",
                 .passes = 13},
        ReadCase{.name = "Budget0",
                 .budget = 0,
                 .setup = [](FakeUsbBus &, FakeUsbPrinter &p) { p.pushRead(0, "OK\r"); },
                 .result = 1,
                 .answer = "OK\r",
                 .message = "Unable to do bulk read Timeout ellasped (00000000)\n",
                 .passes = 1},
        ReadCase{
            .name = "StalledThenAnswer",
            .budget = 2000,
            .setup =
                [](FakeUsbBus &, FakeUsbPrinter &p) {
                    // 0x81 is the IN endpoint. Clearing the halt uses up the first pass, so the
                    // answer arrives in the second.
                    p.stall(0x81);
                    p.pushRead(0, "OK\r");
                },
            .result = 0,
            .answer = "OK\r",
            .message = "",
            .passes = 2},
        ReadCase{
            .name = "StalledResetFails",
            .budget = 2000,
            .setup =
                [](FakeUsbBus &bus, FakeUsbPrinter &p) {
                    // Found in the first pass, after its wait; the failed reset then ends the read
                    // with nine passes unused.
                    p.stall(0x81);
                    bus.fail(Op::ClearHalt, LIBUSB_ERROR_PIPE);
                },
            .result = 1,
            .answer = "",
            .message = "Unable to do bulk read Reset (fffffff7)\n",
            .passes = 1},
        ReadCase{
            .name = "FailedReadResetThenAnswer",
            .budget = 2000,
            .setup = [](FakeUsbBus &,
                        FakeUsbPrinter &p) { p.pushRead(LIBUSB_ERROR_IO).pushRead(0, "OK\r"); },
            .result = 0,
            .answer = "OK\r",
            .message = "",
            .passes = 2},
        ReadCase{
            .name = "FailedReadResetFails",
            .budget = 2000,
            .setup =
                [](FakeUsbBus &bus, FakeUsbPrinter &p) {
                    // A read that fails leads to a reset of the pipe, just as a stall does.
                    // OVERFLOW is chosen to differ from the reset's error below.
                    p.pushRead(LIBUSB_ERROR_OVERFLOW);
                    // The message must show this status (-1, ffffffff) and not the read's own
                    // OVERFLOW (-8, fffffff8).
                    bus.fail(Op::ClearHalt, LIBUSB_ERROR_IO);
                },
            .result = 1,
            .answer = "",
            .message = "Unable to do bulk read Reset (ffffffff)\n",
            .passes = 1},
        ReadCase{
            .name = "AnswerAfterFourEmptyPasses",
            .budget = 4000,
            .setup =
                [](FakeUsbBus &, FakeUsbPrinter &p) {
                    // Empty reads mean that the printer has nothing to say yet. They cost a pass
                    // each but do not end the read, so the answer comes in pass 5 of 20.
                    for (int i = 0; i < 4; i++)
                        p.pushRead(0, "");
                    p.pushRead(0, "READY\r");
                },
            .result = 0,
            .answer = "READY\r",
            .message = "",
            .passes = 5},
        ReadCase{.name = "OverLongAnswerIsCut",
                 .budget = 2000,
                 .setup = [](FakeUsbBus &, FakeUsbPrinter &p) { p.pushRead(0, Bytes(600)); },
                 .result = 0,
                 .answer = Bytes(511),
                 .message = "Read 511 character : " + Bytes(470) + " from bulk endpoint\n",
                 .passes = 10}),
    [](const testing::TestParamInfo<ReadCase> &info) { return info.param.name; });

TEST_F(TransferFixture, AnOverLongAnswerIsDrainedAndItsReportFits)
{
    // 1001 bytes are 15 full packets and one of 41, which takes 16 passes.
    printer.pushRead(0, Bytes(1000) + "\r");
    // A budget of 2000 would stop after 10 passes, or 640 bytes. 30000 allows 30, enough to reach
    // the short packet and empty the pipe.
    link->setTimeout(30000);
    EXPECT_EQ(link->Read(), 0);
    EXPECT_EQ(std::strlen(link->cAnswer), 511u);
    EXPECT_EQ(std::string(link->cAnswer), Bytes(511));
    EXPECT_EQ(printer.pendingBytes(), 0u) << "the rest of the answer must not reach the next one";
    const std::string report = link->cError;
    // The report has to fit in 511 characters plus the NUL. The frame takes 21 characters in front
    // and 20 behind, which leaves 470 for the answer's text.
    EXPECT_LE(report.size(), 511u);
    EXPECT_EQ(report.rfind("Read 511 character : abcdef", 0), 0u) << report;
    // The answer is what gets cut, not the end of the line, so the last 20 characters are still
    // the fixed ending.
    EXPECT_EQ(report.substr(report.size() - 20), " from bulk endpoint\n");
    EXPECT_EQ(link->cError[511], '\0');
}

/* WriteRead's three results. */
struct WriteReadCase {
    const char *name;
    std::function<void(FakeUsbBus &, FakeUsbPrinter &)> setup;
    // 0 is done, 1 a failed write and 2 a failed read. Write()'s own 3 and 4 both become 1 here;
    // the message tells them apart.
    long result;
    std::string answer;
    std::string message;
    // 0 proves that the read was never tried after a failed write.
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

// The old text in cAnswer separates two outcomes: a failed write leaves "previous" standing, while
// a read that was begun clears it even if it then fails.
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
    testing::Values(WriteReadCase{.name = "Done",
                                  .setup =
                                      [](FakeUsbBus &, FakeUsbPrinter &p) {
                                          // Answers only the exact command bytes, so the Done row
                                          // also checks what was sent. The 9 in its message is the
                                          // eight characters of SN123456 plus the carriage return.
                                          p.respond([](const std::string &cmd) {
                                              return cmd == "\034\036\033Rsn\r" ? "SN123456\r" : "";
                                          });
                                      },
                                  .result = 0,
                                  .answer = "SN123456\r",
                                  .message = "Read 9 character : SN123456\r from bulk endpoint\n",
                                  .reads = 1},
                    WriteReadCase{
                        .name = "WriteFails",
                        .setup =
                            [](FakeUsbBus &bus, FakeUsbPrinter &) {
                                // 2000 allows 16 attempts. After the last one the message is still
                                // Write()'s, because no read follows to overwrite it.
                                bus.failAlways(Op::BulkOut, LIBUSB_ERROR_IO);
                            },
                        .result = 1,
                        .answer = "previous",
                        .message = "Unable to do bulk write Timeout ellapsed (ffffffff)\n",
                        .reads = 0},
                    WriteReadCase{.name = "WriteResetFails",
                                  .setup =
                                      [](FakeUsbBus &bus, FakeUsbPrinter &p) {
                                          p.stall(0x02);
                                          bus.fail(Op::ClearHalt, LIBUSB_ERROR_IO);
                                      },
                                  .result = 1,
                                  .answer = "previous",
                                  .message = "Unable to do bulk write Reset (ffffffff)\n",
                                  .reads = 0},
                    WriteReadCase{.name = "ReadFails",
                                  .setup =
                                      [](FakeUsbBus &bus, FakeUsbPrinter &p) {
                                          // The failed read triggers a reset, and that reset fails
                                          // as well. The call ends with 2 and the reset's status,
                                          // not the read's.
                                          p.pushRead(LIBUSB_ERROR_IO);
                                          bus.fail(Op::ClearHalt, LIBUSB_ERROR_NO_DEVICE);
                                      },
                                  .result = 2,
                                  .answer = "",
                                  .message = "Unable to do bulk read Reset (fffffffc)\n",
                                  .reads = 1}),
    [](const testing::TestParamInfo<WriteReadCase> &info) { return info.param.name; });

TEST_F(TransferFixture, APrinterVanishingMidExchangeFailsWithoutHarm)
{
    // 64 bytes fill a packet exactly, so the read cannot take the answer as complete and has to go
    // back to a printer that is no longer there.
    printer.respond([](const std::string &) { return Bytes(64); });
    printer.unplugAfterTransfers(2); /* the write and the first packet */
    link->setTimeout(2000);
    command("\034\036\033Rtp\r");
    EXPECT_EQ(link->WriteRead(), 2);
    EXPECT_STREQ(link->cError, "Unable to do bulk read Reset (fffffffc)\n");
    // With the device gone, the second exchange already fails in its write, hence 1 instead of 2.
    EXPECT_EQ(link->WriteRead(), 1);
    // Closing must still succeed without the device; TearDown() then checks that nothing was left
    // behind.
    EXPECT_TRUE(link->Close()) << link->cError;
}

TEST_F(TransferFixture, TheLinkStaysUsableAfterAFailedTransfer)
{
    // Sixteen failures are exactly what one write with a budget of 2000 uses up (2000 / 133,
    // rounded up). The first WriteRead() takes them all and the second finds a working pipe.
    bus.fail(Op::BulkOut, std::vector<int>(16, LIBUSB_ERROR_IO));
    printer.respond([](const std::string &) { return "OK\r"; });
    link->setTimeout(2000);
    command("\034\036\033Se\r");
    EXPECT_EQ(link->WriteRead(), 1);
    EXPECT_EQ(link->WriteRead(), 0);
    EXPECT_STREQ(link->cAnswer, "OK\r");
    EXPECT_TRUE(link->Close());
}

// WriteAsync() only submits the transfer. The command reaches the printer when the event loop
// runs, and the three bytes of "OK\r" then waiting to be read show that it arrived.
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
    // The completion leaves the start message as it was, so cError does not tell when the write
    // has finished.
    EXPECT_STREQ(link->cError, "Start bulk asynchronous write (00000000)\n");
}

/* WriteAsync's outcomes other than a start at the first attempt. */
struct WriteAsyncCase {
    const char *name;
    unsigned long budget;
    std::function<void(FakeUsbBus &, FakeUsbPrinter &)> setup;
    // Follows Write()'s 0, 3 and 4, and adds 5 for an event source that could not be created.
    long result;
    const char *message;
    // Counts successful additions only. An attempt adds its own source before submitting, so three
    // attempts leave three.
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

// Budget, stalls and waits are expected to work as in Write(); the difference is that success
// means submitted, not sent.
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
    // A successful start leaves one transfer pending. After a failure none may be left that could
    // still complete later.
    EXPECT_EQ(bus.pendingAsync(), row.result == 0 ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    WriteAsync, WriteAsyncTest,
    testing::Values(
        WriteAsyncCase{.name = "NoEventSource",
                       .budget = 2000,
                       .setup =
                           [](FakeUsbBus &bus, FakeUsbPrinter &) {
                               // Not retried: the call returns 5 at once, with no wait and most of
                               // the budget unused.
                               bus.fail(Op::AddEventSource, LIBUSB_ERROR_NOT_SUPPORTED);
                           },
                       .result = 5,
                       .message = "Unable to create asynchronous event source (fffffff4)\n",
                       .sources = 0,
                       .waits = 0},
        WriteAsyncCase{.name = "StartsAtTheThirdAttempt",
                       .budget = 2000,
                       .setup =
                           [](FakeUsbBus &bus, FakeUsbPrinter &) {
                               // BUSY is retried like a failed write. Two refusals cost two waits,
                               // and the third submission starts the transfer.
                               bus.fail(Op::SubmitOut, {LIBUSB_ERROR_BUSY, LIBUSB_ERROR_BUSY});
                           },
                       .result = 0,
                       .message = "Start bulk asynchronous write (00000000)\n",
                       .sources = 3,
                       .waits = 2},
        WriteAsyncCase{
            .name = "NeverStarts",
            .budget = 399,
            .setup = [](FakeUsbBus &bus,
                        FakeUsbPrinter &) { bus.failAlways(Op::SubmitOut, LIBUSB_ERROR_BUSY); },
            .result = 4,
            .message = "Unable to do bulk write Timeout ellapsed (fffffffa)\n",
            .sources = 3,
            .waits = 3},
        WriteAsyncCase{.name = "StalledResetFails",
                       .budget = 2000,
                       .setup =
                           [](FakeUsbBus &bus, FakeUsbPrinter &p) {
                               // The halt is looked for before the event source is added, so a
                               // failed reset leaves sources at 0.
                               p.stall(0x02);
                               bus.fail(Op::ClearHalt, LIBUSB_ERROR_IO);
                           },
                       .result = 3,
                       .message = "Unable to do bulk write Reset (ffffffff)\n",
                       .sources = 0,
                       .waits = 0},
        WriteAsyncCase{.name = "Budget0",
                       .budget = 0,
                       .setup = [](FakeUsbBus &, FakeUsbPrinter &) {},
                       .result = 4,
                       .message = "Unable to do bulk write Timeout ellapsed (00000000)\n",
                       .sources = 0,
                       .waits = 0}),
    [](const testing::TestParamInfo<WriteAsyncCase> &info) { return info.param.name; });

TEST_F(TransferFixture, ReadAsyncDeliversTheAnswerFromTheEventLoop)
{
    command("\034\036\033Rfv\r");
    printer.respond([](const std::string &) { return "FW 2.05\r"; });
    ASSERT_EQ(link->WriteAsync(), 0);
    // Completes the write, which makes the printer queue its answer. Without this step there would
    // be nothing to read.
    bus.runEventLoop();
    link->setTimeout(2000);
    std::strcpy(link->cAnswer, "previous");
    EXPECT_EQ(link->ReadAsync(), 0);
    EXPECT_STREQ(link->cError, "Start bulk asynchronous read (00000000)\n");
    // The old answer is cleared when the read starts, so cAnswer stays empty until the event loop
    // has run. A caller must not take it as the reply before then.
    EXPECT_STREQ(link->cAnswer, "");
    // One pass was enough to submit the read, and it waited before submitting, as Read() does.
    EXPECT_EQ(clock.waits(), std::vector<unsigned long>{12});
    EXPECT_EQ(bus.runEventLoop(), 1);
    EXPECT_STREQ(link->cAnswer, "FW 2.05\r");
    // Unlike the write's completion, the read's replaces the message, which lets a caller see that
    // the answer is in.
    EXPECT_STREQ(link->cError, "Asynchronous Read Done (00000000)\n");
}

// Refused submissions count as empty passes: 10 x 200 meets 2000 exactly and gives 0 with an empty
// answer, while 13 x 200 overshoots 2500 and gives 1.
TEST_F(TransferFixture, ReadAsyncThatNeverStartsEndsLikeRead)
{
    bus.failAlways(Op::SubmitIn, LIBUSB_ERROR_BUSY);
    link->setTimeout(2000);
    EXPECT_EQ(link->ReadAsync(), 0);
    EXPECT_STREQ(link->cError, "Read 0 character :  from bulk endpoint\n");
    EXPECT_EQ(clock.waits().size(), 10u);
    link->setTimeout(2500);
    EXPECT_EQ(link->ReadAsync(), 1);
    EXPECT_STREQ(link->cError, "Unable to do bulk read Timeout ellasped (00000000)\n");
    // Lifts the standing BUSY, so the last failure can come only from the stalled pipe and its
    // reset.
    bus.failAlways(Op::SubmitIn, 0);
    printer.stall(0x81);
    bus.fail(Op::ClearHalt, LIBUSB_ERROR_IO);
    EXPECT_EQ(link->ReadAsync(), 1);
    EXPECT_STREQ(link->cError, "Unable to do bulk read Reset (ffffffff)\n");
}

TEST_F(TransferFixture, EachCallWaitsAtMostItsOwnTimeout)
{
    command("\034\036\033Se\r");
    // 100 bytes need two packets, which is why two read timeouts are expected at the end.
    printer.queueAnswer(Bytes(100));
    link->setTimeout(2000);
    EXPECT_EQ(link->WriteRead(), 0);
    const std::string image(100000, 'x');
    EXPECT_EQ(link->WriteHuge(image.data(), static_cast<long>(image.size())), 0);
    ASSERT_EQ(printer.writes().size(), 2u);
    // These are the limits handed to libusb for a single transfer, in milliseconds. They are
    // separate from the budget set above: 5000 is more than the 2000 given to setTimeout().
    EXPECT_EQ(printer.writes()[0].timeout, 5000u);
    // The limit grows by one for each full 64 bytes: 100000 / 64 is 1562 in integer division, 6562
    // in all. The short command adds 0.
    EXPECT_EQ(printer.writes()[1].timeout, 5000u + 100000u / 64);
    // Reads use a short fixed limit per packet, since waiting for a slow answer is the job of the
    // passes.
    EXPECT_EQ(printer.readTimeouts(), (std::vector<unsigned>{100, 100}));
}

// Calls the completion functions directly, without a link or a bus. The first argument is the
// buffer that receives the message, and these calls need no third one.
TEST(Completion, ReportsIntoTheGivenBuffer)
{
    char error[512] = "untouched";
    // Even a failed write leaves the buffer alone, so an error in an asynchronous write does not
    // show up in the text.
    WriteCompletion(error, LIBUSB_ERROR_IO, nullptr);
    EXPECT_STREQ(error, "untouched");
    ReadCompletion(error, LIBUSB_ERROR_NO_DEVICE, nullptr);
    EXPECT_STREQ(error, "Unable to do asynchronous bulk read (fffffffc)\n");
    // Reuses the buffer that holds the longer error line; the new message must replace it
    // completely, with no remains at the end.
    ReadCompletion(error, LIBUSB_SUCCESS, nullptr);
    EXPECT_STREQ(error, "Asynchronous Read Done (00000000)\n");
}

} // namespace
