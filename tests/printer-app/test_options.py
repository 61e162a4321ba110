"""Job options and printer defaults: every filter option of a job is the
job's own attribute or, when it has none, the printer's current default,
whichever way the default was set (the app's "modify -o", IPP
Set-Printer-Attributes, the printing defaults web page) and whatever the
document's format.  Values the printer does not have are refused on every way
in and never reach the filter or the state file; track data reaches the
printer from the app's own client and from a CUPS driverless queue; job and
document names too long for IPP are cut and never stall the printer.

The requests are made here in IPP's own encoding, so that control bytes,
value tags and long names reach the server exactly as written.
"""

import http.client
import itertools
import os
import re
import struct
import subprocess
import time
import unittest
import urllib.parse
import urllib.request

import rasters
import test_cups
import test_usb_maintenance as usb
import tovapp

ESC = b"\x1b"

# -- IPP requests in IPP's encoding -------------------------------------------

OPERATIONS = {"Print-Job": 0x0002, "Validate-Job": 0x0004, "Create-Job": 0x0005,
              "Send-Document": 0x0006, "Cancel-Job": 0x0008, "Get-Job-Attributes": 0x0009, "Get-Jobs": 0x000a,
              "Get-Printer-Attributes": 0x000b, "Set-Printer-Attributes": 0x0013}
GROUP_TAGS = {"operation": 0x01, "job": 0x02, "printer": 0x04}
VALUE_TAGS = {"integer": 0x21, "boolean": 0x22, "enum": 0x23, "octetString": 0x30,
              "text": 0x41, "name": 0x42, "keyword": 0x44, "uri": 0x45, "charset": 0x47,
              "naturalLanguage": 0x48, "mimeMediaType": 0x49}
STATUS_NAMES = {0x0000: "successful-ok", 0x0001: "successful-ok-ignored-or-substituted-attributes",
                0x0400: "client-error-bad-request", 0x0401: "client-error-forbidden",
                0x040b: "client-error-attributes-or-values-not-supported",
                0x040a: "client-error-document-format-not-supported"}
NOT_SUPPORTED = "client-error-attributes-or-values-not-supported"

_request_ids = itertools.count(1)


def _value_bytes(syntax, value):
    if syntax in ("integer", "enum"):
        return struct.pack(">i", int(value))
    if syntax == "boolean":
        return b"\x01" if value else b"\x00"
    return value if isinstance(value, bytes) else str(value).encode("utf-8")


class IppResponse:
    def __init__(self, status, groups):
        self.status_code = status
        self.status = STATUS_NAMES.get(status, "0x%04x" % status)
        self.groups = groups  # [(group tag, {name: [values]})]

    def first(self, name, default=None):
        for _, attrs in self.groups:
            if name in attrs:
                return attrs[name][0]
        return default

    def text(self, name, default=""):
        v = self.first(name)
        return v.decode("utf-8", "replace") if isinstance(v, bytes) else (default if v is None
                                                                          else str(v))

    def all_of(self, group_tag):
        return [attrs for tag, attrs in self.groups if tag == group_tag]


def _parse_response(data):
    status = struct.unpack(">H", data[2:4])[0]
    groups, off, current, name, depth = [], 8, None, None, 0
    while off < len(data):
        tag = data[off]
        off += 1
        if tag == 0x03:
            break
        if tag < 0x10:
            current = {}
            groups.append((tag, current))
            continue
        n = struct.unpack(">H", data[off:off + 2])[0]
        attr_name = data[off + 2:off + 2 + n].decode("utf-8", "replace")
        off += 2 + n
        n = struct.unpack(">H", data[off:off + 2])[0]
        raw = data[off + 2:off + 2 + n]
        off += 2 + n
        if tag == 0x34:  # begCollection: members are not needed here
            depth += 1
            if depth == 1 and attr_name:
                name = attr_name
                current.setdefault(name, []).append(b"{collection}")
            continue
        if tag == 0x37:
            depth -= 1
            continue
        if depth:
            continue
        if tag in (0x21, 0x23):
            value = struct.unpack(">i", raw)[0]
        elif tag == 0x22:
            value = raw != b"\x00"
        elif tag == 0x33:
            value = struct.unpack(">ii", raw)
        else:  # strings and anything else as their octets
            value = raw
        if attr_name:
            name = attr_name
            current.setdefault(name, []).append(value)
        elif name is not None:
            current[name].append(value)
    return IppResponse(status, groups)


