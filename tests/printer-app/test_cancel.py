"""Canceling a job while it prints: the filter child is stopped with
SIGTERM (as the spooler does), the job ends canceled, and the server goes
on printing the next job on the same printer.

The long job is a PDF of many card pages on a file device (which always
reads, so the job never waits on the device).  The filter child is found as
the server's own child process in /proc, never by name across the machine."""

import glob
import os
import subprocess
import time
import unittest

import rasters
import tovapp

PAGES = 400


def many_page_pdf(pages):
    """A PDF of card-sized pages, each with a few coloured blocks."""
    objects = {1: b"<< /Type /Catalog /Pages 2 0 R >>"}
    kids = []
    for i in range(pages):
        page, content = 3 + 2 * i, 4 + 2 * i
        kids.append(b"%d 0 R" % page)
        stream = b""
        for k in range(5):
            r, g, b = ((i + k) % 3) / 2, ((i + 2 * k) % 5) / 4, ((i * k) % 7) / 6
            stream += b"%.2f %.2f %.2f rg %d %d 40 30 re f\n" % (r, g, b, 10 + 35 * k,
                                                                 20 + (7 * i + 19 * k) % 100)
        stream += b"0 0 0 rg BT /F1 14 Tf 20 130 Td (Card %d) Tj ET\n" % (i + 1)
        objects[page] = (b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 243 153] "
                         b"/Resources << /Font << /F1 %d 0 R >> >> /Contents %d 0 R >>"
                         % (3 + 2 * pages, content))
        objects[content] = b"<< /Length %d >>\nstream\n%sendstream" % (len(stream), stream)
    objects[2] = b"<< /Type /Pages /Kids [%s] /Count %d >>" % (b" ".join(kids), pages)
    objects[3 + 2 * pages] = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"
    out = bytearray(b"%PDF-1.4\n")
    offsets = {}
    for n in sorted(objects):
        offsets[n] = len(out)
        out += b"%d 0 obj\n%s\nendobj\n" % (n, objects[n])
    xref = len(out)
    count = max(objects) + 1
    out += b"xref\n0 %d\n0000000000 65535 f \n" % count
    for n in range(1, count):
        out += b"%010d 00000 n \n" % offsets[n]
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (count, xref)
    return bytes(out)


def proc_stat(pid):
    """(command name, state, parent, start time) of a process, or None."""
    try:
        with open("/proc/%d/stat" % pid, "rb") as f:
            text = f.read().decode(errors="replace")
    except OSError:
        return None
    name = text[text.index("(") + 1:text.rindex(")")]
    fields = text[text.rindex(")") + 2:].split()
    return name, fields[0], int(fields[1]), int(fields[19])


