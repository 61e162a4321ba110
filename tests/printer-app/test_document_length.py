"""How a PWG raster document reaches the app over HTTP: Print-Job and
Create-Job with Send-Document, each with a Content-Length body (in one
write, or in 16 KB writes as many clients send a file) and chunked, one card
side and two, plain and gzip-compressed.  Every job completes and its
printer stream decodes with tovira-preview to the cards and sides sent.

A body that ends before its Content-Length (the client stops sending, or
announces fewer bytes than the document has) must not print a cut card:
the job is aborted and says which page ended short, no panel reaches the
printer, and the printer prints the next job."""

import glob
import gzip
import http.client
import os
import socket
import struct
import subprocess
import time
import unittest
from dataclasses import dataclass

import rasters
import tovapp
from test_options import GROUP_TAGS, OPERATIONS, VALUE_TAGS, _parse_response, _value_bytes

WIDTH, HEIGHT = 1016, 648
PIECE = 16 * 1024


@dataclass
class Case:
    op: str            # "print": Print-Job; "create": Create-Job, then Send-Document
    transfer: str      # "length", "length-pieces" or "chunked"
    pages: int         # card sides in the document
    compression: str   # "none" or "gzip"

    @property
    def name(self):
        return "%s-%s-%dp-%s" % (self.op, self.transfer, self.pages, self.compression)


CASES = [Case(op, transfer, pages, compression)
         for op in ("print", "create")
         for transfer in ("length", "length-pieces", "chunked")
         for pages in (1, 2)
         for compression in ("none", "gzip")]


def request_body(operation, uri, operation_attrs=(), job_attrs=()):
    """An IPP request's bytes, without the document."""
    body = bytearray(struct.pack(">BBHI", 2, 0, OPERATIONS[operation], 1))
    base = [("attributes-charset", "charset", "utf-8"),
            ("attributes-natural-language", "naturalLanguage", "en"),
            ("printer-uri", "uri", uri), ("requesting-user-name", "name", "tester")]
    groups = [("operation", base + list(operation_attrs))]
    if job_attrs:
        groups.append(("job", list(job_attrs)))
    for group, attrs in groups:
        body.append(GROUP_TAGS[group])
        for name, syntax, value in attrs:
            raw = _value_bytes(syntax, value)
            body += struct.pack(">BH", VALUE_TAGS[syntax], len(name)) + name.encode()
            body += struct.pack(">H", len(raw)) + raw
    body.append(0x03)
    return bytes(body)


