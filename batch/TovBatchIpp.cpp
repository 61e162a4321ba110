/*
 * TovBatchIpp.cpp - one printer over IPP with libcups: its description, a
 * card's job, the job's state, the run's jobs by name, cancelling.
 */

#include "TovBatchIpp.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <strings.h>

namespace tovbatch
{

namespace
{

/* What Describe asks for. */
const char *const kPrinterAttrs[] = {
    "document-format-supported",
    "job-creation-attributes-supported",
    "printer-make-and-model",
    "printer-type",
    "sides-supported",
    "tovira-track1-format-default",
    "tovira-track2-format-default",
    "tovira-track3-format-default",
};

/* A job attribute of the app that carries a track's text. */
const char *const kAppTrackData[] = {"tovira-track1-data", "tovira-track2-data",
                                     "tovira-track3-data"};
// The four track tables run in parallel: index 0 to 2 stands for tracks 1 to 3, and NewCreateJob
// picks the pair that fits the printer's kind. Describe also tests kAppTrackData[0] to recognise
// the app.
const char *const kCupsTrackData[] = {"Track1Data", "Track2Data", "Track3Data"};
const char *const kAppTrackFormat[] = {"tovira-track1-format", "tovira-track2-format",
                                       "tovira-track3-format"};
const char *const kCupsTrackFormat[] = {"Track1", "Track2", "Track3"};

// Seconds on the steady clock, so setting the system time during a request neither shortens nor
// stretches the patience that KeepWaiting measures. Only differences between two calls mean
// anything.
double Now()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

/* 'StatusText()' - An answer's status as the printer worded it. */
std::string StatusText(ipp_t *response)
{
    // The text is built as a copy, so callers may delete the response afterwards, but they must
    // call this before they do.
    ipp_status_t status = ippGetStatusCode(response);
    std::string text = ippErrorString(status);
    ipp_attribute_t *message = ippFindAttribute(response, "status-message", IPP_TAG_TEXT);
    if (message && ippGetString(message, 0, nullptr))
        text += std::string(": ") + ippGetString(message, 0, nullptr);
    return text;
}

// The successful statuses come first in the enum, so one comparison covers them all, including
// those that say some attributes were ignored or substituted. A job accepted on such terms counts
// as created.
bool Succeeded(ipp_t *response)
{
    return ippGetStatusCode(response) <= IPP_STATUS_OK_EVENTS_COMPLETE;
}

/* 'PpdValue()' - The value of "*Keyword: value" at a line start, unquoted. */
std::optional<std::string> PpdValue(const std::string &ppd, const std::string &keyword)
{
    // The colon is part of the key, so looking for "cupsFilter" does not stop at a "*cupsFilter2:"
    // line.
    const std::string key = "*" + keyword + ":";
    for (std::size_t at = 0; at < ppd.size();) {
        std::size_t end = ppd.find('\n', at);
        // The last line may lack its newline; it then ends where the text ends.
        if (end == std::string::npos) end = ppd.size();
        // Only a match at the line start counts, and the first such line wins. As an example, a
        // line *Manufacturer: "TOVIRA" with a trailing carriage return yields TOVIRA: the leading
        // blank, the carriage return and the quotes go in that order.
        if (ppd.compare(at, key.size(), key) == 0) {
            std::string value = ppd.substr(at + key.size(), end - at - key.size());
            value.erase(0, value.find_first_not_of(" \t"));
            while (!value.empty() && (value.back() == '\r' || value.back() == ' '))
                value.pop_back();
            // Quotes are removed only as a pair, and the size test keeps a lone quote character
            // from counting as both ends.
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                value = value.substr(1, value.size() - 2);
            return value;
        }
        at = end + 1;
    }
    return std::nullopt;
}

} // namespace

/*
 * 'PpdIsTovira()' - A PPD of ours: TOVIRA's, printing through rastertotovira.
 */
bool PpdIsTovira(const std::string &ppd)
{
    std::optional<std::string> maker = PpdValue(ppd, "Manufacturer");
    std::optional<std::string> filter = PpdValue(ppd, "cupsFilter");
    // The second keyword is a fallback: when a cupsFilter line exists, cupsFilter2 is not looked
    // at, even if the first names another filter.
    if (!filter) filter = PpdValue(ppd, "cupsFilter2");
    // The maker must match exactly, while the filter is searched for within its value, because a
    // PPD filter line also holds the MIME type and a cost before the program name.
    return maker && *maker == "TOVIRA" && filter &&
           filter->find("rastertotovira") != std::string::npos;
}

// Entry t comes from the keyword DefaultTrack followed by t + 1, so entry 0 is DefaultTrack1. A
// missing keyword or a value that ParseTrackFormat refuses leaves the entry empty instead of
// failing the whole read.
std::array<std::optional<TrackFormat>, 3> PpdTrackDefaults(const std::string &ppd)
{
    std::array<std::optional<TrackFormat>, 3> formats;
    for (int t = 0; t < 3; ++t) {
        std::optional<std::string> value = PpdValue(ppd, "DefaultTrack" + std::to_string(t + 1));
        // Left uninitialised on purpose of use: it is read only after ParseTrackFormat has
        // returned true.
        TrackFormat format;
        if (value && ParseTrackFormat(*value, format))
            formats[static_cast<std::size_t>(t)] = format;
    }
    return formats;
}

// The state may be a plain integer from the printer's answer, cast to the enum by JobState or
// FindJobs, so values outside the list are possible and come back as "unknown". The strings are
// literals and need no freeing.
const char *JobStateName(ipp_jstate_t state)
{
    switch (state) {
    case IPP_JSTATE_PENDING: return "pending";
    case IPP_JSTATE_HELD: return "pending-held";
    case IPP_JSTATE_PROCESSING: return "processing";
    case IPP_JSTATE_STOPPED: return "processing-stopped";
    case IPP_JSTATE_CANCELED: return "canceled";
    case IPP_JSTATE_ABORTED: return "aborted";
    case IPP_JSTATE_COMPLETED: return "completed";
    }
    return "unknown";
}

/*
 * 'ShownUri()' - A URI as messages show it: any user name and password
 * before the host are left out.
 */
std::string ShownUri(const std::string &uri)
{
    std::size_t scheme = uri.find("://");
    if (scheme == std::string::npos) return uri;
    std::size_t host = scheme + 3;
    std::size_t path = uri.find('/', host);
    std::size_t at = uri.rfind('@', path == std::string::npos ? std::string::npos : path);
    // An '@' before the host part, or none, means there is nothing to leave out.
    if (at == std::string::npos || at < host) return uri;
    return uri.substr(0, host) + uri.substr(at + 1);
}

/*
 * 'NewCreateJob()' - A card's Create-Job: its name, sides, the job
 * options and the track texts the way this kind of printer takes them.
 */
ipp_t *NewCreateJob(const std::string &uri, PrinterKind kind, const JobTicket &ticket)
{
    // The operation attributes are added before the job attributes because IPP wants each group in
    // one piece and the operation group first. The caller owns the returned request and should end
    // it with WipeRequest when it carries track texts.
    ipp_t *request = ippNewRequest(IPP_OP_CREATE_JOB);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
    // The job is created under the ticket's user, while FindJobs asks with my-jobs under the user
    // given to IppPrinter. The two names must agree for a job to be found again by its name.
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 ticket.user.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr,
                 ticket.name.c_str());
    ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "sides", nullptr,
                 ticket.twoSided ? "two-sided-long-edge" : "one-sided");
    // Options are encoded one at a time so that the enum just added can be looked up by its name
    // and corrected before the next one follows.
    for (const auto &[name, value] : ticket.options) {
        cups_option_t option{const_cast<char *>(name.c_str()), const_cast<char *>(value.c_str())};
        cupsEncodeOptions2(request, 1, &option, IPP_TAG_JOB);
        /* libcups reads an enum's value as a number only: "high" became 0. */
        ipp_attribute_t *attr = ippFindAttribute(request, name.c_str(), IPP_TAG_ENUM);
        // Only a value with something other than digits is translated: for print-quality, "high"
        // is set to 5, while "5" was already read as a number and stays as it is.
        if (attr && !value.empty() && value.find_first_not_of("0123456789") != std::string::npos)
            ippSetInteger(request, &attr, 0, ippEnumValue(name.c_str(), value.c_str()));
    }
    for (int t = 0; t < 3; ++t) {
        const std::optional<TrackFormat> &format = ticket.trackFormats[static_cast<std::size_t>(t)];
        // A track without a format in the ticket adds no attribute, which leaves the choice to the
        // printer's own default.
        if (!format) continue;
        std::string value = TrackFormatName(*format);
        if (kind == PrinterKind::App) {
            // The app gets the format name in lower case, a CUPS queue gets it as TrackFormatName
            // spells it. The unsigned char parameter matters because tolower is undefined for
            // negative values.
            std::transform(value.begin(), value.end(), value.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, kAppTrackFormat[t], nullptr,
                         value.c_str());
        } else if (kind == PrinterKind::Cups) {
            ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, kCupsTrackFormat[t], nullptr,
                         value.c_str());
        }
    }
    // The ticket only points at the track texts, so they must live until this function returns.
    // Null means a card without tracks; a single empty optional skips just that track. For
    // PrinterKind::Other the texts are left out without an error, so the caller has to rule that
    // case out beforehand.
    if (ticket.tracks) {
        for (int t = 0; t < 3; ++t) {
            const std::optional<std::string> &text = (*ticket.tracks)[static_cast<std::size_t>(t)];
            if (!text) continue;
            /* Octets are the request's own copy, overwritten by WipeRequest;
             * text values go through libcups's shared string pool. */
            if (kind == PrinterKind::App)
                ippAddOctetString(request, IPP_TAG_JOB, kAppTrackData[t], text->data(),
                                  static_cast<int>(text->size()));
            else if (kind == PrinterKind::Cups)
                ippAddString(request, IPP_TAG_JOB, IPP_TAG_TEXT, kCupsTrackData[t], nullptr,
                             text->c_str());
        }
    }
    return request;
}

