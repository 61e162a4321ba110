/*
 * TovBatchJournal.cpp - the run's journal: reading it back, appending a
 * line at a time with the data on disk, and what a new run makes of it.
 */

#include "TovBatchJournal.h"

#include <glib.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace tovbatch
{

namespace
{

// Opens the header line. Append also uses it to tell that line from events, which begin with a
// time.
const char *const kMagic = "tovira-batch-journal";
// ParseJournal refuses any other value, so a change to the line format that older readers would
// misread needs a new one here.
const char *const kVersion = "1";

/* 'Escaped()' - A URI with spaces, controls, '%' and bytes above ASCII
 * written as %XX, so that it stays one field of its line. */
std::string Escaped(const std::string &text)
{
    std::string out;
    for (unsigned char c : text) {
        // The '%' itself is escaped so that Unescaped can reverse the result exactly: "a b%"
        // becomes "a%20b%25". Newlines fall under the controls, so a URI cannot split its line.
        if (c <= ' ' || c >= 0x7f || c == '%') {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// The reverse of Escaped. It returns false for a '%' without two hex digits after it, and out then
// holds only the part before it.
bool Unescaped(const std::string &text, std::string &out)
{
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // The length test comes first, so the two digits are read only when they exist: "%4" fails
        // here. It also means std::stoi below sees valid hex and cannot throw.
        if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(text[i + 2])))
            return false;
        out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
        i += 2;
    }
    return true;
}

// Splits at every single space, so two in a row give an empty field and an empty line gives one
// empty field. Callers check the count before using fields[1].
std::vector<std::string> Fields(const std::string &line)
{
    std::vector<std::string> fields;
    std::size_t at = 0;
    // The "less or equal" lets a space at the very end produce a last, empty field. For "a b" the
    // start moves from 0 to 2 to 4, which is past the size of 3 and ends the loop.
    while (at <= line.size()) {
        std::size_t space = line.find(' ', at);
        if (space == std::string::npos) space = line.size();
        fields.push_back(line.substr(at, space - at));
        at = space + 1;
    }
    return fields;
}

/* 'Value()' - "name=value" among the fields. */
std::optional<std::string> Value(const std::vector<std::string> &fields, const std::string &name)
{
    // The character after the name must be '=', so "row" does not match "rows=5". If a name occurs
    // twice, the first one counts.
    for (const std::string &field : fields)
        if (field.size() > name.size() && field.compare(0, name.size(), name) == 0 &&
            field[name.size()] == '=')
            return field.substr(name.size() + 1);
    return std::nullopt;
}

bool WholeNumber(const std::string &text, unsigned long long max, unsigned long long &value)
{
    // Nineteen digits are at most 9,999,999,999,999,999,999, which still fits in 64 bits, so
    // strtoull cannot overflow. Signs and blanks, which strtoull would accept, are refused by the
    // digit test.
    if (text.empty() || text.size() > 19 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = std::strtoull(text.c_str(), nullptr, 10);
    return value <= max;
}

bool ParseEndState(const std::string &text, EndState &state)
{
    // Comparing with EndStateName keeps reading and writing on one spelling. A new state must be
    // added to this list too, or its end lines would be refused as damaged.
    for (EndState s : {EndState::Completed, EndState::Aborted, EndState::Canceled,
                       EndState::Unknown, EndState::NoJob, EndState::Withdrawn})
        if (text == EndStateName(s)) {
            state = s;
            return true;
        }
    return false;
}

/* 'OpenAttempt()' - The row's last try on that printer that has not ended
 * (with that job, when one is named). */
Attempt *OpenAttempt(RowRecord &record, const std::string &printer, int job)
{
    // Newest first, as a row can have several tries on one printer. A job number of 0 on either
    // side matches anything: a try opened by intent has none yet, so job 12 finds it, but a try
    // that already has job 11 is passed over. The pointer goes into the vector and is invalid once
    // another attempt is added.
    for (auto it = record.attempts.rbegin(); it != record.attempts.rend(); ++it)
        if (!it->end && it->printer == printer && (job == 0 || it->job == 0 || it->job == job))
            return &*it;
    return nullptr;
}

// The result is 20 characters without a space, so it stays the first field of its line.
std::string UtcNow()
{
    char text[32];
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

std::string Hex(const unsigned char *bytes, std::size_t n)
{
    std::string out;
    char two[3];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(two, sizeof two, "%02x", bytes[i]);
        out += two;
    }
    return out;
}

// ParseJournal expects the magic word and the version as the first two fields. Neither fingerprint
// nor nonce is escaped, so they must not contain spaces or newlines.
std::string HeaderLine(const std::string &fingerprint, const std::string &nonce)
{
    return std::string(kMagic) + " " + kVersion + " fingerprint=" + fingerprint +
           " nonce=" + nonce + "\n";
}

} // namespace

// These words are part of the file format, since ParseEndState reads them back. Renaming one would
// make existing journals unreadable.
const char *EndStateName(EndState state)
{
    switch (state) {
    case EndState::Completed: return "completed";
    case EndState::Aborted: return "aborted";
    case EndState::Canceled: return "canceled";
    case EndState::Unknown: return "unknown";
    case EndState::NoJob: return "no-job";
    case EndState::Withdrawn: return "withdrawn";
    }
    return "?";
}

// Looks at every try, not just the last, so that one completed print settles the row for good.
bool RowRecord::Completed() const
{
    for (const Attempt &attempt : attempts)
        if (attempt.end == EndState::Completed) return true;
    return false;
}

std::string JournalLine(const std::string &kind, std::size_t row, const std::string &printer,
                        int job, std::optional<EndState> state)
{
    std::string line =
        UtcNow() + " " + kind + " row=" + std::to_string(row) + " printer=" + Escaped(printer);
    // An intent is written before a job number can exist, so it has no job field. For the other
    // kinds, 0 is written as "-", which the reader accepts only in an end line.
    if (kind != "intent") line += " job=" + (job > 0 ? std::to_string(job) : std::string("-"));
    if (state) line += std::string(" state=") + EndStateName(*state);
    return line + "\n";
}

/*
 * 'ApplyJournalLine()' - One event: intent opens a try, job and sent fill
 * it in, end closes it.  A "start" line only tells the reader of the file.
 */
bool ApplyJournalLine(const std::string &line, std::map<std::size_t, RowRecord> &rows)
{
    std::vector<std::string> fields = Fields(line);
    // The time in field 0 is not examined; it is there for people reading the file.
    if (fields.size() < 2) return false;
    const std::string &kind = fields[1];
    if (kind == "start") return true;
    std::optional<std::string> rowText = Value(fields, "row"),
                               printerText = Value(fields, "printer");
    unsigned long long row = 0;
    std::string printer;
    // Rows count from 1, so 0 is as wrong as a missing number. All fields are checked before the
    // map is touched, because the lookup below creates the row's record.
    if (!rowText || !WholeNumber(*rowText, 1ull << 40, row) || row == 0 || !printerText ||
        !Unescaped(*printerText, printer) || printer.empty())
        return false;
    int job = 0;
    if (kind != "intent") {
        std::optional<std::string> jobText = Value(fields, "job");
        unsigned long long id = 0;
        if (!jobText) return false;
        if (*jobText != "-") {
            // The bound is the largest positive 32-bit int, so the cast keeps the value.
            if (!WholeNumber(*jobText, 0x7fffffff, id) || id == 0) return false;
            job = static_cast<int>(id);
        } else if (kind != "end") {
            return false;
        }
    }
    RowRecord &record = rows[static_cast<std::size_t>(row)];
    if (kind == "intent") {
        // An intent always opens a new try, even if an earlier one on the same printer was never
        // closed.
        record.attempts.push_back(Attempt{printer, 0, false, std::nullopt});
        return true;
    }
    Attempt *attempt = OpenAttempt(record, printer, job);
    if (kind == "job" || kind == "sent") {
        // With no matching open try, one is made up from this line, so that the job number is kept
        // rather than lost.
        if (!attempt) {
            record.attempts.push_back(Attempt{printer, job, false, std::nullopt});
            attempt = &record.attempts.back();
        }
        attempt->job = job;
        if (kind == "sent") attempt->sent = true;
        return true;
    }
    if (kind == "end") {
        std::optional<std::string> stateText = Value(fields, "state");
        EndState state;
        // The state is checked before the try is changed, so a damaged end line closes nothing.
        if (!stateText || !ParseEndState(*stateText, state)) return false;
        if (!attempt) {
            record.attempts.push_back(Attempt{printer, job, false, std::nullopt});
            attempt = &record.attempts.back();
        }
        // An end line with "-" leaves a job number learned earlier in place.
        if (job) attempt->job = job;
        attempt->end = state;
        return true;
    }
    return false;
}

// Empty text is valid and gives complete 0, which Open takes as a new journal. A cut-off last line
// is only noted as torn, while a damaged line that has its newline fails the whole read.
bool ParseJournal(const std::string &text, JournalContents &contents, std::string &error)
{
    contents = JournalContents{};
    std::size_t at = 0, number = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) {
            /* Cut short by a kill or a crash while it was written. */
            contents.torn = true;
            break;
        }
        std::string line = text.substr(at, end - at);
        ++number;
        if (number == 1) {
            std::vector<std::string> fields = Fields(line);
            std::optional<std::string> fingerprint = Value(fields, "fingerprint");
            std::optional<std::string> nonce = Value(fields, "nonce");
            if (fields.size() < 2 || fields[0] != kMagic) {
                error = "not a tovira-batch journal";
                return false;
            }
            // The version is judged before the other header fields, so a journal of another format
            // is reported as such and not as damaged.
            if (fields[1] != kVersion) {
                error = "a journal of format " + fields[1] + ", this program writes " + kVersion;
                return false;
            }
            if (!fingerprint || fingerprint->empty() || !nonce || nonce->empty()) {
                error = "line 1 is damaged";
                return false;
            }
            contents.fingerprint = *fingerprint;
            contents.nonce = *nonce;
        } else if (!ApplyJournalLine(line, contents.rows)) {
            error = "line " + std::to_string(number) + " is damaged";
            return false;
        }
        at = end + 1;
        // The offset just past the last whole line. For "H\nA\nB" it ends at 4 with torn set, and
        // cutting the file there removes just the "B".
        contents.complete = at;
    }
    return true;
}

