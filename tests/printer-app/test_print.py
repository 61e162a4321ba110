"""Jobs through the printer application to a file device: PWG raster, PNG,
JPEG and PDF, by Print-Job and by Create-Job with Send-Document, with
standard and vendor attributes, on the four models.

Every job's output is compared byte for byte with the CUPS filter path:
  * with the filter run on the very raster stream the app gave it (the
    server's test copy of the stream) and the options a CUPS user would
    give: the bytes on the device are the filter's, nothing added or lost;
  * with the filter run on the raster CUPS itself makes: CUPS's raster
    header for the model's PPD and options (gstoraster through cupsfilter)
    over the document's own pixels (PWG raster, PNG), or the whole CUPS
    chain on the PDF.  A JPEG's pixels depend on the decoder; it has the
    first comparison only.
Each output is also decoded by tovira-preview."""

import glob
import os
import subprocess
import unittest
from dataclasses import dataclass, field

import rasters
import tovapp

CARD = "om_cr80_54.87x86.03mm"


@dataclass
class Case:
    name: str
    driver: str
    document: str          # key of the documents made in setUp
    op: str                # "print" or "create"
    ipp: list = field(default_factory=list)   # (name, syntax, value) job attributes
    cups: list = field(default_factory=list)  # the same options as a CUPS user gives them
    sides: int = 1         # card sides per card in the preview


CASES = [
    Case("pwg-print-two-sided", "tovira-marlin", "pwg", "print",
         ipp=[("sides", "keyword", "two-sided-long-edge")],
         cups=["sides=two-sided-long-edge"], sides=2),
    Case("pwg-create-quality-ribbon", "tovira-kestrel", "pwg", "create",
         ipp=[("print-quality", "enum", "5"), ("tovira-ribbon", "keyword", "ymckok")],
         cups=["ColorSmooth=VeryHight", "MediaColor=ymckok"]),
    Case("pwg-portrait", "tovira-marlin", "pwg-portrait", "print",
         ipp=[("orientation-requested", "enum", "3")], cups=["orientation=portrait"]),
    Case("png-print-copies", "tovira-marlin", "png", "print",
         ipp=[("copies", "integer", "2")], cups=["copies=2"]),
    Case("png-portrait-create-manual-slot", "tovira-heron", "png-portrait", "create",
         ipp=[("media-col", "collection", "{ MEMBER keyword media-source manual }")],
         cups=["MediaType=Manual"]),
    Case("jpeg-print-feeder-and-tray", "tovira-osprey", "jpeg", "print",
         ipp=[("media-col", "collection", "{ MEMBER keyword media-source tray-2 }"),
              ("output-bin", "keyword", "tray-2")],
         cups=["MediaType=Feeder2", "OutputType=Tray2"]),
    Case("jpeg-create-black-overlay", "tovira-marlin", "jpeg", "create",
         ipp=[("tovira-black", "keyword", "all"), ("tovira-overlay-front", "keyword", "oa"),
              ("tovira-area-top", "integer", "2"), ("tovira-area-right", "integer", "40"),
              ("tovira-soften", "keyword", "true")],
         cups=["BlackIn=All", "OverlayPannel=OA", "TopCover=2", "BottomRight=40", "Soften=True"]),
    Case("pdf-print-two-sided-ko", "tovira-marlin", "pdf", "print",
         ipp=[("sides", "keyword", "two-sided-long-edge"), ("tovira-ribbon", "keyword", "ko")],
         cups=["sides=two-sided-long-edge", "MediaColor=ko"], sides=2),
    Case("pdf-create-brightness", "tovira-heron", "pdf", "create",
         ipp=[("tovira-brightness", "integer", "15"), ("print-quality", "enum", "4"),
              ("tovira-black-conversion", "keyword", "lm")],
         cups=["Brightness=15", "ColorSmooth=Hight", "TreatementK=LM"]),
]

# Options that CUPS's rasteriser turns into raster header fields.
HEADER_OPTIONS = ("sides", "MediaColor", "MediaType", "OutputType", "copies")


