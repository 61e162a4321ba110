/*
 * upgdlg.cpp - the firmware download: an open-file dialog whose callback
 * reads the chosen file whole, wraps it in one download frame (header, the
 * file's bytes, the exclusive-or check byte, CR), sends the frame over a
 * link of its own and pauses while the printer takes it in.
 *
 * The window's fields do not change; the outcome of each download goes to
 * the application's status line (the main window's status bar).
 */

#include "TovMaintenance.h"

#include "CTovUsb.h"
#include <TovCommands.h>
#include "TovTicks.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

/* Header size of the frame: ESC "Df;" the length (at most 19 digits) ";" and a NUL. */
constexpr std::size_t kFrameSpare = 24;

/* The file-system status for an errno value. */
OSStatus StatusOfErrno(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR: return fnfErr;
    case EACCES:
    case EPERM: return permErr;
    default: return ioErr;
    }
}

/* The path as the operator reads it. */
QString Shown(const std::string &path)
{
    return QString::fromLocal8Bit(path.c_str());
}

/* A message without the line feed that ends the link's messages. */
QString Chomped(const char *text)
{
    QString message = QString::fromLatin1(text);
    while (message.endsWith(QLatin1Char('\n')) || message.endsWith(QLatin1Char('\r')))
        message.chop(1);
    return message;
}

/* Hands the outcome of one download to the application. */
void Report(OSStatus status, TovOutcome outcome, const QString &message)
{
    if (TovApplication *application = TovGetApplication())
        application->reportDownload(TovDownloadReport{status, outcome, message});
}

/* Reads exactly size bytes; false on an error or a short read. */
bool ReadWhole(int fd, char *buffer, std::size_t size, int *error)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = read(fd, buffer + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            *error = n < 0 ? errno : 0;
            return false;
        }
        done += std::size_t(n);
    }
    return true;
}

/*
 * 'SendFrame()' - the frame for the file's L bytes already in the buffer: sends it
 * in one transfer to the printer of the default product ID, closes the link and
 * pauses 1000 ticks, unless no printer was found.  Returns the outcome's status.
 */
OSStatus SendFrame(const char *cOutBuf, long numBytesToWrite, const std::string &path, long L)
{
    CMacToviraUsb mUsb;
    mUsb.setTimeout(60000);
    if (!mUsb.Open()) {
        Report(ioErr, kTovOutcomeNoPrinter,
               QStringLiteral("Firmware not sent: %1").arg(Chomped(mUsb.cError)));
        return ioErr;
    }
    OSStatus status = noErr;
    if (mUsb.WriteHuge(cOutBuf, numBytesToWrite) != 0) {
        status = ioErr;
        Report(status, kTovOutcomeExchangeFailed,
               QStringLiteral("Firmware not sent: %1").arg(Chomped(mUsb.cError)));
    } else {
        Report(status, kTovOutcomeDone,
               QStringLiteral("Firmware sent: %1 (%2 bytes); the printer is taking it in")
                   .arg(Shown(path))
                   .arg(L));
    }
    mUsb.Close();
    TovDelay(kTovFirmwarePauseTicks, nullptr);
    return status;
}

/*
 * 'DownloadItem()' - processes chosen item index: opens the file, finds its length,
 * builds the frame in a buffer of L + 24 bytes and sends it.  A file that cannot be
 * read whole, or is larger than kTovMaxFirmwareBytes, sends nothing.  Returns the
 * outcome's status.
 */
