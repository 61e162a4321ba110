"""The web pages of tovira-printer-app tell the truth and speak in words.

A printer on a file:// device takes commands and never answers: every
maintenance page that needs an answer must say that none came, show what it
sent, and log no success.  The printing defaults page of each model must name
the vendor attributes and their values as the model's PPD does, never by
their IPP names or capitalised keywords, and the page "Printing settings
explained" must say what each one does.

The vendor attributes are read from printer-app/TovAppOptions.cpp and the
words from the built PPDs, so that a setting added without words, or words
that drift from the PPD, fail here.
"""

import html
import os
import re
import time
import unittest
import urllib.parse
import urllib.request

import test_usb_maintenance as usb
import tovapp

SOURCE = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))


def vendor_options():
    """(attribute, PPD keyword, integer?, built-in choices or None) of kTovVendorOptions."""
    with open(os.path.join(SOURCE, "printer-app", "TovAppOptions.cpp")) as f:
        text = f.read()
    table = text[text.index("kTovVendorOptions[] = {"):]
    table = table[:table.index("};")]
    rows = re.findall(r'\{"(tovira-[\w-]+)", "(\w+)", (true|false), "[^"]*", '
                      r'(nullptr|"[^"]*")\}', table)
    if len(rows) < 20:
        raise AssertionError("kTovVendorOptions was not read from TovAppOptions.cpp")
    return [(attr, keyword, integer == "true",
              None if builtin == "nullptr" else builtin.strip('"').split(","))
            for attr, keyword, integer, builtin in rows]


VENDOR = vendor_options()


def ppd_options(driver):
    """PPD keyword -> (option text, [(choice, choice text)]) of a model's PPD."""
    with open(os.path.join(tovapp.PPD_DIR, tovapp.PPDS[driver]), encoding="latin-1") as f:
        text = f.read()
    options = {}
    for keyword, label in re.findall(r"^\*OpenUI \*(\w+)/([^:]*):", text, re.M):
        choices = re.findall(r"^\*%s ([^/\s:]+)/([^:]*):" % keyword, text, re.M)
        options[keyword] = (label, choices)
    return options


def rows_of(page):
    """The printing defaults form: attribute name -> (label, its cell's HTML)."""
    rows = {}
    for label, cell in re.findall(r"<tr><th>([^<]*):</th><td>(.*?)</td></tr>", page, re.S):
        m = re.search(r'name="([^"]+)"', cell)
        if m:
            rows[m.group(1)] = (html.unescape(label), cell)
    return rows


def option_texts(cell):
    """value -> text of the options of a select."""
    return {v: html.unescape(t) for v, t in
            re.findall(r'<option value="([^"]*)"[^>]*>([^<]*)</option>', cell)}


class WebPagesTestCase(tovapp.AppTestCase):
    def setUp(self):
        super().setUp()
        self.web = usb.WebSession(self.server)

    def get(self, path, language=None):
        req = urllib.request.Request(self.web.base + path)
        if language:
            req.add_header("Accept-Language", language)
        with self.web.opener.open(req, timeout=120) as r:
            self.assertEqual(r.status, 200)
            return r.read().decode("utf-8", "replace")


