"""tovira-batch print through a CUPS queue of our PPD on a cupsd of the
test's own (its own directories and loopback port, the filter under test,
a backend that keeps each job's printer stream): the track texts reach
the filter as its TrackNData options and come out as track commands.  A
raw queue takes no track data, and queues that record a track in
different formats do not share a run."""

import os
import shutil
import socket
import subprocess
import tempfile
import time
import unittest

import printrun
import tovapp

# The backend: each job's stream into <dir>/job-<id>.prn.
BACKEND = """#!/bin/sh
if [ $# -eq 0 ]; then echo 'direct tovcap "Unknown" "TOVIRA capture"'; exit 0; fi
dir=${DEVICE_URI#tovcap:}
if [ $# -ge 6 ]; then cat "$6"; else cat; fi >"$dir/job-$1.tmp" || exit 1
mv "$dir/job-$1.tmp" "$dir/job-$1.prn"
"""


class Cupsd:
    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="tovbatch-cupsd-")
        os.chmod(self.dir, 0o755)
        self.port = tovapp.free_port()
        self.out = os.path.join(self.dir, "out")
        self.proc = None

    def start(self):
        d = self.dir
        bin_dir = os.path.join(d, "bin")
        os.makedirs(os.path.join(bin_dir, "filter"))
        os.makedirs(os.path.join(bin_dir, "backend"))
        for name in os.listdir("/usr/lib/cups/filter"):
            os.symlink(os.path.join("/usr/lib/cups/filter", name),
                       os.path.join(bin_dir, "filter", name))
        # CUPS runs only filters that belong to root and that others cannot write.
        shutil.copy(tovapp.FILTER, os.path.join(bin_dir, "filter", "rastertotovira"))
        os.chmod(os.path.join(bin_dir, "filter", "rastertotovira"), 0o755)
        backend = os.path.join(bin_dir, "backend", "tovcap")
        with open(backend, "w") as f:
            f.write(BACKEND)
        os.chmod(backend, 0o700)
        for sub in ("cgi-bin", "daemon", "driver", "monitor", "notifier"):
            if os.path.exists(os.path.join("/usr/lib/cups", sub)):
                os.symlink(os.path.join("/usr/lib/cups", sub), os.path.join(bin_dir, sub))
        for sub in ("conf", "log", "spool/tmp", "cache", "state", "out"):
            os.makedirs(os.path.join(d, sub), exist_ok=True)
        os.chmod(self.out, 0o755)
        for path in (bin_dir, os.path.join(bin_dir, "filter"), os.path.join(bin_dir, "backend")):
            os.chmod(path, 0o755)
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
        log = open(os.path.join(d, "log/cupsd.out"), "wb")
        self.proc = subprocess.Popen([cupsd, "-f", "-c", d + "/conf/cupsd.conf",
                                      "-s", d + "/conf/cups-files.conf"],
                                     stdout=log, stderr=subprocess.STDOUT)
        log.close()
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and self.proc.poll() is None:
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=1):
                    return
            except OSError:
                time.sleep(0.2)
        raise AssertionError("cupsd did not come up\n" + self.diagnostics())

    def client(self, *args):
        env = dict(os.environ, CUPS_SERVER="127.0.0.1:%d" % self.port, HOME=self.dir, LANG="C")
        r = subprocess.run(list(args), capture_output=True, text=True, env=env, timeout=120)
        if r.returncode != 0:
            raise AssertionError("%s: %s%s" % (" ".join(args), r.stdout, r.stderr))
        return r

    def add_queue(self, name, ppd=None, options=()):
        args = ["/usr/sbin/lpadmin", "-p", name, "-E", "-v", "tovcap:" + self.out]
        if ppd:
            args += ["-P", ppd]
        for o in options:
            args += ["-o", o]
        self.client(*args)
        return "ipp://127.0.0.1:%d/printers/%s" % (self.port, name)

    def streams(self):
        return {n: open(os.path.join(self.out, n), "rb").read()
                for n in sorted(os.listdir(self.out)) if n.endswith(".prn")}

    def diagnostics(self):
        text = ""
        for name in ("log/error_log", "log/cupsd.out"):
            try:
                with open(os.path.join(self.dir, name), errors="replace") as f:
                    text += "---- %s ----\n%s\n" % (name, "\n".join(f.read().splitlines()[-200:]))
            except OSError:
                pass
        return text

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(timeout=30)
        shutil.rmtree(self.dir, ignore_errors=True)


class CupsQueueTest(unittest.TestCase):
    def setUp(self):
        self.cupsd = Cupsd()
        self.addCleanup(self.cupsd.stop)
        self.cupsd.start()
        self.work = tempfile.mkdtemp(prefix="tovbatch-work-")
        self.addCleanup(shutil.rmtree, self.work, True)
        self.journal = os.path.join(self.work, "run.journal")
        self.ppd = os.path.join(tovapp.PPD_DIR, "tovmarl.ppd")

    def run_batch(self, inputs, printers, extra=()):
        r = printrun.run(self.work, inputs, printers, self.journal, extra)
        return r

    def test_track_options_reach_the_filter(self):
        queue = self.cupsd.add_queue("card", self.ppd)
        inputs = printrun.write_inputs(self.work, 3)
        r = self.run_batch(inputs, [queue])
        self.assertEqual(r.proc.returncode, 0, r.stderr() + self.cupsd.diagnostics())
        self.assertEqual(r.events()[0]["printers"][0]["kind"], "cups")
        streams = self.cupsd.streams()
        self.assertEqual(len(streams), 3, self.cupsd.diagnostics())
        seen = []
        for name, data in streams.items():
            printrun.decode(self, data, self.work)
            self.assertEqual(len(printrun.TRACK_COMMAND.findall(data)), 1, name)
            seen += printrun.track_texts(data)
        self.assertEqual(sorted(seen), [str(printrun.number(r)) for r in (1, 2, 3)])

    def test_queues_that_cannot_share_the_run(self):
        card = self.cupsd.add_queue("card", self.ppd)
        raw = self.cupsd.add_queue("raw")
        iso3 = self.cupsd.add_queue("iso3", self.ppd, ["Track2=ISO3"])
        inputs = printrun.write_inputs(self.work, 2)
        cases = [
            ("a raw queue", [card, raw], "takes no track data"),
            ("track 2 in two formats", [card, iso3], "track 2 is recorded as ISO2"),
        ]
        for name, printers, says in cases:
            with self.subTest(name):
                r = self.run_batch(inputs, printers)
                self.assertEqual(r.proc.returncode, 2, r.stderr())
                self.assertIn(says, r.stderr())
        self.assertEqual(self.cupsd.streams(), {})
        self.assertFalse(os.path.exists(self.journal))


if __name__ == "__main__":
    unittest.main()
