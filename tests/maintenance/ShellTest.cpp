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
TEST_F(ShellTest, GetFieldBuildsCommandOrRefuses)
{
    struct Row {
        const char *name;
        QString text;
        std::size_t size;
        TovFieldText result;
        std::string data; /* up to and including the NUL */
    };
    const Row rows[] = {
        {"Rfv", "Rfv", 255, TovFieldText::Ok, std::string("\033Rfv\r\0", 6)},
        {"empty", "", 255, TovFieldText::Ok, std::string("\033\r\0", 3)},
        {"fills 255 bytes", QString(252, 'a'), 255, TovFieldText::Ok,
         "\033" + std::string(252, 'a') + std::string("\r\0", 2)},
        {"one too many", QString(253, 'a'), 255, TovFieldText::TooLong, std::string("\033\r\0", 3)},
        {"small buffer fits", "abcde", 8, TovFieldText::Ok, std::string("\033abcde\r\0", 8)},
        {"small buffer refuses", "abcdef", 8, TovFieldText::TooLong, std::string("\033\r\0", 3)},
        {"Latin-1", QStringLiteral("caf\u00e9"), 255, TovFieldText::NotAscii,
         std::string("\033\r\0", 3)},
        {"NUL inside", QString("ab") + QChar(0) + "c", 255, TovFieldText::NotAscii,
         std::string("\033\r\0", 3)},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        setText(kFieldCommand, row.text);
        std::vector<char> data(row.size + 16, '#');
        EXPECT_EQ(GetField(&store, kFieldCommand, data.data(), row.size, 1), row.result);
        EXPECT_EQ(std::string(data.data(), row.data.size()), row.data);
        EXPECT_EQ(data[row.size], '#') << "nothing written past the buffer";
    }
}

/* GetField through the array form uses the array's own size. */
TEST_F(ShellTest, GetFieldArrayFormBoundsByArraySize)
{
    char temp[252];
    setText(kFieldTrack1Data, QString(249, '1'));
    EXPECT_EQ(GetField(&store, kFieldTrack1Data, temp, 1), TovFieldText::Ok);
    EXPECT_EQ(std::strlen(temp), 251u);
    setText(kFieldTrack1Data, QString(250, '1'));
    EXPECT_EQ(GetField(&store, kFieldTrack1Data, temp, 1), TovFieldText::TooLong);
}

/* FieldUpdate: null and "" empty the field; each byte becomes one character; redrawn. */
TEST_F(ShellTest, FieldUpdateSetsTextAndRedraws)
{
    auto *control = static_cast<TovStoredControl *>(store.control({kToviSignature, 130}));
    setText(130, "old");
    FieldUpdate(&store, 130, nullptr);
    EXPECT_EQ(text(130), "");
    setText(130, "old");
    FieldUpdate(&store, 130, "");
    EXPECT_EQ(text(130), "");
    FieldUpdate(&store, 130, "\x1b\x80\xe9\xff\r\n");
    EXPECT_EQ(control->text(), QStringLiteral("\x1b\u0080\u00e9\u00ff\r\n"));
    EXPECT_EQ(control->draws(), 3);
    FieldUpdate(&store, 999, "no such field"); /* ignored */
}

TEST_F(ShellTest, GetCheckFieldIsTrueOnlyForValueOne)
{
    const std::pair<std::int32_t, bool> rows[] = {{0, false}, {1, true}, {2, false}, {-1, false}};
    for (const auto &[value, on] : rows) {
        setOn(kCheckTrack2, value);
        EXPECT_EQ(GetCheckField(&store, kCheckTrack2), on) << "value " << value;
    }
    EXPECT_FALSE(GetCheckField(&store, kFieldStatus)) << "a text field is never on";
}

/* Command ids outside the six are not handled and touch nothing. */
TEST_F(ShellTest, OtherCommandIdsAreNotHandled)
{
    const FourCharCode others[] = {
        kHICommandOpen, kHICommandQuit, TovFourCC("IDEN"), TovFourCC("ide "), 0, 0xFFFFFFFFu};
    for (const FourCharCode id : others) {
        const TovEvent event{kEventClassCommand, kEventCommandProcess, HICommand{0, id}};
        EXPECT_EQ(MainWindowCommandHandler(nullptr, &event, &store), eventNotHandledErr)
            << TovFourCCText(id);
        EXPECT_EQ(send(id), eventNotHandledErr);
    }
    EXPECT_EQ(bus.calls("init"), 0);
    EXPECT_EQ(text(kFieldStatus), "");
    EXPECT_EQ(MainWindowCommandHandler(nullptr, nullptr, &store), eventNotHandledErr);
}

