/*
 * TovAppJobOnce.cpp - one thread for each job, one job at a time on each
 * printer.
 *
 * PAPPL 1.3 looks for the next job to print when a job ends and when a new
 * document has arrived.  Each look starts a thread for the first pending
 * job, and the job is marked as processing only once that thread runs: two
 * looks close together start two threads for the same job.  Both then open
 * the printer, run a filter into the same device and finish the job, which
 * gives two streams interleaved in one output, a job reported as completed
 * twice and per-job state freed under the other thread.
 *
 * A job that ends also closes the printer's device after it has let go of
 * the printer (always for a file: device, otherwise when no job is left),
 * while the next job may already have started with that device: its writes
 * fail, or go through a device that has been freed.
 *
 * The library starts its job thread, processes a streamed raster job and
 * frees its jobs through entry points that it reaches by its dynamic symbol
 * table, so the program's own definitions below take their place (the link
 * exports them by name).  They make sure that:
 * - the first thread of a job runs it; any other thread for the same job
 *   returns at once, before it has touched the job or the printer.  A job
 *   stays claimed until PAPPL frees it, so a thread that was started for it
 *   and scheduled late never runs it again;
 * - a job thread never takes a job that has no document file: such a job is
 *   streamed by the client that sends it;
 * - a printer runs one job at a time from its start to the end of its
 *   finishing, device close included, and a job that is no longer pending
 *   when its turn comes (canceled while it waited) is not started;
 * - a raster document that its client streams waits for its printer's turn
 *   before PAPPL looks at the printer.  PAPPL refuses such a document with
 *   "busy" while another job prints, and its refusal locks the printer
 *   before the system, the reverse of the order in which the state is
 *   saved: the server could hang for good.  Now the printer is always idle
 *   when the document comes in, and the client's upload simply waits.
 */

#include "TovApp.h"
#include "TovAppAuth.h"

#include "TovAppLibrary.h"

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_set>

/* PAPPL's entries that the program defines below. */
extern "C" void *_papplJobProcess(pappl_job_t *job);
extern "C" void _papplJobProcessRaster(pappl_job_t *job, pappl_client_t *client);
extern "C" void _papplJobCopyDocumentData(pappl_client_t *client, pappl_job_t *job);
extern "C" void _papplJobDelete(pappl_job_t *job, void *data);

namespace
{

/* Jobs whose processing has started, until PAPPL frees them.  Like the
   printers' locks below, made once and never destroyed: job threads may
   still use them while the program's exit runs its destructors. */
std::mutex &gClaimLock = *new std::mutex;
std::unordered_set<const pappl_job_t *> &gClaimed = *new std::unordered_set<const pappl_job_t *>;

/* One lock a printer, held while a job of that printer is processed.  The
   entries are never removed: a printer created later at the same address
   simply takes over its lock. */
std::mutex &gPrinterLocksLock = *new std::mutex;
std::map<const pappl_printer_t *, std::unique_ptr<std::mutex>> &gPrinterLocks =
    *new std::map<const pappl_printer_t *, std::unique_ptr<std::mutex>>;

/* The printer whose lock the calling client thread holds for the streamed
   document it is taking in. */
thread_local const pappl_printer_t *tStreamingFor = nullptr;

/* Threads that found their job taken by another. */
std::atomic<unsigned long> gRefused{0};

std::mutex &PrinterLock(const pappl_printer_t *printer)
{
    std::lock_guard<std::mutex> lock(gPrinterLocksLock);
    std::unique_ptr<std::mutex> &slot = gPrinterLocks[printer];
    if (!slot) slot = std::make_unique<std::mutex>();
    return *slot;
}

/*
 * 'Claim()' - Take a job for the calling thread; false when another thread
 * has it.
 */

bool Claim(pappl_job_t *job)
{
    std::lock_guard<std::mutex> lock(gClaimLock);
    if (gClaimed.insert(job).second) return true;
    /* Still claimed, so not yet freed: PAPPL frees a job only after its
       entry has left the set under this lock. */
    gRefused++;
    papplLogJob(job, PAPPL_LOGLEVEL_DEBUG,
                "A second thread for the job was stopped before it ran.");
    return false;
}

} // namespace
/*
 * 'TovAppJobThreadsRefused()' - How many second threads for a job were
 * stopped before they ran it.
 */

