/*
 * tovira-printer-app.cpp - an IPP Everywhere printer application for the
 * TOVIRA card printers.  PAPPL's main loop gives the sub-commands (server,
 * add, devices, drivers, submit, status, jobs, cancel, shutdown, ...); this
 * file makes the system that the server runs.
 */

#include "TovApp.h"
#include "TovAppAuth.h"
#include "TovAppTracks.h"
#include "TovAppWeb.h"

#include "TovAppLibrary.h"

#include <csignal>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <strings.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef TOVIRA_APP_VERSION
#define TOVIRA_APP_VERSION "1.0.0"
#endif
#ifndef TOVIRA_APP_STATE_DIR
#define TOVIRA_APP_STATE_DIR "/var/lib/tovira-printer-app"
#endif

namespace
{

/* Where the system keeps its printers between runs. */
std::string gStateFile;

/* Images larger than this are refused before they are decoded. */
constexpr std::size_t kMaxImageBytes = 64u * 1024u * 1024u;
constexpr int kMaxImageDimension = 8192;

/* Completed jobs kept in the job history of each printer, and jobs that may
   wait in its queue. */
constexpr int kMaxCompletedJobs = 20;
constexpr int kMaxActiveJobs = 50;

/* How many times of 0.2 s a sub-command waits for the server's socket. */
int gConnectWaits = 0;

/* The packaged service's user and the runtime directory of its socket. */
constexpr const char *kServiceUser = "tovira-printer-app";
constexpr const char *kServiceRuntimeDir = "/run/tovira-printer-app";

pappl_loglevel_t LogLevel(const char *value)
{
    if (!value) return PAPPL_LOGLEVEL_UNSPEC;
    static const struct {
        const char *name;
        pappl_loglevel_t level;
    } levels[] = {{"fatal", PAPPL_LOGLEVEL_FATAL},
                  {"error", PAPPL_LOGLEVEL_ERROR},
                  {"warn", PAPPL_LOGLEVEL_WARN},
                  {"info", PAPPL_LOGLEVEL_INFO},
                  {"debug", PAPPL_LOGLEVEL_DEBUG}};
    for (const auto &l : levels)
        if (!strcasecmp(value, l.name)) return l.level;
    return PAPPL_LOGLEVEL_UNSPEC;
}

/*
 * 'StateFile()' - The state file: -o state-file=, else the system's state
 * directory when run as root, else the user's configuration directory.
 */

std::string StateFile(int numOptions, cups_option_t *options)
{
    if (const char *v = cupsGetOption("state-file", numOptions, options)) return v;
    if (getuid() == 0) return std::string(TOVIRA_APP_STATE_DIR) + "/tovira-printer-app.state";
    std::string dir;
    if (const char *xdg = getenv("XDG_CONFIG_HOME"))
        dir = xdg;
    else if (const char *home = getenv("HOME"))
        dir = std::string(home) + "/.config";
    else
        dir = "/tmp";
    mkdir(dir.c_str(), 0700);
    return dir + "/tovira-printer-app.state";
}

/*
 * 'MimeCallback()' - Recognise CUPS raster, which PAPPL does not know.
 */

const char *MimeCallback(const unsigned char *header, size_t size, void *data)
{
    (void)data;
    if (size >= 4 && (!memcmp(header, "RaS2", 4) || !memcmp(header, "2SaR", 4) ||
                      !memcmp(header, "RaS3", 4) || !memcmp(header, "3SaR", 4)))
        return "application/vnd.cups-raster";
    return nullptr;
}

/*
 * 'Operation()' - The app's own IPP operations.
 */

bool Operation(pappl_client_t *client, void *data)
{
    (void)data;
    return TovAppAccessPasswordOperation(client);
}

/*
 * 'SaveState()' - Keep the printers in the state file.
 */

bool SaveState(pappl_system_t *system, void *data)
{
    (void)data;
    return papplSystemSaveState(system, gStateFile.c_str());
}

/*
 * 'IsLoopback()' - Whether a listen-hostname value names only this machine:
 * "localhost", an address of 127.0.0.0/8, "::1", or a local socket path.
 */

bool IsLoopback(const char *listen)
{
    if (!listen || !*listen) return true;
    if (listen[0] == '/') return true;
    std::string name = listen;
    /* "[::1]:8631", "127.0.0.1:8631", "localhost:8631": the port does not matter */
    if (name.front() == '[') {
        std::size_t close = name.find(']');
        name = close == std::string::npos ? name : name.substr(1, close - 1);
    } else if (std::count(name.begin(), name.end(), ':') == 1) {
        name = name.substr(0, name.find(':'));
    }
    if (!strcasecmp(name.c_str(), "localhost") || name == "::1") return true;
    unsigned a, b, c, d;
    char extra;
    return sscanf(name.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &extra) == 4 && a == 127 &&
           b < 256 && c < 256 && d < 256;
}

/*
 * 'SystemCallback()' - Make the system for the server sub-command.
 */

pappl_system_t *SystemCallback(int numOptions, cups_option_t *options, void *data)
{
    (void)data;
    /* A filter that ends early must not take the server with it. */
    signal(SIGPIPE, SIG_IGN);

    const char *logLevelText = cupsGetOption("log-level", numOptions, options);
    pappl_loglevel_t logLevel = LogLevel(logLevelText);
    if (logLevelText && logLevel == PAPPL_LOGLEVEL_UNSPEC) {
        fprintf(stderr, "tovira-printer-app: Bad log-level value \"%s\".\n", logLevelText);
        return nullptr;
    }
    /* At its debugging level PAPPL writes every request's attributes to the
       log before the app sees the request, track data included: the app
       logs at most at the information level (its own debugging lines, the
       filter's among them, are then not written). */
    bool debugRefused = logLevel == PAPPL_LOGLEVEL_DEBUG;
    if (debugRefused) logLevel = PAPPL_LOGLEVEL_INFO;
    int port = 0;
    if (const char *v = cupsGetOption("server-port", numOptions, options)) {
        char *end = nullptr;
        long p = strtol(v, &end, 10);
        if (!*v || *end || p < 1 || p > 65535) {
            fprintf(stderr, "tovira-printer-app: Bad server-port value \"%s\".\n", v);
            return nullptr;
        }
        port = static_cast<int>(p);
    }
    const char *logFile = cupsGetOption("log-file", numOptions, options);
    const char *systemName = cupsGetOption("system-name", numOptions, options);
    const char *spool = cupsGetOption("spool-directory", numOptions, options);
    const char *authService = cupsGetOption("auth-service", numOptions, options);
    const char *listen = cupsGetOption("listen-hostname", numOptions, options);
    const char *hostName = cupsGetOption("server-hostname", numOptions, options);
    const char *adminGroup = cupsGetOption("admin-group", numOptions, options);

    /* A sub-command that finds no server asks PAPPL for a private one, which
       would listen on the network with nobody's authority: the app starts
       none.  (The sub-commands no longer ask, see _papplMainloopConnect.) */
    if (cupsGetOption("private-server", numOptions, options)) {
        fprintf(stderr, "tovira-printer-app: No server is running; start one with "
                        "\"tovira-printer-app server\" or the tovira-printer-app service.\n");
        return nullptr;
    }
    /* Loopback and the local socket unless told otherwise; the network only
       with authentication, so that no other host gets an administrator's
       rights. */
    if (!listen) listen = "localhost";
    if (!IsLoopback(listen) && (!authService || !*authService)) {
        fprintf(stderr,
                "tovira-printer-app: Listening on \"%s\" needs -o auth-service=SERVICE (a PAM "
                "service such as \"login\"), so that other hosts cannot act as an "
                "administrator. Not started.\n",
                listen);
        return nullptr;
    }
    gStateFile = StateFile(numOptions, options);

    /* No log page: it would let the log level be raised to debugging. */
    pappl_soptions_t soptions =
        PAPPL_SOPTIONS_MULTI_QUEUE | PAPPL_SOPTIONS_WEB_INTERFACE | PAPPL_SOPTIONS_WEB_SECURITY;
    pappl_system_t *system = papplSystemCreate(
        soptions, systemName ? systemName : "TOVIRA Card Printers", port, "_print,_universal",
        spool, logFile ? logFile : "-", logLevel, authService, false);
    if (!system) return nullptr;
    if (!papplSystemAddListeners(system, listen)) {
        papplSystemDelete(system);
        return nullptr;
    }
    if (debugRefused)
        papplLog(system, PAPPL_LOGLEVEL_WARN,
                 "log-level=debug is not used: PAPPL would log the track data of requests. "
                 "Logging at the information level.");
    if (!TovAppJobEntriesFound() || !TovAppRequestEntriesFound() || !TovAppAuthEntriesFound())
        papplLog(system, PAPPL_LOGLEVEL_WARN,
                 "This PAPPL has no job and request entry points of the expected names: a "
                 "job may be started twice, and requests are not checked by the app.");
    if (hostName) papplSystemSetHostName(system, hostName);
    if (adminGroup) papplSystemSetAdminGroup(system, adminGroup);

    papplSystemSetPrinterDrivers(system, TovAppDriverCount(), TovAppDrivers(), TovAppAutoAdd,
                                 TovAppPrinterCreated, TovAppDriverCallback, nullptr);
    papplSystemSetMIMECallback(system, MimeCallback, nullptr);
    papplSystemAddMIMEFilter(system, "application/pdf", "image/pwg-raster", TovAppPdfFilter,
                             nullptr);
    /* Towards the driver's format, which PAPPL looks up before its own PNG
       reader (which does not stop at a damaged file). */
    papplSystemAddMIMEFilter(system, "image/png", "application/vnd.cups-raster", TovAppPngFilter,
                             nullptr);
    papplSystemAddMIMEFilter(system, "image/jpeg", "application/vnd.cups-raster", TovAppJpegFilter,
                             nullptr);
    papplSystemSetMaxImageSize(system, kMaxImageBytes, kMaxImageDimension, kMaxImageDimension);
    papplSystemSetEventCallback(system, TovAppEventCallback, nullptr);
    papplSystemSetFooterHTML(system, "TOVIRA card printers");
    TovAppWebAddStrings(system);
    static pappl_version_t versions[1] = {
        {"tovira-printer-app", "", TOVIRA_APP_VERSION, {1, 0, 0, 0}}};
    papplSystemSetVersions(system, 1, versions);
    papplSystemSetSaveCallback(system, SaveState, nullptr);
    papplSystemSetOperationCallback(system, Operation, nullptr);
    if (!papplSystemLoadState(system, gStateFile.c_str()))
        papplSystemSetDNSSDName(system, systemName ? systemName : "TOVIRA Card Printers");
    char password[256] = "";
    papplSystemGetPassword(system, password, sizeof password);
    if (!authService && !password[0])
        papplLog(system, PAPPL_LOGLEVEL_INFO,
                 "No access password is set: the web pages act only for an administrator on "
                 "the local socket until one is set with \"tovira-printer-app password\".");
    explicit_bzero(password, sizeof password);
    return system;
}

} // namespace

