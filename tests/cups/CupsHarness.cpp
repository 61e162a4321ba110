/*
 * CupsHarness.cpp - server directories, cupsfilter runs, a cupsd of the
 * test's own, and printer stream checks for the end-to-end tests.
 */

#include "CupsHarness.h"

#include "TovPicture.h"

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;

namespace tovcups
{

namespace
{

/* The system's CUPS programs: <serverbin> from cups-config's default. */
const char *const kSystemServerBin = "/usr/lib/cups";

/* The test backend: each job's stream into <dir>/job-<id>.prn; a "?hold"
 * device never reads its input and waits to be cancelled. */
const char *const kBackend = R"(#!/bin/sh
# tovtest backend: writes each job's printer stream to <dir>/job-<id>.prn.
if [ $# -eq 0 ]; then
    echo 'direct tovtest "Unknown" "TOVIRA test backend"'
    exit 0
fi
dir=${DEVICE_URI#tovtest:}
case "$dir" in
*'?hold')
    dir=${dir%\?hold}
    : >"$dir/job-$1.started"
    exec sleep 600
    ;;
esac
if [ $# -ge 6 ]; then cat "$6"; else cat; fi >"$dir/job-$1.tmp" || exit 1
mv "$dir/job-$1.tmp" "$dir/job-$1.prn"
)";

/*
 * 'WaitUntil()' - Polls a condition every 50 ms until it holds or the
 * deadline passes: the spooler works in processes of its own.
 */

template <typename Condition> bool WaitUntil(Condition condition, int seconds)
{
    // The steady clock is not moved by changes to the system time, so the limit holds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // The condition is tested before the deadline, so it is tried at least once even with 0
    // seconds, and once more after the last sleep.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

/*
 * 'FreePort()' - A TCP port of 127.0.0.1 that nothing listens on now.
 */

int FreePort()
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    // 0 stands for failure; Start() reports it as "no free port".
    if (s < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port; getsockname() then tells which one it took.
    a.sin_port = 0;
    socklen_t length = sizeof a;
    int port = 0;
    if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr *>(&a), &length) == 0)
        port = ntohs(a.sin_port);
    // The port must be released here, or cupsd could not bind it.
    close(s);
    return port;
}

/*
 * 'Accepts()' - Whether something accepts connections on 127.0.0.1:port.
 */

bool Accepts(int port)
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    // A local port without a listener refuses at once, so polling this is quick. Nothing is sent
    // on the connection.
    const bool good = connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    close(s);
    return good;
}

/*
 * 'Area dots()' - Calls visit(dot) for every dot of a design area, clipped
 * to the card; design pixel (x, y) is the dot at row x, column 647 - y.
 */

template <typename Visit> void ForArea(Area area, Visit visit)
{
    // Clipping keeps the index inside the plane. A span from -5 with width 10 becomes 0 to 4, and
    // an area wholly off the card visits nothing.
    const int x0 = std::max(area.x, 0), x1 = std::min(area.x + area.w, kCardRows);
    const int y0 = std::max(area.y, 0), y1 = std::min(area.y + area.h, kCardCols);
    // Design pixel (2, 60) is row 2, column 647 - 60 = 587, so its dot is 2 * 648 + 587 = 1883.
    for (int x = x0; x < x1; x++)
        for (int y = y0; y < y1; y++)
            visit(static_cast<std::size_t>(x) * kCardCols + (kCardCols - 1 - y));
}

// A negative margin shrinks the area: {10, 10, 20, 20} with -2 gives {12, 12, 16, 16}. Shrinking
// by more than half the size leaves a negative width or height, for which ForArea() visits
// nothing.
Area Grown(Area a, int margin)
{
    return {a.x - margin, a.y - margin, a.w + 2 * margin, a.h + 2 * margin};
}

} // namespace

std::string SamplePath(const std::string &name)
{
    return std::string(TOV_SAMPLES_DIR) + "/" + name;
}

std::string PpdPath(const std::string &fileName)
{
    return std::string(TOV_PPD_DIR) + "/" + fileName;
}

/*
 * 'MakeServerBin()' - The test's own server directory: links to the system's
 * filters and helper directories, a copy of the filter under test (CUPS
 * wants its filters owned by root and not writable by others), and the test
 * backend (mode 0700, so that the spooler runs it as root).
 */