// Takes over the request: after this call the pointer is dead, so it comes after the exchange and
// replaces ippDelete. Null is accepted.
void WipeRequest(ipp_t *request)
{
    if (!request) return;
    for (ipp_attribute_t *attr = ippFirstAttribute(request); attr;
         attr = ippNextAttribute(request)) {
        // IPP_TAG_STRING is the tag for octet strings, the form NewCreateJob uses for the app's
        // track texts. Names, keywords and other text values are passed over.
        if (ippGetValueTag(attr) != IPP_TAG_STRING) continue;
        for (int i = 0; i < ippGetCount(attr); ++i) {
            int length = 0;
            // libcups hands out a const pointer to the attribute's own buffer; the cast allows
            // writing there. explicit_bzero is used because a plain memset just before the memory
            // is freed may be optimised away.
            void *data = const_cast<void *>(ippGetOctetString(attr, i, &length));
            if (data && length > 0) explicit_bzero(data, static_cast<std::size_t>(length));
        }
    }
    ippDelete(request);
}

// Nothing is sent or checked here: a bad URI shows up at the first Connect. The stop flag is only
// pointed to, so it must outlive this object.
IppPrinter::IppPrinter(std::string uri_, std::string user_, const std::atomic<bool> *stop_)
    : uri(std::move(uri_)), user(std::move(user_)), stop(stop_)
{
}

