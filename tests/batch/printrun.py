"""What the print command's tests share: a small card design and a table
of numbered people, tovira-batch run against printers of the printer
application's harness (tests/printer-app/tovapp.py), a filter in front of
the real one that keeps each job's printer stream (and can fail or slow
chosen jobs), and the streams read back."""

import json
import os
import re
import shlex
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "printer-app"))
import tovapp  # noqa: E402

BATCH = os.environ.get("TOVBATCH_BIN", "")

FRONT = """<?xml version="1.0" encoding="UTF-8"?>
<svg xmlns="http://www.w3.org/2000/svg" width="85.6mm" height="54mm" viewBox="0 0 856 540">
  <rect width="856" height="540" fill="#ffffff"/>
  <rect width="856" height="90" fill="#1d4e89"/>
  <text x="40" y="200" font-family="DejaVu Sans" font-size="40" fill="#111111">{{name}}</text>
  <text x="40" y="300" font-family="DejaVu Sans" font-size="30" fill="#444444">No. {{number}}</text>
</svg>
"""

BACK = """<?xml version="1.0" encoding="UTF-8"?>
<svg xmlns="http://www.w3.org/2000/svg" width="85.6mm" height="54mm" viewBox="0 0 856 540">
  <rect width="856" height="540" fill="#f4e2c0"/>
  <text x="40" y="300" font-family="DejaVu Sans" font-size="30" fill="#222222">{{number}}</text>
</svg>
"""

FIRST_NUMBER = 7000001
TRACK_COMMAND = re.compile(rb"\x1bDm;(\d);([^\r]*)\r")


def number(row):
    """The number that row (from 1) of a table carries on track 2."""
    return FIRST_NUMBER + row - 1


def write_inputs(folder, rows, first=FIRST_NUMBER, back=False):
    """The design and a table of rows people; returns the print arguments
    for them (track 2 is the person's number)."""
    front = os.path.join(folder, "front.svg")
    with open(front, "w") as f:
        f.write(FRONT)
    data = os.path.join(folder, "people-%d-%d.csv" % (first, rows))
    with open(data, "w") as f:
        f.write("number,name\n")
        for i in range(rows):
            f.write("%d,Person %d\n" % (first + i, i + 1))
    args = ["--design", front, "--data", data, "--track", "2={{number}}"]
    if back:
        path = os.path.join(folder, "back.svg")
        with open(path, "w") as f:
            f.write(BACK)
        args += ["--back", path]
    return args


def stream_filter(taps):
    """A filter for TOVIRA_APP_FILTER: runs the real one and keeps a copy
    of its printer stream as TAPS/PRINTER-JOB.prn.  A job whose title is
    "card N of run ..." fails without printing while TAPS/fail-N exists;
    every job waits as many seconds as TAPS/slow says while it exists."""
    where = os.path.join(taps, ".tap")
    os.makedirs(where)
    path = os.path.join(where, "rastertotovira")
    t = shlex.quote(taps)
    with open(path, "w") as f:
        f.write("#!/bin/sh\n"
                "card=$(echo \"$3\" | sed -n 's/^card \\([0-9]*\\) of run .*/\\1/p')\n"
                "if [ -n \"$card\" ] && [ -e %(t)s/fail-$card ]; then\n"
                "  cat >/dev/null; echo 'ERROR: the card jammed' >&2; exit 1\n"
                "fi\n"
                "[ -e %(t)s/slow ] && sleep $(cat %(t)s/slow)\n"
                "{ %(filter)s \"$@\"; echo $? >%(t)s/\"$PRINTER-$1.status\"; } "
                "| tee %(t)s/\"$PRINTER-$1.prn\"\n"
                "exit $(cat %(t)s/\"$PRINTER-$1.status\")\n"
                % {"filter": shlex.quote(tovapp.FILTER), "t": t})
    os.chmod(where, 0o755)
    os.chmod(path, 0o755)
    return path


def slow(taps, seconds):
    """Every job waits that long before it prints (0: no more)."""
    path = os.path.join(taps, "slow")
    if seconds:
        with open(path, "w") as f:
            f.write("%g\n" % seconds)
    elif os.path.exists(path):
        os.unlink(path)


def streams(taps):
    """name -> bytes of every job's printer stream kept by stream_filter."""
    out = {}
    for name in sorted(os.listdir(taps)):
        if name.endswith(".prn"):
            with open(os.path.join(taps, name), "rb") as f:
                out[name] = f.read()
    return out