std::string MakeServerBin(const std::string &dir)
{
    // CUPS runs filters as an unprivileged user when it is started by root, and that user must be
    // able to pass through this directory.
    fs::permissions(dir, fs::perms(0755));
    const fs::path bin = fs::path(dir) / "serverbin";
    fs::create_directories(bin / "filter");
    fs::create_directories(bin / "backend");
    // The filters are linked one by one, not as a directory, so that the filter under test can be
    // added beside them without touching the system's own directory.
    for (const auto &entry : fs::directory_iterator(fs::path(kSystemServerBin) / "filter"))
        fs::create_symlink(entry.path(), bin / "filter" / entry.path().filename());
    // Helper directories that this system does not have are left out, since a link to nothing
    // would be of no use.
    for (const char *sub : {"cgi-bin", "daemon", "driver", "monitor", "notifier"})
        if (fs::exists(fs::path(kSystemServerBin) / sub))
            fs::create_directory_symlink(fs::path(kSystemServerBin) / sub, bin / sub);
    const fs::path filter = bin / "filter" / "rastertotovira";
    fs::copy_file(TOV_FILTER_PATH, filter);
    fs::permissions(filter, fs::perms(0755));
    const fs::path backend = bin / "backend" / "tovtest";
    tovtest::writeFile(backend.string(), kBackend);
    fs::permissions(backend, fs::perms(0700));
    // Set explicitly, so that the umask of the test run has no say in what CUPS sees.
    for (const fs::path &d : {bin, bin / "filter", bin / "backend"})
        fs::permissions(d, fs::perms(0755));
    // Read by cupsfilter alone; CupsServer::Start() writes the same ServerBin into a configuration
    // of its own.
    tovtest::writeFile(dir + "/cupsfilter-files.conf", "ServerBin " + bin.string() + "\n");
    return bin.string();
}

/*
 * 'CupsFilter()' - cupsfilter with every filter of the PPD, down to the
 * printer's own format.
 */

tovtest::RunResult CupsFilter(const std::string &dir, const std::string &ppd,
                              const std::string &input, const Options &options)
{
    // The file after -c is the one MakeServerBin() writes, so that must have run for the same dir
    // first.
    std::vector<std::string> argv = {
        "/usr/sbin/cupsfilter", "-e", "-c", dir + "/cupsfilter-files.conf", "-p", ppd, "-m",
        "printer/foo"};
    for (const auto &[name, value] : options) {
        argv.push_back("-o");
        argv.push_back(name + "=" + value);
    }
    argv.push_back(input);
    tovtest::RunOptions run;
    run.env["HOME"] = dir;
    run.timeoutSeconds = 120;
    return tovtest::run(argv, run);
}

// The bytes are parsed from the member, as the parameter has been moved from. The parsed items
// hold offsets into mBytes, so it must not change afterwards.
PrinterStream::PrinterStream(std::string bytes) : mBytes(std::move(bytes))
{
    mStream = ParseStream(reinterpret_cast<const std::uint8_t *>(mBytes.data()), mBytes.size());
}

std::string PrinterStream::error() const
{
    return mStream.ok ? std::string()
                      : "byte offset " + std::to_string(mStream.errorOffset) + ": " + mStream.error;
}

// Whole commands in stream order, each from its first byte to its last. Panels are left out, so
// commands on either side of a panel are neighbours in this list.
std::vector<std::string> PrinterStream::Commands() const
{
    std::vector<std::string> commands;
    for (const StreamItem &item : mStream.items)
        if (item.kind == StreamKind::Command)
            commands.push_back(mBytes.substr(item.offset, item.size));
    return commands;
}

// The run must appear in order and without gaps: in A, B, C the run A, B is found but A, C is not.
bool PrinterStream::HasCommands(const std::vector<std::string> &run) const
{
    const std::vector<std::string> all = Commands();
    return std::search(all.begin(), all.end(), run.begin(), run.end()) != all.end();
}

// The pointer leads into this object's parsed stream, so it must not outlive the PrinterStream.
// Null means the card or side was not printed.
const StreamSide *PrinterStream::Side(int card, bool back) const
{
    for (const StreamSide &side : mStream.sides)
        if (side.card == card && side.back == back) return &side;
    return nullptr;
}

