/*
 * TovAppAuth.cpp - who may administer the app's printers, on proof.
 *
 * PAPPL 1.3 treats every connection on its local socket and, without an
 * authentication service, every client that reaches it as an administrator;
 * its group check never reads a user's other groups ("Unable to lookup
 * groups"), and a user that PAM authenticated keeps no name.  PAPPL decides
 * through three entry points of its dynamic symbol table, which the program
 * defines here:
 *
 *   papplClientIsAuthorized    - administration (printers, defaults, system);
 *   _papplPrinterIsAuthorized  - printing, and a job's owner or an administrator;
 *   papplClientHTMLAuthorize   - the web pages that act;
 *   papplSystemHashPassword    - the access password's check (see there).
 *
 * An administrator is root or the server's own user on the local socket (the
 * kernel's peer credentials), a member of the admin group there, a user that
 * PAM authenticated who is root or a member of the admin group, or a browser
 * that gave the access password.  A client on TCP without an authentication
 * service proves nothing, loopback included: any local account can reach it.
 * The access password is set first on the local socket, by an administrator
 * ("tovira-printer-app password").
 */

#include "TovAppAuth.h"
#include "TovAppLibrary.h"

#include <cups/cups.h>
#include <grp.h>
#include <pwd.h>
#include <string.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

extern "C" {
/* PAPPL's own, with these types in 1.3 (not in its public headers). */
http_status_t _papplClientIsAuthorizedForGroup(pappl_client_t *client, bool allowRemote,
                                               const char *group, gid_t groupid);
bool _papplPrinterIsAuthorized(pappl_client_t *client);
http_t *_papplMainloopConnect(const char *baseName, bool autoStart);
}

namespace
{

/* The admin group when the server is given none: the printer administrators of
   Debian's printing system. */
constexpr const char *kDefaultAdminGroup = "lpadmin";

/* The shortest access password taken, as PAPPL's own page asks. */
constexpr size_t kMinPassword = 8;
constexpr size_t kMaxPassword = 255;

struct Account {
    bool found = false;
    uid_t uid = 0;
    gid_t gid = 0;
    std::string name;
};

Account AccountOfUid(uid_t uid)
{
    Account a;
    a.uid = uid;
    a.name = "uid " + std::to_string(uid);
    std::vector<char> buf(16384);
    struct passwd pw, *result = nullptr;
    if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &result) == 0 && result) {
        a.found = true;
        a.gid = pw.pw_gid;
        a.name = pw.pw_name;
    }
    return a;
}

Account AccountOfName(const std::string &name)
{
    Account a;
    a.name = name;
    std::vector<char> buf(16384);
    struct passwd pw, *result = nullptr;
    if (getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &result) == 0 && result) {
        a.found = true;
        a.uid = pw.pw_uid;
        a.gid = pw.pw_gid;
    }
    return a;
}

/* Whether an account belongs to the named group, its primary group or any of
   its others. */
bool MemberOf(const Account &account, const std::string &group)
{
    if (!account.found || group.empty()) return false;
    std::vector<char> buf(16384);
    struct group gr, *result = nullptr;
    if (getgrnam_r(group.c_str(), &gr, buf.data(), buf.size(), &result) != 0 || !result)
        return false;
    gid_t want = gr.gr_gid;
    if (account.gid == want) return true;
    int count = 32;
    std::vector<gid_t> groups(count);
    for (int tries = 0; tries < 8; tries++) {
        int n = count;
        if (getgrouplist(account.name.c_str(), account.gid, groups.data(), &n) >= 0) {
            for (int i = 0; i < n; i++)
                if (groups[i] == want) return true;
            return false;
        }
        count = n > count ? n : count * 2;
        groups.resize(count);
    }
    return false;
}

std::string AdminGroup(pappl_system_t *system)
{
    char group[256] = "";
    papplSystemGetAdminGroup(system, group, sizeof group);
    return group[0] ? group : kDefaultAdminGroup;
}

bool OnLocalSocket(pappl_client_t *client)
{
    return httpAddrFamily(httpGetAddress(papplClientGetHTTP(client))) == AF_LOCAL;
}

