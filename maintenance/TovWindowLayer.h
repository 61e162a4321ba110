/*
 * TovWindowLayer.h - the small window layer under the maintenance utility.
 *
 * The shell and the printer operations see the window only through what is
 * declared here: a window whose controls are found by (signature, id), the
 * text and value of a control, an immediate redraw, the delivery of
 * four-character command ids to one installed handler, the menu commands of
 * the application, a modal open-file dialog that reports the operator's
 * action and the end of the dialog to a callback, and a status line for the
 * firmware download.  Two implementations exist: the Qt window loaded from
 * the interface file (TovQtWindow.h) and the headless field store
 * (TovFieldStore.h) used by the command-line mode and the tests.
 *
 * Text inside the layer is a QString.  Bytes given to a field are taken as
 * ISO 8859-1, one character per byte, so a printer answer is shown whole
 * whatever bytes it carries.
 */

#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

using OSStatus = std::int32_t;
using FourCharCode = std::uint32_t;
using DescType = FourCharCode;

/* A four-character code: the first character in the most significant byte. */
constexpr FourCharCode TovFourCC(const char (&code)[5])
{
    return (FourCharCode(std::uint8_t(code[0])) << 24) |
           (FourCharCode(std::uint8_t(code[1])) << 16) |
           (FourCharCode(std::uint8_t(code[2])) << 8) | FourCharCode(std::uint8_t(code[3]));
}

/* The four characters of a code, as text. */
std::string TovFourCCText(FourCharCode code);

/* Parses a four-character text into its code; false when it is not four characters. */
bool TovFourCCFromText(const QString &text, FourCharCode *code);

/* ---- Status codes ---- */
inline constexpr OSStatus noErr = 0;
inline constexpr OSStatus eventNotHandledErr = -9874;
inline constexpr OSStatus userCanceledErr = -128;
inline constexpr OSStatus memFullErr = -108;
inline constexpr OSStatus paramErr = -50;
inline constexpr OSStatus permErr = -54;
inline constexpr OSStatus fnfErr = -43;
inline constexpr OSStatus posErr = -40;
inline constexpr OSStatus eofErr = -39;
inline constexpr OSStatus notAFileErr = -1302; /* a directory where a file is wanted */
inline constexpr OSStatus ioErr = -36;
inline constexpr OSStatus errAECoercionFail = -1700;
inline constexpr OSStatus errAEDescNotFound = -1701;
inline constexpr OSStatus kNavInvalidSystemConfigErr = -5696;
inline constexpr OSStatus kIBCarbonRuntimeCantFindNibFile = -10960;
inline constexpr OSStatus kIBCarbonRuntimeObjectNotOfRequestedType = -10961;
inline constexpr OSStatus kIBCarbonRuntimeCantFindObject = -10962;

/* ---- Codes of the window contract ---- */
inline constexpr FourCharCode kToviSignature = TovFourCC("tovi");
inline constexpr FourCharCode kEventClassCommand = TovFourCC("cmds");
inline constexpr std::uint32_t kEventCommandProcess = 1;
inline constexpr FourCharCode kHICommandOpen = TovFourCC("open");
inline constexpr FourCharCode kHICommandQuit = TovFourCC("quit");
inline constexpr DescType typeWildCard = TovFourCC("****");
inline constexpr DescType typeFSS = TovFourCC("fss ");
inline constexpr DescType typeFSRef = TovFourCC("fsrf");

/* A control's identity in the window. */
struct ControlID {
    FourCharCode signature;
    std::int32_t id;
};

/* The command record carried by a command event; only commandID is used. */
struct HICommand {
    std::uint32_t attributes;
    FourCharCode commandID;
};

/* A command event as the window delivers it. */
struct TovEvent {
    FourCharCode eventClass;
    std::uint32_t eventKind;
    HICommand command;
};

/* One registration record of an event handler. */
struct EventTypeSpec {
    FourCharCode eventClass;
    std::uint32_t eventKind;
};

