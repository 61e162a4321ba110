/*
 * TovQtWindow.h - the window over Qt Widgets.
 *
 * The interface file is a Qt Designer form built into the program as the
 * resource ":/ui/<name>.ui" and loaded with QUiLoader.  It carries the
 * window contract this way:
 *
 *  - control id is the widget whose objectName is "tovi_<id>" (for
 *    example "tovi_130"): a read-only QLineEdit is a text field, an
 *    editable QLineEdit an editable text field, a QCheckBox a check box;
 *  - a button or action that sends a command has the dynamic string
 *    property "command" holding the four-character command id ("iden",
 *    "open", "quit", ...);
 *  - the form's top widget is the QMainWindow "MainWindow", whose menu bar
 *    is the QMenuBar "MenuBar" and whose QStatusBar shows the outcome of a
 *    firmware download.
 */

#pragma once

#include "TovWindow.h"

#include <QMainWindow>
#include <QPointer>

#include <map>
#include <memory>

/* Why the window could not be made from the interface file; the values are the
 * program's exit status for each. */
enum class TovStartUpError : int {
    NoSuchObject = 46,      /* the form has no "MenuBar" or no "MainWindow" */
    WrongKindOfObject = 47, /* "MenuBar" is no QMenuBar, "MainWindow" no QMainWindow */
    NoInterfaceFile = 48,   /* the resource is missing or not a form */
};

/* The main window loaded from the interface file. */
class TovQtWindow : public TovWindow
{
  public:
    /* Loads ":/ui/<uiName>.ui" into a hidden window whose buttons and actions send
     * their commands; the error when the form lacks what the contract needs. */
    static std::unique_ptr<TovQtWindow> load(const char *uiName, TovStartUpError *error);

    ~TovQtWindow() override;
    TovQtWindow(const TovQtWindow &) = delete;
    TovQtWindow &operator=(const TovQtWindow &) = delete;

    std::optional<TovControlKind> controlKind(std::int32_t id) const override;
    QString text(std::int32_t id) const override;
    void setText(std::int32_t id, const QString &text) override;
    TovCheckState checkState(std::int32_t id) const override;
    void setCommandEnabled(TovCommandId command, bool enabled) override;
    bool isCommandEnabled(TovCommandId command) const override;
    std::optional<std::string> chooseFile(const QString &title) override;
    void reportDownload(const TovDownloadReport &report) override;

    /* Makes the window visible. */
    void show();
    QMainWindow *widget() const { return mWindow; }

  protected:
    /* The Quit command ends the application; other commands do nothing. */
    void defaultCommand(TovCommandId command) override;

  private:
    explicit TovQtWindow(QMainWindow *window) : mWindow(window) {}
    QWidget *control(std::int32_t id) const;

    QPointer<QMainWindow> mWindow;
    std::map<TovCommandId, bool> mDisabled; /* commands switched off without a menu item */
};

/* The widget name of control id: "tovi_130". */
QString TovControlObjectName(std::int32_t id);