def ipp(server, printer, operation, operation_attrs=(), groups=(), document=None, user="tester",
        timeout=120):
    """One IPP request to a printer of the server.  Attributes are
    (name, syntax, value); groups are (group name, [attributes])."""
    server.check_alive()
    uri = "ipp://localhost:%d/ipp/print/%s" % (server.port, printer)
    body = bytearray(struct.pack(">BBHI", 2, 0, OPERATIONS[operation], next(_request_ids)))
    base = [("attributes-charset", "charset", "utf-8"),
            ("attributes-natural-language", "naturalLanguage", "en"),
            ("printer-uri", "uri", uri), ("requesting-user-name", "name", user)]
    for group, attrs in [("operation", base + list(operation_attrs))] + list(groups):
        body.append(GROUP_TAGS[group])
        for name, syntax, value in attrs:
            values = value if isinstance(value, list) else [value]
            for i, v in enumerate(values):
                raw = _value_bytes(syntax, v)
                n = name.encode() if i == 0 else b""
                body += struct.pack(">BH", VALUE_TAGS[syntax], len(n)) + n
                body += struct.pack(">H", len(raw)) + raw
    body.append(0x03)
    if document is not None:
        body += document
    # Changing defaults is an administrator's: root on the local socket.
    conn = (server.admin_connection(timeout) if operation == "Set-Printer-Attributes" else
            http.client.HTTPConnection("localhost", server.port, timeout=timeout))
    try:
        conn.request("POST", "/ipp/print/%s" % printer, body=bytes(body),
                     headers={"Content-Type": "application/ipp"})
        r = conn.getresponse()
        data = r.read()
    finally:
        conn.close()
    server.check_alive()
    if r.status != 200 or len(data) < 8:
        raise tovapp.AppError("%s: HTTP %d %r" % (operation, r.status, data[:200]))
    return _parse_response(data)


def set_printer_attributes(server, printer, attrs):
    """Set-Printer-Attributes with the attributes in the printer group."""
    return ipp(server, printer, "Set-Printer-Attributes", groups=[("printer", list(attrs))])


def printer_attributes(server, printer):
    r = ipp(server, printer, "Get-Printer-Attributes",
            [("requested-attributes", "keyword", "all")])
    return r.all_of(GROUP_TAGS["printer"])[0]


def job_count(server, printer):
    r = ipp(server, printer, "Get-Jobs", [("which-jobs", "keyword", "all"),
                                         ("requested-attributes", "keyword", "job-id")])
    return sum(len(a.get("job-id", [])) for a in r.all_of(GROUP_TAGS["job"]))


def job_of(server, printer, job_id):
    r = ipp(server, printer, "Get-Job-Attributes", [("job-id", "integer", job_id),
                                                    ("requested-attributes", "keyword", "all")])
    jobs = r.all_of(GROUP_TAGS["job"])
    return jobs[0] if jobs else {}


def wait_ended(server, printer, job_id, timeout=120):
    """The job's attributes once it has ended; fails when it has not."""
    deadline = time.monotonic() + timeout
    attrs = {}
    while time.monotonic() < deadline:
        attrs = job_of(server, printer, job_id)
        if attrs.get("job-state", [0])[0] >= 7:
            return attrs
        time.sleep(0.2)
    raise tovapp.AppError("job %d on %s has not ended within %d s: %s\n%s"
                          % (job_id, printer, timeout, attrs, server.diagnostics()))


def message_of(job):
    v = job.get("job-state-message", [b""])[0]
    return v.decode("utf-8", "replace") if isinstance(v, bytes) else str(v)


# -- documents -----------------------------------------------------------------

W, H = 1016, 648


def make_documents(directory):
    """format -> (path, pages) of one small card document per input format."""
    docs = {}
    front, back = rasters.card_design(W, H, 1), rasters.card_design(W, H, 2)
    pwg = os.path.join(directory, "card.pwg")
    with open(pwg, "wb") as f:
        f.write(rasters.write_pwg_raster([front, back], W, H))
    docs["image/pwg-raster"] = (pwg, 2)
    ras = os.path.join(directory, "card.ras")
    ppd = os.path.join(tovapp.PPD_DIR, tovapp.PPDS["tovira-osprey"])
    with open(ras, "wb") as f:
        f.write(rasters.reference_raster(ppd, ["MediaColor=ymcko", "MediaType=Auto",
                                               "OutputType=AutoH"], [front, back], W, H,
                                         tovapp.SAMPLES))
    docs["application/vnd.cups-raster"] = (ras, 2)
    png = os.path.join(directory, "card.png")
    rasters.write_png(png, front, W, H)
    docs["image/png"] = (png, 1)
    ppm = os.path.join(directory, "card.ppm")
    with open(ppm, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (W, H) + front)
    jpg = os.path.join(directory, "card.jpg")
    with open(ppm, "rb") as src, open(jpg, "wb") as dst:
        subprocess.run(["cjpeg", "-quality", "90"], stdin=src, stdout=dst, check=True, timeout=60)
    docs["image/jpeg"] = (jpg, 1)
    docs["application/pdf"] = (os.path.join(tovapp.SAMPLES, "sample-card.pdf"), 2)
    return docs


# -- the printing defaults web page -----------------------------------------------

def form_fields(page):
    """The printing defaults form's fields as a browser would post them."""
    form = re.search(r'<form action="[^"]*/printing"[^>]*>(.*?)</form>', page, re.S)
    if not form:
        raise AssertionError("no printing defaults form:\n" + page[-3000:])
    body = form.group(1)
    fields = {}
    for tag in re.findall(r"<input[^>]*>", body):
        name = re.search(r'name="([^"]*)"', tag)
        if not name:
            continue
        value = re.search(r'value="([^"]*)"', tag)
        kind = re.search(r'type="([^"]*)"', tag)
        kind = kind.group(1) if kind else "text"
        if kind in ("radio", "checkbox") and not re.search(r"\bchecked\b", tag):
            continue
        if kind == "submit":
            continue
        fields[name.group(1)] = value.group(1) if value else ""
    for name, options in re.findall(r'<select name="([^"]*)"[^>]*>(.*?)</select>', body, re.S):
        chosen = re.findall(r'<option value="([^"]*)"[^>]*\bselected\b', options)
        first = re.findall(r'<option value="([^"]*)"', options)
        if chosen or first:
            fields[name] = (chosen or first)[0]
    return fields


