"""Smoke test: the server starts, knows the four drivers, adds a printer on
a file device, answers Get-Printer-Attributes for it and ends on SIGTERM."""

import subprocess
import unittest

import tovapp


class SmokeTest(tovapp.AppTestCase):
    def test_drivers_listed(self):
        r = self.server.cli("drivers")
        for driver in tovapp.DRIVERS:
            self.assertIn(driver, r.stdout)

    def test_add_printer_and_query_it(self):
        self.server.add_printer("card", "tovira-marlin", self.file_uri())
        r = self.server.ipptool("card", "-tv", "get-printer-attributes.test")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("printer-make-and-model (textWithoutLanguage) = TOVIRA Marlin Card Printer",
                      r.stdout)
        self.assertIn("om_cr80_54.87x86.03mm", r.stdout)
        status = self.server.cli("status")
        self.assertIn("Running", status.stdout)


if __name__ == "__main__":
    unittest.main()
