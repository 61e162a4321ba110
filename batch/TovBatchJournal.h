/*
 * TovBatchJournal.h - the journal of a print run: an append-only file, one
 * line an event, on disk before the next step, so that a run killed at any
 * moment can be taken up again without printing a card twice.
 *
 *   tovira-batch-journal 1 fingerprint=HEX nonce=HEX
 *   TIME start rows=N printers=N
 *   TIME intent row=N printer=URI           before Create-Job
 *   TIME job row=N printer=URI job=ID       once Create-Job has answered
 *   TIME sent row=N printer=URI job=ID      once Send-Document has answered
 *   TIME end row=N printer=URI job=ID|- state=STATE
 *
 * STATE is the job's end (completed, aborted, canceled), unknown (the
 * printer no longer knows the job), no-job (the card never became a job) or
 * withdrawn (a job left without its document by a killed run, canceled by
 * the next one: it never printed).
 * No line holds a track text or a field of the table.
 */

#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tovbatch
{

enum class EndState { Completed, Aborted, Canceled, Unknown, NoJob, Withdrawn };
const char *EndStateName(EndState state);

/* One try at printing a row's card on one printer. */
struct Attempt {
    std::string printer;
    int job = 0; /* 0: no job id known */
    bool sent = false;
    std::optional<EndState> end;
};

/* A row's tries, oldest first. */
struct RowRecord {
    std::vector<Attempt> attempts;
    bool Completed() const;
    const Attempt *Last() const { return attempts.empty() ? nullptr : &attempts.back(); }
};

/* What a journal's text holds. */
struct JournalContents {
    std::string fingerprint, nonce;
    std::map<std::size_t, RowRecord> rows;
    std::size_t complete = 0; /* bytes up to the end of the last whole line */
    bool torn = false;        /* a last line cut short follows them */
};

/* Reads a journal's text; a last line without its line end (a write cut
 * short) is left out.  False and why for any other damage. */
bool ParseJournal(const std::string &text, JournalContents &contents, std::string &error);

/* Applies one event line (without its line end) to the rows; false when it
 * is not an event line. */
bool ApplyJournalLine(const std::string &line, std::map<std::size_t, RowRecord> &rows);

/* One event line, line end included. */
std::string JournalLine(const std::string &kind, std::size_t row, const std::string &printer,
                        int job, std::optional<EndState> state);

/* ---- What to do about a row when a run starts ---- */

enum class Verdict {
    Done,       /* printed: never again */
    Print,      /* print it in this run */
    Failed,     /* failed or unknown, not printed again without --reprint-failed */
    AskJob,     /* ask the printer for the state of the journal's job */
    FindByName, /* find the job by its name on the printer (no job id was written) */
    Wait,       /* the job is still on the printer: wait for its end */
    Withdraw,   /* the job waits for a document that no one sends: cancel it, then print */
    Unresolved, /* the printer cannot be asked: not printed, reported */
};
const char *VerdictName(Verdict verdict);

/* From the journal alone. */
Verdict JournalVerdict(const RowRecord &record, bool reprintFailed);

/* What the printer says of a job the journal left open. */
enum class PrinterSays {
    Pending,
    Held,
    Processing,
    Stopped,
    AwaitingDocument, /* pending, its document never came (job-data-insufficient) */
    Completed,
    Aborted,
    Canceled,
    NotKnown,    /* Get-Job-Attributes: client-error-not-found */
    NoneFound,   /* Get-Jobs: no job of the card's name */
    Unreachable, /* no answer */
};
Verdict AnswerVerdict(PrinterSays says, bool reprintFailed);

/* ---- The file ---- */

class Journal
{
  public:
    Journal() = default;
    ~Journal();
    Journal(const Journal &) = delete;
    Journal &operator=(const Journal &) = delete;

    /* Opens the journal, making it (mode 0600) when there is none, and
     * locks it for this run.  Refuses (false and why) a journal of another
     * run, one that others may write, one that is damaged, or one that
     * another run holds. */
    bool Open(const std::string &path, const std::string &fingerprint, std::string &error);
    const std::string &Nonce() const { return nonce; }
    /* The rows as read at Open, with every event written since. */
    std::map<std::size_t, RowRecord> Rows() const;

    /* Each writes one line and waits until it is on disk; thread-safe. */
    bool Start(std::size_t rows, std::size_t printers, std::string &error);
    bool Intent(std::size_t row, const std::string &printer, std::string &error);
    bool Job(std::size_t row, const std::string &printer, int job, std::string &error);
    bool Sent(std::size_t row, const std::string &printer, int job, std::string &error);
    bool End(std::size_t row, const std::string &printer, int job, EndState state,
             std::string &error);

  private:
    bool Append(const std::string &line, std::string &error);

    int fd = -1;
    std::string path, nonce;
    mutable std::mutex lock;
    std::map<std::size_t, RowRecord> rows;
};

/* The run's token in job names: from the fingerprint and the journal's nonce. */
std::string RunToken(const std::string &fingerprint, const std::string &nonce);

} // namespace tovbatch