using EventRef = const TovEvent *;
using EventHandlerCallRef = void *;
using EventHandlerProcPtr = OSStatus (*)(EventHandlerCallRef handleRef, EventRef event,
                                         void *userData);
using EventHandlerUPP = EventHandlerProcPtr;

/* Reads the command record (the event's direct object); paramErr when there is none. */
OSStatus GetEventParameter(EventRef event, HICommand *command);

/* The kinds of control that the window contract knows. */
enum class TovControlKind { TextField, EditableTextField, CheckBox };

/* One control of a window. */
class TovControl
{
  public:
    virtual ~TovControl() = default;
    virtual TovControlKind kind() const = 0;
    virtual QString text() const = 0;
    virtual void setText(const QString &text) = 0;
    virtual std::int32_t value() const = 0; /* check box: 0 off, 1 on, 2 mixed */
    virtual void setValue(std::int32_t value) = 0;
    virtual void draw() = 0; /* redraw at once */
};

/* How an operation ended; the command-line mode turns it into its exit status. */
enum TovOutcome : int {
    kTovOutcomeDone = 0,           /* the operation ran to its end */
    kTovOutcomeNoPrinter = 1,      /* no printer was found */
    kTovOutcomeExchangeFailed = 2, /* a transfer or the closing of the link failed */
    kTovOutcomePrinterRefused = 3, /* an answer other than "OK" stopped the work */
    kTovOutcomeTextRefused = 4,    /* a field's text was not ASCII or too long */
    kTovOutcomeFileFailed = 5,     /* the firmware file could not be read or held */
    kTovOutcomeNotRun = 6,         /* no operation ran (dialog cancelled or failed) */
};

/* A window: its controls, one command handler, and the outcome of its last operation. */
class TovWindow
{
  public:
    virtual ~TovWindow() = default;

    /* The control with this identity, or null. */
    virtual TovControl *control(const ControlID &id) = 0;

    /* Installs the handler that receives the window's command events. */
    OSStatus installEventHandler(EventHandlerUPP handler, const EventTypeSpec &eventType,
                                 void *userData);

    /* Delivers one command id to the handler; unhandled commands get default handling. */
    OSStatus sendCommand(FourCharCode commandID);

    /* What the window does with a command that no handler took (quit, for example). */
    virtual void defaultCommand(FourCharCode commandID) { (void)commandID; }

    void reportOutcome(TovOutcome outcome) { mOutcome = outcome; }
    TovOutcome lastOutcome() const { return mOutcome; }

  private:
    EventHandlerUPP mHandler = nullptr; /* the installed command handler */
    EventTypeSpec mSpec{0, 0};          /* the events it was installed for */
    void *mUserData = nullptr;          /* its user data (the window) */
    TovOutcome mOutcome = kTovOutcomeNotRun;
};

using WindowRef = TovWindow *;

/* ---- Control access, as the shell uses it ---- */

/* Finds a control by (signature, id); paramErr-free: null when absent. */
OSStatus GetControlByID(WindowRef window, const ControlID *id, TovControl **control);

/* Returns the window's command-event target (the window itself). */
inline WindowRef GetWindowEventTarget(WindowRef window)
{
    return window;
}
inline EventHandlerUPP NewEventHandlerUPP(EventHandlerProcPtr proc)
{
    return proc;
}
OSStatus InstallEventHandler(WindowRef target, EventHandlerUPP handler, std::uint32_t numTypes,
                             const EventTypeSpec *list, void *userData);

/* ---- Open-file dialog ---- */

/* A descriptor of one chosen item: its type and the file's path. */
struct AEDesc {
    DescType descriptorType = 0;
    std::string data;
};
using AEDescList = std::vector<AEDesc>;

/* A file reference as the dialog hands it over: its absolute path. */
struct FSSpec {
    std::string path;
};