IppPrinter::~IppPrinter()
{
    Disconnect();
}

// May be called at any time, also twice. Setting http to null is what makes the next Connect open
// a new connection.
void IppPrinter::Disconnect()
{
    if (http) httpClose(http);
    http = nullptr;
}

/*
 * 'IppPrinter::KeepWaiting()' - libcups asks when the printer has been
 * silent a while: wait on, unless told to stop or out of patience.
 */
int IppPrinter::KeepWaiting(http_t *, void *self)
{
    const IppPrinter *printer = static_cast<const IppPrinter *>(self);
    // The stop flag comes first, so it ends even a wait with no time limit. Returning 0 makes
    // libcups give up, which the caller sees as a request without an answer.
    if (printer->stop && printer->stop->load()) return 0;
    // A patience of 0 switches the limit off. The time counts from the start of the request but is
    // looked at only when the line is silent, so a printer that keeps the data moving is not cut
    // off. With patience 60, the wait ends at the first question asked after 60 seconds.
    if (printer->patience > 0 && Now() - printer->started > printer->patience) return 0;
    return 1;
}

// The requests come through here first, so callers need not connect themselves. The parts of the
// URI are stored in the object, and resource is what later requests are posted to.
bool IppPrinter::Connect(std::string &error)
{
    if (http) return true;
    char schemeText[32], userText[256], hostText[1024], resourceText[1024];
    // Negative results are errors; those above HTTP_URI_STATUS_OK are mere remarks, such as an
    // unknown scheme. That is why the comparison is "less than" and why the scheme is tested
    // separately below.
    if (httpSeparateURI(HTTP_URI_CODING_ALL, uri.c_str(), schemeText, sizeof schemeText, userText,
                        sizeof userText, hostText, sizeof hostText, &port, resourceText,
                        sizeof resourceText) < HTTP_URI_STATUS_OK) {
        error = "not a printer URI";
        return false;
    }
    scheme = schemeText;
    host = hostText;
    resource = resourceText;
    if (scheme != "ipp" && scheme != "ipps") {
        error = "only ipp:// and ipps:// printers are taken";
        return false;
    }
    // With ipps the connection is encrypted from the start; with ipp it starts in the clear and is
    // upgraded only if the server asks for it.
    http_encryption_t encryption =
        scheme == "ipps" ? HTTP_ENCRYPTION_ALWAYS : HTTP_ENCRYPTION_IF_REQUESTED;
    // The 1 asks for blocking mode and 30000 is the limit for connecting, in milliseconds.
    // KeepWaiting is installed afterwards and governs only the traffic on the finished connection.
    http = httpConnect2(host.c_str(), port, nullptr, AF_UNSPEC, encryption, 1, 30000, nullptr);
    if (!http) {
        error = std::string("cannot connect: ") + cupsLastErrorString();
        return false;
    }
    /* Asked every second of silence, so that a stop is seen soon. */
    httpSetTimeout(http, 1.0, KeepWaiting, this);
    return true;
}

