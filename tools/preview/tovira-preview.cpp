/*
 * tovira-preview.cpp - shows what a printer command stream would print.
 *
 * "tovira-preview [-q] [-o dir] [--overlay] [--portrait] [file]" reads the
 * stream from the file (or standard input), lists its commands with their
 * control bytes escaped, checks its framing, and with -o writes each panel
 * and a colour rendering of each card side as PNG files into dir.  A broken
 * stream is reported with the byte offset of the fault and exit status 1;
 * an unreadable file or a picture that cannot be written gives exit status 2,
 * a bad command line 64 (with the usage on standard error).
 */

#include "TovPicture.h"
#include "TovStream.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#ifndef TOVIRA_VERSION
#define TOVIRA_VERSION "unknown"
#endif

namespace
{

/* Exit status of a command line that cannot be understood. */
constexpr int kUsageError = 64;

/* Settings from the command line. */
struct Settings {
    bool quiet = false;   /* no listing */
    bool overlay = false; /* tint the overlay in the side renderings */
    CardView view = CardView::Landscape;
    std::string outputDir;   /* where the PNG files go; empty: none */
    std::string input = "-"; /* stream file, "-" for standard input */
};

/*
 * 'Usage()' - The command line, on the given stream.
 */

void Usage(std::FILE *to)
{
    std::fputs("usage: tovira-preview [-q] [-o dir] [--overlay] [--portrait] [file]\n"
               "       tovira-preview --help | --version\n"
               "  -q          do not list the commands\n"
               "  -o dir      write each panel and each card side as PNG files into dir\n"
               "  --overlay   show the overlay panel in the card side pictures\n"
               "  --portrait  lay the pictures out 648 x 1016 (default: landscape 1016 x 648)\n"
               "  file        the printer stream; standard input when missing or \"-\"\n"
               "exit status: 0 framing correct, 1 broken stream, 2 unreadable file or\n"
               "picture not written, 64 wrong command line\n",
               to);
}

/*
 * 'BadUsage()' - What is wrong and the usage, on standard error.
 */

int BadUsage(const std::string &what)
{
    std::fprintf(stderr, "tovira-preview: %s\n", what.c_str());
    Usage(stderr);
    return kUsageError;
}

/*
 * 'ReadInput()' - The whole stream from a file or standard input.
 */

bool ReadInput(const std::string &path, std::vector<std::uint8_t> &bytes, std::string &error)
{
    std::FILE *file = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
    if (!file) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    std::uint8_t buffer[65536];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + got);
    const bool failed = std::ferror(file) != 0;
    if (failed) error = path + ": " + std::strerror(errno);
    if (file != stdin) std::fclose(file);
    return !failed;
}

/*
 * 'SideName()' - File name stem of a side: "card1-front", "card2-back".
 */

std::string SideName(const StreamSide &side)
{
    return "card" + std::to_string(side.card) + (side.back ? "-back" : "-front");
}

/*
 * 'WritePictures()' - The PNG files of every side: one per panel and one
 * colour rendering.  Returns false after the first file that fails.
 */

bool WritePictures(const Settings &settings, const Stream &stream, const std::uint8_t *data)
{
    for (const StreamSide &side : stream.sides) {
        const std::string stem = settings.outputDir + "/" + SideName(side);
        std::string error;
        std::string used;
        for (std::size_t index : side.panels) {
            const StreamItem &panel = stream.items[index];
            /* A second panel of a letter on one side gets a numbered name. */
            std::string name = stem + "-" + panel.letter;
            const auto count = std::count(used.begin(), used.end(), panel.letter);
            if (count > 0) name += "-" + std::to_string(count + 1);
            used += panel.letter;
            if (!WritePng(name + ".png", PanelPicture(panel, data, settings.view), error)) {
                std::fprintf(stderr, "tovira-preview: %s\n", error.c_str());
                return false;
            }
        }
        if (!WritePng(stem + ".png",
                      SidePicture(stream, side, data, settings.overlay, settings.view), error)) {
            std::fprintf(stderr, "tovira-preview: %s\n", error.c_str());
            return false;
        }
    }
    return true;
}

/*
 * 'ListSides()' - One summary line per card side: its ribbon and panels.
 */

void ListSides(const Stream &stream)
{
    for (const StreamSide &side : stream.sides) {
        std::string line = "card " + std::to_string(side.card) + (side.back ? " back" : " front");
        line += " (ribbon " + (side.ribbon.empty() ? std::string("none") : side.ribbon) + "):";
        for (std::size_t index : side.panels) {
            const StreamItem &panel = stream.items[index];
            line += std::string(" ") + panel.letter;
            if (panel.levels != 2) line += std::to_string(panel.levels);
        }
        std::printf("%s\n", line.c_str());
    }
}

} // namespace

/*
 * 'main()' - Reads, checks, lists and pictures one stream.
 */

int main(int argc, char *argv[])
{
    Settings settings;
    bool haveInput = false;
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        if (arg == "-q")
            settings.quiet = true;
        else if (arg == "--overlay")
            settings.overlay = true;
        else if (arg == "--portrait")
            settings.view = CardView::Portrait;
        else if (arg == "-o") {
            if (i + 1 >= argc) return BadUsage("-o needs a directory");
            settings.outputDir = argv[++i];
        } else if (arg == "-h" || arg == "--help") {
            Usage(stdout);
            return 0;
        } else if (arg == "--version") {
            std::printf("tovira-preview %s\n", TOVIRA_VERSION);
            return 0;
        } else if (arg == "-" || arg.empty() || arg[0] != '-') {
            if (haveInput) return BadUsage("more than one stream file: \"" + arg + "\"");
            settings.input = arg;
            haveInput = true;
        } else
            return BadUsage("unknown option \"" + arg + "\"");
    }

    std::vector<std::uint8_t> bytes;
    std::string error;
    if (!ReadInput(settings.input, bytes, error)) {
        std::fprintf(stderr, "tovira-preview: %s\n", error.c_str());
        return 2;
    }
    const Stream stream = ParseStream(bytes.data(), bytes.size());
    const std::string name = settings.input == "-" ? "standard input" : settings.input;

    if (!settings.quiet) {
        for (const StreamItem &item : stream.items)
            std::printf("%s\n", DescribeItem(item, bytes.data()).c_str());
        ListSides(stream);
    }
    std::fflush(stdout);
    if (!stream.ok) {
        std::fprintf(stderr, "tovira-preview: %s: byte offset %zu: %s\n", name.c_str(),
                     stream.errorOffset, stream.error.c_str());
        return 1;
    }
    if (!settings.outputDir.empty()) {
        if (mkdir(settings.outputDir.c_str(), 0777) != 0 && errno != EEXIST) {
            std::fprintf(stderr, "tovira-preview: %s: %s\n", settings.outputDir.c_str(),
                         std::strerror(errno));
            return 2;
        }
        if (!WritePictures(settings, stream, bytes.data())) return 2;
    }
    if (!settings.quiet)
        std::printf("%s: %zu bytes, %zu elements, %zu card sides, framing correct\n", name.c_str(),
                    bytes.size(), stream.items.size(), stream.sides.size());
    return 0;
}
