/*
 * CardCommandsTest.cpp - "iden", "ejec" and "exec" against the simulated
 * printer: the bytes sent in order, early stops and the fields' final texts.
 */

#include "MaintenanceFixture.h"

#include <algorithm>

namespace
{

// Sends commands through the headless window and then checks the bytes the simulated printer
// received, the texts left in the fields and the outcome kept by the store. A test adds a printer
// or leaves the bus empty, prepares texts, answers or failures, and only then calls send; the
// operation has finished when send returns. The sequences below are the expected bytes of a
// complete run and, cut short by Prefix, those of a run that stops early. Behaviour that varies by
// case is split into a row type, one TEST_P body and a list of rows.
const std::vector<std::string> kIdenSequence = {
    kUsbOpenSession, kUsbReadType, kUsbReadSerial, kUsbReadKey, kUsbReadFirmware, kUsbCloseSession};
// Three entries, so the failing index of an "ejec" row runs from 0 to 2, while that of an "iden"
// row runs from 0 to 5.
const std::vector<std::string> kEjecSequence = {kUsbOpenSession, kUsbEject, kUsbCloseSession};

/* The first n entries of a sequence. */
std::vector<std::string> Prefix(const std::vector<std::string> &all, std::size_t n)
{
    // n must not exceed all.size(). When n is the index of a failing command, the result is what
    // went out before it: 0 gives an empty vector, 2 on kEjecSequence gives the open and eject
    // commands.
    return std::vector<std::string>(all.begin(), all.begin() + std::ptrdiff_t(n));
}

using CardCommandsTest = MaintenanceTest;

/* No printer: each window operation shows Open's reason in 130 and empties only its own fields. */
struct NoPrinterRow {
    const char *name;
    TovCommandId command;
    // Field ids expected to be empty afterwards. 130 is not listed, since the test checks it
    // against Open's reason before it looks here.
    std::vector<std::int32_t> emptied;
};

using NoPrinterTest = MaintenanceTableTest<NoPrinterRow>;

// Every text field first gets a text naming its own id, so a field emptied or overwritten by
// mistake shows up. For "iden", 131 must become empty, while 129 must still read "before 129".
TEST_P(NoPrinterTest, ShowsReasonAndEmptiesOnlyOwnFields)
{
    const NoPrinterRow &row = GetParam();
    for (const std::int32_t id : TextFieldIds())
        setText(id, QStringLiteral("before %1").arg(id));
    // True means only that the command was dispatched; the missing printer is reported through the
    // status field and the outcome.
    EXPECT_TRUE(send(row.command));
    EXPECT_EQ(searches(), 4) << "all four product IDs";
    for (const std::int32_t id : TextFieldIds()) {
        const bool emptied =
            std::find(row.emptied.begin(), row.emptied.end(), id) != row.emptied.end();
        // The status test comes first because 130 holds a message in each row, whatever the row's
        // list says.
        const std::string expected = id == kFieldStatus ? kNotFound
                                     : emptied          ? ""
                                                        : "before " + std::to_string(id);
        EXPECT_EQ(text(id), expected) << "field " << id;
    }
    EXPECT_EQ(store.lastOutcome(), kTovOutcomeNoPrinter);
}

// "ejec" has an empty list because its answers go to the status field alone. "read" and "enco"
// share one list, the three track results.
INSTANTIATE_TEST_SUITE_P(
    EveryOperation, NoPrinterTest,
    ::testing::Values(
        NoPrinterRow{.name = "iden", .command = kCommandIden, .emptied = {131, 132, 133, 134}},
        NoPrinterRow{.name = "ejec", .command = kCommandEjec, .emptied = {}},
        NoPrinterRow{.name = "exec", .command = kCommandExec, .emptied = {129}},
        NoPrinterRow{.name = "read", .command = kCommandRead, .emptied = {136, 138, 140}},
        NoPrinterRow{.name = "enco", .command = kCommandEnco, .emptied = {136, 138, 140}}),
    ByRowName());

/* The product IDs are tried in order on one link object; a printer under the last is found. */
TEST_F(CardCommandsTest, FindsPrinterUnderLastProductId)
{
    // The other product IDs must miss before this one matches, hence four searches here against
    // one in the next test, where the printer has the fixture's default ID.
    addPrinter(kTovUsbProductIds[kTovUsbProductIdCount - 1]);
    send(kCommandIden);
    EXPECT_EQ(searches(), 4);
    EXPECT_EQ(commands(), kIdenSequence);
    EXPECT_EQ(text(kFieldType), "TOVIRA T2");
}

// The answers to the opening and closing commands both go to the status field, so "PEM0" there
// shows that the close came last and replaced "PEM2".
TEST_F(CardCommandsTest, IdenSendsSixCommandsAndShowsEachAnswer)
{
    addPrinter();
    EXPECT_TRUE(send(kCommandIden));
    EXPECT_EQ(commands(), kIdenSequence);
    EXPECT_EQ(searches(), 1) << "first product ID opens";
    EXPECT_EQ(text(kFieldStatus), "PEM0");
    EXPECT_EQ(text(kFieldType), "TOVIRA T2");
    EXPECT_EQ(text(kFieldSerial), "SN00042");
    EXPECT_EQ(text(kFieldKey), "KN17");
    EXPECT_EQ(text(kFieldFirmware), "FW 3.10");
    EXPECT_EQ(store.lastOutcome(), kTovOutcomeDone);
    EXPECT_FALSE(bus.printer(0).claimed());
}

/*
 * A failed exchange at each step of "iden" and "ejec": the link's message in the
 * status field, the answers of the steps before it, nothing sent after it (the
 * closing Pem;0 included), and the link closed.
 */
struct FailedExchangeRow {
    const char *name;
    TovCommandId command;
    // Points to one of the constants above, so the expected bytes and the failing index refer to
    // the same list.
    const std::vector<std::string> *sequence; /* what the operation sends when all goes well */
    // Also the number of commands that still reach the printer, which is why it can be passed
    // straight to Prefix.
    std::size_t failing;                      /* the command that fails, counted from 0 */
};

using StopsAtFailedExchangeTest = MaintenanceTableTest<FailedExchangeRow>;

// With failing = 3, the third command (Rsn) arms the failure, so the write of Rkn fails. Three
// commands are recorded, type and serial show their answers, key and firmware stay empty, and the
// status holds the write message.
TEST_P(StopsAtFailedExchangeTest, ShowsMessageAndSendsNothingAfter)
{
    const FailedExchangeRow &row = GetParam();
    auto &printer = addPrinter();
    failFromCommand(row.failing);
    // For "iden" this old text must be gone even if the very first exchange fails, so the fields
    // are emptied before any answer is fetched; for "ejec" it must survive.
    setText(kFieldType, "old");
    send(row.command);
    EXPECT_EQ(printer.commands(), Prefix(*row.sequence, row.failing));
    EXPECT_EQ(text(kFieldStatus), kWriteFailed);
    if (row.command == kCommandIden) {
        const std::int32_t fields[] = {kFieldType, kFieldSerial, kFieldKey, kFieldFirmware};
        // Steps 1 to 4 of kIdenSequence belong to the four fields in the same order; steps 0 and 5
        // open and close the session and have no field here.
        for (std::size_t step = 1; step <= 4; step++) {
            const std::string expected = step < row.failing ? answers.at(kIdenSequence[step]) : "";
            EXPECT_EQ(text(fields[step - 1]), expected) << "field " << fields[step - 1];
        }
    } else {
        EXPECT_EQ(text(kFieldType), "old") << "ejec empties no field";
    }
    EXPECT_EQ(store.lastOutcome(), kTovOutcomeExchangeFailed);
    EXPECT_FALSE(printer.claimed()) << "link closed";
}

// One row for each position of each sequence. In "iden Pem0" (5) all four answers are already
// shown and just the closing command fails.
INSTANTIATE_TEST_SUITE_P(
    IdenAndEjec, StopsAtFailedExchangeTest,
    ::testing::Values(
        FailedExchangeRow{
            .name = "iden Pem2", .command = kCommandIden, .sequence = &kIdenSequence, .failing = 0},
        FailedExchangeRow{
            .name = "iden Rtp", .command = kCommandIden, .sequence = &kIdenSequence, .failing = 1},
        FailedExchangeRow{
            .name = "iden Rsn", .command = kCommandIden, .sequence = &kIdenSequence, .failing = 2},
        FailedExchangeRow{
            .name = "iden Rkn", .command = kCommandIden, .sequence = &kIdenSequence, .failing = 3},
        FailedExchangeRow{
            .name = "iden Rfv", .command = kCommandIden, .sequence = &kIdenSequence, .failing = 4},
        FailedExchangeRow{
            .name = "iden Pem0", .command = kCommandIden, .sequence = &kIdenSequence, .failing = 5},
        FailedExchangeRow{
            .name = "ejec Pem2", .command = kCommandEjec, .sequence = &kEjecSequence, .failing = 0},
        FailedExchangeRow{
            .name = "ejec Se", .command = kCommandEjec, .sequence = &kEjecSequence, .failing = 1},
        FailedExchangeRow{.name = "ejec Pem0",
                          .command = kCommandEjec,
                          .sequence = &kEjecSequence,
                          .failing = 2}),
    ByRowName());

/* An answer that is empty because nothing came within the budget does not stop "iden". */
TEST_F(CardCommandsTest, IdenGoesOnWithEmptyAnswer)
{
    addPrinter();
    // The printer's handler looks in this table at each command, so an answer changed after
    // addPrinter still takes effect.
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
    // Only the release of the interface fails: all three commands go out and are answered, yet the
    // outcome is a failed exchange. The ffffffff in the message is LIBUSB_ERROR_IO, -1, printed as
    // 32-bit hex.
    failClose();
    send(kCommandEjec);
    EXPECT_EQ(commands(), kEjecSequence);
    EXPECT_EQ(text(kFieldStatus), "Unable to close interface. ret = ffffffff\n");
    EXPECT_EQ(store.lastOutcome(), kTovOutcomeExchangeFailed);
}

TEST_F(CardCommandsTest, EjecSendsThreeCommandsIntoStatusField)
{
    addPrinter();
    // A text in a field that "ejec" does not own, to show that a successful run leaves it alone
    // too.
    setText(kFieldType, "kept");
    send(kCommandEjec);
    EXPECT_EQ(commands(), kEjecSequence);
    EXPECT_EQ(text(kFieldStatus), "PEM0");
    EXPECT_EQ(text(kFieldType), "kept");
    EXPECT_EQ(store.lastOutcome(), kTovOutcomeDone);
}

/* The raw command: ESC, the text, CR, without 0x1C 0x1E; the status ends with the read report. */
struct TypedCommandRow {
    const char *name;
    QString typed;
    std::string sent;
};

using ExecSendsTypedCommandTest = MaintenanceTableTest<TypedCommandRow>;

// Exactly one command is expected, so "exec" puts no opening or closing session command around the
// typed text. For "ANSWER 1" the status reads "Read 8 character : ANSWER 1 from bulk endpoint"
// with a newline.
TEST_P(ExecSendsTypedCommandTest, SendsEscTextCr)
{
    const TypedCommandRow &row = GetParam();
    auto &printer = addPrinter();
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

INSTANTIATE_TEST_SUITE_P(
    Texts, ExecSendsTypedCommandTest,
    ::testing::Values(TypedCommandRow{.name = "Rfv", .typed = "Rfv", .sent = "\033Rfv\r"},
                      TypedCommandRow{.name = "empty", .typed = "", .sent = "\033\r"},
                      TypedCommandRow{.name = "252 characters",
                                      .typed = QString(252, QLatin1Char('x')),
                                      .sent = "\033" + std::string(252, 'x') + "\r"},
                      TypedCommandRow{.name = "printable punctuation",
                                      .typed = QStringLiteral(" ~;%s\\"),
                                      .sent = "\033 ~;%s\\\r"}),
    ByRowName());

/* Text that cannot go out whole is refused: nothing is sent and the status says why. */
struct RefusedCommandRow {
    const char *name;
    QString typed;
    std::string status;
};

using ExecRefusesTextTest = MaintenanceTableTest<RefusedCommandRow>;

// The refusal must come before any write, and the link must not stay claimed afterwards. The
// answer field stays empty because there was no exchange.
TEST_P(ExecRefusesTextTest, SendsNothingAndSaysWhy)
{
    const RefusedCommandRow &row = GetParam();
    auto &printer = addPrinter();
    setText(kFieldCommand, row.typed);
    send(kCommandExec);
    EXPECT_TRUE(printer.writes().empty());
    EXPECT_EQ(text(kFieldCommandAnswer), "");
    EXPECT_EQ(text(kFieldStatus), row.status);
    EXPECT_EQ(store.lastOutcome(), kTovOutcomeTextRefused);
    EXPECT_FALSE(printer.claimed());
}

const std::string kNotAscii = "Command not sent: the text holds a character that is not ASCII\n";

INSTANTIATE_TEST_SUITE_P(
    Texts, ExecRefusesTextTest,
    ::testing::Values(
        RefusedCommandRow{.name = "253 characters",
                          .typed = QString(253, QLatin1Char('x')),
                          .status = "Command not sent: the text is longer than 252 characters\n"},
        RefusedCommandRow{
            .name = "not ASCII", .typed = QStringLiteral("R\u00e9f"), .status = kNotAscii},
        RefusedCommandRow{
            .name = "beyond Latin-1", .typed = QStringLiteral("R\u20acf"), .status = kNotAscii},
        RefusedCommandRow{.name = "NUL",
                          .typed = QStringLiteral("R") + QChar(0) + QStringLiteral("f"),
                          .status = kNotAscii},
        /* a control byte would end or change the command: refused with the same words */
        RefusedCommandRow{.name = "control characters",
                          .typed = QStringLiteral("A\033B\rC"),
                          .status = kNotAscii},
        RefusedCommandRow{.name = "tab", .typed = QStringLiteral("R\tfv"), .status = kNotAscii},
        RefusedCommandRow{.name = "DEL", .typed = QStringLiteral("Rfv\x7f"), .status = kNotAscii},
        RefusedCommandRow{.name = "control byte in an over-long text",
                          .typed = QString(300, QLatin1Char('x')) + QStringLiteral("\r"),
                          .status = kNotAscii}),
    ByRowName());

TEST_F(CardCommandsTest, ExecFailedExchangeShowsMessageAndNoAnswer)
{
    addPrinter();
    // 0 makes writes fail from the start, so the status must hold the write message and not a read
    // report.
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
    // The length is given so that the string is exactly these six bytes. 0x80 and 0xff are not
    // valid UTF-8 here; they survive only if each byte becomes one Latin-1 character, which is
    // also how text() turns the field back into bytes.
    answers["\033Rfv\r"] = std::string("\x01\x7f\x80\xff\r\n", 6);
    setText(kFieldCommand, "Rfv");
    send(kCommandExec);
    EXPECT_EQ(text(kFieldCommandAnswer), std::string("\x01\x7f\x80\xff\r\n", 6));
}

} // namespace
