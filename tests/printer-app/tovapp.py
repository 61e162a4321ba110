"""Test harness of tovira-printer-app: the real server on a free loopback
port with its own spool directory, state file and log, and helpers to drive
it with its own sub-commands and with ipptool.

Every server gets a program name of its own (argv[0]), so that the local
socket PAPPL derives from it (/run/NAME.sock as root) is not shared with
other tests running at the same time.
"""

import errno
import http.client
import itertools
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse

APP = os.environ.get("TOVAPP_BIN", "")
FILTER = os.environ.get("TOVAPP_FILTER", "")
PPD_DIR = os.environ.get("TOVAPP_PPD_DIR", "")
PREVIEW = os.environ.get("TOVAPP_PREVIEW", "")
SAMPLES = os.environ.get("TOVAPP_SAMPLES", "")

DRIVERS = ["tovira-marlin", "tovira-heron", "tovira-osprey", "tovira-kestrel"]

# The web interface's access password that test servers are given (set through
# the "password" sub-command on the local socket, as an administrator would).
ACCESS_PASSWORD = "Tovira-web-1"
PPDS = {"tovira-marlin": "tovmarl.ppd", "tovira-heron": "tovhero.ppd",
        "tovira-osprey": "tovospr.ppd", "tovira-kestrel": "tovkest.ppd"}

_counter = itertools.count(1)


def free_port():
    """A TCP port that nothing listens on right now, on 127.0.0.1 and on ::1
    alike: a server listens on "localhost", both of them, and a client of
    "localhost" may try ::1 first (a port free on one of them only could
    put another test's server on the other)."""
    for _ in range(200):
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        try:
            with socket.socket(socket.AF_INET6, socket.SOCK_STREAM) as s6:
                s6.bind(("::1", port))
        except OSError as e:
            if e.errno == errno.EADDRINUSE:
                continue
            # No IPv6 on this machine: the IPv4 port is enough.
        return port
    raise AppError("no TCP port is free on both 127.0.0.1 and ::1")


class AppError(AssertionError):
    pass


