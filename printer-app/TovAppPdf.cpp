/*
 * TovAppPdf.cpp - PDF documents: Ghostscript renders every page onto the
 * card at 300 dpi as PWG raster, and the pages go to the filter as any
 * raster job's pages do.  Ghostscript runs with a fixed argument vector
 * (no shell), in its SAFER mode, on the spooled file, with a time limit;
 * the page size is fixed, so no document can make a larger raster.
 */

#include "TovAppChild.h"
#include "TovApp.h"

#include <cups/raster.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#ifndef TOVIRA_APP_GHOSTSCRIPT
// Must be a full path: posix_spawn() does not search PATH for it.
#define TOVIRA_APP_GHOSTSCRIPT "/usr/bin/gs"
#endif

namespace
{

/* Time Ghostscript may take for a whole document. */
constexpr int kPdfSeconds = 300;
/* Pages of one PDF job. */
constexpr unsigned kMaxPdfPages = 500;

// The steady clock does not follow changes of the system time, so setting the clock neither
// shortens nor extends the time limit.
long long NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

/* Ghostscript as a child: raster on a pipe, log lines to the job. */
struct Ghostscript {
    pid_t pid = -1;
    // The read end of the raster pipe. Start() opens it, the raster stream reads from it, and
    // Wait() closes it.
    int outFd = -1;
    // Once Start() has succeeded, this belongs to the logger thread, which reads it and closes it
    // at the end.
    int errFd = -1;
    std::thread logger;
    std::mutex lock;
    std::string lastError; /* last line that is not progress information */
    std::atomic<bool> done{false};
    // Set by the logger; TovAppPdfFilter() reads it after Wait() has joined that thread.
    std::atomic<bool> timedOut{false};

