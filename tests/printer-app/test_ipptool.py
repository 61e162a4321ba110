"""ipptool with the IPP test files Debian ships (ipp-everywhere.test and
ipp-2.0.test) against a printer of each driver.  The failures that remain
are listed in KNOWN with their reasons; any other failure fails the test,
and so does a server that dies."""

import os
import re
import subprocess
import unittest

import tovapp

TESTS_DIR = "/usr/share/cups/ipptool"

# Expectation texts that fail for a reason of the printer or of PAPPL 1.3.
KNOWN = {
    'orientation-requested-default WITH-VALUE "3,4,5,6"':
        "the default is 'none' (7): PAPPL then turns only landscape pictures onto the card, "
        "so portrait and landscape designs both print whole; any of 3 to 6 would make PAPPL "
        "force that orientation on every picture",
    "overrides-supported":
        "PAPPL 1.3 does not implement the overrides job attribute (page or document "
        "exceptions), so the printer does not claim it",
}


def failures(output):
    """(test name, first EXPECTED/GOT line) of every failed test in ipptool -t output."""
    result = []
    lines = output.splitlines()
    for i, line in enumerate(lines):
        if line.rstrip().endswith("[FAIL]"):
            detail = ""
            for follow in lines[i + 1:i + 12]:
                m = re.search(r"(EXPECTED|GOT|BAD|Unable|No|Missing)[: ].*", follow.strip())
                if m:
                    detail = follow.strip()
                    break
            result.append((line.strip()[:-6].strip(), detail))
    return result


class IpptoolTest(tovapp.AppTestCase):
    def run_suite(self, driver, test_file):
        printer = driver.replace("tovira-", "")
        if not os.path.exists(os.path.join(self.out_dir, printer)):
            self.server.add_printer(printer, driver, self.file_uri(printer))
        r = subprocess.run(["ipptool", "-V", "2.0", "-T", "60", "-t", "-f",
                            os.path.join(tovapp.SAMPLES, "sample-card.pdf"),
                            self.server.uri(printer), os.path.join(TESTS_DIR, test_file)],
                           capture_output=True, text=True, timeout=900, cwd=TESTS_DIR)
        self.server.check_alive()
        unexpected = []
        for name, detail in failures(r.stdout):
            reason = next((why for text, why in KNOWN.items() if text in detail), None)
            if reason is None:
                unexpected.append("%s: %s" % (name, detail))
        self.assertEqual(unexpected, [], "%s on %s:\n%s" % (test_file, driver, r.stdout[-20000:]))
        if r.returncode != 0:
            self.assertTrue(failures(r.stdout), "ipptool failed without a failed test:\n"
                            + r.stdout[-5000:] + r.stderr[-3000:])

    def test_ipp_everywhere(self):
        for driver in tovapp.DRIVERS:
            with self.subTest(driver=driver):
                self.run_suite(driver, "ipp-everywhere.test")

    def test_ipp_2_0(self):
        for driver in tovapp.DRIVERS:
            with self.subTest(driver=driver):
                self.run_suite(driver, "ipp-2.0.test")


if __name__ == "__main__":
    unittest.main()
