/*
 * BatchBench.cpp - how fast tovira-batch prepares cards, and how little it
 * holds while it does.
 *
 *   tovbatch_bench [--rows N] [--memory A,B] [--samples DIR]
 *   tovbatch_bench --whole N     (one run alone; the memory figures' children)
 *
 * "prepare": the sample design rendered for N rows on one processor, each
 * card encoded as PWG raster, its Create-Job and Send-Document requests
 * (document included) written to a sink: cards a second.
 *
 * "run": the whole print command (check, journal with its fdatasync a
 * line, one worker) against a printer inside this process that answers
 * every request at once, for A and for B rows, each in a child process:
 * cards a second and the child's peak resident memory.
 */

#include "TovBatch.h"
#include "TovBatchDocument.h"
#include "TovBatchIpp.h"

#include <cups/cups.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace tovbatch;

namespace
{

double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

/* 'Table()' - N rows of the sample table, in a folder of their own with the
 * sample's photos beside them; returns the CSV's path. */
std::string Table(const std::string &samples, const std::string &dir, std::size_t rows)
{
    std::ifstream in(samples + "/people.csv");
    std::string header, line, record;
    std::getline(in, header);
    std::vector<std::string> people;
    /* A record may span lines (a quoted address): keep quotes balanced. */
    while (std::getline(in, line)) {
        record += (record.empty() ? "" : "\n") + line;
        if (std::count(record.begin(), record.end(), '"') % 2 == 0) {
            people.push_back(record.substr(record.find(',')));
            record.clear();
        }
    }
    fs::create_directories(dir);
    fs::copy(samples + "/photos", dir + "/photos",
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    std::string path = dir + "/people-" + std::to_string(rows) + ".csv";
    std::ofstream out(path);
    out << header << "\n";
    for (std::size_t i = 0; i < rows; ++i)
        out << 2000000 + i << people[i % people.size()] << "\n";
    return path;
}

RunInputs Inputs(const std::string &samples, const std::string &data)
{
    RunInputs inputs;
    inputs.front = samples + "/front.svg";
    inputs.back = samples + "/back.svg";
    inputs.data = data;
    inputs.trackTemplates = {{1, "{{holder}}"}, {2, "{{number}}"}};
    return inputs;
}

ssize_t Sink(void *ctx, ipp_uchar_t *, size_t length)
{
    *static_cast<std::size_t *>(ctx) += length;
    return static_cast<ssize_t>(length);
}

/* 'Prepare()' - Render, encode and write the requests for every row. */
int Prepare(const std::string &samples, const std::string &dir, std::size_t rows)
{
    CardSource source;
    std::vector<Problem> problems;
    if (!source.Open(Inputs(samples, Table(samples, dir, rows)), problems)) {
        std::fprintf(stderr, "cannot open the sample run\n");
        return 1;
    }
    std::string error;
    source.Rewind(error);
    std::size_t bytes = 0, cards = 0;
    double start = Now();
    Row row;
    while (source.NextRow(row, error)) {
        Card card;
        std::string document;
        if (!source.MakeCard(row, card, error) || !EncodeCard(card, kPwgRaster, document, error)) {
            std::fprintf(stderr, "row %zu: %s\n", row.number, error.c_str());
            return 1;
        }
        JobTicket ticket;
        ticket.name = "card " + std::to_string(row.number) + " of run 00000000";
        ticket.user = "bench";
        ticket.format = kPwgRaster;
        ticket.twoSided = true;
        ticket.tracks = &card.tracks;
        ipp_t *create = NewCreateJob("ipp://localhost/ipp/print/p", PrinterKind::App, ticket);
        ippWriteIO(&bytes, Sink, 1, nullptr, create);
        WipeRequest(create);
        card.Wipe();
        ipp_t *send = ippNewRequest(IPP_OP_SEND_DOCUMENT);
        ippAddInteger(send, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", 1);
        ippAddString(send, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
                     kPwgRaster);
        ippWriteIO(&bytes, Sink, 1, nullptr, send);
        ippDelete(send);
        bytes += document.size();
        ++cards;
    }
    double seconds = Now() - start;
    std::printf("prepare: %zu two-sided cards in %.2f s on one processor: %.1f cards/s "
                "(%.0f KiB of requests a card)\n",
                cards, seconds, cards / seconds, bytes / 1024.0 / cards);
    return 0;
}

/* ---- A printer that answers at once ---- */

std::atomic<int> gJobs{0};

void Answer(http_t *http)
{
    while (httpWait(http, 30000)) {
        char uri[1024];
        http_state_t state = httpReadRequest(http, uri, sizeof uri);
        if (state == HTTP_STATE_WAITING) continue;
        if (state == HTTP_STATE_ERROR || state == HTTP_STATE_UNKNOWN_METHOD) return;
        http_status_t status;
        while ((status = httpUpdate(http)) == HTTP_STATUS_CONTINUE) {
        }
        if (status != HTTP_STATUS_OK || state != HTTP_STATE_POST) return;
        if (httpGetExpect(http) == HTTP_STATUS_CONTINUE)
            httpWriteResponse(http, HTTP_STATUS_CONTINUE);
        ipp_t *request = ippNew();
        ipp_state_t read;
        while ((read = ippRead(http, request)) != IPP_STATE_DATA)
            if (read == IPP_STATE_ERROR) {
                ippDelete(request);
                return;
            }
        char buffer[65536];
        while (httpRead2(http, buffer, sizeof buffer) > 0) {
        }
        ipp_t *response = ippNewResponse(request);
        switch (ippGetOperation(request)) {
        case IPP_OP_GET_PRINTER_ATTRIBUTES: {
            static const char *const formats[] = {"image/pwg-raster", "image/png"};
            static const char *const sides[] = {"one-sided", "two-sided-long-edge"};
            static const char *const creation[] = {"tovira-track1-data", "tovira-track2-data"};
            ippAddStrings(response, IPP_TAG_PRINTER, IPP_TAG_MIMETYPE, "document-format-supported",
                          2, nullptr, formats);
            ippAddStrings(response, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "sides-supported", 2, nullptr,
                          sides);
            ippAddStrings(response, IPP_TAG_PRINTER, IPP_TAG_KEYWORD,
                          "job-creation-attributes-supported", 2, nullptr, creation);
            break;
        }
        case IPP_OP_CREATE_JOB:
            ippAddInteger(response, IPP_TAG_JOB, IPP_TAG_INTEGER, "job-id", ++gJobs);
            ippAddInteger(response, IPP_TAG_JOB, IPP_TAG_ENUM, "job-state", IPP_JSTATE_PENDING);
            break;
        case IPP_OP_GET_JOB_ATTRIBUTES:
            ippAddInteger(response, IPP_TAG_JOB, IPP_TAG_ENUM, "job-state", IPP_JSTATE_COMPLETED);
            break;
        default: break;
        }
        WipeRequest(request);
        httpClearFields(http);
        httpSetField(http, HTTP_FIELD_CONTENT_TYPE, "application/ipp");
        httpSetLength(http, ippLength(response));
        httpWriteResponse(http, HTTP_STATUS_OK);
        ippWrite(http, response);
        httpFlushWrite(http);
        ippDelete(response);
    }
}

/* 'Listen()' - The printer on a free loopback port; returns the port. */
int Listen()
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(s, 16) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr *>(&a), &length) != 0)
        return 0;
    std::thread([s] {
        for (;;) {
            http_t *http = httpAcceptConnection(s, 1);
            if (!http) continue;
            std::thread([http] {
                Answer(http);
                httpClose(http);
            }).detach();
        }
    }).detach();
    return ntohs(a.sin_port);
}