def web_set(server, printer, changes):
    """Posts the printing defaults form with the changes; returns the page's
    banner and the page."""
    web = usb.WebSession(server)
    status, page = web.get("/%s/printing" % printer)
    fields = form_fields(page)
    fields.update(changes)
    body = urllib.parse.urlencode(fields).encode("utf-8")
    req = urllib.request.Request(web.base + "/%s/printing" % printer, data=body,
                                 headers={"Content-Type": "application/x-www-form-urlencoded"})
    with web.opener.open(req, timeout=120) as r:
        page = r.read().decode("utf-8", "replace")
    server.check_alive()
    m = re.search(r'<div class="banner">(.*?)</div>', page, re.S)
    return (m.group(1).strip() if m else ""), page


WEB_SAVED = "Changes saved."


class OptionsTestCase(tovapp.AppTestCase):
    """A server with helpers to add printers, set defaults and print."""

    def setUp(self):
        super().setUp()
        self.docs = None
        self.printers = 0

    def documents(self):
        if self.docs is None:
            self.docs = make_documents(self.server.dir)
        return self.docs

    def new_printer(self, driver="tovira-osprey"):
        self.printers += 1
        name = "card%d" % self.printers
        self.server.add_printer(name, driver, self.file_uri(name))
        return name

    def set_default(self, way, printer, name, value):
        """Sets NAME-default (name without "-default") one way; returns
        (taken?, what the way answered)."""
        if way == "modify":
            r = self.server.cli("modify", "-d", printer, "-o", "%s-default=%s" % (name, value),
                                check=False)
            return r.returncode == 0, r.stdout + r.stderr
        if way == "ipp":
            if name == "print-quality":
                attr = (name + "-default", "enum", {"draft": 3, "normal": 4, "high": 5}[value])
            elif isinstance(value, int):
                attr = (name + "-default", "integer", value)
            else:
                attr = (name + "-default", "keyword", value)
            r = set_printer_attributes(self.server, printer, [attr])
            return r.status == "successful-ok", r.status + " " + r.text("status-message")
        if way == "web":
            banner, _ = web_set(self.server, printer, {name: str(value)})
            return banner == WEB_SAVED, banner
        raise ValueError(way)

    def print_job(self, printer, fmt, attrs=(), name=None):
        """Prints a document; returns (the ended job's attributes, the printer stream)."""
        path, _ = self.documents()[fmt]
        name = name or "job-%d" % next(_request_ids)
        out = os.path.join(self.out_dir, printer)
        before = set(os.listdir(out))
        with open(path, "rb") as f:
            data = f.read()
        opattrs = [("job-name", "name", name), ("document-name", "name", name),
                   ("document-format", "mimeMediaType", fmt)]
        r = ipp(self.server, printer, "Print-Job", opattrs,
                groups=[("job", list(attrs))] if attrs else (), document=data)
        self.assertEqual(r.status, "successful-ok", r.text("status-message"))
        job = wait_ended(self.server, printer, r.first("job-id"))
        new = sorted(set(os.listdir(out)) - before)
        stream = b""
        for n in new:
            with open(os.path.join(out, n), "rb") as f:
                stream += f.read()
        return job, stream

    def assert_printed(self, job, stream):
        """The job completed and its stream decodes into cards."""
        self.assertEqual(job.get("job-state"), [9], "%s: %s" % (job.get("job-state"),
                                                                message_of(job)))
        self.assertGreater(len(stream), 1000)
        self.assertIn("card1-front.png", self.preview(stream))

    def preview(self, stream):
        """The card sides tovira-preview decodes from the stream (it checks the framing)."""
        path = os.path.join(self.server.dir, "stream-%d.prn" % next(_request_ids))
        with open(path, "wb") as f:
            f.write(stream)
        pv = path + ".preview"
        os.mkdir(pv)
        r = subprocess.run([tovapp.PREVIEW, "-q", "-o", pv, path], capture_output=True,
                           text=True, timeout=120)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        return sorted(os.listdir(pv))

    @staticmethod
    def commands(stream):
        """The stream's short commands, for messages (the pictures left out)."""
        return [c.decode("latin-1") for c in re.findall(rb"\x1b[A-Za-z][^\x1b\r]{0,60}\r", stream)
                if len(c) < 60]

    def assert_has(self, stream, pattern):
        if not re.search(pattern, stream):
            self.fail("%r not in the stream %s" % (pattern, self.commands(stream)))

    def assert_has_not(self, stream, pattern):
        if re.search(pattern, stream):
            self.fail("%r in the stream %s" % (pattern, self.commands(stream)))


