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

NavEventUPP gNavEventProc = nullptr; /* the file dialog's event callback */

namespace
{

/* The process exit status for a failed start-up step: never 0 for a failure. */
int ExitStatusOf(OSStatus status)
{
    if (status == noErr) return 0;
    const int low = int(std::uint32_t(status) & 0xFF);
    return low != 0 ? low : 1;
}

} // namespace

/*
 * 'MaintenanceMain()' - program entry: --help and --cli run without a window;
 * otherwise the window starts and the event loop runs until the application quits.
 */
int MaintenanceMain(int argc, char **argv)
{
    if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(TovCliUsage().c_str(), stdout);
        return 0;
    }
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
    WindowRef window = nullptr;
    const OSStatus err = TovStartUp("main", &window);
    if (err != noErr) return ExitStatusOf(err);
    RunApplicationEventLoop();
    DisposeWindow(window);
    return 0;
}

/*
 * 'TovStartUp()' - the start-up steps before the event loop: the interface file, the
 * menu bar, the window, the dialog callback, showing the window and installing the
 * command handler.  A failing step ends it with its status and nothing shown.
 */
OSStatus TovStartUp(const char *nibName, WindowRef *outWindow)
{
    IBNibRef nibRef = nullptr;
    WindowRef window = nullptr;
    *outWindow = nullptr;

    OSStatus err = CreateNibReference(nibName, &nibRef);
    if (err != noErr) return err;
    err = SetMenuBarFromNib(nibRef, "MenuBar");
    if (err != noErr) {
        DisposeNibReference(nibRef);
        return err;
    }
    err = CreateWindowFromNib(nibRef, "MainWindow", &window);
    gNavEventProc = NewNavEventUPP(NavEventProc);
    if (err != noErr) {
        DisposeNibReference(nibRef);
        return err;
    }
    DisposeNibReference(nibRef);
    ShowWindow(window);

    const EventTypeSpec commandEvent = {kEventClassCommand, kEventCommandProcess};
    err =
        InstallEventHandler(GetWindowEventTarget(window),
                            NewEventHandlerUPP(MainWindowCommandHandler), 1, &commandEvent, window);
    if (err != noErr) {
        DisposeWindow(window);
        return err;
    }
    *outWindow = window;
    return noErr;
}

/*
 * 'MainWindowCommandHandler()' - runs the operation of one of the six command ids to
 * its end and returns noErr; any other command is left to default handling.
 */
OSStatus MainWindowCommandHandler(EventHandlerCallRef handleRef, EventRef event, void *userData)
{
    (void)handleRef;
    OSStatus status = eventNotHandledErr;
    HICommand command;
    auto window = static_cast<WindowRef>(userData);

    if (GetEventParameter(event, &command) != noErr) return status;
    switch (command.commandID) {
    case kCommandIden:
        InitHandler(window);
        status = noErr;
        break;
    case kCommandEjec:
        EjectHandler(window);
        status = noErr;
        break;
    case kCommandExec:
        ExecuteHandler(window);
        status = noErr;
        break;
    case kCommandRead:
        ReadHandler(window);
        status = noErr;
        break;
    case kCommandEnco:
        EncodeHandler(window);
        status = noErr;
        break;
    case kCommandUpgr:
        UpgradeHandler(window);
        status = noErr;
        break;
    default: break;
    }
    return status;
}

/*
 * 'FieldUpdate()' - replaces the text of field id and redraws it at once; null (like
 * "") empties the field.  Each byte becomes one character (ISO 8859-1).
 */
void FieldUpdate(WindowRef window, std::int32_t id, const char *data)
{
    const ControlID controlID = {kToviSignature, id};
    TovControl *control = nullptr;
    if (GetControlByID(window, &controlID, &control) != noErr) return;
    control->setText(data != nullptr ? QString::fromLatin1(data) : QString());
    control->draw();
}

/*
 * 'GetField()' - ESC, the field's text in ASCII, CR and a NUL in data.  Text with a
 * character outside ASCII (or a NUL) and text of more than dwSize - index - 2
 * characters are refused whole: data then holds ESC, CR.
 */
TovFieldText GetField(WindowRef window, std::int32_t id, char *data, std::size_t dwSize,
                      std::int32_t index)
{
    if (data == nullptr || index < 0 || dwSize < std::size_t(index) + 2)
        return TovFieldText::TooLong;
    const std::size_t start = std::size_t(index);
    data[0] = kEsc;

    const ControlID controlID = {kToviSignature, id};
    TovControl *control = nullptr;
    QString text;
    if (GetControlByID(window, &controlID, &control) == noErr) text = control->text();

    TovFieldText result = TovFieldText::Ok;
    for (const QChar c : text)
        if (c.unicode() == 0 || c.unicode() > 0x7F) result = TovFieldText::NotAscii;
    if (result == TovFieldText::Ok && std::size_t(text.size()) > dwSize - start - 2)
        result = TovFieldText::TooLong;

    std::size_t length = 0;
    if (result == TovFieldText::Ok) {
        const QByteArray ascii = text.toLatin1();
        length = std::size_t(ascii.size());
        std::memcpy(data + start, ascii.constData(), length);
    }
    data[start + length] = kCr;
    data[start + length + 1] = '\0';
    return result;
}

/*
 * 'GetCheckField()' - true when check box id is on: its value is exactly 1 (a mixed
 * box, value 2, is not on).
 */
bool GetCheckField(WindowRef window, std::int32_t id)
{
    const ControlID controlID = {kToviSignature, id};
    TovControl *control = nullptr;
    if (GetControlByID(window, &controlID, &control) != noErr) return false;
    return control->value() == 1;
}

/*
 * 'TovReportOutcome()' - records how the window's last operation ended.
 */
void TovReportOutcome(WindowRef window, TovOutcome outcome)
{
    if (window != nullptr) window->reportOutcome(outcome);
}