// The side holds indexes into the stream's items. A panel y of 32 levels and an o of 2 give "y32
// o"; a side without panels gives an empty text.
std::string PrinterStream::PanelList(const StreamSide &side) const
{
    std::string list;
    for (std::size_t index : side.panels) {
        const StreamItem &panel = mStream.items[index];
        if (!list.empty()) list += ' ';
        list += panel.letter;
        if (panel.levels != 2) list += std::to_string(panel.levels);
    }
    return list;
}

// Takes the first panel with this letter. With none it returns an empty plane, which the ink
// functions below recognise by its size.
std::vector<std::uint8_t> PrinterStream::Ink(const StreamSide &side, char letter) const
{
    for (std::size_t index : side.panels)
        if (mStream.items[index].letter == letter)
            return PanelInk(mStream.items[index],
                            reinterpret_cast<const std::uint8_t *>(mBytes.data()));
    return {};
}

double InkInside(const std::vector<std::uint8_t> &ink, Area area, int threshold, int margin)
{
    // A missing plane counts as no ink, so a check for full ink fails on it instead of reading out
    // of bounds.
    if (ink.size() != kPlaneSize) return 0;
    std::size_t dots = 0, inked = 0;
    // The negated margin shrinks the area, which keeps dots blurred at its edge out of the count.
    ForArea(Grown(area, -margin), [&](std::size_t d) {
        dots++;
        inked += ink[d] >= threshold;
    });
    // An area with no dots left gives 0 rather than a division by zero.
    return dots ? static_cast<double>(inked) / static_cast<double>(dots) : 0;
}

double InkOutside(const std::vector<std::uint8_t> &ink, Area area, int threshold, int margin)
{
    if (ink.size() != kPlaneSize) return 0;
    std::size_t inked = 0, inside = 0, insideInked = 0;
    // Counts the whole plane first; the area's share is taken off at the end. With 100 inked dots
    // of which 90 are inside, 10 remain for the outside.
    for (std::uint8_t v : ink)
        inked += v >= threshold;
    ForArea(Grown(area, margin), [&](std::size_t d) {
        inside++;
        insideInked += ink[d] >= threshold;
    });
    // The area must leave at least one dot of the plane outside, as their number is the divisor.
    // The subtraction cannot go below zero, since the inked dots inside are part of the total.
    return static_cast<double>(inked - insideInked) / static_cast<double>(kPlaneSize - inside);
}

double MeanInk(const std::vector<std::uint8_t> &ink, Area area, int margin)
{
    // A real average lies between 0 and 255, so -1 marks a missing plane. It also passes a "less
    // than" check, so callers must first make sure that the plane exists.
    if (ink.size() != kPlaneSize) return -1;
    double sum = 0;
    std::size_t dots = 0;
    ForArea(Grown(area, -margin), [&](std::size_t d) {
        dots++;
        sum += ink[d];
    });
    return dots ? sum / static_cast<double>(dots) : -1;
}

// Only the directory exists after this; no server runs until Start() succeeds.
CupsServer::CupsServer() : mDir(tovtest::tempDir()) {}

/*
 * '~CupsServer()' - Stops cupsd (SIGTERM, then SIGKILL) and removes its files.
 */

CupsServer::~CupsServer()
{
    // The guard matters: kill() with 0 signals the test's own process group, and with -1, which a
    // failed fork leaves here, every process it may signal.
    if (mPid > 0) {
        kill(mPid, SIGTERM);
        int status = 0;
        // waitpid() both notices the end and collects the child, so no zombie stays behind. cupsd
        // gets 20 seconds to stop its jobs.
        if (!WaitUntil([&] { return waitpid(mPid, &status, WNOHANG) == mPid; }, 20)) {
            kill(mPid, SIGKILL);
            // This wait may block, because SIGKILL cannot be caught or ignored.
            waitpid(mPid, &status, 0);
        }
    }
    /* TOVTEST_KEEP set: the directory stays for a look at the logs. */
    if (std::getenv("TOVTEST_KEEP")) return;
    // The error_code form does not throw, which a destructor must not do.
    std::error_code ignored;
    fs::remove_all(mDir, ignored);
}

