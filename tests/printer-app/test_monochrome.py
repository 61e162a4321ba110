"""A picture printed with print-color-mode=monochrome: PAPPL hands the app
8-bit black (K) lines, which print as the grey they stand for.  A card of
one solid shade prints as the same card sent as an RGB raster."""

import os
import unittest

import rasters
import tovapp

W, H = 1016, 648


class MonochromeTest(tovapp.AppTestCase):
    def print_one(self, doc, fmt, attrs):
        out = os.path.join(self.out_dir, "card")
        for n in os.listdir(out):
            os.unlink(os.path.join(out, n))
        job_id, r = tovapp.submit(self.server, "card", "print", doc, fmt, attrs, doc_name="mono")
        self.assertIsNotNone(job_id, r.stdout + r.stderr)
        done = tovapp.wait_job(self.server, "card", job_id)
        self.assertEqual(done.get("job-state"), "completed", done)
        files = os.listdir(out)
        self.assertEqual(len(files), 1, files)
        with open(os.path.join(out, files[0]), "rb") as f:
            return f.read()

    def test_monochrome_pictures_print_their_shade(self):
        self.server.add_printer("card", "tovira-marlin", self.file_uri("card"))
        for name, shade in (("white", 255), ("black", 0), ("grey", 128)):
            with self.subTest(shade=name):
                pixels = bytes([shade]) * (W * H * 3)
                png = os.path.join(self.server.dir, "%s.png" % name)
                rasters.write_png(png, pixels, W, H)
                pwg = os.path.join(self.server.dir, "%s.pwg" % name)
                with open(pwg, "wb") as f:
                    f.write(rasters.write_pwg_raster([pixels], W, H))
                mono = self.print_one(png, "image/png",
                                      [("print-color-mode", "keyword", "monochrome")])
                colour = self.print_one(pwg, "image/pwg-raster", [])
                self.assertEqual(mono, colour, "the %s card differs" % name)


if __name__ == "__main__":
    unittest.main()
