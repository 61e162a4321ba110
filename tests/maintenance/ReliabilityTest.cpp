/*
 * ReliabilityTest.cpp - the utility when the printer misbehaves: it vanishes
 * in the middle of an operation, a stalled pipe cannot be reset, an answer is
 * longer than the answer buffer.  Each operation ends with the link's message
 * in the status field, leaves nothing open, and the next operation works.
 */

#include "MaintenanceFixture.h"

#include <functional>
#include <map>

namespace
{

using ReliabilityTest = MaintenanceTest;

/* The simulated printer's answer: from the table, else "OK". */
std::function<std::string(const std::string &)>
Answering(const std::map<std::string, std::string> &answers)
{
    return [&answers](const std::string &command) {
        auto it = answers.find(command);
        return it == answers.end() ? std::string("OK") : it->second;
    };
}

/* The message of a failed exchange: a write or a read failure of the link. */
bool IsLinkFailure(const std::string &message)
{
    return message.rfind("Unable to do bulk write", 0) == 0 ||
           message.rfind("Unable to do bulk read", 0) == 0;
}

/* The printer vanishes after some transfers: the link's message, nothing left open, and
 * with the printer back the next operation runs. */
struct VanishRow {
    const char *name;
    TovCommandId command;
    int transfers; /* successful transfers before the printer vanishes */
};

using PrinterVanishesTest = MaintenanceTableTest<VanishRow>;

TEST_P(PrinterVanishesTest, EndsWithTheLinksMessage)
{
    const VanishRow &row = GetParam();
    {
        tovfake::FakeUsbBus rowBus;
        auto &printer = rowBus.addPrinter();
        printer.respond(Answering(answers));
        for (std::int32_t box : {141, 142, 143})
            setOn(box);
        printer.unplugAfterTransfers(row.transfers);
        EXPECT_TRUE(send(row.command));
        EXPECT_TRUE(IsLinkFailure(text(kFieldStatus))) << text(kFieldStatus);
        EXPECT_EQ(store.lastOutcome(), kTovOutcomeExchangeFailed);
        EXPECT_FALSE(printer.claimed());
        EXPECT_TRUE(rowBus.leaks().empty()) << ::testing::PrintToString(rowBus.leaks());
    }

    /* The window stays usable: with the printer back, the next operation runs. */
    addPrinter();
    EXPECT_TRUE(send(kCommandIden));
    EXPECT_EQ(text(kFieldType), "TOVIRA T2");
    EXPECT_EQ(text(kFieldStatus), "PEM0");
    EXPECT_EQ(store.lastOutcome(), kTovOutcomeDone);
}

INSTANTIATE_TEST_SUITE_P(
    Operations, PrinterVanishesTest,
    ::testing::Values(
        VanishRow{.name = "iden after the session opened", .command = kCommandIden, .transfers = 2},
        VanishRow{.name = "iden in the middle", .command = kCommandIden, .transfers = 5},
        VanishRow{.name = "ejec before the eject", .command = kCommandEjec, .transfers = 2},
        VanishRow{.name = "read after the stripe read", .command = kCommandRead, .transfers = 4},
        VanishRow{.name = "enco after the first track", .command = kCommandEnco, .transfers = 4}),
    ByRowName());

/* A stalled pipe whose reset fails: the reset failure's message, nothing left open. */
struct StallRow {
    const char *name;
    std::uint8_t pipe; /* endpoint: 0x81 = bulk IN, 0x02 = bulk OUT */
    std::string message;
    std::size_t commandsSent;
};

using StalledPipeTest = MaintenanceTableTest<StallRow>;

TEST_P(StalledPipeTest, WhoseResetFails)
{
    const StallRow &row = GetParam();
    auto &printer = addPrinter();
    printer.stall(row.pipe);
    bus.failAlways(tovfake::Op::ClearHalt, LIBUSB_ERROR_IO);
    send(kCommandEjec);
    EXPECT_EQ(text(kFieldStatus), row.message);
    EXPECT_EQ(printer.commands().size(), row.commandsSent);
    EXPECT_FALSE(printer.claimed());
}

INSTANTIATE_TEST_SUITE_P(
    Pipes, StalledPipeTest,
    ::testing::Values(StallRow{.name = "answer pipe",
                               .pipe = 0x81,
                               .message = "Unable to do bulk read Reset (ffffffff)\n",
                               .commandsSent = 1},
                      StallRow{.name = "command pipe",
                               .pipe = 0x02,
                               .message = "Unable to do bulk write Reset (ffffffff)\n",
                               .commandsSent = 0}),
    ByRowName());

TEST_F(ReliabilityTest, AnswerLongerThanTheBufferIsCutAndTheNextOneIsWhole)
{
    auto &printer = addPrinter();
    /* 600 bytes: nine full reads and a short one, all within the budget of 2000 ms. */
    answers[kUsbReadType] = std::string(600, 'T');
    send(kCommandIden);
    EXPECT_EQ(text(kFieldType), std::string(511, 'T'));
    EXPECT_EQ(text(kFieldSerial), "SN00042") << "the rest of the long answer is not carried over";
    EXPECT_EQ(text(kFieldStatus), "PEM0");
    EXPECT_EQ(printer.pendingBytes(), 0u);
}

} // namespace
