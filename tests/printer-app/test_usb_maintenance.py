"""USB end to end: tovira-printer-app against a TOVIRA printer emulated on the
USB bus by umockdev (the emulated printer of the USB link tests, run by
tovapp-usb-host around the server).  The printer is set up by the app's
auto-add callback, prints a job, and every maintenance page's exchange is
checked byte for byte on the wire.

The expected command bytes are read from the one header of command literals,
so that this test holds no literal of its own.
"""

import ast
import html
import http.cookiejar
import os
import re
import select
import signal
import socket
import ssl
import subprocess
import tempfile
import time
import unittest
import urllib.error
import urllib.parse
import urllib.request
import uuid

import tovapp

HOST = os.environ.get("TOVAPP_USB_HOST", "")
WRAPPER = os.environ.get("TOVAPP_UMOCKDEV_WRAPPER", "")
SOURCE = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))

# The answers of the emulated printer (tests/printer-app/TovAppWebUsbHost.cpp).
ANSWERS = {
    "type": "Marlin MX-2", "serial": "TV0012345", "key": "K7", "firmware": "F 2.17",
    "track1": "%B4111111111111111^DOE/JOHN^2512?", "track2": ";4111111111111111=2512?",
    "track3": ";0123456789?",
}


def skip_reason():
    """Why these tests cannot run here, or None."""
    if not HOST or not os.path.exists(HOST):
        return "tovapp-usb-host was not built (umockdev-1.0 or umockdev-wrapper missing)"
    if not WRAPPER or not os.path.exists(WRAPPER):
        return "umockdev-wrapper is not installed (Debian package umockdev)"
    return None


def literals():
    """The command literals (name -> bytes) of the protocol header."""
    for rel in ("protocol/TovCommands.h", "filter/TovCommands.h"):
        path = os.path.join(SOURCE, rel)
        if os.path.exists(path):
            break
    else:
        raise AssertionError("no TovCommands.h under %s" % SOURCE)
    with open(path, "r") as f:
        text = f.read()
    found = {}
    for name, body in re.findall(r'constexpr char (k\w+)\[\] =\s*((?:"(?:[^"\\]|\\.)*"\s*)+);',
                                 text):
        parts = re.findall(r'"((?:[^"\\]|\\.)*)"', body)
        value = b""
        for part in parts:
            value += ast.literal_eval('b"' + part + '"')
        found[name] = value
    return found


CMD = literals()


def firmware_frame(data):
    """The download frame of a file, from the header's two formats."""
    head = CMD["kFirmwareHeader"].decode("latin-1").replace("%.6ld", "%.6d")
    check = 0
    for b in data:
        check ^= b
    tail = CMD["kFirmwareTrailer"].decode("latin-1")
    return (head % len(data)).encode("latin-1") + data + (tail % check).encode("latin-1")


def track_write(n, text):
    fmt = CMD["kUsbWriteTrack%d" % n]
    return fmt.replace(b"%s", text.encode("ascii"))


