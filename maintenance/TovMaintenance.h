/*
 * TovMaintenance.h - the maintenance utility's shell and its six printer
 * operations.
 *
 * Every operation takes the main window and reaches it only through the
 * field routines FieldUpdate, GetField and GetCheckField, so it runs the
 * same against the Qt window and against the headless field store.
 */

#pragma once

#include "TovWindowLayer.h"

#include <cstddef>
#include <cstdint>

/* ---- The window contract: controls "tovi" 128 to 143 ---- */
inline constexpr std::int32_t kFieldCommand = 128;       /* raw command typed, no ESC/CR */
inline constexpr std::int32_t kFieldCommandAnswer = 129; /* answer to the raw command */
inline constexpr std::int32_t kFieldStatus = 130;        /* status and link messages */
inline constexpr std::int32_t kFieldType = 131;          /* answer to Rtp */
inline constexpr std::int32_t kFieldSerial = 132;        /* answer to Rsn */
inline constexpr std::int32_t kFieldKey = 133;           /* answer to Rkn */
inline constexpr std::int32_t kFieldFirmware = 134;      /* answer to Rfv */
inline constexpr std::int32_t kFieldTrack1Data = 135;
inline constexpr std::int32_t kFieldTrack1Result = 136;
inline constexpr std::int32_t kFieldTrack2Data = 137;
inline constexpr std::int32_t kFieldTrack2Result = 138;
inline constexpr std::int32_t kFieldTrack3Data = 139;
inline constexpr std::int32_t kFieldTrack3Result = 140;
inline constexpr std::int32_t kCheckTrack1 = 141;
inline constexpr std::int32_t kCheckTrack2 = 142;
inline constexpr std::int32_t kCheckTrack3 = 143;

/* One control of the contract: its id and kind. */
struct TovContractControl {
    std::int32_t id;
    TovControlKind kind;
};

inline constexpr TovContractControl kTovContract[] = {
    {128, TovControlKind::EditableTextField}, {129, TovControlKind::TextField},
    {130, TovControlKind::TextField},         {131, TovControlKind::TextField},
    {132, TovControlKind::TextField},         {133, TovControlKind::TextField},
    {134, TovControlKind::TextField},         {135, TovControlKind::EditableTextField},
    {136, TovControlKind::TextField},         {137, TovControlKind::EditableTextField},
    {138, TovControlKind::TextField},         {139, TovControlKind::EditableTextField},
    {140, TovControlKind::TextField},         {141, TovControlKind::CheckBox},
    {142, TovControlKind::CheckBox},          {143, TovControlKind::CheckBox},
};

/* The six command ids of the window. */
inline constexpr FourCharCode kCommandIden = TovFourCC("iden");
inline constexpr FourCharCode kCommandEjec = TovFourCC("ejec");
inline constexpr FourCharCode kCommandExec = TovFourCC("exec");
inline constexpr FourCharCode kCommandRead = TovFourCC("read");
inline constexpr FourCharCode kCommandEnco = TovFourCC("enco");
inline constexpr FourCharCode kCommandUpgr = TovFourCC("upgr");

/* Longest text a track write carries: 255 bytes less the 8 before it, CR and NUL. */
inline constexpr std::size_t kTovMaxTrackText = 245;

/* Largest firmware file that is read into memory and sent (256 MiB). */
inline constexpr long kTovMaxFirmwareBytes = 256L * 1024 * 1024;

/* Ticks of the pause after a firmware download. */
inline constexpr unsigned long kTovFirmwarePauseTicks = 1000;

/* The file dialog's event callback, made once at start-up. */
extern NavEventUPP gNavEventProc;

/* ---- Shell ---- */

/* Program entry: the window (or --cli, --help); returns the exit status. */
int MaintenanceMain(int argc, char **argv);

/* Start-up steps up to the event loop, from the interface file nibName; 0 or the status. */
OSStatus TovStartUp(const char *nibName, WindowRef *outWindow);

/* Routes the six command ids to their operations; -9874 for any other command. */
OSStatus MainWindowCommandHandler(EventHandlerCallRef handleRef, EventRef event, void *userData);

/* Replaces the text of field id (null empties it) and redraws it at once. */
void FieldUpdate(WindowRef window, std::int32_t id, const char *data);

/* Why GetField refused a field's text. */
enum class TovFieldText {
    Ok,       /* data holds ESC, the text, CR */
    NotAscii, /* a character outside ASCII (or a NUL): data holds ESC, CR */
    TooLong,  /* more than dwSize - index - 2 characters: data holds ESC, CR */
};

/*
 * Builds ESC + the ASCII text of field id + CR in data (of dwSize bytes),
 * the text starting at data[index].  Text that is not ASCII or does not fit
 * is refused, never cut: data then holds ESC, CR and the result says why.
 */
TovFieldText GetField(WindowRef window, std::int32_t id, char *data, std::size_t dwSize,
                      std::int32_t index);

/* GetField into a character array, whose size bounds the text. */
template <std::size_t N>
TovFieldText GetField(WindowRef window, std::int32_t id, char (&data)[N], std::int32_t index)
{
    return GetField(window, id, data, N, index);
}

/* True when check box id is on (its value is exactly 1). */
bool GetCheckField(WindowRef window, std::int32_t id);

/* Records how the operation on the window ended (read by the command-line mode). */
void TovReportOutcome(WindowRef window, TovOutcome outcome);

/* ---- Printer information and card commands ---- */
void InitHandler(WindowRef window);
void EjectHandler(WindowRef window);
void ExecuteHandler(WindowRef window);

/* ---- Magnetic stripe ---- */
void ReadHandler(WindowRef window);
void EncodeHandler(WindowRef window);

/* ---- Firmware upgrade ---- */

/* The record of one open-file dialog. */
struct OurSaveDialogData {
    NavDialogRef dialogRef;    /* the dialog; null once disposed */
    bool isOpenDialog;         /* the Open menu command is enabled again at the end */
    const void *documentDataP; /* client pointer, always null */
};

void UpgradeHandler(WindowRef window);
OSStatus DoOpenDocument();
void NavEventProc(NavEventCallbackMessage callBackSelector, NavCBRecPtr callBackParms,
                  void *callBackUD);
OSStatus GetFSSpecInfo(AEDesc *fileObject, FSSpec *returnSpec);