# What a default gives in the printer stream of an Osprey (which has card
# inputs and outputs): (case, attribute without "-default", value, stream pattern).
DEFAULTS = [
    ("ribbon ko prints the KO ribbon", "tovira-ribbon", "ko", rb"\x1bPr;ko\r"),
    ("contrast 3 sets the contrast", "tovira-contrast", 3, rb"\x1bPc;a;=;3\r"),
    ("two-sided long edge prints a back", "sides", "two-sided-long-edge", rb"\x1bSv\r"),
    ("high quality prints 128 levels", "print-quality", "high", rb"\x1bDb;y;128;"),
    ("media-source tray-1 feeds from feeder 1", "media-source", "tray-1", rb"\x1bPiem;1;\d\r"),
    ("output-bin tray-2 goes to hopper 2", "output-bin", "tray-2", rb"\x1bPiem;\d;2\r"),
]
DEFAULT = {case[1]: case for case in DEFAULTS}
WAYS = ("modify", "ipp", "web")

# Two defaults for each format (a picture is one page: sides cannot show on it,
# and a CUPS raster carries its own ribbon, input and output).
FORMAT_DEFAULTS = [
    ("image/pwg-raster", ("sides", "print-quality")),
    ("application/vnd.cups-raster", ("tovira-contrast", "print-quality")),
    ("image/png", ("tovira-ribbon", "output-bin")),
    ("image/jpeg", ("tovira-contrast", "print-quality")),
    ("application/pdf", ("sides", "media-source")),
]


class DefaultsThatPrint(OptionsTestCase):
    def check_stream(self, case, stream, cards):
        _, attr, value, pattern = case
        self.assert_has(stream, pattern)
        if attr == "sides":
            sides = self.preview(stream)
            self.assertIn("card1-back.png", sides)
            self.assertEqual({s.split("-")[0] for s in sides}, {"card%d" % (i + 1)
                                                                for i in range(cards)}, sides)

    def test_nothing_set_prints_none_of_them(self):
        """The patterns below are not what the printer prints on its own."""
        for fmt, _ in FORMAT_DEFAULTS:
            with self.subTest(format=fmt):
                job, stream = self.print_job(self.new_printer(), fmt)
                self.assert_printed(job, stream)
                for case in DEFAULTS:
                    self.assert_has_not(stream, case[3])

    def test_each_way_sets_every_default_that_prints(self):
        for way in WAYS:
            for case in DEFAULTS:
                with self.subTest(way=way, case=case[0]):
                    printer = self.new_printer()
                    taken, answer = self.set_default(way, printer, case[1], case[2])
                    self.assertTrue(taken, answer)
                    job, stream = self.print_job(printer, "image/pwg-raster")
                    self.assert_printed(job, stream)
                    self.check_stream(case, stream, 1)
                    self.server.check_alive()

    def test_every_format_takes_the_defaults(self):
        for i, (fmt, names) in enumerate(FORMAT_DEFAULTS):
            with self.subTest(format=fmt, defaults=names):
                printer = self.new_printer()
                for j, name in enumerate(names):
                    way = WAYS[(i + j) % len(WAYS)]
                    taken, answer = self.set_default(way, printer, name, DEFAULT[name][2])
                    self.assertTrue(taken, "%s by %s: %s" % (name, way, answer))
                job, stream = self.print_job(printer, fmt)
                self.assert_printed(job, stream)
                for name in names:
                    self.check_stream(DEFAULT[name], stream, 1)

    # (case, default set, the job's own attribute, pattern printed, pattern not printed)
    JOB_WINS = [
        ("the job's ribbon", ("tovira-ribbon", "ko"), ("tovira-ribbon", "keyword", "kgo"),
         rb"\x1bPr;kgo\r", rb"\x1bPr;ko\r"),
        ("the job's contrast", ("tovira-contrast", 3), ("tovira-contrast", "integer", 15),
         rb"\x1bPc;a;=;15\r", rb"\x1bPc;a;=;3\r"),
        ("the job's print-quality", ("print-quality", "high"), ("print-quality", "enum", 4),
         rb"\x1bDb;y;64;", rb"\x1bDb;y;128;"),
        ("the job's one side", ("sides", "two-sided-long-edge"), ("sides", "keyword", "one-sided"),
         rb"\x1bPr;", rb"\x1bSv\r"),
        ("the job's output-bin", ("output-bin", "tray-2"), ("output-bin", "keyword", "tray-1"),
         rb"\x1bPiem;\d;1\r", rb"\x1bPiem;\d;2\r"),
    ]

    def test_the_jobs_own_attribute_wins_over_the_default(self):
        for case, (name, value), attr, printed, not_printed in self.JOB_WINS:
            with self.subTest(case=case):
                printer = self.new_printer()
                taken, answer = self.set_default("ipp", printer, name, value)
                self.assertTrue(taken, answer)
                job, stream = self.print_job(printer, "image/pwg-raster", [attr])
                self.assert_printed(job, stream)
                self.assert_has(stream, printed)
                self.assert_has_not(stream, not_printed)

    # A CUPS raster's header holds ymcko, Auto and AutoH: (case, default set,
    # the job's attribute, pattern printed, words of the job's message).
    HEADER_WINS = [
        ("the job's ribbon", None, ("tovira-ribbon", "keyword", "ko"), rb"\x1bPr;ymcko\r",
         'ribbon "ymcko" is printed'),
        ("the job's output-bin", None, ("output-bin", "keyword", "tray-2"), rb"\x1bPiem;0;0\r",
         'card output "AutoH" is printed'),
        ("the printer's default ribbon", ("tovira-ribbon", "ko"), None, rb"\x1bPr;ymcko\r",
         'ribbon "ymcko" is printed'),
        ("the printer's default output-bin", ("output-bin", "tray-2"), None, rb"\x1bPiem;0;0\r",
         'card output "AutoH" is printed'),
    ]

    def test_a_cups_rasters_header_wins_and_the_job_says_so(self):
        for case, default, attr, printed, words in self.HEADER_WINS:
            with self.subTest(case=case):
                printer = self.new_printer()
                if default:
                    taken, answer = self.set_default("ipp", printer, *default)
                    self.assertTrue(taken, answer)
                job, stream = self.print_job(printer, "application/vnd.cups-raster",
                                             [attr] if attr else ())
                self.assert_printed(job, stream)
                self.assert_has(stream, printed)
                self.assertIn(words, message_of(job), "the job's message does not say it")

    def default_values(self, printer):
        attrs = printer_attributes(self.server, printer)
        names = [c[1] + "-default" for c in DEFAULTS if c[1] != "media-source"]
        return {n: attrs.get(n) for n in names}

    def test_reading_the_printer_information_keeps_the_defaults(self):
        # A ribbon with colour, so that the colour depth shows too.
        cases = [("ribbon ymckok", "tovira-ribbon", "ymckok", rb"\x1bPr;ymckok\r")] + DEFAULTS[1:]
        printer = self.new_printer()
        for case in cases:
            taken, answer = self.set_default("ipp", printer, case[1], case[2])
            self.assertTrue(taken, answer)
        before = self.default_values(printer)
        self.assertEqual(before["tovira-ribbon-default"], [b"ymckok"])
        status, page = usb.WebSession(self.server).post("/%s/tovira-info" % printer,
                                                        {"action": "identify"})
        self.assertEqual(status, 200)
        self.assertEqual(self.default_values(printer), before)
        job, stream = self.print_job(printer, "image/pwg-raster")
        self.assert_printed(job, stream)
        for case in cases:
            self.check_stream(case, stream, 1)


