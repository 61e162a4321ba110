/*
 * TovBatchCommands.cpp - the command line of tovira-batch, and its check
 * and preview commands.
 */

#include "TovBatch.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tovbatch
{

namespace
{

// Reads the arguments of tovira-batch into a CommandLine and carries out check and preview on it.
// ParseCommandLine settles the command first, because that decides which options are accepted,
// then walks the arguments and finally looks for required ones left out. Both commands open a
// CardSource from the parsed inputs, print problems through ProblemLine on stderr and turn the
// outcome into an exit status. The usage texts share this one string for the inputs, which the
// three commands have in common.
const char *const kInputsUsage =
    "--design FRONT.svg [--back BACK.svg] --data PEOPLE.csv [--track N=TEMPLATE]... "
    "[-o TrackN=ISO1|ISO2|ISO3]...";

/* 'Number()' - A whole number from 1 up, all of text; false otherwise. */
bool Number(const std::string &text, std::size_t &value)
{
    // At most nine digits keeps the value within 32 bits, and the digit test shuts out the signs
    // and blanks strtoul would take. Leading zeros pass: "007" is 7.
    if (text.empty() || text.size() > 9 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = std::strtoul(text.c_str(), nullptr, 10);
    return value > 0;
}

/* 'ParseRows()' - "A-B", "A-" or "A". */
bool ParseRows(const std::string &text, std::size_t &first, std::size_t &last)
{
    // "5" gives 5 and 5, "3-7" gives 3 and 7, and "3-" gives 3 and 0, where 0 means to the end.
    // "-5" fails on its empty first half, "7-3" on the order, and "3-0" because Number refuses 0.
    std::size_t dash = text.find('-');
    if (dash == std::string::npos) {
        if (!Number(text, first)) return false;
        last = first;
        return true;
    }
    if (!Number(text.substr(0, dash), first)) return false;
    std::string tail = text.substr(dash + 1);
    if (tail.empty()) {
        last = 0;
        return true;
    }
    return Number(tail, last) && last >= first;
}

/* 'TrackOption()' - "TrackN" of a -o name; 0 when it is not one. */
int TrackOption(const std::string &name)
{
    // The exact length keeps out names such as "Track10"; that one and "Track4" give 0 and are
    // then treated as ordinary options.
    if (name.size() == 6 &&
        (name.compare(0, 5, "Track") == 0 || name.compare(0, 5, "track") == 0) && name[5] >= '1' &&
        name[5] <= '3')
        return name[5] - '0';
    return 0;
}

/* 'OpenSource()' - The command line's inputs, opened; problems on stderr. */
bool OpenSource(const CommandLine &line, CardSource &source)
{
    // The problems are printed only when Open fails; the caller then just returns its exit status.
    std::vector<Problem> problems;
    if (source.Open(line.inputs, problems)) return true;
    for (const Problem &problem : problems)
        std::fprintf(stderr, "%s\n", ProblemLine(line.inputs.data, problem).c_str());
    return false;
}

} // namespace

/*
 * 'ProblemLine()' - A problem as check reports it.
 */

std::string ProblemLine(const std::string &data, const Problem &problem)
{
    std::string text;
    if (problem.line) text = data + ":" + std::to_string(problem.line) + ": ";
    if (problem.row) {
        text += "row " + std::to_string(problem.row);
        if (!problem.column.empty()) text += ", column \"" + problem.column + "\"";
        text += ": ";
    }
    return text + problem.message;
}

/*
 * 'UsageText()' - The usage lines of a command, or of all.
 */
std::string UsageText(const std::string &command)
{
    std::string check = std::string("usage: tovira-batch check ") + kInputsUsage + "\n";
    std::string preview = std::string("usage: tovira-batch preview ") + kInputsUsage +
                          " --output SHEET.png [--rows A-B] [--show-tracks]\n";
    std::string print = std::string("usage: tovira-batch print ") + kInputsUsage +
                        " --printer URI [--printer URI]... --journal FILE [-o NAME=VALUE]..."
                        " [--reprint-failed] [--keep-going] [--json]\n";
    if (command == "check") return check;
    if (command == "preview") return preview;
    if (command == "print") return print;
    // Any other name, the empty one included, gets the lines of all three commands.
    return check + preview + print + "       tovira-batch --help | --version\n";
}

/*
 * 'ParseCommandLine()' - The command, then its options in any order.
 * "--name value" and "--name=value" are alike, and so are "-o N=V" and
 * "-oN=V".
 */
bool ParseCommandLine(int argc, char **argv, CommandLine &line, std::string &error)
{
    // Starts from the defaults, since the checks for repeated options below take a filled slot to
    // mean the option was already given.
    line = CommandLine();
    if (argc < 1) {
        error = "no command given";
        return false;
    }
    std::string command = argv[0];
    // Help asked for in place of a command leaves line.command empty, while help after a command
    // keeps its name.
    if (command == "--help" || command == "-h") {
        line.help = true;
        return true;
    }
    if (command == "--version") {
        line.version = true;
        return true;
    }
    if (command != "check" && command != "preview" && command != "print") {
        error = "unknown command \"" + command + "\"";
        return false;
    }
    line.command = command;
    bool isPreview = command == "preview", isPrint = command == "print";
    // The row fields cannot show that --rows was given: "1-" sets the same 1 and 0 as the
    // defaults.
    bool rowsSeen = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i], name = arg, value;
        bool hasValue = false;
        if (arg.rfind("--", 0) == 0) {
            // Only the first '=' splits, so "--track=1=A=B" has the value "1=A=B".
            std::size_t eq = arg.find('=');
            if (eq != std::string::npos) {
                name = arg.substr(0, eq);
                value = arg.substr(eq + 1);
                hasValue = true;
            }
        } else if (arg.rfind("-o", 0) == 0 && arg.size() > 2) {
            // The joined form: "-oTrack1=ISO2" becomes name "-o" with value "Track1=ISO2". A bare
            // "-o" is left alone and takes the next argument.
            name = "-o";
            value = arg.substr(2);
            hasValue = true;
        }
        // Uses the value joined to the option, else takes the next argument by moving i on, even
        // if that begins with a dash. Call it once per option: a second call would swallow another
        // argument.
        auto takeValue = [&]() {
            if (hasValue) return true;
            if (i + 1 >= argc) {
                error = name + " needs a value";
                return false;
            }
            value = argv[++i];
            return true;
        };
        // For options allowed a single time. An empty value has to be refused here, because an
        // empty slot is what marks the option as not yet given.
        auto once = [&](std::string &slot) {
            if (!takeValue()) return false;
            if (!slot.empty()) {
                error = name + " is given twice";
                return false;
            }
            if (value.empty()) {
                error = name + " needs a value";
                return false;
            }
            slot = value;
            return true;
        };
        // A flag may be repeated without effect, but "--json=yes" is an error.
        auto flag = [&](bool &slot) {
            if (hasValue) {
                error = name + " takes no value";
                return false;
            }
            slot = true;
            return true;
        };
        bool ok = true;
        // Returns before the check for missing options, so help works without --design or --data.
        // An error in an earlier argument is still reported first.
        if (name == "--help" || name == "-h") {
            line.help = true;
            return true;
        } else if (name == "--design") {
            ok = once(line.inputs.front);
        } else if (name == "--back") {
            ok = once(line.inputs.back);
        } else if (name == "--data") {
            ok = once(line.inputs.data);
        } else if (name == "--track") {
            if (!takeValue()) return false;
            // Cuts at the first '=', so a template may hold '=' itself: "2=A=B" is track 2 with
            // "A=B". An empty template is accepted.
            std::size_t eq = value.find('=');
            std::size_t track = 0;
            if (eq == std::string::npos || !Number(value.substr(0, eq), track) || track > 3) {
                error = "--track takes N=TEMPLATE with N 1, 2 or 3";
                return false;
            }
            for (const auto &given : line.inputs.trackTemplates) {
                if (given.first == static_cast<int>(track)) {
                    error = "--track " + std::to_string(track) + " is given twice";
                    return false;
                }
            }
            line.inputs.trackTemplates.emplace_back(static_cast<int>(track), value.substr(eq + 1));
        } else if (name == "-o") {
            if (!takeValue()) return false;
            std::size_t eq = value.find('=');
            if (eq == std::string::npos || eq == 0) {
                error = "-o takes NAME=VALUE";
                return false;
            }
            std::string option = value.substr(0, eq), setting = value.substr(eq + 1);
            // A track format is checked here and kept in its slot, 0 to 2 for tracks 1 to 3. Given
            // twice, the later one wins.
            if (int track = TrackOption(option)) {
                TrackFormat format;
                if (!ParseTrackFormat(setting, format)) {
                    error = "-o " + option + " takes ISO1, ISO2 or ISO3";
                    return false;
                }
                line.inputs.trackFormats[static_cast<std::size_t>(track - 1)] = format;
            }
            // Every -o is also kept in the order given, the TrackN ones included.
            line.options.emplace_back(option, setting);
        } else if (isPreview && name == "--output") {
            // From here on each option is tied to its command; under another command it falls
            // through to the unknown option error.
            ok = once(line.output);
        } else if (isPreview && name == "--rows") {
            if (!takeValue()) return false;
            if (rowsSeen) {
                error = "--rows is given twice";
                return false;
            }
            rowsSeen = true;
            if (!ParseRows(value, line.firstRow, line.lastRow)) {
                error = "--rows takes A-B, A- or A (rows from 1, B not before A)";
                return false;
            }
        } else if (isPreview && name == "--show-tracks") {
            ok = flag(line.showTracks);
        } else if (isPrint && name == "--printer") {
            // May be repeated, so it appends to the list instead of going through once().
            if (!takeValue()) return false;
            if (value.empty()) {
                error = "--printer needs a value";
                return false;
            }
            line.printers.push_back(value);
        } else if (isPrint && name == "--journal") {
            ok = once(line.journal);
        } else if (isPrint && name == "--reprint-failed") {
            ok = flag(line.reprintFailed);
        } else if (isPrint && name == "--keep-going") {
            ok = flag(line.keepGoing);
        } else if (isPrint && name == "--json") {
            ok = flag(line.json);
        } else if (arg.rfind("-", 0) == 0) {
            // Names only the part before '=', so a value joined to the option is not echoed.
            error = "unknown option " + name + " for " + command;
            return false;
        } else {
            error = "unexpected argument \"" + arg + "\"";
            return false;
        }
        if (!ok) return false;
    }
    // Reports the first gap in this order, one at a time; preview and print add their own needs
    // after the two inputs.
    const char *missing = line.inputs.front.empty()          ? "--design"
                          : line.inputs.data.empty()         ? "--data"
                          : isPreview && line.output.empty() ? "--output"
                          : isPrint && line.printers.empty() ? "--printer"
                          : isPrint && line.journal.empty()  ? "--journal"
                                                             : nullptr;
    if (missing) {
        error = command + " needs " + missing;
        return false;
    }
    return true;
}