class PrintTest(tovapp.AppTestCase):
    def setUp(self):
        self.taps = os.path.join(tovapp.tempfile.mkdtemp(prefix="tovapp-taps-"))
        self.addCleanup(tovapp.shutil.rmtree, self.taps, True)
        self.server_env = {"TOVIRA_APP_FILTER": tovapp.raster_tap(self.taps)}
        super().setUp()

    def make_documents(self):
        d = self.server.dir
        self.pixels = {
            "pwg": [rasters.card_design(1016, 648, 1), rasters.card_design(1016, 648, 2)],
            "pwg-portrait": [rasters.card_design(648, 1016, 3)],
            "png": [rasters.card_design(1016, 648, 4)],
            "png-portrait": [rasters.card_design(648, 1016, 5)],
        }
        self.docs = {}
        for key in ("pwg", "pwg-portrait"):
            w, h = (1016, 648) if key == "pwg" else (648, 1016)
            path = os.path.join(d, key + ".pwg")
            with open(path, "wb") as f:
                f.write(rasters.write_pwg_raster(self.pixels[key], w, h))
            self.docs[key] = (path, "image/pwg-raster", w, h)
        for key in ("png", "png-portrait"):
            w, h = (1016, 648) if key == "png" else (648, 1016)
            path = os.path.join(d, key + ".png")
            rasters.write_png(path, self.pixels[key][0], w, h)
            self.docs[key] = (path, "image/png", w, h)
        jpeg = os.path.join(d, "card.jpg")
        r = subprocess.run(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=jpeg",
                            "-r300", "-g1016x648", "-dFIXEDMEDIA", "-dPDFFitPage",
                            "-dFirstPage=1", "-dLastPage=1", "-sOutputFile=" + jpeg,
                            os.path.join(tovapp.SAMPLES, "sample-card.pdf")],
                           capture_output=True, timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.docs["jpeg"] = (jpeg, "image/jpeg", 1016, 648)
        self.docs["pdf"] = (os.path.join(tovapp.SAMPLES, "sample-card.pdf"), "application/pdf",
                            1016, 648)

    def ppd(self, driver):
        return os.path.join(tovapp.PPD_DIR, tovapp.PPDS[driver])

    def independent_reference(self, case, ppd):
        """The filter's output on the raster CUPS makes for the document."""
        header_opts = [o for o in case.cups if o.split("=")[0] in HEADER_OPTIONS]
        path, fmt, w, h = self.docs[case.document]
        if case.document in self.pixels:
            copies = 1
            for o in case.cups:
                if o.startswith("copies="):
                    copies = int(o.split("=")[1])
            raster = rasters.reference_raster(ppd, header_opts, self.pixels[case.document], w, h,
                                              tovapp.SAMPLES, copies)
        elif fmt == "application/pdf":
            args = ["cupsfilter", "-p", ppd, "-m", "application/vnd.cups-raster"]
            for o in header_opts:
                args += ["-o", o]
            r = subprocess.run(args + [path], capture_output=True, timeout=300)
            self.assertEqual(r.returncode, 0, r.stderr.decode(errors="replace")[-3000:])
            raster = r.stdout
        else:
            return None
        status, out, err = rasters.run_filter(tovapp.FILTER, ppd, case.cups, raster)
        self.assertEqual(status, 0, err.decode(errors="replace")[-3000:])
        return out

    def test_formats_operations_and_options(self):
        self.make_documents()
        for i, case in enumerate(CASES):
            with self.subTest(case=case.name):
                printer = "p%d" % i
                self.server.add_printer(printer, case.driver, self.file_uri(printer))
                path, fmt, w, h = self.docs[case.document]
                job_id, r = tovapp.submit(self.server, printer, case.op, path, fmt, case.ipp,
                                          doc_name=case.name)
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                self.assertIsNotNone(job_id, r.stdout)
                attrs = tovapp.wait_job(self.server, printer, job_id)
                self.assertEqual(attrs.get("job-state"), "completed", attrs)

                outputs = glob.glob(os.path.join(self.out_dir, printer, "*"))
                self.assertEqual(len(outputs), 1, outputs)
                with open(outputs[0], "rb") as f:
                    device = f.read()
                ppd = self.ppd(case.driver)

                # The filter on the same raster stream, with the user's options.
                with open(os.path.join(self.taps, "%s-%d.ras" % (printer, job_id)), "rb") as f:
                    tapped = f.read()
                status, out, err = rasters.run_filter(tovapp.FILTER, ppd, case.cups, tapped)
                self.assertEqual(status, 0, err.decode(errors="replace")[-3000:])
                self.assertEqual(device, out, "device output differs from the filter's on "
                                 "the same raster and options")

                # The filter on the raster CUPS makes.
                reference = self.independent_reference(case, ppd)
                if reference is not None:
                    self.assertEqual(device, reference,
                                     "device output differs from the CUPS filter path")

                # The printer stream decodes.
                pv = os.path.join(self.server.dir, "preview-" + case.name)
                os.mkdir(pv)
                r = subprocess.run([tovapp.PREVIEW, "-q", "-o", pv, outputs[0]],
                                   capture_output=True, text=True, timeout=120)
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                self.assertTrue(os.path.exists(os.path.join(pv, "card1-front.png")), os.listdir(pv))
                self.assertEqual(os.path.exists(os.path.join(pv, "card1-back.png")),
                                 case.sides == 2, os.listdir(pv))


if __name__ == "__main__":
    unittest.main()
