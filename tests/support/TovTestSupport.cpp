/*
 * TovTestSupport.cpp - raster and PPD fixtures, subprocess runner.
 */

#include "TovTestSupport.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace tovtest
{

// The page size is that of an upright card whatever the pixel dimensions are; fields not set here
// keep the defaults of RgbPageShape.
cups_page_header2_t rgbHeader(unsigned width, unsigned height, const char *mediaColor)
{
    return RgbPageHeader({.width = width,
                          .height = height,
                          .mediaColor = mediaColor,
                          .pageWidth = kCr80ShortEdge,
                          .pageHeight = kCr80LongEdge});
}

// Packs the colour as 0xRRGGBB, the form patternPage() takes apart again: 1, 2, 3 becomes 0x010203
// and ends up as the bytes 1, 2, 3. The lambda may capture by reference because it is only called
// before patternPage() returns.
RasterPage solidPage(unsigned width, unsigned height, unsigned char r, unsigned char g,
                     unsigned char b, const char *mediaColor)
{
    return patternPage(
        width, height, [&](unsigned, unsigned) { return (std::uint32_t(r) << 16) | (g << 8) | b; },
        mediaColor);
}

// Asks 'colour' once per pixel, row by row from the top left, for a 0xRRGGBB value; the bits above
// the lowest 24 are ignored.
RasterPage patternPage(unsigned width, unsigned height,
                       const std::function<std::uint32_t(unsigned, unsigned)> &colour,
                       const char *mediaColor)
{
    RasterPage p;
    p.header = rgbHeader(width, height, mediaColor);
    // Sized from the header's line length, so that the pixels fill the page exactly as WritePage()
    // counts it.
    p.pixels.resize(std::size_t(p.header.cupsBytesPerLine) * height);
    for (unsigned y = 0; y < height; y++) {
        unsigned char *line = p.pixels.data() + std::size_t(y) * p.header.cupsBytesPerLine;
        for (unsigned x = 0; x < width; x++) {
            std::uint32_t c = colour(x, y);
            line[3 * x] = (c >> 16) & 0xff;
            line[3 * x + 1] = (c >> 8) & 0xff;
            line[3 * x + 2] = c & 0xff;
        }
    }
    return p;
}

// Any failure of the writer becomes a std::runtime_error with the writer's text. The file is read
// back only after Close(), so the returned bytes are the finished file.
std::string writeRaster(const std::string &path, const std::vector<RasterPage> &pages,
                        cups_mode_t mode)
{
    RasterWriter raster;
    if (!raster.Open(path, mode)) throw std::runtime_error(raster.Error());
    for (const RasterPage &p : pages)
        if (!raster.WritePage(p.header, p.pixels.data(), p.pixels.size()))
            throw std::runtime_error(raster.Error());
    if (!raster.Close()) throw std::runtime_error(raster.Error());
    return readFile(path);
}

// Puts the stream together without RasterWriter and without checking pixel lengths against
// headers, so a test can also build pages that are too short or too long. The sync word and
// headers are in the byte order of the host.
std::string rawRaster(const std::vector<std::pair<cups_page_header2_t, std::string>> &pages)
{
    std::string out;
    const unsigned sync = CUPS_RASTER_SYNC; /* version 3: uncompressed */
    out.append(reinterpret_cast<const char *>(&sync), sizeof sync);
    for (const auto &[header, pixels] : pages) {
        out.append(reinterpret_cast<const char *>(&header), sizeof header);
        out += pixels;
    }
    return out;
}

// The texts go into the PPD unescaped, so a model name must not contain a double quote.
std::string writePpd(const std::string &path, const std::string &modelName,
                     const std::map<std::string, std::string> &defaults)
{
    std::ostringstream s;
    s << "*PPD-Adobe: \"4.3\"\n"
         "*FormatVersion: \"4.3\"\n"
         "*FileVersion: \"1.0\"\n"
         "*LanguageVersion: English\n"
         "*LanguageEncoding: ISOLatin1\n"
         "*PCFileName: \"TEST.PPD\"\n"
         "*Manufacturer: \"TOVIRA\"\n"
         "*Product: \"(Test)\"\n"
         "*ModelName: \""
      << modelName << "\"\n*ShortNickName: \"Test\"\n*NickName: \"" << modelName
      << "\"\n*PSVersion: \"(3010.000) 0\"\n"
         "*ColorDevice: True\n*DefaultColorSpace: RGB\n"
         "*cupsFilter: \"application/vnd.cups-raster 100 rastertotovira\"\n"
         "*OpenUI *PageSize/Media Size: PickOne\n*DefaultPageSize: CR80\n"
         "*PageSize CR80/CR80: \"<</PageSize[153 243]>>setpagedevice\"\n"
         "*CloseUI: *PageSize\n";
    // Each entry becomes a menu with a single choice, which is also its default: key A with choice
    // B gives "*DefaultA: B" and "*A B/B" with empty code.
    for (const auto &[key, choice] : defaults) {
        s << "*OpenUI *" << key << "/" << key << ": PickOne\n";
        s << "*Default" << key << ": " << choice << "\n";
        s << "*" << key << " " << choice << "/" << choice << ": \"\"\n";
        s << "*CloseUI: *" << key << "\n";
    }
    writeFile(path, s.str());
    return path;
}

// mkdtemp() creates the directory and writes its name over the X's, so the template must be a
// writable array. The caller removes the directory.
std::string tempDir()
{
    char tmpl[] = "/tmp/tovtest.XXXXXX";
    char *d = mkdtemp(tmpl);
    if (!d) throw std::runtime_error("mkdtemp failed");
    return d;
}

// A file that cannot be opened gives an empty string, just like an empty file.
std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::string &path, const std::string &data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), std::streamsize(data.size()));
}

