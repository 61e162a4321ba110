"""Runs of tovira-batch print killed with SIGKILL and run again with the
same journal: every card is printed exactly once.  A journal's open lines
(an intent without a job id, a job the printer no longer knows) are
settled with the printers before anything is printed."""

import getpass
import os
import signal
import time
import unittest

import printrun
import rasters
import tovapp


class ResumeTest(printrun.PrintTestCase):

    def assert_all_once(self, rows):
        self.assertEqual(self.printed_once(), [printrun.number(r) for r in range(1, rows + 1)])

    def finish(self, inputs, extra=()):
        run = printrun.run(self.work, inputs, self.printers, self.journal, extra)
        self.assertEqual(run.proc.returncode, 0, run.stderr())
        return run

    def test_killed_after_about_ten_cards(self):
        printrun.slow(self.taps, 1)
        inputs = printrun.write_inputs(self.work, 30)
        run = printrun.start(self.work, inputs, self.printers, self.journal)
        run.wait_for(lambda e: sum(1 for x in run.events() if x["event"] == "done") >= 10)
        printrun.kill(run.proc)
        printrun.slow(self.taps, 0)
        again = self.finish(inputs)
        plan = [e for e in again.events() if e["event"] == "plan"][0]
        self.assertGreaterEqual(plan["printed_before"], 10)
        self.assertEqual(again.events()[-1]["printed"], 30)
        self.assert_all_once(30)

    def test_killed_again_and_again(self):
        """SIGKILL at many moments of a card's way, then one run to the end."""
        inputs = printrun.write_inputs(self.work, 30)
        for delay in (0.15, 0.3, 0.05, 0.45, 0.2, 0.35, 0.1, 0.25):
            run = printrun.start(self.work, inputs, self.printers, self.journal)
            time.sleep(delay)
            if run.proc.poll() is None:
                printrun.kill(run.proc)
        self.finish(inputs)
        self.assert_all_once(30)

    def append(self, *lines):
        with open(self.journal, "a") as f:
            for line in lines:
                f.write("2027-01-01T00:00:00Z %s\n" % line)

    def test_open_lines_are_settled_with_the_printers(self):
        inputs = printrun.write_inputs(self.work, 6)
        one = self.printers[:1]
        # A first run stopped after its first card.
        printrun.slow(self.taps, 1)
        first = printrun.start(self.work, inputs, one, self.journal)
        first.wait_for(lambda e: e["event"] == "submitted")
        first.proc.send_signal(signal.SIGTERM)
        self.assertEqual(first.wait(), 1, first.stderr())
        printrun.slow(self.taps, 0)
        token = first.events()[0]["run"]
        self.assertEqual([e["row"] for e in first.events() if e["event"] == "done"], [1])

        # Row 2 as if killed before Create-Job answered: its job is on the
        # printer, the journal has its intent alone.
        doc = os.path.join(self.work, "card.pwg")
        with open(doc, "wb") as f:
            f.write(rasters.write_pwg_raster([rasters.card_design(1016, 648, 1)], 1016, 648))
        test = os.path.join(self.work, "card2.test")
        tovapp.named_job_test_file(test, "create", doc, "image/pwg-raster",
                                   "card 2 of run %s" % token, user=getpass.getuser())
        r = self.server.ipptool("one", "-tv", test)
        job2 = int(tovapp.parse_attrs(r.stdout)["job-id"])
        tovapp.wait_job(self.server, "one", job2)
        # Row 3: its intent, and no job ever made.  Row 4: a job the
        # printer no longer knows.
        uri = one[0]
        self.append("intent row=2 printer=%s" % uri, "intent row=3 printer=%s" % uri,
                    "intent row=4 printer=%s" % uri, "job row=4 printer=%s job=999" % uri)

        run = printrun.run(self.work, inputs, one, self.journal)
        self.assertEqual(run.proc.returncode, 1, run.stderr())
        resumed = {e["row"]: e for e in run.events() if e["event"] == "resumed"}
        self.assertEqual((resumed[2]["job"], resumed[2]["verdict"]), (job2, "done"))
        self.assertEqual(resumed[3]["verdict"], "print")
        self.assertEqual(resumed[4]["verdict"], "failed")
        self.assertEqual(sorted(e["row"] for e in run.events() if e["event"] == "done"), [3, 5, 6])
        journal = "\n".join(printrun.journal_lines(self.journal))
        self.assertIn("job row=2 printer=%s job=%d" % (uri, job2), journal)
        self.assertIn("end row=3 printer=%s job=- state=no-job" % uri, journal)
        self.assertIn("end row=4 printer=%s job=999 state=unknown" % uri, journal)

        # Row 4's card may have printed before the printer forgot it: only
        # --reprint-failed prints it again.
        again = printrun.run(self.work, inputs, one, self.journal, ["--reprint-failed"])
        self.assertEqual(again.proc.returncode, 0, again.stderr())
        self.assertEqual([e["row"] for e in again.events() if e["event"] == "done"], [4])
        self.assertEqual(self.printed_once(), [printrun.number(r) for r in (1, 3, 4, 5, 6)])


if __name__ == "__main__":
    unittest.main()