class AnsweredPrinterInformationKeepsDefaults(usb.UsbTestCase):
    """On a printer that answers, reading its information makes its
    attributes again: the defaults set before must stay."""

    def test_reading_the_printer_information_keeps_the_defaults(self):
        sets = [("tovira-ribbon-default", "keyword", "ko"),
                ("tovira-contrast-default", "integer", 3),
                ("sides-default", "keyword", "two-sided-long-edge"),
                ("print-quality-default", "enum", 5)]
        r = set_printer_attributes(self.server, self.printer, sets)
        self.assertEqual(r.status, "successful-ok", r.text("status-message"))
        names = [s[0] for s in sets]
        attrs = printer_attributes(self.server, self.printer)
        before = {n: attrs.get(n) for n in names}
        self.assertEqual(before["tovira-ribbon-default"], [b"ko"])
        wire, page = self.act("tovira-info", {"action": "identify"})
        self.assertIn(usb.ANSWERS["serial"], usb.text_of(page))
        attrs = printer_attributes(self.server, self.printer)
        # The information was taken in, and the defaults are those set.
        self.assertEqual(attrs.get("printer-make-and-model"), [b"TOVIRA Marlin MX-2"])
        self.assertEqual({n: attrs.get(n) for n in names}, before)


def ppd_choices(driver, keyword):
    """A PPD option's choices, as the printer lists them (lower case)."""
    with open(os.path.join(tovapp.PPD_DIR, tovapp.PPDS[driver]), encoding="latin-1") as f:
        return [c.lower() for c in re.findall(r"^\*%s ([^/\s:]+)[/:]" % keyword, f.read(), re.M)]


