#!/usr/bin/env python3
"""
compare.py FILTER - runs rastertotovira on a table of generated jobs and
compares its standard output (byte for byte), standard error (line for line)
and exit status with those of the Python model in tovmodel.py.

Every job is built from a fixed seed: raster files (uncompressed version-3,
native byte order), small PPD files and the job options.  On a difference the
job, the first differing byte offset or log line and their context are
printed.  The exit status is 1 when any job differs from the model, except
the jobs listed in EXPECTED_TO_DIFFER, which must differ (so that an entry is
removed once the filter agrees).
"""

import math
import os
import random
import struct
import subprocess
import sys
import tempfile
from concurrent.futures import ProcessPoolExecutor

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tovmodel  # noqa: E402

SEED = 20240611

# Jobs on which the filter is known to do otherwise than the rules of its
# behaviour say.  Each entry: job name -> what differs.  Remove an entry when
# the filter is fixed (the comparison then fails until it is removed).
EXPECTED_TO_DIFFER = {
}

MARLIN = "TOVIRA Marlin Card Printer"
HERON = "TOVIRA Heron Card Printer"
OSPREY = "TOVIRA Osprey Card Printer"
KESTREL = "TOVIRA Kestrel Card Printer"

# ---------------------------------------------------------------- files


def header_bytes(p):
    h = bytearray(tovmodel.HDR_SIZE)
    for name, off in tovmodel.HDR_TEXTS.items():
        text = p.get(name, b"")
        h[off:off + len(text)] = text
    vals = {
        "cupsWidth": p["w"], "cupsHeight": p["h"], "cupsBitsPerColor": p.get("bpc", 8),
        "cupsBitsPerPixel": p.get("bpp", 24), "cupsBytesPerLine": p["w"] * p.get("bpp", 24) // 8,
        "cupsColorOrder": 0, "cupsColorSpace": p.get("cspace", 1), "NumCopies": p.get("copies", 1),
        "Duplex": p.get("duplex", 0), "Orientation": p.get("orient", 0),
        "HWResolution": [300, 300], "PageSize": [153, 243], "ImagingBoundingBox": [0, 0, 153, 243],
        "Margins": [0, 0], "cupsRowCount": 0, "cupsRowFeed": 0, "cupsRowStep": 0,
    }
    vals.update(p.get("fields", {}))
    for name, v in vals.items():
        off, cnt = tovmodel.HDR_FIELDS[name]
        struct.pack_into("<%dI" % cnt, h, off, *(v if cnt > 1 else [v]))
    return bytes(h)


def texture(rng, n):
    """Three smooth channels with a little noise, values 1..255 (photo-like)."""
    out = bytearray()
    params = [(rng.uniform(0.002, 0.05), rng.uniform(0, 6.3), rng.uniform(0.01, 0.2)) for _ in range(3)]
    for i in range(n):
        for a, ph, b in params:
            v = 128 + 90 * math.sin(i * a + ph) + 30 * math.sin(i * b) + rng.randint(-12, 12)
            out.append(max(1, min(255, int(v))))
    return out