const char *VerdictName(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Done: return "done";
    case Verdict::Print: return "print";
    case Verdict::Failed: return "failed";
    case Verdict::AskJob: return "ask-job";
    case Verdict::FindByName: return "find-by-name";
    case Verdict::Wait: return "wait";
    case Verdict::Withdraw: return "withdraw";
    case Verdict::Unresolved: return "unresolved";
    }
    return "?";
}

/*
 * 'JournalVerdict()' - A completed card is never printed again; a card
 * that ended otherwise is printed again when it never became a job, or
 * when asked to for a failed one (it may have come out half printed); a
 * try left open is settled by asking its printer.
 */
Verdict JournalVerdict(const RowRecord &record, bool reprintFailed)
{
    // This comes first because a completed try outweighs any later one, whatever state that was
    // left in.
    if (record.Completed()) return Verdict::Done;
    const Attempt *last = record.Last();
    if (!last) return Verdict::Print;
    // An open try without a number stopped between its intent and its job line. The printer may or
    // may not have made the job, and only the job's name can tell.
    if (!last->end) return last->job ? Verdict::AskJob : Verdict::FindByName;
    switch (*last->end) {
    case EndState::NoJob:
    case EndState::Withdrawn: return Verdict::Print;
    case EndState::Aborted:
    case EndState::Canceled:
    case EndState::Unknown: return reprintFailed ? Verdict::Print : Verdict::Failed;
    case EndState::Completed: return Verdict::Done;
    }
    // Reached only for a value outside the enum; the careful answer is not to print.
    return Verdict::Failed;
}