class ValuesChecked(OptionsTestCase):
    # (case, attribute, IPP syntax, value): none of them is a value of the printer.
    BAD = [
        ("carriage return", "tovira-ribbon", "keyword", "ko\r"),
        ("line feed", "tovira-ribbon", "keyword", "ko\n"),
        ("tab", "tovira-ribbon", "keyword", "ko\t"),
        ("double quote", "tovira-ribbon", "keyword", 'ko"'),
        ("single quote", "tovira-ribbon", "keyword", "ko'"),
        ("backslash", "tovira-ribbon", "keyword", "ko\\"),
        ("equals sign", "tovira-ribbon", "keyword", "ko=k"),
        ("another option after a space", "tovira-ribbon", "name", "ymcko EjectCard=TEST"),
        ("another option after a line feed", "tovira-ribbon", "keyword",
         "ymcko\nEjectCard=TEST"),
        ("unknown keyword", "tovira-ribbon", "keyword", "zzz"),
        ("far above the range", "tovira-brightness", "integer", 999),
        ("below the range", "tovira-brightness", "integer", -1),
        ("one above the range", "tovira-brightness", "integer", 21),
        ("a number with an exponent", "tovira-brightness", "keyword", "1e3"),
        ("no number", "tovira-brightness", "keyword", ""),
        ("a number and a carriage return", "tovira-brightness", "keyword", "5\r"),
        ("a number and another option", "tovira-brightness", "name", "5 EjectCard=TEST"),
        ("unknown attribute", "tovira-ribon", "keyword", "ko"),
    ]

    def setUp(self):
        super().setUp()
        self.printer = self.new_printer()

    def state_lines(self):
        """The state file's lines of the printer's vendor defaults."""
        if not os.path.exists(self.server.state):
            return []
        with open(self.server.state, "rb") as f:
            return [line for line in f.read().split(b"\n") if line.startswith(b"tovira-")]

    def assert_nothing_stored(self, value, lines_before):
        self.assertEqual(self.state_lines(), lines_before)
        with open(self.server.state, "rb") as f:
            state = f.read()
        self.assertNotIn(b"EjectCard", state)
        self.assertNotIn(b"tovira-ribon", state)
        # A word that no state file holds otherwise (a number may well be in
        # its times and counters: the tovira- lines above cover numbers).
        text = str(value)
        if text.isalpha() and len(text) > 2:
            self.assertNotIn(text.encode(), state)

    def test_bad_values_are_refused_by_job_requests(self):
        with open(self.documents()["image/pwg-raster"][0], "rb") as f:
            document = f.read()
        for op in ("Validate-Job", "Print-Job", "Create-Job"):
            for case, attr, syntax, value in self.BAD:
                with self.subTest(op=op, case=case):
                    jobs = job_count(self.server, self.printer)
                    opattrs = [("job-name", "name", "bad")]
                    if op == "Print-Job":
                        opattrs.append(("document-format", "mimeMediaType", "image/pwg-raster"))
                    r = ipp(self.server, self.printer, op, opattrs,
                            groups=[("job", [(attr, syntax, value)])],
                            document=document if op == "Print-Job" else None)
                    self.assertEqual(r.status, NOT_SUPPORTED, r.text("status-message"))
                    self.assertIn(attr, r.text("status-message"))
                    self.assertIsNone(r.first("job-id"))
                    self.assertEqual(job_count(self.server, self.printer), jobs)
        self.assertEqual(os.listdir(os.path.join(self.out_dir, self.printer)), [])

    def test_bad_values_are_refused_by_send_document(self):
        with open(self.documents()["image/pwg-raster"][0], "rb") as f:
            document = f.read()
        for case, attr, syntax, value in self.BAD:
            with self.subTest(case=case):
                r = ipp(self.server, self.printer, "Create-Job", [("job-name", "name", "bad")])
                self.assertEqual(r.status, "successful-ok", r.text("status-message"))
                job_id = r.first("job-id")
                r = ipp(self.server, self.printer, "Send-Document",
                        [("job-id", "integer", job_id), ("last-document", "boolean", True),
                         ("document-format", "mimeMediaType", "image/pwg-raster"),
                         (attr, syntax, value)], document=document)
                self.assertEqual(r.status, NOT_SUPPORTED, r.text("status-message"))
                self.assertIn(attr, r.text("status-message"))
                self.assertLess(job_of(self.server, self.printer, job_id)["job-state"][0], 5)
                ipp(self.server, self.printer, "Cancel-Job", [("job-id", "integer", job_id)])
        self.assertEqual(os.listdir(os.path.join(self.out_dir, self.printer)), [])

    def test_bad_defaults_are_refused_by_set_printer_attributes(self):
        self.set_default("ipp", self.printer, "tovira-contrast", 4)  # the state file is there
        for case, attr, syntax, value in self.BAD:
            with self.subTest(case=case):
                name = attr + "-default"
                before = printer_attributes(self.server, self.printer)
                lines = self.state_lines()
                r = set_printer_attributes(self.server, self.printer, [(name, syntax, value)])
                self.assertEqual(r.status, NOT_SUPPORTED, r.text("status-message"))
                self.assertIn(name, r.text("status-message"))
                after = printer_attributes(self.server, self.printer)
                self.assertEqual(after.get(name), before.get(name))
                self.assert_nothing_stored(value, lines)

    def test_bad_defaults_are_refused_by_the_web_page(self):
        self.set_default("ipp", self.printer, "tovira-contrast", 4)
        for case, attr, syntax, value in self.BAD:
            with self.subTest(case=case):
                name = attr + "-default"
                before = printer_attributes(self.server, self.printer)
                lines = self.state_lines()
                banner, page = web_set(self.server, self.printer, {attr: str(value)})
                # An unknown attribute is no field of the form: the page has
                # nothing to store; a bad value of a field is refused.
                if attr != "tovira-ribon":
                    self.assertNotEqual(banner, WEB_SAVED)
                    self.assertTrue(banner, "the page shows no refusal")
                after = printer_attributes(self.server, self.printer)
                self.assertEqual(after.get(name), before.get(name))
                self.assert_nothing_stored(value, lines)

    def good_values(self):
        """(case, attribute, syntax, value, stream pattern) the Osprey takes."""
        good = [("brightness 0", "tovira-brightness", "integer", 0, rb"\x1bPl;a;=;0\r"),
                ("brightness 20", "tovira-brightness", "integer", 20, rb"\x1bPl;a;=;20\r")]
        ribbons = ppd_choices("tovira-osprey", "MediaColor")
        self.assertGreater(len(ribbons), 5)
        good += [("ribbon " + r, "tovira-ribbon", "keyword", r,
                  rb"\x1bPr;" + r.encode() + rb"\r") for r in ribbons]
        return good

    def test_good_edge_values_are_taken_everywhere(self):
        for case, attr, syntax, value, pattern in self.good_values():
            with self.subTest(case=case):
                r = ipp(self.server, self.printer, "Validate-Job",
                        [("document-format", "mimeMediaType", "image/pwg-raster")],
                        groups=[("job", [(attr, syntax, value)])])
                self.assertEqual(r.status, "successful-ok", r.text("status-message"))
                job, stream = self.print_job(self.printer, "image/pwg-raster",
                                             [(attr, syntax, value)])
                self.assert_printed(job, stream)
                self.assert_has(stream, pattern)
                expect = [value.encode()] if isinstance(value, str) else [value]
                for way in ("ipp", "web"):
                    taken, answer = self.set_default(way, self.printer, attr, value)
                    self.assertTrue(taken, "%s: %s" % (way, answer))
                    attrs = printer_attributes(self.server, self.printer)
                    self.assertEqual(attrs.get(attr + "-default"), expect, way)


