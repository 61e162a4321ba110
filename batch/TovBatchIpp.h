/*
 * TovBatchIpp.h - one printer of a run over IPP: what it is and takes
 * (Get-Printer-Attributes), a card's job (Create-Job, Send-Document), the
 * job's state (Get-Job-Attributes), the run's jobs found by name (Get-Jobs)
 * and Cancel-Job.  One IppPrinter is one connection: a thread uses its own.
 */

#pragma once

#include "TovBatch.h"

#include <cups/cups.h>

#include <array>
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tovbatch
{

/* How a printer takes a card's track texts. */
enum class PrinterKind {
    App,   /* tovira-printer-app: tovira-trackN-data job attributes */
    Cups,  /* a CUPS queue of a TOVIRA PPD: TrackNData job options */
    Other, /* neither: cards without tracks only */
};

/* What Get-Printer-Attributes (and, for a CUPS queue, its PPD) says. */
struct PrinterInfo {
    PrinterKind kind = PrinterKind::Other;
    std::string makeAndModel;
    std::vector<std::string> formats; /* document-format-supported */
    bool twoSided = false;            /* sides-supported has two-sided-long-edge */
    std::array<std::optional<TrackFormat>, 3> trackDefaults;
};

/* Reads a CUPS PPD's text: whether it is one of ours (made for
 * rastertotovira by TOVIRA) and its DefaultTrackN choices. */
bool PpdIsTovira(const std::string &ppd);
std::array<std::optional<TrackFormat>, 3> PpdTrackDefaults(const std::string &ppd);

/* What a job is made of. */
struct JobTicket {
    std::string name;   /* job-name and document-name: says which card, nothing personal */
    std::string user;   /* requesting-user-name */
    std::string format; /* document-format */
    bool twoSided = false;
    /* -o NAME=VALUE job options, sent as given (TrackN= as the printer names it). */
    std::vector<std::pair<std::string, std::string>> options;
    std::array<std::optional<TrackFormat>, 3> trackFormats; /* from -o TrackN= */
    const std::array<std::optional<std::string>, 3> *tracks = nullptr;
};

/* Builds the Create-Job request for a printer of that kind and URI.  Track
 * texts go in as octets (App) or text (Cups); WipeRequest overwrites the
 * octets before the request is deleted. */
ipp_t *NewCreateJob(const std::string &uri, PrinterKind kind, const JobTicket &ticket);
/* Overwrites the track octets of a request, then deletes it. */
void WipeRequest(ipp_t *request);

/* A job's state as the printer answers it. */
struct JobAnswer {
    bool known = false; /* false: the printer does not know the job */
    ipp_jstate_t state = IPP_JSTATE_PENDING;
    std::string message;           /* job-state-message, when given */
    bool awaitingDocument = false; /* pending for want of its document */
};

/* Whether a job state is an end (canceled, aborted, completed). */
inline bool JobEnded(ipp_jstate_t state)
{
    return state >= IPP_JSTATE_CANCELED;
}
/* "pending", "completed"... */
const char *JobStateName(ipp_jstate_t state);

/* The URI without a user name or password, for messages. */
std::string ShownUri(const std::string &uri);

class IppPrinter
{
  public:
    /* stop, when set, ends waits on the network (a second signal). */
    IppPrinter(std::string uri, std::string user, const std::atomic<bool> *stop = nullptr);
    ~IppPrinter();
    IppPrinter(const IppPrinter &) = delete;
    IppPrinter &operator=(const IppPrinter &) = delete;

    const std::string &Uri() const { return uri; }

    /* Connects, again after a failure; false and why otherwise. */
    bool Connect(std::string &error);
    void Disconnect();

    bool Describe(PrinterInfo &info, std::string &error);

    /* Create-Job: the job id, or 0 with why.  answered is false when no IPP
     * answer came (the job may exist: the caller cannot know), busy true
     * when the printer said it is busy and may take the job later. */
    int CreateJob(PrinterKind kind, const JobTicket &ticket, bool &answered, bool &busy,
                  std::string &error);
    /* Send-Document with the whole document, last-document true. */
    bool SendDocument(int jobId, const JobTicket &ticket, const std::string &document,
                      std::string &error);
    /* Get-Job-Attributes: false when no answer came. */
    bool JobState(int jobId, JobAnswer &answer, std::string &error);
    /* Get-Jobs (which-jobs all, my-jobs): the ids and states of the jobs of
     * that name, oldest first; false when no answer came. */
    bool FindJobs(const std::string &name, std::vector<std::pair<int, ipp_jstate_t>> &jobs,
                  std::string &error);
    bool CancelJob(int jobId, std::string &error);

  private:
    ipp_t *Request(ipp_op_t op) const;
    /* Sends a request and the document, if any, and returns the answer, or
     * null with why; waits at most patience seconds (0: as long as it takes)
     * for the printer to take or answer it.  The caller deletes the request. */
    ipp_t *Exchange(ipp_t *request, const std::string *document, double patience,
                    std::string &error);
    ipp_t *Ask(ipp_t *request, bool mustSucceed, std::string &error);
    static int KeepWaiting(http_t *http, void *self);
    /* An HTTP GET of a file of the server's; none: it has no such file. */
    bool FetchText(const std::string &path, std::string &text, bool &none, std::string &error);

    std::string uri, user, resource, host, scheme;
    int port = 0;
    http_t *http = nullptr;
    const std::atomic<bool> *stop;
    double patience = 0, started = 0; /* of the request under way */
};

} // namespace tovbatch