class FileDeviceMaintenance(WebPagesTestCase):
    """A file:// printer: what is sent goes into a file and nothing ever answers."""

    def setUp(self):
        super().setUp()
        self.device_dir = os.path.join(self.out_dir, "device")
        self.server.add_printer("filecard", "tovira-marlin", self.file_uri("device"))

    def device_bytes(self):
        data = b""
        for name in sorted(os.listdir(self.device_dir)):
            with open(os.path.join(self.device_dir, name), "rb") as f:
                data += f.read()
        return data

    # page, form, name in the log, first command sent, texts of success
    CASES = [
        ("tovira-eject", {"action": "eject"}, "eject card", usb.CMD["kUsbOpenSession"],
         ["The card was ejected."]),
        ("tovira-info", {"action": "identify"}, "printer information",
         usb.CMD["kUsbOpenSession"], ["The printer answered every command"]),
        ("tovira-command", {"command": "Rfv"}, "raw command", b"\x1bRfv\r",
         ["The printer answered."]),
        ("tovira-stripe", {"action": "read", "track1": "on"}, "magnetic read",
         usb.CMD["kUsbOpenSession"], ["The stripe was read.", "The printer read the stripe"]),
        ("tovira-stripe", {"action": "write", "track2": "on", "text2": "4242"}, "magnetic write",
         usb.CMD["kUsbOpenSession"], ["The stripe was written.", "nothing was written"]),
    ]

    def test_pages_that_need_an_answer_say_that_none_came(self):
        for sub, fields, what, first, successes in self.CASES:
            with self.subTest(page=sub, action=fields.get("action", "")):
                status, page = self.web.post("/filecard/" + sub, fields)
                self.assertEqual(status, 200)
                text = usb.text_of(page)
                for success in successes:
                    self.assertNotIn(success, text)
                self.assertIn("the printer did not answer", text)
                # the command sent, control bytes made visible, and what came back
                shown = "".join(chr(b) if 0x20 <= b < 0x7f else "\\x%02X" % b for b in first)
                self.assertIn(shown + " no answer came back", text)
                self.assertIn('class="tovira-error"', page)
                self.assertNotIn('class="tovira-done"', page)
                # the command did reach the device, alone: nothing followed the silence
                self.assertEqual(self.device_bytes(), first)
                log = self.server.log()
                self.assertRegex(log, r"Maintenance page: %s by [^:]*: not done: " % what)
                self.assertNotRegex(log, r"Maintenance page: %s by [^:]*: done" % what)
        self.assertNotIn("4242", self.server.log())

    def test_printer_information_without_answers_leaves_the_attributes_alone(self):
        self.web.post("/filecard/tovira-info", {"action": "identify"})
        r = self.server.ipptool("filecard", "-tv", "get-printer-attributes.test")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("printer-make-and-model (textWithoutLanguage) = TOVIRA Marlin Card Printer",
                      r.stdout)

    def test_firmware_goes_to_the_device_and_no_answer_is_claimed(self):
        data = b"FW\x00\x0d;" + bytes(range(256))
        start = time.monotonic()
        status, page = self.web.post("/filecard/tovira-firmware", {},
                                     files={"firmware": ("fw.bin", data)})
        text = usb.text_of(page)
        self.assertIn("The firmware (%d bytes) was sent in one download frame" % len(data), text)
        self.assertIn("The printer does not answer a download", text)
        self.assertNotIn("has taken it in", text)
        self.assertEqual(self.device_bytes(), usb.firmware_frame(data))
        self.assertGreater(time.monotonic() - start, 15.0)