def filter_children(server_pid):
    """(pid, start time) of the server's living rastertotovira children."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        st = proc_stat(int(entry))
        if st and st[2] == server_pid and st[0] == "rastertotovira" and st[1] != "Z":
            found.append((int(entry), st[3]))
    return found


def process_ended(pid, start):
    """Whether the process is gone or a zombie (its ID may be reused since)."""
    st = proc_stat(pid)
    return st is None or st[3] != start or st[1] in ("Z", "X")


class CancelTest(tovapp.AppTestCase):
    def job_state(self, printer, job_id):
        r = tovapp.job_attributes(self.server, printer, job_id)
        return tovapp.parse_attrs(r.stdout)

    def test_cancel_while_printing(self):
        printer = "cancel"
        self.server.add_printer(printer, "tovira-marlin", self.file_uri(printer))
        out = os.path.join(self.out_dir, printer)
        pdf = os.path.join(self.server.dir, "many.pdf")
        with open(pdf, "wb") as f:
            f.write(many_page_pdf(PAGES))

        job_id, r = tovapp.submit(self.server, printer, "print", pdf, "application/pdf",
                                  doc_name="long")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIsNotNone(job_id, r.stdout)

        # Processing, with the filter running and already writing sides.
        deadline = time.monotonic() + 120
        child = None
        attrs = {}
        while time.monotonic() < deadline:
            attrs = self.job_state(printer, job_id)
            self.assertLess(tovapp.JOB_STATES.get(attrs.get("job-state"), 0), 7,
                            "the job ended before it could be canceled (make it longer): %s"
                            % attrs)
            children = filter_children(self.server.proc.pid)
            written = sum(os.path.getsize(p) for p in glob.glob(os.path.join(out, "*")))
            if attrs.get("job-state") == "processing" and len(children) == 1 and written > 0:
                child = children[0]
                break
            time.sleep(0.1)
        self.assertIsNotNone(child, "the job has not been printing with a filter child within "
                             "120 s: %s\n%s" % (attrs, self.server.diagnostics()))

        # Cancel-Job answers at once: the file device always reads.
        t0 = time.monotonic()
        r = tovapp.simple_request(self.server, printer, "Cancel-Job",
                                  operation_attrs=[("job-id", "integer", job_id)],
                                  expect="successful-ok")
        answered = time.monotonic() - t0
        self.assertEqual(r.returncode, 0, "Cancel-Job failed after %.1f s: %s%s\n%s"
                         % (answered, r.stdout, r.stderr, self.server.diagnostics()))

        # The filter ends on SIGTERM, well before the SIGKILL ten seconds on.
        while not process_ended(*child) and time.monotonic() < t0 + 60:
            time.sleep(0.05)
        gone = time.monotonic() - t0
        self.assertTrue(process_ended(*child), "the filter (pid %d) still runs 60 s after "
                        "Cancel-Job\n%s" % (child[0], self.server.diagnostics()))
        self.assertLess(gone, 8.0, "the filter ended only %.1f s after Cancel-Job: it was "
                        "killed, not stopped by SIGTERM\n%s" % (gone, self.server.diagnostics()))

        attrs = tovapp.wait_job(self.server, printer, job_id, timeout=60)
        ended = time.monotonic() - t0
        self.assertEqual(attrs.get("job-state"), "canceled", attrs)
        self.assertEqual(filter_children(self.server.proc.pid), [])
        sys_log = self.server.log()
        self.assertNotIn("Job failed", sys_log, "a canceled job is not a failure")
        print("\nCancel-Job answered in %.2f s, filter gone after %.2f s, job canceled after "
              "%.2f s (SIGTERM handled by the filter: %s)"
              % (answered, gone, ended, "[filter] CancelJob()" in sys_log))

        # The printer is left in a known state: the stream of the canceled job
        # holds whole panel blocks only and ends with the job's filler, so a
        # printer would never read the next job's bytes as panel data.
        canceled = glob.glob(os.path.join(out, "*"))
        self.assertEqual(len(canceled), 1, canceled)
        with open(canceled[0], "rb") as f:
            stream = f.read()
        self.assertIn(b"\x1bDb;", stream, "the job was canceled before it sent a panel")
        self.assertEqual(stream[-64:], bytes(64), "the canceled stream does not end with the "
                         "filler: %r" % stream[-80:])
        r = subprocess.run([tovapp.PREVIEW, "-q", canceled[0]], capture_output=True, text=True,
                           timeout=120)
        self.assertEqual(r.returncode, 0, "the canceled stream is not framed: " + r.stdout +
                         r.stderr)

        # The printer goes on printing: a small job completes and decodes.  The
        # file device names its file after the job: the canceled job's goes first.
        for path in glob.glob(os.path.join(out, "*")):
            os.unlink(path)
        pwg = os.path.join(self.server.dir, "next.pwg")
        with open(pwg, "wb") as f:
            f.write(rasters.write_pwg_raster([rasters.card_design(1016, 648, 7)], 1016, 648))
        job2, r = tovapp.submit(self.server, printer, "print", pwg, "image/pwg-raster",
                                doc_name="next")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIsNotNone(job2, r.stdout)
        attrs = tovapp.wait_job(self.server, printer, job2, timeout=180)
        self.assertEqual(attrs.get("job-state"), "completed", attrs)
        outputs = glob.glob(os.path.join(out, "*"))
        self.assertEqual(len(outputs), 1, outputs)
        pv = os.path.join(self.server.dir, "preview")
        os.mkdir(pv)
        r = subprocess.run([tovapp.PREVIEW, "-q", "-o", pv, outputs[0]],
                           capture_output=True, text=True, timeout=120)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertTrue(os.path.exists(os.path.join(pv, "card1-front.png")), os.listdir(pv))
        self.assertFalse(os.path.exists(os.path.join(pv, "card2-front.png")), os.listdir(pv))


if __name__ == "__main__":
    unittest.main()
