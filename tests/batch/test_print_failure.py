"""A printer that fails one card's job: the run stops (the other printer's
job in flight ends), exits 1, and the journal names the card; a run
without --reprint-failed leaves that card alone, one with it prints it
once.  With --keep-going the other printer prints the rest."""

import os
import unittest

import printrun
import tovapp

FAILING_ROW = 7


class FailureTest(printrun.PrintTestCase):
    def setUp(self):
        super().setUp()
        self.marker = os.path.join(self.taps, "fail-%d" % FAILING_ROW)
        open(self.marker, "w").close()

    def test_the_run_stops_and_the_card_is_printed_only_when_asked(self):
        inputs = printrun.write_inputs(self.work, 20)
        run = printrun.run(self.work, inputs, self.printers, self.journal)
        self.assertEqual(run.proc.returncode, 1, run.stderr())
        events = run.events()
        failed = [e for e in events if e["event"] == "failed"]
        self.assertEqual([(e["row"], e["state"]) for e in failed], [(FAILING_ROW, "aborted")])
        out = [e for e in events if e["event"] == "printer-out"]
        self.assertEqual([e["printer"] for e in out], [failed[0]["printer"]])
        self.assertIn("card %d" % FAILING_ROW, run.stderr())
        # The run stopped: after the failure at most the other printer's
        # card that was already on its way went out, and each job sent ended.
        at = events.index(failed[0])
        self.assertLessEqual(len([e for e in events[at:] if e["event"] == "submitted"]), 1)
        submitted = [e for e in events if e["event"] == "submitted"]
        self.assertEqual(len(submitted), len([e for e in events if e["event"] in ("done", "failed")]))
        self.assertLess(len(submitted), 20)
        lines = printrun.journal_lines(self.journal)
        self.assertIn("end row=%d printer=%s job=%d state=aborted"
                      % (FAILING_ROW, failed[0]["printer"], failed[0]["job"]), "\n".join(lines))
        self.assertEqual(events[-1]["failed"], 1)
        self.assertNotIn(printrun.number(FAILING_ROW), self.printed_once())

        # The printer works again; without --reprint-failed the card is left.
        os.unlink(self.marker)
        second = printrun.run(self.work, inputs, self.printers, self.journal)
        self.assertEqual(second.proc.returncode, 1, second.stderr())
        self.assertNotIn(FAILING_ROW, [e["row"] for e in second.events() if e["event"] == "submitted"])
        self.assertEqual(self.printed_once(), [printrun.number(r) for r in range(1, 21) if r != FAILING_ROW])
        self.assertIn("--reprint-failed", second.stderr())

        third = printrun.run(self.work, inputs, self.printers, self.journal, ["--reprint-failed"])
        self.assertEqual(third.proc.returncode, 0, third.stderr())
        self.assertEqual([e["row"] for e in third.events() if e["event"] == "submitted"], [FAILING_ROW])
        self.assertEqual(self.printed_once(), [printrun.number(r) for r in range(1, 21)])

    def test_keep_going_prints_the_rest_on_the_other_printer(self):
        inputs = printrun.write_inputs(self.work, 20)
        run = printrun.run(self.work, inputs, self.printers, self.journal, ["--keep-going"])
        self.assertEqual(run.proc.returncode, 1, run.stderr())
        self.assertEqual(self.printed_once(), [printrun.number(r) for r in range(1, 21) if r != FAILING_ROW])
        end = run.events()[-1]
        self.assertEqual((end["printed"], end["failed"], end["not_printed"]), (19, 1, 1))


if __name__ == "__main__":
    unittest.main()