/*
 * 'TovAppPrinterCreated()' - Per-printer set-up: a short job history, no
 * kept documents, the maintenance pages.
 */

void TovAppPrinterCreated(pappl_printer_t *printer, void *data)
{
    (void)data;
    papplPrinterSetMaxCompletedJobs(printer, kMaxCompletedJobs);
    papplPrinterSetMaxActiveJobs(printer, kMaxActiveJobs);
    papplPrinterSetMaxPreservedJobs(printer, 0);
    TovAppAddMaintenancePages(papplPrinterGetSystem(printer), printer);
}

namespace
{

/*
 * 'ServiceSocket()' - The local socket of the packaged service, which runs as
 * its own user with its socket under its runtime directory; empty when this
 * system has no such user.
 */

std::string ServiceSocket(const char *baseName)
{
    if (!baseName || std::strcmp(baseName, kServiceUser) != 0) return "";
    struct passwd pw, *found = nullptr;
    char buf[4096];
    if (getpwnam_r(kServiceUser, &pw, buf, sizeof buf, &found) != 0 || !found) return "";
    if (found->pw_uid == getuid()) return "";
    return std::string(kServiceRuntimeDir) + "/" + kServiceUser + std::to_string(found->pw_uid) +
           ".sock";
}

} // namespace

/*
 * '_papplMainloopConnect()' - PAPPL's sub-commands reach the server's local
 * socket here; when none answers they would start a private server of
 * their own.  The app's sub-commands never start one: they try the packaged
 * service's socket, else say that no server runs and end.
 */

