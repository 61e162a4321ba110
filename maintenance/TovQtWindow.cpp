/*
 * TovQtWindow.cpp - the window layer over Qt Widgets: the interface file
 * loaded with QUiLoader, controls found by object name, commands delivered
 * from buttons and actions, the menu bar's commands and the file dialog.
 */

#include "TovQtWindow.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QUiLoader>

#include <new>

/* The interface file while it is open: the form's top widget until a window takes it. */
struct TovNib {
    QWidget *root = nullptr; /* the loaded form */
    bool windowTaken = false;
};

/* Makes the resources of the static library known (outside any namespace). */
static void TovInitResources()
{
    Q_INIT_RESOURCE(maintenance);
}

namespace
{

const char kCommandProperty[] = "command"; /* dynamic property carrying a command id */

/* The command id of a button or action, or 0 when it sends none. */
FourCharCode CommandOf(const QObject *object)
{
    FourCharCode code = 0;
    const QVariant property = object->property(kCommandProperty);
    if (!property.isValid() || !TovFourCCFromText(property.toString(), &code)) return 0;
    return code;
}

/* The action among these (and their submenus) that sends a command, or null. */
QAction *FindAction(const QList<QAction *> &actions, FourCharCode commandID)
{
    for (QAction *action : actions) {
        if (auto *menu = action->menu<QMenu *>()) {
            if (QAction *found = FindAction(menu->actions(), commandID)) return found;
        } else if (CommandOf(action) == commandID) {
            return action;
        }
    }
    return nullptr;
}

/* The action of the menu bar that sends a command, or null. */
QAction *MenuAction(QMenuBar *menuBar, FourCharCode commandID)
{
    return menuBar != nullptr ? FindAction(menuBar->actions(), commandID) : nullptr;
}

} // namespace

/*
 * 'TovControlObjectName()' - the object name that carries a control's identity.
 */
QString TovControlObjectName(const ControlID &id)
{
    return QString::fromLatin1(TovFourCCText(id.signature).c_str()) + QLatin1Char('_') +
           QString::number(id.id);
}

/*
 * 'CreateNibReference()' - loads the interface file from the resources; its widgets
 * are created hidden.
 */
OSStatus CreateNibReference(const char *name, IBNibRef *outNibRef)
{
    if (name == nullptr || outNibRef == nullptr) return paramErr;
    *outNibRef = nullptr;
    TovInitResources();
    QFile file(QStringLiteral(":/ui/%1.ui").arg(QString::fromUtf8(name)));
    if (!file.open(QIODevice::ReadOnly)) return kIBCarbonRuntimeCantFindNibFile;
    QUiLoader loader;
    QWidget *root = loader.load(&file, nullptr);
    if (root == nullptr) return kIBCarbonRuntimeCantFindNibFile;
    auto *nib = new (std::nothrow) TovNib;
    if (nib == nullptr) {
        delete root;
        return memFullErr;
    }
    nib->root = root;
    *outNibRef = nib;
    return noErr;
}

/*
 * 'SetMenuBarFromNib()' - makes the named menu bar the application's.
 */
OSStatus SetMenuBarFromNib(IBNibRef nibRef, const char *name)
{
    if (nibRef == nullptr || nibRef->root == nullptr || name == nullptr) return paramErr;
    const QString objectName = QString::fromUtf8(name);
    QObject *object = nibRef->root->objectName() == objectName
                          ? nibRef->root
                          : nibRef->root->findChild<QObject *>(objectName);
    if (object == nullptr) return kIBCarbonRuntimeCantFindObject;
    auto *menuBar = qobject_cast<QMenuBar *>(object);
    if (menuBar == nullptr) return kIBCarbonRuntimeObjectNotOfRequestedType;
    TovQtApp().setMenuBar(menuBar);
    TovSetApplication(&TovQtApp());
    return noErr;
}

/*
 * 'CreateWindowFromNib()' - takes the named main window out of the interface file and
 * connects its buttons and actions to the window's command delivery.
 */
