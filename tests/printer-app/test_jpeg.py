"""JPEG documents: a good picture prints, a damaged one fails its job.

libjpeg only warns at a file that ends early or whose data is corrupt, and
makes up the missing pixels (grey below a cut).  Such a job must end
"aborted" with the reason, print no card and leave the server printing.

A good JPEG at the card's size prints exactly as the same pixels sent as a
PNG (the pixels from djpeg, which decodes as the library does by default):
baseline and progressive, colour and grey, landscape and portrait.  A
picture that is scaled does not: PAPPL smooths a JPEG's pixels when it
scales them and not a PNG's.

The pictures are made with cjpeg and damaged here; the CMYK one comes from
Ghostscript's jpegcmyk device."""

import os
import shutil
import struct
import subprocess
import unittest
from dataclasses import dataclass

import rasters
import tovapp

WIDTH, HEIGHT = 1016, 648
DAMAGED = "The JPEG file is damaged: "


def write_pnm(path, pixels, width, height, grey=False):
    with open(path, "wb") as f:
        if grey:
            f.write(b"P5\n%d %d\n255\n" % (width, height) + pixels[::3])
        else:
            f.write(b"P6\n%d %d\n255\n" % (width, height) + pixels)


def read_pnm_as_rgb(data):
    """The RGB pixels of djpeg's P5 or P6 output (no comments)."""
    magic, size, depth, pixels = data.split(b"\n", 3)
    width, height = map(int, size.split())
    assert depth == b"255", depth
    if magic == b"P5":
        pixels = bytes(v for p in pixels for v in (p, p, p))
    else:
        assert magic == b"P6", magic
    assert len(pixels) == width * height * 3
    return pixels, width, height


def sos_offsets(data):
    """Where the start-of-scan markers are (0xFF 0xDA never occurs inside
    entropy-coded data, where 0xFF is followed by 0x00 or a restart)."""
    out, i = [], data.find(b"\xff\xda")
    while i >= 0:
        out.append(i)
        i = data.find(b"\xff\xda", i + 2)
    return out


def first_marker(data, marker):
    """Offset of a marker among the header segments before the first scan."""
    i = 2
    while i + 4 <= len(data) and data[i] == 0xFF:
        if data[i + 1] == marker:
            return i
        if data[i + 1] == 0xDA:
            break
        i += 2 + struct.unpack(">H", data[i + 2:i + 4])[0]
    raise AssertionError("no marker 0x%02x in the header" % marker)


def corrupt_entropy(data):
    """400 bytes in the middle of the scan data become all ones: no Huffman
    code of baseline JPEG is that long."""
    start = sos_offsets(data)[0]
    mid = start + (len(data) - start) // 2
    return data[:mid] + b"\xff\x00" * 200 + data[mid + 400:]


def bad_marker(data):
    """The Huffman table marker becomes 0xFF 0x4B, which is no marker."""
    i = first_marker(data, 0xC4)
    return data[:i + 1] + b"\x4b" + data[i + 2:]


def claimed_size(data, width, height):
    """The frame header claims another size; the data stays as it is."""
    i = first_marker(data, 0xC0)
    return data[:i + 5] + struct.pack(">HH", height, width) + data[i + 9:]


def with_exif_orientation(data, orientation):
    """An EXIF segment with only the orientation tag, after the start marker."""
    tiff = (b"MM\0\x2a" + struct.pack(">IH", 8, 1) +
            struct.pack(">HHIHH", 0x0112, 3, 1, orientation, 0) + struct.pack(">I", 0))
    app1 = b"Exif\0\0" + tiff
    return data[:2] + b"\xff\xe1" + struct.pack(">H", len(app1) + 2) + app1 + data[2:]


def cut(fraction):
    return lambda data: data[:int(len(data) * fraction)]


def junk_before(marker):
    """Four bytes of junk between two header segments."""
    def damage(data):
        i = first_marker(data, marker)
        return data[:i] + b"junk" + data[i:]
    return damage


@dataclass
class Bad:
    name: str
    picture: str     # the good picture it is made from
    damage: object   # bytes -> bytes
    message: str     # text the job's message holds
    job: bool = True  # False: the request is refused and no job is made