// The second step after JournalVerdict: what the printer says about an open try becomes the final
// verdict. NotKnown needs reprintFailed before the card is printed again, whereas NoneFound prints
// regardless. Unreachable settles nothing and stays unresolved, as printing then could produce the
// card twice.
Verdict AnswerVerdict(PrinterSays says, bool reprintFailed)
{
    switch (says) {
    case PrinterSays::Pending:
    case PrinterSays::Held:
    case PrinterSays::Processing:
    case PrinterSays::Stopped: return Verdict::Wait;
    case PrinterSays::AwaitingDocument: return Verdict::Withdraw;
    case PrinterSays::Completed: return Verdict::Done;
    case PrinterSays::Aborted:
    case PrinterSays::Canceled:
    case PrinterSays::NotKnown: return reprintFailed ? Verdict::Print : Verdict::Failed;
    case PrinterSays::NoneFound: return Verdict::Print;
    case PrinterSays::Unreachable: return Verdict::Unresolved;
    }
    return Verdict::Unresolved;
}

Journal::~Journal()
{
    // Closing the descriptor also releases the lock taken in Open.
    if (fd >= 0) close(fd);
}

/*
 * 'Journal::Open()' - The file is the run's only record of what it sent:
 * refused when another user could write it or another run holds it; a
 * line cut short at its end is cut off before this run appends.
 */
