/*
 * TovQtWindow.h - the window layer over Qt Widgets.
 *
 * The interface file is a Qt Designer form built into the program as the
 * resource ":/ui/<name>.ui" and loaded with QUiLoader.  It carries the
 * window contract this way:
 *
 *  - a control "tovi" id is the widget whose objectName is "tovi_<id>"
 *    (for example "tovi_130"): a read-only QLineEdit is a text field, an
 *    editable QLineEdit an editable text field, a QCheckBox a check box;
 *  - a button or action that sends a command has the dynamic string
 *    property "command" holding the four-character command id ("iden",
 *    "open", "quit", ...);
 *  - the menu bar is the QMenuBar named "MenuBar" and the window the
 *    QMainWindow named "MainWindow"; its QStatusBar shows the outcome of a
 *    firmware download.
 */

#pragma once

#include "TovWindowLayer.h"

#include <QMainWindow>
#include <QMenuBar>
#include <QPointer>
#include <QWidget>

#include <map>
#include <memory>
#include <utility>

/* A loaded interface file. */
struct TovNib;
using IBNibRef = TovNib *;

/* Opens the interface file ":/ui/<name>.ui"; kIBCarbonRuntimeCantFindNibFile on failure. */
OSStatus CreateNibReference(const char *name, IBNibRef *outNibRef);
/* Installs the menu bar of that name from the file. */
OSStatus SetMenuBarFromNib(IBNibRef nibRef, const char *name);
/* Creates the (hidden) window of that name from the file. */
OSStatus CreateWindowFromNib(IBNibRef nibRef, const char *name, WindowRef *outWindow);
/* Releases the interface file; the window and menu bar stay. */
void DisposeNibReference(IBNibRef nibRef);
/* Makes the window visible. */
void ShowWindow(WindowRef window);
/* Closes and releases a window made by CreateWindowFromNib. */
void DisposeWindow(WindowRef window);
/* Dispatches events until the application quits. */
void RunApplicationEventLoop();

/* One control of the Qt window: a QLineEdit or a QCheckBox. */
class TovQtControl : public TovControl
{
  public:
    TovQtControl(QWidget *widget, TovControlKind kind) : mWidget(widget), mKind(kind) {}
    TovControlKind kind() const override { return mKind; }
    QString text() const override;
    void setText(const QString &text) override;
    std::int32_t value() const override;
    void setValue(std::int32_t value) override;
    void draw() override;
    QWidget *widget() const { return mWidget; }

  private:
    QPointer<QWidget> mWidget;
    TovControlKind mKind;
};

/* The main window loaded from the interface file. */
class TovQtWindow : public TovWindow
{
  public:
    explicit TovQtWindow(QMainWindow *window);
    ~TovQtWindow() override;
    TovQtWindow(const TovQtWindow &) = delete;
    TovQtWindow &operator=(const TovQtWindow &) = delete;

    TovControl *control(const ControlID &id) override;
    void defaultCommand(FourCharCode commandID) override;
    QMainWindow *widget() const { return mWindow; }

  private:
    QPointer<QMainWindow> mWindow;
    std::map<std::pair<FourCharCode, std::int32_t>, std::unique_ptr<TovQtControl>>
        mControls; /* found so far */
};

/* The application on screen: its menu bar, a QFileDialog, the window's status bar. */
class TovQtApplication : public TovApplication
{
  public:
    void setMenuBar(QMenuBar *menuBar) { mMenuBar = menuBar; }
    void setMainWindow(QMainWindow *window) { mMainWindow = window; }

    void setMenuCommandEnabled(FourCharCode commandID, bool enabled) override;
    bool isMenuCommandEnabled(FourCharCode commandID) const override;
    OSStatus chooseFile(const NavDialogCreationOptions &options, TovFileChoice *choice) override;
    void reportDownload(const TovDownloadReport &report) override;

  private:
    QPointer<QMenuBar> mMenuBar;
    QPointer<QMainWindow> mMainWindow;
    std::map<FourCharCode, bool> mDisabled; /* commands switched off without a menu item */
};

/* The one application object of the Qt window layer. */
TovQtApplication &TovQtApp();

/* The widget name of control (signature, id): "tovi_130". */
QString TovControlObjectName(const ControlID &id);