class PrintingSettingsInWords(WebPagesTestCase):
    """One printer of each model; their printing defaults and explanation pages."""

    def setUp(self):
        super().setUp()
        for driver in tovapp.DRIVERS:
            self.server.add_printer(self.name_of(driver), driver, self.file_uri(driver))

    @staticmethod
    def name_of(driver):
        return driver.replace("tovira-", "card-")

    def check_printing_page(self, driver, page):
        ppd = ppd_options(driver)
        rows = rows_of(page)
        # no label is an attribute name, wherever it comes from
        self.assertEqual(re.findall(r"<th>tovira-[^<]*", page), [],
                         "labels shown by attribute name")
        for attr, keyword, integer, builtin in VENDOR:
            self.assertIn(attr, rows, "%s is not on the printing defaults page" % attr)
            label, cell = rows[attr]
            if keyword in ppd:
                self.assertEqual(label, ppd[keyword][0], attr)
            else:
                self.assertNotIn(attr, label)
                self.assertGreater(len(label), 3, attr)
            if integer:
                continue
            texts = option_texts(cell)
            if keyword in ppd:
                expected = {c.lower(): t for c, t in ppd[keyword][1]}
            else:
                expected = {v: None for v in builtin}
            self.assertEqual(set(texts), set(expected), attr)
            for value, text in texts.items():
                if expected[value] is not None:
                    self.assertEqual(text, expected[value], "%s=%s" % (attr, value))
                else:
                    self.assertNotIn(text, (value, value.capitalize()),
                                     "%s=%s shown as its keyword" % (attr, value))

    def test_printing_defaults_name_every_setting_and_value_as_the_ppd_does(self):
        for driver in tovapp.DRIVERS:
            with self.subTest(driver=driver):
                page = self.get("/%s/printing" % self.name_of(driver))
                self.check_printing_page(driver, page)
                self.assertIn('<a href="/%s/tovira-settings">Printing settings explained</a>'
                              % self.name_of(driver), page)

    def test_other_languages_of_pappl_get_the_words_too(self):
        for language in ("en-US,en;q=0.9", "fr-FR,fr;q=0.8", "de"):
            with self.subTest(language=language):
                page = self.get("/card-heron/printing", language)
                self.check_printing_page("tovira-heron", page)

    def test_settings_page_says_what_every_setting_does(self):
        for driver in tovapp.DRIVERS:
            with self.subTest(driver=driver):
                name = self.name_of(driver)
                self.assertIn('href="/%s/tovira-settings"' % name, self.get("/" + name))
                page = self.get("/%s/tovira-settings" % name)
                ppd = ppd_options(driver)
                rows = {attr: (html.unescape(title), desc, values) for title, attr, desc, values in
                        re.findall(r"<tr><th[^>]*>([^<]*)<br><code>([^<]*)</code></th><td>(.*?)</td>"
                                   r"<td>(.*?)</td></tr>", page, re.S)}
                self.assertEqual(set(rows), {v[0] for v in VENDOR})
                for attr, keyword, integer, builtin in VENDOR:
                    title, desc, cell = rows[attr]
                    values = usb.text_of(cell)
                    self.assertGreater(len(usb.text_of(desc)), 30, "%s: no description" % attr)
                    if keyword in ppd:
                        self.assertEqual(title, ppd[keyword][0])
                        numbers = [int(c) for c, _ in ppd[keyword][1] if c.isdigit()]
                    else:
                        self.assertNotIn("tovira", title)
                        numbers = []
                    if integer:
                        self.assertIn("From %d to %d" % (min(numbers), max(numbers)), values)
                    elif keyword in ppd:
                        for choice, text in ppd[keyword][1]:
                            self.assertIn(text, values, "%s=%s" % (attr, choice))
                    else:
                        self.assertEqual(cell.count("<li>"), len(builtin), attr)
                        for value in builtin:
                            self.assertNotIn(value, values, "%s=%s shown as its keyword"
                                             % (attr, value))
                self.assertIn("Print Quality", usb.text_of(page))

    def test_settings_page_marks_the_default_chosen_on_the_printing_page(self):
        page = self.get("/card-osprey/tovira-settings")
        self.assertIn("<b>YMCKO colour, black, overlay</b> (default)", page)
        status, page = self.web.post("/card-osprey/printing", {"tovira-ribbon": "kgo"})
        self.assertIn("K gold", page)
        page = self.get("/card-osprey/tovira-settings")
        self.assertIn("<b>K gold</b> (default)", page)
        self.assertNotIn("<b>YMCKO colour, black, overlay</b> (default)", page)

    def test_ipp_clients_get_the_words_through_printer_strings_uri(self):
        test = os.path.join(self.server.dir, "strings.test")
        with open(test, "w") as f:
            f.write("{\n OPERATION Get-Printer-Attributes\n GROUP operation-attributes-tag\n"
                    " ATTR charset attributes-charset utf-8\n"
                    " ATTR naturalLanguage attributes-natural-language en\n"
                    " ATTR uri printer-uri $uri\n"
                    " ATTR keyword requested-attributes printer-strings-uri\n"
                    " STATUS successful-ok\n EXPECT printer-strings-uri\n}\n")
        r = self.server.ipptool("card-kestrel", "-tv", test)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        uri = re.search(r"printer-strings-uri \(uri\) = (\S+)", r.stdout).group(1)
        self.assertEqual(urllib.parse.urlparse(uri).hostname, "localhost")
        with urllib.request.urlopen(uri, timeout=60) as f:
            strings = f.read().decode("utf-8")
        ppd = ppd_options("tovira-kestrel")
        for attr, keyword, integer, builtin in VENDOR:
            if keyword in ppd:
                self.assertIn('"%s" = "%s";' % (attr, ppd[keyword][0]), strings)


if __name__ == "__main__":
    unittest.main()
