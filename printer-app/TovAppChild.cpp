/*
 * TovAppChild.cpp - running the filter for one job.
 */

#include "TovAppChild.h"

#include "TovCard.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

long long NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void CloseFd(int &fd)
{
    if (fd >= 0) close(fd);
    fd = -1;
}

/* Longest log line kept; the rest of a longer line is dropped. */
constexpr std::size_t kMaxLine = 2048;

} // namespace

/*
 * 'WaitExit()' - Wait up to ms milliseconds for a child to end, woken by its
 * exit (through a process descriptor) rather than by a timer; true when it
 * has ended and has been reaped into 'status'.
 */

bool WaitExit(pid_t pid, int ms, int &status)
{
    pid_t r;
    while ((r = waitpid(pid, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (r == pid || r < 0) return true;
    int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    long long until = NowMs() + ms;
    for (;;) {
        long long left = until - NowMs();
        if (left <= 0) break;
        if (fd >= 0) {
            pollfd p = {fd, POLLIN, 0};
            poll(&p, 1, static_cast<int>(left));
        } else {
            usleep(static_cast<useconds_t>(std::min(left, 5LL) * 1000));
        }
        while ((r = waitpid(pid, &status, WNOHANG)) < 0 && errno == EINTR) {
        }
        if (r == pid || r < 0) break;
    }
    if (fd >= 0) close(fd);
    return r == pid || r < 0;
}

/*
 * 'TovAppReap()' - Wait for a child; SIGKILL once its grace time is over.
 */

int TovAppReap(pid_t pid, int graceMs)
{
    int status = 0;
    if (pid <= 0) return status;
    if (WaitExit(pid, graceMs, status)) return status;
    kill(pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

TovAppChild::~TovAppChild()
{
    if (pid > 0) {
        kill(pid, SIGKILL);
        CloseFd(inFd);
    }
    if (pump.joinable()) pump.join();
    {
        std::lock_guard<std::mutex> lock(watchLock);
        ended = true;
    }
    watchWake.notify_all();
    if (watcher.joinable()) watcher.join();
    if (pid > 0) waitpid(pid, nullptr, 0);
    CloseFd(inFd), CloseFd(outFd), CloseFd(errFd);
    for (std::string &s : secrets)
        explicit_bzero(s.data(), s.size());
}

/*
 * 'TovAppChild::Start()' - Pipes, posix_spawn, the pump thread.
 */

bool TovAppChild::Start(pappl_job_t *aJob, pappl_device_t *aDevice,
                        const std::vector<std::string> &argv, const std::string &ppd,
                        const std::string &trackText, const std::vector<std::string> &someSecrets,
                        std::string &error)
{
    job = aJob;
    device = aDevice;
    secrets = someSecrets;
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC)) {
        error = strerror(errno);
        return false;
    }
    if (pipe2(out, O_CLOEXEC)) {
        error = strerror(errno);
        close(in[0]), close(in[1]);
        return false;
    }
    if (pipe2(err, O_CLOEXEC)) {
        error = strerror(errno);
        close(in[0]), close(in[1]), close(out[0]), close(out[1]);
        return false;
    }

    /* The track data: written whole into a pipe of its own before the filter
       starts (it is far smaller than a pipe's buffer), read by the filter
       from descriptor 3. */
    int tracks[2] = {-1, -1};
    if (!trackText.empty()) {
        bool written = false;
        if (!pipe2(tracks, O_CLOEXEC)) {
            const char *p = trackText.data();
            std::size_t left = trackText.size();
            while (left > 0) {
                ssize_t n = write(tracks[1], p, left);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                p += n, left -= static_cast<std::size_t>(n);
            }
            written = left == 0;
            close(tracks[1]);
        }
        if (!written) {
            error = std::string("the track data could not be handed over: ") + strerror(errno);
            if (tracks[0] >= 0) close(tracks[0]);
            close(in[0]), close(in[1]), close(out[0]), close(out[1]), close(err[0]), close(err[1]);
            return false;
        }
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    if (tracks[0] >= 0) posix_spawn_file_actions_adddup2(&actions, tracks[0], 3);
    posix_spawn_file_actions_addclosefrom_np(&actions, tracks[0] >= 0 ? 4 : 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    /* A fixed environment: the PPD, the printer's name (as the spooler gives
       its filters), a plain PATH, and the sanitizers' settings. */
    std::vector<std::string> env = {"PPD=" + ppd, "PATH=/usr/bin:/bin", "LC_ALL=C"};
    if (const char *name = job ? papplPrinterGetName(papplJobGetPrinter(job)) : nullptr)
        env.push_back(std::string("PRINTER=") + name);
    if (tracks[0] >= 0) env.push_back("TOVIRA_TRACK_FD=3");
    for (const char *name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TMPDIR"})
        if (const char *v = getenv(name)) env.push_back(std::string(name) + "=" + v);
    std::vector<char *> envp, args;
    for (std::string &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);

    int rc = posix_spawn(&pid, args[0], &actions, &attr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    close(in[0]), close(out[1]), close(err[1]);
    if (tracks[0] >= 0) close(tracks[0]);
    inFd = in[1], outFd = out[0], errFd = err[0];
    if (rc != 0) {
        pid = -1;
        error = std::string(argv[0]) + ": " + strerror(rc);
        CloseFd(inFd), CloseFd(outFd), CloseFd(errFd);
        return false;
    }
    pump = std::thread(&TovAppChild::Pump, this);
    watcher = std::thread(&TovAppChild::Watch, this);
    return true;
}

/*
 * 'TovAppChild::WriteInput()' - Write everything or fail.
 */

bool TovAppChild::WriteInput(const void *data, std::size_t size)
{
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        ssize_t n = write(inFd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

/*
 * 'TovAppChild::HandleLine()' - One log line of the filter: to the app's log
 * and, unless it is a debugging line, to the job's message.  A line that
 * could carry track data is replaced.
 */

void TovAppChild::HandleLine(std::string &line)
{
    bool secret = line.find('\x1b') != std::string::npos;
    for (const std::string &s : secrets)
        if (!s.empty() && line.find(s) != std::string::npos) secret = true;
    if (line.find("Data : ") != std::string::npos && line.compare(0, 7, "DEBUG: ") == 0 &&
        line.find("Track") != std::string::npos)
        secret = true;
    if (secret) {
        explicit_bzero(line.data(), line.size());
        line = line.compare(0, 7, "DEBUG: ") == 0 ? "DEBUG: (track data not shown)"
                                                  : "INFO: (track data not shown)";
    }
    for (char &c : line)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';

    const char *text = line.c_str();
    /* The spooler's page accounting, "PAGE: number copies": one card side a
       page.  It counts the job's impressions and is never a message. */
    if (!strncmp(text, "PAGE: ", 6)) {
        int number = 0, copies = 0;
        if (sscanf(text + 6, "%d %d", &number, &copies) == 2 && copies > 0 && copies <= 100000) {
            sides += copies;
            pages++;
        }
        papplLogJob(job, PAPPL_LOGLEVEL_DEBUG, "[filter] %s", text);
        return;
    }
    pappl_loglevel_t level = PAPPL_LOGLEVEL_INFO;
    bool message = true;
    if (!strncmp(text, "DEBUG: ", 7)) {
        level = PAPPL_LOGLEVEL_DEBUG, message = false, text += 7;
    } else if (!strncmp(text, "ERROR: ", 7)) {
        text += 7;
    } else if (!strncmp(text, "INFO: ", 6)) {
        /* Progress lines go to the log only.  PAPPL 1.3 frees a job's old
           message while a client's Get-Job-Attributes may still be copying
           it, so the message changes only for what the job's owner must see. */
        message = false, text += 6;
    } else if (!strncmp(text, "WARNING: ", 9)) {
        level = PAPPL_LOGLEVEL_WARN, text += 9;
    }
    papplLogJob(job, level, "[filter] %s", text);
    if (nextIsReason) {
        reason = text;
        nextIsReason = false;
    }
    if (!strcmp(text, "TOVIRA ERROR")) {
        nextIsReason = true;
        return;
    }
    if (message && *text) papplJobSetMessage(job, "%s", text);
}

/*
 * 'TovAppChild::Stop()' - SIGTERM now, SIGKILL ten seconds later.
 */

void TovAppChild::Stop()
{
    if (pid > 0) kill(pid, SIGTERM);
}

/*
 * 'TovAppChild::Watch()' - Stop the filter of a canceled job, also while the
 * output copy waits on a slow printer.  The filter ignores SIGTERM between
 * two card sides and stops at the end of the panel block in hand when it
 * comes while a side is sent, so the signal is repeated until the filter
 * has ended; SIGKILL only if it has not ended 10 seconds after the first.
 */

void TovAppChild::Watch()
{
    long long termAt = 0;
    std::unique_lock<std::mutex> lock(watchLock);
    while (!ended) {
        watchWake.wait_for(lock, std::chrono::milliseconds(termAt ? 50 : 100));
        if (ended) break;
        long long now = NowMs();
        if (!papplJobIsCanceled(job)) continue;
        if (!termAt) termAt = now;
        if (now <= termAt + 10000) {
            Stop();
        } else if (pid > 0) {
            kill(pid, SIGKILL);
            termAt = now + 3600000LL;
        }
    }
}

/*
 * 'TovAppChild::Pump()' - Copy the filter's output to the printer and its
 * log to the job until both pipes are closed; stop the filter when the job
 * is canceled or the filter overruns its time.
 */

void TovAppChild::Pump()
{
    std::string pending;
    bool dropping = false;
    long long termAt = 0;
    std::vector<char> buffer(65536);
    while (outFd >= 0 || errFd >= 0) {
        pollfd fds[2];
        int n = 0;
        if (outFd >= 0) fds[n++] = {outFd, POLLIN, 0};
        if (errFd >= 0) fds[n++] = {errFd, POLLIN, 0};
        int rc = poll(fds, static_cast<nfds_t>(n), 250);
        long long now = NowMs();
        if (!termAt && finishing && now > finishDeadline.load() && !papplJobIsCanceled(job)) {
            timedOut = true;
            Stop();
            termAt = now;
        }
        if (termAt && now > termAt + 10000 && pid > 0) kill(pid, SIGKILL);
        if (rc <= 0) continue;
        for (int i = 0; i < n; i++) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t got = read(fds[i].fd, buffer.data(), buffer.size());
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (got <= 0) {
                if (fds[i].fd == outFd)
                    CloseFd(outFd);
                else
                    CloseFd(errFd);
                continue;
            }
            if (fds[i].fd == outFd) {
                if (!deviceFailed &&
                    papplDeviceWrite(device, buffer.data(), static_cast<std::size_t>(got)) < 0) {
                    deviceFailed = true;
                    Stop();
                    termAt = now;
                }
                continue;
            }
            for (ssize_t k = 0; k < got; k++) {
                char c = buffer[static_cast<std::size_t>(k)];
                if (c == '\n') {
                    if (!pending.empty()) HandleLine(pending);
                    explicit_bzero(pending.data(), pending.size());
                    pending.clear();
                    dropping = false;
                } else if (!dropping) {
                    if (pending.size() < kMaxLine)
                        pending += c;
                    else
                        dropping = true;
                }
            }
        }
        explicit_bzero(buffer.data(), buffer.size());
    }
    if (!pending.empty()) HandleLine(pending);
    explicit_bzero(pending.data(), pending.size());
}

/*
 * 'TovAppChild::Finish()' - End of input, exit status.
 */

bool TovAppChild::Finish(pappl_job_t *aJob, std::string &why)
{
    (void)aJob;
    finishDeadline = NowMs() + kFinishSeconds * 1000LL;
    finishing = true;
    CloseFd(inFd);
    if (pump.joinable()) pump.join();
    /* The filter has closed its output: it is ending.  The watcher must be
       gone before the filter is reaped, so that no signal can reach a
       process that takes over its ID. */
    {
        std::lock_guard<std::mutex> lock(watchLock);
        ended = true;
    }
    watchWake.notify_all();
    if (watcher.joinable()) watcher.join();
    const int status = TovAppReap(pid, 10000);
    /* Ended by SIGTERM's default action: the filter had not begun a card
       side, so no panel is cut short; the printer still gets the end of the
       job that the filter would have sent. */
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM && !deviceFailed) {
        static const char filler[kJobFillerSize] = {};
        if (papplDeviceWrite(device, filler, sizeof filler) < 0) deviceFailed = true;
    }
    pid = -1;
    for (std::string &s : secrets)
        explicit_bzero(s.data(), s.size());
    if (deviceFailed) {
        why = "Cannot write to the printer.";
        return false;
    }
    if (timedOut) {
        why = "The filter took too long and was stopped.";
        return false;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    if (!reason.empty())
        why = "The filter failed: " + reason;
    else if (WIFSIGNALED(status))
        why = "The filter was stopped by signal " + std::to_string(WTERMSIG(status)) + ".";
    else
        why = "The filter failed with exit status " + std::to_string(WEXITSTATUS(status)) + ".";
    return false;
}
