/*
 * ShellTest.cpp - the field routines, the command dispatch and the
 * command-line mode, headless.
 */

#include "MaintenanceFixture.h"

#include "TovCli.h"
#include "TovTestSupport.h"

#include <cstring>

namespace
{

using ShellTest = MaintenanceTest;

/* GetField: ESC + text + CR + NUL, or ESC + CR when the text is refused. */
struct GetFieldRow {
    const char *name;
    QString text;
    // Counts the whole buffer handed to GetField, so the text itself may take at most size - 3
    // characters: ESC, CR and NUL use the rest.
    std::size_t size;
    // Needed beside the bytes, because an accepted empty text and a refused one leave the same
    // ESC, CR, NUL in the buffer. Only this value tells Ok, TooLong and NotAscii apart.
    TovFieldText result;
    std::string data; /* up to and including the NUL */
};

using GetFieldTest = MaintenanceTableTest<GetFieldRow>;

TEST_P(GetFieldTest, BuildsCommandOrRefuses)
{
    const GetFieldRow &row = GetParam();
    setText(kFieldCommand, row.text);
    // Sixteen spare bytes follow the part GetField is told about, all preset to '#', so a write
    // past the stated size lands in memory the test owns and shows up as a changed character.
    std::vector<char> data(row.size + 16, '#');
    EXPECT_EQ(GetField(store, kFieldCommand, data.data(), row.size, 1), row.result);
    // The string is built with an explicit length, so the closing NUL is compared too. A
    // comparison as a C string would stop before it and miss a missing terminator.
    EXPECT_EQ(std::string(data.data(), row.data.size()), row.data);
    // Looks at the first byte after the stated size, the one that an off-by-one terminator would
    // hit.
    EXPECT_EQ(data[row.size], '#') << "nothing written past the buffer";
}

// The length 3 must be given: built from the literal alone, the string would end at the NUL and
// hold only ESC and CR, and the refusal rows would no longer check the terminator.
const std::string kRefused("\033\r\0", 3);

INSTANTIATE_TEST_SUITE_P(Texts, GetFieldTest,
                         ::testing::Values(GetFieldRow{.name = "Rfv",
                                                       .text = "Rfv",
                                                       .size = 255,
                                                       .result = TovFieldText::Ok,
                                                       .data = std::string("\033Rfv\r\0", 6)},
                                           GetFieldRow{.name = "empty",
                                                       .text = "",
                                                       .size = 255,
                                                       .result = TovFieldText::Ok,
                                                       .data = std::string("\033\r\0", 3)},
                                           GetFieldRow{.name = "fills 255 bytes",
                                                       .text = QString(252, 'a'),
                                                       .size = 255,
                                                       .result = TovFieldText::Ok,
                                                       .data = "\033" + std::string(252, 'a') +
                                                               std::string("\r\0", 2)},
                                           GetFieldRow{.name = "one too many",
                                                       .text = QString(253, 'a'),
                                                       .size = 255,
                                                       .result = TovFieldText::TooLong,
                                                       .data = kRefused},
                                           GetFieldRow{.name = "small buffer fits",
                                                       .text = "abcde",
                                                       .size = 8,
                                                       .result = TovFieldText::Ok,
                                                       .data = std::string("\033abcde\r\0", 8)},
                                           GetFieldRow{.name = "small buffer refuses",
                                                       .text = "abcdef",
                                                       .size = 8,
                                                       .result = TovFieldText::TooLong,
                                                       .data = kRefused},
                                           GetFieldRow{.name = "Latin-1",
                                                       .text = QStringLiteral("caf\u00e9"),
                                                       .size = 255,
                                                       .result = TovFieldText::NotAscii,
                                                       .data = kRefused},
                                           GetFieldRow{.name = "NUL inside",
                                                       .text = QString("ab") + QChar(0) + "c",
                                                       .size = 255,
                                                       .result = TovFieldText::NotAscii,
                                                       .data = kRefused},
                                           GetFieldRow{.name = "CR inside",
                                                       .text = "Se\rSe",
                                                       .size = 255,
                                                       .result = TovFieldText::NotAscii,
                                                       .data = kRefused}),
                         ByRowName());

/* GetField through the array form uses the array's own size. */
TEST_F(ShellTest, GetFieldArrayFormBoundsByArraySize)
{
    // No size is passed below, so the limit must come from this array: 249 characters plus three
    // framing bytes fill 252 exactly, and 250 would need 253. Changing the array's size means
    // changing both text lengths and the expected strlen.
    char temp[252];
    setText(kFieldTrack1Data, QString(249, '1'));
    EXPECT_EQ(GetField(store, kFieldTrack1Data, temp, 1), TovFieldText::Ok);
    // strlen leaves out the NUL: ESC, 249 digits and CR give 251.
    EXPECT_EQ(std::strlen(temp), 251u);
    setText(kFieldTrack1Data, QString(250, '1'));
    EXPECT_EQ(GetField(store, kFieldTrack1Data, temp, 1), TovFieldText::TooLong);
}

/* FieldUpdate: null and "" empty the field; each byte becomes one character; each call
 * replaces the text at once. */
TEST_F(ShellTest, FieldUpdateSetsText)
{
    setText(130, "old");
    FieldUpdate(store, 130, nullptr);
    EXPECT_EQ(text(130), "");
    // Puts text back first, since otherwise the field would still be empty from the null case and
    // the check of "" would prove nothing.
    setText(130, "old");
    FieldUpdate(store, 130, "");
    EXPECT_EQ(text(130), "");
    // Bytes from 0x80 up become the characters with the same numbers, 0xE9 giving U+00E9, and are
    // not decoded as UTF-8. Control bytes, CR and LF are kept as they are.
    FieldUpdate(store, 130, "\x1b\x80\xe9\xff\r\n");
    EXPECT_EQ(store.text(130), QStringLiteral("\x1b\u0080\u00e9\u00ff\r\n"));
    // The count covers the two setText calls with "old" and the null, "" and byte-string updates,
    // so adding a call on field 130 above changes the expected 5.
    EXPECT_EQ(store.updates(130), 5) << "two by the test, three by FieldUpdate";
    // An unknown field id must neither fail nor create a field, so reading it back gives an empty
    // text.
    FieldUpdate(store, 999, "no such field"); /* ignored */
    EXPECT_EQ(store.text(999), QString());
}

/* GetCheckField: only a checked box is on. */
struct CheckRow {
    const char *name;
    // The box has three states, and the partly checked one must count as off. A test for "not
    // unchecked" in GetCheckField would pass the first two rows and fail the third.
    TovCheckState state;
    bool on;
};

using GetCheckFieldTest = MaintenanceTableTest<CheckRow>;

TEST_P(GetCheckFieldTest, OnlyCheckedIsOn)
{
    store.setCheckState(kCheckTrack2, GetParam().state);
    EXPECT_EQ(GetCheckField(store, kCheckTrack2), GetParam().on);
    EXPECT_FALSE(GetCheckField(store, kFieldStatus)) << "a text field is never on";
}

INSTANTIATE_TEST_SUITE_P(
    States, GetCheckFieldTest,
    ::testing::Values(
        CheckRow{.name = "unchecked", .state = TovCheckState::Unchecked, .on = false},
        CheckRow{.name = "checked", .state = TovCheckState::Checked, .on = true},
        CheckRow{.name = "partly checked", .state = TovCheckState::PartiallyChecked, .on = false}),
    ByRowName());

/* Command ids outside the six are not handled and touch nothing. */
struct OtherCommandRow {
    const char *name;
    TovCommandId command;
};

using OtherCommandTest = MaintenanceTableTest<OtherCommandRow>;

TEST_P(OtherCommandTest, IsNotHandled)
{
    const TovCommandId command = GetParam().command;
    // The handler is called directly and then the same id goes through the fixture's send(). Both
    // must report false, and the checks that follow cover the effects of the two calls together.
    EXPECT_FALSE(MainWindowCommandHandler(store, command)) << TovFourCCText(command);
    EXPECT_FALSE(send(command));
    EXPECT_FALSE(linkStarted());
    EXPECT_EQ(text(kFieldStatus), "");
    // The outcome stays at its not-run value, so an ignored id cannot be mistaken for an operation
    // that ran and failed.
    EXPECT_EQ(store.lastOutcome(), kTovOutcomeNotRun);
}

// Open and quit have ids of their own but do not belong to this handler. "IDEN" shows that case
// matters and "ide " that a trailing space is not dropped; zero and all ones are the ends of the
// 32-bit range.
INSTANTIATE_TEST_SUITE_P(
    Ids, OtherCommandTest,
    ::testing::Values(OtherCommandRow{.name = "open", .command = kCommandOpen},
                      OtherCommandRow{.name = "quit", .command = kCommandQuit},
                      OtherCommandRow{.name = "upper case IDEN", .command = TovFourCC("IDEN")},
                      OtherCommandRow{.name = "ide and space", .command = TovFourCC("ide ")},
                      OtherCommandRow{.name = "zero", .command = 0},
                      OtherCommandRow{.name = "all ones", .command = 0xFFFFFFFFu}),
    ByRowName());

/* The six command ids are handled whatever the operation's outcome. */
using SixCommandsTest = MaintenanceTableTest<const char *>;

TEST_P(SixCommandsTest, AreHandled)
{
    // The chooser returns no file, as a cancelled dialog does, so "upgr" can run without a person
    // to answer it. No printer is added either, so the result checked below is about dispatch and
    // not about success.
    store.chooser = [](const QString &) { return std::optional<std::string>(); };
    const std::optional<TovCommandId> command = TovFourCCFromText(QString::fromLatin1(GetParam()));
    // Stops the test here when the text gives no id, because reading an empty optional on the next
    // line would be undefined.
    ASSERT_TRUE(command.has_value());
    EXPECT_TRUE(send(*command));
}

INSTANTIATE_TEST_SUITE_P(Ids, SixCommandsTest,
                         ::testing::Values("iden", "ejec", "exec", "read", "enco", "upgr"),
                         WordName);

TEST(TovFourCC, FirstCharacterInTheHighByte)
{
    // The id is packed from the left: 'i' is 0x69, 'd' 0x64, 'e' 0x65 and 'n' 0x6E, which gives
    // 0x6964656E. The lines below check the way back and that texts of three or five characters
    // yield no id instead of being padded or cut.
    EXPECT_EQ(TovFourCC("iden"), 0x6964656Eu);
    EXPECT_EQ(TovFourCCText(0x6964656Eu), "iden");
    EXPECT_EQ(TovFourCCFromText("iden"), std::optional<TovCommandId>(0x6964656Eu));
    EXPECT_EQ(TovFourCCFromText("ide"), std::nullopt);
    EXPECT_EQ(TovFourCCFromText("ident"), std::nullopt);
}

/* TovEscapeText makes control and non-ASCII bytes visible. */
struct EscapeRow {
    const char *name;
    QString text;
    std::string printed;
};

// Derives from the plain gtest class instead of the maintenance fixture, as TovEscapeText needs
// only the text it is given, without a field store or a printer.
class EscapeTextTest : public ::testing::TestWithParam<EscapeRow>
{
};

TEST_P(EscapeTextTest, ControlAndNonAsciiBytesAreVisible)
{
    EXPECT_EQ(TovEscapeText(GetParam().text), GetParam().printed);
}

// ESC, CR and LF have short forms; other control bytes, such as tab and 0x7F, become \x with two
// upper-case hex digits. A character up to U+00FF prints as one byte, so U+00E9 gives \xE9, while
// U+20AC lies beyond that and prints as its three UTF-8 bytes E2 82 AC.
INSTANTIATE_TEST_SUITE_P(Texts, EscapeTextTest,
                         ::testing::Values(EscapeRow{.name = "plain",
                                                     .text = "plain text 123",
                                                     .printed = "plain text 123"},
                                           EscapeRow{.name = "line feed",
                                                     .text = "Could not find Marlin Device\n",
                                                     .printed = "Could not find Marlin Device\\n"},
                                           EscapeRow{.name = "control bytes",
                                                     .text = QStringLiteral("\x1b\r\n\t\x7f"),
                                                     .printed = "\\e\\r\\n\\x09\\x7F"},
                                           EscapeRow{.name = "Latin-1",
                                                     .text = QStringLiteral("\u00e9\u0080"),
                                                     .printed = "\\xE9\\x80"},
                                           EscapeRow{.name = "beyond Latin-1",
                                                     .text = QStringLiteral("\u20ac"),
                                                     .printed = "\\xE2\\x82\\xAC"}),
                         ByRowName());

/* The command-line mode: exit status and printed fields, against the simulated printer. */
struct CommandLineRow {
    const char *name;
    std::vector<std::string> args;
    bool withPrinter;
    int status;
    std::string out; /* not compared for a refused text */
};

using CommandLineTest = MaintenanceTableTest<CommandLineRow>;

TEST_P(CommandLineTest, RunsOperation)
{
    const CommandLineRow &row = GetParam();
    if (row.withPrinter) addPrinter();
    // A copy, because the row is const and the file name may have to be replaced before the run.
    std::vector<std::string> args = row.args;
    // "FW" in an "upgr" row is a placeholder: the table cannot name a file in the temporary
    // directory, so a three-byte file is written here and its path put in. Only a row with exactly
    // these two arguments is changed.
    if (args.size() == 2 && args[0] == "upgr" && args[1] == "FW") {
        args[1] = tovtest::tempDir() + "/fw.bin";
        tovtest::writeFile(args[1], "abc");
    }
    std::string out, err;
    EXPECT_EQ(TovCliRun(args, out, err), row.status) << err;
    // The output for a refused text is left to CommandLineReportsRefusedText, which compares it in
    // full.
    if (row.status != kTovOutcomeTextRefused) {
        EXPECT_EQ(out, row.out);
    }
    if (row.status == kTovCliUsageError) {
        EXPECT_FALSE(err.empty());
    }
}

// In the expected output, \\n is a line feed inside a field, printed escaped, and the \n after it
// ends the line. Fields come in order of their number, so "read 3 1" prints 136 before 140. Both
// "upgr" rows print nothing and differ only in status. The usage rows run without a printer yet do
// not expect the status 1 of "iden no printer", so arguments must be checked before a printer is
// looked for.
INSTANTIATE_TEST_SUITE_P(
    Commands, CommandLineTest,
    ::testing::Values(
        CommandLineRow{.name = "iden no printer",
                       .args = {"iden"},
                       .withPrinter = false,
                       .status = 1,
                       .out = "130: Could not find Marlin Device\\n\n"},
        CommandLineRow{.name = "iden",
                       .args = {"iden"},
                       .withPrinter = true,
                       .status = 0,
                       .out = "130: PEM0\n131: TOVIRA T2\n132: SN00042\n133: KN17\n134: FW 3.10\n"},
        CommandLineRow{.name = "ejec",
                       .args = {"ejec"},
                       .withPrinter = true,
                       .status = 0,
                       .out = "130: PEM0\n"},
        CommandLineRow{.name = "exec",
                       .args = {"exec", "Rfv"},
                       .withPrinter = true,
                       .status = 0,
                       .out = "128: Rfv\n129: FW 3.10\n130: Read 7 character : FW 3.10 from bulk "
                              "endpoint\\n\n"},
        CommandLineRow{.name = "exec too long",
                       .args = {"exec", std::string(253, 'x')},
                       .withPrinter = true,
                       .status = 4,
                       .out = ""},
        CommandLineRow{.name = "read 1 3",
                       .args = {"read", "3", "1"},
                       .withPrinter = true,
                       .status = 0,
                       .out = "130: PEM0\n136: %B1234^T1?\n140: ;333333?\n"},
        CommandLineRow{.name = "enco 2",
                       .args = {"enco", "2=123"},
                       .withPrinter = true,
                       .status = 0,
                       .out = "130: PEM0\n136: WRITTEN\n137: 123\n138: WRITTEN\n140: WRITTEN\n"},
        CommandLineRow{
            .name = "upgr", .args = {"upgr", "FW"}, .withPrinter = true, .status = 0, .out = ""},
        CommandLineRow{.name = "upgr no printer",
                       .args = {"upgr", "FW"},
                       .withPrinter = false,
                       .status = 1,
                       .out = ""},
        CommandLineRow{.name = "no command",
                       .args = {},
                       .withPrinter = false,
                       .status = kTovCliUsageError,
                       .out = ""},
        CommandLineRow{.name = "unknown command",
                       .args = {"open"},
                       .withPrinter = false,
                       .status = kTovCliUsageError,
                       .out = ""},
        CommandLineRow{.name = "iden with argument",
                       .args = {"iden", "x"},
                       .withPrinter = false,
                       .status = kTovCliUsageError,
                       .out = ""},
        CommandLineRow{.name = "exec without text",
                       .args = {"exec"},
                       .withPrinter = false,
                       .status = kTovCliUsageError,
                       .out = ""},
        CommandLineRow{.name = "read track 4",
                       .args = {"read", "4"},
                       .withPrinter = false,
                       .status = kTovCliUsageError,
                       .out = ""},
        CommandLineRow{.name = "read twice",
                       .args = {"read", "1", "1"},
                       .withPrinter = false,
                       .status = kTovCliUsageError,
                       .out = ""},
        CommandLineRow{.name = "enco without equals",
                       .args = {"enco", "1"},
                       .withPrinter = false,
                       .status = kTovCliUsageError,
                       .out = ""},
        CommandLineRow{.name = "upgr without file",
                       .args = {"upgr"},
                       .withPrinter = false,
                       .status = kTovCliUsageError,
                       .out = ""}),
    ByRowName());

/* A refused text is reported in the status line of the output. */
TEST_F(ShellTest, CommandLineReportsRefusedText)
{
    addPrinter();
    std::string out, err;
    EXPECT_EQ(TovCliRun({"enco", "1=caf\xc3\xa9"}, out, err), kTovOutcomeTextRefused);
    EXPECT_EQ(out, "130: Track 1 not written: the text holds a character that is not ASCII\\n\n"
                   "135: caf\\xE9\n");
    EXPECT_TRUE(commands().empty()) << "the tracks are checked before anything is sent";
}

/* The firmware outcome goes to standard error; the exit status follows it. */
TEST_F(ShellTest, CommandLineFirmwareOutcome)
{
    // With a printer present, the failure can only come from the missing file.
    addPrinter();
    std::string out, err;
    EXPECT_EQ(TovCliRun({"upgr", "/nonexistent/fw.bin"}, out, err), kTovOutcomeFileFailed);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "Firmware not sent: /nonexistent/fw.bin cannot be found (-43)\n");
    // The file is looked up before anything is sent, so a bad path leaves the printer without a
    // single command.
    EXPECT_TRUE(commands().empty());
}

} // namespace
