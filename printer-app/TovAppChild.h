/*
 * TovAppChild.h - the filter as a child process of a job: started with a
 * fixed argument vector and environment (no shell), its input a pipe, its
 * output copied to the printer and its log lines to the job, stopped with
 * SIGTERM when the job is canceled.
 */

#ifndef TOVAPPCHILD_H
#define TOVAPPCHILD_H

#include <pappl/pappl.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

/* Waits for the child process 'pid' and gives its wait status; a child that
   has not ended within graceMs milliseconds gets SIGKILL. */
int TovAppReap(pid_t pid, int graceMs);

class TovAppChild
{
  public:
    TovAppChild() = default;
    TovAppChild(const TovAppChild &) = delete;
    TovAppChild &operator=(const TovAppChild &) = delete;
    ~TovAppChild();

    /* Starts argv[0] with the arguments argv[1...] and PPD=ppd.  The track
       options text (may be empty) reaches the filter on an inherited pipe,
       descriptor 3, named by TOVIRA_TRACK_FD: never on its command line or
       in its environment.  Log lines that hold one of the secrets (or an ESC
       byte) are never shown. */
    bool Start(pappl_job_t *job, pappl_device_t *device, const std::vector<std::string> &argv,
               const std::string &ppd, const std::string &trackText,
               const std::vector<std::string> &secrets, std::string &error);

    /* The write end of the filter's standard input. */
    int InputFd() const { return inFd; }

    /* Writes all bytes to the filter's input; false when it stopped reading. */
    bool WriteInput(const void *data, std::size_t size);

    /* Ends the input, waits for the filter (stopping it after a timeout) and
       tells whether it succeeded; 'why' says what went wrong otherwise. */
    bool Finish(pappl_job_t *job, std::string &why);

    /* Seconds the filter may take after its input has ended. */
    static constexpr int kFinishSeconds = 300;

    /* Sends SIGTERM to the filter. */
    void Stop();

    /* Card sides the filter has reported as printed, copies included, and
       pages (sides of one copy). */
    int Sides() const { return sides; }
    int Pages() const { return pages; }

  private:
    void Pump();
    void Watch();
    void HandleLine(std::string &line);

    pappl_job_t *job = nullptr;
    pappl_device_t *device = nullptr;
    pid_t pid = -1;
    int inFd = -1, outFd = -1, errFd = -1;
    std::thread pump;
    std::thread watcher; /* stops the filter of a canceled job */
    std::mutex watchLock;
    std::condition_variable watchWake; /* wakes the watcher when the filter ends */
    bool ended = false;                /* the filter's output has ended (watchLock) */
    std::vector<std::string> secrets;
    std::atomic<bool> finishing{false};
    std::atomic<long long> finishDeadline{0};
    /* Written by the pump thread, read after it has been joined. */
    bool timedOut = false;
    bool deviceFailed = false;
    bool nextIsReason = false;
    std::string reason;
    int sides = 0, pages = 0; /* from the filter's page accounting lines */
};

#endif
