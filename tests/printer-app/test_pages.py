"""Every page that PAPPL and the app serve, asked for with GET and with POST
(an empty form, no session key) while avahi-daemon does not run: the server
answers each one and prints a job afterwards."""

import os
import re
import socket
import unittest

import rasters
import tovapp

# Pages that no page links to while nothing is set up, as PAPPL 1.3 and the
# app register them.
KNOWN = ["/", "/addprinter", "/network", "/security", "/tls-install", "/tls-new-crt",
         "/tls-new-csr", "/wifi", "/logs", "/logfile.txt"]
PRINTER_PAGES = ["", "/config", "/delete", "/jobs", "/media", "/printing", "/supplies",
                 "/cancelall", "/tovira-info", "/tovira-eject", "/tovira-command",
                 "/tovira-stripe", "/tovira-firmware", "/tovira-settings"]


def avahi_runs():
    """Whether an avahi-daemon process runs on this machine."""
    for entry in os.listdir("/proc"):
        try:
            with open("/proc/%s/comm" % entry) as f:
                if f.read().strip() == "avahi-daemon":
                    return True
        except OSError:
            continue
    return False


class EveryPageTest(tovapp.AppTestCase):
    def request(self, method, path):
        """(status, body) of one request on a connection of its own; the
        status line is read as it comes (PAPPL's framing of some answers is
        not what http.client expects)."""
        body = b"" if method == "GET" else b"x=1"
        head = ["%s %s HTTP/1.1" % (method, path), "Host: localhost:%d" % self.server.port,
                "Connection: close", "Content-Length: %d" % len(body)]
        if method == "POST":
            head.append("Content-Type: application/x-www-form-urlencoded")
        data = b""
        with socket.create_connection(("127.0.0.1", self.server.port), timeout=120) as s:
            s.sendall(("\r\n".join(head) + "\r\n\r\n").encode() + body)
            # Until the server closes, or a little after its answer has begun
            # (PAPPL keeps some connections open after an error answer).
            while True:
                try:
                    chunk = s.recv(65536)
                except socket.timeout:
                    break
                if not chunk:
                    break
                data += chunk
                s.settimeout(2)
        status_line = data.split(b"\r\n", 1)[0].decode("latin-1")
        m = re.match(r"HTTP/1\.[01] (\d{3})", status_line)
        return (int(m.group(1)) if m else 0), data.decode("utf-8", "replace")

    def test_every_page_answers_and_the_server_prints(self):
        if avahi_runs():
            self.skipTest("avahi-daemon runs here; the pages would not be asked without it")
        self.server.add_printer("card", "tovira-marlin", self.file_uri("card"))
        paths = set(KNOWN) | {"/card" + p for p in PRINTER_PAGES}
        # And every local link those pages show.
        for start in ("/", "/card/"):
            status, page = self.request("GET", start)
            self.assertEqual(status, 200, page[:500])
            for link in re.findall(r'href="(/[^"#?]*)', page):
                paths.add(link)
        answered = {}
        for path in sorted(paths):
            for method in ("GET", "POST"):
                with self.subTest(method=method, path=path):
                    status, _ = self.request(method, path)
                    self.assertTrue(100 <= status < 600, "no HTTP answer: %r" % status)
                    self.server.check_alive()
                    answered[(method, path)] = status
        self.assertIn(("GET", "/addprinter"), answered)
        # Nothing was changed by a form without its session key.
        r = self.server.cli("printers")
        self.assertIn("card", r.stdout)
        # And the server prints.
        doc = os.path.join(self.server.dir, "card.pwg")
        with open(doc, "wb") as f:
            f.write(rasters.write_pwg_raster([rasters.card_design(1016, 648, 3)], 1016, 648))
        job_id, r = tovapp.submit(self.server, "card", "print", doc, "image/pwg-raster")
        self.assertIsNotNone(job_id, r.stdout + r.stderr)
        self.assertEqual(tovapp.wait_job(self.server, "card", job_id).get("job-state"),
                         "completed")


if __name__ == "__main__":
    unittest.main()
