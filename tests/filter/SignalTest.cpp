/*
 * SignalTest.cpp - SIGTERM at each stage of a job: before the first side it
 * ends the filter (default action); while a side or a card action is sent
 * the block or command in hand is finished, nothing more is sent but the
 * filler and the job ends with its status; between sides it is ignored.
 */

#include "FilterRun.h"
#include "TovStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

using namespace tovtest;

namespace
{

/* How the child's standard streams are set up. */
struct ChildSetup {
    std::string options = "Coercivity=blank"; /* fifth argument */
    std::string rasterPath;                   /* sixth argument; stdin when empty */
    bool fullOutputPipe = false;              /* the stdout pipe is full before the start */
};

/* The filter as a child whose standard streams the test drives by hand. */
class FilterProcess
{
  public:
    explicit FilterProcess(const std::string &ppd, const ChildSetup &setup = {})
    {
        int in[2], out[2], err[2];
        if (pipe(in) || pipe(out) || pipe(err)) abort();
        /* A known pipe size: the filter cannot run further ahead than this. */
        fcntl(out[1], F_SETPIPE_SZ, 65536);
        outCapacity_ = std::size_t(std::max(0, fcntl(out[1], F_GETPIPE_SZ)));
        if (setup.fullOutputPipe) junk_ = fillPipe(out[1]);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            dup2(err[1], 2);
            for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
                close(fd);
            setenv("PPD", ppd.c_str(), 1);
            signal(SIGTERM, SIG_DFL);
            const std::string path = filterPath();
            if (setup.rasterPath.empty())
                execl(path.c_str(), "rastertotovira", "1", "u", "t", "1", setup.options.c_str(),
                      static_cast<char *>(nullptr));
            else
                execl(path.c_str(), "rastertotovira", "1", "u", "t", "1", setup.options.c_str(),
                      setup.rasterPath.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        close(err[1]);
        in_ = in[1];
        out_ = out[0];
        err_ = err[0];
        signal(SIGPIPE, SIG_IGN);
    }

    ~FilterProcess()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        for (int fd : {in_, out_, err_})
            if (fd >= 0) close(fd);
    }

    /* Feeds raster bytes to the filter's standard input. */
    void feed(const std::string &bytes)
    {
        std::size_t done = 0;
        while (done < bytes.size()) {
            pollfd p[2] = {{in_, POLLOUT, 0}, {out_, POLLIN, 0}};
            poll(p, drainOutput_ ? 2 : 1, 1000);
            if (p[0].revents & POLLOUT) {
                ssize_t n = write(in_, bytes.data() + done, bytes.size() - done);
                if (n <= 0) return;
                done += std::size_t(n);
            }
            if (drainOutput_ && (p[1].revents & POLLIN)) readSome(out_, out);
        }
    }

    void closeInput()
    {
        close(in_);
        in_ = -1;
    }

    /* Whether the filter's standard output is read while waiting. */
    void drainOutput(bool on) { drainOutput_ = on; }

    /* Reads the log until it holds the line; false after 30 s. */
    bool waitForLine(const std::string &line)
    {
        time_t end = time(nullptr) + 30;
        while (err.find(line + "\n") == std::string::npos) {
            if (time(nullptr) > end) return false;
            pollfd p[2] = {{err_, POLLIN, 0}, {out_, POLLIN, 0}};
            poll(p, drainOutput_ ? 2 : 1, 200);
            if ((p[0].revents & (POLLIN | POLLHUP)) && !readSome(err_, err))
                return err.find(line + "\n") != std::string::npos;
            if (drainOutput_ && (p[1].revents & POLLIN)) readSome(out_, out);
        }
        return true;
    }