inline constexpr std::uint32_t kNavAllowPreviews = 0x00000010;
inline constexpr std::uint32_t kNavAllowMultipleFiles = 0x00000080;
inline constexpr std::uint32_t kNavDefaultNavDlogOptions = 0x000000E4;
inline constexpr std::int32_t kWindowModalityAppModal = 1;

struct NavDialogCreationOptions {
    std::uint32_t optionFlags = 0;
    std::int16_t preferenceKey = 0;
    std::int32_t modality = 0;
    QString windowTitle;
};

inline constexpr std::int32_t kNavCBTerminate = 3;
inline constexpr std::int32_t kNavCBUserAction = 12;
inline constexpr std::int32_t kNavUserActionNone = 0;
inline constexpr std::int32_t kNavUserActionCancel = 1;
inline constexpr std::int32_t kNavUserActionOpen = 2;

struct TovNavDialog;
using NavDialogRef = TovNavDialog *;

/* The record handed to the dialog's callback. */
struct NavCBRec {
    NavDialogRef context;
};
using NavCBRecPtr = NavCBRec *;
using NavEventCallbackMessage = std::int32_t;
using NavEventProcPtr = void (*)(NavEventCallbackMessage callBackSelector,
                                 NavCBRecPtr callBackParms, void *callBackUD);
using NavEventUPP = NavEventProcPtr;

/* The operator's reply: the chosen items. */
struct NavReplyRecord {
    bool validRecord = false;
    AEDescList selection;
};

/* What the operator did in an open-file dialog. */
struct TovFileChoice {
    std::int32_t userAction = kNavUserActionNone;
    std::vector<std::string> paths; /* the chosen files */
};

inline NavEventUPP NewNavEventUPP(NavEventProcPtr proc)
{
    return proc;
}
OSStatus NavGetDefaultDialogCreationOptions(NavDialogCreationOptions *options);
OSStatus NavCreateGetFileDialog(const NavDialogCreationOptions *options, const void *typeList,
                                NavEventUPP eventProc, const void *previewProc,
                                const void *filterProc, void *clientData, NavDialogRef *outDialog);
OSStatus NavDialogRun(NavDialogRef dialog);
void NavDialogDispose(NavDialogRef dialog);
OSStatus NavDialogGetReply(NavDialogRef dialog, NavReplyRecord *reply);
std::int32_t NavDialogGetUserAction(NavDialogRef dialog);
OSStatus NavDisposeReply(NavReplyRecord *reply);
OSStatus AECountItems(const AEDescList *list, long *count);
OSStatus AEGetNthDesc(const AEDescList *list, long index, DescType desiredType, AEDesc *result);
OSStatus AECoerceDesc(const AEDesc *desc, DescType toType, AEDesc *result);
OSStatus AEDisposeDesc(AEDesc *desc);

/* ---- The application: menu commands, file dialogs, the download's status line ---- */

/* The outcome of one firmware download, shown outside the window's fields. */
struct TovDownloadReport {
    OSStatus status = noErr;
    TovOutcome outcome = kTovOutcomeNotRun;
    QString message;
};

class TovApplication
{
  public:
    virtual ~TovApplication() = default;
    virtual void setMenuCommandEnabled(FourCharCode commandID, bool enabled) = 0;
    virtual bool isMenuCommandEnabled(FourCharCode commandID) const = 0;
    /* Runs a modal dialog that chooses existing files; non-zero when it cannot run. */
    virtual OSStatus chooseFile(const NavDialogCreationOptions &options, TovFileChoice *choice) = 0;
    /* Shows the outcome of a firmware download. */
    virtual void reportDownload(const TovDownloadReport &report) = 0;
};

/* The application that menus and dialogs go to; null before start-up. */
void TovSetApplication(TovApplication *application);
TovApplication *TovGetApplication();

using MenuRef = void *;
void DisableMenuCommand(MenuRef menu, FourCharCode commandID);
void EnableMenuCommand(MenuRef menu, FourCharCode commandID);