/* The account at the other end of a local-socket connection, from the kernel. */
Account SocketPeer(pappl_client_t *client)
{
    struct ucred cred {
    };
    socklen_t len = sizeof cred;
    if (getsockopt(httpGetFd(papplClientGetHTTP(client)), SOL_SOCKET, SO_PEERCRED, &cred, &len) !=
            0 ||
        len != sizeof cred)
        return Account{};
    return AccountOfUid(cred.uid);
}

/* The user name of a Basic authorization that PAM accepted. */
std::string BasicUser(pappl_client_t *client)
{
    const char *field = httpGetField(papplClientGetHTTP(client), HTTP_FIELD_AUTHORIZATION);
    if (!field || strncmp(field, "Basic ", 6) != 0) return "";
    field += 6;
    while (*field == ' ')
        field++;
    char decoded[1024];
    int len = sizeof decoded;
    httpDecode64_2(decoded, &len, field);
    std::string user;
    if (len > 0 && len < static_cast<int>(sizeof decoded)) {
        decoded[len] = '\0';
        if (const char *colon = std::strchr(decoded, ':'))
            user.assign(decoded, static_cast<size_t>(colon - decoded));
    }
    explicit_bzero(decoded, sizeof decoded);
    return user;
}

/* PAM's check of a Basic authorization (PAPPL's, asked for no group): a
   name on success. */
http_status_t Authenticate(pappl_client_t *client, Account &account)
{
    static const auto check =
        TovAppLibraryEntry(&_papplClientIsAuthorizedForGroup, "_papplClientIsAuthorizedForGroup");
    if (!check) return HTTP_STATUS_FORBIDDEN;
    http_status_t status = check(client, false, nullptr, static_cast<gid_t>(-1));
    if (status != HTTP_STATUS_CONTINUE) return status;
    std::string user = BasicUser(client);
    if (user.empty()) return HTTP_STATUS_UNAUTHORIZED;
    account = AccountOfName(user);
    if (!account.found) return HTTP_STATUS_FORBIDDEN;
    papplClientSetUsername(client, user.c_str());
    return HTTP_STATUS_CONTINUE;
}

/* What the client asks, for the log. */
std::string Request(pappl_client_t *client)
{
    if (papplClientGetRequest(client)) {
        ipp_op_t op = papplClientGetOperation(client);
        return op == kTovAppOpSetAccessPassword ? "Set-Access-Password" : ippOpString(op);
    }
    std::string uri = papplClientGetURI(client);
    return std::string(papplClientGetMethod(client) == HTTP_STATE_POST ? "POST " : "GET ") +
           uri.substr(0, uri.find('?'));
}

bool Acts(pappl_client_t *client)
{
    return papplClientGetRequest(client) || papplClientGetMethod(client) == HTTP_STATE_POST;
}

void LogAdmin(pappl_client_t *client, const std::string &user, const char *how)
{
    if (Acts(client))
        papplLogClient(client, PAPPL_LOGLEVEL_INFO, "%s by administrator \"%s\" (%s).",
                       Request(client).c_str(), user.c_str(), how);
}

void LogRefused(pappl_client_t *client, const std::string &user, const char *why)
{
    papplLogClient(client, PAPPL_LOGLEVEL_WARN, "%s refused to %s: %s.", Request(client).c_str(),
                   user.c_str(), why);
}

bool SocketPeerIsAdmin(pappl_client_t *client, const Account &peer)
{
    if (!peer.found && peer.name.empty()) return false;
    return peer.uid == 0 || peer.uid == geteuid() ||
           MemberOf(peer, AdminGroup(papplClientGetSystem(client)));
}

/* Whether a local-socket client is an administrator by its peer credentials:
   then named and logged; the peer's name for a refusal otherwise. */
bool SocketAdmin(pappl_client_t *client, std::string &name)
{
    Account peer = SocketPeer(client);
    name = peer.name;
    if (!SocketPeerIsAdmin(client, peer)) return false;
    papplClientSetUsername(client, peer.name.c_str());
    LogAdmin(client, peer.name, "local socket");
    return true;
}

std::string Peer(pappl_client_t *client)
{
    char host[256] = "";
    httpGetHostname(papplClientGetHTTP(client), host, sizeof host);
    return std::string("a client at ") + host;
}