/*
 * 'Start()' - Writes cups-files.conf and cupsd.conf for the test's
 * directory and a free port, starts "cupsd -f" and waits for its socket.
 */

bool CupsServer::Start(std::string &why)
{
    // Must come first: it opens up mDir, and its result goes into the configuration below.
    const std::string bin = MakeServerBin(mDir);
    for (const char *sub : {"conf", "log", "spool/tmp", "cache", "state", "out"})
        fs::create_directories(mDir + "/" + sub);
    fs::permissions(mDir + "/out", fs::perms(0755));
    mPort = FreePort();
    if (mPort == 0) {
        why = "no free port";
        return false;
    }
    // Every path is placed under mDir, so this server shares no queue, spool or log with the
    // system's.
    tovtest::writeFile(
        mDir + "/conf/cups-files.conf",
        "ServerRoot " + mDir + "/conf\n" + "RequestRoot " + mDir + "/spool\n" + "TempDir " + mDir +
            "/spool/tmp\n" + "CacheDir " + mDir + "/cache\n" + "StateDir " + mDir + "/state\n" +
            "ServerBin " + bin + "\n" + "AccessLog " + mDir + "/log/access_log\n" + "ErrorLog " +
            mDir + "/log/error_log\n" + "PageLog " + mDir + "/log/page_log\n" + "FileDevice Yes\n");
    // JobLog() and WaitJob() read the jobs' lines in error_log, so the log level must stay high
    // enough to show them, and MaxLogSize 0 stops rotation from moving them away. The open policy
    // lets lpadmin and lp work without a password; the server listens on the loopback address
    // alone.
    tovtest::writeFile(mDir + "/conf/cupsd.conf", "Listen 127.0.0.1:" + std::to_string(mPort) +
                                                      "\n"
                                                      "LogLevel debug\n"
                                                      "MaxLogSize 0\n"
                                                      "WebInterface No\n"
                                                      "Browsing Off\n"
                                                      "DefaultAuthType None\n"
                                                      "<Location />\n"
                                                      "  Order allow,deny\n"
                                                      "  Allow all\n"
                                                      "</Location>\n"
                                                      "<Policy default>\n"
                                                      "  <Limit All>\n"
                                                      "    Order deny,allow\n"
                                                      "  </Limit>\n"
                                                      "</Policy>\n");
    const std::string conf = mDir + "/conf/cupsd.conf";
    const std::string files = mDir + "/conf/cups-files.conf";
    // Catches what cupsd prints before its error log is open, for the message on failure.
    const std::string console = mDir + "/log/cupsd.out";
    /* A copy of cupsd runs outside the system's AppArmor profile for
     * /usr/sbin/cupsd, which would not let it run filters from this directory. */
    const std::string cupsd = mDir + "/cupsd";
    fs::copy_file("/usr/sbin/cupsd", cupsd);
    fs::permissions(cupsd, fs::perms(0755));
    mPid = fork();
    if (mPid < 0) {
        why = "fork failed";
        return false;
    }
    // In the child. The paths were built before the fork, so little is left to do here before the
    // exec.
    if (mPid == 0) {
        const int fd = open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        // With -f cupsd stays in the foreground and keeps this process id, so mPid is the server
        // itself for kill() and waitpid().
        execl(cupsd.c_str(), "cupsd", "-f", "-c", conf.c_str(), "-s", files.c_str(),
              static_cast<char *>(nullptr));
        // Reached only if the exec fails. _exit() skips the exit handlers and buffers copied from
        // the test program, which would otherwise run twice.
        _exit(127);
    }
    // A cupsd that dies ends the wait early instead of using up the 30 seconds. The second
    // Running() then tells that case from success.
    if (!WaitUntil([&] { return Accepts(mPort) || !Running(); }, 30) || !Running()) {
        why = "cupsd did not come up: " + tovtest::readFile(console) +
              tovtest::readFile(mDir + "/log/error_log");
        return false;
    }
    return true;
}

// waitpid() gives 0 only while the child runs. When it has just ended the call returns its id and
// collects it, and later calls return -1; both count as not running.
bool CupsServer::Running() const
{
    if (mPid <= 0) return false;
    int status = 0;
    return waitpid(mPid, &status, WNOHANG) == 0;
}