BAD_CASES = [
    Bad("cut-at-10-percent", "colour", cut(0.10), DAMAGED + "Premature end of JPEG file."),
    Bad("cut-at-half", "colour", cut(0.50), DAMAGED + "Premature end of JPEG file."),
    Bad("cut-at-90-percent", "colour", cut(0.90), DAMAGED + "Premature end of JPEG file."),
    Bad("end-marker-missing", "colour", lambda d: d[:-2], DAMAGED + "Premature end of JPEG file."),
    Bad("grey-cut-at-half", "grey", cut(0.50), DAMAGED + "Premature end of JPEG file."),
    Bad("progressive-cut-at-half", "progressive", cut(0.50),
        DAMAGED + "Premature end of JPEG file."),
    # Every pixel is there, only the last refinement is missing: libjpeg
    # would print a blurred card and warn.
    Bad("progressive-without-last-scan", "progressive", lambda d: d[:sos_offsets(d)[-1]],
        DAMAGED + "Premature end of JPEG file."),
    Bad("header-only", "colour", lambda d: d[:sos_offsets(d)[0]],
        DAMAGED + "Premature end of JPEG file."),
    Bad("corrupt-entropy-data", "colour", corrupt_entropy, DAMAGED + "Corrupt JPEG data"),
    Bad("junk-between-segments", "colour", junk_before(0xC4),
        DAMAGED + "Corrupt JPEG data: 4 extraneous bytes before marker 0xc4."),
    Bad("bad-marker", "colour", bad_marker, DAMAGED + "Unsupported marker type 0x4b."),
    Bad("not-a-jpeg", "colour", lambda d: b"GIF89a" + d[6:], DAMAGED + "Not a JPEG file"),
    Bad("absurd-size", "colour", lambda d: claimed_size(d, 60000, 60000),
        "The JPEG picture is too large (60000x60000 pixels, at most 8192x8192)."),
    Bad("cmyk", "cmyk", lambda d: d, "The JPEG picture is in CMYK colours"),
    # PAPPL refuses a request without document data before any filter.
    Bad("zero-length", "colour", lambda d: b"", "No file in request.", job=False),
]

# name, picture
GOOD_CASES = [
    ("baseline-colour", "colour"),
    ("progressive-colour", "progressive"),
    ("progressive-98-scans", "many-scans"),
    ("baseline-grey", "grey"),
    ("progressive-grey", "progressive-grey"),
    ("portrait", "portrait"),
    # PAPPL's reader did not turn a picture by its EXIF orientation; the
    # card is printed as the pixels are stored, as before.
    ("exif-orientation-ignored", "exif-rotated"),
]


