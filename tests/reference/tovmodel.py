"""
tovmodel.py - an independent model of rastertotovira, written in plain Python.

model_run(argv, ppd_env, raster, stdin) returns (stdout bytes, stderr bytes,
exit status) for one run of the filter: argv as the filter receives it
(program name first), ppd_env the value of the PPD variable (None when unset),
raster the bytes of the raster file named by the seventh argument (None when
that file cannot be opened) and stdin the bytes of standard input (used when
the raster comes from there).

The side image is held as five bytes objects of 648 x 1016 dots (yellow,
magenta, cyan, black, grey), row after row; the work is done row by row with
bytes, translate and map so that a card side takes well under a second.
"""

import re
import struct
from itertools import accumulate
from operator import add, sub

W = 648                 # dots across the card, along the print head
H = 1016                # dot rows along the card
PLANE = W * H           # 658368
SIDE = PLANE * 5        # 3291840

MODELS = {
    b"TOVIRA Marlin Card Printer": 1,
    b"TOVIRA Heron Card Printer": 2,
    b"TOVIRA Osprey Card Printer": 3,
    b"TOVIRA Kestrel Card Printer": 4,
}

MONO_RIBBONS = {b"k", b"kbl", b"kgo", b"h", b"kgr", b"ksi", b"ksc", b"ka", b"kw", b"kr"}

FILLER = bytes(64)

# ---------------------------------------------------------------- tables

INV = bytes(255 - i for i in range(256))
L74 = [74 * i for i in range(256)]
L155 = [155 * i for i in range(256)]
L27 = [27 * i for i in range(256)]
SHR8 = [i >> 8 for i in range(256 * 256)]
THRESH = bytes(255 if g <= 126 else 0 for g in range(256))
BIT255 = bytes((ord("1") if i == 255 else ord("0")) for i in range(256))
SHIFT = {b: bytes(i >> (8 - b) for i in range(256)) for b in (5, 6, 7)}
BINS = {b: [format(i, "0%db" % b).encode() for i in range(1 << b)] for b in (5, 6, 7)}

