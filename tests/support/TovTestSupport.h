/*
 * TovTestSupport.h - helpers shared by the tests: CUPS raster files written
 * with libcups' own writer, small PPD files, and running a program as a
 * subprocess with its standard streams captured.
 */

#pragma once

#include "TovRasterWriter.h"

#include <cups/raster.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tovtest
{

/* One raster page: its header and its pixel bytes (cupsBytesPerLine x cupsHeight). */
struct RasterPage {
    cups_page_header2_t header{};
    std::vector<unsigned char> pixels;
};

/* A 24-bit RGB page header of the given size; MediaColor is the ribbon type. */
cups_page_header2_t rgbHeader(unsigned width, unsigned height, const char *mediaColor = "ymcko");

/* A page of one RGB colour. */
RasterPage solidPage(unsigned width, unsigned height, unsigned char r, unsigned char g,
                     unsigned char b, const char *mediaColor = "ymcko");

/* A page whose pixel (x, y) is colour(x, y) as 0xRRGGBB. */
RasterPage patternPage(unsigned width, unsigned height,
                       const std::function<std::uint32_t(unsigned, unsigned)> &colour,
                       const char *mediaColor = "ymcko");

/* Writes the pages with libcups' raster writer; returns the file's bytes too.  Throws
 * std::runtime_error when a step fails (more pixels than a page holds, say). */
std::string writeRaster(const std::string &path, const std::vector<RasterPage> &pages,
                        cups_mode_t mode = CUPS_RASTER_WRITE);

/*
 * Raster bytes built by hand (uncompressed, native byte order), for headers
 * that libcups' writer would not produce: each page is a header and whatever
 * pixel bytes are given, however many that is.
 */
std::string rawRaster(const std::vector<std::pair<cups_page_header2_t, std::string>> &pages);

/* A PPD file with the model name and the given default choices (keyword -> choice). */
std::string writePpd(const std::string &path, const std::string &modelName,
                     const std::map<std::string, std::string> &defaults = {});

/* A fresh directory for one test's files. */
std::string tempDir();

std::string readFile(const std::string &path);
void writeFile(const std::string &path, const std::string &data);

struct RunResult {
    int exitCode = -1;            /* exit status, or -1 when ended by a signal */
    int signal = 0;               /* the signal that ended it, or 0 */
    std::string out;              /* standard output */
    std::string err;              /* standard error */
    std::size_t stdinWritten = 0; /* bytes of stdinData the program took */
};

struct RunOptions {
    std::map<std::string, std::string> env; /* set in the child; "" value unsets */
    std::string stdinData;                  /* fed to standard input */
    bool stdinFromFile = false;             /* when set, stdin is this file instead */
    std::string stdinPath;
    int timeoutSeconds = 60;
};

/* Runs argv[0] with argv, waits for it, and returns what it wrote and its status. */
RunResult run(const std::vector<std::string> &argv, const RunOptions &options = {});

/* The lines of a text, without their line feeds. */
std::vector<std::string> lines(const std::string &text);

/* Control bytes made visible: \e, \r, \n, \xHH. */
std::string escaped(const std::string &bytes);

} // namespace tovtest
