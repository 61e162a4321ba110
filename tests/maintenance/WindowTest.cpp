/*
 * WindowTest.cpp - the Qt window, headless (QT_QPA_PLATFORM=offscreen): the
 * real interface file with every control of the contract, the buttons and
 * menu items driving the operations against the simulated printer, the
 * firmware file dialog, and start-up failures.
 */

#include "FakeUsbPrinter.h"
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

const char *const kSix[] = {"iden", "ejec", "exec", "read", "enco", "upgr"};

class WindowTest : public ::testing::Test
{
  protected:
    tovfake::FakeClock clock;
    tovfake::FakeUsbBus bus;
    WindowRef window = nullptr;

    void SetUp() override { ASSERT_EQ(TovStartUp("main", &window), noErr); }
    void TearDown() override { DisposeWindow(window); }

    QMainWindow *mainWindow() { return static_cast<TovQtWindow *>(window)->widget(); }

    /* The buttons that send this command id. */
    std::vector<QPushButton *> buttons(const char *command)
    {
        std::vector<QPushButton *> found;
        for (QPushButton *button : mainWindow()->findChildren<QPushButton *>())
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
        return mainWindow()->findChild<QLineEdit *>(QStringLiteral("tovi_%1").arg(id));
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

TEST_F(WindowTest, ContractControlsHaveTheirKinds)
{
    EXPECT_TRUE(mainWindow()->isVisible());
    EXPECT_EQ(mainWindow()->objectName(), "MainWindow");
    for (const TovContractControl &entry : kTovContract) {
        const ControlID id = {kToviSignature, entry.id};
        TovControl *control = nullptr;
        ASSERT_EQ(GetControlByID(window, &id, &control), noErr) << entry.id;
        EXPECT_EQ(int(control->kind()), int(entry.kind)) << entry.id;
        QWidget *widget = mainWindow()->findChild<QWidget *>(TovControlObjectName(id));
        ASSERT_NE(widget, nullptr);
        EXPECT_TRUE(widget->isVisible()) << entry.id;
        if (entry.kind == TovControlKind::CheckBox)
            EXPECT_NE(qobject_cast<QCheckBox *>(widget), nullptr);
        else
            EXPECT_NE(qobject_cast<QLineEdit *>(widget), nullptr);
    }
    const ControlID other = {TovFourCC("tovj"), 130};
    TovControl *control = nullptr;
    EXPECT_NE(GetControlByID(window, &other, &control), noErr) << "signature must match";
    const ControlID outside = {kToviSignature, 144};
    EXPECT_NE(GetControlByID(window, &outside, &control), noErr);
}

TEST_F(WindowTest, MenuBarAndButtonsSendTheCommands)
{
    QMenuBar *menuBar = mainWindow()->menuBar();
    ASSERT_NE(menuBar, nullptr);
    EXPECT_EQ(menuBar->objectName(), "MenuBar");
    for (const char *command : kSix) {
        EXPECT_EQ(items(command).size(), 1u) << command;
        const auto found = buttons(command);
        ASSERT_EQ(found.size(), 1u) << command;
        EXPECT_TRUE(found[0]->isVisible());
    }
    EXPECT_EQ(items("open").size(), 1u);
    EXPECT_EQ(items("quit").size(), 1u);
    EXPECT_EQ(window->sendCommand(kHICommandOpen), eventNotHandledErr);
}

/* Each button and each menu item runs its operation: the bytes that reach the printer. */
TEST_F(WindowTest, ButtonsAndMenuItemsRunOperations)
{
    auto &printer = bus.addPrinter();
    printer.respond([](const std::string &command) {
        const bool mustBeOk = command == kUsbMagRead || command.find("Dm;") != std::string::npos;
        return std::string(mustBeOk ? "OK" : "ANSWER");
    });
    const std::pair<const char *, std::vector<std::string>> rows[] = {
        {"iden",
         {kUsbOpenSession, kUsbReadType, kUsbReadSerial, kUsbReadKey, kUsbReadFirmware,
          kUsbCloseSession}},
        {"ejec", {kUsbOpenSession, kUsbEject, kUsbCloseSession}},
        {"exec", {"\033Rsn\r"}},
        {"read", {kUsbOpenSession, kUsbMagRead, kUsbReadTrack3, kUsbCloseSession}},
        {"enco", {kUsbOpenSession, "\034\036\033Dm;1;99\r", kUsbMagWrite, kUsbCloseSession}},
    };
    edit(128)->setText("Rsn");
    edit(135)->setText("99");
    mainWindow()->findChild<QCheckBox *>("tovi_141")->setChecked(false);
    for (const auto &[command, sent] : rows) {
        SCOPED_TRACE(command);
        mainWindow()
            ->findChild<QCheckBox *>("tovi_143")
            ->setChecked(std::string(command) == "read");
        mainWindow()
            ->findChild<QCheckBox *>("tovi_141")
            ->setChecked(std::string(command) == "enco");
        std::vector<std::string> twice = sent;
        twice.insert(twice.end(), sent.begin(), sent.end());
        const std::size_t before = printer.commands().size();
        buttons(command)[0]->click();
        items(command)[0]->trigger();
        const auto all = printer.commands();
        EXPECT_EQ(std::vector<std::string>(all.begin() + std::ptrdiff_t(before), all.end()), twice);
    }
    EXPECT_EQ(edit(129)->text(), "ANSWER");
    EXPECT_EQ(edit(130)->text(), "ANSWER");
    EXPECT_EQ(edit(136)->text(), "ANSWER") << "the write trigger's answer";
    EXPECT_TRUE(bus.leaks().empty());
}

/* With no printer every operation but "upgr" shows the reason in the status field. */
TEST_F(WindowTest, NoPrinterShowsReasonInStatusField)
{
    for (const char *command : {"iden", "ejec", "exec", "read", "enco"}) {
        edit(130)->clear();
        buttons(command)[0]->click();
        EXPECT_EQ(edit(130)->text().toStdString(), "Could not find Marlin Device\n") << command;
    }
}

/* Texts keep their control bytes in the window, both ways. */
TEST_F(WindowTest, FieldTextsRoundTrip)
{
    FieldUpdate(window, 129,
                "A\x1b"
                "B\r\nC\x80\xff");
    EXPECT_EQ(edit(129)->text(), QStringLiteral("A\x1b"
                                                "B\r\nC\u0080\u00ff"));
    edit(128)->setText(QStringLiteral("R\x1bv"));
    char data[255];
    EXPECT_EQ(GetField(window, 128, data, 1), TovFieldText::Ok);
    EXPECT_EQ(std::string(data), "\033R\033v\r");
    FieldUpdate(window, 129, nullptr);
    EXPECT_TRUE(edit(129)->text().isEmpty());
}

TEST_F(WindowTest, CheckBoxValues)
{
    auto *box = mainWindow()->findChild<QCheckBox *>("tovi_142");
    box->setTristate(true);
    const std::pair<Qt::CheckState, bool> rows[] = {
        {Qt::Unchecked, false}, {Qt::Checked, true}, {Qt::PartiallyChecked, false}};
    for (const auto &[state, on] : rows) {
        box->setCheckState(state);
        EXPECT_EQ(GetCheckField(window, 142), on) << int(state);
    }
}

/* The firmware dialog: Open off while it is up, the frame sent, the outcome in the status bar. */
TEST_F(WindowTest, FirmwareDialogSendsChosenFile)
{
    auto &printer = bus.addPrinter();
    const std::string path = tovtest::tempDir() + "/fw.bin";
    tovtest::writeFile(path, "abc");
    bool openEnabled = true;
    onDialog(
        [&](QFileDialog *dialog) {
            dialog->selectFile(QString::fromStdString(path));
            QMetaObject::invokeMethod(dialog, "accept");
        },
        &openEnabled);
    buttons("upgr")[0]->click();
    EXPECT_FALSE(openEnabled) << "Open is off while the dialog is up";
    EXPECT_TRUE(items("open")[0]->isEnabled());
    ASSERT_EQ(printer.writes().size(), 1u);
    EXPECT_EQ(printer.writes()[0].bytes, std::string("\033Df;000003;abc;`\r"));
    EXPECT_EQ(clock.waits(), std::vector<unsigned long>{kTovFirmwarePauseTicks});
    EXPECT_TRUE(mainWindow()->statusBar()->currentMessage().startsWith("Firmware sent: "))
        << mainWindow()->statusBar()->currentMessage().toStdString();
    EXPECT_TRUE(edit(130)->text().isEmpty()) << "the fields do not change";
}

TEST_F(WindowTest, FirmwareDialogCancelledSendsNothing)
{
    auto &printer = bus.addPrinter();
    bool openEnabled = true;
    onDialog([](QFileDialog *dialog) { dialog->reject(); }, &openEnabled);
    items("upgr")[0]->trigger();
    EXPECT_FALSE(openEnabled);
    EXPECT_TRUE(items("open")[0]->isEnabled());
    EXPECT_TRUE(printer.writes().empty());
    EXPECT_TRUE(clock.waits().empty());
    EXPECT_TRUE(mainWindow()->statusBar()->currentMessage().isEmpty());
}

TEST_F(WindowTest, FirmwareNoPrinterIsShownInStatusBar)
{
    const std::string path = tovtest::tempDir() + "/fw.bin";
    tovtest::writeFile(path, "abc");
    bool openEnabled = true;
    onDialog(
        [&](QFileDialog *dialog) {
            dialog->selectFile(QString::fromStdString(path));
            QMetaObject::invokeMethod(dialog, "accept");
        },
        &openEnabled);
    buttons("upgr")[0]->click();
    EXPECT_EQ(mainWindow()->statusBar()->currentMessage().toStdString(),
              "Firmware not sent: Could not find Marlin Device");
    EXPECT_TRUE(clock.waits().empty());
}

/* A start-up step that fails ends with its status and shows nothing. */
TEST(WindowStartUp, FailedStepShowsNothing)
{
    const std::pair<const char *, OSStatus> rows[] = {
        {"no-such-interface", kIBCarbonRuntimeCantFindNibFile},
        {"garbage", kIBCarbonRuntimeCantFindNibFile},
        {"nomenubar", kIBCarbonRuntimeCantFindObject},
        {"menubarnotmenu", kIBCarbonRuntimeObjectNotOfRequestedType},
        {"nowindow", kIBCarbonRuntimeCantFindObject},
        {"notmainwindow", kIBCarbonRuntimeObjectNotOfRequestedType},
    };
    for (const auto &[name, status] : rows) {
        WindowRef window = reinterpret_cast<WindowRef>(1);
        EXPECT_EQ(TovStartUp(name, &window), status) << name;
        EXPECT_EQ(window, nullptr);
        for (QWidget *widget : QApplication::topLevelWidgets())
            EXPECT_FALSE(widget->isVisible()) << name << ": " << widget->objectName().toStdString();
    }
}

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