    bool Start(pappl_job_t *job, const std::vector<std::string> &argv, std::string &error);
    void Log(pappl_job_t *job);
    int Wait();
};

// On failure no process, open descriptor or thread is left behind, so the caller needs no Wait().
// On success Wait() has to be called, because destroying a joinable std::thread terminates the
// program.
bool Ghostscript::Start(pappl_job_t *job, const std::vector<std::string> &argv, std::string &error)
{
    int out[2], err[2];
    // O_CLOEXEC keeps the pipe ends out of other programs the app starts at the same time. A stray
    // copy of a write end would hold back the end of file the readers wait for.
    if (pipe2(out, O_CLOEXEC)) {
        error = strerror(errno);
        return false;
    }
    if (pipe2(err, O_CLOEXEC)) {
        error = strerror(errno);
        close(out[0]), close(out[1]);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    // Has to follow the two dup2 actions, since it closes the original pipe ends along with the
    // app's other descriptors.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    // Ignored and blocked signals are inherited through exec. The defaults are restored so that
    // Log() can stop the child with SIGTERM, and so that writing to a closed pipe ends it with
    // SIGPIPE.
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // The child gets this short environment in place of the app's own; TMPDIR alone is passed on.
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "LC_ALL=C"};
    if (const char *tmp = getenv("TMPDIR")) env.push_back(std::string("TMPDIR=") + tmp);
    // Pointers into 'env' and 'argv', each list closed by a null. 'env' must not grow after this,
    // as its strings could move.
    std::vector<char *> envp, args;
    for (std::string &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    // The error comes back as the result and not in errno, hence strerror(rc) below.
    int rc = posix_spawn(&pid, args[0], &actions, &attr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // The app must drop its write ends, or neither reader would see end of file when Ghostscript
    // exits. This comes before the check of rc so that it covers a failed start too.
    close(out[1]), close(err[1]);
    outFd = out[0], errFd = err[0];
    if (rc != 0) {
        pid = -1;
        error = std::string(argv[0]) + ": " + strerror(rc);
        close(outFd), close(errFd);
        outFd = errFd = -1;
        return false;
    }
    // Started last, because the thread uses pid and errFd from its first pass.
    logger = std::thread(&Ghostscript::Log, this, job);
    return true;
}

/*
 * 'Ghostscript::Log()' - Ghostscript's messages to the job's log; stop it
 * when the job is canceled or the time is up.
 */

void Ghostscript::Log(pappl_job_t *job)
{
    long long deadline = NowMs() + kPdfSeconds * 1000LL;
    // Zero until SIGTERM has been sent, then the time of sending. It keeps the signal from being
    // repeated and starts the wait for SIGKILL.
    long long termAt = 0;
    std::string line;
    char buffer[4096];
    while (errFd >= 0) {
        pollfd fd = {errFd, POLLIN, 0};
        // The quarter-second timeout lets the checks below run even while Ghostscript prints
        // nothing.
        int rc = poll(&fd, 1, 250);
        long long now = NowMs();
        if (!termAt && !done && (papplJobIsCanceled(job) || now > deadline)) {
            if (now > deadline) timedOut = true;
            kill(pid, SIGTERM);
            termAt = now;
        }
        // Ten seconds of grace after SIGTERM: a document stopped at 300 s is killed from 310 s on
        // if the pipe is still open.
        if (termAt && now > termAt + 10000) kill(pid, SIGKILL);
        if (rc <= 0) continue;
        ssize_t n = read(errFd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        // End of file arrives once the write ends of the pipe are closed, normally because
        // Ghostscript has exited.
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; i++) {
            char c = buffer[i];
            if (c != '\n') {
                // Characters past 1024 are dropped up to the next newline, so one endless line
                // cannot fill memory. Control bytes become '?' to keep them out of the log.
                if (line.size() < 1024) line += (static_cast<unsigned char>(c) < 0x20) ? '?' : c;
                continue;
            }
            if (!line.empty()) {
                papplLogJob(job, PAPPL_LOGLEVEL_DEBUG, "[gs] %s", line.c_str());
                // Progress lines are logged but do not replace lastError, which may later go into
                // the message for the user.
                if (line.compare(0, 6, "INFO: ") != 0) {
                    std::lock_guard<std::mutex> guard(lock);
                    lastError = line;
                }
            }
            line.clear();
        }
    }
    close(errFd);
    errFd = -1;
}

/*
 * 'Ghostscript::Wait()' - The exit status, after the logger has ended.
 */

int Ghostscript::Wait()
{
    if (outFd >= 0) close(outFd);
    outFd = -1;
    /* The logger ends when Ghostscript closes its standard error, that is
       when it ends (the logger stops it on a cancel or at its time limit).
       Only then is it reaped: the logger signals the process by its ID,
       which must not be reused, nor be -1, while the logger may use it. */
    if (logger.joinable()) logger.join();
    const int status = TovAppReap(pid, 30000);
    pid = -1;
    done = true;
    return status;
}

} // namespace

/*
 * 'TovAppPdfFilter()' - Print a PDF document.
 */

bool TovAppPdfFilter(pappl_job_t *job, pappl_device_t *device, void *data)
{
    (void)data;
    pappl_pr_options_t *options = papplJobCreatePrintOptions(job, 1, true);
    if (!options) return false;
    /* The card lies landscape unless the job asks for a portrait page. */
    bool portrait = options->orientation_requested == IPP_ORIENT_PORTRAIT ||
                    options->orientation_requested == IPP_ORIENT_REVERSE_PORTRAIT;
    // The same card in both cases, turned by 90 degrees. The value picked here sets Ghostscript's
    // page size and is checked against each page header.
    unsigned width = portrait ? 648 : 1016, height = portrait ? 1016 : 648;
    // -g with -dFIXEDMEDIA holds the page size whatever the PDF asks for, and -dPDFFitPage scales
    // the page into it. -dLastPage is one above the limit: a 501st page shows that the document is
    // too long, while one of exactly 500 pages passes.
    std::vector<std::string> argv = {TOVIRA_APP_GHOSTSCRIPT,
                                     "-q",
                                     "-dNOPAUSE",
                                     "-dBATCH",
                                     "-dSAFER",
                                     "-dNOINTERPOLATE",
                                     "-sDEVICE=pwgraster",
                                     "-r300",
                                     "-g" + std::to_string(width) + "x" + std::to_string(height),
                                     "-dFIXEDMEDIA",
                                     "-dPDFFitPage",
                                     "-dcupsColorSpace=19",
                                     "-dcupsBitsPerColor=8",
                                     "-dLastPage=" + std::to_string(kMaxPdfPages + 1),
                                     "-sOutputFile=%stdout",
                                     "-f",
                                     papplJobGetFilename(job)};

    Ghostscript gs;
    std::string error;
    if (!gs.Start(job, argv, error)) {
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Cannot start Ghostscript: %s", error.c_str());
        papplJobSetMessage(job, "Cannot start Ghostscript: %s", error.c_str());
        papplJobDeletePrintOptions(options);
        return false;
    }

    // 'ok' is the result and 'failure' the text for the user. When one of the TovApp page
    // functions fails, the loop sets 'ok' alone.
    bool ok = true, started = false;
    std::string failure;
    unsigned page = 0;
    cups_raster_t *raster = cupsRasterOpen(gs.outFd, CUPS_RASTER_READ);
    cups_page_header2_t header;
    std::vector<unsigned char> line;
    // Errors leave this loop by break and not by return, so that the raster, the child, the filter
    // job and the options are all cleaned up below.
    while (ok && raster && cupsRasterReadHeader2(raster, &header)) {
        if (papplJobIsCanceled(job)) break;
        if (++page > kMaxPdfPages) {
            failure = "The PDF has more than " + std::to_string(kMaxPdfPages) + " pages.";
            ok = false;
            break;
        }
        if (header.cupsWidth != width || header.cupsHeight != height ||
            header.cupsBitsPerPixel != 24 || header.cupsBytesPerLine != width * 3) {
            failure = "Ghostscript made a page of an unexpected form.";
            ok = false;
            break;
        }
        // The job is started at the first page of the right form, so a PDF that yields none does
        // not start one.
        if (!started) {
            if (!TovAppStartJob(job, options, device)) {
                ok = false;
                break;
            }
            started = true;
        }
        // The options were made before a page was known, so each page's own header is put in
        // before the page functions see them.
        options->header = header;
        if (!TovAppStartPage(job, options, device, page)) {
            ok = false;
            break;
        }
        line.resize(header.cupsBytesPerLine);
        for (unsigned y = 0; ok && y < header.cupsHeight; y++) {
            if (cupsRasterReadPixels(raster, line.data(), header.cupsBytesPerLine) !=
                header.cupsBytesPerLine) {
                failure = "Ghostscript's page ended early.";
                ok = false;
            } else if (!TovAppWriteLine(job, options, device, y, line.data())) {
                ok = false;
            }
        }
        if (ok) ok = TovAppEndPage(job, options, device, page);
        // PAPPL adds this number to the job's count, so it is 1 for a page and not the page
        // number.
        papplJobSetImpressionsCompleted(job, 1);
    }
    // Closing the stream does not close its descriptor; Wait() does that next.
    if (raster) cupsRasterClose(raster);
    int status = gs.Wait();
    bool gsOk = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    // Ghostscript is stopped on purpose when a job is canceled, so its exit status is not reported
    // as an error then.
    if (!papplJobIsCanceled(job)) {
        // The time limit is tested first because stopping Ghostscript can also cut a page short,
        // and the real cause should replace that message.
        if (gs.timedOut) {
            failure = "Ghostscript took too long and was stopped.";
            ok = false;
        } else if (!gsOk && failure.empty()) {
            std::lock_guard<std::mutex> guard(gs.lock);
            failure = "Ghostscript could not read the PDF" +
                      (gs.lastError.empty() ? std::string(".") : ": " + gs.lastError);
            ok = false;
        } else if (ok && page == 0) {
            failure = "The PDF has no pages.";
            ok = false;
        }
    }
    // TovAppEndJob() stands on the left of && so that it runs after an error too; with 'ok' first,
    // a started job would not be ended.
    if (started) ok = TovAppEndJob(job, options, device) && ok;
    if (!failure.empty()) {
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "%s", failure.c_str());
        papplJobSetMessage(job, "%s", failure.c_str());
    }
    papplJobDeletePrintOptions(options);
    // A cancel leaves the loop with 'ok' still true, so it is tested again here.
    return ok && !papplJobIsCanceled(job);
}
