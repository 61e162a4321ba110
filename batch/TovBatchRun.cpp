/*
 * TovBatchRun.cpp - the print command: every row checked, the journal
 * read back and what it left open settled with the printers, then one
 * worker thread a printer, each with at most one card's job at a time.
 *
 * A card goes: render and encode (nothing on the printer yet), the intent
 * line, Create-Job, the job line, Send-Document, the sent line, the job's
 * state polled to its end, the end line.  Whatever the moment a run is
 * killed, the next one learns from the journal what to ask the printers,
 * and from the printers (job state, or the job found by its name) what
 * became of the card.
 */

#include "TovBatchRun.h"

#include "TovBatchDocument.h"
#include "TovBatchIpp.h"
#include "TovBatchJournal.h"

#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace tovbatch
{

std::string JobName(std::size_t row, const std::string &token)
{
    return "card " + std::to_string(row) + " of run " + token;
}

namespace
{

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool IsTrackFormatOption(const std::string &name)
{
    return name.size() == 6 && Lower(name).compare(0, 5, "track") == 0 && name[5] >= '1' &&
           name[5] <= '3';
}

} // namespace

bool JobOptions(const std::vector<std::pair<std::string, std::string>> &given,
                std::vector<std::pair<std::string, std::string>> &options, std::string &error)
{
    static const char *const kOwn[] = {"copies",          "sides",
                                       "job-name",        "document-name",
                                       "document-format", "requesting-user-name",
                                       "number-up",       "multiple-document-handling"};
    options.clear();
    for (const auto &[name, value] : given) {
        if (IsTrackFormatOption(name)) continue;
        std::string lower = Lower(name);
        for (const char *own : kOwn)
            if (lower == own) {
                error = "-o " + name + ": tovira-batch sets it (one card a job, once)";
                return false;
            }
        if (lower.find("track") != std::string::npos &&
            (lower.find("data") != std::string::npos ||
             lower.find("format") != std::string::npos)) {
            error = "-o " + name + ": track texts come from --track, formats from -o TrackN=";
            return false;
        }
        options.emplace_back(name, value);
    }
    return true;
}

bool AgreeTrackFormats(const std::vector<PrinterTracks> &printers, const std::array<bool, 3> &used,
                       const std::array<std::optional<TrackFormat>, 3> &given,
                       std::array<std::optional<TrackFormat>, 3> &agreed, std::string &error)
{
    agreed = {};
    for (std::size_t t = 0; t < 3; ++t) {
        if (!used[t] || given[t]) continue;
        const PrinterTracks *first = nullptr;
        for (const PrinterTracks &printer : printers) {
            if (!printer.defaults[t]) continue;
            if (!first) {
                first = &printer;
                agreed[t] = printer.defaults[t];
            } else if (*printer.defaults[t] != *agreed[t]) {
                error = "track " + std::to_string(t + 1) + " is recorded as " +
                        TrackFormatName(*agreed[t]) + " by " + first->name + " but as " +
                        TrackFormatName(*printer.defaults[t]) + " by " + printer.name +
                        "; say which with -o Track" + std::to_string(t + 1) + "=";
                return false;
            }
        }
    }
    return true;
}

namespace
{

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

std::string Json(const std::string &text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char code[8];
            std::snprintf(code, sizeof code, "\\u%04x", c);
            out += code;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string JsonJob(int job)
{
    return job > 0 ? std::to_string(job) : "null";
}

/* 'Scrub()' - A printer's message with any of the card's track texts
 * taken out, before it is shown or kept. */
std::string Scrub(std::string text, const std::array<std::optional<std::string>, 3> &tracks)
{
    for (const auto &track : tracks) {
        if (!track || track->size() < 4) continue;
        for (std::size_t at; (at = text.find(*track)) != std::string::npos;)
            text.replace(at, track->size(), "(track data)");
    }
    return text;
}

const char *KindName(PrinterKind kind)
{
    switch (kind) {
    case PrinterKind::App: return "printer-app";
    case PrinterKind::Cups: return "cups";
    case PrinterKind::Other: return "other";
    }
    return "other";
}

PrinterSays SaysOf(ipp_jstate_t state)
{
    switch (state) {
    case IPP_JSTATE_PENDING: return PrinterSays::Pending;
    case IPP_JSTATE_HELD: return PrinterSays::Held;
    case IPP_JSTATE_PROCESSING: return PrinterSays::Processing;
    case IPP_JSTATE_STOPPED: return PrinterSays::Stopped;
    case IPP_JSTATE_CANCELED: return PrinterSays::Canceled;
    case IPP_JSTATE_ABORTED: return PrinterSays::Aborted;
    case IPP_JSTATE_COMPLETED: return PrinterSays::Completed;
    }
    return PrinterSays::Processing;
}

EndState EndOf(ipp_jstate_t state)
{
    return state == IPP_JSTATE_COMPLETED  ? EndState::Completed
           : state == IPP_JSTATE_CANCELED ? EndState::Canceled
                                          : EndState::Aborted;
}

/* 'Reporter' - What the run tells: lines on stderr (the progress line
 * redrawn under them on a terminal) and, with --json, events on stdout. */
class Reporter
{
  public:
    Reporter(bool json_, bool tty_) : json(json_), tty(tty_) {}

    void Say(const std::string &text)
    {
        std::lock_guard<std::mutex> hold(lock);
        if (shown) std::fputs("\r\033[K", stderr);
        std::fprintf(stderr, "tovira-batch: %s\n", text.c_str());
        if (shown) std::fputs(progress.c_str(), stderr);
        std::fflush(stderr);
    }

    void Event(const std::string &body)
    {
        if (!json) return;
        std::lock_guard<std::mutex> hold(lock);
        std::fprintf(stdout, "{%s}\n", body.c_str());
        std::fflush(stdout);
    }

    /* Cards printed of the total, cards a minute, time left. */
    void Progress(std::size_t printed, std::size_t total, std::size_t printedNow, std::size_t left,
                  double elapsed, bool final)
    {
        if (!tty) return;
        std::lock_guard<std::mutex> hold(lock);
        double perMinute = elapsed > 0.2 ? printedNow * 60.0 / elapsed : 0;
        char text[160];
        if (perMinute > 0) {
            long secondsLeft = static_cast<long>(left * 60.0 / perMinute);
            std::snprintf(text, sizeof text,
                          "%zu of %zu cards printed, %.1f a minute, %ld:%02ld left", printed, total,
                          perMinute, secondsLeft / 60, secondsLeft % 60);
        } else {
            std::snprintf(text, sizeof text, "%zu of %zu cards printed", printed, total);
        }
        progress = text;
        std::fprintf(stderr, "\r\033[K%s%s", text, final ? "\n" : "");
        std::fflush(stderr);
        shown = !final;
    }

  private:
    std::mutex lock;
    bool json, tty, shown = false;
    std::string progress;
};

/* One printer of the run. */
struct Printer {
    std::string uri, shown;
    PrinterInfo info;
    std::string format;
    std::atomic<bool> out{false};
};

/* Everything the workers share. */
struct Run {
    explicit Run(const CommandLine &line_, Reporter &report_) : line(line_), report(report_) {}

    const CommandLine &line;
    Reporter &report;
    CardSource source;
    Journal journal;
    std::string token, user;
    std::vector<std::pair<std::string, std::string>> options;
    std::map<std::size_t, Verdict> plan; /* rows the journal knows; read-only once printing */
    std::size_t rows = 0;

    std::mutex sourceLock;
    bool sourceEnded = false;
    std::atomic<bool> stopSubmitting{false}, hardStop{false}, brokenJournal{false};
    std::atomic<std::size_t> printedNow{0}, failedNow{0}, unresolvedNow{0}, toPrint{0};
    std::atomic<int> running{0};
    bool signalled = false; /* the main thread's: a first SIGINT or SIGTERM came */

    /* The first failure ends the run unless --keep-going. */
    void CardFailed()
    {
        ++failedNow;
        if (!line.keepGoing) stopSubmitting = true;
    }

    void JournalFailed(const std::string &error)
    {
        report.Say("the journal cannot be written: " + error + "; stopping");
        brokenJournal = true;
        stopSubmitting = true;
    }
};

/* The signals the main thread takes with sigtimedwait; blocked everywhere. */
sigset_t StopSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

/* 'TakeSignal()' - Waits up to ms for SIGINT or SIGTERM: the first stops
 * submitting, a second stops waiting for the jobs in flight. */
void TakeSignal(Run &run, int ms)
{
    sigset_t set = StopSignals();
    timespec wait{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    int signal = sigtimedwait(&set, nullptr, &wait);
    if (signal != SIGINT && signal != SIGTERM) return;
    if (!run.signalled) {
        run.signalled = true;
        run.stopSubmitting = true;
        run.report.Say(std::string(strsignal(signal)) +
                       ": no more cards are sent; waiting for the jobs in flight "
                       "(again to leave them to the next run)");
        return;
    }
    if (!run.hardStop.exchange(true))
        run.report.Say("leaving the jobs in flight; the next run with this journal asks the "
                       "printers what became of them");
}

/* 'Nap()' - Sleeps in pieces so that a second signal is seen. */
void Nap(const Run &run, double seconds)
{
    auto until = Clock::now() + std::chrono::duration<double>(seconds);
    while (!run.hardStop && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

/*
 * 'WaitForEnd()' - Polls the job until it ends or its printer no longer
 * knows it.  False when told to stop, or when the printer has not answered
 * for five minutes: the job is then left to the next run.
 */
bool WaitForEnd(Run &run, IppPrinter &ipp, int job, JobAnswer &answer, std::string &error)
{
    double interval = 0.1;
    Clock::time_point lastAnswer = Clock::now();
    while (!run.hardStop) {
        if (ipp.JobState(job, answer, error)) {
            lastAnswer = Clock::now();
            if (!answer.known || JobEnded(answer.state)) return true;
        } else if (Seconds(lastAnswer) > 300) {
            return false;
        }
        Nap(run, interval);
        interval = std::min(interval * 1.5, 1.0);
    }
    error = "stopped before the job ended";
    return false;
}

/* 'CardEnded()' - A card's outcome, written and told. */
void CardEnded(Run &run, Printer &printer, std::size_t row, int job, EndState state,
               const std::string &reason)
{
    std::string error;
    if (!run.journal.End(row, printer.uri, job, state, error)) run.JournalFailed(error);
    if (state == EndState::Completed) {
        ++run.printedNow;
        run.report.Event("\"event\":\"done\",\"row\":" + std::to_string(row) +
                         ",\"printer\":" + Json(printer.shown) + ",\"job\":" + JsonJob(job) +
                         ",\"state\":\"completed\"");
        return;
    }
    run.CardFailed(); /* before it is told: no card is sent after the news */
    run.report.Say("card " + std::to_string(row) + " on " + printer.shown +
                   (job > 0 ? " (job " + std::to_string(job) + ")" : std::string()) +
                   " did not print: " + EndStateName(state) +
                   (reason.empty() ? std::string() : " (" + reason + ")"));
    run.report.Event("\"event\":\"failed\",\"row\":" + std::to_string(row) +
                     ",\"printer\":" + Json(printer.shown) + ",\"job\":" + JsonJob(job) +
                     ",\"state\":\"" + EndStateName(state) + "\",\"reason\":" + Json(reason));
}

void Unresolved(Run &run, Printer &printer, std::size_t row, int job, const std::string &reason)
{
    ++run.unresolvedNow;
    if (!run.line.keepGoing) run.stopSubmitting = true;
    run.report.Say("card " + std::to_string(row) + " on " + printer.shown +
                   ": what became of it is not known (" + reason +
                   "); the next run with this journal asks the printer");
    run.report.Event("\"event\":\"unresolved\",\"row\":" + std::to_string(row) +
                     ",\"printer\":" + Json(printer.shown) + ",\"job\":" + JsonJob(job) +
                     ",\"reason\":" + Json(reason));
}

void TakeOut(Run &run, Printer &printer, const std::string &reason)
{
    if (printer.out.exchange(true)) return;
    run.report.Say(printer.shown + " is taken out of the run: " + reason);
    run.report.Event("\"event\":\"printer-out\",\"printer\":" + Json(printer.shown) +
                     ",\"reason\":" + Json(reason));
}

/*
 * 'PrintCard()' - One row's card on one printer, from rendering to the
 * job's end.  The track texts live from MakeCard to the Create-Job answer.
 */
void PrintCard(Run &run, Printer &printer, IppPrinter &ipp, const Row &row)
{
    std::string error;
    Card card;
    std::string document;
    if (!run.source.MakeCard(row, card, error) ||
        !EncodeCard(card, printer.format, document, error)) {
        card.Wipe();
        CardEnded(run, printer, row.number, 0, EndState::NoJob, "the card: " + error);
        return;
    }
    /* Dropped now: only the document and the tracks go on. */
    card.front = SideImage{};
    card.back.reset();

    /* A failure elsewhere while this card was rendered: it is not sent. */
    if (run.stopSubmitting) {
        card.Wipe();
        return;
    }
    if (!run.journal.Intent(row.number, printer.uri, error)) {
        card.Wipe();
        run.JournalFailed(error);
        return;
    }
    JobTicket ticket;
    ticket.name = JobName(row.number, run.token);
    ticket.user = run.user;
    ticket.format = printer.format;
    ticket.twoSided = !run.line.inputs.back.empty();
    ticket.options = run.options;
    ticket.trackFormats = run.line.inputs.trackFormats;
    ticket.tracks = &card.tracks;

    bool answered = false, busy = false;
    int job = 0;
    double pause = 0.5;
    Clock::time_point firstTry = Clock::now();
    for (;;) {
        job = ipp.CreateJob(printer.info.kind, ticket, answered, busy, error);
        if (job || !busy || run.stopSubmitting || Seconds(firstTry) > 300) break;
        Nap(run, pause);
        pause = std::min(pause * 2, 5.0);
    }
    error = Scrub(error, card.tracks);
    card.Wipe();
    if (!answered) {
        /* The job may exist: its name finds it next time. */
        Unresolved(run, printer, row.number, 0, "Create-Job: " + error);
        TakeOut(run, printer, "no answer to Create-Job: " + error);
        return;
    }
    if (!job && busy && run.stopSubmitting) {
        /* Stopped while the printer was busy: the card was never a job. */
        if (!run.journal.End(row.number, printer.uri, 0, EndState::NoJob, error))
            run.JournalFailed(error);
        return;
    }
    if (!job) {
        CardEnded(run, printer, row.number, 0, EndState::NoJob, "Create-Job: " + error);
        TakeOut(run, printer, "Create-Job: " + error);
        return;
    }
    if (!run.journal.Job(row.number, printer.uri, job, error)) run.JournalFailed(error);
    run.report.Event("\"event\":\"submitted\",\"row\":" + std::to_string(row.number) +
                     ",\"printer\":" + Json(printer.shown) + ",\"job\":" + std::to_string(job));

    bool sent = ipp.SendDocument(job, ticket, document, error);
    document.clear();
    document.shrink_to_fit();
    std::string reason;
    if (sent) {
        if (!run.journal.Sent(row.number, printer.uri, job, error)) run.JournalFailed(error);
    } else if (run.hardStop) {
        /* Left as it is: the next run asks the printer what became of it. */
        Unresolved(run, printer, row.number, job, "stopped while its document was sent");
        return;
    } else {
        /* A job without its whole document must not wait on the printer. */
        reason = "Send-Document: " + error;
        std::string why;
        ipp.CancelJob(job, why);
    }
    JobAnswer answer;
    if (!WaitForEnd(run, ipp, job, answer, error)) {
        Unresolved(run, printer, row.number, job, error);
        if (!run.hardStop) TakeOut(run, printer, "the job's state cannot be had: " + error);
        return;
    }
    if (!answer.known) {
        CardEnded(run, printer, row.number, job, EndState::Unknown,
                  "the printer no longer knows the job");
        TakeOut(run, printer, "it lost job " + std::to_string(job));
        return;
    }
    EndState end = EndOf(answer.state);
    if (end != EndState::Completed && reason.empty()) reason = answer.message;
    CardEnded(run, printer, row.number, job, end, reason);
    if (end != EndState::Completed)
        TakeOut(run, printer, "job " + std::to_string(job) + " " + JobStateName(answer.state));
}

/* 'NextRow()' - The next row this run prints, under the source's lock. */
bool NextRow(Run &run, Row &row)
{
    std::lock_guard<std::mutex> hold(run.sourceLock);
    std::string error;
    while (!run.sourceEnded && !run.stopSubmitting) {
        if (!run.source.NextRow(row, error)) {
            run.sourceEnded = true;
            if (!error.empty()) {
                run.report.Say(run.line.inputs.data + ": " + error);
                run.stopSubmitting = true;
            }
            return false;
        }
        auto known = run.plan.find(row.number);
        if (known == run.plan.end() || known->second == Verdict::Print) return true;
    }
    return false;
}

void Work(Run &run, Printer &printer)
{
    IppPrinter ipp(printer.uri, run.user, &run.hardStop);
    Row row;
    while (!printer.out && !run.stopSubmitting && NextRow(run, row))
        PrintCard(run, printer, ipp, row);
    --run.running;
}

/* 'DescribePrinters()' - The printers asked what they are and take; false and
 * the exit status when the run cannot print on them. */
bool DescribePrinters(Run &run, std::vector<std::unique_ptr<Printer>> &printers, int &status)
{
    bool twoSided = !run.line.inputs.back.empty();
    bool tracks = !run.line.inputs.trackTemplates.empty();
    std::set<std::string> seen;
    for (const std::string &uri : run.line.printers) {
        auto printer = std::make_unique<Printer>();
        printer->uri = uri;
        printer->shown = ShownUri(uri);
        if (!seen.insert(uri).second) {
            run.report.Say("--printer " + printer->shown + " is given twice");
            status = kExitUsage;
            return false;
        }
        IppPrinter ipp(uri, run.user, &run.hardStop);
        std::string error;
        if (!ipp.Describe(printer->info, error)) {
            run.report.Say(printer->shown + ": " + error);
            status = kExitSomeFailed;
            return false;
        }
        printer->format = ChooseFormat(printer->info.formats, twoSided);
        std::string why;
        if (printer->format.empty())
            why = std::string("it takes none of image/pwg-raster, ") +
                  (twoSided ? "" : "image/png, ") + "application/pdf";
        else if (twoSided && !printer->info.twoSided)
            why = "the design has a back and the printer prints one side only";
        else if (tracks && printer->info.kind == PrinterKind::Other)
            why = "the run has tracks and the printer takes no track data (it is neither "
                  "tovira-printer-app nor a CUPS queue of a TOVIRA PPD)";
        if (!why.empty()) {
            run.report.Say(printer->shown + ": " + why);
            status = kExitBadInput;
            return false;
        }
        printers.push_back(std::move(printer));
    }
    return true;
}

/*
 * 'Settle()' - What the journal left open, asked of its printer: the job's
 * state, or the job found by its name when no id was written.  Jobs still
 * on a printer are waited for before a new card is sent.
 */
void Settle(Run &run)
{
    struct Open {
        std::size_t row;
        std::string printer;
        int job;
    };
    std::vector<Open> waiting;
    std::map<std::string, std::unique_ptr<IppPrinter>> links;
    auto link = [&](const std::string &uri) -> IppPrinter & {
        auto &slot = links[uri];
        if (!slot) slot = std::make_unique<IppPrinter>(uri, run.user, &run.hardStop);
        return *slot;
    };
    const bool reprint = run.line.reprintFailed;
    std::string error;
    auto write = [&](bool ok) {
        if (!ok) run.JournalFailed(error);
    };
    /* The job's state as the printer gives it; its end, once, in the journal. */
    auto ask = [&](std::size_t row, const std::string &printer, int job, std::string &state) {
        JobAnswer answer;
        if (!link(printer).JobState(job, answer, error)) return PrinterSays::Unreachable;
        if (!answer.known) {
            state = EndStateName(EndState::Unknown);
            write(run.journal.End(row, printer, job, EndState::Unknown, error));
            return PrinterSays::NotKnown;
        }
        state = JobStateName(answer.state);
        if (JobEnded(answer.state))
            write(run.journal.End(row, printer, job, EndOf(answer.state), error));
        return answer.awaitingDocument ? PrinterSays::AwaitingDocument : SaysOf(answer.state);
    };
    auto told = [&](std::size_t row, const std::string &printer, int job, const std::string &state,
                    Verdict verdict) {
        run.report.Event("\"event\":\"resumed\",\"row\":" + std::to_string(row) +
                         ",\"printer\":" + Json(ShownUri(printer)) + ",\"job\":" + JsonJob(job) +
                         ",\"state\":" + Json(state) + ",\"verdict\":\"" + VerdictName(verdict) +
                         "\"");
    };
    for (const auto &entry : run.journal.Rows()) {
        /* Named, not bound: clang 14 cannot capture a structured binding. */
        const std::size_t row = entry.first;
        const auto &record = entry.second;
        Verdict verdict = JournalVerdict(record, reprint);
        if (verdict != Verdict::AskJob && verdict != Verdict::FindByName) {
            run.plan[row] = verdict;
            continue;
        }
        const std::string printer = record.Last()->printer;
        int job = record.Last()->job;
        PrinterSays says = PrinterSays::Unreachable;
        std::string state = "unknown";
        if (verdict == Verdict::FindByName) {
            /* Killed before the job id was on disk: the job, if Create-Job
             * made one, has the card's name; jobs of earlier tries do not count. */
            std::vector<std::pair<int, ipp_jstate_t>> found;
            if (link(printer).FindJobs(JobName(row, run.token), found, error)) {
                std::erase_if(found, [&](const auto &f) {
                    return std::any_of(
                        record.attempts.begin(), record.attempts.end(),
                        [&](const Attempt &a) { return a.printer == printer && a.job == f.first; });
                });
                if (found.empty()) {
                    says = PrinterSays::NoneFound;
                    state = EndStateName(EndState::NoJob);
                    write(run.journal.End(row, printer, 0, EndState::NoJob, error));
                } else {
                    job = found.back().first;
                    write(run.journal.Job(row, printer, job, error));
                    says = ask(row, printer, job, state);
                }
            }
        } else {
            says = ask(row, printer, job, state);
        }
        verdict = AnswerVerdict(says, reprint);
        if (verdict == Verdict::Withdraw) {
            /* Its run died before the document went; nobody sends it now. */
            std::string why;
            if (link(printer).CancelJob(job, why)) {
                state = EndStateName(EndState::Withdrawn);
                write(run.journal.End(row, printer, job, EndState::Withdrawn, error));
                verdict = Verdict::Print;
            } else {
                error = "Cancel-Job: " + why;
                verdict = Verdict::Unresolved;
            }
        }
        run.plan[row] = verdict;
        told(row, printer, job, state, verdict);
        if (verdict == Verdict::Wait) waiting.push_back({row, printer, job});
        if (verdict == Verdict::Unresolved)
            run.report.Say("card " + std::to_string(row) + " on " + ShownUri(printer) +
                           ": the printer cannot settle it (" + error + "); it is not printed");
    }
    if (!waiting.empty())
        run.report.Say(std::to_string(waiting.size()) +
                       " card(s) of the last run are still on their printers: waiting for them");
    while (!waiting.empty() && !run.hardStop) {
        for (auto it = waiting.begin(); it != waiting.end();) {
            std::string state;
            PrinterSays says = ask(it->row, it->printer, it->job, state);
            Verdict verdict = AnswerVerdict(says, reprint);
            if (verdict == Verdict::Wait || verdict == Verdict::Unresolved) {
                ++it;
                continue;
            }
            /* A job that went back to waiting for its document is left as it is. */
            if (verdict == Verdict::Withdraw) verdict = Verdict::Unresolved;
            run.plan[it->row] = verdict;
            told(it->row, it->printer, it->job, state, verdict);
            it = waiting.erase(it);
        }
        if (!waiting.empty()) TakeSignal(run, 500);
    }
    for (const Open &open : waiting)
        run.plan[open.row] = Verdict::Unresolved;
}

} // namespace

/*
 * 'CommandPrint()' - The print command; its exit status.
 */
int CommandPrint(const CommandLine &line)
{
    /* Track texts pass through this process: no core file, no debugger. */
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t stops = StopSignals();
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);

    Reporter report(line.json, isatty(STDERR_FILENO) == 1);
    Run run(line, report);
    std::string error;
    if (!JobOptions(line.options, run.options, error)) {
        report.Say(error);
        return kExitUsage;
    }
    run.user = cupsUser();

    std::vector<std::unique_ptr<Printer>> printers;
    int status = kExitBadInput;
    if (!DescribePrinters(run, printers, status)) return status;

    /* The track formats: the command line's, else the printers' own. */
    std::array<bool, 3> used{};
    for (const auto &[track, text] : line.inputs.trackTemplates)
        if (track >= 1 && track <= 3) used[static_cast<std::size_t>(track - 1)] = true;
    std::vector<PrinterTracks> defaults;
    for (const auto &printer : printers)
        defaults.push_back({printer->shown, printer->info.trackDefaults});
    std::array<std::optional<TrackFormat>, 3> agreed;
    if (!AgreeTrackFormats(defaults, used, line.inputs.trackFormats, agreed, error)) {
        report.Say(error);
        return kExitBadInput;
    }

    /* Every row checked before the first card. */
    std::vector<Problem> problems;
    if (!run.source.Open(line.inputs, problems)) {
        for (const Problem &problem : problems)
            std::fprintf(stderr, "%s\n", ProblemLine(line.inputs.data, problem).c_str());
        return kExitBadInput;
    }
    for (int t = 1; t <= 3; ++t)
        if (agreed[static_cast<std::size_t>(t - 1)])
            run.source.SetDefaultFormat(t, *agreed[static_cast<std::size_t>(t - 1)]);
    std::size_t bad = 0, runProblems = 0;
    run.rows = run.source.CheckAll(
        [&](const Problem &problem) {
            if (!problem.row) ++runProblems;
            std::fprintf(stderr, "%s\n", ProblemLine(line.inputs.data, problem).c_str());
        },
        bad);
    if (bad || runProblems || run.rows == 0) {
        std::fprintf(stderr, "%s: %zu row%s, %zu bad: nothing is printed\n",
                     line.inputs.data.c_str(), run.rows, run.rows == 1 ? "" : "s", bad);
        return kExitBadInput;
    }

    std::string fingerprint = run.source.Fingerprint();
    if (!run.journal.Open(line.journal, fingerprint, error)) {
        report.Say(error);
        return kExitBadInput;
    }
    run.token = RunToken(fingerprint, run.journal.Nonce());
    if (!run.journal.Start(run.rows, printers.size(), error)) {
        report.Say("the journal cannot be written: " + error);
        return kExitSomeFailed;
    }

    std::string list;
    for (const auto &printer : printers)
        list += std::string(list.empty() ? "" : ",") + "{\"uri\":" + Json(printer->shown) +
                ",\"kind\":\"" + KindName(printer->info.kind) +
                "\",\"format\":" + Json(printer->format) + "}";
    report.Event("\"event\":\"start\",\"run\":" + Json(run.token) +
                 ",\"rows\":" + std::to_string(run.rows) + ",\"printers\":[" + list + "]");

    Settle(run);
    std::size_t before = 0, skipped = 0;
    for (const auto &[row, verdict] : run.plan) {
        if (row > run.rows) continue;
        if (verdict == Verdict::Done)
            ++before;
        else if (verdict != Verdict::Print)
            ++skipped;
    }
    run.toPrint = run.rows - before - skipped;
    report.Event("\"event\":\"plan\",\"printed_before\":" + std::to_string(before) +
                 ",\"not_printed_again\":" + std::to_string(skipped) +
                 ",\"to_print\":" + std::to_string(run.toPrint));
    if (skipped)
        report.Say(std::to_string(skipped) + " card(s) failed or are unknown from an earlier run " +
                   "and are not printed" +
                   (line.reprintFailed ? "" : " (--reprint-failed prints the failed ones)"));

    TakeSignal(run, 0); /* one that came while the rows were checked */
    Clock::time_point started = Clock::now();
    std::vector<std::thread> workers;
    std::string rewind;
    if (!run.stopSubmitting && run.toPrint > 0 && run.source.Rewind(rewind)) {
        run.running = static_cast<int>(printers.size());
        for (auto &printer : printers)
            workers.emplace_back(Work, std::ref(run), std::ref(*printer));
    } else if (!rewind.empty()) {
        report.Say(line.inputs.data + ": " + rewind);
    }
    while (run.running > 0) {
        TakeSignal(run, 250);
        bool anyIn =
            std::any_of(printers.begin(), printers.end(), [](const auto &p) { return !p->out; });
        if (!anyIn) run.stopSubmitting = true;
        report.Progress(before + run.printedNow, run.rows, run.printedNow,
                        run.toPrint - std::min<std::size_t>(run.toPrint, run.printedNow),
                        Seconds(started), false);
    }
    for (std::thread &worker : workers)
        worker.join();

    /* The journal is the record of what printed, this run's and the earlier ones'. */
    std::size_t printed = 0, failed = 0, unknown = 0;
    std::string failedRows;
    for (const auto &[row, record] : run.journal.Rows()) {
        if (row > run.rows) continue;
        if (record.Completed()) {
            ++printed;
            continue;
        }
        const Attempt *last = record.Last();
        if (last && last->end && *last->end != EndState::NoJob) {
            ++failed;
            if (failedRows.size() < 200)
                failedRows += (failedRows.empty() ? "" : ", ") + std::to_string(row);
        } else if (last && !last->end) {
            ++unknown;
        }
    }
    report.Progress(printed, run.rows, run.printedNow, 0, Seconds(started), true);
    status = printed == run.rows && !run.brokenJournal ? kExitPrinted : kExitSomeFailed;
    std::size_t notPrinted = run.rows - printed;
    report.Say(std::to_string(printed) + " of " + std::to_string(run.rows) + " cards printed" +
               (failed ? "; failed: row " + failedRows : "") +
               (unknown ? "; " + std::to_string(unknown) + " not known yet (run again)" : "") +
               (notPrinted > failed + unknown
                    ? "; " + std::to_string(notPrinted - failed - unknown) + " not sent"
                    : ""));
    report.Event("\"event\":\"end\",\"rows\":" + std::to_string(run.rows) + ",\"printed\":" +
                 std::to_string(printed) + ",\"failed\":" + std::to_string(failed) +
                 ",\"unknown\":" + std::to_string(unknown) + ",\"not_printed\":" +
                 std::to_string(notPrinted) + ",\"status\":" + std::to_string(status));
    return status;
}

} // namespace tovbatch