class EmulatedUsbServer(tovapp.AppServer):
    """The server run by tovapp-usb-host under umockdev-wrapper, with one
    emulated printer on the bus."""

    def __init__(self, **kwargs):
        super().__init__(**kwargs)
        self.bed = None
        self.env["ASAN_OPTIONS"] = (self.env.get("ASAN_OPTIONS", "") +
                                    ":verify_asan_link_order=0").lstrip(":")

    def start(self):
        for attempt in range(5):
            self.port = tovapp.free_port()
            args = [WRAPPER, HOST, "--argv0", self.name, "--", tovapp.APP, "server",
                    "-o", "server-port=%d" % self.port,
                    "-o", "listen-hostname=localhost",
                    "-o", "spool-directory=%s" % self.spool,
                    "-o", "log-file=%s" % self.log_path,
                    "-o", "log-level=%s" % self.log_level,
                    "-o", "state-file=%s" % self.state]
            for opt in self.extra_options:
                args += ["-o", opt]
            err = open(self.stdout_path, "ab")
            self.proc = subprocess.Popen(args, env=self.env, stdin=subprocess.PIPE,
                                         stdout=subprocess.PIPE, stderr=err, cwd=self.dir)
            err.close()
            line = self._line(60)
            if not line.startswith("started "):
                self._kill()
                raise tovapp.AppError("tovapp-usb-host did not start: %r\n%s"
                                      % (line, self.diagnostics()))
            parts = line.split(" ", 2)
            self.server_pid = int(parts[1])
            self.bed = parts[2] if len(parts) > 2 else ""
            deadline = time.monotonic() + self.START_TIMEOUT
            while time.monotonic() < deadline:
                if self.proc.poll() is not None:
                    break
                if self._accepts():
                    return self.ready()
                time.sleep(0.2)
            if self.proc.poll() is None:
                self._kill()
                raise tovapp.AppError("the server did not listen on port %d\n%s"
                                      % (self.port, self.diagnostics()))
            if "Unable to" not in self.log() + self.stdout():
                break
        raise tovapp.AppError("the server ended while starting (status %s)\n%s"
                              % (self.proc.returncode, self.diagnostics()))

    def _kill(self):
        # the server first: killing the host alone would leave it running
        pid = getattr(self, "server_pid", None)
        if pid and self.proc and self.proc.poll() is None:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        super()._kill()

    def _line(self, timeout):
        """One reply line of the host."""
        ready, _, _ = select.select([self.proc.stdout], [], [], timeout)
        if not ready:
            raise tovapp.AppError("tovapp-usb-host did not reply within %d s\n%s"
                                  % (timeout, self.diagnostics()))
        return self.proc.stdout.readline().decode("utf-8", "replace").strip()

    def host(self, request, timeout=60):
        self.check_alive()
        self.proc.stdin.write((request + "\n").encode("utf-8"))
        self.proc.stdin.flush()
        reply = self._line(timeout)
        if not reply.startswith("ok"):
            raise tovapp.AppError("tovapp-usb-host: %s -> %s" % (request, reply))
        return reply

    def wire(self):
        """Every byte the emulated printer has received."""
        path = os.path.join(self.dir, "wire-%s.bin" % uuid.uuid4().hex)
        self.host("sync " + path)
        with open(path, "rb") as f:
            data = f.read()
        os.unlink(path)
        return data

    def set_answer(self, name, value):
        self.host("answer %s %s" % (name, value.hex()) if value else "answer " + name)

    def bed_env(self):
        env = dict(self.env)
        env["LD_PRELOAD"] = "libumockdev-preload.so.0"
        env["UMOCKDEV_DIR"] = self.bed
        return env

    def autoadd(self):
        """The app's auto-add sub-command, seeing the emulated bus."""
        self.check_alive()
        r = subprocess.run([self.name, "autoadd"], executable=tovapp.APP, env=self.bed_env(),
                           capture_output=True, text=True, timeout=120, cwd=self.dir)
        self.check_alive()
        return r

    def cleanup(self):
        try:
            super().cleanup()
        finally:
            if self.proc is not None:
                for pipe in (self.proc.stdin, self.proc.stdout):
                    try:
                        if pipe:
                            pipe.close()
                    except OSError:
                        pass

    def stop(self):
        if self.proc is not None and self.proc.stdin and not self.proc.stdin.closed:
            try:
                self.proc.stdin.close()  # the host then stops the server with SIGTERM
            except OSError:
                pass
        super().stop()