    /*
     * Reads standard output until exactly `total` bytes are in, the log all
     * along; false when the output ends first or after 30 s.
     */
    bool readOutputTo(std::size_t total)
    {
        time_t end = time(nullptr) + 30;
        while (out.size() < total) {
            if (time(nullptr) > end) return false;
            pollfd p[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
            poll(p, 2, 200);
            if ((p[0].revents & (POLLIN | POLLHUP)) && !readSome(out_, out, total - out.size()))
                return false;
            if (p[1].revents & POLLIN) readSome(err_, err);
        }
        return true;
    }

    /*
     * Waits, reading the log, until the filter sleeps: with its output left
     * unread, in a write to the full pipe.  False after 30 s or when it ended.
     */
    bool waitBlocked()
    {
        const std::string statPath = "/proc/" + std::to_string(pid_) + "/stat";
        time_t end = time(nullptr) + 30;
        while (time(nullptr) <= end) {
            std::ifstream stat(statPath);
            std::string text((std::istreambuf_iterator<char>(stat)),
                             std::istreambuf_iterator<char>());
            const std::size_t paren = text.rfind(')');
            if (paren == std::string::npos || paren + 2 >= text.size()) return false;
            const char state = text[paren + 2];
            if (state == 'Z') return false;
            if (state == 'S') return true;
            pollfd p = {err_, POLLIN, 0};
            if (poll(&p, 1, 5) > 0) readSome(err_, err);
        }
        return false;
    }

    void signalTerm() { kill(pid_, SIGTERM); }

    /* Waits, reading the log, until no SIGTERM is pending for the filter; false after 30 s. */
    bool waitDelivered()
    {
        const std::string statusPath = "/proc/" + std::to_string(pid_) + "/status";
        time_t end = time(nullptr) + 30;
        while (time(nullptr) <= end) {
            std::ifstream status(statusPath);
            std::string line;
            unsigned long long pending = 0;
            bool seen = false;
            while (std::getline(status, line))
                if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0) {
                    pending |= std::stoull(line.substr(7), nullptr, 16);
                    seen = true;
                }
            if (!seen) return false;
            if (!(pending & (1ull << (SIGTERM - 1)))) return true;
            pollfd p = {err_, POLLIN, 0};
            if (poll(&p, 1, 5) > 0) readSome(err_, err);
        }
        return false;
    }

    /* Reads everything that is left, `chunk` bytes a read, and reaps the child. */
    int finish(int *termSignal, std::size_t chunk = 65536)
    {
        if (in_ >= 0) closeInput();
        while (readSome(out_, out, chunk) || readSome(err_, err))
            ;
        while (readSome(err_, err))
            ;
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        out.erase(0, std::min(junk_, out.size()));
        *termSignal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    /* Bytes the output pipe holds when nobody reads it. */
    std::size_t outputCapacity() const { return outCapacity_; }

    std::string out, err;

  private:
    static bool readSome(int fd, std::string &to, std::size_t most = 65536)
    {
        char buf[65536];
        ssize_t n = read(fd, buf, std::min(most, sizeof buf));
        if (n > 0) to.append(buf, std::size_t(n));
        return n > 0;
    }

    /* Fills a pipe by its write end with bytes that are not the filter's; their count. */
    static std::size_t fillPipe(int fd)
    {
        const int flags = fcntl(fd, F_GETFL);
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);
        const std::string junk(4096, 'J');
        std::size_t n = 0;
        for (int i = 0; i < 1024; i++) {
            ssize_t w = write(fd, junk.data(), junk.size());
            if (w <= 0) break;
            n += std::size_t(w);
        }
        fcntl(fd, F_SETFL, flags);
        return n;
    }

    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
    bool drainOutput_ = true;
    std::size_t junk_ = 0;
    std::size_t outCapacity_ = 0;
};

/* The stream read back; the test fails when it is not framed. */
Stream parsed(const std::string &out)
{
    return ParseStream(reinterpret_cast<const std::uint8_t *>(out.data()), out.size());
}

/* The panel blocks of a stream, in order. */
std::vector<StreamItem> panelsOf(const Stream &s)
{
    std::vector<StreamItem> panels;
    for (const StreamItem &i : s.items)
        if (i.kind == StreamKind::Panel) panels.push_back(i);
    return panels;
}

class FilterSignal : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        dir_ = tempDir();
        ppd_ = writePpd(dir_ + "/job.ppd", "TOVIRA Marlin Card Printer");
        /* Two card-size pages: each side sends several large panel blocks. */
        raster_ = writeRaster(dir_ + "/job.ras", {solidPage(1016, 648, 10, 200, 30),
                                                  solidPage(1016, 648, 200, 10, 30)});
        headerEnd_ = 4 + sizeof(cups_page_header2_t) + 1016 * 3 * 648;
    }
    void TearDown() override
    {
        std::string cmd = "rm -rf '" + dir_ + "'";
        if (system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot remove " << dir_;
    }
    std::string dir_, ppd_, raster_;
    std::size_t headerEnd_ = 0; /* end of the first page's data */
};