TRACK_COMMANDS = [b"\x1bDm;2;4242424242\r", b"\x1bDm;1;JOHN SMITH\r"]


class TrackDataFromEveryClient(OptionsTestCase):
    def wait_all_ended(self, printer, timeout=120):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            r = ipp(self.server, printer, "Get-Jobs",
                    [("which-jobs", "keyword", "all"),
                     ("requested-attributes", "keyword",
                      ["job-id", "job-state", "job-state-message"])])
            jobs = r.all_of(GROUP_TAGS["job"])
            if jobs and all(j.get("job-state", [0])[0] >= 7 for j in jobs):
                return jobs
            time.sleep(0.2)
        self.fail("the jobs of %s have not ended within %d s" % (printer, timeout))

    def stream_of(self, printer):
        out = os.path.join(self.out_dir, printer)
        data = b""
        for name in sorted(os.listdir(out)):
            with open(os.path.join(out, name), "rb") as f:
                data += f.read()
        return data

    def test_the_apps_own_submit(self):
        printer = self.new_printer("tovira-marlin")
        path, _ = self.documents()["image/pwg-raster"]
        self.server.cli("submit", "-d", printer, "-o", "tovira-track2-data=4242424242",
                        "-o", 'tovira-track1-data="JOHN SMITH"', path)
        jobs = self.wait_all_ended(printer)
        self.assertEqual(len(jobs), 1)
        self.assertEqual(jobs[0]["job-state"], [9], message_of(jobs[0]))
        stream = self.stream_of(printer)
        for command in TRACK_COMMANDS:
            self.assertIn(command, stream)

    def lp(self, *options):
        """Prints the sample PDF with lp and the options through a CUPS
        driverless queue of the app's printer; returns the app's job and the
        printer stream (skips when CUPS's own filters fail before the app)."""
        printer = self.new_printer("tovira-marlin")
        cups = test_cups.CupsDaemon()
        self.addCleanup(cups.stop)
        cups.start()
        r = cups.client("/usr/sbin/lpadmin", "-p", "opts", "-E", "-v", self.server.uri(printer),
                        "-m", "everywhere", timeout=test_cups.TIMEOUT)
        self.assertEqual(r.returncode, 0, "lpadmin -m everywhere: " + r.stdout + r.stderr)
        cups.wait_for_ppd("opts", test_cups.TIMEOUT)
        args = ["/usr/bin/lp", "-d", "opts"]
        for o in options:
            args += ["-o", o]
        r = cups.client(*(args + [os.path.join(tovapp.SAMPLES, "sample-card.pdf")]))
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        cups_job = int(r.stdout.split("request id is opts-")[1].split()[0])
        deadline = time.monotonic() + test_cups.TIMEOUT
        jobs = []
        while time.monotonic() < deadline:
            r = ipp(self.server, printer, "Get-Jobs",
                    [("which-jobs", "keyword", "all"),
                     ("requested-attributes", "keyword",
                      ["job-id", "job-state", "job-state-message"])])
            jobs = r.all_of(GROUP_TAGS["job"])
            if any(j.get("job-state", [0])[0] >= 7 for j in jobs):
                break
            state = cups.job_state("opts", cups_job)
            if state.get("job-state") in ("aborted", "canceled", "completed") and not jobs:
                reason = next((line for line in cups.error_log().splitlines()
                               if "[Job %d]" % cups_job in line
                               and any(s in line for s in test_cups.CUPS_SIDE)), None)
                if reason:
                    self.skipTest("CUPS's own filter chain failed before the job reached "
                                  "the app: " + reason)
                self.fail("the CUPS job ended (%s) and nothing reached the app\n%s"
                          % (state, cups.diagnostics()))
            time.sleep(0.5)
        self.assertTrue(jobs, "no job reached the app\n" + cups.diagnostics())
        self.assertEqual(jobs[-1].get("job-state"), [9], message_of(jobs[-1]))
        return jobs[-1], self.stream_of(printer)

    def test_lp_through_a_cups_driverless_queue_prints(self):
        job, stream = self.lp("tovira-track2-data=4242424242", "tovira-ribbon=ko")
        self.assertEqual({s.split("-")[0] for s in self.preview(stream)}, {"card1", "card2"})

    # CUPS 2.4's IPP backend sends a driverless queue's job only the
    # attributes of the PPD that CUPS made from the printer's attributes, and
    # that PPD has none of the vendor attributes: lp's -o tovira-... options
    # never leave CUPS (its log shows the Create-Job without them), whatever
    # job-creation-attributes-supported names.
    @unittest.expectedFailure
    def test_lp_options_through_a_cups_driverless_queue_reach_the_printer(self):
        job, stream = self.lp("tovira-track2-data=4242424242", "tovira-ribbon=ko")
        self.assert_has(stream, re.escape(TRACK_COMMANDS[0]))
        self.assert_has(stream, rb"\x1bPr;ko\r")