def track_texts(stream, track=2):
    return [m.group(2).decode() for m in TRACK_COMMAND.finditer(stream) if m.group(1) == b"%d" % track]


def decode(case, stream_bytes, folder):
    """tovira-preview reads the stream: its framing is whole."""
    path = os.path.join(folder, "check-%d.prn" % time.monotonic_ns())
    with open(path, "wb") as f:
        f.write(stream_bytes)
    r = subprocess.run([tovapp.PREVIEW, "-q", path], capture_output=True, text=True, timeout=120)
    case.assertEqual(r.returncode, 0, "the stream does not decode: %s%s" % (r.stdout, r.stderr))
    os.unlink(path)


class Run:
    """One tovira-batch print, its events (--json) and its status."""

    def __init__(self, proc, out_path, err_path):
        self.proc = proc
        self.out_path = out_path
        self.err_path = err_path

    def events(self):
        with open(self.out_path) as f:
            return [json.loads(line) for line in f if line.strip()]

    def stderr(self):
        with open(self.err_path, errors="replace") as f:
            return f.read()

    def wait(self, timeout=600):
        return self.proc.wait(timeout=timeout)

    def wait_for(self, test, timeout=300):
        """Waits until an event passes the test; returns it."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for e in self.events():
                if test(e):
                    return e
            if self.proc.poll() is not None:
                break
            time.sleep(0.02)
        raise AssertionError("no such event; the run said:\n%s\n%s"
                             % (self.events(), self.stderr()))


def batch_env(env=None):
    """The environment of tovira-batch: its own sanitizer suppressions
    (TOVBATCH_LSAN_OPTIONS, TOVBATCH_TSAN_OPTIONS), and GLib's allocations
    through malloc, where ThreadSanitizer sees them."""
    env = dict(env or os.environ)
    for name in ("LSAN_OPTIONS", "TSAN_OPTIONS"):
        if "TOVBATCH_" + name in env:
            env[name] = env["TOVBATCH_" + name]
    env["G_SLICE"] = "always-malloc"
    return env


def start(folder, inputs, printers, journal, extra=(), env=None):
    """Starts tovira-batch print in the background with --json."""
    args = [BATCH, "print"] + list(inputs) + ["--journal", journal, "--json"] + list(extra)
    for p in printers:
        args += ["--printer", p]
    fd, out_path = tempfile.mkstemp(prefix="run-", suffix=".out", dir=folder)
    os.close(fd)
    err_path = out_path[:-4] + ".err"
    env = batch_env(env)
    with open(out_path, "w") as out, open(err_path, "w") as err:
        proc = subprocess.Popen(args, stdout=out, stderr=err, env=env)
    return Run(proc, out_path, err_path)


def run(folder, inputs, printers, journal, extra=(), timeout=600):
    r = start(folder, inputs, printers, journal, extra)
    r.wait(timeout)
    return r


def journal_lines(path):
    with open(path) as f:
        return f.read().splitlines()


def kill(proc, sig=signal.SIGKILL):
    proc.send_signal(sig)
    return proc.wait(timeout=300)


class PrintTestCase(tovapp.AppTestCase):
    """A server with two Marlin printers on file devices, the stream-keeping
    filter in front of the real one, and a folder for the run's files."""

    log_level = "info"

    def setUp(self):
        self.taps = tempfile.mkdtemp(prefix="tovbatch-taps-")
        self.addCleanup(tovapp.shutil.rmtree, self.taps, True)
        os.chmod(self.taps, 0o777)
        self.server_env = {"TOVIRA_APP_FILTER": stream_filter(self.taps)}
        super().setUp()
        self.work = os.path.join(self.server.dir, "work")
        os.mkdir(self.work)
        self.journal = os.path.join(self.work, "run.journal")
        self.printers = [self.server.add_printer(name, "tovira-marlin", self.file_uri(name))
                         for name in ("one", "two")]

    def numbers_printed(self):
        """number -> the streams that carry it on track 2; every stream decodes."""
        seen = {}
        for name, data in streams(self.taps).items():
            decode(self, data, self.work)
            for text in track_texts(data):
                seen.setdefault(int(text), []).append(name)
        return seen

    def printed_once(self):
        """The numbers printed, each on exactly one card (else the test fails)."""
        seen = self.numbers_printed()
        self.assertEqual({n: s for n, s in seen.items() if len(s) > 1}, {},
                         "printed twice:\n" + "\n".join(journal_lines(self.journal)))
        return sorted(seen)