/* Whether the request carries proof of an administrator; the status to answer
   otherwise. */
http_status_t AdminProof(pappl_client_t *client)
{
    pappl_system_t *system = papplClientGetSystem(client);
    if (OnLocalSocket(client)) {
        std::string peer;
        if (SocketAdmin(client, peer)) return HTTP_STATUS_CONTINUE;
        LogRefused(client, peer, "not an administrator of this server");
        return HTTP_STATUS_FORBIDDEN;
    }
    if (!papplSystemGetAuthService(system)) {
        LogRefused(client, Peer(client), "no authentication service to prove an administrator");
        return HTTP_STATUS_FORBIDDEN;
    }
    Account account;
    http_status_t status = Authenticate(client, account);
    if (status != HTTP_STATUS_CONTINUE) return status;
    std::string group = AdminGroup(system);
    if (account.uid == 0 || MemberOf(account, group)) {
        LogAdmin(client, account.name, "authenticated");
        return HTTP_STATUS_CONTINUE;
    }
    LogRefused(client, account.name, ("not a member of \"" + group + "\"").c_str());
    return HTTP_STATUS_FORBIDDEN;
}

/* Whether the client may print: anyone who reaches the server, unless it has
   an authentication service, which then proves the user (and the printer's
   print group, when it has one). */
http_status_t PrintProof(pappl_client_t *client)
{
    if (OnLocalSocket(client)) {
        Account peer = SocketPeer(client);
        if (!peer.name.empty()) papplClientSetUsername(client, peer.name.c_str());
        return HTTP_STATUS_CONTINUE;
    }
    pappl_system_t *system = papplClientGetSystem(client);
    if (!papplSystemGetAuthService(system)) return HTTP_STATUS_CONTINUE;
    Account account;
    http_status_t status = Authenticate(client, account);
    if (status != HTTP_STATUS_CONTINUE) return status;
    char group[256] = "";
    if (pappl_printer_t *printer = papplClientGetPrinter(client))
        papplPrinterGetPrintGroup(printer, group, sizeof group);
    if (group[0] && account.uid != 0 && !MemberOf(account, group)) {
        LogRefused(client, account.name, "not a member of the printer's print group");
        return HTTP_STATUS_FORBIDDEN;
    }
    return HTTP_STATUS_CONTINUE;
}

/* Jobs submitted over TCP without an authentication service, under a name
   that nothing proved (printer id, job id); every other job's owner was
   proven.  Made once and never destroyed, like the job guard's. */
std::mutex &gUnprovenLock = *new std::mutex;
std::set<std::pair<int, int>> &gUnproven = *new std::set<std::pair<int, int>>;

/* Whether the client's name was proven: on the local socket, or by PAM when
   the server has an authentication service (which printing then needs). */
bool NameProven(pappl_client_t *client)
{
    return OnLocalSocket(client) || papplSystemGetAuthService(papplClientGetSystem(client));
}

/* The name an unproven client gives, as PAPPL takes it for a job's owner. */
std::string ClaimedName(pappl_client_t *client)
{
    ipp_attribute_t *attr =
        ippFindAttribute(papplClientGetRequest(client), "requesting-user-name", IPP_TAG_NAME);
    const char *name = attr ? ippGetString(attr, 0, nullptr) : nullptr;
    return name && *name ? name : "guest";
}

/* Whether the client acts on a job of its own: the same proven name, or, for
   a job that was itself submitted unproven, the same claimed name (as a
   printing system without authentication knows its users). */
bool OwnJob(pappl_client_t *client, pappl_job_t *job, const char *owner)
{
    if (NameProven(client)) {
        const char *user = papplClientGetUsername(client);
        return user && user[0] && std::strcmp(owner, user) == 0;
    }
    bool unproven;
    {
        std::lock_guard<std::mutex> lock(gUnprovenLock);
        unproven =
            gUnproven.count({papplPrinterGetID(papplJobGetPrinter(job)), papplJobGetID(job)});
    }
    return unproven && ClaimedName(client) == owner;
}

/* Whether the request only reads (a job's attributes are anyone's to see, as
   PAPPL shows them; what it keeps private it filters itself). */
