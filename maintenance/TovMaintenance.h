/*
 * TovMaintenance.h - the maintenance utility's shell and its six printer
 * operations.
 *
 * Every operation takes the main window (TovWindow.h).  The five printer
 * exchanges reach it only through the field routines FieldUpdate, GetField
 * and GetCheckField; the firmware download uses its Open command, its file
 * dialog and its status line.  So each runs the same against the Qt window
 * and against the headless field store.
 */

#pragma once

#include "TovWindow.h"

#include <TovMaintenanceOps.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

/* ---- The window contract: controls 128 to 143 ---- */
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
inline constexpr TovCommandId kCommandIden = TovFourCC("iden");
inline constexpr TovCommandId kCommandEjec = TovFourCC("ejec");
inline constexpr TovCommandId kCommandExec = TovFourCC("exec");
inline constexpr TovCommandId kCommandRead = TovFourCC("read");
inline constexpr TovCommandId kCommandEnco = TovFourCC("enco");
inline constexpr TovCommandId kCommandUpgr = TovFourCC("upgr");

/* Largest firmware file that is read into memory and sent (256 MiB). */
inline constexpr long kTovMaxFirmwareBytes = 256L * 1024 * 1024;

/* The status a firmware download works out: 0 when the frame was sent, an I/O
 * failure, or what kept the file from being read whole. */
enum TovDownloadStatus : int {
    kDownloadSent = 0,
    kDownloadIoFailed = -36,     /* no printer, a failed transfer, or no memory for the frame */
    kDownloadShortRead = -39,    /* the file ended early or could not be read */
    kDownloadNoLength = -40,     /* the file's length cannot be found */
    kDownloadNotFound = -43,     /* no such file */
    kDownloadNoPermission = -54, /* the file may not be read */
    kDownloadTooLarge = -108,    /* larger than kTovMaxFirmwareBytes */
    kDownloadNotAFile = -1302,   /* a directory */
};

class TovQtWindow;
enum class TovStartUpError : int;

/* ---- Shell ---- */

/* Program entry: the window (or --cli, --help); returns the exit status. */
int MaintenanceMain(int argc, char **argv);

/* The start-up steps before the event loop: loads the window from the interface file
 * uiName, shows it and installs the command handler; null with the error when the
 * interface file lacks what the window contract needs (nothing is shown then). */
std::unique_ptr<TovQtWindow> TovStartUp(const char *uiName, TovStartUpError *error);

/* Runs the operation of one of the six command ids to its end; false for any other
 * command, which the window then handles itself. */
bool MainWindowCommandHandler(TovWindow &window, TovCommandId command);

/* Replaces the text of field id (null empties it) and shows it at once. */
void FieldUpdate(TovWindow &window, std::int32_t id, const char *data);

/* Why GetField refused a field's text. */
enum class TovFieldText {
    Ok,       /* data holds ESC, the text, CR */
    NotAscii, /* a character outside printable ASCII (a control byte, a NUL): data holds ESC, CR */
    TooLong,  /* more than dwSize - index - 2 characters: data holds ESC, CR */
};

/*
 * Builds ESC + the ASCII text of field id + CR in data (of dwSize bytes),
 * the text starting at data[index].  Text that is not printable ASCII
 * (TovCheckText, as the operations check it) or does not fit is refused,
 * never cut: data then holds ESC, CR and the result says why.
 */
TovFieldText GetField(TovWindow &window, std::int32_t id, char *data, std::size_t dwSize,
                      std::int32_t index);

/* GetField into a character array, whose size bounds the text. */
template <std::size_t N>
TovFieldText GetField(TovWindow &window, std::int32_t id, char (&data)[N], std::int32_t index)
{
    return GetField(window, id, data, N, index);
}

/* The text of field id as the bytes a command would carry: ASCII as it is, any other
 * character as bytes outside ASCII (UTF-8), which the text check refuses. */
std::string TovFieldBytes(TovWindow &window, std::int32_t id);

/* True when check box id is on (checked; a partly checked box is not on). */
bool GetCheckField(TovWindow &window, std::int32_t id);

/* ---- Printer information and card commands ---- */
void InitHandler(TovWindow &window);
void EjectHandler(TovWindow &window);
void ExecuteHandler(TovWindow &window);

/* ---- Magnetic stripe ---- */
void ReadHandler(TovWindow &window);
void EncodeHandler(TovWindow &window);

/* ---- Firmware upgrade ---- */

/* "upgr": the Open command is off while the operator chooses a file and while the
 * chosen file is downloaded; the outcome goes to the window's status line. */
void UpgradeHandler(TovWindow &window);

/* The modal dialog that chooses one firmware file of any kind; nullopt when cancelled. */
std::optional<std::string> ChooseFirmwareFile(TovWindow &window);

/* Reads the file whole, sends its download frame in one transfer to the printer of
 * the default product ID, closes the link and pauses 1000 ticks (no pause when no
 * printer is found).  A file that cannot be read whole sends nothing. */
TovDownloadReport DownloadFirmware(const std::string &path);
