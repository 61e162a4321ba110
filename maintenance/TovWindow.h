/*
 * TovWindow.h - the window as the shell and the printer operations see it.
 *
 * A window holds the controls of the window contract, found by their id
 * (128 to 143): text fields whose text is read and replaced, and check
 * boxes whose state is read.  It delivers four-character command ids to one
 * command handler, switches the items that send a command on and off, runs
 * a modal dialog that chooses one file, and shows the outcome of a firmware
 * download.  Two windows exist: the Qt main window loaded from the interface
 * file (TovQtWindow.h) and the headless field store (TovFieldStore.h) of the
 * command-line mode and the tests.
 *
 * Text inside the window is a QString.  Bytes given to a field are taken as
 * ISO 8859-1, one character per byte, so a printer answer is shown whole
 * whatever bytes it carries.
 */

#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <string>

/* A command id: four characters, the first in the most significant byte. */
using TovCommandId = std::uint32_t;

/* The command id of four characters. */
constexpr TovCommandId TovFourCC(const char (&code)[5])
{
    return (TovCommandId(std::uint8_t(code[0])) << 24) |
           (TovCommandId(std::uint8_t(code[1])) << 16) |
           (TovCommandId(std::uint8_t(code[2])) << 8) | TovCommandId(std::uint8_t(code[3]));
}

/* The four characters of a command id, as text. */
std::string TovFourCCText(TovCommandId code);

/* The command id of a four-character text; nullopt when it is not four Latin-1 characters. */
std::optional<TovCommandId> TovFourCCFromText(const QString &text);

/* The standard commands of the menu bar that run no operation. */
inline constexpr TovCommandId kCommandOpen = TovFourCC("open");
inline constexpr TovCommandId kCommandQuit = TovFourCC("quit");

/* The kinds of control of the window contract. */
enum class TovControlKind { TextField, EditableTextField, CheckBox };

/* The state of a check box: only Checked is on. */
enum class TovCheckState { Unchecked = 0, Checked = 1, PartiallyChecked = 2 };

/* How an operation ended; the command-line mode turns it into its exit status. */
enum TovOutcome : int {
    kTovOutcomeDone = 0,           /* the operation ran to its end */
    kTovOutcomeNoPrinter = 1,      /* no printer was found */
    kTovOutcomeExchangeFailed = 2, /* a transfer or the closing of the link failed */
    kTovOutcomePrinterRefused = 3, /* an answer other than "OK" stopped the work */
    kTovOutcomeTextRefused = 4,    /* a field's text was not ASCII or too long */
    kTovOutcomeFileFailed = 5,     /* the firmware file could not be read or held */
    kTovOutcomeNotRun = 6,         /* no operation ran (no command yet, dialog cancelled) */
};

/* The outcome of one firmware download, shown outside the window's fields. */
struct TovDownloadReport {
    int status = 0; /* 0 when sent, else the download's status (TovMaintenance.h) */
    TovOutcome outcome = kTovOutcomeNotRun;
    QString message;
};

class TovWindow;

/* Runs the operation of a command id; false when the command is not one of its own. */
using TovCommandHandler = bool (*)(TovWindow &window, TovCommandId command);

/* A window: its controls by id, its commands, its file dialog and its status line. */
class TovWindow
{
  public:
    virtual ~TovWindow() = default;

    /* The kind of control id, or nullopt when the window has no such control. */
    virtual std::optional<TovControlKind> controlKind(std::int32_t id) const = 0;

    /* The text of text field id; empty when there is no such field. */
    virtual QString text(std::int32_t id) const = 0;

    /* Replaces the text of text field id and shows it at once, inside a long
     * operation too; nothing happens when there is no such field. */
    virtual void setText(std::int32_t id, const QString &text) = 0;

    /* The state of check box id; Unchecked when there is no such box. */
    virtual TovCheckState checkState(std::int32_t id) const = 0;

    /* Switches the menu item that sends this command on or off. */
    virtual void setCommandEnabled(TovCommandId command, bool enabled) = 0;
    virtual bool isCommandEnabled(TovCommandId command) const = 0;

    /* Runs a modal dialog that chooses one existing file of any kind; nullopt
     * when the operator cancels it. */
    virtual std::optional<std::string> chooseFile(const QString &title) = 0;

    /* Shows the outcome of a firmware download. */
    virtual void reportDownload(const TovDownloadReport &report) = 0;

    /* Installs the handler that receives the window's commands. */
    void setCommandHandler(TovCommandHandler handler) { mHandler = handler; }

    /* Delivers a command id to the handler; a command it does not take gets the
     * window's default handling.  True when the handler took it. */
    bool sendCommand(TovCommandId command);

    void reportOutcome(TovOutcome outcome) { mOutcome = outcome; }
    TovOutcome lastOutcome() const { return mOutcome; }

  protected:
    /* What the window does with a command that the handler did not take. */
    virtual void defaultCommand(TovCommandId command) { (void)command; }

  private:
    TovCommandHandler mHandler = nullptr;    /* the installed command handler */
    TovOutcome mOutcome = kTovOutcomeNotRun; /* how the last operation ended */
};