class JpegTest(tovapp.AppTestCase):
    def setUp(self):
        super().setUp()
        for tool in ("cjpeg", "djpeg"):
            self.assertTrue(shutil.which(tool), "%s is missing (libjpeg-turbo-progs; "
                            "scripts/deps.sh installs it)" % tool)
        self.pictures = self.make_pictures()

    def run_tool(self, args):
        r = subprocess.run(args, capture_output=True, timeout=120)
        self.assertEqual(r.returncode, 0, "%s: %s" % (args, r.stderr.decode(errors="replace")))
        return r.stdout

    def make_pictures(self):
        d = os.path.join(self.server.dir, "pictures")
        os.mkdir(d)
        land = rasters.card_design(WIDTH, HEIGHT, 4)
        port = rasters.card_design(HEIGHT, WIDTH, 5)
        write_pnm(os.path.join(d, "land.ppm"), land, WIDTH, HEIGHT)
        write_pnm(os.path.join(d, "land.pgm"), land, WIDTH, HEIGHT, grey=True)
        write_pnm(os.path.join(d, "port.ppm"), port, HEIGHT, WIDTH)
        # A progressive scan script of 98 scans (cjpeg takes 100 at most): the
        # DC in two steps, then per component AC 1 to 31 alone and 32 to 63.
        script = ["0,1,2: 0-0, 0, 1;", "0,1,2: 0-0, 1, 0;"]
        for c in range(3):
            script += ["%d: %d-%d, 0, 0;" % (c, k, k) for k in range(1, 32)]
            script.append("%d: 32-63, 0, 0;" % c)
        with open(os.path.join(d, "scans.txt"), "w") as f:
            f.write("\n".join(script) + "\n")
        made = {}
        for name, source, args in [("colour", "land.ppm", ["-quality", "90"]),
                                   ("progressive", "land.ppm", ["-progressive"]),
                                   ("many-scans", "land.ppm",
                                    ["-scans", os.path.join(d, "scans.txt")]),
                                   ("grey", "land.pgm", []),
                                   ("progressive-grey", "land.pgm", ["-progressive"]),
                                   ("portrait", "port.ppm", [])]:
            self.run_tool(["cjpeg"] + args + ["-outfile", os.path.join(d, name + ".jpg"),
                                              os.path.join(d, source)])
            with open(os.path.join(d, name + ".jpg"), "rb") as f:
                made[name] = f.read()
        made["exif-rotated"] = with_exif_orientation(made["colour"], 6)
        cmyk = os.path.join(d, "cmyk.jpg")
        self.run_tool(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=jpegcmyk",
                       "-r300", "-g%dx%d" % (WIDTH, HEIGHT), "-dFIXEDMEDIA", "-dPDFFitPage",
                       "-sOutputFile=" + cmyk, os.path.join(tovapp.SAMPLES, "sample-card.pdf")])
        with open(cmyk, "rb") as f:
            made["cmyk"] = f.read()
        return made

    def submit(self, printer, name, data, fmt):
        path = os.path.join(self.server.dir, name + (".jpg" if fmt == "image/jpeg" else ".png"))
        with open(path, "wb") as f:
            f.write(data)
        self.server.add_printer(printer, "tovira-marlin", self.file_uri(printer))
        result = tovapp.submit(self.server, printer, "print", path, fmt, doc_name=name)
        self.server.check_alive()
        return result

    def print_document(self, printer, name, data, fmt):
        """Prints a document; the job's attributes once it has ended and what
        reached the printer."""
        job_id, r = self.submit(printer, name, data, fmt)
        self.assertIsNotNone(job_id, r.stdout + r.stderr)
        done = tovapp.wait_job(self.server, printer, job_id)
        self.server.check_alive()
        outputs = []
        for n in sorted(os.listdir(os.path.join(self.out_dir, printer))):
            with open(os.path.join(self.out_dir, printer, n), "rb") as f:
                outputs.append(f.read())
        return done, outputs

    def test_damaged_pictures_fail_their_jobs(self):
        for i, case in enumerate(BAD_CASES):
            with self.subTest(case=case.name):
                data = case.damage(self.pictures[case.picture])
                printer = "bad%d" % i
                if not case.job:
                    job_id, r = self.submit(printer, case.name, data, "image/jpeg")
                    self.assertIsNone(job_id, r.stdout)
                    self.assertIn(case.message, r.stdout)
                    jobs = tovapp.simple_request(
                        self.server, printer, "Get-Jobs",
                        operation_attrs=[("which-jobs", "keyword", "all")])
                    self.assertNotIn("job-id (integer)", jobs.stdout)
                    continue
                done, outputs = self.print_document(printer, case.name, data, "image/jpeg")
                self.assertEqual(done.get("job-state"), "aborted", done)
                self.assertIn(case.message, done.get("job-state-message", ""), done)
                # No card: nothing past the filter's job set-up reaches the printer.
                for out in outputs:
                    self.assertNotIn(b"\x1bDb", out, case.name)
                    self.assertLess(len(out), 1024, "%s: %r" % (case.name, out[:200]))

        # The server prints the next good picture.
        done, outputs = self.print_document("after", "after", self.pictures["colour"],
                                            "image/jpeg")
        self.assertEqual(done.get("job-state"), "completed", done)
        self.assertEqual(len(outputs), 1)
        self.assertIn(b"\x1bDb", outputs[0])

    def test_good_pictures_print_as_their_pixels_do(self):
        for i, (name, picture) in enumerate(GOOD_CASES):
            with self.subTest(case=name):
                jpeg = self.pictures[picture]
                pixels, w, h = read_pnm_as_rgb(self.decode(jpeg))
                png = os.path.join(self.server.dir, name + "-pixels.png")
                rasters.write_png(png, pixels, w, h)
                with open(png, "rb") as f:
                    png_data = f.read()
                done, from_jpeg = self.print_document("jpeg%d" % i, name, jpeg, "image/jpeg")
                self.assertEqual(done.get("job-state"), "completed", done)
                done, from_png = self.print_document("png%d" % i, name, png_data, "image/png")
                self.assertEqual(done.get("job-state"), "completed", done)
                self.assertEqual(len(from_jpeg), 1, name)
                self.assertIn(b"\x1bDb", from_jpeg[0], name)
                self.assertTrue(from_jpeg == from_png,
                                "%s: the JPEG's printer stream (%d bytes) differs from its "
                                "pixels' as a PNG (%d bytes)"
                                % (name, len(from_jpeg[0]), len(from_png[0]) if from_png else 0))

    def decode(self, jpeg):
        r = subprocess.run(["djpeg", "-pnm"], input=jpeg, capture_output=True, timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr.decode(errors="replace"))
        self.assertFalse(r.stderr, "djpeg warns about a good picture: %r" % r.stderr)
        return r.stdout


if __name__ == "__main__":
    unittest.main()