OSStatus DownloadItem(const AEDescList *selection, long index)
{
    AEDesc theItem;
    FSSpec fileSpec;
    OSStatus status = AEGetNthDesc(selection, index, typeWildCard, &theItem);
    if (status != noErr) {
        Report(
            status, kTovOutcomeFileFailed,
            QStringLiteral("Firmware not sent: the chosen item cannot be used (%1)").arg(status));
        return status;
    }
    status = GetFSSpecInfo(&theItem, &fileSpec);
    if (status != noErr) {
        Report(status, kTovOutcomeFileFailed,
               QStringLiteral("Firmware not sent: %1 cannot be found (%2)")
                   .arg(Shown(theItem.data))
                   .arg(status));
        AEDisposeDesc(&theItem);
        return status;
    }

    const int fd = open(fileSpec.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        status = StatusOfErrno(error);
        Report(status, kTovOutcomeFileFailed,
               QStringLiteral("Firmware not sent: cannot open %1 (%2)")
                   .arg(Shown(fileSpec.path), QString::fromLocal8Bit(std::strerror(error))));
        AEDisposeDesc(&theItem);
        return status;
    }

    struct stat info;
    const off_t end = lseek(fd, 0, SEEK_END);
    if (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        status = notAFileErr;
        Report(status, kTovOutcomeFileFailed,
               QStringLiteral("Firmware not sent: %1 is a directory").arg(Shown(fileSpec.path)));
    } else if (end < 0 || lseek(fd, 0, SEEK_SET) != 0) {
        const int error = errno;
        status = posErr;
        Report(status, kTovOutcomeFileFailed,
               QStringLiteral("Firmware not sent: cannot find the length of %1 (%2)")
                   .arg(Shown(fileSpec.path), QString::fromLocal8Bit(std::strerror(error))));
    } else if (end > kTovMaxFirmwareBytes) {
        status = memFullErr;
        Report(status, kTovOutcomeFileFailed,
               QStringLiteral("Firmware not sent: %1 is too large (%2 bytes, at most %3)")
                   .arg(Shown(fileSpec.path))
                   .arg(qint64(end))
                   .arg(kTovMaxFirmwareBytes));
    } else {
        const long L = long(end);
        char *cOutBuf = new (std::nothrow) char[std::size_t(L) + kFrameSpare];
        if (cOutBuf == nullptr) {
            status = ioErr;
            Report(status, kTovOutcomeFileFailed,
                   QStringLiteral("Firmware not sent: not enough memory for %1 (%2 bytes)")
                       .arg(Shown(fileSpec.path))
                       .arg(L));
        } else {
            const int header = std::snprintf(cOutBuf, kFrameSpare, kFirmwareHeader, L);
            int error = 0;
            if (!ReadWhole(fd, cOutBuf + header, std::size_t(L), &error)) {
                status = eofErr;
                Report(status, kTovOutcomeFileFailed,
                       QStringLiteral("Firmware not sent: %1 could not be read whole (%2)")
                           .arg(Shown(fileSpec.path),
                                error != 0 ? QString::fromLocal8Bit(std::strerror(error))
                                           : QStringLiteral("the file ended early")));
            } else {
                unsigned char check = 0;
                for (long i = 0; i < L; i++)
                    check ^= static_cast<unsigned char>(cOutBuf[header + i]);
                const std::size_t trailer = std::size_t(header) + std::size_t(L);
                std::snprintf(cOutBuf + trailer, kFrameSpare - std::size_t(header),
                              kFirmwareTrailer, check);
                const long numBytesToWrite = header + L + 3;
                status = SendFrame(cOutBuf, numBytesToWrite, fileSpec.path, L);
            }
            delete[] cOutBuf;
        }
    }
    close(fd);
    AEDisposeDesc(&theItem);
    return status;
}

} // namespace

/*
 * 'UpgradeHandler()' - "upgr": runs the firmware file dialog.  When the dialog
 * cannot run at all, that is the outcome shown.
 */
void UpgradeHandler(WindowRef window)
{
    (void)window;
    const OSStatus status = DoOpenDocument();
    if (status != noErr)
        Report(status, kTovOutcomeNotRun,
               QStringLiteral("Firmware not sent: the file dialog could not be shown (%1)")
                   .arg(status));
}

/*
 * 'DoOpenDocument()' - creates and runs the modal dialog that chooses one file of any
 * kind, with the Open menu command off meanwhile.  When the dialog never ran to its
 * end, the record and dialog are released here and Open is enabled again.
 */