OSStatus CreateWindowFromNib(IBNibRef nibRef, const char *name, WindowRef *outWindow)
{
    if (nibRef == nullptr || nibRef->root == nullptr || name == nullptr || outWindow == nullptr)
        return paramErr;
    *outWindow = nullptr;
    if (nibRef->root->objectName() != QString::fromUtf8(name))
        return kIBCarbonRuntimeCantFindObject;
    auto *mainWindow = qobject_cast<QMainWindow *>(nibRef->root);
    if (mainWindow == nullptr || nibRef->windowTaken)
        return kIBCarbonRuntimeObjectNotOfRequestedType;
    auto *window = new (std::nothrow) TovQtWindow(mainWindow);
    if (window == nullptr) return memFullErr;
    nibRef->windowTaken = true;
    for (QAbstractButton *button : mainWindow->findChildren<QAbstractButton *>()) {
        const FourCharCode code = CommandOf(button);
        if (code != 0)
            QObject::connect(button, &QAbstractButton::clicked, mainWindow,
                             [window, code] { window->sendCommand(code); });
    }
    for (QAction *action : mainWindow->findChildren<QAction *>()) {
        const FourCharCode code = CommandOf(action);
        if (code != 0)
            QObject::connect(action, &QAction::triggered, mainWindow,
                             [window, code] { window->sendCommand(code); });
    }
    TovQtApp().setMainWindow(mainWindow);
    *outWindow = window;
    return noErr;
}

/*
 * 'DisposeNibReference()' - releases the interface file and whatever no window took.
 */
void DisposeNibReference(IBNibRef nibRef)
{
    if (nibRef == nullptr) return;
    if (!nibRef->windowTaken) delete nibRef->root;
    delete nibRef;
}

/*
 * 'ShowWindow()' - shows a window of the Qt layer.
 */
void ShowWindow(WindowRef window)
{
    auto *qtWindow = dynamic_cast<TovQtWindow *>(window);
    if (qtWindow != nullptr && qtWindow->widget() != nullptr) qtWindow->widget()->show();
}

/*
 * 'DisposeWindow()' - releases a window of the Qt layer and its widgets.
 */
void DisposeWindow(WindowRef window)
{
    delete window;
}

/*
 * 'RunApplicationEventLoop()' - runs the Qt event loop.
 */
void RunApplicationEventLoop()
{
    QApplication::exec();
}

/*
 * 'TovQtControl::text()' - the text of a line edit.
 */
QString TovQtControl::text() const
{
    auto *edit = qobject_cast<QLineEdit *>(mWidget.data());
    return edit != nullptr ? edit->text() : QString();
}

/*
 * 'TovQtControl::setText()' - replaces the text of a line edit.
 */
void TovQtControl::setText(const QString &text)
{
    if (auto *edit = qobject_cast<QLineEdit *>(mWidget.data())) {
        edit->setText(text);
        edit->setCursorPosition(0);
    }
}

/*
 * 'TovQtControl::value()' - a check box's value: 0 off, 1 on, 2 partly on.
 */
std::int32_t TovQtControl::value() const
{
    auto *box = qobject_cast<QCheckBox *>(mWidget.data());
    if (box == nullptr) return 0;
    switch (box->checkState()) {
    case Qt::Checked: return 1;
    case Qt::PartiallyChecked: return 2;
    default: return 0;
    }
}

/*
 * 'TovQtControl::setValue()' - sets a check box's value.
 */
void TovQtControl::setValue(std::int32_t value)
{
    if (auto *box = qobject_cast<QCheckBox *>(mWidget.data())) {
        if (value == 2) box->setTristate(true);
        box->setCheckState(value == 1   ? Qt::Checked
                           : value == 2 ? Qt::PartiallyChecked
                                        : Qt::Unchecked);
    }
}

/*
 * 'TovQtControl::draw()' - redraws the control now, inside a long operation too.
 */
void TovQtControl::draw()
{
    if (mWidget != nullptr) mWidget->repaint();
}

/*
 * 'TovQtWindow::TovQtWindow()' - wraps the loaded main window.
 */
