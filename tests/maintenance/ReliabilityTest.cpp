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

TEST_F(ReliabilityTest, PrinterVanishingMidOperationEndsWithTheLinksMessage)
{
    struct Row {
        const char *name;
        FourCharCode command;
        int transfers; /* successful transfers before the printer vanishes */
    };
    const Row rows[] = {
        {"iden after the session opened", kCommandIden, 2},
        {"iden in the middle", kCommandIden, 5},
        {"ejec before the eject", kCommandEjec, 2},
        {"read after the stripe read", kCommandRead, 4},
        {"enco after the first track", kCommandEnco, 4},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        tovfake::FakeUsbBus rowBus;
        auto &printer = rowBus.addPrinter();
        printer.respond(Answering(answers));
        for (std::int32_t box : {141, 142, 143})
            setOn(box, 1);
        printer.unplugAfterTransfers(row.transfers);
        EXPECT_EQ(send(row.command), noErr);
        EXPECT_TRUE(IsLinkFailure(text(kFieldStatus))) << text(kFieldStatus);
        EXPECT_EQ(store.lastOutcome(), kTovOutcomeExchangeFailed);
        EXPECT_FALSE(printer.claimed());
        EXPECT_TRUE(rowBus.leaks().empty()) << ::testing::PrintToString(rowBus.leaks());

        /* The window stays usable: with the printer back, the next operation runs. */
        tovfake::FakeUsbBus againBus;
        againBus.addPrinter().respond(Answering(answers));
        EXPECT_EQ(send(kCommandIden), noErr);
        EXPECT_EQ(text(kFieldType), "TOVIRA T2");
        EXPECT_EQ(text(kFieldStatus), "PEM0");
        EXPECT_EQ(store.lastOutcome(), kTovOutcomeDone);
    }
}

TEST_F(ReliabilityTest, StalledPipeWhoseResetFails)
{
    struct Row {
        const char *name;
        std::uint8_t pipe; /* endpoint: 0x81 = bulk IN, 0x02 = bulk OUT */
        std::string message;
    };
    const Row rows[] = {
        {"answer pipe", 0x81, "Unable to do bulk read Reset (ffffffff)\n"},
        {"command pipe", 0x02, "Unable to do bulk write Reset (ffffffff)\n"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        tovfake::FakeUsbBus rowBus;
        auto &printer = rowBus.addPrinter();
        printer.respond(Answering(answers));
        printer.stall(row.pipe);
        rowBus.failAlways(tovfake::Op::ClearHalt, LIBUSB_ERROR_IO);
        send(kCommandEjec);
        EXPECT_EQ(text(kFieldStatus), row.message);
        EXPECT_EQ(printer.commands().size(), row.pipe == 0x81 ? 1u : 0u);
        EXPECT_FALSE(printer.claimed());
        EXPECT_TRUE(rowBus.leaks().empty());
    }
}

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