bool Reads(pappl_client_t *client)
{
    switch (papplClientGetOperation(client)) {
    case IPP_OP_GET_JOB_ATTRIBUTES:
    case IPP_OP_GET_JOBS:
    case IPP_OP_GET_PRINTER_ATTRIBUTES:
    case IPP_OP_GET_DOCUMENT_ATTRIBUTES:
    case IPP_OP_GET_DOCUMENTS: return true;
    default: return false;
    }
}

/* The page of a web client that cannot prove an administrator. */
void RefusePage(pappl_client_t *client)
{
    if (papplClientGetMethod(client) == HTTP_STATE_POST) {
        /* the request is read whole before the answer, as HTTP wants */
        cups_option_t *form = nullptr;
        cupsFreeOptions(papplClientGetForm(client, &form), form);
    }
    LogRefused(client, Peer(client), "no access password or authentication service is set");
    if (!papplClientRespond(client, HTTP_STATUS_FORBIDDEN, nullptr, "text/html", 0, 0)) return;
    papplClientHTMLHeader(client, "Administration", 0);
    papplClientHTMLPuts(
        client,
        "<div class=\"content\"><div class=\"row\"><div class=\"col-12\">\n"
        "<h1 class=\"title\">Administration</h1>\n"
        "<p class=\"tovira-error\"><b>This page acts for an administrator, and this server has "
        "no way yet to know one from the web.</b></p>\n"
        "<p>On the computer that runs the server, an administrator sets the access password "
        "with <code>sudo tovira-printer-app password</code> (or as the service's user); the "
        "pages then ask for it. A server started with an authentication service "
        "(<code>-o auth-service=</code>) asks for a user name and password instead.</p>\n"
        "</div></div></div>\n");
    papplClientHTMLFooter(client);
}

} // namespace

extern "C" http_status_t papplClientIsAuthorized(pappl_client_t *client)
{
    if (!client) return HTTP_STATUS_BAD_REQUEST;
    return AdminProof(client);
}

extern "C" bool _papplPrinterIsAuthorized(pappl_client_t *client)
{
    http_status_t status = PrintProof(client);
    if (status == HTTP_STATUS_CONTINUE) {
        pappl_job_t *job = papplClientGetJob(client);
        const char *owner = job ? papplJobGetUsername(job) : nullptr;
        if (!owner || Reads(client) || OwnJob(client, job, owner)) return true;
        status = AdminProof(client);
        if (status == HTTP_STATUS_CONTINUE) return true;
    }
    papplClientRespond(client, status, nullptr, nullptr, 0, 0);
    return false;
}

extern "C" bool papplClientHTMLAuthorize(pappl_client_t *client)
{
    static const auto page =
        TovAppLibraryEntry(&papplClientHTMLAuthorize, "papplClientHTMLAuthorize");
    if (!client || !page) return false;
    std::string peer;
    if (OnLocalSocket(client) && SocketAdmin(client, peer)) return true;
    pappl_system_t *system = papplClientGetSystem(client);
    char password[256] = "";
    papplSystemGetPassword(system, password, sizeof password);
    bool hasPassword = password[0] != '\0';
    explicit_bzero(password, sizeof password);
    if (papplSystemGetAuthService(system))
        return page(client); /* through papplClientIsAuthorized */
    if (!hasPassword) {
        RefusePage(client);
        return false;
    }
    if (!page(client)) return false;
    /* PAPPL names a browser that gave the access password "web-admin" */
    LogAdmin(client, papplClientGetUsername(client), ("access password, " + Peer(client)).c_str());
    return true;
}

/*
 * 'papplSystemHashPassword()' - PAPPL's password hash, "nonce~SHA-256 of
 * nonce:password".  Given a stored hash as the salt, PAPPL 1.3.1 appends a
 * hash to the whole stored one, so that the stored hash is a prefix of every
 * password's and its login form took any password.  With a stored hash, the
 * hash is made here from its nonce; otherwise PAPPL makes a new nonce.
 */