TovQtWindow::TovQtWindow(QMainWindow *window) : mWindow(window) {}

/*
 * 'TovQtWindow::~TovQtWindow()' - releases the main window and its widgets.
 */
TovQtWindow::~TovQtWindow()
{
    mControls.clear();
    delete mWindow.data();
}

/*
 * 'TovQtWindow::control()' - the control "tovi_<id>" of the window, or null when the
 * window holds no widget of a contract kind under that name.
 */
TovControl *TovQtWindow::control(const ControlID &id)
{
    if (mWindow == nullptr) return nullptr;
    const auto key = std::make_pair(id.signature, id.id);
    const auto it = mControls.find(key);
    if (it != mControls.end() && it->second->widget() != nullptr) return it->second.get();
    auto *widget = mWindow->findChild<QWidget *>(TovControlObjectName(id));
    if (widget == nullptr) return nullptr;
    TovControlKind kind;
    if (auto *edit = qobject_cast<QLineEdit *>(widget))
        kind = edit->isReadOnly() ? TovControlKind::TextField : TovControlKind::EditableTextField;
    else if (qobject_cast<QCheckBox *>(widget) != nullptr)
        kind = TovControlKind::CheckBox;
    else
        return nullptr;
    auto &slot = mControls[key];
    slot = std::make_unique<TovQtControl>(widget, kind);
    return slot.get();
}

/*
 * 'TovQtWindow::defaultCommand()' - the Quit command ends the application; other
 * unhandled commands do nothing.
 */
void TovQtWindow::defaultCommand(FourCharCode commandID)
{
    if (commandID == kHICommandQuit) QCoreApplication::quit();
}

/*
 * 'TovQtApp()' - the application object of the Qt layer.
 */
TovQtApplication &TovQtApp()
{
    static TovQtApplication application;
    return application;
}

/*
 * 'TovQtApplication::setMenuCommandEnabled()' - switches the menu item of a command.
 */
void TovQtApplication::setMenuCommandEnabled(FourCharCode commandID, bool enabled)
{
    mDisabled[commandID] = !enabled;
    if (QAction *action = MenuAction(mMenuBar, commandID)) action->setEnabled(enabled);
}

/*
 * 'TovQtApplication::isMenuCommandEnabled()' - whether a command's menu item is on.
 */
bool TovQtApplication::isMenuCommandEnabled(FourCharCode commandID) const
{
    if (QAction *action = MenuAction(mMenuBar, commandID)) return action->isEnabled();
    const auto it = mDisabled.find(commandID);
    return it == mDisabled.end() || !it->second;
}

/*
 * 'TovQtApplication::chooseFile()' - a modal dialog that chooses one existing file of
 * any kind.
 */
OSStatus TovQtApplication::chooseFile(const NavDialogCreationOptions &options,
                                      TovFileChoice *choice)
{
    if (choice == nullptr) return paramErr;
    QFileDialog dialog(mMainWindow, options.windowTitle);
    dialog.setObjectName(QStringLiteral("TovOpenFileDialog"));
    dialog.setFileMode((options.optionFlags & kNavAllowMultipleFiles) != 0
                           ? QFileDialog::ExistingFiles
                           : QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setWindowModality(options.modality == kWindowModalityAppModal ? Qt::ApplicationModal
                                                                         : Qt::WindowModal);
    choice->paths.clear();
    if (dialog.exec() == QDialog::Accepted) {
        choice->userAction = kNavUserActionOpen;
        for (const QString &path : dialog.selectedFiles())
            choice->paths.push_back(QFile::encodeName(path).toStdString());
    } else {
        choice->userAction = kNavUserActionCancel;
    }
    return noErr;
}

/*
 * 'TovQtApplication::reportDownload()' - shows a download's outcome in the main
 * window's status bar at once.
 */
void TovQtApplication::reportDownload(const TovDownloadReport &report)
{
    if (mMainWindow == nullptr) return;
    QStatusBar *bar = mMainWindow->statusBar();
    bar->showMessage(report.message);
    bar->repaint();
}
