"""The maintenance pages in a real browser: headless Chromium driven by
chromedriver through Selenium, against tovira-printer-app with a TOVIRA
printer emulated on the USB bus (see test_usb_maintenance).  The test opens
the printer's page, ejects the card and reads the stripe, and checks the
pages' text and the bytes on the wire; a form without its session key and a
firmware file over the cap are refused, and the server goes on serving.  The
printing defaults page names the settings in words and links the page that
explains them.

TOVAPP_SCREENSHOT=PATH saves a picture of the magnetic stripe page there;
TOVAPP_SCREENSHOT_DEFAULTS and TOVAPP_SCREENSHOT_SETTINGS the printing defaults
page and the page that explains the settings.
"""

import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

import test_usb_maintenance as usb
import tovapp

CHROMIUM = os.environ.get("TOVAPP_CHROMIUM", "/usr/bin/chromium")
CHROMEDRIVER = os.environ.get("TOVAPP_CHROMEDRIVER", "/usr/bin/chromedriver")

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait
    from selenium.common.exceptions import WebDriverException
    SELENIUM_ERROR = None
except ImportError as e:  # reported as the reason of the skip
    SELENIUM_ERROR = str(e)


def browser_skip_reason():
    if SELENIUM_ERROR:
        return ("python3-selenium cannot be imported by %s (%s); run the test with "
                "Debian's /usr/bin/python3" % (sys.executable, SELENIUM_ERROR))
    if not os.path.exists(CHROMIUM):
        return "chromium was not found at %s (Debian package chromium)" % CHROMIUM
    if not os.path.exists(CHROMEDRIVER):
        return "chromedriver was not found at %s (Debian package chromium-driver)" % CHROMEDRIVER
    return usb.skip_reason()