// The common start of every request except Create-Job, which NewCreateJob builds with the ticket's
// user. Callers append their operation attributes, and the request is theirs to delete.
ipp_t *IppPrinter::Request(ipp_op_t op) const
{
    ipp_t *request = ippNewRequest(op);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 user.c_str());
    return request;
}

/*
 * 'IppPrinter::Exchange()' - One request, its document and its answer.  A
 * failure without an answer closes the connection: the next request starts
 * a new one.
 */
ipp_t *IppPrinter::Exchange(ipp_t *request, const std::string *document, double patience_,
                            std::string &error)
{
    if (!Connect(error)) return nullptr;
    // Both must be set before the first byte is sent, since KeepWaiting may read them while
    // cupsSendRequest is still running. They belong to one request at a time, which is one reason
    // a connection cannot be shared between threads.
    patience = patience_;
    started = Now();
    /* A document goes chunked, as ipptool sends one: PAPPL's raster reader
     * stops short of a page sent with a Content-Length. */
    std::size_t length = document ? document->size() : 0;
    http_status_t status =
        cupsSendRequest(http, request, resource.c_str(), document ? CUPS_LENGTH_VARIABLE : 0);
    if (status == HTTP_STATUS_CONTINUE && document) {
        // The document goes out in pieces of at most 65,536 bytes: 150,000 bytes go as 65,536,
        // 65,536 and 18,928. Any status other than "continue" ends the loop early, since the
        // server then no longer wants the rest.
        for (std::size_t at = 0; at < length && status == HTTP_STATUS_CONTINUE;) {
            std::size_t piece = std::min<std::size_t>(length - at, 64 * 1024);
            status = cupsWriteRequestData(http, document->data() + at, piece);
            at += piece;
        }
    }
    ipp_t *response = nullptr;
    // If sending was broken off, no answer is read and the response stays null, so the case is
    // treated below like a lost connection.
    if (status == HTTP_STATUS_CONTINUE) response = cupsGetResponse(http, resource.c_str());
    if (!response) {
        // The reason is fetched before disconnecting, while it still describes this request.
        error = cupsLastErrorString();
        if (error.empty()) error = "no answer";
        // After a broken exchange, unsent or unread data could be taken for part of the next one,
        // so the connection is not reused.
        Disconnect();
    }
    return response;
}

