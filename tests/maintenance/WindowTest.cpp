/*
 * WindowTest.cpp - the Qt window, headless (QT_QPA_PLATFORM=offscreen): the
 * real interface file with every control of the contract, the buttons and
 * menu items driving the operations against the simulated printer, the
 * firmware file dialog, and start-up failures.
 */

#include "FakeUsbPrinter.h"
#include "RowName.h"
#include <TovCommands.h>
#include "TovMaintenance.h"
#include "TovQtWindow.h"
#include "TovTestSupport.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace
{

/* The window started from the real interface file, over the simulated printer. */
template <typename Base> class WindowFixture : public Base
{
  protected:
    tovfake::FakeClock clock;
    tovfake::FakeUsbBus bus;
    std::unique_ptr<TovQtWindow> window;

    void SetUp() override
    {
        TovStartUpError error{};
        window = TovStartUp("main", &error);
        ASSERT_NE(window, nullptr) << "start-up error " << int(error);
    }
    void TearDown() override { window.reset(); }

    QMainWindow *mainWindow() { return window->widget(); }

    /* The buttons that send this command id. */
    std::vector<QPushButton *> buttons(const char *command)
    {
        std::vector<QPushButton *> found;
        QMainWindow *main = mainWindow();
        for (QPushButton *button : main->findChildren<QPushButton *>())
            if (button->property("command").toString() == QLatin1String(command))
                found.push_back(button);
        return found;
    }

    /* The menu bar's items (in its menus) that send this command id. */
    std::vector<QAction *> items(const char *command)
    {
        std::vector<QAction *> found;
        for (QAction *top : mainWindow()->menuBar()->actions())
            if (QMenu *menu = top->menu<QMenu *>())
                for (QAction *action : menu->actions())
                    if (action->property("command").toString() == QLatin1String(command))
                        found.push_back(action);
        return found;
    }

    QLineEdit *edit(std::int32_t id)
    {
        QMainWindow *main = mainWindow();
        return main->findChild<QLineEdit *>(TovControlObjectName(id));
    }
    QCheckBox *box(std::int32_t id)
    {
        QMainWindow *main = mainWindow();
        return main->findChild<QCheckBox *>(TovControlObjectName(id));
    }

    /* Handles the file dialog once it is up: the dialog, then whether Open was on. */
    void onDialog(std::function<void(QFileDialog *)> act, bool *openEnabled)
    {
        QTimer::singleShot(0, [this, act, openEnabled] {
            QFileDialog *dialog = nullptr;
            for (QWidget *w : QApplication::topLevelWidgets())
                if (auto *d = qobject_cast<QFileDialog *>(w); d != nullptr && d->isVisible())
                    dialog = d;
            if (dialog == nullptr) {
                ADD_FAILURE() << "no file dialog";
                return;
            }
            const auto open = items("open");
            *openEnabled = !open.empty() && open[0]->isEnabled();
            EXPECT_TRUE(dialog->isModal());
            EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
            act(dialog);
        });
    }
};

using WindowTest = WindowFixture<::testing::Test>;
template <typename Row> using WindowTableTest = WindowFixture<::testing::TestWithParam<Row>>;

/* Every control of the contract is in the window, visible, of its kind. */
using ContractControlTest = WindowTableTest<TovContractControl>;

TEST_P(ContractControlTest, IsThereWithItsKind)
{
    const TovContractControl &entry = GetParam();
    EXPECT_TRUE(mainWindow()->isVisible());
    ASSERT_TRUE(window->controlKind(entry.id).has_value());
    EXPECT_EQ(int(*window->controlKind(entry.id)), int(entry.kind));
    QWidget *widget = mainWindow()->findChild<QWidget *>(TovControlObjectName(entry.id));
    ASSERT_NE(widget, nullptr);
    EXPECT_TRUE(widget->isVisible());
    if (entry.kind == TovControlKind::CheckBox)
        EXPECT_NE(qobject_cast<QCheckBox *>(widget), nullptr);
    else
        EXPECT_NE(qobject_cast<QLineEdit *>(widget), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Contract, ContractControlTest, ::testing::ValuesIn(kTovContract),
                         [](const ::testing::TestParamInfo<TovContractControl> &info) {
                             return "Control" + std::to_string(info.param.id);
                         });

TEST_F(WindowTest, NoControlOutsideTheContract)
{
    EXPECT_EQ(mainWindow()->objectName(), "MainWindow");
    EXPECT_FALSE(window->controlKind(144).has_value());
    EXPECT_FALSE(window->controlKind(127).has_value());
    EXPECT_EQ(window->text(144), QString());
}

/* Each of the six commands has one button and one menu item. */
using CommandControlsTest = WindowTableTest<const char *>;

TEST_P(CommandControlsTest, OneButtonAndOneMenuItem)
{
    EXPECT_EQ(items(GetParam()).size(), 1u);
    const auto found = buttons(GetParam());
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(found[0]->isVisible());
}

INSTANTIATE_TEST_SUITE_P(Six, CommandControlsTest,
                         ::testing::Values("iden", "ejec", "exec", "read", "enco", "upgr"),
                         WordName);

TEST_F(WindowTest, MenuBarHasOpenAndQuit)
{
    QMenuBar *menuBar = mainWindow()->menuBar();
    ASSERT_NE(menuBar, nullptr);
    EXPECT_EQ(menuBar->objectName(), "MenuBar");
    EXPECT_EQ(items("open").size(), 1u);
    EXPECT_EQ(items("quit").size(), 1u);
    EXPECT_FALSE(window->sendCommand(kCommandOpen)) << "Open runs no operation";
}

/* Each button and each menu item runs its operation: the bytes that reach the printer. */
struct OperationRow {
    const char *name;
    std::vector<std::string> sent; /* by one press */
    std::int32_t shown;            /* a field that shows an answer afterwards */
};

using OperationControlsTest = WindowTableTest<OperationRow>;

TEST_P(OperationControlsTest, ButtonAndMenuItemRunTheOperation)
{
    const OperationRow &row = GetParam();
    auto &printer = bus.addPrinter();
    printer.respond([](const std::string &command) {
        const bool mustBeOk = command == kUsbMagRead || command.find("Dm;") != std::string::npos;
        return std::string(mustBeOk ? "OK" : "ANSWER");
    });
    edit(kFieldCommand)->setText("Rsn");
    edit(kFieldTrack1Data)->setText("99");
    box(kCheckTrack3)->setChecked(std::string(row.name) == "read");
    box(kCheckTrack1)->setChecked(std::string(row.name) == "enco");
    std::vector<std::string> twice = row.sent;
    twice.insert(twice.end(), row.sent.begin(), row.sent.end());
    buttons(row.name)[0]->click();
    items(row.name)[0]->trigger();
    EXPECT_EQ(printer.commands(), twice);
    EXPECT_EQ(edit(row.shown)->text(), "ANSWER") << "field " << row.shown;
    EXPECT_TRUE(bus.leaks().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Five, OperationControlsTest,
    ::testing::Values(
        OperationRow{.name = "iden",
                     .sent = {kUsbOpenSession, kUsbReadType, kUsbReadSerial, kUsbReadKey,
                              kUsbReadFirmware, kUsbCloseSession},
                     .shown = kFieldType},
        OperationRow{.name = "ejec",
                     .sent = {kUsbOpenSession, kUsbEject, kUsbCloseSession},
                     .shown = kFieldStatus},
        OperationRow{.name = "exec", .sent = {"\033Rsn\r"}, .shown = kFieldCommandAnswer},
        OperationRow{.name = "read",
                     .sent = {kUsbOpenSession, kUsbMagRead, kUsbReadTrack3, kUsbCloseSession},
                     .shown = kFieldTrack3Result},
        OperationRow{
            .name = "enco",
            .sent = {kUsbOpenSession, "\034\036\033Dm;1;99\r", kUsbMagWrite, kUsbCloseSession},
            .shown = kFieldTrack1Result}),
    ByRowName());

/* With no printer every operation but "upgr" shows the reason in the status field. */
using NoPrinterWindowTest = WindowTableTest<const char *>;

TEST_P(NoPrinterWindowTest, ShowsReasonInStatusField)
{
    buttons(GetParam())[0]->click();
    EXPECT_EQ(edit(kFieldStatus)->text().toStdString(), "Could not find Marlin Device\n");
}

INSTANTIATE_TEST_SUITE_P(Five, NoPrinterWindowTest,
                         ::testing::Values("iden", "ejec", "exec", "read", "enco"), WordName);

/* Answers keep their control bytes in the window; a typed control byte is not sent. */
TEST_F(WindowTest, FieldTextsRoundTrip)
{
    FieldUpdate(*window, 129,
                "A\x1b"
                "B\r\nC\x80\xff");
    EXPECT_EQ(edit(129)->text(), QStringLiteral("A\x1b"
                                                "B\r\nC\u0080\u00ff"));
    char data[255];
    edit(128)->setText(QStringLiteral("R~v"));
    EXPECT_EQ(GetField(*window, 128, data, 1), TovFieldText::Ok);
    EXPECT_EQ(std::string(data), "\033R~v\r");
    edit(128)->setText(QStringLiteral("R\x1bv"));
    EXPECT_EQ(GetField(*window, 128, data, 1), TovFieldText::NotAscii);
    EXPECT_EQ(std::string(data), "\033\r");
    FieldUpdate(*window, 129, nullptr);
    EXPECT_TRUE(edit(129)->text().isEmpty());
}

/* A check box is on only when checked. */
struct CheckStateRow {
    const char *name;
    Qt::CheckState state;
    bool on;
};

using CheckBoxTest = WindowTableTest<CheckStateRow>;

TEST_P(CheckBoxTest, IsOnOnlyWhenChecked)
{
    box(142)->setTristate(true);
    box(142)->setCheckState(GetParam().state);
    EXPECT_EQ(GetCheckField(*window, 142), GetParam().on);
}

INSTANTIATE_TEST_SUITE_P(
    States, CheckBoxTest,
    ::testing::Values(CheckStateRow{.name = "unchecked", .state = Qt::Unchecked, .on = false},
                      CheckStateRow{.name = "checked", .state = Qt::Checked, .on = true},
                      CheckStateRow{.name = "partly", .state = Qt::PartiallyChecked, .on = false}),
    ByRowName());

/*
 * The firmware dialog: Open is off while it is up and on again after; the chosen
 * file's frame goes out (or nothing, when cancelled or without a printer); the
 * outcome is in the status bar and the fields do not change.
 */
struct FirmwareDialogRow {
    const char *name;
    bool withPrinter;
    bool accept;       /* the operator opens the file, else cancels */
    std::string frame; /* what the printer receives; empty for nothing */
    std::vector<unsigned long> waits;
    std::string message; /* the status bar; a prefix when it ends with ": " */
};

using FirmwareDialogTest = WindowTableTest<FirmwareDialogRow>;

TEST_P(FirmwareDialogTest, SendsTheChosenFileOrNothing)
{
    const FirmwareDialogRow &row = GetParam();
    if (row.withPrinter) bus.addPrinter();
    const std::string path = tovtest::tempDir() + "/fw.bin";
    tovtest::writeFile(path, "abc");
    bool openEnabled = true;
    onDialog(
        [&](QFileDialog *dialog) {
            if (!row.accept) {
                dialog->reject();
                return;
            }
            dialog->selectFile(QString::fromStdString(path));
            QMetaObject::invokeMethod(dialog, "accept");
        },
        &openEnabled);
    buttons("upgr")[0]->click();
    EXPECT_FALSE(openEnabled) << "Open is off while the dialog is up";
    EXPECT_TRUE(items("open")[0]->isEnabled());
    if (row.withPrinter) {
        const auto &writes = bus.printer(0).writes();
        if (row.frame.empty()) {
            EXPECT_TRUE(writes.empty());
        } else {
            ASSERT_EQ(writes.size(), 1u);
            EXPECT_EQ(writes[0].bytes, row.frame);
        }
    }
    EXPECT_EQ(clock.waits(), row.waits);
    const std::string shown = mainWindow()->statusBar()->currentMessage().toStdString();
    if (row.message.ends_with(": ")) {
        EXPECT_EQ(shown.rfind(row.message, 0), 0u) << shown;
    } else {
        EXPECT_EQ(shown, row.message);
    }
    EXPECT_TRUE(edit(kFieldStatus)->text().isEmpty()) << "the fields do not change";
}

INSTANTIATE_TEST_SUITE_P(
    Dialog, FirmwareDialogTest,
    ::testing::Values(FirmwareDialogRow{.name = "chosen file sent",
                                        .withPrinter = true,
                                        .accept = true,
                                        .frame = "\033Df;000003;abc;`\r",
                                        .waits = {kTovFirmwarePauseTicks},
                                        .message = "Firmware sent: "},
                      FirmwareDialogRow{.name = "cancelled",
                                        .withPrinter = true,
                                        .accept = false,
                                        .frame = "",
                                        .waits = {},
                                        .message = ""},
                      FirmwareDialogRow{
                          .name = "no printer",
                          .withPrinter = false,
                          .accept = true,
                          .frame = "",
                          .waits = {},
                          .message = "Firmware not sent: Could not find Marlin Device"}),
    ByRowName());

/* An interface file that lacks what the contract needs ends start-up with its error
 * and shows nothing. */
struct StartUpRow {
    const char *name; /* the interface file ":/ui/<name>.ui" */
    TovStartUpError error;
};

class StartUpFailureTest : public ::testing::TestWithParam<StartUpRow>
{
};

TEST_P(StartUpFailureTest, ShowsNothing)
{
    TovStartUpError error{};
    EXPECT_EQ(TovStartUp(GetParam().name, &error), nullptr);
    EXPECT_EQ(int(error), int(GetParam().error));
    for (QWidget *widget : QApplication::topLevelWidgets())
        EXPECT_FALSE(widget->isVisible()) << widget->objectName().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    InterfaceFiles, StartUpFailureTest,
    ::testing::Values(
        StartUpRow{.name = "no-such-interface", .error = TovStartUpError::NoInterfaceFile},
        StartUpRow{.name = "garbage", .error = TovStartUpError::NoInterfaceFile},
        StartUpRow{.name = "nomenubar", .error = TovStartUpError::NoSuchObject},
        StartUpRow{.name = "menubarnotmenu", .error = TovStartUpError::WrongKindOfObject},
        StartUpRow{.name = "nowindow", .error = TovStartUpError::NoSuchObject},
        StartUpRow{.name = "notmainwindow", .error = TovStartUpError::WrongKindOfObject}),
    ByRowName());

} // namespace

/*
 * 'main()' - runs the window tests on the offscreen platform.
 */
int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