/* The six command ids are handled (noErr) whatever the operation's outcome. */
TEST_F(ShellTest, SixCommandIdsAreHandled)
{
    application.chooser = [](const NavDialogCreationOptions &, TovFileChoice *choice) {
        choice->userAction = kNavUserActionCancel;
        return noErr;
    };
    for (const char *id : {"iden", "ejec", "exec", "read", "enco", "upgr"}) {
        FourCharCode code = 0;
        ASSERT_TRUE(TovFourCCFromText(QString::fromLatin1(id), &code));
        EXPECT_EQ(send(code), noErr) << id;
    }
    EXPECT_EQ(TovFourCC("iden"), 0x6964656Eu) << "first character in the high byte";
}

TEST(TovEscapeText, ControlAndNonAsciiBytesAreVisible)
{
    const std::pair<QString, std::string> rows[] = {
        {"plain text 123", "plain text 123"},
        {"Could not find Marlin Device\n", "Could not find Marlin Device\\n"},
        {QStringLiteral("\x1b\r\n\t\x7f"), "\\e\\r\\n\\x09\\x7F"},
        {QStringLiteral("\u00e9\u0080"), "\\xE9\\x80"},
        {QStringLiteral("\u20ac"), "\\xE2\\x82\\xAC"},
    };
    for (const auto &[text, expected] : rows)
        EXPECT_EQ(TovEscapeText(text), expected);
}

/* The command-line mode: exit status and printed fields, against the simulated printer. */
TEST_F(ShellTest, CommandLineRunsOperations)
{
    struct Row {
        const char *name;
        std::vector<std::string> args;
        bool printer;
        int status;
        std::string out;
    };
    const std::string fw = tovtest::tempDir() + "/fw.bin";
    tovtest::writeFile(fw, "abc");
    const Row rows[] = {
        {"iden, no printer", {"iden"}, false, 1, "130: Could not find Marlin Device\\n\n"},
        {"iden",
         {"iden"},
         true,
         0,
         "130: PEM0\n131: TOVIRA T2\n132: SN00042\n133: KN17\n134: FW 3.10\n"},
        {"ejec", {"ejec"}, true, 0, "130: PEM0\n"},
        {"exec",
         {"exec", "Rfv"},
         true,
         0,
         "128: Rfv\n129: FW 3.10\n130: Read 7 character : FW 3.10 from bulk endpoint\\n\n"},
        {"exec too long", {"exec", std::string(253, 'x')}, true, 4, ""},
        {"read 1 3", {"read", "3", "1"}, true, 0, "130: PEM0\n136: %B1234^T1?\n140: ;333333?\n"},
        {"enco 2",
         {"enco", "2=123"},
         true,
         0,
         "130: PEM0\n136: WRITTEN\n137: 123\n138: WRITTEN\n140: WRITTEN\n"},
        {"upgr", {"upgr", fw}, true, 0, ""},
        {"upgr, no printer", {"upgr", fw}, false, 1, ""},
        {"no command", {}, false, kTovCliUsageError, ""},
        {"unknown command", {"open"}, false, kTovCliUsageError, ""},
        {"iden with argument", {"iden", "x"}, false, kTovCliUsageError, ""},
        {"exec without text", {"exec"}, false, kTovCliUsageError, ""},
        {"read track 4", {"read", "4"}, false, kTovCliUsageError, ""},
        {"read twice", {"read", "1", "1"}, false, kTovCliUsageError, ""},
        {"enco without =", {"enco", "1"}, false, kTovCliUsageError, ""},
        {"upgr without file", {"upgr"}, false, kTovCliUsageError, ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        tovfake::FakeUsbBus rowBus;
        if (row.printer)
            rowBus.addPrinter().respond([this](const std::string &command) {
                const auto it = answers.find(command);
                return it != answers.end() ? it->second : std::string("OK");
            });
        std::string out, err;
        EXPECT_EQ(TovCliRun(row.args, out, err), row.status) << err;
        if (row.status != 4) {
            EXPECT_EQ(out, row.out);
        }
        if (row.status == kTovCliUsageError) {
            EXPECT_FALSE(err.empty());
        }
        EXPECT_TRUE(rowBus.leaks().empty());
    }
}

/* A refused text is reported in the status line of the output. */
TEST_F(ShellTest, CommandLineReportsRefusedText)
{
    addPrinter();
    std::string out, err;
    EXPECT_EQ(TovCliRun({"enco", "1=caf\xc3\xa9"}, out, err), kTovOutcomeTextRefused);
    EXPECT_EQ(out, "130: Track 1 not written: the text holds a character that is not ASCII\\n\n"
                   "135: caf\\xE9\n");
    EXPECT_EQ(commands(), std::vector<std::string>{kUsbOpenSession});
}

/* The firmware outcome goes to standard error; the exit status follows it. */
TEST_F(ShellTest, CommandLineFirmwareOutcome)
{
    addPrinter();
    std::string out, err;
    EXPECT_EQ(TovCliRun({"upgr", "/nonexistent/fw.bin"}, out, err), kTovOutcomeFileFailed);
    EXPECT_EQ(out, "");
    EXPECT_NE(err.find("Firmware not sent"), std::string::npos) << err;
    EXPECT_TRUE(commands().empty());
}

} // namespace