extern "C" char *papplSystemHashPassword(pappl_system_t *system, const char *salt,
                                         const char *password, char *buffer, size_t bufsize)
{
    static const auto hash =
        TovAppLibraryEntry(&papplSystemHashPassword, "papplSystemHashPassword");
    const char *tilde = salt ? std::strchr(salt, '~') : nullptr;
    if (!tilde || !password || !buffer)
        return hash ? hash(system, salt, password, buffer, bufsize) : nullptr;
    std::string nonce(salt, static_cast<size_t>(tilde - salt));
    std::string data = nonce + ":" + password;
    unsigned char digest[32];
    char hex[65];
    ssize_t len = cupsHashData("sha2-256", data.data(), data.size(), digest, sizeof digest);
    explicit_bzero(data.data(), data.size());
    if (len != static_cast<ssize_t>(sizeof digest) || nonce.size() + 1 + 64 + 1 > bufsize) {
        if (bufsize) *buffer = '\0';
        return nullptr;
    }
    cupsHashString(digest, sizeof digest, hex, sizeof hex);
    std::snprintf(buffer, bufsize, "%s~%s", nonce.c_str(), hex);
    return buffer;
}

/*
 * 'TovAppAuthNoteJob()' - after a request that made a job: a job submitted
 * under an unproven name is marked so, for its owner's later requests.
 */

void TovAppAuthNoteJob(pappl_client_t *client, pappl_printer_t *printer)
{
    ipp_op_t op = papplClientGetOperation(client);
    if ((op != IPP_OP_PRINT_JOB && op != IPP_OP_CREATE_JOB && op != IPP_OP_PRINT_URI) ||
        NameProven(client) || !printer)
        return;
    ipp_t *response = papplClientGetResponse(client);
    ipp_attribute_t *id =
        response ? ippFindAttribute(response, "job-id", IPP_TAG_INTEGER) : nullptr;
    if (!id || ippGetStatusCode(response) >= IPP_STATUS_REDIRECTION_OTHER_SITE) return;
    std::lock_guard<std::mutex> lock(gUnprovenLock);
    gUnproven.insert({papplPrinterGetID(printer), ippGetInteger(id, 0)});
}

/*
 * 'TovAppAuthForgetJob()' - a job that PAPPL frees.
 */

void TovAppAuthForgetJob(pappl_job_t *job)
{
    std::lock_guard<std::mutex> lock(gUnprovenLock);
    gUnproven.erase({papplPrinterGetID(papplJobGetPrinter(job)), papplJobGetID(job)});
}

/*
 * 'TovAppAuthEntriesFound()' - whether PAPPL's PAM check is behind the app's.
 */

bool TovAppAuthEntriesFound()
{
    return TovAppLibraryEntry(&_papplClientIsAuthorizedForGroup,
                              "_papplClientIsAuthorizedForGroup") != nullptr &&
           TovAppLibraryEntry(&papplClientHTMLAuthorize, "papplClientHTMLAuthorize") != nullptr;
}

/*
 * 'TovAppAccessPasswordOperation()' - the app's own request that sets the web
 * interface's access password: only an administrator on the local socket.
 */

bool TovAppAccessPasswordOperation(pappl_client_t *client)
{
    if (papplClientGetOperation(client) != kTovAppOpSetAccessPassword) return false;
    if (!OnLocalSocket(client) || AdminProof(client) != HTTP_STATUS_CONTINUE) {
        papplClientRespondIPP(client, IPP_STATUS_ERROR_FORBIDDEN,
                              "Only an administrator on this computer sets the access password.");
        return true;
    }
    ipp_attribute_t *attr =
        ippFindAttribute(papplClientGetRequest(client), kTovAppAccessPasswordAttr, IPP_TAG_ZERO);
    const char *value = attr && ippGetCount(attr) == 1 && ippGetGroupTag(attr) == IPP_TAG_OPERATION
                            ? ippGetString(attr, 0, nullptr)
                            : nullptr;
    std::string why;
    if (!value || !TovAppAccessPasswordValid(value, why)) {
        papplClientRespondIPP(client, IPP_STATUS_ERROR_BAD_REQUEST, "%s",
                              value ? why.c_str() : "No password in the request.");
        return true;
    }
    pappl_system_t *system = papplClientGetSystem(client);
    char hash[256];
    papplSystemHashPassword(system, nullptr, value, hash, sizeof hash);
    papplSystemSetPassword(system, hash);
    explicit_bzero(hash, sizeof hash);
    papplLogClient(client, PAPPL_LOGLEVEL_INFO, "Access password set by \"%s\".",
                   papplClientGetUsername(client));
    papplClientRespondIPP(client, IPP_STATUS_OK, nullptr);
    return true;
}