TEST_F(FilterSignal, BeforeTheFirstSideTheDefaultActionEndsTheFilter)
{
    FilterProcess p(ppd_);
    p.feed(raster_.substr(0, 4)); /* the stream starts; no header yet */
    ASSERT_TRUE(p.waitForLine("DEBUG: Coercivity : BLANK"));
    p.signalTerm();
    int sig = 0;
    p.finish(&sig);
    EXPECT_EQ(sig, SIGTERM);
}

TEST_F(FilterSignal, BetweenSidesItIsIgnored)
{
    FilterProcess p(ppd_);
    p.feed(raster_.substr(0, headerEnd_));
    ASSERT_TRUE(p.waitForLine("INFO: EndPage()"));
    p.signalTerm(); /* arrives while the next header is awaited */
    p.feed(raster_.substr(headerEnd_));
    int sig = 0;
    int code = p.finish(&sig);
    EXPECT_EQ(sig, 0);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(p.err.find("CancelJob()"), std::string::npos);
    EXPECT_NE(p.err.find("INFO: End of printing - Returning 0\n"), std::string::npos);
    std::vector<std::string> t = tokensAfterSetup(p.out);
    EXPECT_EQ(std::count(t.begin(), t.end(), "\\eSs\\r"), 2);
    ASSERT_FALSE(t.empty());
    EXPECT_EQ(t.back(), "<filler>");
}

/*
 * SIGTERM inside one panel block of a job: the test reads the stream up to
 * a little way into that block and lets the filter fill the pipe, signals
 * it there, then reads the rest slowly.
 */
struct CancelCase {
    const char *name;
    const char *options; /* job options */
    int pages;           /* card-size pages */
    int copies;          /* NumCopies of every page */
    std::size_t block;   /* index of the panel block, in stream order, that the signal hits */
    bool twoSided;       /* a back side image exists */
    int status;          /* exit status of the job */
    int signals = 1;     /* SIGTERMs sent, each once the one before is handled */
};

void PrintTo(const CancelCase &c, std::ostream *os)
{
    *os << c.name;
}

class FilterCancel : public ::testing::TestWithParam<CancelCase>
{
};