bool Journal::Open(const std::string &path_, const std::string &fingerprint, std::string &error)
{
    path = path_;
    // O_APPEND puts each write at the current end, also after the file was cut. O_NOFOLLOW refuses
    // a symbolic link as the last part of the path.
    fd = open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {
    };
    // The checks use the open descriptor, so they concern the very file that will be written, even
    // if the name is changed meanwhile.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = path + ": not a regular file";
        return false;
    }
    if (st.st_uid != geteuid()) {
        error = path + ": the journal belongs to another user";
        return false;
    }
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        error = path + ": others may write the journal (chmod 600 it)";
        return false;
    }
    // Taken before reading, so no other run can append between the read and the cutting of a torn
    // line. It does not wait: a second run fails at once.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        error = path + (errno == EWOULDBLOCK ? ": another run is using this journal"
                                             : std::string(": ") + std::strerror(errno));
        return false;
    }
    std::string text;
    char buffer[65536];
    ssize_t got;
    // Each read starts at the length collected so far and goes on until the end of the file gives
    // 0.
    while ((got = pread(fd, buffer, sizeof buffer, static_cast<off_t>(text.size()))) > 0)
        text.append(buffer, static_cast<std::size_t>(got));
    if (got < 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    JournalContents contents;
    if (!ParseJournal(text, contents, error)) {
        error = path + ": " + error;
        return false;
    }
    if (contents.complete == 0) {
        /* New, or only its first line begun: start it. */
        unsigned char random[8];
        if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
            error = std::string("getrandom: ") + std::strerror(errno);
            return false;
        }
        // Eight random bytes give 16 hex digits. They set this journal apart from another one with
        // the same fingerprint, and RunToken builds on them.
        nonce = Hex(random, sizeof random);
        // Removes a half-written header, which would otherwise run into the new one.
        if (ftruncate(fd, 0) != 0 || fchmod(fd, 0600) != 0) {
            error = path + ": " + std::strerror(errno);
            return false;
        }
        if (!Append(HeaderLine(fingerprint, nonce), error)) return false;
        /* The file's name, too, must outlive a crash. */
        std::string dir =
            path.find('/') == std::string::npos ? "." : path.substr(0, path.rfind('/'));
        // For a file directly under the root, such as "/j", the directory part is empty and stands
        // for "/". Failing to open or sync the directory does not stop the run.
        int dirFd = open(dir.empty() ? "/" : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dirFd >= 0) {
            fsync(dirFd);
            close(dirFd);
        }
        return true;
    }
    // Compared before anything is cut, so the journal of a different run is left unchanged.
    if (contents.fingerprint != fingerprint) {
        error = path + ": the journal is of another run (another design, data file or track "
                       "templates)";
        return false;
    }
    // Without the cut, the next line appended would join the torn one, and the result would be
    // refused as damaged at the next start.
    if (contents.torn && ftruncate(fd, static_cast<off_t>(contents.complete)) != 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    nonce = contents.nonce;
    rows = std::move(contents.rows);
    return true;
}