class WebSession:
    """A web client of the maintenance pages: cookies, each form's session key,
    and the access password's login unless told not to log in."""

    def __init__(self, server, login=True):
        self.server = server
        self.base = "http://localhost:%d" % server.port
        # The server's certificate is its own, made by PAPPL (it sends a
        # client with an authentication service over to https).
        tls = ssl.create_default_context()
        tls.check_hostname = False
        tls.verify_mode = ssl.CERT_NONE
        self.opener = urllib.request.build_opener(
            urllib.request.HTTPCookieProcessor(http.cookiejar.CookieJar()),
            urllib.request.HTTPSHandler(context=tls))
        # A server with an authentication service asks for HTTP Basic instead.
        if (login and server.access_password and
                not any(o.startswith("auth-service=") for o in server.extra_options)):
            self.login(server.access_password)

    def login(self, password):
        """PAPPL's login form: the password and the session key; its cookie is
        marked secure, which Python's cookie jar keeps from http:// requests,
        so it is sent by hand."""
        key = self.session_key("/security")
        body = urllib.parse.urlencode({"session": key, "password": password}).encode()
        req = urllib.request.Request(self.base + "/security", data=body,
                                     headers={"Content-Type": "application/x-www-form-urlencoded"})
        with self.opener.open(req, timeout=120) as r:
            r.read()
            cookies = [c.split(";", 1)[0] for c in r.headers.get_all("Set-Cookie") or []
                       if c.startswith("auth=")]
        if not cookies:
            raise AssertionError("the access password was not taken: no auth cookie")
        self.opener.addheaders = [h for h in self.opener.addheaders if h[0] != "Cookie"]
        self.opener.addheaders.append(("Cookie", cookies[-1]))

    def get(self, path):
        with self.opener.open(self.base + path, timeout=120) as r:
            return r.status, r.read().decode("utf-8", "replace")

    def session_key(self, path):
        status, page = self.get(path)
        m = re.search(r'name="session" value="([^"]*)"', page)
        if not m:
            raise AssertionError("no session key in %s:\n%s" % (path, page))
        return m.group(1)

    def post(self, path, fields, files=None, with_key=True, timeout=180):
        fields = dict(fields)
        if with_key:
            fields["session"] = self.session_key(path)
        if files:
            boundary = uuid.uuid4().hex
            body = b""
            for k, v in fields.items():
                body += ("--%s\r\nContent-Disposition: form-data; name=\"%s\"\r\n\r\n%s\r\n"
                         % (boundary, k, v)).encode("latin-1")
            for k, (name, data) in files.items():
                body += ("--%s\r\nContent-Disposition: form-data; name=\"%s\"; filename=\"%s\""
                         "\r\nContent-Type: application/octet-stream\r\n\r\n"
                         % (boundary, k, name)).encode("latin-1") + data + b"\r\n"
            body += ("--%s--\r\n" % boundary).encode("latin-1")
            ctype = "multipart/form-data; boundary=" + boundary
        else:
            body = urllib.parse.urlencode(fields).encode("latin-1")
            ctype = "application/x-www-form-urlencoded"
        req = urllib.request.Request(self.base + path, data=body,
                                     headers={"Content-Type": ctype})
        with self.opener.open(req, timeout=timeout) as r:
            return r.status, r.read().decode("utf-8", "replace")


def text_of(page):
    """The visible text of a page, whitespace folded."""
    page = re.sub(r"(?s)<(script|style)[^>]*>.*?</\1>", " ", page)
    return " ".join(html.unescape(re.sub(r"<[^>]+>", " ", page)).split())


class UsbTestCase(unittest.TestCase):
    """A test with a server around an emulated USB printer, set up by autoadd."""

    def setUp(self):
        reason = skip_reason()
        if reason:
            self.skipTest(reason)
        self.server = EmulatedUsbServer(extra_options=self.server_options())
        self.addCleanup(self.server.cleanup)
        self.server.start()
        r = self.server.autoadd()
        self.assertEqual(r.returncode, 0, "autoadd failed: %s%s\n%s"
                         % (r.stdout, r.stderr, self.server.diagnostics()))
        self.printer = self.find_printer()
        self.web = WebSession(self.server)
        self.page_base = "/" + urllib.parse.quote(self.printer, safe="()")

    def server_options(self):
        return []

    def find_printer(self):
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            m = re.search(r"Printer '([^']+)' at resource path '/ipp/print/([^']+)'",
                          self.server.log())
            if m:
                return m.group(2)
            time.sleep(0.2)
        raise AssertionError("autoadd created no printer\n" + self.server.diagnostics())

    def tearDown(self):
        try:
            self.server.stop()
        finally:
            if tovapp._test_failed(self):
                print("\n" + self.server.diagnostics())

    def act(self, sub, fields, **kwargs):
        """POSTs a page's form; returns (the wire bytes it caused, the page's text)."""
        before = self.server.wire()
        status, page = self.web.post(self.page_base + "/" + sub, fields, **kwargs)
        self.assertEqual(status, 200)
        after = self.server.wire()
        self.assertTrue(after.startswith(before))
        self.server.check_alive()
        return after[len(before):], page