class BrowserTest(usb.UsbTestCase):
    def setUp(self):
        reason = browser_skip_reason()
        if reason:
            sys.stderr.write("skipping the browser test: %s\n" % reason)
            self.skipTest(reason)
        super().setUp()
        self.profile = tempfile.mkdtemp(prefix="tovapp-chromium-")
        self.addCleanup(shutil.rmtree, self.profile, True)
        self.driver_log = os.path.join(self.server.dir, "chromedriver.log")
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for arg in ("--headless=new", "--disable-gpu", "--no-first-run",
                    "--disable-background-networking", "--disable-component-update",
                    "--disable-sync", "--window-size=1100,1000",
                    "--user-data-dir=" + self.profile):
            options.add_argument(arg)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")  # Chromium's sandbox refuses to run as root
        self.service = Service(executable_path=CHROMEDRIVER, port=tovapp.free_port(),
                               log_path=self.driver_log)
        self.browser = webdriver.Chrome(service=self.service, options=options)
        self.addCleanup(self.browser.quit)
        self.browser.set_page_load_timeout(180)
        self.base = "http://localhost:%d" % self.server.port
        self.login()

    def login(self):
        """The access password in PAPPL's login form, as an administrator gives it."""
        self.browser.get(self.base + "/security")
        field = self.browser.find_element(By.NAME, "password")
        field.send_keys(self.server.access_password)
        field.submit()
        try:
            WebDriverWait(self.browser, 60).until(
                lambda d: 'name="password"' not in d.page_source)
        except Exception:
            raise AssertionError("the login form did not take the access password:\n"
                                 + self.body())

    def tearDown(self):
        if usb.tovapp._test_failed(self) and hasattr(self, "browser"):
            try:
                print("\n---- page at failure (%s) ----\n%s" % (self.browser.current_url,
                                                              self.body()))
            except Exception as e:  # the browser may be gone
                print("(no page: %s)" % e)
            try:
                with open(self.driver_log, errors="replace") as f:
                    print("---- chromedriver log ----\n" + f.read()[-6000:])
            except OSError:
                pass
        super().tearDown()

    def body(self):
        # While a form's answer loads, the old page's body goes stale under the
        # driver: that is a page still on its way, not a failure.
        try:
            return self.browser.find_element(By.TAG_NAME, "body").text
        except WebDriverException:
            return ""

    def wait_text(self, text, timeout=120):
        try:
            WebDriverWait(self.browser, timeout).until(lambda d: text in self.body())
        except Exception:
            raise AssertionError("%r did not show within %d s; the page says:\n%s"
                                 % (text, timeout, self.body()))

    def open_printer_page(self):
        self.browser.get(self.base + self.page_base)
        self.wait_text("Printer information")

    def follow(self, label, title):
        self.open_printer_page()
        self.browser.find_element(By.LINK_TEXT, label).click()
        self.wait_text(title)

    def test_eject_and_magnetic_read_in_the_browser(self):
        self.open_printer_page()
        for label in ("Eject card", "Raw command", "Magnetic stripe", "Firmware download"):
            self.assertIn(label, self.body())

        self.follow("Eject card", "Ejects the card")
        before = self.server.wire()
        self.browser.find_element(By.ID, "tovira-eject").click()
        self.wait_text("The card was ejected.")
        self.assertEqual(self.server.wire()[len(before):],
                         usb.CMD["kUsbOpenSession"] + usb.CMD["kUsbEject"] +
                         usb.CMD["kUsbCloseSession"])

        self.follow("Magnetic stripe", "Reads the chosen tracks")
        self.browser.find_element(By.ID, "track1").click()
        self.browser.find_element(By.ID, "track2").click()
        before = self.server.wire()
        self.browser.find_element(By.ID, "tovira-read").click()
        self.wait_text("The stripe was read.")
        text = self.body()
        self.assertIn(usb.ANSWERS["track1"], text)
        self.assertIn(usb.ANSWERS["track2"], text)
        self.assertNotIn(usb.ANSWERS["track3"], text)
        self.assertEqual(self.server.wire()[len(before):],
                         usb.CMD["kUsbOpenSession"] + usb.CMD["kUsbMagRead"] +
                         usb.CMD["kUsbReadTrack1"] + usb.CMD["kUsbReadTrack2"] +
                         usb.CMD["kUsbCloseSession"])
        shot = os.environ.get("TOVAPP_SCREENSHOT") or os.path.join(self.server.dir, "stripe.png")
        self.assertTrue(self.browser.save_screenshot(shot), "no screenshot saved to " + shot)

    def test_printing_defaults_speak_in_words(self):
        self.follow("Printing Defaults", "Printing settings explained")
        text = self.body()
        for words in ("Ribbon:", "Card action:", "Front overlay:", "Coercivity:"):
            self.assertIn(words, text)
        self.assertNotIn("tovira-", text)
        select = self.browser.find_element(By.NAME, "tovira-ribbon")
        self.assertEqual(select.find_element(By.CSS_SELECTOR, "option:checked").text,
                         "YMCKO colour, black, overlay")
        shot = os.environ.get("TOVAPP_SCREENSHOT_DEFAULTS") or os.path.join(
            self.server.dir, "printing-defaults.png")
        self.assertTrue(self.browser.save_screenshot(shot), "no screenshot saved to " + shot)
        self.browser.find_element(By.LINK_TEXT, "Printing settings explained").click()
        self.wait_text("What it does")
        text = self.body()
        self.assertIn("The ribbon loaded in the printer.", text)
        self.assertIn("K scratch-off", text)
        shot = os.environ.get("TOVAPP_SCREENSHOT_SETTINGS") or os.path.join(
            self.server.dir, "printing-settings.png")
        self.assertTrue(self.browser.save_screenshot(shot), "no screenshot saved to " + shot)

    def test_form_without_session_key_is_refused(self):
        self.follow("Eject card", "Ejects the card")
        self.browser.execute_script(
            "document.querySelectorAll('input[name=session]').forEach(e => e.remove());")
        before = self.server.wire()
        self.browser.find_element(By.ID, "tovira-eject").click()
        self.wait_text("does not carry this page's session key")
        self.assertNotIn("The card was ejected.", self.body())
        self.assertEqual(self.server.wire(), before)

    def test_firmware_over_the_cap_is_refused_and_the_server_goes_on(self):
        big = os.path.join(self.server.dir, "too-big-firmware.bin")
        with open(big, "wb") as f:
            f.write(b"\xa5" * (1024 * 1024 + 4096))
        self.follow("Firmware download", "Sends a firmware file")
        before = self.server.wire()
        self.browser.find_element(By.ID, "firmware").send_keys(big)
        self.browser.find_element(By.ID, "tovira-download").click()
        self.wait_text("larger than the 1048576 bytes")
        self.assertIn("nothing was sent", self.body())
        self.assertEqual(self.server.wire(), before)
        self.server.check_alive()
        self.follow("Eject card", "Ejects the card")
        self.browser.find_element(By.ID, "tovira-eject").click()
        self.wait_text("The card was ejected.")


if __name__ == "__main__":
    unittest.main()