OSStatus DoOpenDocument()
{
    OSStatus theErr = noErr;
    NavDialogCreationOptions dialogOptions;

    DisableMenuCommand(nullptr, kHICommandOpen);
    auto *saveData = new (std::nothrow) OurSaveDialogData{};
    if (saveData == nullptr)
        theErr = memFullErr;
    else
        saveData->isOpenDialog = true;

    if (theErr == noErr) theErr = NavGetDefaultDialogCreationOptions(&dialogOptions);
    if (theErr == noErr) {
        dialogOptions.optionFlags &= kNavAllowPreviews;
        dialogOptions.preferenceKey = 1;
        dialogOptions.modality = kWindowModalityAppModal;
        dialogOptions.windowTitle = QStringLiteral("Choose a firmware file");
        theErr = NavCreateGetFileDialog(&dialogOptions, nullptr, gNavEventProc, nullptr, nullptr,
                                        saveData, &saveData->dialogRef);
    }
    if (theErr == noErr) theErr = NavDialogRun(saveData->dialogRef);

    if (theErr != noErr) {
        if (saveData != nullptr) {
            if (saveData->dialogRef != nullptr) NavDialogDispose(saveData->dialogRef);
            delete saveData;
        }
        EnableMenuCommand(nullptr, kHICommandOpen);
    }
    if (theErr == userCanceledErr) theErr = noErr;
    return theErr;
}

/*
 * 'NavEventProc()' - the dialog's callback: on the operator's Open action downloads
 * each chosen file; at the end of the dialog disposes it, enables Open again and
 * releases the record.
 */
void NavEventProc(NavEventCallbackMessage callBackSelector, NavCBRecPtr callBackParms,
                  void *callBackUD)
{
    auto *saveData = static_cast<OurSaveDialogData *>(callBackUD);
    switch (callBackSelector) {
    case kNavCBUserAction: {
        if (callBackParms == nullptr) return;
        NavReplyRecord reply;
        if (NavDialogGetReply(callBackParms->context, &reply) != noErr) return;
        const std::int32_t userAction = NavDialogGetUserAction(callBackParms->context);
        if (userAction == kNavUserActionOpen && saveData != nullptr) {
            long count = 0;
            if (AECountItems(&reply.selection, &count) == noErr)
                for (long index = 1; index <= count; index++)
                    DownloadItem(&reply.selection, index);
        }
        NavDisposeReply(&reply);
        break;
    }
    case kNavCBTerminate:
        if (saveData != nullptr) {
            if (saveData->dialogRef != nullptr) NavDialogDispose(saveData->dialogRef);
            saveData->dialogRef = nullptr;
            if (saveData->isOpenDialog) EnableMenuCommand(nullptr, kHICommandOpen);
            delete saveData;
        }
        break;
    default: break;
    }
}

/*
 * 'GetFSSpecInfo()' - the file of a chosen item: taken as it is from an "fss "
 * item, or asked of the file system (the item's real path, which must exist)
 * for an "fsrf" item.
 */
OSStatus GetFSSpecInfo(AEDesc *fileObject, FSSpec *returnSpec)
{
    AEDesc coerced;
    if (returnSpec == nullptr) return paramErr;
    OSStatus status = AECoerceDesc(fileObject, typeFSS, &coerced);
    if (status == noErr) {
        returnSpec->path = coerced.data;
        AEDisposeDesc(&coerced);
        return noErr;
    }
    status = AECoerceDesc(fileObject, typeFSRef, &coerced);
    if (status == noErr) {
        char *resolved = realpath(coerced.data.c_str(), nullptr);
        if (resolved == nullptr) {
            status = StatusOfErrno(errno);
        } else {
            returnSpec->path = resolved;
            std::free(resolved);
        }
        AEDisposeDesc(&coerced);
    }
    return status;
}
