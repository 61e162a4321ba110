"""Raster and picture files for the printer application's tests: CUPS and
PWG raster streams (read and write), PNG files, and the raster header that
CUPS itself makes for a TOVIRA PPD (through cupsfilter)."""

import os
import struct
import subprocess
import tempfile
import zlib

HEADER_SIZE = 1796
# Offsets of the unsigned fields after the four 64-byte texts.
_UINTS = 256
FIELDS = {"HWResolution": 5, "NumCopies": 21, "Orientation": 22, "PageSize": 24,
          "Duplex": 4, "cupsWidth": 29, "cupsHeight": 30, "cupsBitsPerColor": 32,
          "cupsBitsPerPixel": 33, "cupsBytesPerLine": 34, "cupsColorOrder": 35,
          "cupsColorSpace": 36, "cupsNumColors": 41}


class Page:
    """One page: its 1796 header bytes (in the stream's byte order) and pixels."""

    def __init__(self, header, pixels, little):
        self.header = bytearray(header)
        self.pixels = pixels
        self.little = little

    def get(self, name, index=0):
        off = _UINTS + 4 * (FIELDS[name] + index)
        return struct.unpack("<I" if self.little else ">I", self.header[off:off + 4])[0]

    def set(self, name, value, index=0):
        off = _UINTS + 4 * (FIELDS[name] + index)
        self.header[off:off + 4] = struct.pack("<I" if self.little else ">I", value)

    def text(self, index):
        return bytes(self.header[64 * index:64 * index + 64]).split(b"\0")[0].decode()

    @property
    def width(self):
        return self.get("cupsWidth")

    @property
    def height(self):
        return self.get("cupsHeight")


def _decompress(data, off, bpl, height, bpp):
    """v2/PWG run-length lines: a line repeat byte, then runs of pixels."""
    out = bytearray()
    y = 0
    while y < height:
        repeat = data[off] + 1
        off += 1
        line = bytearray()
        while len(line) < bpl:
            n = data[off]
            off += 1
            if n < 128:
                line += data[off:off + bpp] * (n + 1)
                off += bpp
            else:
                count = (257 - n) * bpp
                line += data[off:off + count]
                off += count
        for _ in range(repeat):
            if y < height:
                out += line[:bpl]
                y += 1
    return bytes(out), off


def read_raster(path_or_bytes):
    """The pages of a CUPS or PWG raster stream (v2 compressed or v3)."""
    data = path_or_bytes
    if isinstance(path_or_bytes, str):
        with open(path_or_bytes, "rb") as f:
            data = f.read()
    sync = data[:4]
    if sync not in (b"RaS2", b"2SaR", b"RaS3", b"3SaR"):
        raise ValueError("not a raster stream: %r" % sync)
    little = sync in (b"2SaR", b"3SaR")
    compressed = sync in (b"RaS2", b"2SaR")
    pages = []
    off = 4
    while off + HEADER_SIZE <= len(data):
        page = Page(data[off:off + HEADER_SIZE], b"", little)
        off += HEADER_SIZE
        bpl, height = page.get("cupsBytesPerLine"), page.get("cupsHeight")
        if compressed:
            page.pixels, off = _decompress(data, off, bpl, height, page.get("cupsBitsPerPixel") // 8)
        else:
            page.pixels = data[off:off + bpl * height]
            off += bpl * height
        pages.append(page)
    return pages


def write_cups_raster(pages):
    """An uncompressed v3 stream in the pages' byte order."""
    little = pages[0].little
    out = bytearray(b"3SaR" if little else b"RaS3")
    for page in pages:
        out += page.header + page.pixels
    return bytes(out)


def _compress_line(line, bpp):
    out = bytearray(b"\0")
    i = 0
    n = len(line) // bpp
    while i < n:
        pixel = line[i * bpp:(i + 1) * bpp]
        run = 1
        while i + run < n and run < 128 and line[(i + run) * bpp:(i + run + 1) * bpp] == pixel:
            run += 1
        out.append(run - 1)
        out += pixel
        i += run
    return bytes(out)


def pwg_header(width, height, copies=1, color_space=19, bits=24, name="om_cr80_54.87x86.03mm"):
    """A PWG raster page header (big-endian) for sRGB 8-bit pages at 300 dpi."""
    h = bytearray(HEADER_SIZE)
    h[0:9] = b"PwgRaster"
    page = Page(h, b"", False)
    page.set("HWResolution", 300, 0)
    page.set("HWResolution", 300, 1)
    page.set("NumCopies", copies)
    page.set("PageSize", round(width * 72 / 300), 0)
    page.set("PageSize", round(height * 72 / 300), 1)
    page.set("cupsWidth", width)
    page.set("cupsHeight", height)
    page.set("cupsBitsPerColor", 8)
    page.set("cupsBitsPerPixel", bits)
    page.set("cupsBytesPerLine", width * bits // 8)
    page.set("cupsColorSpace", color_space)
    page.set("cupsNumColors", bits // 8)
    page.header[1732:1732 + len(name)] = name.encode()
    return page


def write_pwg_raster(pages_pixels, width, height, copies=1):
    """A PWG raster stream of pages given as RGB pixel bytes."""
    out = bytearray(b"RaS2")
    for pixels in pages_pixels:
        page = pwg_header(width, height, copies)
        out += page.header
        bpl = width * 3
        for y in range(height):
            out += _compress_line(pixels[y * bpl:(y + 1) * bpl], 3)
    return bytes(out)


def write_png(path, pixels, width, height):
    """An 8-bit RGB PNG file."""
    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body) & 0xffffffff))
    rows = b"".join(b"\0" + pixels[y * width * 3:(y + 1) * width * 3] for y in range(height))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(rows, 6)) + chunk(b"IEND", b""))


