/*
 * SignalTest.cpp - SIGTERM at each stage of a job: before the first side it
 * ends the filter (default action), while a side is sent the filter ends at
 * once with the job's status, and between sides it is ignored.
 */

#include "FilterRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

using namespace tovtest;

namespace
{

/* The filter as a child whose standard streams the test drives by hand. */
class FilterProcess
{
  public:
    explicit FilterProcess(const std::string &ppd)
    {
        int in[2], out[2], err[2];
        if (pipe(in) || pipe(out) || pipe(err)) abort();
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            dup2(err[1], 2);
            for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
                close(fd);
            setenv("PPD", ppd.c_str(), 1);
            signal(SIGTERM, SIG_DFL);
            execl(filterPath().c_str(), "rastertotovira", "1", "u", "t", "1", "Coercivity=blank",
                  static_cast<char *>(nullptr));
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

    void signalTerm() { kill(pid_, SIGTERM); }

    /* Reads everything that is left and reaps the child. */
    int finish(int *termSignal)
    {
        if (in_ >= 0) closeInput();
        while (readSome(out_, out) || readSome(err_, err))
            ;
        while (readSome(err_, err))
            ;
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        *termSignal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string out, err;

  private:
    static bool readSome(int fd, std::string &to)
    {
        char buf[65536];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) to.append(buf, std::size_t(n));
        return n > 0;
    }

    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
    bool drainOutput_ = true;
};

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

TEST_F(FilterSignal, WhileASideIsSentTheJobEndsAtOnceWithItsStatus)
{
    FilterProcess p(ppd_);
    p.drainOutput(false); /* the full output pipe holds the filter inside a panel write */
    p.feed(raster_.substr(0, headerEnd_));
    ASSERT_TRUE(p.waitForLine("INFO: StartPage()"));
    p.signalTerm();
    int sig = 0;
    int code = p.finish(&sig);
    EXPECT_EQ(sig, 0);
    EXPECT_EQ(code, 0);
    EXPECT_NE(p.err.find("INFO: CancelJob()\nDEBUG: CancelJob lpRecto Free memory()\n"),
              std::string::npos)
        << p.err.substr(p.err.size() > 500 ? p.err.size() - 500 : 0);
    EXPECT_EQ(p.err.find("INFO: EndPage()"), std::string::npos);
    EXPECT_EQ(p.err.find("End of printing"), std::string::npos);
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

} // namespace