// Returns a copy made under the lock, so the caller can walk through it while other threads
// append. Later events do not appear in it.
std::map<std::size_t, RowRecord> Journal::Rows() const
{
    std::lock_guard<std::mutex> hold(lock);
    return rows;
}

/*
 * 'Journal::Append()' - One write of the whole line, then fdatasync: the
 * caller goes on only once the line is on disk.
 */
bool Journal::Append(const std::string &line, std::string &error)
{
    // Held through write, sync and the update of rows, so lines from several threads cannot mix
    // and the map follows the order of the file.
    std::lock_guard<std::mutex> hold(lock);
    if (fd < 0) {
        error = "the journal is not open";
        return false;
    }
    std::size_t done = 0;
    // A write may take only part of the line or be interrupted by a signal; the loop goes on from
    // where it stopped.
    while (done < line.size()) {
        ssize_t put = write(fd, line.data() + done, line.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            error = path + ": " + std::strerror(errno);
            return false;
        }
        done += static_cast<std::size_t>(put);
    }
    if (fdatasync(fd) != 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    // Events enter the map only after they are on disk, so memory never claims more than the file.
    // The newline is dropped because ApplyJournalLine expects the line as ParseJournal passes it;
    // every line given here must therefore end in one.
    if (line.compare(0, std::strlen(kMagic), kMagic) != 0) {
        std::string body = line.substr(0, line.size() - 1);
        ApplyJournalLine(body, rows);
    }
    return true;
}

// Marks the beginning of a run in the file. Its counts are not read back.
bool Journal::Start(std::size_t rowCount, std::size_t printers, std::string &error)
{
    return Append(UtcNow() + " start rows=" + std::to_string(rowCount) +
                      " printers=" + std::to_string(printers) + "\n",
                  error);
}

// Has to succeed before the job is requested from the printer: a row without any try counts as
// never printed, so a crash in between would otherwise lead to a second card.
bool Journal::Intent(std::size_t row, const std::string &printer, std::string &error)
{
    return Append(JournalLine("intent", row, printer, 0, std::nullopt), error);
}

// Gives the open try its number, after which an interrupted run can ask for the job by id instead
// of by name.
bool Journal::Job(std::size_t row, const std::string &printer, int job, std::string &error)
{
    return Append(JournalLine("job", row, printer, job, std::nullopt), error);
}

bool Journal::Sent(std::size_t row, const std::string &printer, int job, std::string &error)
{
    return Append(JournalLine("sent", row, printer, job, std::nullopt), error);
}

// Closes the try. A job of 0 is written as "-", for a try that never got a number.
bool Journal::End(std::size_t row, const std::string &printer, int job, EndState state,
                  std::string &error)
{
    return Append(JournalLine("end", row, printer, job, state), error);
}

// The same fingerprint and nonce give the same token, so a run resumed from its journal arrives at
// the token it had before.
std::string RunToken(const std::string &fingerprint, const std::string &nonce)
{
    std::string both = fingerprint + ":" + nonce;
    gchar *hex = g_compute_checksum_for_string(G_CHECKSUM_SHA256, both.data(),
                                               static_cast<gssize>(both.size()));
    // Keeps the first 8 of the 64 hex digits, that is 32 bits: short enough for a name, but not
    // proof against every coincidence. The copy is made before the checksum string is freed.
    std::string token = hex ? std::string(hex).substr(0, 8) : std::string("00000000");
    g_free(hex);
    return token;
}

} // namespace tovbatch
