/*
 * FilterRun.h - running rastertotovira on a generated job and reading its
 * stream back as a list of commands.
 */

#pragma once

#include "TovTestSupport.h"

#include <map>
#include <string>
#include <vector>

namespace tovtest
{

/* One job for the filter: raster pages, options, PPD. */
struct FilterJob {
    std::vector<RasterPage> pages;
    std::string options; /* fifth argument */
    std::string model = "TOVIRA Marlin Card Printer";
    std::map<std::string, std::string> ppdDefaults;
    bool withPpd = true;      /* set PPD to a generated file */
    bool rasterAsFile = true; /* seventh argument, else stdin */
    std::string rawRaster;    /* bytes used instead of pages when set */
    bool useRawRaster = false;
};

/* Path of the built filter (from the build). */
std::string filterPath();

/* Runs the filter on the job. */
RunResult runFilter(const FilterJob &job);

/*
 * The stream as tokens: each command as its escaped text ("\ePr;ymcko\r"),
 * each panel block as "<Db;L;N>" (after checking its size and CR), the
 * 64-byte filler as "<filler>", anything else as "<garbage@OFFSET>".
 */
std::vector<std::string> streamTokens(const std::string &out);

/* The panel blocks of a stream: letter+levels ("k2", "y128") and their data bytes. */
struct PanelBlock {
    std::string name;
    std::string data;
};
std::vector<PanelBlock> panelBlocks(const std::string &out);

/* The stream tokens after the set-up commands (from the first card or action). */
std::vector<std::string> tokensAfterSetup(const std::string &out);

/* Log lines of stderr. */
inline std::vector<std::string> logLines(const RunResult &r)
{
    return lines(r.err);
}

/* Number of log lines equal to the text. */
int countLine(const RunResult &r, const std::string &line);

/* Whether the log holds the line. */
inline bool hasLine(const RunResult &r, const std::string &line)
{
    return countLine(r, line) > 0;
}

/* The magnetic set-up commands of a job with default options (low coercivity). */
std::vector<std::string> defaultMagneticSetup();

} // namespace tovtest
