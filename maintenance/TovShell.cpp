/*
 * TovShell.cpp - the maintenance utility's shell: program entry and start-up,
 * the window's command dispatch and the field routines through which every
 * operation reads and writes the window.
 */

#include "TovMaintenance.h"

#include "TovCli.h"
#include <TovCommands.h>
#include "TovQtUsbEvents.h"
#include "TovQtWindow.h"

#include <QApplication>

#include <cstdio>
#include <cstring>

/*
 * 'MaintenanceMain()' - program entry after main() has answered --help,
 * --version and a wrong command line: --cli runs without a window; otherwise
 * the window starts and the event loop runs until the application quits.
 */
int MaintenanceMain(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--cli") == 0) {
        std::vector<std::string> args(argv + 2, argv + argc);
        std::string out, err;
        const int status = TovCliRun(args, out, err);
        std::fwrite(out.data(), 1, out.size(), stdout);
        std::fwrite(err.data(), 1, err.size(), stderr);
        return status;
    }

    QApplication application(argc, argv);
    TovInstallQtUsbEvents();
    TovStartUpError error{};
    const std::unique_ptr<TovQtWindow> window = TovStartUp("main", &error);
    if (window == nullptr) return int(error); /* the error's exit status, never 0 */
    QApplication::exec();
    return 0;
}

/*
 * 'TovStartUp()' - the start-up steps before the event loop: the window from the
 * interface file, shown, with the command handler installed.  When the interface
 * file lacks what the window contract needs, nothing is shown.
 */
std::unique_ptr<TovQtWindow> TovStartUp(const char *uiName, TovStartUpError *error)
{
    std::unique_ptr<TovQtWindow> window = TovQtWindow::load(uiName, error);
    if (window == nullptr) return nullptr;
    window->show();
    window->setCommandHandler(MainWindowCommandHandler);
    return window;
}

/*
 * 'MainWindowCommandHandler()' - runs the operation of one of the six command ids to
 * its end and reports the command handled; any other command is left to the window.
 */
bool MainWindowCommandHandler(TovWindow &window, TovCommandId command)
{
    switch (command) {
    case kCommandIden: InitHandler(window); return true;
    case kCommandEjec: EjectHandler(window); return true;
    case kCommandExec: ExecuteHandler(window); return true;
    case kCommandRead: ReadHandler(window); return true;
    case kCommandEnco: EncodeHandler(window); return true;
    case kCommandUpgr: UpgradeHandler(window); return true;
    default: return false;
    }
}

/*
 * 'FieldUpdate()' - replaces the text of field id and shows it at once; null (like
 * "") empties the field.  Each byte becomes one character (ISO 8859-1).
 */
void FieldUpdate(TovWindow &window, std::int32_t id, const char *data)
{
    window.setText(id, data != nullptr ? QString::fromLatin1(data) : QString());
}

/*
 * 'TovFieldBytes()' - the field's text in UTF-8: ASCII stays one byte per
 * character, and any other character becomes bytes that no check lets through.
 */
std::string TovFieldBytes(TovWindow &window, std::int32_t id)
{
    return window.text(id).toStdString();
}

/*
 * 'GetField()' - ESC, the field's text in ASCII, CR and a NUL in data.  Text with a
 * character outside printable ASCII (a control byte or a NUL included) and text of
 * more than dwSize - index - 2 characters are refused whole: data then holds ESC, CR.
 */
TovFieldText GetField(TovWindow &window, std::int32_t id, char *data, std::size_t dwSize,
                      std::int32_t index)
{
    if (data == nullptr || index < 0 || dwSize < std::size_t(index) + 2)
        return TovFieldText::TooLong;
    const std::size_t start = std::size_t(index);
    data[0] = kEsc;

    const std::string text = TovFieldBytes(window, id);
    const TovTextCheck check = TovCheckText(text, dwSize - start - 2);

    TovFieldText result = TovFieldText::Ok;
    if (check.fault == TovTextFault::TooLong)
        result = TovFieldText::TooLong;
    else if (!check.ok())
        result = TovFieldText::NotAscii;

    std::size_t length = 0;
    if (result == TovFieldText::Ok) {
        length = text.size();
        std::memcpy(data + start, text.data(), length);
    }
    data[start + length] = kCr;
    data[start + length + 1] = '\0';
    return result;
}

/*
 * 'GetCheckField()' - true when check box id is on: checked (a partly checked box is
 * not on).
 */
bool GetCheckField(TovWindow &window, std::int32_t id)
{
    return window.checkState(id) == TovCheckState::Checked;
}