extern "C" http_t *_papplMainloopConnect(const char *baseName, bool autoStart)
{
    static const auto connect = TovAppLibraryEntry(&_papplMainloopConnect, "_papplMainloopConnect");
    (void)autoStart;
    http_t *http = nullptr;
    /* autoadd may run while the service it started still comes up: it waits
       a little for the socket. */
    for (int wait = 0; !http; wait++) {
        http = connect ? connect(baseName, false) : nullptr;
        if (!http) {
            std::string service = ServiceSocket(baseName);
            if (!service.empty() && access(service.c_str(), F_OK) == 0)
                http = httpConnect2(service.c_str(), 0, nullptr, AF_LOCAL, HTTP_ENCRYPTION_NEVER, 1,
                                    30000, nullptr);
        }
        if (http || wait >= gConnectWaits) break;
        usleep(200000);
    }
    if (!http)
        fprintf(stderr,
                "%s: No server is running (start one with \"%s server\" or the "
                "tovira-printer-app service).\n",
                baseName ? baseName : "tovira-printer-app",
                baseName ? baseName : "tovira-printer-app");
    return http;
}

int main(int argc, char *argv[])
{
    /* Whoever starts it: no core file (a server's memory may hold pending
       track data), no debugger attach by other processes of the same user,
       and files for the app's user only. */
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    struct rlimit noCore = {0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    umask(077);
    if (argc > 1 && std::strcmp(argv[1], "autoadd") == 0) gConnectWaits = 50;
    return papplMainloop(argc, argv, TOVIRA_APP_VERSION, nullptr, TovAppDriverCount(),
                         TovAppDrivers(), TovAppAutoAdd, TovAppDriverCallback, "password",
                         TovAppPasswordCommand, SystemCallback, nullptr, nullptr);
}