def card_design(width, height, seed):
    """A card design of coloured blocks and a gradient, different per seed."""
    colours = [(0, 0, 0), (255, 255, 0), (255, 0, 255), (0, 255, 255), (200, 30, 30),
               (128, 128, 128), (20, 90, 200)]
    buf = bytearray(b"\xff" * (width * height * 3))
    for k in range(6):
        c = colours[(k + seed) % len(colours)]
        x0 = (60 + 150 * k + 37 * seed) % max(1, width - 160)
        y0 = (40 + 90 * k + 23 * seed) % max(1, height - 110)
        row = bytes(c) * 140
        for y in range(y0, y0 + 100):
            buf[(y * width + x0) * 3:(y * width + x0 + 140) * 3] = row
    for x in range(width):
        g = (x * 255) // max(1, width - 1)
        for y in range(height - 40, height - 10):
            buf[(y * width + x) * 3:(y * width + x) * 3 + 3] = bytes((g, 255 - g, (g * seed) & 255))
    return bytes(buf)


_header_cache = {}


def cups_header(ppd, options, portrait=False, samples=None):
    """The first page header that CUPS's own rasteriser (gstoraster, through
    cupsfilter) makes for the sample PDF with the PPD and the options."""
    key = (ppd, tuple(options), portrait)
    if key in _header_cache:
        return Page(_header_cache[key].header, b"", _header_cache[key].little)
    args = ["cupsfilter", "-p", ppd, "-m", "application/vnd.cups-raster"]
    opts = list(options) + (["PageSize=CR80Portrait"] if portrait else [])
    for o in opts:
        args += ["-o", o]
    args.append(os.path.join(samples, "sample-card.pdf"))
    r = subprocess.run(args, capture_output=True, timeout=300)
    if r.returncode != 0 or not r.stdout:
        raise AssertionError("cupsfilter failed (%d): %s" % (r.returncode, r.stderr.decode(errors="replace")[-3000:]))
    page = read_raster(r.stdout)[0]
    _header_cache[key] = page
    return Page(page.header, b"", page.little)


def reference_raster(ppd, options, pixel_pages, width, height, samples, copies=1):
    """A CUPS raster stream as the spooler would hand it to the filter: CUPS's
    header for the PPD and options, with the given pages' pixels."""
    pages = []
    for pixels in pixel_pages:
        page = cups_header(ppd, options, portrait=height > width, samples=samples)
        if page.width != width or page.height != height:
            raise AssertionError("CUPS made a %dx%d page, the test has %dx%d"
                                 % (page.width, page.height, width, height))
        page.set("NumCopies", copies)
        page.pixels = pixels
        pages.append(page)
    return write_cups_raster(pages)


def run_filter(filter_path, ppd, options, raster_bytes, job_id="1", copies="1", timeout=120):
    """rastertotovira on a raster stream: (exit status, stdout, stderr)."""
    with tempfile.NamedTemporaryFile(suffix=".ras", delete=False) as f:
        f.write(raster_bytes)
        path = f.name
    try:
        env = {"PPD": ppd, "PATH": "/usr/bin:/bin", "LC_ALL": "C"}
        for k in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
            if k in os.environ:
                env[k] = os.environ[k]
        r = subprocess.run([filter_path, job_id, "user", "title", copies, " ".join(options), path],
                           capture_output=True, env=env, timeout=timeout)
        return r.returncode, r.stdout, r.stderr
    finally:
        os.unlink(path)