tovtest::RunResult CupsServer::Client(const std::vector<std::string> &argv) const
{
    tovtest::RunOptions run;
    // Sends lp and lpadmin to this server instead of the system's.
    run.env["CUPS_SERVER"] = "127.0.0.1:" + std::to_string(mPort);
    // Keeps the user's own CUPS settings, such as saved default options, out of the test.
    run.env["HOME"] = mDir;
    // Submit() looks for the English text of lp's answer, so the language must be fixed.
    run.env["LANG"] = "C";
    run.timeoutSeconds = 60;
    return tovtest::run(argv, run);
}

bool CupsServer::AddQueue(const std::string &name, const std::string &ppd, bool held,
                          std::string &why)
{
    // The backend finds its output directory in this address. With "?hold" it reads no input,
    // leaves a .started file and sleeps until cancelled.
    const std::string uri = "tovtest:" + mDir + "/out" + (held ? "?hold" : "");
    // After -p, -E enables the queue and lets it accept jobs; before it, the same option would ask
    // for encryption.
    const auto r = Client({"/usr/sbin/lpadmin", "-p", name, "-E", "-v", uri, "-P", ppd});
    why = r.err;
    return r.exitCode == 0;
}

int CupsServer::Submit(const std::string &queue, const std::string &file, const Options &options,
                       std::string &why, int copies)
{
    std::vector<std::string> argv = {"/usr/bin/lp", "-d", queue, "-n", std::to_string(copies)};
    for (const auto &[name, value] : options) {
        argv.push_back("-o");
        argv.push_back(name + "=" + value);
    }
    argv.push_back(file);
    const auto r = Client(argv);
    why = r.out + r.err;
    // From "request id is card-12 (1 file(s))" atoi() reads 12 and stops at the space. 0 is
    // returned on failure, and why then holds what lp printed.
    const std::string prefix = "request id is " + queue + "-";
    const auto at = r.out.find(prefix);
    if (r.exitCode != 0 || at == std::string::npos) return 0;
    return std::atoi(r.out.c_str() + at + prefix.size());
}

std::vector<std::string> CupsServer::JobLog(int job) const
{
    // The closing bracket is part of the tag, so job 1 does not pick up the lines of job 12.
    const std::string tag = "[Job " + std::to_string(job) + "] ";
    std::vector<std::string> out;
    for (const std::string &line : tovtest::lines(tovtest::readFile(mDir + "/log/error_log")))
        if (line.find(tag) != std::string::npos) out.push_back(line);
    return out;
}

std::string CupsServer::WaitJob(int job, int seconds) const
{
    std::string state;
    WaitUntil(
        [&] {
            // The log is read afresh on each poll. The loop goes on to the last line, so if
            // several lines name a state, the latest one counts.
            for (const std::string &line : JobLog(job)) {
                if (line.find("] Job completed.") != std::string::npos)
                    state = "completed";
                else if (line.find("] Canceled by") != std::string::npos)
                    state = "canceled";
                else if (line.find("] Job aborted") != std::string::npos)
                    state = "aborted";
                else if (line.find("] Job stopped") != std::string::npos)
                    state = "stopped";
            }
            return !state.empty();
        },
        seconds);
    // Still empty if the time ran out before the job reached one of these states.
    return state;
}

// Searches this job's lines alone, so the same text logged for another job does not end the wait.
bool CupsServer::WaitJobLog(int job, const std::string &text, int seconds) const
{
    return WaitUntil(
        [&] {
            for (const std::string &line : JobLog(job))
                if (line.find(text) != std::string::npos) return true;
            return false;
        },
        seconds);
}

bool CupsServer::WaitBackendStarted(int job, int seconds) const
{
    // Only the backend of a held queue writes this file; for a job on another queue the wait runs
    // to its limit and gives false.
    const std::string marker = mDir + "/out/job-" + std::to_string(job) + ".started";
    return WaitUntil([&] { return fs::exists(marker); }, seconds);
}

std::string CupsServer::Output(int job) const
{
    // The backend writes to a .tmp file and renames it when done, so a .prn file is complete as
    // soon as it exists. A held job does not produce one.
    return tovtest::readFile(mDir + "/out/job-" + std::to_string(job) + ".prn");
}

} // namespace tovcups