/*
 * 'IppPrinter::Ask()' - A request without a document, deleted once sent;
 * the answer, or null with why (also for an error status when it must
 * succeed).
 */
ipp_t *IppPrinter::Ask(ipp_t *request, bool mustSucceed, std::string &error)
{
    // Sixty seconds is the limit for these short questions. Exchange leaves the request alone on
    // success and failure alike, so the one delete below covers both.
    ipp_t *response = Exchange(request, nullptr, 60, error);
    ippDelete(request);
    // With mustSucceed false, an error status is handed back as a normal answer; JobState needs
    // this to tell an unknown job from a failed question.
    if (response && mustSucceed && !Succeeded(response)) {
        error = StatusText(response);
        ippDelete(response);
        response = nullptr;
    }
    return response;
}

// The return value is false for a missing file too, so callers must look at none to tell that from
// a real failure. The content is appended to text, which should therefore be empty on entry.
bool IppPrinter::FetchText(const std::string &path, std::string &text, bool &none,
                           std::string &error)
{
    none = false;
    if (!Connect(error)) return false;
    // cupsGetFd can only write to a descriptor, so the file is received into memory under a
    // throwaway name and nothing is left on disk.
    int fd = memfd_create("tovira-batch-ppd", MFD_CLOEXEC);
    if (fd < 0) {
        error = std::string("memfd_create: ") + std::strerror(errno);
        return false;
    }
    patience = 60;
    started = Now();
    http_status_t status = cupsGetFd(http, path.c_str(), fd);
    bool ok = status == HTTP_STATUS_OK;
    // Writing left the offset at the end; without going back to 0 the first read would return
    // nothing.
    if (ok && lseek(fd, 0, SEEK_SET) == 0) {
        char buffer[16384];
        ssize_t got;
        while ((got = read(fd, buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<std::size_t>(got));
    }
    close(fd);
    if (!ok) {
        none = status == HTTP_STATUS_NOT_FOUND;
        error = path + ": " + httpStatus(status);
        // HTTP_STATUS_ERROR means the connection itself failed. After an ordinary HTTP refusal
        // such as "not found", the connection remains usable and is kept.
        if (status == HTTP_STATUS_ERROR) Disconnect();
    }
    return ok;
}

/*
 * 'IppPrinter::Describe()' - What the printer takes and who it is: the app
 * lists its track data attributes among the job creation attributes; a
 * CUPS queue answers with printer-type and serves its PPD.
 */
bool IppPrinter::Describe(PrinterInfo &info, std::string &error)
{
    // Starting from a fresh PrinterInfo means that whatever the printer does not mention keeps its
    // default, above all kind Other, and nothing remains from an earlier call.
    info = PrinterInfo{};
    ipp_t *request = Request(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(std::size(kPrinterAttrs)), nullptr, kPrinterAttrs);
    ipp_t *response = Ask(request, true, error);
    if (!response) return false;
    ipp_attribute_t *attr;
    if ((attr = ippFindAttribute(response, "printer-make-and-model", IPP_TAG_TEXT)))
        info.makeAndModel = ippGetString(attr, 0, nullptr);
    if ((attr = ippFindAttribute(response, "document-format-supported", IPP_TAG_MIMETYPE)))
        for (int i = 0; i < ippGetCount(attr); ++i)
            info.formats.push_back(ippGetString(attr, i, nullptr));
    // Only long-edge duplex counts, because that is the one two-sided value NewCreateJob sends.
    if ((attr = ippFindAttribute(response, "sides-supported", IPP_TAG_KEYWORD)))
        info.twoSided = ippContainsString(attr, "two-sided-long-edge");
    attr = ippFindAttribute(response, "job-creation-attributes-supported", IPP_TAG_KEYWORD);
    // The first track's attribute stands for all three. When it is listed, the printer is taken as
    // the app even if it also answers with printer-type.
    bool app = attr && ippContainsString(attr, kAppTrackData[0]);
    bool cups = ippFindAttribute(response, "printer-type", IPP_TAG_ENUM) != nullptr;
    if (app) {
        info.kind = PrinterKind::App;
        for (int t = 0; t < 3; ++t) {
            std::string name = "tovira-track" + std::to_string(t + 1) + "-format-default";
            attr = ippFindAttribute(response, name.c_str(), IPP_TAG_KEYWORD);
            TrackFormat format;
            if (attr && ParseTrackFormat(ippGetString(attr, 0, nullptr), format))
                info.trackDefaults[static_cast<std::size_t>(t)] = format;
        }
    }
    // Everything needed has been copied into info by now, so attr must not be used below this
    // point.
    ippDelete(response);
    // Only queues under /printers/ are looked up: for the resource "/printers/card" the PPD is
    // fetched from "/printers/card.ppd". With another path the kind stays Other.
    if (!app && cups && resource.rfind("/printers/", 0) == 0) {
        std::string ppd, why;
        bool none = false;
        // A missing PPD is an answer, any other failure is not: reporting the queue as Other after
        // a passing network error would wrongly deny it track data.
        if (!FetchText(resource + ".ppd", ppd, none, why) && !none) {
            error = "the queue's PPD: " + why;
            return false;
        }
        /* A raw queue has no PPD: it takes no track data. */
        if (!none && PpdIsTovira(ppd)) {
            info.kind = PrinterKind::Cups;
            info.trackDefaults = PpdTrackDefaults(ppd);
        }
    }
    return true;
}

// The caller has three kinds of failure to tell apart when 0 comes back: not answered, where a job
// may exist and must be looked for before trying again; answered and busy, where a later try makes
// sense; and answered but not busy, a plain refusal with its reason in error.
int IppPrinter::CreateJob(PrinterKind kind, const JobTicket &ticket, bool &answered, bool &busy,
                          std::string &error)
{
    answered = busy = false;
    ipp_t *request = NewCreateJob(uri, kind, ticket);
    ipp_t *response = Exchange(request, nullptr, 60, error);
    // The track texts are overwritten as soon as the exchange is over, whatever its outcome, so no
    // return path below can skip it.
    WipeRequest(request);
    if (!response) {
        /* The server may have refused at the HTTP level without making a job. */
        answered = false;
        return 0;
    }
    answered = true;
    int job = 0;
    ipp_status_t status = ippGetStatusCode(response);
    if (Succeeded(response)) {
        ipp_attribute_t *attr = ippFindAttribute(response, "job-id", IPP_TAG_INTEGER);
        job = attr ? ippGetInteger(attr, 0) : 0;
        // Success without a usable id is reported as unanswered, since the caller cannot follow or
        // cancel a job it has no number for.
        if (job <= 0) {
            /* A job may exist that the answer does not name. */
            answered = false;
            error = "the printer took the job but gave no job-id";
            job = 0;
        }
    } else {
        // These statuses describe the printer's present load rather than a fault in the job, so
        // the same ticket may be accepted later.
        busy = status == IPP_STATUS_ERROR_BUSY || status == IPP_STATUS_ERROR_TOO_MANY_JOBS ||
               status == IPP_STATUS_ERROR_SERVICE_UNAVAILABLE;
        error = StatusText(response);
    }
    ippDelete(response);
    return job;
}

// False covers both a refusal and a missing answer. In the second case the printer may still have
// received the whole document, so the job's state has to be asked before the card is sent again.
bool IppPrinter::SendDocument(int jobId, const JobTicket &ticket, const std::string &document,
                              std::string &error)
{
    ipp_t *request = Request(IPP_OP_SEND_DOCUMENT);
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", jobId);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "document-name", nullptr,
                 ticket.name.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
                 ticket.format.c_str());
    ippAddBoolean(request, IPP_TAG_OPERATION, "last-document", 1);
    /* A printer that streams raster answers once it has printed the card. */
    ipp_t *response = Exchange(request, &document, 0, error);
    ippDelete(request);
    if (!response) return false;
    bool ok = Succeeded(response);
    if (!ok) error = StatusText(response);
    ippDelete(response);
    return ok;
}

// True means the question was settled, not that the job exists: a job the printer does not know
// gives true with known false. Connection trouble, other error statuses and an answer without
// job-state give false.
bool IppPrinter::JobState(int jobId, JobAnswer &answer, std::string &error)
{
    answer = JobAnswer{};
    static const char *const wanted[] = {"job-state", "job-state-message", "job-state-reasons"};
    ipp_t *request = Request(IPP_OP_GET_JOB_ATTRIBUTES);
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", jobId);
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 3, nullptr,
                  wanted);
    ipp_t *response = Ask(request, false, error);
    if (!response) return false;
    bool ok = true;
    if (ippGetStatusCode(response) == IPP_STATUS_ERROR_NOT_FOUND) {
        answer.known = false;
    } else if (!Succeeded(response)) {
        error = StatusText(response);
        ok = false;
    } else {
        ipp_attribute_t *attr = ippFindAttribute(response, "job-state", IPP_TAG_ENUM);
        if (!attr) {
            error = "the printer's answer has no job-state";
            ok = false;
        } else {
            answer.known = true;
            answer.state = static_cast<ipp_jstate_t>(ippGetInteger(attr, 0));
            if ((attr = ippFindAttribute(response, "job-state-message", IPP_TAG_TEXT)))
                answer.message = ippGetString(attr, 0, nullptr);
            /* PAPPL says job-data-insufficient, CUPS job-incoming. */
            attr = ippFindAttribute(response, "job-state-reasons", IPP_TAG_KEYWORD);
            // Pending and held are the lowest job states, so the comparison selects just these
            // two. A pending job with reason job-incoming is awaiting its document; one already
            // processing is not, even if it still lists that reason.
            answer.awaitingDocument = attr && answer.state <= IPP_JSTATE_HELD &&
                                      (ippContainsString(attr, "job-data-insufficient") ||
                                       ippContainsString(attr, "job-incoming"));
        }
    }
    ippDelete(response);
    return ok;
}

