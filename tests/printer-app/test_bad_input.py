"""Bad documents: each fails its job (or its request) with a message that
says what is wrong, nothing reaches the printer, and the server goes on
printing the next good job.

Not here: a PWG raster document that ends inside a page.  PAPPL 1.3 reads
PWG raster from the request as it arrives and keeps waiting for the rest of
the page until the client gives up; only then does the job end (the app
then stops the filter and the job is aborted)."""

import os
import struct
import unittest
import zlib

import rasters
import tovapp


def png_claiming(width, height):
    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body) & 0xffffffff))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(b"\0" * 64)) + chunk(b"IEND", b""))


def pwg_claiming(width, height, data=b""):
    page = rasters.pwg_header(width, height)
    return b"RaS2" + bytes(page.header) + data


GOOD = rasters.write_pwg_raster([rasters.card_design(1016, 648, 1)], 1016, 648)

# name, document bytes, format, text the job's message holds
CASES = [
    ("pwg-garbage", b"RaS2" + bytes(range(256)) * 20, "image/pwg-raster",
     "image/pwg-raster document is damaged"),
    ("pwg-huge-page", pwg_claiming(100000, 100000), "image/pwg-raster",
     "Page 1 is 100000x100000 dots"),
    ("pwg-16-bit-grey", b"RaS2" + bytes(rasters.pwg_header(1016, 648, color_space=18,
                                                          bits=16).header) + b"\0" * 5000,
     "image/pwg-raster", "Page 1 is not 24-bit colour or 8-bit grey"),
    ("png-absurd-size", png_claiming(200000, 200000), "image/png",
     "The PNG picture is too large (200000x200000 pixels"),
    ("png-damaged", png_claiming(1016, 648), "image/png", "The PNG file is damaged"),
    ("pdf-rejected", b"%PDF-1.7\n1 0 obj\n<< /Type /Catalog /Pages 9 0 R >>\nendobj\n"
     b"trailer << /Root 1 0 R >>\n%%EOF\n", "application/pdf", "PDF"),
    ("pdf-garbage", b"%PDF-1.4\n" + bytes(range(256)) * 40, "application/pdf", "PDF"),
    ("plain-text", b"plain text\n", "text/plain", "format text/plain cannot be printed"),
]


def last_job(server, printer):
    """The attributes of the printer's newest job (for requests that got no answer)."""
    r = tovapp.simple_request(server, printer, "Get-Jobs",
                              operation_attrs=[("which-jobs", "keyword", "all"),
                                               ("requested-attributes", "keyword", "job-id")])
    ids = [int(l.split("=")[1]) for l in r.stdout.splitlines() if "job-id (integer)" in l]
    return max(ids) if ids else None


class BadInputTest(tovapp.AppTestCase):
    def test_bad_documents_fail_their_jobs(self):
        self.server.add_printer("card", "tovira-marlin", self.file_uri("card"))
        card = os.path.join(self.out_dir, "card")
        for name, data, fmt, message in CASES:
            with self.subTest(case=name):
                path = os.path.join(self.server.dir, name)
                with open(path, "wb") as f:
                    f.write(data)
                # PAPPL reads PWG raster as it arrives and waits 60 s for the
                # rest of a page that the document does not hold.
                job_id, r = tovapp.submit(self.server, "card", "print", path, fmt, doc_name=name,
                                          io_timeout=150)
                self.server.check_alive()
                if job_id is None:
                    # PAPPL reads PWG raster while it arrives and may end the
                    # connection at a page it refuses: the job has the reason.
                    job_id = last_job(self.server, "card")
                    self.assertIsNotNone(job_id, r.stdout)
                done = tovapp.wait_job(self.server, "card", job_id)
                self.assertEqual(done.get("job-state"), "aborted", done)
                text = done.get("job-state-message", "")
                if fmt == "image/pwg-raster" and message not in text:
                    # PAPPL ends a streamed PWG job it stops reading on its own
                    # schedule and may keep an earlier message: the reason is
                    # then in the log, with the job's number.
                    self.assertTrue(text, done)
                    self.assertIn(message, self.server.log(), done)
                else:
                    self.assertIn(message, text, done)
                # The filter may already have sent its job set-up (the magnetic
                # settings) when the page is refused, as it does through CUPS;
                # no card and no panel may follow.
                for n in os.listdir(card):
                    with open(os.path.join(card, n), "rb") as f:
                        data = f.read()
                    self.assertNotIn(b"\x1bDb", data, "%s: %s\n%s" % (name, done,
                                                                      self.server.log()))
                    self.assertLess(len(data), 1024, "%s: %r" % (name, data[:200]))

        path = os.path.join(self.server.dir, "good.pwg")
        with open(path, "wb") as f:
            f.write(GOOD)
        job_id, r = tovapp.submit(self.server, "card", "print", path, "image/pwg-raster",
                                  doc_name="good")
        self.assertEqual(tovapp.wait_job(self.server, "card", job_id).get("job-state"),
                         "completed")


if __name__ == "__main__":
    unittest.main()