// Runs a program to its end, feeding its input and collecting both outputs in one poll loop.
// Serving the three pipes together matters: a program blocked on a full output pipe stops reading
// its input, and waiting on one pipe alone could then hang both sides.
RunResult run(const std::vector<std::string> &argv, const RunOptions &options)
{
    int inPipe[2], outPipe[2], errPipe[2];
    if (pipe(inPipe) || pipe(outPipe) || pipe(errPipe)) throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid == 0) {
        if (options.stdinFromFile) {
            int fd = open(options.stdinPath.c_str(), O_RDONLY);
            dup2(fd, 0);
        } else {
            dup2(inPipe[0], 0);
        }
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        // The copies on 0, 1 and 2 remain. If the child kept the write end of its own input pipe,
        // it would never see the end of its input.
        for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]})
            close(fd);
        // An empty value removes the variable instead of setting it to nothing.
        for (const auto &[k, v] : options.env) {
            if (v.empty())
                unsetenv(k.c_str());
            else
                setenv(k.c_str(), v.c_str(), 1);
        }
        // An ignored signal stays ignored across exec, and after a first run this process ignores
        // SIGPIPE (see below).
        signal(SIGPIPE, SIG_DFL);
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        // execv() does not search PATH, so argv[0] must be a path to the program.
        execv(args[0], args.data());
        // _exit() skips the exit handlers and stdio buffers inherited from the test process.
        _exit(127);
    }
    // With the write ends still open here, the reads below would never report end of file.
    close(inPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    // Writing to a program that has closed its input must fail with an error instead of ending the
    // test process. The setting stays in force after the return.
    signal(SIGPIPE, SIG_IGN);

    RunResult r;
    std::size_t written = 0;
    int inFd = inPipe[1];
    // Closing the pipe at once gives the program an immediate end of input; when input comes from
    // a file, the pipe is not used at all.
    if (options.stdinFromFile || options.stdinData.empty()) {
        close(inFd);
        inFd = -1;
    } else {
        // POLLOUT promises only some room; a blocking write of a large input would wait for all of
        // it to fit and leave the outputs unread.
        fcntl(inFd, F_SETFL, O_NONBLOCK);
    }
    // Counted in whole seconds: with a limit of 5, a start at second 100 gives 105, and the
    // program is killed once the clock shows 106.
    time_t deadline = time(nullptr) + options.timeoutSeconds;
    bool outOpen = true, errOpen = true;
    char buf[65536];
    // Ends when both outputs reach end of file, which may be before the program exits or before
    // all its input is taken.
    while (outOpen || errOpen) {
        pollfd fds[3];
        int n = 0;
        int iOut = -1, iErr = -1, iIn = -1;
        if (outOpen) {
            fds[n] = {outPipe[0], POLLIN, 0};
            iOut = n++;
        }
        if (errOpen) {
            fds[n] = {errPipe[0], POLLIN, 0};
            iErr = n++;
        }
        if (inFd >= 0) {
            fds[n] = {inFd, POLLOUT, 0};
            iIn = n++;
        }
        // Waking at least once a second lets the deadline be checked while the program is silent.
        // After EINTR the revents are still 0, so nothing is read.
        int rc = poll(fds, nfds_t(n), 1000);
        if (rc < 0 && errno != EINTR) break;
        if (time(nullptr) > deadline) {
            kill(pid, SIGKILL);
            break;
        }
        // Tests for any event because a closed pipe may report POLLHUP without POLLIN; the read
        // then returns 0 and ends this output.
        if (iOut >= 0 && fds[iOut].revents) {
            ssize_t k = read(outPipe[0], buf, sizeof buf);
            if (k > 0)
                r.out.append(buf, std::size_t(k));
            else
                outOpen = false;
        }
        if (iErr >= 0 && fds[iErr].revents) {
            ssize_t k = read(errPipe[0], buf, sizeof buf);
            if (k > 0)
                r.err.append(buf, std::size_t(k));
            else
                errOpen = false;
        }
        if (iIn >= 0 && fds[iIn].revents) {
            ssize_t k =
                write(inFd, options.stdinData.data() + written, options.stdinData.size() - written);
            // A partial write resumes at this offset: if 65536 of 100000 bytes fit, 34464 are left
            // for later rounds. Closing after the last byte gives the program its end of input.
            if (k > 0) written += std::size_t(k);
            if (k < 0 || written == options.stdinData.size()) {
                close(inFd);
                inFd = -1;
            }
        }
    }
    if (inFd >= 0) close(inFd);
    close(outPipe[0]);
    close(errPipe[0]);
    // Counts what the pipe accepted, which can be more than the program read.
    r.stdinWritten = written;
    int status = 0;
    // Also collects a program killed at the deadline, which then shows SIGKILL in 'signal'.
    waitpid(pid, &status, 0);
    if (WIFEXITED(status))
        r.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        r.signal = WTERMSIG(status);
    return r;
}

// A final newline adds no empty line: "a\nb" and "a\nb\n" both give two entries, while "a\n\n"
// gives "a" and an empty one. Empty text gives none.
std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> v;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            v.push_back(text.substr(start));
            break;
        }
        v.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return v;
}

std::string escaped(const std::string &bytes)
{
    std::string s;
    char tmp[8];
    // Unsigned, so that bytes from 0x80 up compare as large values and are printed with two hex
    // digits.
    for (unsigned char c : bytes) {
        if (c == 0x1b)
            s += "\\e";
        else if (c == '\r')
            s += "\\r";
        else if (c == '\n')
            s += "\\n";
        else if (c < 0x20 || c >= 0x7f) {
            snprintf(tmp, sizeof tmp, "\\x%02X", c);
            s += tmp;
        } else
            s += char(c);
    }
    return s;
}

} // namespace tovtest