unsigned long TovAppJobThreadsRefused()
{
    return gRefused.load();
}

/*
 * 'TovAppJobEntriesFound()' - Whether PAPPL's job thread, streamed raster
 * job and job destructor were found behind the app's own entries (false would mean a PAPPL whose
 * entry points have other names, where the guard cannot work).
 */

bool TovAppJobEntriesFound()
{
    return TovAppLibraryEntry(&_papplJobProcess, "_papplJobProcess") &&
           TovAppLibraryEntry(&_papplJobProcessRaster, "_papplJobProcessRaster") &&
           TovAppLibraryEntry(&_papplJobCopyDocumentData, "_papplJobCopyDocumentData") &&
           TovAppLibraryEntry(&_papplJobDelete, "_papplJobDelete");
}

/*
 * '_papplJobProcess()' - PAPPL's job thread: once per job, one job at a time
 * on its printer.
 */

extern "C" void *_papplJobProcess(pappl_job_t *job)
{
    static const auto process = TovAppLibraryEntry(&_papplJobProcess, "_papplJobProcess");
    /* A streamed job has no file: its client's thread prints it. */
    if (!papplJobGetFilename(job) || !Claim(job)) return nullptr;
    std::lock_guard<std::mutex> turn(PrinterLock(papplJobGetPrinter(job)));
    if (papplJobGetState(job) != IPP_JSTATE_PENDING) {
        papplLogJob(job, PAPPL_LOGLEVEL_INFO, "The job is no longer pending and is not started.");
        return nullptr;
    }
    return process ? process(job) : nullptr;
}

/*
 * '_papplJobProcessRaster()' - A raster job streamed by its client, printed
 * on the client's thread: in its printer's turn like any other job.
 */

extern "C" void _papplJobProcessRaster(pappl_job_t *job, pappl_client_t *client)
{
    static const auto process =
        TovAppLibraryEntry(&_papplJobProcessRaster, "_papplJobProcessRaster");
    Claim(job);
    pappl_printer_t *printer = papplJobGetPrinter(job);
    if (tStreamingFor == printer) {
        /* The document's upload already holds the printer's turn. */
        if (process) process(job, client);
        return;
    }
    std::lock_guard<std::mutex> turn(PrinterLock(printer));
    if (process) process(job, client);
}

/*
 * '_papplJobCopyDocumentData()' - A job's document comes in: a streamed
 * raster document first waits for its printer's turn and keeps it while it
 * prints.
 */

extern "C" void _papplJobCopyDocumentData(pappl_client_t *client, pappl_job_t *job)
{
    static const auto copy =
        TovAppLibraryEntry(&_papplJobCopyDocumentData, "_papplJobCopyDocumentData");
    if (!copy) return;
    const char *format = papplJobGetFormat(job);
    if (!format || (strcmp(format, "image/pwg-raster") && strcmp(format, "image/urf"))) {
        copy(client, job);
        return;
    }
    pappl_printer_t *printer = papplJobGetPrinter(job);
    std::lock_guard<std::mutex> turn(PrinterLock(printer));
    tStreamingFor = printer;
    copy(client, job);
    tStreamingFor = nullptr;
}

/*
 * '_papplJobDelete()' - PAPPL frees a job: it may be claimed again by the
 * job that takes its memory next.
 */

extern "C" void _papplJobDelete(pappl_job_t *job, void *data)
{
    static const auto destroy = TovAppLibraryEntry(&_papplJobDelete, "_papplJobDelete");
    {
        std::lock_guard<std::mutex> lock(gClaimLock);
        gClaimed.erase(job);
    }
    TovAppAuthForgetJob(job);
    if (destroy) destroy(job, data);
}