class UsbSetUpAndPrint(UsbTestCase):
    def test_autoadd_sets_up_the_model_on_the_usb_device(self):
        r = self.server.ipptool(self.printer, "-tv", "get-printer-attributes.test")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("TOVIRA Marlin Card Printer", r.stdout)
        self.assertIn("printer-device-id (textWithoutLanguage) = MFG:TOVIRA;MDL:Marlin;", r.stdout)
        status, page = self.web.get(self.page_base)
        for label, sub in (("Printer information", "tovira-info"), ("Eject card", "tovira-eject"),
                           ("Raw command", "tovira-command"),
                           ("Magnetic stripe", "tovira-stripe"),
                           ("Firmware download", "tovira-firmware")):
            self.assertIn('href="%s/%s"' % (self.page_base, sub), page.replace("%28", "(")
                          .replace("%29", ")"))
            self.assertIn(label, page)

    def test_print_job_goes_to_the_usb_printer_as_to_a_file_device(self):
        png = os.path.join(tovapp.SAMPLES, "sample-card.png")
        if not os.path.exists(png):
            self.skipTest("no samples/sample-card.png to print")
        out = os.path.join(self.server.dir, "file-out")
        os.makedirs(out)
        os.chmod(out, 0o777)
        self.server.cli("add", "-d", "filecard", "-m", "tovira-marlin", "-v", "file://" + out)
        before = self.server.wire()
        for printer in (self.printer, "filecard"):
            self.server.cli("submit", "-d", printer, png)
        # both jobs are done when the file is there and the USB stream has as many bytes
        deadline = time.monotonic() + 300
        expected, usb = b"", b""
        while time.monotonic() < deadline:
            self.server.check_alive()
            files = os.listdir(out)
            if files:
                with open(os.path.join(out, files[0]), "rb") as f:
                    expected = f.read()
                usb = self.server.wire()[len(before):]
                if expected and len(usb) == len(expected) and expected.endswith(b"\0" * 64):
                    time.sleep(1)
                    if len(self.server.wire()) - len(before) == len(usb):
                        break
            time.sleep(0.5)
        self.assertGreater(len(expected), 1000)
        self.assertEqual(len(usb), len(expected))
        self.assertTrue(usb == expected, "the USB stream differs from the file device's stream")


