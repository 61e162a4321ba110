/*
 * TovQtWindow.cpp - the window over Qt Widgets: the interface file loaded
 * with QUiLoader, controls found by object name, commands sent by buttons
 * and actions, the menu bar's commands, the file dialog and the status bar.
 */

#include "TovQtWindow.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QUiLoader>

/* Makes the resources of the static library known (outside any namespace). */
static void TovInitResources()
{
    Q_INIT_RESOURCE(maintenance);
}

namespace
{

const char kCommandProperty[] = "command"; /* dynamic property carrying a command id */

/* The command id of a button or action, or 0 when it sends none. */
TovCommandId CommandOf(const QObject *object)
{
    const QVariant property = object->property(kCommandProperty);
    if (!property.isValid()) return 0;
    return TovFourCCFromText(property.toString()).value_or(0);
}

/* The action among these (and their submenus) that sends a command, or null. */
QAction *FindAction(const QList<QAction *> &actions, TovCommandId command)
{
    for (QAction *action : actions) {
        if (auto *menu = action->menu<QMenu *>()) {
            if (QAction *found = FindAction(menu->actions(), command)) return found;
        } else if (CommandOf(action) == command) {
            return action;
        }
    }
    return nullptr;
}

/* The action of the window's menu bar that sends a command, or null. */
QAction *MenuAction(QMainWindow *window, TovCommandId command)
{
    auto *menuBar =
        window != nullptr ? window->findChild<QMenuBar *>(QStringLiteral("MenuBar")) : nullptr;
    return menuBar != nullptr ? FindAction(menuBar->actions(), command) : nullptr;
}

} // namespace

/*
 * 'TovControlObjectName()' - the object name that carries a control's id.
 */
QString TovControlObjectName(std::int32_t id)
{
    return QStringLiteral("tovi_%1").arg(id);
}

/*
 * 'TovQtWindow::load()' - loads the form from the resources, checks that it holds the
 * menu bar "MenuBar" and the main window "MainWindow", and connects every button and
 * action that carries a command id to the window's command delivery.  The window is
 * created hidden; on failure nothing is left and nothing was shown.
 */
std::unique_ptr<TovQtWindow> TovQtWindow::load(const char *uiName, TovStartUpError *error)
{
    TovInitResources();
    QFile file(QStringLiteral(":/ui/%1.ui").arg(QString::fromUtf8(uiName)));
    if (!file.open(QIODevice::ReadOnly)) {
        *error = TovStartUpError::NoInterfaceFile;
        return nullptr;
    }
    QUiLoader loader;
    std::unique_ptr<QWidget> root(loader.load(&file, nullptr));
    if (root == nullptr) {
        *error = TovStartUpError::NoInterfaceFile;
        return nullptr;
    }

    const QString menuBarName = QStringLiteral("MenuBar");
    QObject *menuBar =
        root->objectName() == menuBarName ? root.get() : root->findChild<QObject *>(menuBarName);
    if (menuBar == nullptr) {
        *error = TovStartUpError::NoSuchObject;
        return nullptr;
    }
    if (qobject_cast<QMenuBar *>(menuBar) == nullptr) {
        *error = TovStartUpError::WrongKindOfObject;
        return nullptr;
    }
    if (root->objectName() != QStringLiteral("MainWindow")) {
        *error = TovStartUpError::NoSuchObject;
        return nullptr;
    }
    auto *mainWindow = qobject_cast<QMainWindow *>(root.get());
    if (mainWindow == nullptr) {
        *error = TovStartUpError::WrongKindOfObject;
        return nullptr;
    }

    std::unique_ptr<TovQtWindow> window(new TovQtWindow(mainWindow));
    root.release();
    TovQtWindow *target = window.get();
    for (QAbstractButton *button : mainWindow->findChildren<QAbstractButton *>()) {
        const TovCommandId command = CommandOf(button);
        if (command != 0)
            QObject::connect(button, &QAbstractButton::clicked, mainWindow,
                             [target, command] { target->sendCommand(command); });
    }
    for (QAction *action : mainWindow->findChildren<QAction *>()) {
        const TovCommandId command = CommandOf(action);
        if (command != 0)
            QObject::connect(action, &QAction::triggered, mainWindow,
                             [target, command] { target->sendCommand(command); });
    }
    return window;
}

/*
 * 'TovQtWindow::~TovQtWindow()' - releases the main window and its widgets.
 */