// Finds a job whose id was never learned, for instance after CreateJob got no answer. The name
// must match exactly, and several jobs may carry it; an empty list with true means the printer
// answered and has none.
bool IppPrinter::FindJobs(const std::string &name, std::vector<std::pair<int, ipp_jstate_t>> &jobs,
                          std::string &error)
{
    jobs.clear();
    static const char *const wanted[] = {"job-id", "job-name", "job-state"};
    ipp_t *request = Request(IPP_OP_GET_JOBS);
    // Finished jobs are asked for as well, since the one looked for may have completed in the
    // meantime.
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "all");
    ippAddBoolean(request, IPP_TAG_OPERATION, "my-jobs", 1);
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 3, nullptr,
                  wanted);
    ipp_t *response = Ask(request, true, error);
    if (!response) return false;
    /* Each job is a group of its own; a nameless attribute separates them. */
    int id = 0, state = 0;
    std::string jobName;
    // Closes the job collected so far and starts over. The id test makes it harmless to call when
    // nothing was collected, as happens at the operation attributes or at two separators in a row.
    auto done = [&] {
        if (id > 0 && jobName == name) jobs.emplace_back(id, static_cast<ipp_jstate_t>(state));
        id = state = 0;
        jobName.clear();
    };
    for (ipp_attribute_t *attr = ippFirstAttribute(response); attr;
         attr = ippNextAttribute(response)) {
        if (ippGetGroupTag(attr) != IPP_TAG_JOB || !ippGetName(attr)) {
            done();
            continue;
        }
        // The three attributes may come in any order, so nothing is judged until the group ends.
        const char *attrName = ippGetName(attr);
        if (!strcmp(attrName, "job-id"))
            id = ippGetInteger(attr, 0);
        else if (!strcmp(attrName, "job-state"))
            state = ippGetInteger(attr, 0);
        else if (!strcmp(attrName, "job-name") && ippGetString(attr, 0, nullptr))
            jobName = ippGetString(attr, 0, nullptr);
    }
    // No separator follows the last job, so without this call it would be lost.
    done();
    ippDelete(response);
    // Pairs sort by their first member, the job id, and a printer numbers its jobs upwards.
    std::sort(jobs.begin(), jobs.end());
    return true;
}

bool IppPrinter::CancelJob(int jobId, std::string &error)
{
    ipp_t *request = Request(IPP_OP_CANCEL_JOB);
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", jobId);
    ipp_t *response = Ask(request, true, error);
    // Ask has already turned an error status into null, so a response here means the printer
    // accepted the cancelling. Deleting null is harmless.
    ippDelete(response);
    return response != nullptr;
}

} // namespace tovbatch
