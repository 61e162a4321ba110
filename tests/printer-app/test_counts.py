"""What a finished job reports: job-impressions-completed counts the card
sides printed, copies included, for every way a document reaches the filter,
and the job's message is never the filter's page accounting line."""

import os
import unittest

import rasters
import tovapp

W, H = 1016, 648


class CountsTest(tovapp.AppTestCase):
    def test_impressions_count_sides(self):
        self.server.add_printer("card", "tovira-marlin", self.file_uri("card"))
        pages = [rasters.card_design(W, H, 1), rasters.card_design(W, H, 2)]
        pwg = os.path.join(self.server.dir, "two.pwg")
        with open(pwg, "wb") as f:
            f.write(rasters.write_pwg_raster(pages, W, H))
        ppd = os.path.join(tovapp.PPD_DIR, "tovmarl.ppd")
        ras = os.path.join(self.server.dir, "two.ras")
        with open(ras, "wb") as f:
            f.write(rasters.reference_raster(ppd, ["sides=two-sided-long-edge"], pages, W, H,
                                             tovapp.SAMPLES))
        one = os.path.join(self.server.dir, "one.pwg")
        with open(one, "wb") as f:
            f.write(rasters.write_pwg_raster(pages[:1], W, H))
        two_sided = ("sides", "keyword", "two-sided-long-edge")
        cases = [
            ("one side", one, "image/pwg-raster", [], 1),
            ("a two-sided card", pwg, "image/pwg-raster", [two_sided], 2),
            ("a two-sided card, twice", pwg, "image/pwg-raster",
             [two_sided, ("copies", "integer", 2)], 4),
            ("a two-sided CUPS raster", ras, "application/vnd.cups-raster", [two_sided], 2),
            ("two one-sided cards", pwg, "image/pwg-raster", [], 2),
            ("a card action prints no side", one, "image/pwg-raster",
             [("tovira-card-action", "keyword", "clean")], 0),
        ]
        for name, doc, fmt, attrs, sides in cases:
            with self.subTest(case=name):
                job_id, r = tovapp.submit(self.server, "card", "print", doc, fmt, attrs,
                                          doc_name="count")
                self.assertIsNotNone(job_id, r.stdout + r.stderr)
                done = tovapp.wait_job(self.server, "card", job_id)
                self.assertEqual(done.get("job-state"), "completed", done)
                self.assertEqual(done.get("job-impressions-completed"), str(sides), done)
                self.assertNotIn("PAGE:", done.get("job-state-message", ""))


if __name__ == "__main__":
    unittest.main()
