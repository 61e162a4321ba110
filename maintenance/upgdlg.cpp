/*
 * upgdlg.cpp - the firmware download: a modal dialog chooses the file, which
 * is read whole, wrapped in one download frame (header, the file's bytes,
 * the exclusive-or check byte, CR), sent over a link of its own, and followed
 * by a pause while the printer takes it in.
 *
 * The window's fields do not change; the outcome of the download goes to the
 * window's status line (the main window's status bar).
 */

#include "TovLinkSteps.h"

#include "TovTicks.h"

#include <TovFirmwareFrame.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

static_assert(kTovMaxFirmwareBytes < 10000000000000000L,
              "the frame of the largest file must fit its length and the spare bytes");

namespace
{

/* The download's status for an errno value. */
TovDownloadStatus StatusOfErrno(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR: return kDownloadNotFound;
    case EACCES:
    case EPERM: return kDownloadNoPermission;
    default: return kDownloadIoFailed;
    }
}

/* The path as the operator reads it. */
QString Shown(const std::string &path)
{
    return QString::fromLocal8Bit(path.c_str());
}

/* The text of an errno value. */
QString ErrorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

/* A message without the line feed that ends the link's messages. */
QString Chomped(const char *text)
{
    QString message = QString::fromLatin1(text);
    while (message.endsWith(QLatin1Char('\n')) || message.endsWith(QLatin1Char('\r')))
        message.chop(1);
    return message;
}

/* A download that did not send its frame. */
TovDownloadReport NotSent(int status, TovOutcome outcome, const QString &why)
{
    return TovDownloadReport{status, outcome, QStringLiteral("Firmware not sent: ") + why};
}

/* Reads exactly size bytes; false on an error (in *error) or a short read (*error 0). */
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
 * 'SendFrame()' - sends the frame in one transfer (TovFirmwareDownload) to the
 * printer of the default product ID, closes the link and pauses 1000 ticks, unless
 * no printer was found.
 */
TovDownloadReport SendFrame(const char *cOutBuf, long numBytesToWrite, const std::string &path,
                            long L)
{
    CMacToviraUsb mUsb;
    mUsb.setTimeout(60000);
    if (!mUsb.Open()) return NotSent(kDownloadIoFailed, kTovOutcomeNoPrinter, Chomped(mUsb.cError));
    TovUsbLink link(mUsb);
    TovDownloadReport report;
    const std::string_view frame(cOutBuf, std::size_t(numBytesToWrite));
    if (!TovFirmwareDownload(link, frame).done)
        report = NotSent(kDownloadIoFailed, kTovOutcomeExchangeFailed, Chomped(mUsb.cError));
    else
        report = TovDownloadReport{
            kDownloadSent, kTovOutcomeDone,
            QStringLiteral("Firmware sent: %1 (%2 bytes); the printer is taking it in")
                .arg(Shown(path))
                .arg(L)};
    mUsb.Close();
    TovDelay(kTovFirmwarePauseTicks, nullptr);
    return report;
}

/*
 * 'SendFile()' - the file open as fd: finds its length, reads it into a buffer of
 * L + 24 bytes after the frame's header, wraps it and sends the frame.
 */
TovDownloadReport SendFile(int fd, const std::string &path)
{
    struct stat info;
    const off_t end = lseek(fd, 0, SEEK_END);
    if (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode))
        return NotSent(kDownloadNotAFile, kTovOutcomeFileFailed,
                       QStringLiteral("%1 is a directory").arg(Shown(path)));
    if (end < 0 || lseek(fd, 0, SEEK_SET) != 0) {
        const int error = errno;
        return NotSent(
            kDownloadNoLength, kTovOutcomeFileFailed,
            QStringLiteral("cannot find the length of %1 (%2)").arg(Shown(path), ErrorText(error)));
    }
    if (end > kTovMaxFirmwareBytes)
        return NotSent(kDownloadTooLarge, kTovOutcomeFileFailed,
                       QStringLiteral("%1 is too large (%2 bytes, at most %3)")
                           .arg(Shown(path))
                           .arg(qint64(end))
                           .arg(kTovMaxFirmwareBytes));

    const long L = long(end);
    char *cOutBuf = new (std::nothrow) char[std::size_t(L) + kTovFirmwareFrameSpare];
    if (cOutBuf == nullptr)
        return NotSent(
            kDownloadIoFailed, kTovOutcomeFileFailed,
            QStringLiteral("not enough memory for %1 (%2 bytes)").arg(Shown(path)).arg(L));

    TovDownloadReport report;
    int error = 0;
    if (!ReadWhole(fd, cOutBuf + TovFirmwareHeaderSize(std::size_t(L)), std::size_t(L), &error)) {
        report =
            NotSent(kDownloadShortRead, kTovOutcomeFileFailed,
                    QStringLiteral("%1 could not be read whole (%2)")
                        .arg(Shown(path), error != 0 ? ErrorText(error)
                                                     : QStringLiteral("the file ended early")));
    } else {
        const long numBytesToWrite = long(TovWrapFirmwareFrame(cOutBuf, std::size_t(L)));
        report = SendFrame(cOutBuf, numBytesToWrite, path, L);
    }
    delete[] cOutBuf;
    return report;
}

} // namespace

/*
 * 'UpgradeHandler()' - "upgr": with the Open command off, lets the operator choose
 * the firmware file and downloads it; a cancelled dialog sends nothing and reports
 * nothing.
 */
void UpgradeHandler(TovWindow &window)
{
    window.setCommandEnabled(kCommandOpen, false);
    if (const std::optional<std::string> path = ChooseFirmwareFile(window))
        window.reportDownload(DownloadFirmware(*path));
    window.setCommandEnabled(kCommandOpen, true);
}

/*
 * 'ChooseFirmwareFile()' - the modal dialog that chooses one existing file of any
 * kind.
 */
std::optional<std::string> ChooseFirmwareFile(TovWindow &window)
{
    return window.chooseFile(QStringLiteral("Choose a firmware file"));
}

/*
 * 'DownloadFirmware()' - the file at path (which must exist; its real path is the one
 * opened and reported) sent as one download frame.
 */
TovDownloadReport DownloadFirmware(const std::string &path)
{
    char *resolved = realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
        const TovDownloadStatus status = StatusOfErrno(errno);
        return NotSent(status, kTovOutcomeFileFailed,
                       QStringLiteral("%1 cannot be found (%2)").arg(Shown(path)).arg(int(status)));
    }
    const std::string file = resolved;
    std::free(resolved);

    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        return NotSent(StatusOfErrno(error), kTovOutcomeFileFailed,
                       QStringLiteral("cannot open %1 (%2)").arg(Shown(file), ErrorText(error)));
    }
    const TovDownloadReport report = SendFile(fd, file);
    close(fd);
    return report;
}