def post(port, printer, data, transfer):
    """POSTs data to the printer as the transfer says; the IPP answer."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
    try:
        path = "/ipp/print/%s" % printer
        if transfer == "length":
            conn.request("POST", path, body=data, headers={"Content-Type": "application/ipp"})
        else:
            conn.putrequest("POST", path)
            conn.putheader("Content-Type", "application/ipp")
            if transfer == "chunked":
                conn.putheader("Transfer-Encoding", "chunked")
            else:
                conn.putheader("Content-Length", str(len(data)))
            conn.endheaders()
            for at in range(0, len(data), PIECE):
                piece = data[at:at + PIECE]
                conn.send(b"%x\r\n%s\r\n" % (len(piece), piece) if transfer == "chunked" else piece)
            if transfer == "chunked":
                conn.send(b"0\r\n\r\n")
        r = conn.getresponse()
        answer = r.read()
    finally:
        conn.close()
    if r.status != 200 or len(answer) < 8:
        raise tovapp.AppError("HTTP %d %r" % (r.status, answer[:200]))
    return _parse_response(answer)


class DocumentLengthTest(tovapp.AppTestCase):
    def tearDown(self):
        super().tearDown()
        # No sanitizer report while the server ran or ended.
        self.assertEqual(tovapp.sanitizer_reports(self.server)[:20], [])

    def document(self, pages):
        return rasters.write_pwg_raster(
            [rasters.card_design(WIDTH, HEIGHT, k + 1) for k in range(pages)], WIDTH, HEIGHT)

    def job_attrs(self, pages):
        return [("sides", "keyword", "two-sided-long-edge" if pages == 2 else "one-sided")]

    def create_job(self, uri, printer, pages):
        r = post(self.server.port, printer,
                 request_body("Create-Job", uri, [("job-name", "name", printer)],
                              self.job_attrs(pages)), "length")
        self.assertEqual(r.status, "successful-ok", r.groups)
        job_id = r.first("job-id")
        self.assertIsNotNone(job_id, r.groups)
        return job_id

    def send_document(self, case, uri, printer, document):
        """Print-Job or Send-Document with the document; the answer and the
        job's id."""
        doc_attrs = [("document-format", "mimeMediaType", "image/pwg-raster")]
        if case.compression != "none":
            doc_attrs.append(("compression", "keyword", case.compression))
            document = gzip.compress(document)
        if case.op == "print":
            head = request_body("Print-Job", uri, [("job-name", "name", printer)] + doc_attrs,
                                self.job_attrs(case.pages))
            job_id = None
        else:
            job_id = self.create_job(uri, printer, case.pages)
            head = request_body("Send-Document", uri, [("job-id", "integer", job_id),
                                                       ("last-document", "boolean", True)]
                                + doc_attrs)
        r = post(self.server.port, printer, head + document, case.transfer)
        return r, job_id if job_id is not None else r.first("job-id")

    def preview(self, stream_path, name):
        """The files tovira-preview makes from a printer stream."""
        folder = os.path.join(self.server.dir, "preview-" + name)
        os.mkdir(folder)
        r = subprocess.run([tovapp.PREVIEW, "-q", "-o", folder, stream_path],
                           capture_output=True, text=True, timeout=120)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        return sorted(os.listdir(folder))

    def test_every_transfer_prints_the_whole_document(self):
        documents = {pages: self.document(pages) for pages in (1, 2)}
        for case in CASES:
            with self.subTest(case=case.name):
                printer = case.name
                uri = self.server.add_printer(printer, "tovira-marlin", self.file_uri(printer))
                r, job_id = self.send_document(case, uri, printer, documents[case.pages])
                self.assertEqual(r.status, "successful-ok", r.groups)
                self.assertIsNotNone(job_id, r.groups)
                attrs = tovapp.wait_job(self.server, printer, job_id)
                self.assertEqual(attrs.get("job-state"), "completed", attrs)
                self.assertEqual(attrs.get("job-impressions-completed"), str(case.pages), attrs)
                outputs = glob.glob(os.path.join(self.out_dir, printer, "*"))
                self.assertEqual(len(outputs), 1, outputs)
                made = self.preview(outputs[0], printer)
                self.assertIn("card1-front.png", made)
                self.assertEqual("card1-back.png" in made, case.pages == 2, made)
                self.assertFalse([m for m in made if m.startswith("card2")], made)

    def short_body(self, printer, data, how, cut):
        """Sends data as a request whose body ends before its Content-Length:
        "stops" announces the whole data and sends its first cut bytes, then
        ends its side of the connection; "undercounts" sends it all but
        announces cut bytes.  The answer's bytes."""
        sent, length = (data[:cut], len(data)) if how == "stops" else (data, cut)
        with socket.create_connection(("127.0.0.1", self.server.port), timeout=120) as s:
            s.sendall(b"POST /ipp/print/%s HTTP/1.1\r\nHost: localhost\r\n"
                      b"Content-Type: application/ipp\r\nContent-Length: %d\r\n\r\n"
                      % (printer.encode(), length) + sent)
            if how == "stops":
                s.shutdown(socket.SHUT_WR)
            answer = b""
            deadline = time.monotonic() + 120
            while b"\r\n\r\n" not in answer and time.monotonic() < deadline:
                got = s.recv(4096)
                if not got:
                    break
                answer += got
        return answer

    def test_a_body_short_of_its_length_prints_no_card(self):
        document = self.document(2)
        # Where the body ends: inside the first page (about 16 KB in), or
        # inside the second, after the whole first page.
        first_page = len(rasters.write_pwg_raster([rasters.card_design(WIDTH, HEIGHT, 1)],
                                                  WIDTH, HEIGHT))
        for op in ("print", "create"):
            for how in ("stops", "undercounts"):
                for page in (1, 2):
                    with self.subTest(op=op, how=how, page=page):
                        self.short_job(op, how, page, document,
                                       PIECE if page == 1 else first_page + 2 * PIECE)

    def short_job(self, op, how, page, document, cut):
        """A job whose body ends inside the page: cut bytes of it come."""
        printer = "short-%s-%s-%d" % (op, how, page)
        uri = self.server.add_printer(printer, "tovira-marlin", self.file_uri(printer))
        doc_attrs = [("document-format", "mimeMediaType", "image/pwg-raster")]
        if op == "print":
            head = request_body("Print-Job", uri, doc_attrs, self.job_attrs(2))
            job_id = None
        else:
            job_id = self.create_job(uri, printer, 2)
            head = request_body("Send-Document", uri, [("job-id", "integer", job_id),
                                                       ("last-document", "boolean", True)]
                                + doc_attrs)
        answer = self.short_body(printer, head + document, how, len(head) + cut)
        self.assertTrue(answer.startswith(b"HTTP/1.1 "), answer[:200])
        self.server.check_alive()
        if job_id is None:
            jobs = tovapp.get_jobs(self.server, printer)
            self.assertEqual(len(jobs), 1, jobs)
            job_id = int(jobs[0]["job-id"])
        attrs = tovapp.wait_job(self.server, printer, job_id)
        self.assertEqual(attrs.get("job-state"), "aborted", attrs)
        self.assertIn("Page %d ended after" % page, attrs.get("job-state-message", ""), attrs)
        outputs = glob.glob(os.path.join(self.out_dir, printer, "*"))
        if page == 1:
            # The filter may have sent its job set-up (the magnetic
            # settings); no panel of the cut card may follow.
            for path in outputs:
                with open(path, "rb") as f:
                    data = f.read()
                self.assertNotIn(b"\x1bDb", data, "a panel of the cut card went to the printer")
                self.assertLess(len(data), 1024, data[:200])
        else:
            # The whole front is printed and the card ends there: nothing
            # of the back.
            self.assertEqual(len(outputs), 1, outputs)
            made = self.preview(outputs[0], printer)
            self.assertIn("card1-front.png", made)
            self.assertNotIn("card1-back.png", made)

        # The printer takes the next document whole.
        r, next_id = self.send_document(Case(op, "length", 2, "none"), uri, printer, document)
        self.assertEqual(r.status, "successful-ok", r.groups)
        attrs = tovapp.wait_job(self.server, printer, next_id)
        self.assertEqual(attrs.get("job-state"), "completed", attrs)

if __name__ == "__main__":
    unittest.main()
