"""tovira-batch print through a CUPS queue of our PPD on a cupsd of the
test's own (its own directories and loopback port, the filter under test,
a backend that keeps each job's printer stream): the track texts reach
the filter as its TrackNData options and come out as track commands.  A
raw queue takes no track data, and queues that record a track in
different formats do not share a run."""

import os
import shutil
import subprocess
import tempfile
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


class Cupsd(tovapp.PrivateCupsd):
    def __init__(self):
        super().__init__("tovbatch-cupsd-")
        self.out = os.path.join(self.dir, "out")

    def start(self):
        """The system's filters with ours, and the capturing backend."""
        bin_dir = os.path.join(self.dir, "bin")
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
        os.makedirs(self.out)
        os.chmod(self.out, 0o755)
        for path in (bin_dir, os.path.join(bin_dir, "filter"), os.path.join(bin_dir, "backend")):
            os.chmod(path, 0o755)
        super().start(bin_dir)

    def client(self, *args):
        r = subprocess.run(list(args), capture_output=True, text=True, env=self.client_env(),
                           timeout=120)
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
        found = {}
        for n in sorted(os.listdir(self.out)):
            if n.endswith(".prn"):
                with open(os.path.join(self.out, n), "rb") as f:
                    found[n] = f.read()
        return found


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