TovQtWindow::~TovQtWindow()
{
    delete mWindow.data();
}

/*
 * 'TovQtWindow::show()' - makes the main window visible.
 */
void TovQtWindow::show()
{
    if (mWindow != nullptr) mWindow->show();
}

/*
 * 'TovQtWindow::control()' - the widget "tovi_<id>" when it is a control of the
 * contract (a line edit or a check box), else null.
 */
QWidget *TovQtWindow::control(std::int32_t id) const
{
    if (mWindow == nullptr) return nullptr;
    auto *widget = mWindow->findChild<QWidget *>(TovControlObjectName(id));
    if (qobject_cast<QLineEdit *>(widget) == nullptr &&
        qobject_cast<QCheckBox *>(widget) == nullptr)
        return nullptr;
    return widget;
}

/*
 * 'TovQtWindow::controlKind()' - a read-only line edit is a text field, an editable
 * one an editable text field, a check box a check box.
 */
std::optional<TovControlKind> TovQtWindow::controlKind(std::int32_t id) const
{
    QWidget *widget = control(id);
    if (auto *edit = qobject_cast<QLineEdit *>(widget))
        return edit->isReadOnly() ? TovControlKind::TextField : TovControlKind::EditableTextField;
    if (qobject_cast<QCheckBox *>(widget) != nullptr) return TovControlKind::CheckBox;
    return std::nullopt;
}

/*
 * 'TovQtWindow::text()' - the text of a line edit.
 */
QString TovQtWindow::text(std::int32_t id) const
{
    auto *edit = qobject_cast<QLineEdit *>(control(id));
    return edit != nullptr ? edit->text() : QString();
}

/*
 * 'TovQtWindow::setText()' - replaces the text of a line edit, shows its start and
 * repaints it now, since the operations keep the event loop waiting for seconds.
 */
void TovQtWindow::setText(std::int32_t id, const QString &text)
{
    auto *edit = qobject_cast<QLineEdit *>(control(id));
    if (edit == nullptr) return;
    edit->setText(text);
    edit->setCursorPosition(0);
    edit->repaint();
}

/*
 * 'TovQtWindow::checkState()' - the state of a check box.
 */
TovCheckState TovQtWindow::checkState(std::int32_t id) const
{
    auto *box = qobject_cast<QCheckBox *>(control(id));
    if (box == nullptr) return TovCheckState::Unchecked;
    switch (box->checkState()) {
    case Qt::Checked: return TovCheckState::Checked;
    case Qt::PartiallyChecked: return TovCheckState::PartiallyChecked;
    default: return TovCheckState::Unchecked;
    }
}

/*
 * 'TovQtWindow::setCommandEnabled()' - switches the menu item of a command.
 */
void TovQtWindow::setCommandEnabled(TovCommandId command, bool enabled)
{
    mDisabled[command] = !enabled;
    if (QAction *action = MenuAction(mWindow, command)) action->setEnabled(enabled);
}

/*
 * 'TovQtWindow::isCommandEnabled()' - whether a command's menu item is on.
 */
bool TovQtWindow::isCommandEnabled(TovCommandId command) const
{
    if (QAction *action = MenuAction(mWindow, command)) return action->isEnabled();
    const auto it = mDisabled.find(command);
    return it == mDisabled.end() || !it->second;
}

/*
 * 'TovQtWindow::chooseFile()' - an application-modal dialog that chooses one
 * existing file of any kind.
 */
std::optional<std::string> TovQtWindow::chooseFile(const QString &title)
{
    QFileDialog dialog(mWindow, title);
    dialog.setObjectName(QStringLiteral("TovOpenFileDialog"));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setWindowModality(Qt::ApplicationModal);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty()) return std::nullopt;
    return QFile::encodeName(files.first()).toStdString();
}

/*
 * 'TovQtWindow::reportDownload()' - shows a download's outcome in the status bar at
 * once.
 */
void TovQtWindow::reportDownload(const TovDownloadReport &report)
{
    if (mWindow == nullptr) return;
    QStatusBar *bar = mWindow->statusBar();
    bar->showMessage(report.message);
    bar->repaint();
}

/*
 * 'TovQtWindow::defaultCommand()' - the Quit command ends the application.
 */
void TovQtWindow::defaultCommand(TovCommandId command)
{
    if (command == kCommandQuit) QCoreApplication::quit();
}