/*
 * 'CommandCheck()' - Every row checked; each problem on stderr, then the
 * count.  0 when the run can print, 2 when it cannot.
 */
int CommandCheck(const CommandLine &line)
{
    CardSource source;
    if (!OpenSource(line, source)) return kExitBadInput;
    std::size_t runProblems = 0, bad = 0;
    std::size_t rows = source.CheckAll(
        [&](const Problem &problem) {
            // Row 0 marks a problem of the run as a whole. It is counted apart, because bad counts
            // rows only and would not show that reading stopped early.
            if (!problem.row) ++runProblems;
            std::fprintf(stderr, "%s\n", ProblemLine(line.inputs.data, problem).c_str());
        },
        bad);
    std::string tracks;
    // Shows the format each track is really checked against, such as "; tracks as 1 ISO1, 2 ISO2".
    // The template text is left out.
    for (const auto &[track, text] : line.inputs.trackTemplates) {
        (void)text;
        tracks += std::string(tracks.empty() ? "; tracks as " : ", ") + std::to_string(track) +
                  " " + TrackFormatName(source.Format(track));
    }
    // A table with a header but no rows has no problems, yet there is nothing to print, so it does
    // not pass either.
    bool can = runProblems == 0 && bad == 0 && rows > 0;
    std::fprintf(stderr, "%s: %zu row%s, %zu bad%s%s: %s\n", line.inputs.data.c_str(), rows,
                 rows == 1 ? "" : "s", bad,
                 runProblems ? " (the table could not be read to its end)" : "", tracks.c_str(),
                 can         ? "the run can print"
                 : rows == 0 ? "no card to print"
                             : "the run cannot print");
    return can ? kExitPrinted : kExitBadInput;
}

/*
 * 'CommandPreview()' - The contact sheet of the rows asked for.
 */
int CommandPreview(const CommandLine &line)
{
    CardSource source;
    if (!OpenSource(line, source)) return kExitBadInput;
    std::vector<Problem> problems;
    std::string error;
    // A sheet can be written and still have problems, since a row that cannot be rendered becomes
    // a marked cell. They are therefore printed whether or not writing succeeded.
    bool written = WriteContactSheet(source, line.firstRow, line.lastRow, line.showTracks,
                                     line.output, problems, error);
    for (const Problem &problem : problems)
        std::fprintf(stderr, "%s\n", ProblemLine(line.inputs.data, problem).c_str());
    if (!written) {
        std::fprintf(stderr, "tovira-batch: %s\n", error.c_str());
        return kExitBadInput;
    }
    // Even with the sheet on disk, one problem is enough for status 2, so a script can tell that
    // the sheet has faulty cards.
    return problems.empty() ? kExitPrinted : kExitBadInput;
}

} // namespace tovbatch