def cut_utf8(text, octets):
    """The longest start of the text of at most so many octets that ends
    between two characters."""
    data = text.encode("utf-8")[:octets]
    return data.decode("utf-8", "ignore").encode("utf-8")


class LongNames(OptionsTestCase):
    # (case, attribute, value)
    NAMES = [
        ("10 kB job-name", "job-name", "J" * 10240),
        ("10 kB document-name", "document-name", "D" * 10240),
        ("300-octet job-name ending in a two-octet character", "job-name",
         "a" * 254 + "\u00e9" * 23),
        ("300-octet document-name ending in a three-octet character", "document-name",
         "d" * 254 + "\u20ac" * 15 + "e"),
    ]

    def submit(self, printer, op, names, fmt="image/pwg-raster"):
        path, _ = self.documents()[fmt]
        with open(path, "rb") as f:
            data = f.read()
        fmt = ("document-format", "mimeMediaType", fmt)
        if op == "Print-Job":
            r = ipp(self.server, printer, "Print-Job",
                    [("job-name", "name", names["job-name"]),
                     ("document-name", "name", names["document-name"]), fmt], document=data)
            self.assertEqual(r.status, "successful-ok", r.text("status-message"))
            return r.first("job-id")
        r = ipp(self.server, printer, "Create-Job", [("job-name", "name", names["job-name"])])
        self.assertEqual(r.status, "successful-ok", r.text("status-message"))
        job_id = r.first("job-id")
        r = ipp(self.server, printer, "Send-Document",
                [("job-id", "integer", job_id), ("last-document", "boolean", True),
                 ("document-name", "name", names["document-name"]), fmt], document=data)
        self.assertEqual(r.status, "successful-ok", r.text("status-message"))
        return job_id

    # A file:// device names its file after the job with ".prn" added: on such
    # a printer names are cut to 240 octets, within a file name's 255 bytes
    # (elsewhere to IPP's 255).
    FILE_DEVICE_NAME = 240

    def test_long_names_are_cut_and_the_printer_goes_on(self):
        """Every case on a printer of its own, a file:// directory device
        (which names its file after the job), all at once."""
        cases = []
        for op in ("Print-Job", "Create-Job"):
            for case, attr, value in self.NAMES:
                printer = self.new_printer("tovira-marlin")
                names = {"job-name": "short", "document-name": "short"}
                names[attr] = value
                # A picture: PAPPL reads the whole document before it prints.
                job_id = self.submit(printer, op, names, fmt="image/png")
                reported = job_of(self.server, printer, job_id).get("job-name", [b""])[0]
                cases.append((op, case, attr, value, printer, job_id, reported))
        # One such job takes well under a second.
        deadline = time.monotonic() + 15
        ended = {}
        while time.monotonic() < deadline and len(ended) < len(cases):
            for c in cases:
                job = job_of(self.server, c[4], c[5])
                if job.get("job-state", [0])[0] >= 7:
                    ended[c[4]] = job
            time.sleep(0.2)
        stalled = False
        for op, case, attr, value, printer, job_id, reported in cases:
            with self.subTest(op=op, case=case):
                self.assertLessEqual(len(reported), 255)
                reported.decode("utf-8")  # valid UTF-8, or this raises
                self.assertEqual(reported, cut_utf8(value, self.FILE_DEVICE_NAME)
                                 if attr == "job-name" else b"short")
                if printer not in ended:
                    stalled = True
                    job = job_of(self.server, printer, job_id)
                    self.fail("the job is still %s (%s) after 15 s; the log says: %s" % (
                        job.get("job-state"), message_of(job),
                        [line[:200] for line in self.server.log().splitlines()
                         if "[Device] Unable to create" in line
                         and "/%s/" % printer in line][:1]))
                self.assertEqual(ended[printer].get("job-state"), [9], message_of(ended[printer]))
                self.assertEqual(printer_attributes(self.server, printer).get("printer-state"),
                                 [3], "the printer is not idle after the job")
                job, stream = self.print_job(printer, "image/pwg-raster", name="next")
                self.assert_printed(job, stream)
        if stalled:
            # PAPPL retries a device it cannot open for ever, canceled job
            # or not, and does not end while it does: the server is killed.
            self.server._kill()
            self.server.stopped = True
