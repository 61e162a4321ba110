/*
 * TovCli.cpp - the command-line mode for badge stations and scripts.  The
 * operation runs exactly as from the window, through the same command
 * dispatch, against the headless field store; the store's fields are then
 * printed as "ID: TEXT" lines.
 */

#include "TovCli.h"

#include "TovFieldStore.h"
#include "TovMaintenance.h"

#include <QList>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#ifndef TOVIRA_VERSION
#define TOVIRA_VERSION "unknown"
#endif

namespace
{

/* The check box, data field of each track, by track number 1 to 3. */
struct CliTrack {
    std::int32_t check;
    std::int32_t data;
};
const CliTrack kCliTracks[] = {{kCheckTrack1, kFieldTrack1Data},
                               {kCheckTrack2, kFieldTrack2Data},
                               {kCheckTrack3, kFieldTrack3Data}};

/* Sets a control of the store. */
void SetText(TovFieldStore &store, std::int32_t id, const std::string &bytes)
{
    store.setText(id, QString::fromLocal8Bit(bytes.c_str()));
}

void SetOn(TovFieldStore &store, std::int32_t id)
{
    store.setCheckState(id, TovCheckState::Checked);
}

/* The track number of "1", "2" or "3", else 0. */
int TrackNumber(const std::string &text)
{
    return text.size() == 1 && text[0] >= '1' && text[0] <= '3' ? text[0] - '0' : 0;
}

/* Puts the arguments of one command into the store; false with a message when wrong. */
bool FillFields(TovFieldStore &store, const std::string &command,
                const std::vector<std::string> &args, std::string &err)
{
    std::set<int> seen;
    if (command == "iden" || command == "ejec") {
        if (args.empty()) return true;
        err += "maintenance: " + command + " takes no argument\n";
        return false;
    }
    if (command == "exec") {
        if (args.size() != 1) {
            err += "maintenance: exec takes one argument, the command text without ESC and CR\n";
            return false;
        }
        SetText(store, kFieldCommand, args[0]);
        return true;
    }
    if (command == "read") {
        for (const std::string &arg : args) {
            const int track = TrackNumber(arg);
            if (track == 0 || !seen.insert(track).second) {
                err += "maintenance: read takes the distinct track numbers 1, 2 and 3, not \"" +
                       arg + "\"\n";
                return false;
            }
            SetOn(store, kCliTracks[track - 1].check);
        }
        return true;
    }
    if (command == "enco") {
        for (const std::string &arg : args) {
            const std::size_t equal = arg.find('=');
            const int track = equal == std::string::npos ? 0 : TrackNumber(arg.substr(0, equal));
            if (track == 0 || !seen.insert(track).second) {
                err += "maintenance: enco takes distinct arguments 1=TEXT, 2=TEXT, 3=TEXT, not \"" +
                       arg + "\"\n";
                return false;
            }
            SetOn(store, kCliTracks[track - 1].check);
            SetText(store, kCliTracks[track - 1].data, arg.substr(equal + 1));
        }
        return true;
    }
    if (command == "upgr") {
        if (args.size() != 1 || args[0].empty()) {
            err += "maintenance: upgr takes one argument, the firmware file\n";
            return false;
        }
        const std::string path = args[0];
        store.chooser = [path](const QString &) { return std::optional<std::string>(path); };
        return true;
    }
    err += "maintenance: unknown command \"" + command + "\" (see --help)\n";
    return false;
}

} // namespace

/*
 * 'TovCliUsage()' - the text of --help.
 */
std::string TovCliUsage(const std::string &program)
{
    const std::string &p = program;
    const std::string pad(p.size(), ' ');
    return "Usage: " + p + " [--help | --version | --cli COMMAND [ARGUMENT...]]\n" +
           "\n"
           "Without arguments the maintenance window of the TOVIRA card printers opens\n"
           "(it needs a display; without one the status is 69).\n"
           "With --cli one printer operation runs without a window:\n"
           "\n"
           "  " +
           p + " --cli iden              printer information (Rtp, Rsn, Rkn, Rfv)\n" + "  " + p +
           " --cli ejec              eject the card\n" + "  " + p +
           " --cli exec TEXT         send ESC, TEXT, CR and show the answer\n" + "  " + p +
           " --cli read [1] [2] [3]  read the stripe and fetch the tracks given\n" + "  " + p +
           " --cli enco [1=TEXT] [2=TEXT] [3=TEXT]\n" + "  " + pad +
           "                       write the tracks given with their texts\n" + "  " + p +
           " --cli upgr FILE         download the firmware file FILE\n" +
           "\n"
           "Texts are taken in the locale's encoding and must be ASCII: at most 252\n"
           "characters for exec, 245 for a track.  Longer or non-ASCII text is not sent.\n"
           "\n"
           "After the operation every field of the window that holds text is printed on\n"
           "standard output, one per line in id order, as \"ID: TEXT\":\n"
           "  128 raw command, 129 its answer, 130 status and link messages,\n"
           "  131 to 134 answers to Rtp, Rsn, Rkn and Rfv,\n"
           "  135, 137, 139 track 1, 2, 3 data, 136, 138, 140 track 1, 2, 3 results.\n"
           "The bytes ESC, CR and LF are printed as \\e, \\r and \\n, other control bytes\n"
           "and bytes above 0x7E as \\xHH.  The firmware download changes no field; its\n"
           "outcome is printed on standard error.\n"
           "\n"
           "Exit status:\n"
           "  0   the operation ran to its end\n"
           "  1   no printer was found\n"
           "  2   an exchange with the printer failed, or the link could not be closed\n"
           "  3   the printer did not answer \"OK\" to the stripe read or a track write\n"
           "  4   a text was refused (not ASCII, or too long); nothing of it was sent\n"
           "  5   the firmware file could not be read whole, or is larger than 268435456 bytes\n"
           "  64  the command line is wrong\n"
           "  69  no display to open the window on\n";
}

