"""The printer application under load, on file:// devices (one output file
per job, named after the job):

  * one client sending raster Print-Jobs back to back to one printer;
  * eight clients at once over the four models, with CUPS raster, PWG
    raster, PNG, JPEG and PDF documents, by Print-Job and by Create-Job with
    Send-Document.

Jobs often end while others arrive.  Every job must end completed and be
started once (the server log's "Starting print job." once per job), the
server must still run, and every output must be one whole printer stream:
for a raster document the filter's own output for that raster, run directly
with the options the app gives it (none here), for a picture or a PDF the
filter's output for the raster the app gave it; each stream is also checked
by tovira-preview.

The counts are TOVAPP_LOAD_JOBS (100) and TOVAPP_LOAD_MIXED (200); the
sanitizer runs take fewer."""

import hashlib
import os
import subprocess
import threading
import time
import unittest

import rasters
import tovapp

LOAD_JOBS = int(os.environ.get("TOVAPP_LOAD_JOBS", "100"))
LOAD_MIXED = int(os.environ.get("TOVAPP_LOAD_MIXED", "200"))
CLIENTS = 8

# Jobs a client may have sent and not yet seen ended.  The printers keep
# their last 20 ended jobs: fewer than that in flight on a printer means that
# no job is forgotten before the watcher has seen how it ended.  The mixed
# plan spreads the eight clients' jobs over the printers in runs of five, so
# that the 32 jobs in flight are about 8 on each printer.
SINGLE_WINDOW = 10
CLIENT_WINDOW = 4

FORMATS = {"cups": "application/vnd.cups-raster", "pwg": "image/pwg-raster",
           "png": "image/png", "jpeg": "image/jpeg", "pdf": "application/pdf"}
RASTER_KINDS = ("cups", "pwg")
KINDS = ("cups", "pwg", "png", "jpeg", "pdf")

# Bounds of the waits: the whole of a load, and the end of its last jobs.
LOAD_TIMEOUT = 600.0
END_TIMEOUT = 180.0


def brief(error):
    """An error's text without the server log (the test prints it once)."""
    return str(error).split("\n---- server log")[0]


