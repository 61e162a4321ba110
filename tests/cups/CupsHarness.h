/*
 * CupsHarness.h - what the end-to-end tests need around real CUPS: a server
 * directory of filters and a test backend, cupsfilter runs, a cupsd of the
 * test's own on a free loopback port, and checks of the printer stream that
 * comes out against the bundled sample card.
 */

#pragma once

#include "TovStream.h"
#include "TovTestSupport.h"

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tovcups
{

/* Job options as name=value pairs, in the order given. */
using Options = std::vector<std::pair<std::string, std::string>>;

/* A rectangle of the card design in pixels of its landscape view (1016 x 648,
 * origin top-left), as the sample card's areas are listed. */
struct Area {
    int x, y, w, h;
};

/* The sample card's areas (samples/make-samples.sh). */
namespace sample
{
inline constexpr Area kBlack{60, 60, 300, 150};
inline constexpr Area kYellow{460, 60, 120, 120};
inline constexpr Area kMagenta{640, 60, 120, 120};
inline constexpr Area kCyan{820, 60, 120, 120};
inline constexpr Area kRed{460, 300, 480, 60};
inline constexpr Area kGrey{60, 400, 300, 160};
inline constexpr Area kBackBlack{600, 420, 360, 120};
inline constexpr Area kBackCyan{60, 60, 200, 200};
} // namespace sample

/* Path of a bundled sample file ("sample-card.pdf"). */
std::string SamplePath(const std::string &name);

/* Makes dir/serverbin: the system's CUPS filters and helpers, a copy of the
 * filter under test, and the test backend "tovtest"; makes dir readable by
 * the spooler's unprivileged user.  Returns the serverbin path. */
std::string MakeServerBin(const std::string &dir);

/* Runs cupsfilter with the PPD on the input with the options, the whole
 * chain down to the printer stream, using the filters of MakeServerBin. */
tovtest::RunResult CupsFilter(const std::string &dir, const std::string &ppd,
                              const std::string &input, const Options &options);

/* The PPD file of a model, by its file name ("tovmarl.ppd"). */
std::string PpdPath(const std::string &fileName);

/* A printer stream read back: its elements, commands and panels. */
class PrinterStream
{
  public:
    explicit PrinterStream(std::string bytes);

    bool ok() const { return mStream.ok; }
    std::string error() const;
    const Stream &stream() const { return mStream; }

    /* The commands in stream order, each with its ESC and CR ("\033Ss\r"). */
    std::vector<std::string> Commands() const;
    /* Whether the commands hold this run of consecutive commands. */
    bool HasCommands(const std::vector<std::string> &run) const;
    /* The side of a card, or null. */
    const StreamSide *Side(int card, bool back) const;
    /* Panel letters of a side with their levels: "y32 m32 c32 k o". */
    std::string PanelList(const StreamSide &side) const;
    /* Ink of a side's panel (0..255 per dot), empty when the side has none. */
    std::vector<std::uint8_t> Ink(const StreamSide &side, char letter) const;

  private:
    std::string mBytes;
    Stream mStream;
};

/* Share of the dots of an area (shrunk by margin on each edge) whose ink is at
 * least threshold, and of the card outside the area (grown by margin). */
double InkInside(const std::vector<std::uint8_t> &ink, Area area, int threshold, int margin = 4);
double InkOutside(const std::vector<std::uint8_t> &ink, Area area, int threshold, int margin = 4);
/* Mean ink over an area shrunk by margin. */
double MeanInk(const std::vector<std::uint8_t> &ink, Area area, int margin = 4);

/* A cupsd of the test's own: configuration, spool and logs in one temporary
 * directory, listening on a free port of 127.0.0.1 only, its queues printing
 * through the test backend into files. */
class CupsServer
{
  public:
    CupsServer();
    ~CupsServer();
    CupsServer(const CupsServer &) = delete;
    CupsServer &operator=(const CupsServer &) = delete;

    /* Starts cupsd in the foreground and waits until it accepts connections;
     * false with a reason when it does not come up. */
    bool Start(std::string &why);

    /* Runs a CUPS client program (lp, lpstat, lpadmin, cancel) against it. */
    tovtest::RunResult Client(const std::vector<std::string> &argv) const;

    /* Adds an enabled queue with the PPD; a held queue's backend never reads
     * its input, so its jobs stay in the filters until they are cancelled. */
    bool AddQueue(const std::string &name, const std::string &ppd, bool held, std::string &why);

    /* Submits a file with lp and returns the job id, or 0. */
    int Submit(const std::string &queue, const std::string &file, const Options &options,
               std::string &why, int copies = 1);

    /* Waits until the job has ended; returns "completed", "canceled",
     * "aborted" or "stopped", or "" when it has not ended in time. */
    std::string WaitJob(int job, int seconds = 90) const;

    /* Waits until a line of the job's log holds the text. */
    bool WaitJobLog(int job, const std::string &text, int seconds = 60) const;

    /* Waits until the held queue's backend has started for the job. */
    bool WaitBackendStarted(int job, int seconds = 60) const;

    /* The printer stream that the job's backend wrote ("" when none). */
    std::string Output(int job) const;

    /* The cupsd error log lines of one job. */
    std::vector<std::string> JobLog(int job) const;

    /* Whether cupsd is still running. */
    bool Running() const;

    std::string dir() const { return mDir; }

  private:
    std::string mDir;
    int mPort = 0;
    pid_t mPid = -1;
};

} // namespace tovcups