/*
 * 'TovAppAccessPasswordValid()' - PAPPL's rule for a web password: eight
 * characters or more, with an upper-case and a lower-case letter and a digit.
 */

bool TovAppAccessPasswordValid(const std::string &password, std::string &why)
{
    bool upper = false, lower = false, digit = false;
    for (unsigned char c : password) {
        if (c < 0x20 || c == 0x7f) {
            why = "The password holds a control character.";
            return false;
        }
        upper |= c >= 'A' && c <= 'Z';
        lower |= c >= 'a' && c <= 'z';
        digit |= c >= '0' && c <= '9';
    }
    if (password.size() < kMinPassword || password.size() > kMaxPassword || !upper || !lower ||
        !digit) {
        why = "The password must have 8 to 255 characters, among them an upper-case letter, a "
              "lower-case letter and a digit.";
        return false;
    }
    return true;
}

/*
 * 'TovAppPasswordCommand()' - "password": reads the access password (without
 * echo on a terminal, else one line of the standard input) and gives it to
 * the running server over its local socket.
 */

namespace
{

bool ReadLine(std::string &line, bool terminal, const char *prompt)
{
    line.clear();
    struct termios saved {
    };
    if (terminal) {
        std::fputs(prompt, stderr);
        std::fflush(stderr);
        tcgetattr(STDIN_FILENO, &saved);
        struct termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    bool ok = false;
    for (int c; (c = std::getc(stdin)) != EOF;) {
        if (c == '\n') {
            ok = true;
            break;
        }
        if (line.size() > kMaxPassword) continue;
        line.push_back(static_cast<char>(c));
    }
    if (!ok && !line.empty()) ok = true;
    if (terminal) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::fputc('\n', stderr);
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return ok;
}

} // namespace

int TovAppPasswordCommand(const char *baseName, int numOptions, cups_option_t *options,
                          int numFiles, char **files, void *data)
{
    (void)numOptions;
    (void)options;
    (void)files;
    (void)data;
    if (numFiles > 0) {
        std::fprintf(stderr,
                     "%s: The password is read from the terminal or the standard input, "
                     "never from the command line.\n",
                     baseName);
        return 1;
    }
    bool terminal = isatty(STDIN_FILENO);
    std::string password, again, why;
    if (!ReadLine(password, terminal, "Access password: ") ||
        (terminal && !ReadLine(again, terminal, "Again: "))) {
        std::fprintf(stderr, "%s: No password given.\n", baseName);
        return 1;
    }
    if (terminal && password != again) {
        explicit_bzero(password.data(), password.size());
        explicit_bzero(again.data(), again.size());
        std::fprintf(stderr, "%s: The two passwords differ.\n", baseName);
        return 1;
    }
    explicit_bzero(again.data(), again.size());
    if (!TovAppAccessPasswordValid(password, why)) {
        explicit_bzero(password.data(), password.size());
        std::fprintf(stderr, "%s: %s\n", baseName, why.c_str());
        return 1;
    }
    http_t *http = _papplMainloopConnect(baseName, false);
    if (!http) {
        explicit_bzero(password.data(), password.size());
        return 1;
    }
    ipp_t *request = ippNewRequest(static_cast<ipp_op_t>(kTovAppOpSetAccessPassword));
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "system-uri", nullptr,
                 "ipp://localhost/ipp/system");
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_TEXT, kTovAppAccessPasswordAttr, nullptr,
                 password.c_str());
    explicit_bzero(password.data(), password.size());
    ipp_t *response = cupsDoRequest(http, request, "/ipp/system");
    ipp_status_t status = cupsLastError();
    ippDelete(response);
    httpClose(http);
    if (status != IPP_STATUS_OK) {
        std::fprintf(stderr, "%s: Access password not set: %s\n", baseName, cupsLastErrorString());
        return 1;
    }
    std::fprintf(stderr, "%s: Access password set.\n", baseName);
    return 0;
}
