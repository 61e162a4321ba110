/*
 * CardCommandsTest.cpp - "iden", "ejec" and "exec" against the simulated
 * printer: the bytes sent in order, early stops and the fields' final texts.
 */

#include "MaintenanceFixture.h"

namespace
{

const std::vector<std::string> kIdenSequence = {
    kUsbOpenSession, kUsbReadType, kUsbReadSerial, kUsbReadKey, kUsbReadFirmware, kUsbCloseSession};
const std::vector<std::string> kEjecSequence = {kUsbOpenSession, kUsbEject, kUsbCloseSession};

/* The first n entries of a sequence. */
std::vector<std::string> Prefix(const std::vector<std::string> &all, std::size_t n)
{
    return std::vector<std::string>(all.begin(), all.begin() + std::ptrdiff_t(n));
}

using CardCommandsTest = MaintenanceTest;

/* No printer: each window operation shows Open's reason in 130 and empties only its own fields. */
TEST_F(CardCommandsTest, NoPrinterShowsReasonAndEmptiesOnlyOwnFields)
{
    struct Row {
        const char *name;
        FourCharCode command;
        std::vector<std::int32_t> emptied;
    };
    const Row rows[] = {
        {"iden", kCommandIden, {131, 132, 133, 134}},
        {"ejec", kCommandEjec, {}},
        {"exec", kCommandExec, {129}},
        {"read", kCommandRead, {136, 138, 140}},
        {"enco", kCommandEnco, {136, 138, 140}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        for (const TovContractControl &c : kTovContract)
            if (c.kind != TovControlKind::CheckBox)
                setText(c.id, QStringLiteral("before %1").arg(c.id));
        const int searches = bus.calls("get_device_list");
        EXPECT_EQ(send(row.command), noErr);
        EXPECT_EQ(bus.calls("get_device_list") - searches, 4) << "all four product IDs";
        for (const TovContractControl &c : kTovContract) {
            if (c.kind == TovControlKind::CheckBox) continue;
            const bool emptied =
                std::find(row.emptied.begin(), row.emptied.end(), c.id) != row.emptied.end();
            const std::string expected = c.id == kFieldStatus ? kNotFound
                                         : emptied            ? ""
                                                              : "before " + std::to_string(c.id);
            EXPECT_EQ(text(c.id), expected) << "field " << c.id;
        }
        EXPECT_EQ(store.lastOutcome(), kTovOutcomeNoPrinter);
    }
}

/* The product IDs are tried in order on one link object; a printer under the last is found. */
TEST_F(CardCommandsTest, FindsPrinterUnderLastProductId)
{
    addPrinter(kTovUsbProductIds[kTovUsbProductIdCount - 1]);
    send(kCommandIden);
    EXPECT_EQ(bus.calls("get_device_list"), 4);
    EXPECT_EQ(commands(), kIdenSequence);
    EXPECT_EQ(text(kFieldType), "TOVIRA T2");
}

TEST_F(CardCommandsTest, IdenSendsSixCommandsAndShowsEachAnswer)
{
    addPrinter();
    EXPECT_EQ(send(kCommandIden), noErr);
    EXPECT_EQ(commands(), kIdenSequence);
    EXPECT_EQ(bus.calls("get_device_list"), 1) << "first product ID opens";
    EXPECT_EQ(text(kFieldStatus), "PEM0");
    EXPECT_EQ(text(kFieldType), "TOVIRA T2");
    EXPECT_EQ(text(kFieldSerial), "SN00042");
    EXPECT_EQ(text(kFieldKey), "KN17");
    EXPECT_EQ(text(kFieldFirmware), "FW 3.10");
    EXPECT_EQ(store.lastOutcome(), kTovOutcomeDone);
    EXPECT_FALSE(bus.printer(0).claimed());
}

/* A failed exchange at each step: the link's message, the earlier answers, nothing after. */
TEST_F(CardCommandsTest, IdenStopsAtFailedExchange)
{
    const std::int32_t fields[] = {130, 131, 132, 133, 134, 130};
    for (std::size_t failing = 0; failing < kIdenSequence.size(); failing++) {
        SCOPED_TRACE("failing command " + std::to_string(failing));
        tovfake::FakeUsbBus stepBus;
        auto &printer = stepBus.addPrinter();
        std::size_t seen = 0;
        printer.respond([&](const std::string &command) {
            if (++seen == failing) stepBus.failAlways(tovfake::Op::BulkOut, LIBUSB_ERROR_IO);
            return answers.at(command);
        });
        if (failing == 0) stepBus.failAlways(tovfake::Op::BulkOut, LIBUSB_ERROR_IO);
        setText(kFieldType, "old");
        send(kCommandIden);
        EXPECT_EQ(printer.commands(), Prefix(kIdenSequence, failing));
        EXPECT_EQ(text(kFieldStatus), kWriteFailed);
        for (std::size_t step = 1; step < 5; step++) {
            const std::string expected = step < failing ? answers.at(kIdenSequence[step]) : "";
            EXPECT_EQ(text(fields[step]), expected) << "field " << fields[step];
        }
        EXPECT_EQ(store.lastOutcome(), kTovOutcomeExchangeFailed);
        EXPECT_FALSE(printer.claimed()) << "link closed";
        EXPECT_TRUE(stepBus.leaks().empty());
    }
}

/* An answer that is empty because nothing came within the budget does not stop "iden". */
TEST_F(CardCommandsTest, IdenGoesOnWithEmptyAnswer)
{
    addPrinter();
    answers[kUsbReadSerial] = "";
    send(kCommandIden);
    EXPECT_EQ(commands(), kIdenSequence);
    EXPECT_EQ(text(kFieldSerial), "");
    EXPECT_EQ(text(kFieldKey), "KN17");
}

/* A failed close replaces the status text with the close's message. */
TEST_F(CardCommandsTest, FailedCloseShowsItsMessage)
{
    addPrinter();
    bus.fail(tovfake::Op::ReleaseInterface, LIBUSB_ERROR_IO);
    send(kCommandEjec);
    EXPECT_EQ(commands(), kEjecSequence);
    EXPECT_EQ(text(kFieldStatus), "Unable to close interface. ret = ffffffff\n");
    EXPECT_EQ(store.lastOutcome(), kTovOutcomeExchangeFailed);
}

TEST_F(CardCommandsTest, EjecSendsThreeCommandsIntoStatusField)
{
    addPrinter();
    setText(kFieldType, "kept");
    send(kCommandEjec);
    EXPECT_EQ(commands(), kEjecSequence);
    EXPECT_EQ(text(kFieldStatus), "PEM0");
    EXPECT_EQ(text(kFieldType), "kept");
    EXPECT_EQ(store.lastOutcome(), kTovOutcomeDone);
}

TEST_F(CardCommandsTest, EjecStopsAtFailedExchange)
{
    for (std::size_t failing = 0; failing < kEjecSequence.size(); failing++) {
        SCOPED_TRACE("failing command " + std::to_string(failing));
        tovfake::FakeUsbBus stepBus;
        auto &printer = stepBus.addPrinter();
        std::size_t seen = 0;
        printer.respond([&](const std::string &command) {
            if (++seen == failing) stepBus.failAlways(tovfake::Op::BulkOut, LIBUSB_ERROR_IO);
            return answers.at(command);
        });
        if (failing == 0) stepBus.failAlways(tovfake::Op::BulkOut, LIBUSB_ERROR_IO);
        send(kCommandEjec);
        EXPECT_EQ(printer.commands(), Prefix(kEjecSequence, failing));
        EXPECT_EQ(text(kFieldStatus), kWriteFailed);
    }
}

/* The raw command: ESC, the text, CR, without 0x1C 0x1E; the status ends with the read report. */
TEST_F(CardCommandsTest, ExecSendsTypedCommand)
{
    struct Row {
        const char *name;
        QString typed;
        std::string sent;
    };
    const Row rows[] = {
        {"Rfv", "Rfv", "\033Rfv\r"},
        {"empty", "", "\033\r"},
        {"252 characters", QString(252, QLatin1Char('x')), "\033" + std::string(252, 'x') + "\r"},
        {"control characters", QStringLiteral("A\033B\rC"), "\033A\033B\rC\r"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        tovfake::FakeUsbBus rowBus;
        auto &printer = rowBus.addPrinter();
        printer.respond([](const std::string &) { return std::string("ANSWER 1"); });
        setText(kFieldCommand, row.typed);
        setText(kFieldStatus, "old status");
        setText(kFieldCommandAnswer, "old answer");
        send(kCommandExec);
        ASSERT_EQ(printer.commands(), std::vector<std::string>{row.sent});
        EXPECT_EQ(text(kFieldCommandAnswer), "ANSWER 1");
        EXPECT_EQ(text(kFieldStatus), ReadReport("ANSWER 1"));
        EXPECT_EQ(store.lastOutcome(), kTovOutcomeDone);
    }
}

/* Text that cannot go out whole is refused: nothing is sent and the status says why. */
TEST_F(CardCommandsTest, ExecRefusesTextThatDoesNotFit)
{
    struct Row {
        const char *name;
        QString typed;
        std::string status;
    };
    const Row rows[] = {
        {"253 characters", QString(253, QLatin1Char('x')),
         "Command not sent: the text is longer than 252 characters\n"},
        {"not ASCII", QStringLiteral("R\u00e9f"),
         "Command not sent: the text holds a character that is not ASCII\n"},
        {"beyond Latin-1", QStringLiteral("R\u20acf"),
         "Command not sent: the text holds a character that is not ASCII\n"},
        {"NUL", QStringLiteral("R") + QChar(0) + QStringLiteral("f"),
         "Command not sent: the text holds a character that is not ASCII\n"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        tovfake::FakeUsbBus rowBus;
        auto &printer = rowBus.addPrinter();
        setText(kFieldCommand, row.typed);
        send(kCommandExec);
        EXPECT_TRUE(printer.writes().empty());
        EXPECT_EQ(text(kFieldCommandAnswer), "");
        EXPECT_EQ(text(kFieldStatus), row.status);
        EXPECT_EQ(store.lastOutcome(), kTovOutcomeTextRefused);
        EXPECT_FALSE(printer.claimed());
        EXPECT_TRUE(rowBus.leaks().empty());
    }
}

TEST_F(CardCommandsTest, ExecFailedExchangeShowsMessageAndNoAnswer)
{
    addPrinter();
    failFromCommand(0);
    setText(kFieldCommand, "Rfv");
    send(kCommandExec);
    EXPECT_TRUE(commands().empty());
    EXPECT_EQ(text(kFieldCommandAnswer), "");
    EXPECT_EQ(text(kFieldStatus), kWriteFailed);
    EXPECT_EQ(store.lastOutcome(), kTovOutcomeExchangeFailed);
}

/* Answers are shown byte for byte, whatever their values. */
TEST_F(CardCommandsTest, AnswerBytesAreShownWhole)
{
    addPrinter();
    answers["\033Rfv\r"] = std::string("\x01\x7f\x80\xff\r\n", 6);
    setText(kFieldCommand, "Rfv");
    send(kCommandExec);
    EXPECT_EQ(text(kFieldCommandAnswer), std::string("\x01\x7f\x80\xff\r\n", 6));
}

} // namespace