# Sharpen: s = 49 c - (sum of the 24 neighbours) = 50 c - (5 x 5 box sum);
# the result is s / 25 truncated toward zero, clamped to 0..255.  For s < 0
# both truncation and flooring end at 0 after the clamp, so floor is used.
SH_OFF = 6375
SH_LUT = [max(0, min(255, (i - SH_OFF) // 25)) for i in range(SH_OFF + 50 * 255 + 1)]
SH_C50 = [50 * c + SH_OFF for c in range(256)]


def _trunc_div16(v):
    q = abs(v) // 16
    return q if v >= 0 else -q


FS_OFF = 400
FS_TAB = []
for _err in range(-FS_OFF, FS_OFF):
    _t3 = _trunc_div16(3 * _err)
    _t5 = _trunc_div16(5 * _err)
    _t7 = _trunc_div16(7 * _err)
    FS_TAB.append((_t3, _t5, _t7, _err - _t3 - _t5 - _t7))


def upper(text):
    """Every byte above 96 and below 128 is lowered by 32 (signed char view)."""
    return bytes((c - 32) if 96 < c < 128 else c for c in text)


def atoi(text):
    s = text.lstrip(b" \t\n\v\f\r")
    i = 0
    sign = 1
    if s[:1] in (b"+", b"-"):
        sign = -1 if s[:1] == b"-" else 1
        i = 1
    n = 0
    while i < len(s) and 48 <= s[i] <= 57:
        n = n * 10 + s[i] - 48
        i += 1
    return sign * n


# ---------------------------------------------------------------- CUPS pieces

def parse_options(text):
    """The spooler's option syntax: name=value pairs, quotes and backslashes."""
    opts = []
    s = text
    i = 0
    n = len(s)
    ws = b" \t\n\v\f\r"
    while True:
        while i < n and s[i] in ws:
            i += 1
        if i >= n:
            break
        start = i
        while i < n and s[i] not in ws and s[i] != ord("="):
            i += 1
        name = s[start:i]
        if i < n and s[i] == ord("="):
            i += 1
            value = bytearray()
            while i < n and s[i] not in ws:
                c = s[i]
                if c in (ord("'"), ord('"')):
                    quote = c
                    i += 1
                    while i < n and s[i] != quote:
                        if s[i] == ord("\\") and i + 1 < n:
                            i += 1
                        value.append(s[i])
                        i += 1
                    i += 1
                elif c == ord("\\") and i + 1 < n:
                    value.append(s[i + 1])
                    i += 2
                else:
                    value.append(c)
                    i += 1
            value = bytes(value)
        else:
            if name[:2].lower() == b"no":
                name, value = name[2:], b"false"
            else:
                value = b"true"
        if not name:
            continue
        for o in opts:
            if o[0].lower() == name.lower():
                o[1] = value
                break
        else:
            opts.append([name, value])
    return {name.lower(): value for name, value in opts}


def load_ppd(path):
    """Model name and default choices (keyword lower-cased) of a small PPD."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError:
        return None
    if not data.startswith(b"*PPD-Adobe:"):
        return None
    model = None
    defaults = {}
    declared = set()
    for line in data.split(b"\n"):
        line = line.rstrip(b"\r")
        if line.startswith(b"*ModelName:"):
            v = line[len(b"*ModelName:"):].strip()
            model = v[1:-1] if v.startswith(b'"') and v.endswith(b'"') else v
        elif line.startswith(b"*OpenUI *"):
            kw = line[len(b"*OpenUI *"):].split(b"/")[0].split(b":")[0]
            declared.add(kw.lower())
        elif line.startswith(b"*Default"):
            kw, _, v = line[len(b"*Default"):].partition(b":")
            defaults[kw.lower()] = v.strip()
    return {"model": model or b"", "defaults": {k: v for k, v in defaults.items() if k in declared}}


HDR_SIZE = 1796
HDR_FIELDS = {
    # name: (offset, count) of 32-bit unsigned values
    "CutMedia": (268, 1), "Duplex": (272, 1), "HWResolution": (276, 2),
    "ImagingBoundingBox": (284, 4), "InsertSheet": (300, 1), "Jog": (304, 1),
    "LeadingEdge": (308, 1), "Margins": (312, 2), "ManualFeed": (320, 1),
    "MediaPosition": (324, 1), "MediaWeight": (328, 1), "MirrorPrint": (332, 1),
    "NegativePrint": (336, 1), "NumCopies": (340, 1), "Orientation": (344, 1),
    "OutputFaceUp": (348, 1), "PageSize": (352, 2), "Separations": (360, 1),
    "TraySwitch": (364, 1), "Tumble": (368, 1), "cupsWidth": (372, 1),
    "cupsHeight": (376, 1), "cupsMediaType": (380, 1), "cupsBitsPerColor": (384, 1),
    "cupsBitsPerPixel": (388, 1), "cupsBytesPerLine": (392, 1), "cupsColorOrder": (396, 1),
    "cupsColorSpace": (400, 1), "cupsCompression": (404, 1), "cupsRowCount": (408, 1),
    "cupsRowFeed": (412, 1), "cupsRowStep": (416, 1),
}
HDR_TEXTS = {"MediaClass": 0, "MediaColor": 64, "MediaType": 128, "OutputType": 192}


def _s32(v):
    return v - (1 << 32) if v >= 1 << 31 else v


def parse_header(raw):
    h = {}
    for name, off in HDR_TEXTS.items():
        h[name] = raw[off:off + 64].split(b"\0")[0]
    for name, (off, cnt) in HDR_FIELDS.items():
        vals = struct.unpack_from("<%dI" % cnt, raw, off)
        h[name] = vals[0] if cnt == 1 else list(vals)
    return h


class Raster:
    """Reader of an uncompressed version-3 raster in native byte order."""

    def __init__(self, data):
        self.ok = data is not None and data[:4] == b"3SaR"
        self.data = data or b""
        self.pos = 4

    def header(self):
        if not self.ok or self.pos + HDR_SIZE > len(self.data):
            return None
        h = parse_header(self.data[self.pos:self.pos + HDR_SIZE])
        self.pos += HDR_SIZE
        return h

    def line(self, n):
        d = self.data[self.pos:self.pos + n]
        self.pos += n
        return d

    def skip_lines(self, count, n):
        self.pos += count * n


# ---------------------------------------------------------------- imaging

class SideImage:
    def __init__(self):
        self.Y = self.M = self.C = self.K = bytes(PLANE)
        self.G = b"\xff" * PLANE


def line_planes(px, descending):
    """Y, M, C, K and grey of one scanned run of pixels (px in ascending x)."""
    R = px[0::3]
    G = px[1::3]
    B = px[2::3]
    Y = B.translate(INV)
    M = G.translate(INV)
    C = R.translate(INV)
    grey = bytes(map(SHR8.__getitem__,
                     map(add, map(add, map(L74.__getitem__, R), map(L155.__getitem__, G)),
                         map(L27.__getitem__, B))))
    n = len(R)
    if 0 not in R or 0 not in G or 0 not in B:
        return Y, M, C, bytes(n), grey
    Y = bytearray(Y)
    M = bytearray(M)
    C = bytearray(C)
    K = bytearray(n)
    carried = None
    order = range(n - 1, -1, -1) if descending else range(n)
    for i in order:
        if R[i] | G[i] | B[i]:
            carried = i
        else:
            K[i] = 255
            if carried is None:
                Y[i] = M[i] = C[i] = 0
            else:
                Y[i] = Y[carried]
                M[i] = M[carried]
                C[i] = C[carried]
    return bytes(Y), bytes(M), bytes(C), bytes(K), grey


BLANKS = (0, 0, 0, 0, 255)


def planes_from_columns(cols):
    """cols[c] = five runs of 1016 values (rows 0..1015) of column c."""
    out = []
    for p in range(5):
        out.append(b"".join(map(bytes, zip(*[col[p] for col in cols]))))
    return out


def capture(m, side, raster, h):
    """ShareRVBtoMem / ShareRVBtoMemWindow of the current page into side."""
    height, width, bpl = h["cupsHeight"], h["cupsWidth"], h["cupsBytesPerLine"]
    if height * width == PLANE:
        if height < width and m.cOrientation != 1:
            m.info(b"Landscape")
            cols = [None] * W
            for L in range(height):
                px = raster.line(bpl)
                cols[W - 1 - L] = line_planes(px[:3 * width], False)
            planes = planes_from_columns(cols)
        else:
            m.info(b"Portrait")
            rows = [[], [], [], [], []]
            for y in range(height):
                px = raster.line(bpl)
                lp = line_planes(px[:3 * width], True)
                for p in range(5):
                    rows[p].append(lp[p])
            planes = [b"".join(r) for r in rows]
    else:
        orient = h["Orientation"]
        if orient not in (1, 3) and m.cOrientation != 1:
            m.info(b"Landscape")
            hh = height
            if hh % 2:
                raster.line(bpl)
                hh -= 1
            xoff = (width - 1016) // 2 if width > 1016 else 0
            yoff = (hh - 648) // 2 if hh > 648 else 0
            raster.skip_lines(yoff, bpl)
            blank = [bytes([v]) * H for v in BLANKS]
            cols = [blank] * W
            for k in range(hh - 2 * yoff):
                px = raster.line(bpl)
                lp = line_planes(px[3 * xoff:3 * (width - xoff)], False)
                n = len(lp[0])
                cols[W - 1 - k] = [lp[p] + blank[p][:H - n] for p in range(5)]
            raster.skip_lines(yoff, bpl)
            planes = planes_from_columns(cols)
        else:
            m.info(b"Portrait")
            ww = width - (width % 2)
            xoff = (ww - 648) // 2 if ww > 648 else 0
            yoff = (height - 1016) // 2 if height > 1016 else 0
            raster.skip_lines(yoff, bpl)
            rows = [[], [], [], [], []]
            count = height - 2 * yoff
            for k in range(count):
                px = raster.line(bpl)
                lp = line_planes(px[3 * xoff:3 * (ww - xoff)], True)
                n = len(lp[0])
                for p in range(5):
                    rows[p].append(bytes([BLANKS[p]]) * (W - n) + lp[p])
            raster.skip_lines(height - yoff - count, bpl)
            planes = []
            for p in range(5):
                planes.append(b"".join(rows[p]) + bytes([BLANKS[p]]) * (W * (H - count)))
    side.Y, side.M, side.C, side.K, side.G = planes


def sharpen(plane):
    rows = [plane[i * W:(i + 1) * W] for i in range(H)]
    cum = [[0] * (W - 4)]
    for r in rows:
        P = list(accumulate(r, initial=0))
        cum.append(list(map(add, cum[-1], map(sub, P[5:], P[:-5]))))
    out = rows[:2]
    for y in range(2, H - 2):
        r = rows[y]
        box = map(sub, cum[y + 3], cum[y - 2])
        vals = map(SH_LUT.__getitem__, map(sub, map(SH_C50.__getitem__, r[2:W - 2]), box))
        out.append(r[:2] + bytes(vals) + r[W - 2:])
    out += rows[H - 2:]
    return b"".join(out)


def floyd(grey):
    out = bytearray(PLANE)
    cur = [0] * 1032
    tab = FS_TAB
    off = FS_OFF
    for y in range(H):
        base = y * W
        row = grey[base:base + W]
        nxt = [0] * 1032
        for x in range(W):
            e = row[x] + cur[x]
            if e <= 127:
                out[base + x] = 255
                err = e
            else:
                err = e - 255
            t3, t5, t7, t1 = tab[err + off]
            nxt[x] += t5
            cur[x + 1] += t7
            nxt[x + 1] += t1
            if x:
                nxt[x - 1] += t3
        cur = nxt
    return bytes(out)


def bits_to_bytes(bitchars, nbytes):
    return int(bitchars, 2).to_bytes(nbytes, "big")


def reduce_color(plane, bits):
    q = plane.translate(SHIFT[bits])
    return bits_to_bytes(b"".join(map(BINS[bits].__getitem__, q)), PLANE * bits // 8)


def first_ymc_row(side):
    firsts = []
    for p in (side.Y, side.M, side.C):
        stripped = p.lstrip(b"\0")
        if stripped:
            firsts.append(len(p) - len(stripped))
    if not firsts:
        return 1016
    return (min(firsts) + 1) // W


def rect(bits, top, left, bottom, right, value):
    """Sets (value b'1') or clears (b'0') a rectangle, clipped to the card."""
    r0 = max(0, left)
    r1 = min(H - 1, right)
    c0 = max(0, W - bottom)
    c1 = min(W, W - top)
    if c1 <= c0:
        return
    fill = value * (c1 - c0)
    for r in range(r0, r1 + 1):
        bits[r * W + c0:r * W + c1] = fill


# ---------------------------------------------------------------- the filter

TRACK_DATA = re.compile(rb"(Dm;[0-9]+;)([^\r]*)")

# The longest line a page may declare: its width in RGB and 64 bytes more,
# and never more than a page four times the card's length (4064 pixels).
LINE_ALLOWANCE = 64
MAX_LINE = 4 * 1016 * 3 + LINE_ALLOWANCE


def header_refusal(h):
    """Why a page header is refused, or None."""
    space, order = _s32(h["cupsColorSpace"]), _s32(h["cupsColorOrder"])
    bpl, width = h["cupsBytesPerLine"], h["cupsWidth"]
    if space != 1:
        return b"cupsColorSpace %d refused: the page is not RGB" % space
    if h["cupsBitsPerPixel"] != 24:
        return b"cupsBitsPerPixel %d refused: the page is not 24-bit RGB" % h["cupsBitsPerPixel"]
    if h["cupsBitsPerColor"] != 8:
        return b"cupsBitsPerColor %d refused: 24-bit RGB has 8 bits per colour" % h["cupsBitsPerColor"]
    if order not in (0, 1, 2):
        return b"cupsColorOrder %d refused: no such colour order" % order
    if bpl > 3 * width + LINE_ALLOWANCE:
        return b"cupsBytesPerLine %d refused: a line of %d pixels needs at most %d bytes" % (
            bpl, width, 3 * width + LINE_ALLOWANCE)
    if bpl > MAX_LINE:
        return b"cupsBytesPerLine %d refused: the largest page takes %d bytes" % (bpl, MAX_LINE)
    return None


class Model:
    def __init__(self):
        self.out = bytearray()
        self.err = bytearray()
        self.STATUS = 0
        self.cOrientation = 0
        self.cSides = 0

    # log: every line with the data of its track commands replaced by their length
    def log(self, prefix, msg):
        msg = TRACK_DATA.sub(lambda t: t.group(1) + b"<%d characters>" % len(t.group(2)), msg)
        self.err += prefix + msg + b"\n"

    def info(self, msg):
        self.log(b"INFO: ", msg)

    def accounting(self, msg):
        self.log(b"", msg)

    def debug(self, msg):
        self.log(b"DEBUG: ", msg)

    def fatal(self, msg):
        self.STATUS = 1
        self.log(b"ERROR: ", b"TOVIRA ERROR")
        self.log(b"ERROR: ", msg)

    def output(self, data):
        self.out += data

    # options
    def opt_text(self, kw, builtin):
        v = self.jobopts.get(kw.lower())
        if v is None:
            v = self.ppd_defaults.get(kw.lower())
        if v is None:
            v = builtin
        return upper(v)

    def opt_int(self, kw, builtin):
        v = self.jobopts.get(kw.lower())
        if v is None:
            v = self.ppd_defaults.get(kw.lower())
        if v is None:
            return builtin
        return atoi(v)

    def read_options(self):
        j = self.jobopts
        d = self.debug
        if b"orientation" in j:
            self.cOrientation = 1 if upper(j[b"orientation"]) == b"PORTRAIT" else 2
            d(b"cOrientation : %d" % self.cOrientation)
        if b"sides" in j:
            self.cSides = 0 if upper(j[b"sides"]) == b"ONE-SIDED" else 1
            d(b"cSides : %d" % self.cSides)
        for kw, name in ((b"page-left", b"lMargin"), (b"page-top", b"tMargin"),
                         (b"page-right", b"rMargin"), (b"page-bottom", b"bMargin")):
            if kw in j:
                d(b"%s : %d" % (name, atoi(j[kw])))
        self.InkType = upper(j.get(b"inktype", b""))
        d(b"InkType : %s" % self.InkType)
        self.EjectCard = self.opt_text(b"EjectCard", b"None")
        d(b"EjectCard : %s" % self.EjectCard)
        self.ColorSmooth = self.opt_text(b"ColorSmooth", b"Classic")
        d(b"ColorSmooth : %s" % self.ColorSmooth)
        self.Brightness = self.opt_int(b"Brightness", 10)
        d(b"Brightness : %d" % self.Brightness)
        self.Contrast = self.opt_int(b"Contrast", 10)
        d(b"Contrast : %d" % self.Contrast)
        self.OverlayPannel = self.opt_text(b"OverlayPannel", b"FO")
        d(b"OverlayPannel : %s" % self.OverlayPannel)
        self.OverlayBackPannel = self.opt_text(b"OverlayBackPannel", b"FO")
        d(b"OverlayBackPannel : %s" % self.OverlayBackPannel)
        self.oa = {}
        for kw, name in ((b"TopCover", b"TB"), (b"TopLeft", b"LB"), (b"BottomCover", b"BB"),
                         (b"BottomRight", b"RB"), (b"TopWCover", b"TW"), (b"TopWLeft", b"LW"),
                         (b"BottomWCover", b"BW"), (b"BottomWRight", b"RW")):
            self.oa[name] = self.opt_int(kw, 0)
            d(b"%s: %d" % (name, self.oa[name]))
        self.BlackIn = self.opt_text(b"BlackIn", b"None")
        d(b"BlackIn : %s" % self.BlackIn)
        self.TreatementK = self.opt_text(b"TreatementK", b"GE")
        d(b"TreatementK : %s" % self.TreatementK)
        self.QualityK = self.opt_int(b"QualityK", 0)
        d(b"QualityK : %d" % self.QualityK)
        self.SensibilityK = self.opt_int(b"SensibilityK", 10)
        d(b"SensibilityK : %d" % self.SensibilityK)
        self.SensibilityO = self.opt_int(b"SensibilityO", 10)
        d(b"SensibilityO : %d" % self.SensibilityO)
        self.DetectAuto = self.opt_int(b"DetectAuto", 0)
        d(b"DetectAuto : %d" % self.DetectAuto)
        self.StartDist = self.opt_int(b"StartDist", 0) * 12
        d(b"StartDist : %d" % self.StartDist)
        self.Soften = self.opt_text(b"Soften", b"False")
        d(b"Soften : %s" % self.Soften)
        self.Coercivity = self.opt_text(b"Coercivity", b"True")
        d(b"Coercivity : %s" % self.Coercivity)
        self.tracks = []
        if self.Coercivity == b"BLANK" and self.EjectCard != b"ONLYENCO":
            return
        mag = []
        for kw, builtin in ((b"Track1", b"ISO1"), (b"Density1", b"210 bpi"), (b"Track2", b"ISO2"),
                            (b"Density2", b"75 bpi"), (b"Track3", b"ISO3"), (b"Density3", b"210 bpi")):
            v = self.opt_text(kw, builtin)
            d(b"%s : %s" % (kw, v))
            mag.append(v)
        self.KeepCard = self.opt_text(b"KeepCard", b"True")
        d(b"KeepCard : %s" % self.KeepCard)
        for t in (1, 2, 3):
            v = j.get(b"track%ddata" % t)
            text = b""
            if v is not None:
                text = b"\x1bDm;%d;%s\r" % (t, v)
                self.info(b"%s" % text)
                self.tracks.append(text)
            d(b"Track%dData : %s" % (t, text))
        self.output(b"\x1bPmc;h\r" if self.Coercivity == b"HICO" else b"\x1bPmc;l\r")
        for t in range(3):
            self.output(b"\x1bPmt;%d;%s\r" % (t + 1, mag[2 * t]))
            self.output(b"\x1bPmd;%d;%s\r" % (t + 1, mag[2 * t + 1]))

    def view_info(self, h):
        lines = [
            b"header->cupsWidth... : %d " % _s32(h["cupsWidth"]),
            b"header->cupsHeight... : %d " % _s32(h["cupsHeight"]),
            b"header->MediaClass... : %s " % h["MediaClass"],
            b"header->MediaColor... : %s " % h["MediaColor"],
            b"header->MediaType... : %s " % h["MediaType"],
            b"header->OutputType... : %s " % h["OutputType"],
        ]
        f = lambda name: _s32(h[name])
        lines += [
            b"header->CutMedia... : %d " % f("CutMedia"),
            b"header->Duplex... : %d " % f("Duplex"),
            b"header->HWResolution... : %d %d " % tuple(map(_s32, h["HWResolution"])),
            b"header->ManualFeed... : %d " % f("ManualFeed"),
            b"header->MediaPosition... : %d " % f("MediaPosition"),
            b"header->MediaWeight... : %d " % f("MediaWeight"),
            b"header->NumCopies... : %d " % f("NumCopies"),
            b"header->Orientation... : %d " % f("Orientation"),
            b"header->PageSize... : %d ,%d " % tuple(map(_s32, h["PageSize"])),
            b"header->TraySwitch... : %d " % f("TraySwitch"),
            b"header->Tumble... : %d " % f("Tumble"),
            b"header->cupsWidth... : %d " % f("cupsWidth"),
            b"header->cupsHeight... : %d " % f("cupsHeight"),
            b"header->ImagingBoundingBox... : %d %d %d %d" % tuple(map(_s32, h["ImagingBoundingBox"])),
            b"header->PageSize... : %d ,%d " % tuple(map(_s32, h["PageSize"])),
            b"header->Margins... : %d , %d" % tuple(map(_s32, h["Margins"])),
            b"header->cupsBitsPercolor... : %d " % f("cupsBitsPerColor"),
            b"header->cupsBitsPerPixel... : %d " % f("cupsBitsPerPixel"),
            b"header->cupsBitsPerline... : %d " % f("cupsBytesPerLine"),
            b"header->cupsCompression... : %d " % f("cupsCompression"),
            b"header->cupsRowCount... : %d " % f("cupsRowCount"),
            b"header->cupsRowFeed... : %d " % f("cupsRowFeed"),
            b"header->cupsRowStep... : %d " % f("cupsRowStep"),
            b"header->cupsColorSpace... : %d " % f("cupsColorSpace"),
            b"header->cupsColorOrder... : %d " % f("cupsColorOrder"),
            b"header->InsertSheet... : %d " % f("InsertSheet"),
            b"header->Jog... : %d " % f("Jog"),
            b"header->LeadingEdge... : %d " % f("LeadingEdge"),
            b"header->ManualFeed... : %d " % f("ManualFeed"),
            b"header->MediaPosition... : %d " % f("MediaPosition"),
            b"header->MediaWeight... : %d " % f("MediaWeight"),
            b"header->MirrorPrint... : %d " % f("MirrorPrint"),
            b"header->NegativePrint... : %d " % f("NegativePrint"),
            b"header->OutputFaceUp... : %d " % f("OutputFaceUp"),
            b"header->Separations... : %d " % f("Separations"),
        ]
        for line in lines:
            self.info(line)

    def setup_commands(self, h):
        if self.model == 3:
            hopper = {b"AutoH": 0, b"AlterH": 3, b"Tray1": 1, b"Tray2": 2}.get(h["OutputType"], 0)
            feeder = {b"Feeder1": 1, b"Feeder2": 2, b"Alter": 3, b"Auto": 0}.get(h["MediaType"])
            if feeder is not None:
                cmd = b"\x1bPiem;%d;%d\r" % (feeder, hopper)
                self.output(cmd)
                self.info(cmd)
        if self.model == 2:
            letter = {b"Feeder": b"F", b"Manual": b"M", b"Auto": b"B"}.get(h["MediaType"])
            if letter is not None:
                self.output(b"\x1bPmi;%s\r" % letter)
        if self.model != 2:
            self.output(b"\x1bPl;a;=;%d\r" % self.Brightness)
            self.output(b"\x1bPc;a;=;%d\r" % self.Contrast)
            self.output(b"\x1bPc;o;=;%d\r" % self.SensibilityO)
        self.output(b"\x1bPc;k;=;%d\r" % self.SensibilityK)
        self.output(b"\x1bPs;k;=;%d\r" % self.QualityK)
        self.output(b"\x1bPr;%s\r" % h["MediaColor"])

    # panels
    def convert_to_k(self, side):
        if self.TreatementK == b"GE":
            side.K = floyd(side.G)
        elif self.TreatementK == b"LM":
            side.K = side.G.translate(THRESH)

    def kin_ymc(self, side):
        k = int.from_bytes(side.K, "big")
        side.Y = (int.from_bytes(side.Y, "big") | k).to_bytes(PLANE, "big")
        side.M = (int.from_bytes(side.M, "big") | k).to_bytes(PLANE, "big")
        side.C = (int.from_bytes(side.C, "big") | k).to_bytes(PLANE, "big")

    def db2nc(self, side, mode):
        if mode == b"ABP":
            self.output(b"\x1bDb;k;2;" + bits_to_bytes(side.K.translate(BIT255), PLANE // 8) + b"\r")
            return
        if mode == b"NO":
            data = bytes(PLANE // 8)
        elif mode == b"FO":
            data = b"\xff" * (PLANE // 8)
        elif mode == b"OA":
            self.debug(b"DP2NC OA... ")
            bits = bytearray(b"0" * PLANE)
            oa = self.oa
            rect(bits, oa[b"TB"] * 12, oa[b"LB"] * 12, oa[b"BB"] * 12, oa[b"RB"] * 12, b"1")
            rect(bits, oa[b"TW"] * 12, oa[b"LW"] * 12, oa[b"BW"] * 12, oa[b"RW"] * 12, b"0")
            data = bits_to_bytes(bits, PLANE // 8)
        elif mode in (b"SCI", b"SCA", b"MS"):
            self.debug(b"DP2NC %s... " % mode)
            bits = bytearray(b"1" * PLANE)
            top, left, bottom, right = {b"SCI": (106, 71, 319, 307), b"SCA": (177, 71, 354, 283),
                                        b"MS": (60, 0, 216, 1015)}[mode]
            rect(bits, top, left, bottom, right, b"0")
            data = bits_to_bytes(bits, PLANE // 8)
        else:
            self.debug(b"DP2NC unknown overlay mode: full overlay")
            data = b"\xff" * (PLANE // 8)
        self.output(b"\x1bDb;o;2;" + data + b"\r")

    def dbnc(self, side, cmode, black, ovside):
        if cmode in (1, 2, 3):
            bits = {1: 5, 2: 6, 3: 7}[cmode]
            levels = 1 << bits
            for letter, plane in ((b"y", side.Y), (b"m", side.M), (b"c", side.C)):
                if cmode == 2:
                    self.debug(b"DP64NC Size for one panel: %d... \n" % (PLANE * bits // 8 + 10))
                elif cmode == 3:
                    self.debug(b"DP128NC Size for one panel: %d... " % (PLANE * bits // 8 + 11))
                self.output(b"\x1bDb;%s;%d;" % (letter, levels) + reduce_color(plane, bits) + b"\r")
        if black:
            self.db2nc(side, b"ABP")
        if ovside == 1:
            self.db2nc(side, self.OverlayPannel)
        elif ovside:
            self.db2nc(side, self.OverlayBackPannel)

    def start_page(self, side, h, sideno):
        self.info(b"StartPage()")
        ribbon = h["MediaColor"]
        depth = {b"CLASSIC": 1, b"HIGHT": 2, b"VERYHIGHT": 3}.get(self.ColorSmooth, 0)
        allk = self.BlackIn == b"ALL"
        if ribbon in MONO_RIBBONS:
            self.info(b"PRINT K")
            self.convert_to_k(side)
            self.dbnc(side, 0, 1, 0)
        elif ribbon == b"ko":
            self.info(b"PRINT KO")
            self.convert_to_k(side)
            self.dbnc(side, 0, 1, sideno)
        elif ribbon in (b"ymcko", b"ymckos"):
            self.info(b"PRINT YMCKO")
            if ribbon == b"ymckos":
                if self.DetectAuto != 0:
                    cmd = b"\x1bPsp;%04d\r" % self.StartDist if self.StartDist >= 0 else b"\x1bPsp;-%04d\r" % -self.StartDist
                    self.output(cmd)
                    self.debug(b"StartDist " + cmd)
                else:
                    cmd = b"\x1bPsp;%04d\r" % first_ymc_row(side)
                    self.output(cmd)
                    self.debug(b"DetectAuto " + cmd)
            if not allk:
                self.kin_ymc(side)
            if depth:
                self.dbnc(side, depth, 1 if allk else 0, sideno)
        elif ribbon == b"ymckok":
            two = sideno == 2
            self.info(b"PRINT BACK YMCKOK" if two else b"PRINT FRONT YMCKOK")
            if not allk:
                self.kin_ymc(side)
            if two:
                self.convert_to_k(side)
                self.dbnc(side, 0, 1, 0)
            elif depth:
                self.dbnc(side, depth, 1 if allk else 0, sideno)

    def end_page(self):
        self.info(b"EndPage()")

    # card actions
    def accept_header(self, h, n):
        """The page header against 24-bit RGB; a refusal ends the job's pages."""
        why = header_refusal(h)
        if why is None:
            return True
        self.fatal(b"Raster page %d refused, no further page is read: %s" % (n, why))
        return False

    def card_action(self, raster, h):
        self.page = 1
        n = 0
        while True:
            n += 1
            if not self.accept_header(h, n):
                self.output(FILLER)
                return
            raster.skip_lines(h["cupsHeight"], h["cupsBytesPerLine"])
            h = raster.header()
            if h is None:
                break
        self.info(b"StartPage()")
        actions = {
            b"ISMART": (b"Inserting smart card.", b"\x1bSis\r"),
            b"ICTLESS": (b"Inserting contactless card.", b"\x1bSic\r"),
            b"EJECT": (b"Ejecting card.", b"\x1bSe\r"),
            b"REJECT": (b"Rejecting card.", b"\x1bSer\r"),
            b"TEST": (b"Self test card.", b"\x1bSt\r"),
            b"CLEAN": (b"Self cleaning card.", b"\x1bScp\r"),
            b"AJUST": (b"Self adjusment.", b"\x1bSa\r"),
            b"SELFMAG": (b"Self magnetique adjusment.", b"\x1bStt;m\r"),
        }
        if self.EjectCard in actions:
            line, cmd = actions[self.EjectCard]
            self.info(line)
            self.output(cmd)
        elif self.EjectCard == b"ONLYENCO":
            self.info(b"Only encoding.")
            if self.tracks:
                self.output(b"\x1bSs\r" + b"".join(self.tracks) + b"\x1bSmw\r")
                if self.KeepCard == b"FALSE":
                    self.info(b"Eject card after encoding.")
                    self.output(b"\x1bSe\r")
                else:
                    self.info(b"Keep card after encoding.")
                    self.output(b"\x1bSte\r")
        self.output(FILLER)
        self.end_page()

    def front_commands(self):
        self.output(b"\x1bSs\r\x1bSr\r" + b"".join(self.tracks))

    def print_job(self, raster, h):
        if h["cupsColorSpace"] != 1:
            self.fatal(b"Fail CUPS_CSPACE_RGB ")
            return
        if h["cupsBitsPerPixel"] != 24:
            self.fatal(b"Fail Not mode 24 bits ")
            return
        self.recto = SideImage()
        self.debug(b"lpRecto: size demands %d pixels... " % SIDE)
        if h["Duplex"] or self.cSides:
            self.verso = SideImage()
            self.debug(b"lpVerso: size demands %d pixels... " % SIDE)
        self.page = 0
        counter = max(1, _s32(h["NumCopies"]))
        while h is not None:
            if not self.accept_header(h, self.page + 1):
                if self.page == 0:
                    return
                break
            self.page += 1
            self.accounting(b"PAGE: %d %d" % (self.page, _s32(h["NumCopies"])))
            two = bool(h["Duplex"] or self.cSides)
            if not two:
                self.front_commands()
                side = self.recto
                self.info(b"One side: SEQUENCE RECTO")
            elif self.page % 2:
                self.info(b"Two sides: SEQUENCE RECTO")
                self.front_commands()
                side = self.recto
            else:
                self.info(b"Two sides: SEQUENCE VERSO")
                self.output(b"\x1bSv\r")
                if self.verso is None:  # a later page asks for a back the first did not
                    self.verso = SideImage()
                    self.debug(b"lpVerso: size demands %d pixels... " % SIDE)
                side = self.verso
            capture(self, side, raster, h)
            if self.Soften == b"FALSE":
                for name in ("Y", "M", "C"):
                    self.debug(b"lpDataOut: size demands %d pixels... " % PLANE)
                    setattr(side, name, sharpen(getattr(side, name)))
                    self.debug(b"lpbDataOut Free memory")
            sideno = 1 if (not two or self.page % 2) else 2
            self.start_page(side, h, sideno)
            self.end_page()
            if not two:
                self.output(b"\x1bSe\r")
                counter -= 1
                if counter:
                    self.info(b"Copy %d page(s)" % counter)
                    self.output(b"\x1bSc;%d\r" % counter)
                counter = max(1, _s32(h["NumCopies"]))
            elif self.page % 2 == 0:
                self.output(b"\x1bSe\r")
                counter -= 1
                while counter:
                    self.info(b"Copy page %d" % counter)
                    counter -= 1
                    self.front_commands()
                    self.start_page(self.recto, h, 1)
                    self.end_page()
                    self.output(b"\x1bSv\r")
                    self.start_page(self.verso, h, 2)
                    self.end_page()
                    self.output(b"\x1bSe\r")
                counter = max(1, _s32(h["NumCopies"]))
            h = raster.header()
        self.output(FILLER)

    def run(self, argv, ppd_env, raster_file, stdin):
        self.page = 0
        self.recto = self.verso = None
        self.info(b"Main()")
        if len(argv) not in (6, 7):
            self.fatal(b"rastertotovira job-id user title copies options [file]")
            return
        if len(argv) == 7:
            if raster_file is None:
                self.fatal(b"Unable to open raster file.")
                return
            data = raster_file
        else:
            data = stdin
        ppd = load_ppd(ppd_env) if ppd_env is not None else None
        if ppd is None:
            where = ppd_env.encode() if ppd_env is not None else b"PPD not set"
            self.info(b"No PPD file could be opened (%s): model 1 with built-in defaults" % where)
            name = b""
            self.ppd_defaults = {}
        else:
            name = ppd["model"]
            self.ppd_defaults = ppd["defaults"]
        self.model = MODELS.get(name, 1)
        self.info(b"%s %d" % (name, self.model))
        raster = Raster(data)
        self.info(b"Setup()")
        self.jobopts = parse_options(argv[5].encode() if isinstance(argv[5], str) else argv[5])
        self.read_options()
        h = raster.header()
        if h is not None:
            self.view_info(h)
            if self.cOrientation:
                h["Orientation"] = self.cOrientation
            h["Duplex"] = self.cSides
            self.setup_commands(h)
            if self.EjectCard != b"NONE":
                self.card_action(raster, h)
            else:
                self.print_job(raster, h)
        if self.recto is not None:
            self.debug(b"lpRecto Free memory")
        if self.verso is not None:
            self.debug(b"lpVerso Free memory")
        self.info(b"Shutdown()")
        if self.page == 0:
            self.fatal(b"ERROR: No pages found!\n")
        self.info(b"End of printing - Returning %d" % self.STATUS)


def model_run(argv, ppd_env, raster_file, stdin=b""):
    m = Model()
    m.run(argv, ppd_env, raster_file, stdin)
    return bytes(m.out), bytes(m.err), m.STATUS