class LoadTest(tovapp.AppTestCase):
    log_level = "info"

    def setUp(self):
        self.taps = tovapp.tempfile.mkdtemp(prefix="tovapp-taps-")
        self.addCleanup(tovapp.shutil.rmtree, self.taps, True)
        self.server_env = {"TOVIRA_APP_FILTER": tovapp.raster_tap(self.taps)}
        super().setUp()
        # The server on one processor, as on a small machine: the thread that
        # PAPPL starts for the next job waits its turn while the others run,
        # and requests that arrive as a job ends are handled meanwhile.
        tovapp.pin_to_one_processor(self.server)
        self.filter_cache = {}
        self.preview_cache = {}

    def tearDown(self):
        super().tearDown()
        # A sanitizer's report while the server ended.
        reports = tovapp.sanitizer_reports(self.server)
        if reports:
            self.fail("sanitizer reports of the server:\n  " + "\n  ".join(reports[:20]))

    # -- documents and what the filter makes of them ------------------------

    def ppd(self, driver):
        return os.path.join(tovapp.PPD_DIR, tovapp.PPDS[driver])

    def run_filter(self, driver, raster):
        """(the filter's output or None, its exit status and last lines)."""
        key = (driver, hashlib.sha256(raster).digest())
        if key not in self.filter_cache:
            status, out, err = rasters.run_filter(tovapp.FILTER, self.ppd(driver), [], raster)
            self.filter_cache[key] = (out if status == 0 else None,
                                      "status %d: %s" % (status, err.decode(errors="replace")
                                                         .strip().splitlines()[-3:]))
        return self.filter_cache[key]

    def filter_output(self, driver, raster):
        out, why = self.run_filter(driver, raster)
        self.assertIsNotNone(out, "the filter failed on a document of the test: " + why)
        return out

    def make_documents(self, drivers, kinds):
        """(driver, kind) -> document path, and driver -> kind -> expected
        stream for the raster kinds."""
        d = self.server.dir
        docs, expected = {}, {}
        for n, driver in enumerate(drivers):
            expected[driver] = {}
            if "cups" in kinds:
                # A CUPS raster as the spooler makes it for this model.
                raster = rasters.reference_raster(self.ppd(driver), [],
                                                  [rasters.card_design(1016, 648, 30 + n)],
                                                  1016, 648, tovapp.SAMPLES)
                path = os.path.join(d, "card-%s.ras" % driver)
                with open(path, "wb") as f:
                    f.write(raster)
                docs[(driver, "cups")] = path
                expected[driver]["cups"] = self.filter_output(driver, raster)
            if "pwg" in kinds:
                pixels = rasters.card_design(1016, 648, 40 + n)
                path = os.path.join(d, "card-%s.pwg" % driver)
                with open(path, "wb") as f:
                    f.write(rasters.write_pwg_raster([pixels], 1016, 648))
                docs[(driver, "pwg")] = path
                # The app gives the filter the page with the header the
                # spooler makes for the model.
                raster = rasters.reference_raster(self.ppd(driver), [], [pixels], 1016, 648,
                                                  tovapp.SAMPLES)
                expected[driver]["pwg"] = self.filter_output(driver, raster)
            if "png" in kinds:
                path = os.path.join(d, "card-%s.png" % driver)
                rasters.write_png(path, rasters.card_design(1016, 648, 50 + n), 1016, 648)
                docs[(driver, "png")] = path
            if "jpeg" in kinds:
                path = os.path.join(d, "card-%s.jpg" % driver)
                r = subprocess.run(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER",
                                    "-sDEVICE=jpeg", "-r300", "-g1016x648", "-dFIXEDMEDIA",
                                    "-dPDFFitPage", "-dFirstPage=1", "-dLastPage=1",
                                    "-dJPEGQ=%d" % (80 + n), "-sOutputFile=" + path,
                                    os.path.join(tovapp.SAMPLES, "sample-card.pdf")],
                                   capture_output=True, timeout=120)
                self.assertEqual(r.returncode, 0, r.stderr)
                docs[(driver, "jpeg")] = path
            if "pdf" in kinds:
                docs[(driver, "pdf")] = os.path.join(tovapp.SAMPLES, "sample-card.pdf")
        return docs, expected

    def framing_problem(self, path, stream):
        """None when tovira-preview reads the stream as whole, else why not."""
        key = hashlib.sha256(stream).digest()
        if key not in self.preview_cache:
            r = subprocess.run([tovapp.PREVIEW, "-q", path], capture_output=True, text=True,
                               timeout=120)
            self.preview_cache[key] = (None if r.returncode == 0 else
                                       "tovira-preview (%d): %s" % (r.returncode,
                                                                    (r.stdout + r.stderr)[-500:]))
        return self.preview_cache[key]

    # -- running a load -----------------------------------------------------

    def run_clients(self, printers, plan, clients, window):
        """Sends the planned jobs, (printer, kind, op, document) each, from
        the clients (job k from client k % clients), each with at most
        `window` jobs not seen ended.  Returns the jobs sent, a list of
        (job id, printer, kind, job name) in the plan's order, the (printer,
        job id) of the jobs refused as busy, the watcher and what went
        wrong."""
        watcher = tovapp.JobWatcher(self.server, printers).start()
        self.addCleanup(watcher.stop)
        sent = [None] * len(plan)
        refused = []
        errors = []
        lock = threading.Lock()
        deadline = time.monotonic() + LOAD_TIMEOUT

        def client(c):
            mine = []
            try:
                for k in range(c, len(plan), clients):
                    if len(mine) >= window:
                        left = watcher.wait([mine[-window]], deadline - time.monotonic())
                        if left:
                            raise tovapp.AppError("job %d on %s has not ended in time"
                                                  % (left[0][1], left[0][0]))
                    printer, kind, op, document = plan[k]
                    name = "job-%04d-%s" % (k, kind)
                    job_id, r, busy = tovapp.submit_named(self.server, printer, document,
                                                          FORMATS[kind], name, op=op)
                    with lock:
                        refused.extend((printer, j) for j in busy)
                    if job_id is None or r.returncode != 0:
                        answer = [line.strip() for line in r.stdout.splitlines()
                                  if "status-" in line or "RECEIVED" in line or "[FAIL]" in line]
                        raise tovapp.AppError("%s on %s: no job (ipptool %d): %s %s" % (
                            name, printer, r.returncode, "; ".join(answer), r.stderr[-500:]))
                    sent[k] = (job_id, printer, kind, name)
                    mine.append((printer, job_id))
            except Exception as e:  # reported by the test's thread
                with lock:
                    errors.append("client %d: %s" % (c, brief(e)))

        threads = [threading.Thread(target=client, args=(c,), daemon=True)
                   for c in range(clients)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(timeout=max(1.0, deadline - time.monotonic()))
        if any(t.is_alive() for t in threads):
            errors.append("clients still sending after %d s" % LOAD_TIMEOUT)
        jobs = [s for s in sent if s is not None]
        # After a client's failure the jobs sent so far are still checked;
        # they get less time to end.
        try:
            left = watcher.wait([(j[1], j[0]) for j in jobs], 30.0 if errors else END_TIMEOUT)
        except tovapp.AppError as e:
            errors.append(brief(e))
            left = []
        if left:
            errors.append("%d jobs not ended in time: %s" % (
                len(left), ", ".join("%d on %s" % (j, p) for p, j in left[:20])))
        watcher.stop()
        if len(jobs) != len(plan):
            errors.append("%d of %d jobs sent" % (len(jobs), len(plan)))
        return jobs, refused, watcher, errors

    def check_load(self, jobs, refused, watcher, errors, drivers, expected):
        """Everything a load must leave behind; every problem is listed."""
        problems = list(errors)
        if not self.server.alive():
            problems.append("the server died (status %s)" % self.server.proc.returncode)

        # Each job ended completed and was started once; no other job
        # started.  The log names jobs by their printer's job id alone: a job
        # id is started as many times as printers have an accepted job of
        # that id (jobs refused as busy never start).
        keys = {(j[1], j[0]) for j in jobs}
        self.assertEqual(len(keys), len(jobs), "a printer gave a job id twice")
        accepted = {}
        for job_id, printer, kind, name in jobs:
            accepted[job_id] = accepted.get(job_id, 0) + 1
            state = watcher.ended.get((printer, job_id))
            if state != "completed":
                problems.append("job %d (%s on %s) ended %s" % (job_id, name, printer, state))
        starts = tovapp.job_start_counts(watcher.log.text())
        for job_id in sorted(set(starts) | set(accepted)):
            if starts.get(job_id, 0) != accepted.get(job_id, 0):
                problems.append("job id %d started %d times for %d accepted jobs" % (
                    job_id, starts.get(job_id, 0), accepted.get(job_id, 0)))

        # One whole stream per job, the filter's for the job's raster.
        names = {}
        for job in jobs:
            names.setdefault(job[1], set()).add(job[3] + ".prn")
        for printer, wanted in names.items():
            found = set(os.listdir(os.path.join(self.out_dir, printer)))
            for extra in sorted(found - wanted):
                problems.append("%s: output %s of no job" % (printer, extra))
        streams = {}
        for job_id, printer, kind, name in jobs:
            driver = drivers[printer]
            path = os.path.join(self.out_dir, printer, name + ".prn")
            try:
                with open(path, "rb") as f:
                    stream = f.read()
            except OSError as e:
                problems.append("job %d (%s): no output: %s" % (job_id, name, e))
                continue
            if kind in RASTER_KINDS:
                want = expected[driver][kind]
            else:
                tap = os.path.join(self.taps, "%s-%d.ras" % (printer, job_id))
                want = None
                try:
                    with open(tap, "rb") as f:
                        want, why = self.run_filter(driver, f.read())
                    os.unlink(tap)
                    if want is None:
                        problems.append("job %d (%s): the filter fails on the raster the app "
                                        "gave it, %s" % (job_id, name, why))
                except OSError as e:
                    problems.append("job %d (%s): no copy of its raster: %s" % (job_id, name, e))
            if want is not None and stream != want:
                problems.append("job %d (%s on %s): %d bytes, not the filter's %d bytes%s" % (
                    job_id, name, printer, len(stream), len(want),
                    "" if len(stream) == len(want) else " (%+d)" % (len(stream) - len(want))))
            # The same document on the same printer makes the same stream.
            first = streams.setdefault((printer, kind), (job_id, stream))
            if first[1] != stream and kind not in RASTER_KINDS:
                problems.append("job %d (%s on %s) differs from job %d's output of the same "
                                "document" % (job_id, name, printer, first[0]))
            why = self.framing_problem(path, stream)
            if why:
                problems.append("job %d (%s on %s): %s" % (job_id, name, printer, why))

        reports = tovapp.sanitizer_reports(self.server)
        if reports:
            problems.append("sanitizer reports:\n  " + "\n  ".join(reports[:20]))
        if problems:
            self.fail("%d problems in %d jobs (%d more refused as busy):\n%s"
                      % (len(problems), len(jobs), len(refused), "\n".join(problems[:60])))

    # -- the loads ----------------------------------------------------------

    def test_back_to_back_raster_jobs(self):
        driver = "tovira-marlin"
        self.server.add_printer("p0", driver, self.file_uri("p0"))
        docs, expected = self.make_documents([driver], RASTER_KINDS)
        # Mostly CUPS raster, which PAPPL spools and queues; every fifth a PWG
        # raster, which it prints as it reads it, sent while earlier jobs print.
        plan = [("p0", kind, "print", docs[(driver, kind)])
                for kind in ("pwg" if k % 5 == 4 else "cups" for k in range(LOAD_JOBS))]
        self.check_load(*self.run_clients(["p0"], plan, 1, SINGLE_WINDOW), {"p0": driver},
                        expected)

    def test_mixed_clients_printers_and_formats(self):
        printers = {}
        for i, driver in enumerate(tovapp.DRIVERS):
            printers["p%d" % i] = driver
            self.server.add_printer("p%d" % i, driver, self.file_uri("p%d" % i))
        docs, expected = self.make_documents(tovapp.DRIVERS, KINDS)
        # Job k: every kind on every printer in each run of 20 jobs, Print-Job
        # and Create-Job in turns of 20.
        plan = []
        for k in range(LOAD_MIXED):
            printer = "p%d" % ((k // len(KINDS)) % len(printers))
            kind = KINDS[k % len(KINDS)]
            op = "create" if (k // 20) % 2 else "print"
            plan.append((printer, kind, op, docs[(printers[printer], kind)]))
        self.check_load(*self.run_clients(sorted(printers), plan, CLIENTS, CLIENT_WINDOW),
                        printers, expected)


if __name__ == "__main__":
    unittest.main()
