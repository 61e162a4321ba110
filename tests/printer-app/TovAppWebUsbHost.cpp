/*
 * TovAppWebUsbHost.cpp - runs a program (the printer application's server)
 * with a TOVIRA printer emulated on the USB bus by umockdev, for the end to
 * end tests of the printer application.
 *
 *   tovapp-usb-host [--product-id N] [--device-id ID] [--argv0 NAME] -- program args...
 *
 * Run it under umockdev-wrapper: the program inherits the preload library
 * and the test bed that this process creates.  The emulated printer answers
 * the maintenance commands; everything it receives can be written to a file
 * on request.  Requests come one per line on standard input, replies go one
 * per line to standard output (the program's own standard output goes to
 * standard error):
 *
 *   sync PATH         writes every byte received so far to PATH -> "ok N"
 *   answer NAME HEX   sets the answer to one command (names below) -> "ok"
 *   silent 1|0        the printer stops / starts answering -> "ok"
 *   hold 1|0          the printer stops / starts taking data in -> "ok"
 *   quit              stops the program with SIGTERM and waits -> "exited S"
 *
 * The first line written is "started PID DIR", DIR being the test bed's
 * directory (UMOCKDEV_DIR): other programs run with it and the preload
 * library see the same printer.
 *
 * When the program ends on its own, "exited S" is written and the host ends
 * with the program's exit status.  SIGTERM and SIGINT are passed on to the
 * program.
 */

#include "EmulatedPrinter.h"

#include "TovCommands.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

/* One command of the maintenance operations and the name tests use for it. */
struct Known {
    const char *name;
    std::string literal; /* whole command, or the part before the track text */
    bool prefix;         /* the command goes on with data up to its CR */
};

/* The part of a format before its "%s". */
std::string Before(const char *format)
{
    const std::string text = format;
    return text.substr(0, text.find("%s"));
}

const std::vector<Known> &KnownCommands()
{
    static const std::vector<Known> known = {
        {"open", kUsbOpenSession, false},
        {"close", kUsbCloseSession, false},
        {"type", kUsbReadType, false},
        {"serial", kUsbReadSerial, false},
        {"key", kUsbReadKey, false},
        {"firmware", kUsbReadFirmware, false},
        {"eject", kUsbEject, false},
        {"magread", kUsbMagRead, false},
        {"magwrite", kUsbMagWrite, false},
        {"track1", kUsbReadTrack1, false},
        {"track2", kUsbReadTrack2, false},
        {"track3", kUsbReadTrack3, false},
        {"write1", Before(kUsbWriteTrack1), true},
        {"write2", Before(kUsbWriteTrack2), true},
        {"write3", Before(kUsbWriteTrack3), true},
    };
    return known;
}

/* The answers of the emulated printer, changed by the test at run time. */
struct Answers {
    std::mutex mutex;
    std::map<std::string, std::string> byName = {
        {"open", "OK"},
        {"close", "OK"},
        {"type", "Marlin MX-2"},
        {"serial", "TV0012345"},
        {"key", "K7"},
        {"firmware", "F 2.17"},
        {"eject", "OK"},
        {"magread", "OK"},
        {"magwrite", "OK"},
        {"track1", "%B4111111111111111^DOE/JOHN^2512?"},
        {"track2", ";4111111111111111=2512?"},
        {"track3", ";0123456789?"},
        {"write1", "OK"},
        {"write2", "OK"},
        {"write3", "OK"},
        {"raw", "R:"}, /* raw commands: this, then the command's text */
    };
    bool silent = false;
};

Answers gAnswers;

/* Set by SIGTERM or SIGINT: the program is stopped and the host ends. */
volatile sig_atomic_t gStop = 0;

void OnStop(int)
{
    gStop = 1;
}

/*
 * 'Answer()' - the printer's answer to one command (the bytes up to its CR).
 * Zero bytes before it (the end of a print job) are skipped.  Print data and
 * unknown commands get no answer; a raw command (ESC, printable text starting
 * with "R", CR) gets the raw answer followed by its text.
 */
std::string Answer(const std::string &received)
{
    std::size_t start = received.find_first_not_of('\0');
    if (start == std::string::npos) return "";
    const std::string command = received.substr(start);
    std::lock_guard<std::mutex> lock(gAnswers.mutex);
    if (gAnswers.silent) return "";
    for (const Known &known : KnownCommands()) {
        const bool match = known.prefix
                               ? command.compare(0, known.literal.size(), known.literal) == 0
                               : command == known.literal;
        if (match) return gAnswers.byName[known.name];
    }
    if (command.size() >= 3 && command.front() == kEsc && command[1] == 'R') {
        for (std::size_t i = 1; i + 1 < command.size(); i++)
            if (command[i] < 0x20 || command[i] > 0x7E) return "";
        return gAnswers.byName["raw"] + command.substr(1, command.size() - 2);
    }
    return "";
}

/* Bytes of a hexadecimal text; false when it is not one. */
bool FromHex(const std::string &hex, std::string &bytes)
{
    if (hex.size() % 2 != 0) return false;
    bytes.clear();
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        char *end = nullptr;
        const std::string two = hex.substr(i, 2);
        const long value = std::strtol(two.c_str(), &end, 16);
        if (end != two.c_str() + 2) return false;
        bytes.push_back(static_cast<char>(value));
    }
    return true;
}