/* 'Whole()' - The print command itself for rows rows. */
int Whole(const std::string &samples, const std::string &dir, std::size_t rows)
{
    std::string data = Table(samples, dir, rows);
    int port = Listen();
    if (!port) return 1;
    CommandLine line;
    line.command = "print";
    line.inputs = Inputs(samples, data);
    line.printers = {"ipp://127.0.0.1:" + std::to_string(port) + "/ipp/print/fast"};
    line.journal = dir + "/journal-" + std::to_string(rows);
    fs::remove(line.journal);
    double start = Now();
    int status = CommandPrint(line);
    double seconds = Now() - start;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("run: %zu rows, status %d, %.2f s, %.1f cards/s, peak RSS %ld KiB\n", rows, status,
                seconds, rows / seconds, usage.ru_maxrss);
    std::fflush(stdout);
    return status;
}

} // namespace

int main(int argc, char **argv)
{
    std::string samples = TOVBATCH_SAMPLES;
    std::size_t rows = 100;
    std::vector<std::size_t> memory = {100, 10000};
    std::size_t whole = 0; /* --whole N: the run of N rows alone (the memory children) */
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string name = argv[i];
        if (name == "--rows")
            rows = std::strtoul(argv[i + 1], nullptr, 10);
        else if (name == "--samples")
            samples = argv[i + 1];
        else if (name == "--whole")
            whole = std::strtoul(argv[i + 1], nullptr, 10);
        else if (name == "--memory") {
            memory.clear();
            for (char *p = argv[i + 1]; *p;) {
                memory.push_back(std::strtoul(p, &p, 10));
                if (*p == ',') ++p;
            }
        }
    }
    /* One processor, as the figure is given for. */
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    sched_setaffinity(0, sizeof one, &one);

    std::string dir = fs::temp_directory_path() / ("tovbatch-bench-" + std::to_string(getpid()));
    if (whole) {
        int result = Whole(samples, dir, whole);
        fs::remove_all(dir);
        return result == 0 ? 0 : 1;
    }
    int status = Prepare(samples, dir + "/prepare", rows);
    for (std::size_t n : memory) {
        /* A process of its own, so that its peak memory is the run's alone. */
        std::fflush(stdout);
        pid_t child = fork();
        if (child == 0) {
            std::freopen("/dev/null", "w", stderr);
            std::string count = std::to_string(n);
            execl("/proc/self/exe", argv[0], "--whole", count.c_str(), "--samples", samples.c_str(),
                  static_cast<char *>(nullptr));
            _exit(127);
        }
        int childStatus = 0;
        waitpid(child, &childStatus, 0);
        if (!WIFEXITED(childStatus) || WEXITSTATUS(childStatus) != 0) status = 1;
    }
    fs::remove_all(dir);
    return status;
}