class AppServer:
    """One tovira-printer-app server of a test."""

    START_TIMEOUT = 90.0

    def __init__(self, extra_options=None, log_level="debug", env=None,
                 access_password=ACCESS_PASSWORD):
        if not APP or not os.path.exists(APP):
            raise AppError("TOVAPP_BIN does not name the built tovira-printer-app: %r" % APP)
        self.dir = tempfile.mkdtemp(prefix="tovapp-")
        os.chmod(self.dir, 0o755)
        self.spool = os.path.join(self.dir, "spool")
        os.mkdir(self.spool)
        self.state = os.path.join(self.dir, "state")
        self.log_path = os.path.join(self.dir, "server.log")
        self.stdout_path = os.path.join(self.dir, "server.out")
        self.name = "tovapp-%d-%d" % (os.getpid(), next(_counter))
        self.port = None
        self.proc = None
        self.stopped = False
        self.extra_options = list(extra_options or [])
        self.log_level = log_level
        self.access_password = access_password
        self.env = dict(os.environ)
        self.env["TOVIRA_APP_FILTER"] = FILTER
        self.env["TOVIRA_APP_PPD_DIR"] = PPD_DIR
        self.env["XDG_RUNTIME_DIR"] = self.dir
        self.env["HOME"] = self.dir
        if env:
            self.env.update(env)

    # -- life cycle ---------------------------------------------------------

    def start(self):
        for attempt in range(5):
            self.port = free_port()
            args = [self.name, "server",
                    "-o", "server-port=%d" % self.port,
                    "-o", "listen-hostname=localhost",
                    "-o", "spool-directory=%s" % self.spool,
                    "-o", "log-file=%s" % self.log_path,
                    "-o", "log-level=%s" % self.log_level,
                    "-o", "state-file=%s" % self.state]
            for opt in self.extra_options:
                args += ["-o", opt]
            out = open(self.stdout_path, "ab")
            self.proc = subprocess.Popen(args, executable=APP, env=self.env, stdout=out,
                                         stderr=subprocess.STDOUT, cwd=self.dir)
            out.close()
            deadline = time.monotonic() + self.START_TIMEOUT
            while time.monotonic() < deadline:
                if self.proc.poll() is not None:
                    break
                if self._accepts():
                    return self.ready()
                time.sleep(0.2)
            if self.proc.poll() is None:
                self._kill()
                raise AppError("the server did not listen on port %d within %.0f s\n%s"
                               % (self.port, self.START_TIMEOUT, self.diagnostics()))
            # The port may have been taken between the check and the bind: retry.
            if "Unable to" not in self.log() + self.stdout():
                break
        raise AppError("the server ended while starting (status %s)\n%s"
                       % (self.proc.returncode, self.diagnostics()))

    def ready(self):
        """After the start: the access password, as an administrator sets it."""
        if self.access_password:
            self.cli("password", input=self.access_password + "\n")
        return self

    def _accepts(self):
        try:
            with socket.create_connection(("127.0.0.1", self.port), timeout=1.0):
                return True
        except OSError:
            return False

    def _kill(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGKILL)
            self.proc.wait(timeout=30)

    def alive(self):
        return self.proc is not None and self.proc.poll() is None

    def check_alive(self):
        if not self.alive():
            raise AppError("the server died (status %s)\n%s"
                           % (self.proc.returncode if self.proc else None, self.diagnostics()))

    def stop(self):
        """Ends the server with SIGTERM; fails when it had died before."""
        if self.stopped:
            return
        self.stopped = True
        died = not self.alive()
        if not died:
            self.proc.send_signal(signal.SIGTERM)
            # PAPPL lets a job that still waits for its document time out first.
            try:
                self.proc.wait(timeout=180)
            except subprocess.TimeoutExpired:
                self._kill()
                raise AppError("the server did not end within 180 s of SIGTERM\n%s"
                               % self.diagnostics())
        self._unlink_sockets()
        if died:
            raise AppError("the server had died before the end of the test (status %s)\n%s"
                           % (self.proc.returncode, self.diagnostics()))

    def _socket_paths(self):
        return ("/run/%s.sock" % self.name, os.path.join(self.dir, "%s.sock" % self.name),
                "/tmp/%s%d.sock" % (self.name, os.getuid()))

    def _unlink_sockets(self):
        for path in self._socket_paths():
            try:
                os.unlink(path)
            except OSError:
                pass

    def cleanup(self):
        try:
            self._kill()
            self._unlink_sockets()
        finally:
            shutil.rmtree(self.dir, ignore_errors=True)

    # -- diagnostics --------------------------------------------------------

    def log(self):
        try:
            with open(self.log_path, "r", errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def stdout(self):
        try:
            with open(self.stdout_path, "r", errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def diagnostics(self, lines=400):
        log = self.log().splitlines()
        text = "---- server log (%s, last %d lines) ----\n" % (self.log_path, lines)
        text += "\n".join(log[-lines:])
        text += "\n---- server stdout/stderr ----\n" + self.stdout()[-8000:]
        return text

    # -- clients ------------------------------------------------------------

    def cli(self, *args, timeout=120, check=True, input=None):
        """Runs one of the app's client sub-commands against this server."""
        self.check_alive()
        r = subprocess.run([self.name] + list(args), executable=APP, env=self.env,
                           capture_output=True, text=True, timeout=timeout, cwd=self.dir,
                           input=input if input is not None else "")
        self.check_alive()
        if check and r.returncode != 0:
            raise AppError("%s %s failed (%d): %s%s\n%s" % (self.name, " ".join(args),
                           r.returncode, r.stdout, r.stderr, self.diagnostics()))
        return r

    def uri(self, printer):
        return "ipp://localhost:%d/ipp/print/%s" % (self.port, printer)

    def socket_path(self):
        """The server's local socket, where root (the tests' user) is an
        administrator by its peer credentials."""
        for path in self._socket_paths():
            if os.path.exists(path):
                return path
        raise AppError("the server has no local socket at %s" % ", ".join(self._socket_paths()))

    def admin_uri(self, printer):
        """The printer's URI through the local socket (libcups's form)."""
        return "ipp://%s/ipp/print/%s" % (urllib.parse.quote(self.socket_path(), safe=""),
                                          printer)

    def admin_connection(self, timeout=120):
        """An HTTP connection over the local socket."""
        return UnixHTTPConnection(self.socket_path(), timeout=timeout)

    def add_printer(self, name, driver, device_uri):
        self.cli("add", "-d", name, "-m", driver, "-v", device_uri)
        return self.uri(name)

    def ipptool(self, printer, *args, timeout=300, io_timeout=60, admin=False):
        """ipptool with the arguments against a printer of this server; as an
        administrator (root on the local socket) when asked."""
        self.check_alive()
        uri = self.admin_uri(printer) if admin else self.uri(printer)
        r = subprocess.run(["ipptool", "-T", str(io_timeout)] + list(args[:-1]) + [uri,
                           args[-1]] if args else [],
                           capture_output=True, text=True, timeout=timeout, cwd=self.dir)
        self.check_alive()
        return r


class UnixHTTPConnection(http.client.HTTPConnection):
    """http.client over a local socket."""

    def __init__(self, path, timeout=120):
        super().__init__("localhost", timeout=timeout)
        self.socket_file = path

    def connect(self):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.settimeout(self.timeout)
        s.connect(self.socket_file)
        self.sock = s


class PrivateCupsd:
    """A cupsd of a test's own: its directories under a new temporary folder,
    LogLevel debug, a loopback port of its own, anyone may do anything.  The
    test lays out the ServerBin (filters, backends) and hands it to start()."""

    def __init__(self, prefix):
        self.dir = tempfile.mkdtemp(prefix=prefix)
        os.chmod(self.dir, 0o755)
        self.port = free_port()
        self.proc = None

    def start(self, bin_dir):
        d = self.dir
        for sub in ("conf", "log", "spool/tmp", "cache", "state"):
            os.makedirs(os.path.join(d, sub), exist_ok=True)
        with open(os.path.join(d, "conf/cups-files.conf"), "w") as f:
            f.write("ServerRoot %s/conf\nRequestRoot %s/spool\nTempDir %s/spool/tmp\n"
                    "CacheDir %s/cache\nStateDir %s/state\nServerBin %s\n"
                    "AccessLog %s/log/access_log\nErrorLog %s/log/error_log\n"
                    "PageLog %s/log/page_log\n" % (d, d, d, d, d, bin_dir, d, d, d))
        with open(os.path.join(d, "conf/cupsd.conf"), "w") as f:
            f.write("Listen 127.0.0.1:%d\nLogLevel debug\nMaxLogSize 0\nWebInterface No\n"
                    "Browsing Off\nDefaultAuthType None\n"
                    "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                    "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n"
                    "</Policy>\n" % self.port)
        # A copy of cupsd runs outside the AppArmor profile of /usr/sbin/cupsd.
        cupsd = os.path.join(d, "cupsd")
        shutil.copy("/usr/sbin/cupsd", cupsd)
        os.chmod(cupsd, 0o755)
        out = open(os.path.join(d, "log/cupsd.out"), "wb")
        self.proc = subprocess.Popen([cupsd, "-f", "-c", d + "/conf/cupsd.conf",
                                      "-s", d + "/conf/cups-files.conf"],
                                     stdout=out, stderr=subprocess.STDOUT)
        out.close()
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and self.proc.poll() is None:
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=1):
                    return
            except OSError:
                time.sleep(0.2)
        raise AppError("cupsd did not come up\n" + self.diagnostics())

    def client_env(self):
        """The environment of a CUPS client of this cupsd."""
        return dict(os.environ, CUPS_SERVER="127.0.0.1:%d" % self.port, HOME=self.dir, LANG="C")

    def error_log(self):
        try:
            with open(os.path.join(self.dir, "log/error_log"), errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def diagnostics(self):
        try:
            with open(os.path.join(self.dir, "log/cupsd.out"), errors="replace") as f:
                out = f.read()
        except OSError:
            out = ""
        return ("---- cupsd error_log (last 300 lines) ----\n"
                + "\n".join(self.error_log().splitlines()[-300:])
                + "\n---- cupsd output ----\n" + out[-4000:])

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(timeout=30)
        shutil.rmtree(self.dir, ignore_errors=True)


def raster_tap(taps):
    """The path of a filter for TOVIRA_APP_FILTER that keeps a copy of the
    raster the server sends, as TAPS/PRINTER-JOB.ras, and hands the same
    bytes to the real filter.  It is named like the filter, so that it is
    seen as the server's filter child, and lives in TAPS/.tap, removed with
    TAPS.  A job given as a file argument (no raster on standard input) goes
    to the filter alone."""
    import shlex
    where = os.path.join(taps, ".tap")
    os.mkdir(where)
    path = os.path.join(where, "rastertotovira")
    with open(path, "w") as f:
        f.write("#!/bin/sh\n"
                "if [ $# -ge 6 ]; then exec %(filter)s \"$@\"; fi\n"
                "tee %(taps)s/\"$PRINTER-$1.ras\" | %(filter)s \"$@\"\n"
                % {"filter": shlex.quote(FILTER), "taps": shlex.quote(taps)})
    os.chmod(where, 0o755)
    os.chmod(path, 0o755)
    return path


def _test_failed(case):
    """Whether the running test has failed so far (Python 3.11 and older)."""
    outcome = getattr(case, "_outcome", None)
    if outcome is None:
        return False
    result = getattr(outcome, "result", None)
    if result is not None and hasattr(result, "failures"):
        for test, _ in list(result.failures) + list(result.errors):
            if test is case:
                return True
    for _, err in getattr(outcome, "errors", []) or []:
        if err:
            return True
    return not getattr(outcome, "success", True)


class AppTestCase(unittest.TestCase):
    """A test with its own server, stopped at the end; the server's log is
    printed when the test fails or the server has died."""

    server_options = []
    log_level = "debug"

    server_env = None
    access_password = ACCESS_PASSWORD

    def setUp(self):
        self.server = AppServer(self.server_options, log_level=self.log_level,
                                env=self.server_env, access_password=self.access_password)
        self.addCleanup(self.server.cleanup)
        self.server.start()
        self.out_dir = os.path.join(self.server.dir, "out")
        os.mkdir(self.out_dir)
        os.chmod(self.out_dir, 0o777)

    def tearDown(self):
        try:
            self.server.stop()
        finally:
            if _test_failed(self):
                sys.stderr.write("\n" + self.server.diagnostics() + "\n")

    def file_uri(self, sub=None):
        path = self.out_dir if sub is None else os.path.join(self.out_dir, sub)
        os.makedirs(path, exist_ok=True)
        return "file://" + path


# -- IPP jobs through ipptool -------------------------------------------------

def _ipp_attr_lines(attrs):
    lines = []
    for name, syntax, value in attrs:
        if syntax in ("integer", "enum", "boolean", "rangeOfInteger", "resolution", "collection",
                      "octetString"):
            lines.append("  ATTR %s %s %s" % (syntax, name, value))
        else:
            v = str(value).replace("\\", "\\\\").replace('"', '\\"')
            lines.append('  ATTR %s %s "%s"' % (syntax, name, v))
    return lines


def job_test_file(path, op, document, fmt, job_attrs=(), doc_name="doc", user="tester",
                  expect="successful-ok"):
    """Writes an ipptool file: Print-Job, or Create-Job and Send-Document."""
    head = ["  GROUP operation-attributes-tag",
            "  ATTR charset attributes-charset utf-8",
            "  ATTR naturalLanguage attributes-natural-language en",
            "  ATTR uri printer-uri $uri",
            '  ATTR name requesting-user-name "%s"' % user]
    jobgroup = ["  GROUP job-attributes-tag"] + _ipp_attr_lines(job_attrs) if job_attrs else []
    docattrs = ['  ATTR name document-name "%s"' % doc_name,
                "  ATTR mimeMediaType document-format %s" % fmt]
    if op == "print":
        text = ["{", "  NAME \"Print-Job\"", "  OPERATION Print-Job"] + head + docattrs + jobgroup + \
               ['  FILE "%s"' % document, "  STATUS %s" % expect, "  EXPECT ?job-id", "}"]
    else:
        text = ["{", "  NAME \"Create-Job\"", "  OPERATION Create-Job"] + head + \
               ['  ATTR name job-name "%s"' % doc_name] + jobgroup + \
               ["  STATUS %s" % expect] + (["  EXPECT job-id"] if expect.startswith("successful") else []) + ["}",
                "{", "  NAME \"Send-Document\"", "  OPERATION Send-Document"] + head + \
               ["  ATTR integer job-id $job-id", "  ATTR boolean last-document true"] + docattrs + \
               ['  FILE "%s"' % document, "  STATUS successful-ok", "}"]
    with open(path, "w") as f:
        f.write("\n".join(text) + "\n")
    return path


def parse_attrs(text):
    """name -> value text of an ipptool -tv listing (first occurrence)."""
    out = {}
    for line in text.splitlines():
        line = line.strip()
        if " = " in line and "(" in line.split(" = ")[0]:
            name = line.split(" (")[0]
            out.setdefault(name, line.split(" = ", 1)[1])
    return out


def submit(server, printer, op, document, fmt, job_attrs=(), doc_name="doc", user="tester",
           expect="successful-ok", io_timeout=60):
    """Submits a job; returns (job id or None, ipptool result)."""
    path = os.path.join(server.dir, "%s-%s.test" % (doc_name, op))
    job_test_file(path, op, document, fmt, job_attrs, doc_name, user, expect)
    r = server.ipptool(printer, "-tv", path, io_timeout=io_timeout)
    attrs = parse_attrs(r.stdout)
    job_id = int(attrs["job-id"]) if "job-id" in attrs else None
    return job_id, r


def job_attributes(server, printer, job_id, user="tester", requested="all"):
    path = os.path.join(server.dir, "get-job-%d-%s.test" % (job_id, user))
    with open(path, "w") as f:
        f.write("\n".join([
            "{", "  OPERATION Get-Job-Attributes",
            "  GROUP operation-attributes-tag",
            "  ATTR charset attributes-charset utf-8",
            "  ATTR naturalLanguage attributes-natural-language en",
            "  ATTR uri printer-uri $uri",
            "  ATTR integer job-id %d" % job_id,
            '  ATTR name requesting-user-name "%s"' % user,
            "  ATTR keyword requested-attributes %s" % requested,
            "}"]) + "\n")
    return server.ipptool(printer, "-tv", path)


JOB_STATES = {"pending": 3, "pending-held": 4, "processing": 5, "processing-stopped": 6,
              "canceled": 7, "aborted": 8, "completed": 9}


def wait_job(server, printer, job_id, timeout=180):
    """Polls the job until it has ended; returns its attributes (dict)."""
    deadline = time.monotonic() + timeout
    attrs = {}
    while time.monotonic() < deadline:
        r = job_attributes(server, printer, job_id)
        attrs = parse_attrs(r.stdout)
        if JOB_STATES.get(attrs.get("job-state"), 0) >= 7:
            return attrs
        time.sleep(0.3)
    raise AppError("job %d on %s has not ended within %d s: %s\n%s"
                   % (job_id, printer, timeout, attrs, server.diagnostics()))


def simple_request(server, printer, operation, user="tester", operation_attrs=(), expect=None,
                   admin=False):
    """One IPP request with operation attributes; returns the ipptool result."""
    path = os.path.join(server.dir, "%s-%d.test" % (operation, next(_counter)))
    lines = ["{", "  OPERATION %s" % operation,
             "  GROUP operation-attributes-tag",
             "  ATTR charset attributes-charset utf-8",
             "  ATTR naturalLanguage attributes-natural-language en",
             "  ATTR uri printer-uri $uri",
             '  ATTR name requesting-user-name "%s"' % user] + _ipp_attr_lines(operation_attrs)
    if expect:
        lines.append("  STATUS %s" % expect)
    lines.append("}")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    return server.ipptool(printer, "-tv", path, admin=admin)


def filter_option_text(name, value):
    """name=value in the spooler's option syntax, special characters escaped."""
    out = name + "="
    for c in value:
        if c in " \t\\'\"{},":
            out += "\\"
        out += c
    return out


def files_containing(root, needle, skip=()):
    """Files under root whose bytes contain needle."""
    found = []
    for dirpath, _, names in os.walk(root):
        if any(dirpath.startswith(s) for s in skip):
            continue
        for n in names:
            p = os.path.join(dirpath, n)
            try:
                with open(p, "rb") as f:
                    if needle in f.read():
                        found.append(p)
            except OSError:
                pass
    return found


# -- many jobs: named submissions, the job list, the server's own record ------

def named_job_test_file(path, op, document, fmt, job_name, job_attrs=(), user="tester"):
    """An ipptool file for a job of the given name (a file:// device names its
    output after it): Print-Job, or Create-Job and Send-Document.  A busy
    printer's refusal is an accepted answer, for the caller to retry."""
    head = ["  GROUP operation-attributes-tag",
            "  ATTR charset attributes-charset utf-8",
            "  ATTR naturalLanguage attributes-natural-language en",
            "  ATTR uri printer-uri $uri",
            '  ATTR name requesting-user-name "%s"' % user,
            '  ATTR name job-name "%s"' % job_name]
    jobgroup = ["  GROUP job-attributes-tag"] + _ipp_attr_lines(job_attrs) if job_attrs else []
    docattrs = ['  ATTR name document-name "%s"' % job_name,
                "  ATTR mimeMediaType document-format %s" % fmt]
    status = ["  STATUS successful-ok", "  STATUS successful-ok-ignored-or-substituted-attributes",
              "  STATUS server-error-busy", "  STATUS server-error-too-many-jobs"]
    if op == "print":
        text = ["{", '  NAME "Print-Job"', "  OPERATION Print-Job"] + head + docattrs + \
               jobgroup + ['  FILE "%s"' % document] + status + ["}"]
    else:
        text = ["{", '  NAME "Create-Job"', "  OPERATION Create-Job"] + head + jobgroup + \
               status + ["}",
                "{", '  NAME "Send-Document"', "  OPERATION Send-Document"] + head[:5] + \
               ["  ATTR integer job-id $job-id", "  ATTR boolean last-document true"] + \
               docattrs + ['  FILE "%s"' % document, "  STATUS successful-ok", "}"]
    with open(path, "w") as f:
        f.write("\n".join(text) + "\n")
    return path


def submit_named(server, printer, document, fmt, job_name, job_attrs=(), op="print",
                 busy_for=120.0, io_timeout=60):
    """Submits a job named job_name, again while the printer answers that it
    is busy (a streamed raster document while it prints, or a full queue),
    for at most busy_for seconds.  Returns (job id or None, the last ipptool
    result, the ids of the jobs the printer refused as busy and aborted)."""
    path = os.path.join(server.dir, "%s-%s.test" % (job_name, op))
    named_job_test_file(path, op, document, fmt, job_name, job_attrs)
    deadline = time.monotonic() + busy_for
    refused = []
    while True:
        r = server.ipptool(printer, "-tv", path, io_timeout=io_timeout)
        job_id, statuses = None, []
        for line in r.stdout.splitlines():
            line = line.strip()
            if line.startswith("status-code = "):
                statuses.append(line.split(" = ", 1)[1].split()[0])
            elif line.startswith("job-id (integer) = ") and job_id is None:
                job_id = int(line.split(" = ", 1)[1])
        if not set(statuses) & {"server-error-busy", "server-error-too-many-jobs"}:
            return job_id, r, refused
        if job_id is not None:
            refused.append(job_id)
        if time.monotonic() >= deadline:
            return None, r, refused
        time.sleep(0.05)


def get_jobs(server, printer, attributes=("job-id", "job-state")):
    """The printer's jobs, all of them that it still keeps: a list of
    {attribute name: value text} in the server's order."""
    path = os.path.join(server.dir, "get-jobs-%s-%d.test" % (printer, os.getpid()))
    if not os.path.exists(path):
        with open(path, "w") as f:
            f.write("\n".join([
                "{", "  OPERATION Get-Jobs",
                "  GROUP operation-attributes-tag",
                "  ATTR charset attributes-charset utf-8",
                "  ATTR naturalLanguage attributes-natural-language en",
                "  ATTR uri printer-uri $uri",
                '  ATTR name requesting-user-name "tester"',
                "  ATTR keyword which-jobs all",
                "  ATTR keyword requested-attributes %s" % ",".join(attributes),
                "  STATUS successful-ok",
                "}"]) + "\n")
    r = server.ipptool(printer, "-tv", path)
    if r.returncode != 0:
        answer = [line.strip() for line in r.stdout.splitlines()
                  if "status-" in line or "RECEIVED" in line]
        raise AppError("Get-Jobs on %s failed (ipptool %d): %s %s" % (
            printer, r.returncode, "; ".join(answer), r.stderr[-500:]))
    jobs = []
    for line in r.stdout.splitlines():
        line = line.strip()
        if " = " not in line or " (" not in line.split(" = ")[0]:
            continue
        name = line.split(" (")[0]
        value = line.split(" = ", 1)[1]
        if name == "job-id":
            jobs.append({})
        if jobs and name in attributes:
            jobs[-1].setdefault(name, value)
    return [j for j in jobs if "job-id" in j]


class LogFollower:
    """The server log read as it grows, also across PAPPL's rotation of it
    (at 1 MiB the log becomes LOG.O and a new LOG starts), so that no line
    is lost however long a test runs.  Read often enough that the log is
    not rotated twice between reads."""

    def __init__(self, path):
        self.path = path
        self.inode = None
        self.offset = 0
        self.chunks = []
        self.lock = threading.Lock()

    def read(self):
        with self.lock:
            try:
                st = os.stat(self.path)
            except OSError:
                return
            if self.inode is not None and (st.st_ino != self.inode or st.st_size < self.offset):
                # Rotated: the rest of the old log is in LOG.O.
                try:
                    with open(self.path + ".O", "rb") as f:
                        if os.fstat(f.fileno()).st_ino == self.inode:
                            f.seek(self.offset)
                            self.chunks.append(f.read())
                except OSError:
                    pass
                self.offset = 0
            self.inode = st.st_ino
            with open(self.path, "rb") as f:
                f.seek(self.offset)
                data = f.read()
            self.offset += len(data)
            self.chunks.append(data)

    def text(self):
        self.read()
        with self.lock:
            return b"".join(self.chunks).decode(errors="replace")


class JobWatcher:
    """Follows the jobs of some printers by polling Get-Jobs, and keeps each
    job's state once it has ended (the printers forget completed jobs after
    a while, so the poll has to see them first).  Callers keep the number of
    jobs not yet seen ended below the printer's history of completed jobs.
    Job ids are the printer's own: jobs are known as (printer, job id).  The
    server log is followed too (self.log)."""

    def __init__(self, server, printers, interval=0.1):
        self.server = server
        self.log = LogFollower(server.log_path)
        self.printers = list(printers)
        self.interval = interval
        self.ended = {}      # (printer, job id) -> final state name
        self.last_seen = {}  # (printer, job id) -> last state name seen
        self.error = None
        self.cond = threading.Condition()
        self.stopping = False
        self.thread = threading.Thread(target=self._run, daemon=True)

    def start(self):
        self.thread.start()
        return self

    def poll(self):
        self.log.read()
        for printer in self.printers:
            for job in get_jobs(self.server, printer):
                key, state = (printer, int(job["job-id"])), job.get("job-state", "")
                with self.cond:
                    self.last_seen[key] = state
                    if JOB_STATES.get(state, 0) >= 7 and key not in self.ended:
                        self.ended[key] = state
                        self.cond.notify_all()

    def _run(self):
        while True:
            with self.cond:
                if self.stopping:
                    return
            try:
                self.poll()
            except (AppError, subprocess.TimeoutExpired) as e:
                with self.cond:
                    self.error = e
                    self.cond.notify_all()
                return
            time.sleep(self.interval)

    def wait(self, jobs, timeout):
        """Waits until all the jobs, (printer, job id) each, have ended;
        returns those still running (empty when all have ended), or raises
        when polling failed."""
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                if self.error is not None:
                    raise AppError("polling the jobs failed: %s" % self.error)
                left = [j for j in jobs if j not in self.ended]
                remaining = deadline - time.monotonic()
                if not left or remaining <= 0:
                    return left
                self.cond.wait(min(remaining, 1.0))

    def stop(self):
        with self.cond:
            self.stopping = True
        self.thread.join(timeout=120)


def job_start_counts(log_text):
    """job id -> how many times the server log says a job of that id was
    started (the log does not name the printer of a job)."""
    counts = {}
    for m in re.finditer(r"\[Job (\d+)\] Starting print job\.", log_text):
        job_id = int(m.group(1))
        counts[job_id] = counts.get(job_id, 0) + 1
    return counts


SANITIZER_MARKS = ("WARNING: ThreadSanitizer", "ERROR: AddressSanitizer", "runtime error:")


def sanitizer_reports(server):
    """Lines of the server's own output (and of the filters it ran, which
    the log carries) that a sanitizer wrote."""
    text = server.stdout() + "\n" + server.log()
    return [line for line in text.splitlines() if any(m in line for m in SANITIZER_MARKS)]


def pin_to_one_processor(server):
    """Puts the server's threads, and so every thread and child it starts
    later, on one of the processors this process may use (chosen by the
    process id, to spread tests that run at once).  Returns the processor."""
    cpus = sorted(os.sched_getaffinity(0))
    cpu = cpus[os.getpid() % len(cpus)]
    for tid in os.listdir("/proc/%d/task" % server.proc.pid):
        try:
            os.sched_setaffinity(int(tid), {cpu})
        except OSError:
            pass  # a thread that has just ended
    return cpu
