"""A CUPS 2.4 driverless queue on the app's printer: a cupsd of the test's
own (LogLevel debug, its own directories and loopback port) makes the queue
with "lpadmin -m everywhere" from the printer's IPP attributes, and "lp"
prints the sample PDF with options.  The job must reach the app and print
there; its output must decode.

The test polls both sides with long timeouts.  When the CUPS job fails
before anything has reached the app, for a reason inside CUPS's own filter
chain (a missing filter, a sandbox that denies it), the test is skipped with
that reason; a job that reaches the app and fails there fails the test.
On failure it prints cupsd's error log, the CUPS job's state and reasons and
the app's log."""

import os
import subprocess
import time
import unittest

import tovapp

TIMEOUT = 180


class CupsDaemon(tovapp.PrivateCupsd):
    def __init__(self):
        super().__init__("tovapp-cupsd-")

    def start(self):
        """The system's filters and backends in a ServerBin of its own."""
        bin_dir = os.path.join(self.dir, "bin")
        os.makedirs(os.path.join(bin_dir, "filter"))
        for name in os.listdir("/usr/lib/cups/filter"):
            os.symlink(os.path.join("/usr/lib/cups/filter", name), os.path.join(bin_dir, "filter", name))
        for sub in ("backend", "cgi-bin", "daemon", "driver", "monitor", "notifier"):
            if os.path.exists(os.path.join("/usr/lib/cups", sub)):
                os.symlink(os.path.join("/usr/lib/cups", sub), os.path.join(bin_dir, sub))
        super().start(bin_dir)

    def client(self, *args, timeout=120):
        return subprocess.run(list(args), capture_output=True, text=True, env=self.client_env(),
                              timeout=timeout)

    def wait_for_ppd(self, queue, timeout):
        """cupsd makes a driverless queue's PPD in the background after lpadmin
        has returned; a job queued before it is there finds no filters
        ("Unable to convert file").  Wait until the PPD is served."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            r = self.client("/usr/bin/lpoptions", "-p", queue, "-l", timeout=60)
            if r.returncode == 0 and "PageSize" in r.stdout:
                # The printer's filters are set right after the file is written.
                time.sleep(2)
                return
            time.sleep(0.5)
        raise AssertionError("the driverless queue's PPD did not appear within %d s:\n%s"
                             % (timeout, self.diagnostics()))

    def job_state(self, queue, job_id):
        path = os.path.join(self.dir, "job.test")
        with open(path, "w") as f:
            f.write("{\n OPERATION Get-Job-Attributes\n GROUP operation-attributes-tag\n"
                    " ATTR charset attributes-charset utf-8\n"
                    " ATTR naturalLanguage attributes-natural-language en\n"
                    " ATTR uri printer-uri $uri\n ATTR integer job-id %d\n"
                    " ATTR name requesting-user-name root\n}\n" % job_id)
        r = subprocess.run(["ipptool", "-T", "30", "-tv",
                            "ipp://127.0.0.1:%d/printers/%s" % (self.port, queue), path],
                           capture_output=True, text=True, timeout=120)
        return tovapp.parse_attrs(r.stdout)


# CUPS's own filter-chain failures that are not the app's (error_log texts).
CUPS_SIDE = ("No such file or directory", "Permission denied", "AppArmor", "apparmor",
             "Unable to execute", "not found", "sandbox", "Sandbox")


class CupsDriverlessTest(tovapp.AppTestCase):
    def app_jobs(self, printer):
        r = tovapp.simple_request(self.server, printer, "Get-Jobs",
                                  operation_attrs=[("which-jobs", "keyword", "all"),
                                                   ("requested-attributes", "keyword", "all")])
        jobs, current = [], None
        for line in r.stdout.splitlines():
            line = line.strip()
            if line.startswith("job-id (integer) = "):
                current = {"job-id": int(line.split("= ")[1])}
                jobs.append(current)
            elif current is not None and " = " in line:
                current.setdefault(line.split(" (")[0], line.split(" = ", 1)[1])
        return jobs

    def test_lp_through_a_driverless_queue(self):
        self.server.add_printer("card", "tovira-marlin", self.file_uri("card"))
        cups = CupsDaemon()
        self.addCleanup(cups.stop)
        cups.start()
        ok = False
        try:
            r = cups.client("/usr/sbin/lpadmin", "-p", "card", "-E", "-v",
                            "ipp://localhost:%d/ipp/print/card" % self.server.port,
                            "-m", "everywhere", timeout=TIMEOUT)
            self.assertEqual(r.returncode, 0, "lpadmin -m everywhere: " + r.stdout + r.stderr)
            cups.wait_for_ppd("card", TIMEOUT)
            r = cups.client("/usr/bin/lp", "-d", "card", "-o", "sides=two-sided-long-edge",
                            "-o", "print-quality=5",
                            os.path.join(tovapp.SAMPLES, "sample-card.pdf"))
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            cups_job = int(r.stdout.split("request id is card-")[1].split()[0])

            deadline = time.monotonic() + TIMEOUT
            cups_state, app_jobs = {}, []
            while time.monotonic() < deadline:
                self.server.check_alive()
                app_jobs = self.app_jobs("card")
                done = [j for j in app_jobs if j.get("job-state") in ("completed", "aborted",
                                                                      "canceled")]
                cups_state = cups.job_state("card", cups_job)
                if done:
                    break
                if cups_state.get("job-state") in ("aborted", "canceled", "completed") \
                        and not app_jobs:
                    log = cups.error_log()
                    reason = next((l for l in log.splitlines()
                                   if "[Job %d]" % cups_job in l and any(s in l for s in CUPS_SIDE)),
                                  None)
                    if reason:
                        print(cups.diagnostics())
                        self.skipTest("CUPS's own filter chain failed before the job reached "
                                      "the app: " + reason)
                    self.fail("the CUPS job ended (%s, %s) and nothing reached the app"
                              % (cups_state.get("job-state"), cups_state.get("job-state-reasons")))
                time.sleep(1)
            self.assertTrue(app_jobs, "no job reached the app within %d s; CUPS job: %s"
                            % (TIMEOUT, cups_state))
            job = app_jobs[-1]
            self.assertEqual(job.get("job-state"), "completed", job)
            out = os.path.join(self.out_dir, "card")
            files = [os.path.join(out, n) for n in os.listdir(out)]
            self.assertEqual(len(files), 1, files)
            pv = os.path.join(self.server.dir, "preview")
            os.mkdir(pv)
            r = subprocess.run([tovapp.PREVIEW, "-q", "-o", pv, files[0]], capture_output=True,
                               text=True, timeout=120)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            # Two-sided: the sample's two pages make one card, front and back.
            self.assertTrue(os.path.exists(os.path.join(pv, "card1-front.png")), os.listdir(pv))
            self.assertTrue(os.path.exists(os.path.join(pv, "card1-back.png")), os.listdir(pv))
            # The job's options arrived: 128 colour levels for print-quality high.
            with open(files[0], "rb") as f:
                self.assertIn(b"\x1bDb;y;128;", f.read())
            ok = True
        finally:
            if not ok:
                print(cups.diagnostics())
                try:
                    print("CUPS job: %s" % cups.job_state("card", cups_job))
                except Exception as e:  # the job may not exist
                    print("CUPS job state unavailable: %s" % e)


if __name__ == "__main__":
    unittest.main()