class UsbMaintenancePages(UsbTestCase):
    def test_printer_information(self):
        wire, page = self.act("tovira-info", {"action": "identify"})
        self.assertEqual(wire, CMD["kUsbOpenSession"] + CMD["kUsbReadType"] +
                         CMD["kUsbReadSerial"] + CMD["kUsbReadKey"] + CMD["kUsbReadFirmware"] +
                         CMD["kUsbCloseSession"])
        text = text_of(page)
        for key in ("type", "serial", "key", "firmware"):
            self.assertIn(ANSWERS[key], text)
        # attributes outside CUPS' list of known ones come only when asked for by name
        test = os.path.join(self.server.dir, "identity.test")
        with open(test, "w") as f:
            f.write("{\n OPERATION Get-Printer-Attributes\n GROUP operation-attributes-tag\n"
                    " ATTR charset attributes-charset utf-8\n"
                    " ATTR naturalLanguage attributes-natural-language en\n"
                    " ATTR uri printer-uri $uri\n"
                    " ATTR keyword requested-attributes printer-make-and-model,"
                    "printer-serial-number,tovira-firmware-version,"
                    "printer-firmware-string-version\n STATUS successful-ok\n}\n")
        r = self.server.ipptool(self.printer, "-tv", test)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("printer-make-and-model (textWithoutLanguage) = TOVIRA Marlin MX-2",
                      r.stdout)
        self.assertIn("printer-serial-number (textWithoutLanguage) = TV0012345", r.stdout)
        self.assertRegex(r.stdout, r"(printer-firmware-string-version|tovira-firmware-version) "
                                   r"\(textWithoutLanguage\) = F 2.17")
        # and the whole set stays valid
        r = self.server.ipptool(self.printer, "-t", "get-printer-attributes.test")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)

    def test_eject(self):
        wire, page = self.act("tovira-eject", {"action": "eject"})
        self.assertEqual(wire, CMD["kUsbOpenSession"] + CMD["kUsbEject"] +
                         CMD["kUsbCloseSession"])
        self.assertIn("The card was ejected.", text_of(page))

    def test_raw_command_answer_is_escaped(self):
        self.server.set_answer("raw", b"<b>bold</b>&\x01")
        wire, page = self.act("tovira-command", {"command": "Rfv"})
        self.assertEqual(wire, b"\x1bRfv\r")
        # PAPPL's escaper turns "<" and "&" into entities (">" is harmless in text)
        self.assertRegex(page, r"&lt;b(>|&gt;)bold&lt;/b(>|&gt;)&amp;\\x01Rfv")
        self.assertNotIn("<b>bold", page)

    def test_raw_command_with_control_byte_is_refused_unsent(self):
        wire, page = self.act("tovira-command", {"command": "Se\rSe"})
        self.assertEqual(wire, b"")
        self.assertIn("control byte 0x0D", text_of(page))

    def test_magnetic_read_of_tracks_1_and_3(self):
        wire, page = self.act("tovira-stripe", {"action": "read", "track1": "on",
                                                "track3": "on"})
        self.assertEqual(wire, CMD["kUsbOpenSession"] + CMD["kUsbMagRead"] +
                         CMD["kUsbReadTrack1"] + CMD["kUsbReadTrack3"] + CMD["kUsbCloseSession"])
        text = text_of(page)
        self.assertIn(ANSWERS["track1"], text)
        self.assertIn(ANSWERS["track3"], text)
        self.assertNotIn(ANSWERS["track2"], text)
        log = self.server.log()
        for key in ("track1", "track3"):
            self.assertNotIn(ANSWERS[key], log)
        self.assertIn("magnetic read", log)

    def test_magnetic_read_refused_by_the_printer_still_closes(self):
        self.server.set_answer("magread", b"ERR")
        wire, page = self.act("tovira-stripe", {"action": "read", "track2": "on"})
        self.assertEqual(wire, CMD["kUsbOpenSession"] + CMD["kUsbMagRead"] +
                         CMD["kUsbCloseSession"])
        self.assertIn("did not read the stripe", text_of(page))

    def test_magnetic_write_of_track_2(self):
        secret = "5555444433332222"
        wire, page = self.act("tovira-stripe", {"action": "write", "track2": "on",
                                                "text2": secret})
        self.assertEqual(wire, CMD["kUsbOpenSession"] + track_write(2, secret) +
                         CMD["kUsbMagWrite"] + CMD["kUsbCloseSession"])
        self.assertIn("The stripe was written.", text_of(page))
        self.assertNotIn(secret, page)
        self.assertNotIn(secret, self.server.log())

    def test_track_data_with_control_bytes_is_refused_unsent(self):
        wire, page = self.act("tovira-stripe", {"action": "write", "track1": "on",
                                                "text1": "ABC", "track2": "on",
                                                "text2": "12\x1b34"})
        self.assertEqual(wire, b"")
        self.assertIn("control byte 0x1B", text_of(page))
        self.assertIn("nothing was sent", text_of(page))

    def test_request_without_session_key_is_refused(self):
        wire, page = self.act("tovira-eject", {"action": "eject"}, with_key=False)
        self.assertEqual(wire, b"")
        self.assertIn("does not carry this page's session key", text_of(page))
        wire, page = self.act("tovira-eject", {"action": "eject", "session": "0" * 64},
                              with_key=False)
        self.assertEqual(wire, b"")
        self.assertIn("does not carry this page's session key", text_of(page))

    def test_firmware_download_sends_one_frame(self):
        data = bytes([0x1b, 0x0d, 0x3b, 0x00]) + os.urandom(3000)
        start = time.monotonic()
        wire, page = self.act("tovira-firmware", {}, files={"firmware": ("fw.bin", data)})
        self.assertEqual(wire, firmware_frame(data))
        self.assertIn("The firmware (3004 bytes) was sent", text_of(page))
        self.assertGreater(time.monotonic() - start, 15.0)  # the device is left alone meanwhile

    def test_firmware_field_naming_a_server_file_is_not_sent(self):
        # A file the server's user owns in the server's temp directory, where
        # uploads are kept: only the file uploaded with the request is sent.
        tmp = self.server.env.get("TMPDIR") or "/tmp"
        fd, own = tempfile.mkstemp(dir=tmp, prefix="tovapp-not-an-upload-")
        os.write(fd, b"\x1bthe server's own file\r")
        os.close(fd)
        self.addCleanup(os.unlink, own)
        for name, path in (("a system file", "/etc/passwd"), ("a file of the server's", own)):
            with self.subTest(case=name):
                wire, page = self.act("tovira-firmware", {"firmware": path})
                self.assertEqual(wire, b"")
                self.assertIn("cannot be read; nothing was sent", text_of(page))

    def test_raw_command_text_is_escaped_in_the_form(self):
        wire, page = self.act("tovira-command", {"command": 'R"><script>x</script>'})
        self.assertNotIn("<script>x", page)
        self.assertIn("&quot;&gt;&lt;script&gt;", page)

    def test_firmware_over_the_cap_is_refused_and_the_server_goes_on(self):
        for size in (1024 * 1024 + 1, 3 * 1024 * 1024):
            wire, page = self.act("tovira-firmware", {},
                                  files={"firmware": ("big.bin", b"\x55" * size)})
            self.assertEqual(wire, b"")
            self.assertIn("larger than the 1048576 bytes", text_of(page))
        wire, page = self.act("tovira-eject", {"action": "eject"})
        self.assertEqual(wire, CMD["kUsbOpenSession"] + CMD["kUsbEject"] +
                         CMD["kUsbCloseSession"])

    def test_refused_while_a_job_prints(self):
        png = os.path.join(tovapp.SAMPLES, "sample-card.png")
        if not os.path.exists(png):
            self.skipTest("no samples/sample-card.png to print")
        self.server.host("hold 1")  # the printer takes no data: the job stays printing
        try:
            before = self.server.wire()
            self.server.cli("submit", "-d", self.printer, png)
            deadline = time.monotonic() + 120
            while "Starting print job" not in self.server.log() and time.monotonic() < deadline:
                time.sleep(0.2)
            refused = False
            while not refused and time.monotonic() < deadline:
                status, page = self.web.post(self.page_base + "/tovira-eject",
                                             {"action": "eject"})
                refused = "printing a job" in text_of(page)
                if not refused:
                    time.sleep(0.5)
            self.assertTrue(refused, "the eject was not refused while the job prints:\n"
                            + text_of(page))
            self.assertIn("Nothing was sent", text_of(page))
        finally:
            self.server.host("hold 0")
        self.assertNotIn(CMD["kUsbEject"], self.server.wire()[len(before):])
        self.server.check_alive()

    def test_silent_printer_is_reported_without_hanging(self):
        # PAPPL's USB read waits 10 s for an answer; one exchange is enough to show it
        self.server.host("silent 1")
        start = time.monotonic()
        wire, page = self.act("tovira-command", {"command": "Rtp"})
        self.assertEqual(wire, b"\x1bRtp\r")
        text = text_of(page)
        self.assertIn("the printer did not answer", text)
        self.assertIn("\\x1BRtp\\x0D no answer came back", text)
        self.assertNotIn("The printer answered.", text)
        self.assertRegex(self.server.log(), r"Maintenance page: raw command by [^:]*: not done")
        self.assertLess(time.monotonic() - start, 120)
        self.server.host("silent 0")
        wire, page = self.act("tovira-eject", {"action": "eject"})
        self.assertIn("The card was ejected.", text_of(page))

    def test_eject_answered_otherwise_is_not_reported_as_done(self):
        self.server.set_answer("eject", b"E;07")
        wire, page = self.act("tovira-eject", {"action": "eject"})
        self.assertEqual(wire, CMD["kUsbOpenSession"] + CMD["kUsbEject"] +
                         CMD["kUsbCloseSession"])
        text = text_of(page)
        self.assertNotIn("The card was ejected.", text)
        self.assertIn("something other than OK", text)
        self.assertIn("Eject the card \\x1C\\x1E\\x1BSe\\x0D E;07", text)
        self.assertRegex(self.server.log(), r"Maintenance page: eject card by [^:]*: not done")