TEST_P(FilterCancel, TheBlockInHandIsFinishedThenTheFiller)
{
    const CancelCase &c = GetParam();
    const std::string dir = tempDir();
    const std::string ppd = writePpd(dir + "/job.ppd", "TOVIRA Marlin Card Printer");
    FilterJob job;
    job.options = c.options;
    for (int i = 0; i < c.pages; i++) {
        job.pages.push_back(solidPage(1016, 648, 40 + 60 * i, 220 - 50 * i, 90));
        job.pages.back().header.NumCopies = unsigned(c.copies);
    }
    writeRaster(dir + "/job.ras", job.pages);

    /* The job as it is without a signal. */
    const RunResult whole = runFilter(job);
    const Stream ws = parsed(whole.out);
    ASSERT_TRUE(ws.ok) << ws.error;
    const std::vector<StreamItem> blocks = panelsOf(ws);
    ASSERT_LT(c.block, blocks.size());
    const StreamItem &hit = blocks[c.block];

    FilterProcess p(ppd, {c.options, dir + "/job.ras", false});
    /* Well inside the block: the filter cannot finish it before the test reads on. */
    const std::size_t into = 1024;
    ASSERT_LT(into + p.outputCapacity() + BUFSIZ, hit.size);
    ASSERT_TRUE(p.readOutputTo(hit.offset + into));
    ASSERT_TRUE(p.waitBlocked());
    for (int i = 0; i < c.signals; i++) {
        p.signalTerm();
        ASSERT_TRUE(p.waitDelivered());
    }
    int sig = 0;
    const int code = p.finish(&sig, 4096);
    std::string cmd = "rm -rf '" + dir + "'";
    if (system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot remove " << dir;

    EXPECT_EQ(sig, 0);
    EXPECT_EQ(code, c.status);
    const Stream s = parsed(p.out);
    EXPECT_TRUE(s.ok) << s.error << " at " << s.errorOffset;
    /* All up to the end of the block, then exactly the filler. */
    EXPECT_TRUE(p.out ==
                whole.out.substr(0, hit.offset + hit.size) + std::string(kJobFillerSize, '\0'))
        << "stream of " << p.out.size() << " bytes; expected "
        << hit.offset + hit.size + kJobFillerSize;

    RunResult r;
    r.err = p.err;
    /* Logged once, however many signals came. */
    EXPECT_EQ(countLine(r, "INFO: CancelJob()"), 1);
    EXPECT_EQ(countLine(r, "DEBUG: CancelJob lpRecto Free memory()"), 1);
    EXPECT_EQ(countLine(r, "DEBUG: CancelJob lpVerso Free memory()"), c.twoSided ? 1 : 0);
    EXPECT_TRUE(hasLine(r, "INFO: Job canceled, no further panel sent."));
    /* The side images are released at the job end, after the side was ended. */
    const std::size_t endPage = p.err.rfind("INFO: EndPage()\n");
    const std::size_t freed = p.err.find("DEBUG: lpRecto Free memory\n");
    EXPECT_NE(endPage, std::string::npos);
    EXPECT_NE(freed, std::string::npos);
    EXPECT_LT(endPage, freed);
    EXPECT_TRUE(hasLine(r, "INFO: End of printing - Returning " + std::to_string(c.status)));
}

INSTANTIATE_TEST_SUITE_P(
    Signal, FilterCancel,
    ::testing::Values(
        CancelCase{"OneSidedFirstColourBlock", "Coercivity=blank", 1, 1, 0, false, 0},
        CancelCase{"OneSidedBlackBlockNoOverlay", "Coercivity=blank BlackIn=All", 1, 1, 3, false,
                   0},
        CancelCase{"OneSidedOverlayBlockNoEject", "Coercivity=blank", 1, 1, 3, false, 0},
        CancelCase{"OneSidedSecondCardNoFurtherCopy", "Coercivity=blank", 2, 2, 5, false, 0},
        CancelCase{"TwoSidedBack", "Sides=two-sided-long-edge Coercivity=blank", 2, 1, 5, true, 0},
        CancelCase{"RepeatedSignalsChangeNothing", "Sides=two-sided-long-edge Coercivity=blank", 2,
                   1, 6, true, 0, 3},
        CancelCase{"TwoSidedRepeatedFront", "Sides=two-sided-long-edge Coercivity=blank", 2, 2, 9,
                   true, 0},
        CancelCase{"TwoSidedRepeatedBack", "Sides=two-sided-long-edge Coercivity=blank", 2, 2, 14,
                   true, 0},
        CancelCase{"KeepsTheStatusOfAnEarlierFailure", "Track2='iso2\rX'", 1, 1, 1, false, 1}),
    [](const ::testing::TestParamInfo<CancelCase> &i) { return std::string(i.param.name); });

/*
 * A card action: with the output pipe full from the start, the filter
 * sleeps in the first write of its command stream, which falls inside the
 * track data of an encoding-only action; the signal comes there.
 */
TEST_F(FilterSignal, ACardActionSendsNoCommandAfterTheOneInHand)
{
    const std::string track(1016, '7');
    const std::string data =
        " Track1Data=" + track + " Track2Data=" + track + " Track3Data=" + track;
    FilterJob job;
    job.pages = {solidPage(1016, 648, 10, 200, 30)};
    job.options = "EjectCard=OnlyEnco" + data;
    const RunResult plain = runFilter(job);
    const Stream ps = parsed(plain.out);
    ASSERT_TRUE(ps.ok) << ps.error;
    /* The action begins after the ribbon command, the last of the set-up. */
    std::size_t action = 0;
    for (const StreamItem &i : ps.items)
        if (i.name == "Pr") action = i.offset + i.size;
    ASSERT_GT(action, 0u);

    /* Standard output's buffer, as the C library sizes it for a pipe. */
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    struct stat st {
    };
    fstat(fds[1], &st);
    close(fds[0]);
    close(fds[1]);
    const std::size_t buffer =
        st.st_blksize > 0 && st.st_blksize < BUFSIZ ? std::size_t(st.st_blksize) : BUFSIZ;

    /* A longer track format makes the set-up end 1500 bytes short of a full buffer. */
    const std::size_t pad = buffer - 1500 - action;
    ASSERT_LT(pad, buffer);
    job.options = "EjectCard=OnlyEnco Track1=ISO1" + std::string(pad, 'A') + data;
    const RunResult padded = runFilter(job);
    const Stream full = parsed(padded.out);
    ASSERT_TRUE(full.ok) << full.error;
    std::vector<std::string> expected;
    for (const StreamItem &i : full.items)
        if (i.kind == StreamKind::Command) expected.push_back(i.name);
    ASSERT_EQ(std::vector<std::string>(expected.end() - 6, expected.end()),
              (std::vector<std::string>{"Ss", "Dm", "Dm", "Dm", "Smw", "Ste"}));

    FilterProcess p(ppd_, {job.options, dir_ + "/job.ras", true});
    p.drainOutput(false);
    ASSERT_TRUE(p.waitForLine("INFO: Only encoding."));
    ASSERT_TRUE(p.waitBlocked()) << p.err;
    p.signalTerm();
    int sig = 0;
    const int code = p.finish(&sig, 512);

    EXPECT_EQ(sig, 0);
    EXPECT_EQ(code, 0);
    const Stream s = parsed(p.out);
    ASSERT_TRUE(s.ok) << s.error << " at " << s.errorOffset;
    std::vector<std::string> sent;
    for (const StreamItem &i : s.items)
        if (i.kind == StreamKind::Command) sent.push_back(i.name);
    /* The card is started and its tracks sent (the write fell in track 2), nothing after. */
    expected.resize(expected.size() - 2);
    EXPECT_EQ(sent, expected);
    ASSERT_GE(s.items.size(), 2u);
    const StreamItem &lastCommand = s.items[s.items.size() - 2];
    EXPECT_EQ(p.out.substr(0, lastCommand.offset + lastCommand.size),
              padded.out.substr(0, lastCommand.offset + lastCommand.size));
    EXPECT_EQ(s.items.back().kind, StreamKind::Filler);

    RunResult r;
    r.err = p.err;
    EXPECT_TRUE(hasLine(r, "INFO: CancelJob()"));
    EXPECT_FALSE(hasLine(r, "DEBUG: CancelJob lpRecto Free memory()"));
    EXPECT_TRUE(hasLine(r, "INFO: Job canceled, no further card command sent."));
    EXPECT_FALSE(hasLine(r, "INFO: Keep card after encoding."));
    EXPECT_TRUE(hasLine(r, "INFO: EndPage()"));
    EXPECT_TRUE(hasLine(r, "INFO: End of printing - Returning 0"));
}

} // namespace