def page_pixels(p, rng):
    w, h = p["w"], p["h"]
    bpl = w * p.get("bpp", 24) // 8
    style = p.get("style", "photo")
    if style == "white":
        return b"\xff" * (bpl * h)
    if style == "black":
        return bytes(bpl * h)
    if style == "grey":
        return bytes([p.get("level", 128)]) * (bpl * h)
    if p.get("bpp", 24) != 24:
        return bytes(range(256)) * (bpl * h // 256) + bytes(bpl * h % 256)

    def finish(rows):
        top = p.get("white_top", 0)
        for y in range(min(top, h)):
            rows[y][:] = b"\xff" * (3 * w)
        for y, x0, x1 in p.get("black_rows", []):
            rows[y][3 * x0:3 * x1] = bytes(3 * (x1 - x0))
        # a line longer than its pixels (the header's cupsBytesPerLine) ends in padding
        pad = b"\x5a" * p.get("pad", 0)
        return b"".join(bytes(r) + pad for r in rows)

    if style == "flat":
        # a flat-colour design: white, boxes of one colour (black ones among
        # them, some at the line start), so runs of equal lines and rows;
        # many box edges on multiples of 16 pixels
        rows = [bytearray(b"\xff" * bpl) for _ in range(h)]
        for _ in range(rng.randint(6, 12)):
            x0 = rng.choice([0, 16 * rng.randrange(w // 16), rng.randrange(w)])
            x1 = min(w, x0 + rng.choice([16 * rng.randint(1, w // 32), rng.randint(1, w // 2)]))
            y0 = rng.randrange(h)
            y1 = min(h, y0 + rng.randint(1, h // 2))
            colour = rng.choice([bytes(3), bytes(rng.randrange(256) for _ in range(3))])
            for y in range(y0, y1):
                rows[y][3 * x0:3 * x1] = colour * (x1 - x0)
        return finish(rows)
    period = 4096
    tex = texture(rng, period + w)
    s1 = rng.randint(1, 9)
    s2 = rng.randint(1, 40)
    rows = []
    for y in range(h):
        off = (y * s1 + ((y * y * s2) >> 8)) % period
        rows.append(bytearray(tex[3 * off:3 * (off + w)]))
    # features: pure black blocks (some at the line start, some after colour),
    # pure colours next to black, a near-black dot, white rows at the top
    for _ in range(rng.randint(1, 4)):
        x0 = rng.choice([0, rng.randrange(w)])
        x1 = min(w, x0 + rng.randint(1, max(1, w // 3)))
        y0 = rng.randrange(h)
        y1 = min(h, y0 + rng.randint(1, max(1, h // 4)))
        for y in range(y0, y1):
            rows[y][3 * x0:3 * x1] = bytes(3 * (x1 - x0))
    for _ in range(rng.randint(0, 3)):
        x0 = rng.randrange(w)
        x1 = min(w, x0 + rng.randint(1, 40))
        y0 = rng.randrange(h)
        colour = rng.choice([b"\xff\x00\x00", b"\x00\xff\x00", b"\x00\x00\xff", b"\x01\x00\x00"])
        for y in range(y0, min(h, y0 + rng.randint(1, 30))):
            rows[y][3 * x0:3 * x1] = colour * (x1 - x0)
            if x1 < w:
                rows[y][3 * x1:3 * min(w, x1 + 5)] = bytes(3 * (min(w, x1 + 5) - x1))
            if x0 > 0:
                rows[y][3 * max(0, x0 - 5):3 * x0] = bytes(3 * (x0 - max(0, x0 - 5)))
    return finish(rows)


def raster_bytes(job, rng):
    kind = job.get("raster", "file")
    if kind == "empty":
        return b""
    data = [b"3SaR"]
    for p in job.get("pages", []):
        data.append(header_bytes(p))
        data.append(page_pixels(p, rng))
    return b"".join(data)


def ppd_text(model, defaults):
    s = ['*PPD-Adobe: "4.3"', '*FormatVersion: "4.3"', '*FileVersion: "1.0"',
         "*LanguageVersion: English", "*LanguageEncoding: ISOLatin1", '*PCFileName: "TEST.PPD"',
         '*Manufacturer: "TOVIRA"', '*Product: "(Test)"', '*ModelName: "%s"' % model,
         '*ShortNickName: "Test"', '*NickName: "%s"' % model, '*PSVersion: "(3010.000) 0"',
         "*ColorDevice: True", "*DefaultColorSpace: RGB",
         '*cupsFilter: "application/vnd.cups-raster 100 rastertotovira"',
         "*OpenUI *PageSize/Media Size: PickOne", "*DefaultPageSize: CR80",
         '*PageSize CR80/CR80: "<</PageSize[153 243]>>setpagedevice"', "*CloseUI: *PageSize"]
    for key, choice in defaults.items():
        s += ["*OpenUI *%s/%s: PickOne" % (key, key), "*Default%s: %s" % (key, choice),
              '*%s %s/%s: ""' % (key, choice, choice), "*CloseUI: *%s" % key]
    return "\n".join(s) + "\n"


# ---------------------------------------------------------------- the jobs


def page(w=1016, h=648, ribbon=b"ymcko", **kw):
    d = {"w": w, "h": h, "MediaColor": ribbon}
    d.update(kw)
    return d


def card(ribbon=b"ymcko", **kw):
    return page(1016, 648, ribbon, **kw)


def jobs():
    J = []

    def add(name, opts="", pages=None, ppd=(MARLIN, {}), **kw):
        d = {"name": name, "opts": opts, "pages": pages if pages is not None else [card()], "ppd": ppd}
        d.update(kw)
        J.append(d)

    fast = "Soften=true"
    # ribbons
    for rib in (b"k", b"kbl", b"ko", b"ymcko", b"ymckos", b"ymckok", b"YMCKO", b"zz", b"kr"):
        add("ribbon-%s" % rib.decode(), "", [card(rib)])
    add("ribbon-h-lm", "TreatementK=LM " + fast, [card(b"h")])
    # colour depth
    for cs in ("Classic", "hight", "VeryHight", "super"):
        add("colorsmooth-%s" % cs, "ColorSmooth=%s %s" % (cs, fast), [card(b"ymcko")])
    add("colorsmooth-empty-job-value", "ColorSmooth= " + fast, [card()], ppd=(MARLIN, {"ColorSmooth": "Hight"}))
    # black mode
    add("blackin-all", "BlackIn=All ColorSmooth=Hight", [card(b"ymcko")])
    add("blackin-none", "BlackIn=None " + fast, [card(b"ymcko")])
    add("blackin-all-ymckok", "blackin=ALL " + fast, [card(b"ymckok")])
    # black conversion of the monochrome ribbons
    add("treatementk-ge", "TreatementK=GE " + fast, [card(b"k", style="photo")])
    add("treatementk-lm", "TreatementK=lm", [card(b"kbl")])
    add("treatementk-other", "TreatementK=XY " + fast, [card(b"ko")])
    add("treatementk-ge-grey128", "TreatementK=GE " + fast, [card(b"k", style="grey", level=128)])
    add("treatementk-lm-grey127", "TreatementK=LM " + fast, [card(b"k", style="grey", level=127)])
    # overlay modes
    for ov in ("NO", "FO", "SCI", "SCA", "MS", "xx"):
        add("overlay-%s" % ov, "OverlayPannel=%s %s" % (ov, fast), [card(b"ymcko")])
    add("overlay-oa-cover-window", "OverlayPannel=OA TopCover=5 TopLeft=10 BottomCover=40 BottomRight=70 "
        "TopWCover=12 TopWLeft=20 BottomWCover=30 BottomWRight=50 " + fast, [card(b"ymcko")])
    add("overlay-oa-defaults", "OverlayPannel=oa " + fast, [card(b"ymcko")])
    add("overlay-oa-odd-bits", "OverlayPannel=OA TopCover=1 TopLeft=0 BottomCover=53 BottomRight=84 "
        "TopWCover=3 TopWLeft=7 BottomWCover=4 BottomWRight=9 " + fast, [card(b"ymcko")])
    add("overlay-oa-clipped", "OverlayPannel=OA TopCover=-3 TopLeft=-2 BottomCover=60 BottomRight=90 "
        "TopWCover=50 TopWLeft=80 BottomWCover=70 BottomWRight=200 " + fast, [card(b"ymcko")])
    add("overlay-oa-from-ppd", fast, [card(b"ymcko")],
        ppd=(MARLIN, {"OverlayPannel": "OA", "TopCover": "2", "TopLeft": "3", "BottomCover": "30",
                      "BottomRight": "50"}))
    add("overlay-ko-two-sided", "Sides=two-sided-long-edge OverlayPannel=SCI OverlayBackPannel=MS " + fast,
        [card(b"ko"), card(b"ko")])
    add("overlay-back-ymcko", "sides=two-sided-short-edge OverlayPannel=NO OverlayBackPannel=SCA " + fast,
        [card(b"ymcko"), card(b"ymcko")])
    # sharpening
    add("soften-false", "Soften=false", [card(b"ymcko")])
    add("soften-true", "Soften=TRUE", [card(b"ymcko")])
    add("soften-default-portrait", "", [page(648, 1016, b"ymcko")])
    add("soften-false-flat-design", "Soften=false", [card(b"ymcko", style="flat"), card(b"ymcko", style="flat")])
    add("soften-false-flat-two-sided-copies", "Sides=two-sided-long-edge BlackIn=All ColorSmooth=Hight",
        [card(b"ymcko", style="flat", copies=2), card(b"ymckok", style="flat", copies=2)])
    # black at the start of lines, found first once composite black is laid in
    add("ymckos-detect-copies-flat-black-start", "Sides=two-sided-long-edge DetectAuto=0 Soften=false",
        [card(b"ymckos", style="flat", copies=3, black_rows=[(300, 0, 40), (20, 0, 3)]),
         card(b"ymckos", style="flat", copies=3, black_rows=[(600, 0, 9)])])
    add("ymckos-detect-copies-black-start", "Sides=two-sided-long-edge DetectAuto=0 ColorSmooth=Classic",
        [card(b"ymckos", copies=2, white_top=640, black_rows=[(644, 0, 7)]),
         card(b"ymckos", copies=2, white_top=648, black_rows=[(100, 0, 2)])])
    # a front re-sent with the back's monochrome ribbon, then again in colour
    add("front-again-as-ko-then-colour", "Sides=two-sided-long-edge Soften=false TreatementK=LM",
        [card(b"ymcko", style="flat", copies=2), card(b"ko", copies=2),
         card(b"ymcko", copies=2), card(b"ymcko", copies=2)])
    add("window-front-again-as-ko", "Sides=two-sided-long-edge TreatementK=LM",
        [page(1100, 700, b"ymcko", copies=2), page(1100, 700, b"ko", copies=2)])
    add("soften-false-mixed-ribbons-copies", "Sides=two-sided-long-edge",
        [card(b"ymcko", copies=2), card(b"ko", copies=2), card(b"ymckos"), card(b"ymcko", style="white")])
    # start position
    add("ymckos-detect-white-top", "DetectAuto=0 " + fast, [card(b"ymckos", white_top=100)])
    add("ymckos-startdist-negative", "DetectAuto=2 StartDist=-5 " + fast, [card(b"ymckos")])
    add("ymckos-detect-portrait-top", "", [page(648, 1016, b"ymckos", white_top=40)])
    add("ymckos-white", "", [card(b"ymckos", style="white")])
    add("ymckos-startdist", "DetectAuto=1 StartDist=5 " + fast, [card(b"ymckos")])
    add("ymckos-startdist-ppd", fast, [card(b"ymckos")], ppd=(KESTREL, {"DetectAuto": "1", "StartDist": "25"}))
    add("ymckos-two-sided-copies-black-top", "Sides=two-sided-long-edge BlackIn=None " + fast,
        [page(648, 1016, b"ymckos", copies=2, white_top=60, black_rows=[(10, 0, 30)]),
         page(648, 1016, b"ymckos", copies=2, white_top=30)])
    # sides and copies
    add("one-sided-3-pages-copies-2", fast, [card(copies=2), card(copies=2), card(copies=2)])
    add("one-sided-2-pages-copies-3-sharpened", "", [card(copies=3), page(648, 1016, copies=3)])
    add("two-sided-3-pages-copies-2", "Sides=two-sided-long-edge " + fast,
        [card(copies=2), card(copies=2), card(copies=2)])
    add("two-sided-2-pages-copies-3", "Sides=TWO " + fast, [card(b"ko", copies=3), card(b"ko", copies=3)])
    add("two-sided-ymckok-copies-2", "Sides=two-sided-long-edge", [card(b"ymckok", copies=2),
                                                                  card(b"ymckok", copies=2)])
    add("two-sided-one-page", "Sides=two-sided-long-edge " + fast, [card()])
    add("sides-one-sided", "Sides=one-sided " + fast, [card(), card()])
    add("duplex-header-one-page", fast, [card(duplex=1)])
    add("numcopies-zero", fast, [card(copies=0)])
    add("one-sided-varying-copies", fast, [card(copies=3), card(copies=1), card(copies=2), card(copies=2)])
    add("two-sided-varying-copies", "Sides=two-sided-long-edge " + fast,
        [card(copies=1), card(copies=2), card(copies=3), card(copies=1)])
    add("two-sided-mixed-ribbons-copies", "Sides=two-sided-long-edge TreatementK=LM " + fast,
        [card(b"ymcko", copies=2), card(b"ko", copies=2)])
    add("sides-empty-value", "Sides= " + fast, [card(), card(b"k")])
    add("numcopies-zero-two-sided", "Sides=x " + fast, [card(copies=0), card(copies=0)])
    # models and card input/output
    add("model-heron", fast, [card(MediaType=b"Feeder")], ppd=(HERON, {}))
    add("model-heron-manual", fast, [card(MediaType=b"Manual")], ppd=(HERON, {}))
    add("model-heron-auto", fast, [card(MediaType=b"Auto")], ppd=(HERON, {}))
    add("model-heron-other", fast, [card(MediaType=b"feeder")], ppd=(HERON, {}))
    add("model-osprey-feeder1-tray2", fast, [card(MediaType=b"Feeder1", OutputType=b"Tray2")], ppd=(OSPREY, {}))
    add("model-osprey-auto-alterh", fast, [card(MediaType=b"Auto", OutputType=b"AlterH")], ppd=(OSPREY, {}))
    add("model-osprey-alter-other", fast, [card(MediaType=b"Alter", OutputType=b"Hop")], ppd=(OSPREY, {}))
    add("model-osprey-feeder2-tray1", fast, [card(MediaType=b"Feeder2", OutputType=b"Tray1")], ppd=(OSPREY, {}))
    add("model-osprey-no-feeder", fast, [card(MediaType=b"Plastic", OutputType=b"AutoH")], ppd=(OSPREY, {}))
    add("model-kestrel", fast, [card(MediaType=b"Feeder1")], ppd=(KESTREL, {}))
    add("model-unknown", fast, [card()], ppd=("Some Other Printer", {}))
    # option sources
    ppddef = {"ColorSmooth": "Hight", "Brightness": "5", "Contrast": "7", "OverlayPannel": "NO",
              "BlackIn": "All", "Soften": "True", "SensibilityK": "3", "QualityK": "2", "SensibilityO": "4",
              "EjectCard": "None", "Coercivity": "HiCo", "Track1": "Iso7", "KeepCard": "False"}
    add("ppd-defaults", "", [card()], ppd=(KESTREL, ppddef))
    add("job-over-ppd", "ColorSmooth=Classic Brightness=-5 contrast=12 overlaypannel=FO blackin=none "
        "Coercivity=Lo", [card()], ppd=(KESTREL, ppddef))
    add("empty-job-values", "Brightness= ColorSmooth= BlackIn= Soften=", [card()], ppd=(MARLIN, ppddef))
    add("quoted-values", "ColorSmooth='very' OverlayPannel=\"SCA\" InkType='resin black' "
        "Brightness=\"12xyz\" Contrast=abc " + fast, [card()])
    add("margins-inktype", "page-left=12 page-top=-3 page-right=0 page-bottom=x7 InkType=dye " + fast, [card()])
    # orientation and window pages
    add("window-1100x700", fast, [page(1100, 700)])
    add("window-700x1100-portrait", fast, [page(700, 1100, orient=1)])
    add("window-700x1100-landscape", fast, [page(700, 1100)])
    add("window-1012x641", fast, [page(1012, 641)])
    add("window-1012x641-portrait", fast, [page(1012, 641, orient=3)])
    add("window-641x1012", fast, [page(641, 1012)])
    add("window-649x1016-portrait", fast, [page(649, 1016, orient=1)])
    add("window-649x1016-landscape", fast, [page(649, 1016)])
    add("window-1012x641-k", "TreatementK=GE " + fast, [page(1012, 641, b"k")])
    add("window-700x1100-ko-portrait", "TreatementK=GE " + fast, [page(700, 1100, b"ko", orient=1)])
    add("window-20x30-kbl", "TreatementK=ge", [page(20, 30, b"kbl"), page(30, 20, b"kbl", orient=1)])
    add("orientation-empty-value", "orientation= " + fast, [page(1100, 700, orient=1)])
    add("window-20x30", "", [page(20, 30), page(20, 30, orient=3), page(21, 31, orient=1)])
    add("orientation-portrait-window", "orientation=portrait " + fast, [page(1100, 700), page(300, 200)])
    add("orientation-landscape", "orientation=Landscape " + fast,
        [page(700, 1100, orient=1), page(700, 1100, orient=1), card()])
    add("orientation-portrait-card", "orientation=PORTRAIT " + fast, [page(648, 1016)])
    # magnetic stripe, track data, card actions
    add("tracks-print", "Track1Data=ABC123 Track2Data=1234567890 Track3Data=abc " + fast, [card()])
    add("tracks-print-two-sided-copies", "Track2Data=123 Sides=two-sided-long-edge Coercivity=hico "
        "Track1=iso5 Density1=75 " + fast, [card(copies=2), card(copies=2)])
    add("tracks-coercivity-blank", "Track1Data=ABC Coercivity=blank " + fast, [card()])
    add("tracks-one-sided-copies", "Track3Data=99 " + fast, [card(copies=3)])
    for act in ("ISMART", "ictless", "Eject", "REJECT", "test", "CLEAN", "AJUST", "SelfMag", "bogus"):
        add("action-%s" % act, "EjectCard=%s" % act, [card()])
    add("action-empty-value", "EjectCard=", [card()], ppd=(MARLIN, {"EjectCard": "Eject"}))
    add("action-two-pages", "EjectCard=EJECT", [card(), page(648, 1016)])
    add("action-from-ppd", "", [card()], ppd=(OSPREY, {"EjectCard": "Clean"}))
    add("action-onlyenco-keep", "EjectCard=onlyenco Track1Data=ABC Track3Data=777", [card()])
    add("action-onlyenco-eject", "EjectCard=ONLYENCO Track1Data=ABC KeepCard=false", [card()])
    add("action-onlyenco-blank", "EjectCard=onlyenco Coercivity=Blank Track2Data=42", [card()])
    add("action-onlyenco-no-data", "EjectCard=OnlyEnco", [card()])
    # failures and unusual inputs
    add("no-pages", "Track1Data=A", [], raster="synconly")
    add("empty-raster", "", [], raster="empty")
    add("missing-raster-file", "", [card()], raster="missing")
    add("five-arguments", "", [card()], argc=5)
    add("eight-arguments", "", [card()], argc=8)
    add("raster-on-stdin", fast, [card(b"ymcko")], raster="stdin")
    add("not-rgb", "", [page(1016, 648, cspace=0, bpp=8)])
    add("not-24-bits", "", [page(1016, 648, bpc=16, bpp=48)])
    # Page headers refused before any of their lines is read: the job ends there.
    add("first-page-line-too-long", fast, [page(8, 8, fields={"cupsBytesPerLine": 24 + 66})])
    add("first-page-line-at-allowance", fast, [page(8, 8, pad=63, fields={"cupsBytesPerLine": 24 + 63})])
    add("first-page-16-bits-per-colour", fast, [page(8, 8, bpc=16)])
    add("later-page-line-too-long", "Track1Data=ABC " + fast,
        [card(), page(8, 8, fields={"cupsBytesPerLine": 2 ** 31 - 8}), card()])
    add("later-page-beyond-largest", fast, [card(), page(5000, 2, fields={"cupsBytesPerLine": 15000})])
    add("later-page-not-rgb", fast, [card(), page(8, 8, cspace=0, bpp=8), card()])
    add("later-back-refused", "Sides=two-sided-long-edge " + fast,
        [card(), page(8, 8, fields={"cupsColorOrder": 7}), card()])
    add("action-later-page-refused", "EjectCard=EJECT", [card(), page(8, 8, bpc=4)])
    add("ppd-not-set", fast, [card()], ppd=None)
    add("ppd-missing", fast, [card()], ppd="missing")
    add("header-dump", fast, [card(MediaClass=b"Cls", MediaType=b"PVC", OutputType=b"Out",
                                   fields={"CutMedia": 1, "HWResolution": [300, 301], "ManualFeed": 2,
                                           "MediaPosition": 3, "MediaWeight": 4, "PageSize": [153, 242],
                                           "TraySwitch": 5, "Tumble": 6, "ImagingBoundingBox": [1, 2, 3, 4],
                                           "Margins": [7, 8], "cupsRowCount": 9, "cupsRowFeed": 10,
                                           "cupsRowStep": 11, "InsertSheet": 12, "Jog": 13,
                                           "LeadingEdge": 14, "MirrorPrint": 15, "NegativePrint": 16,
                                           "OutputFaceUp": 17, "Separations": 18})])
    # more option syntax and option sources
    add("upper-unusual-bytes", "InkType=x{|}~\u00e9 OverlayBackPannel=fo{ " + fast, [card()])
    add("option-no-prefix", "noSoften ColorSmooth=Hight colorsmooth=VeryHight", [card(b"ymcko")])
    add("option-bare-name", "Soften Brightness=' +7' Contrast=\"-0012\"", [card(b"ymcko")])
    add("ppd-lower-case-keyword", fast, [card()], ppd=(MARLIN, {"colorsmooth": "VeryHight", "blackin": "all"}))
    add("ppd-job-only-options", fast, [card(), card()],
        ppd=(MARLIN, {"InkType": "Resin", "Sides": "TwoSided", "orientation": "Portrait", "Track1Data": "XYZ"}))
    add("track-data-long", "Track1Data=" + "7" * 1015 + " Track2Data='AB CD' " + fast, [card()])
    add("ymckok-two-sided-no-depth", "Sides=two-sided-long-edge ColorSmooth=none " + fast,
        [card(b"ymckok"), card(b"ymckok")])
    add("ko-two-sided-treatement-other", "Sides=two-sided-long-edge TreatementK=none " + fast,
        [card(b"ko"), page(648, 1016, b"ko")])
    add("window-641x1012-sharpened", "", [page(641, 1012), page(700, 1100, orient=1)])
    add("window-odd-height-landscape", fast, [page(20, 31), page(1000, 649), page(1016, 647)])
    add("duplex-headers-two-sided", "Sides=two-sided-long-edge " + fast,
        [card(duplex=1, copies=2), card(duplex=1, copies=2)])
    # A one-sided card, then two-sided ones: the first back's copies send that front again.
    add("duplex-from-the-second-page", fast,
        [card(copies=2), card(duplex=1, copies=2), card(duplex=1), card(duplex=1)])
    for rib in (b"kgo", b"kgr", b"ksi", b"ksc", b"ka", b"kw"):
        add("ribbon-%s-lm" % rib.decode(), "TreatementK=LM " + fast, [page(648, 1016, rib)])
    add("ribbon-empty", fast, [card(b"")])
    add("black-page-ymcko", fast, [card(b"ymcko", style="black"), page(648, 1016, b"ymckos", style="black")])
    add("black-page-k", "", [card(b"k", style="black")])
    add("header-dump-large-values", fast, [card(fields={"Jog": 4294967295, "MediaWeight": 2147483648,
                                                        "Margins": [4294967290, 3]})])
    return J


# ---------------------------------------------------------------- running


def run_job(args):
    filt, job, index = args
    rng = random.Random(SEED * 1000 + index)
    with tempfile.TemporaryDirectory(prefix="tovref.") as tmp:
        raster = raster_bytes(job, rng)
        rpath = os.path.join(tmp, "job.ras")
        with open(rpath, "wb") as f:
            f.write(raster)
        env = dict(os.environ)
        env.pop("PPD", None)
        ppd = job["ppd"]
        ppd_env = None
        if ppd == "missing":
            ppd_env = os.path.join(tmp, "absent.ppd")
        elif ppd is not None:
            ppd_env = os.path.join(tmp, "printer.ppd")
            with open(ppd_env, "w") as f:
                f.write(ppd_text(*ppd))
        if ppd_env is not None:
            env["PPD"] = ppd_env
        kind = job.get("raster", "file")
        argv = ["rastertotovira", "42", "user", "title", "1", job["opts"]]
        if kind == "missing":
            argv.append(os.path.join(tmp, "absent.ras"))
        elif kind != "stdin":
            argv.append(rpath)
        argc = job.get("argc")
        if argc == 5:
            argv = argv[:5]
        elif argc == 8:
            argv = argv + ["extra"]
        stdin_data = raster if kind == "stdin" else b""
        proc = subprocess.run([filt] + argv[1:], input=stdin_data, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, env=env, timeout=120)
        model_raster = raster if kind != "missing" else None
        m_out, m_err, m_rc = tovmodel.model_run(argv, ppd_env, model_raster, stdin_data)
    return job["name"], describe(job, argv, ppd_env is not None, (proc.stdout, proc.stderr, proc.returncode),
                                 (m_out, m_err, m_rc))


def hexctx(data, off):
    lo = max(0, off - 16)
    return data[lo:off + 24].hex(" ") + "  (from offset %d)" % lo


def describe(job, argv, has_ppd, got, want):
    lines = []
    if got[0] != want[0]:
        off = next((i for i, (a, b) in enumerate(zip(got[0], want[0])) if a != b), min(len(got[0]), len(want[0])))
        lines.append("  stdout differs at byte %d (filter %d bytes, model %d bytes)" % (off, len(got[0]),
                                                                                    len(want[0])))
        lines.append("    filter: " + hexctx(got[0], off))
        lines.append("    model:  " + hexctx(want[0], off))
    if got[1] != want[1]:
        gl = got[1].split(b"\n")
        wl = want[1].split(b"\n")
        n = next((i for i, (a, b) in enumerate(zip(gl, wl)) if a != b), min(len(gl), len(wl)))
        lines.append("  stderr differs at line %d" % (n + 1))
        for i in range(max(0, n - 2), n + 3):
            lines.append("    filter %4d: %r" % (i + 1, gl[i] if i < len(gl) else "<none>"))
        for i in range(max(0, n - 2), n + 3):
            lines.append("    model  %4d: %r" % (i + 1, wl[i] if i < len(wl) else "<none>"))
    if got[2] != want[2]:
        lines.append("  exit status: filter %d, model %d" % (got[2], want[2]))
    if not lines:
        return None
    pages = ["%dx%d %s%s" % (p["w"], p["h"], p["MediaColor"].decode(),
                             "".join(" %s=%s" % (k, p[k]) for k in ("orient", "duplex", "copies", "style")
                                     if k in p)) for p in job["pages"]]
    head = ["job %s" % job["name"], "  options: %r" % job["opts"], "  ppd: %r" % (job["ppd"],),
            "  argv: %r" % argv[1:5] + " + %d more" % (len(argv) - 5), "  pages: %s" % "; ".join(pages)]
    return "\n".join(head + lines)


def main():
    if len(sys.argv) != 2:
        print("usage: compare.py FILTER")
        return 2
    filt = os.path.abspath(sys.argv[1])
    table = jobs()
    names = [j["name"] for j in table]
    assert len(names) == len(set(names)), "job names must be unique"
    unknown = set(EXPECTED_TO_DIFFER) - set(names)
    failed = 0
    for name in sorted(unknown):
        print("EXPECTED_TO_DIFFER names no job: %s" % name)
        failed += 1
    workers = min(len(table), os.cpu_count() or 2)
    with ProcessPoolExecutor(max_workers=workers) as pool:
        results = list(pool.map(run_job, [(filt, j, i) for i, j in enumerate(table)]))
    for name, diff in results:
        if diff is None:
            if name in EXPECTED_TO_DIFFER:
                print("job %s now agrees with the model: remove it from EXPECTED_TO_DIFFER" % name)
                failed += 1
            else:
                print("ok   %s" % name)
        elif name in EXPECTED_TO_DIFFER:
            print("xdiff %s (expected: %s)" % (name, EXPECTED_TO_DIFFER[name]))
        else:
            print("DIFF " + diff)
            failed += 1
    print("%d jobs, %d failed" % (len(results), failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