namespace
{

/* The name the program was called by, without its directory. */
std::string ProgramName(const char *argv0)
{
    if (argv0 == nullptr || *argv0 == '\0') return "maintenance";
    const char *slash = std::strrchr(argv0, '/');
    return slash ? slash + 1 : argv0;
}

const char *Getenv(const char *name)
{
    return std::getenv(name);
}

bool Set(const char *value)
{
    return value != nullptr && *value != '\0';
}

} // namespace

/*
 * 'TovCliPreflight()' - answers what needs no window and no printer: --help,
 * --version, an unknown first argument, and a window start without a display.
 */
std::optional<int> TovCliPreflight(int argc, char **argv, std::string &out, std::string &err,
                                   const char *(*env)(const char *))
{
    if (env == nullptr) env = Getenv;
    const std::string program = ProgramName(argc > 0 ? argv[0] : nullptr);
    if (argc > 1) {
        const std::string first = argv[1];
        if (first == "--help" || first == "-h") {
            out += TovCliUsage(program);
            return 0;
        }
        if (first == "--version") {
            out += program + " " TOVIRA_VERSION "\n";
            return 0;
        }
        if (first == "--cli") return std::nullopt;
        err += program + ": unknown argument \"" + first + "\"\n\n" + TovCliUsage(program);
        return kTovCliUsageError;
    }
    /* The window: Qt would abort without a display to connect to. */
    if (!Set(env("QT_QPA_PLATFORM")) && !Set(env("DISPLAY")) && !Set(env("WAYLAND_DISPLAY"))) {
        err += program +
               ": no display to open the window on (neither DISPLAY nor WAYLAND_DISPLAY is "
               "set); \"" +
               program + " --cli COMMAND\" runs an operation without a window\n";
        return kTovCliNoDisplay;
    }
    return std::nullopt;
}

namespace
{

std::string gGuardProgram = "maintenance";
QtMessageHandler gPreviousHandler = nullptr;

/* Qt's fatal message when no platform plugin could start ends the program
 * with a clear message and status 69; every other message goes on as before. */
void PlatformGuard(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtFatalMsg && message.contains(QStringLiteral("platform plugin"))) {
        std::fprintf(stderr, "%s: no display to open the window on (%s)\n", gGuardProgram.c_str(),
                     message.section(QLatin1Char('\n'), 0, 0).toLocal8Bit().constData());
        std::fflush(stderr);
        std::_Exit(kTovCliNoDisplay);
    }
    if (gPreviousHandler != nullptr)
        gPreviousHandler(type, context, message);
    else
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

} // namespace

/*
 * 'TovCliGuardPlatformStart()' - installs the guard of a failing platform start.
 */
void TovCliGuardPlatformStart(const char *program)
{
    gGuardProgram = ProgramName(program);
    gPreviousHandler = qInstallMessageHandler(PlatformGuard);
}

/*
 * 'TovEscapeText()' - the bytes of a field's text (one byte per character up to
 * U+00FF, UTF-8 above) with ESC, CR, LF, other control bytes and bytes above 0x7E
 * made visible.
 */
std::string TovEscapeText(const QString &text)
{
    std::string bytes;
    for (const char32_t c : text.toUcs4()) {
        if (c < 0x100)
            bytes += char(c);
        else
            bytes += QString::fromUcs4(&c, 1).toUtf8().toStdString();
    }
    std::string out;
    char hex[8];
    for (const unsigned char b : bytes) {
        if (b == 0x1B)
            out += "\\e";
        else if (b == '\r')
            out += "\\r";
        else if (b == '\n')
            out += "\\n";
        else if (b < 0x20 || b >= 0x7F) {
            std::snprintf(hex, sizeof hex, "\\x%02X", b);
            out += hex;
        } else
            out += char(b);
    }
    return out;
}

/*
 * 'TovCliRun()' - fills the store from the arguments, sends the command id through
 * the window's dispatch, prints the fields and returns the outcome as exit status.
 */
int TovCliRun(const std::vector<std::string> &args, std::string &out, std::string &err)
{
    if (args.empty()) {
        err += "maintenance: --cli needs a command (see --help)\n";
        return kTovCliUsageError;
    }
    const std::string &command = args[0];
    TovCommandId commandID = 0;
    if (command.size() == 4)
        commandID = TovFourCC({command[0], command[1], command[2], command[3], '\0'});

    TovFieldStore store;
    if (!FillFields(store, command, std::vector<std::string>(args.begin() + 1, args.end()), err))
        return kTovCliUsageError;

    store.setCommandHandler(MainWindowCommandHandler);
    store.sendCommand(commandID);

    for (const auto &[id, text] : store.texts())
        out += std::to_string(id) + ": " + TovEscapeText(text) + "\n";

    TovOutcome outcome = store.lastOutcome();
    if (commandID == kCommandUpgr) {
        outcome = kTovOutcomeNotRun;
        for (const TovDownloadReport &report : store.downloads()) {
            err += report.message.toLocal8Bit().toStdString() + "\n";
            outcome = report.outcome;
        }
    }
    return int(outcome);
}