void Reply(const std::string &line)
{
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
}

/* Handles one request line; false for "quit". */
bool Handle(const std::string &line, tovemu::EmulatedPrinter &printer)
{
    const std::size_t space = line.find(' ');
    const std::string verb = line.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    if (verb.empty()) return true;
    if (verb == "sync") {
        const std::string bytes = printer.received();
        FILE *file = std::fopen(rest.c_str(), "wb");
        if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
            if (file != nullptr) std::fclose(file);
            Reply("error cannot write " + rest);
            return true;
        }
        std::fclose(file);
        Reply("ok " + std::to_string(bytes.size()));
    } else if (verb == "answer") {
        /* "answer NAME HEX", or "answer NAME" for the empty answer */
        const std::size_t split = rest.find(' ');
        const std::string name = rest.substr(0, split);
        std::string bytes;
        if (split != std::string::npos && !FromHex(rest.substr(split + 1), bytes)) {
            Reply("error bad hex");
            return true;
        }
        std::lock_guard<std::mutex> lock(gAnswers.mutex);
        if (gAnswers.byName.count(name) == 0) {
            Reply("error unknown command name " + name);
            return true;
        }
        gAnswers.byName[name] = bytes;
        Reply("ok");
    } else if (verb == "silent") {
        std::lock_guard<std::mutex> lock(gAnswers.mutex);
        gAnswers.silent = rest == "1";
        Reply("ok");
    } else if (verb == "hold") {
        printer.holdWrites(rest == "1");
        Reply("ok");
    } else if (verb == "quit") {
        return false;
    } else {
        Reply("error unknown request " + verb);
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    unsigned long productId = 0x0100;
    std::string deviceId = "MFG:TOVIRA;MDL:Marlin;CMD:TOVIRA;CLS:PRINTER;SN:TV0012345;";
    const char *argv0 = nullptr;
    int first = 1;
    for (; first < argc; first++) {
        const std::string arg = argv[first];
        if (arg == "--") {
            first++;
            break;
        }
        if (arg == "--product-id" && first + 1 < argc) {
            productId = std::strtoul(argv[++first], nullptr, 0);
        } else if (arg == "--argv0" && first + 1 < argc) {
            argv0 = argv[++first];
        } else if (arg == "--device-id" && first + 1 < argc) {
            deviceId = argv[++first];
        } else {
            std::fprintf(
                stderr,
                "usage: tovapp-usb-host [--product-id N] [--device-id ID] [--argv0 NAME] -- "
                "program args...\n");
            return 2;
        }
    }
    if (first >= argc) {
        std::fprintf(stderr, "tovapp-usb-host: no program to run\n");
        return 2;
    }
    if (!tovemu::EmulatedPrinter::underWrapper()) {
        std::fprintf(stderr, "tovapp-usb-host: run me under umockdev-wrapper\n");
        return 2;
    }

    tovemu::EmulatedPrinter printer(static_cast<std::uint16_t>(TOVIRA_USB_VENDOR_ID),
                                    static_cast<std::uint16_t>(productId));
    printer.deviceId(deviceId);
    printer.respond(Answer);

    struct sigaction stop = {};
    stop.sa_handler = OnStop;
    sigaction(SIGTERM, &stop, nullptr);
    sigaction(SIGINT, &stop, nullptr);

    const char *program = argv[first];
    if (argv0 != nullptr) argv[first] = const_cast<char *>(argv0);
    const pid_t child = fork();
    if (child < 0) {
        std::perror("tovapp-usb-host: fork");
        return 1;
    }
    if (child == 0) {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        close(STDIN_FILENO);
        signal(SIGTERM, SIG_DFL);
        signal(SIGINT, SIG_DFL);
        execvp(program, argv + first);
        std::perror("tovapp-usb-host: exec");
        _exit(127);
    }
    /* the test bed's directory lets other programs (client sub-commands) see the printer too */
    const char *bed = std::getenv("UMOCKDEV_DIR");
    Reply("started " + std::to_string(child) + " " + (bed != nullptr ? bed : ""));

    std::string pending;
    bool stdinOpen = true;
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) {
            const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            Reply("exited " + std::to_string(code));
            return code;
        }
        pollfd in{STDIN_FILENO, POLLIN, 0};
        const int ready = gStop ? 1 : stdinOpen ? poll(&in, 1, 100) : (usleep(100000), 0);
        if (ready <= 0) continue;
        char buffer[4096];
        const ssize_t n = gStop ? 0 : read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        bool quit = false;
        if (n <= 0) {
            stdinOpen = false;
            quit = true; /* the test went away: stop the program too */
        } else {
            pending.append(buffer, static_cast<std::size_t>(n));
            std::size_t end;
            while (!quit && (end = pending.find('\n')) != std::string::npos) {
                const std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                quit = !Handle(line, printer);
            }
        }
        if (quit) {
            kill(child, SIGTERM);
            /* a program that does not stop within 60 s is killed */
            for (int waited = 0; waitpid(child, &status, WNOHANG) != child; waited++) {
                if (waited == 600) kill(child, SIGKILL);
                usleep(100000);
            }
            const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            Reply("exited " + std::to_string(code));
            return code;
        }
    }
}