def outside_address():
    """An IPv4 address of this machine that is not a loopback one, or None."""
    try:
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.connect(("192.0.2.1", 9))  # no packet is sent; only the route is looked up
            address = s.getsockname()[0]
    except OSError:
        return None
    return None if address.startswith("127.") else address


class UsbRemoteClient(UsbTestCase):
    """A client on another address, on a server that listens on the network
    (which it does only with an authentication service): without logging in
    it may look but not act."""

    def setUp(self):
        self.address = outside_address()
        if self.address is None:
            self.skipTest("this machine has no IPv4 address besides loopback to connect from")
        super().setUp()

    def server_options(self):
        return ["listen-hostname=*", "auth-service=login"]

    def test_remote_client_cannot_act(self):
        web = WebSession(self.server, login=False)
        web.base = "http://%s:%d" % (self.address, self.server.port)
        try:
            status, page = web.get(self.page_base + "/tovira-eject")
        except urllib.error.HTTPError as e:
            status, page = e.code, ""
        except OSError as e:
            self.skipTest("the server cannot be reached on %s: %s" % (self.address, e))
        # Asked to authenticate, or shown the page without its form.
        self.assertTrue(status == 401 or 'value="eject"' not in page, (status, page[:2000]))
        before = self.server.wire()
        try:
            status, page = web.post(self.page_base + "/tovira-eject", {"action": "eject"},
                                    with_key=False)
        except urllib.error.HTTPError as e:
            status, page = e.code, ""
        self.assertNotIn("ejected", text_of(page))
        self.assertEqual(self.server.wire(), before)


if __name__ == "__main__":
    unittest.main()
