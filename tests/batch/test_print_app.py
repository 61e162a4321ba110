"""tovira-batch print against the printer application: a run shared by
two printers prints every card once; a two-sided run; a bad row or a
journal of another table prints nothing; SIGTERM lets the job in flight
end; the journal and the events never hold track data."""

import getpass
import os
import signal
import stat
import time
import unittest

import printrun
import tovapp


class PrintAppTest(printrun.PrintTestCase):

    def assert_each_number_once(self, rows, first=printrun.FIRST_NUMBER):
        """Each card's stream has one track command; each number is on one card."""
        for name, data in printrun.streams(self.taps).items():
            self.assertEqual(len(printrun.TRACK_COMMAND.findall(data)), 1, name)
        self.assertEqual(self.printed_once(), [first + i for i in range(rows)])
        return self.numbers_printed()

    def assert_no_track_data(self, run, rows, first=printrun.FIRST_NUMBER):
        with open(self.journal) as f:
            journal = f.read()
        texts = [journal, run.stderr()] + [str(e) for e in run.events()]
        for i in range(rows):
            for text in texts:
                self.assertNotIn(str(first + i), text)

    def test_thirty_cards_over_two_printers(self):
        inputs = printrun.write_inputs(self.work, 30)
        run = printrun.run(self.work, inputs, self.printers, self.journal)
        self.assertEqual(run.proc.returncode, 0, run.stderr())
        seen = self.assert_each_number_once(30)
        # Both printers took part, each card its own job.
        self.assertEqual({name.split("-")[0] for names in seen.values() for name in names},
                         {"one", "two"})
        events = run.events()
        self.assertEqual(events[0]["event"], "start")
        self.assertEqual(events[0]["rows"], 30)
        self.assertEqual(sorted(e["row"] for e in events if e["event"] == "done"),
                         list(range(1, 31)))
        self.assertEqual(events[-1], {"event": "end", "rows": 30, "printed": 30, "failed": 0,
                                      "unknown": 0, "not_printed": 0, "status": 0})
        # Each printer had one job of the run at a time.
        busy = {}
        for e in events:
            if e["event"] == "submitted":
                self.assertNotIn(e["printer"], busy, "two jobs at once on %s" % e["printer"])
                busy[e["printer"]] = e["job"]
            elif e["event"] in ("done", "failed"):
                self.assertEqual(busy.pop(e["printer"]), e["job"])
        self.assertEqual(stat.S_IMODE(os.stat(self.journal).st_mode), 0o600)
        self.assert_no_track_data(run, 30)
        # Job names say which card of which run, nothing else.
        r = tovapp.simple_request(self.server, "one", "Get-Jobs", user=getpass.getuser(),
                                  operation_attrs=[("which-jobs", "keyword", "all"),
                                                   ("requested-attributes", "keyword", "job-name")])
        names = [l.split(" = ", 1)[1] for l in r.stdout.splitlines()
                 if l.strip().startswith("job-name (")]
        self.assertTrue(names, r.stdout)
        for name in names:
            self.assertRegex(name, r"^card \d+ of run [0-9a-f]{8}$")

        # The same run again prints nothing more.
        again = printrun.run(self.work, inputs, self.printers, self.journal)
        self.assertEqual(again.proc.returncode, 0, again.stderr())
        self.assertEqual([e for e in again.events() if e["event"] == "submitted"], [])
        self.assertEqual(len(printrun.streams(self.taps)), 30)

    def test_two_sided_cards(self):
        inputs = printrun.write_inputs(self.work, 3, back=True)
        run = printrun.run(self.work, inputs, self.printers, self.journal)
        self.assertEqual(run.proc.returncode, 0, run.stderr())
        self.assert_each_number_once(3)
        for data in printrun.streams(self.taps).values():
            self.assertIn(b"\x1bSv\r", data)  # the back's side

    def test_a_bad_row_prints_nothing(self):
        inputs = printrun.write_inputs(self.work, 5)
        data = inputs[inputs.index("--data") + 1]
        with open(data, "a") as f:
            f.write("12AB,Not a number\n")  # track 2 records digits only
        run = printrun.run(self.work, inputs, self.printers, self.journal)
        self.assertEqual(run.proc.returncode, 2, run.stderr())
        self.assertIn("row 6", run.stderr())
        self.assertIn("track 2", run.stderr())
        self.assertNotIn("12AB", run.stderr())
        self.assertEqual(printrun.streams(self.taps), {})
        self.assertEqual(tovapp.get_jobs(self.server, "one"), [])

    def test_options_that_would_print_otherwise_are_refused(self):
        inputs = printrun.write_inputs(self.work, 2)
        cases = [("copies", ["-o", "copies=2"], self.printers),
                 ("track data past the templates", ["-o", "tovira-track1-data=X"], self.printers),
                 ("a printer twice", [], self.printers + self.printers[:1])]
        for name, extra, printers in cases:
            with self.subTest(name):
                run = printrun.run(self.work, inputs, printers, self.journal, extra)
                self.assertEqual(run.proc.returncode, 64, run.stderr())
        self.assertEqual(printrun.streams(self.taps), {})
        self.assertFalse(os.path.exists(self.journal))

    def test_a_journal_of_another_table_is_refused(self):
        first = printrun.write_inputs(self.work, 2)
        run = printrun.run(self.work, first, self.printers[:1], self.journal)
        self.assertEqual(run.proc.returncode, 0, run.stderr())
        before = printrun.journal_lines(self.journal)
        other = printrun.write_inputs(self.work, 2, first=8000001)
        refused = printrun.run(self.work, other, self.printers[:1], self.journal)
        self.assertEqual(refused.proc.returncode, 2, refused.stderr())
        self.assertIn("of another run", refused.stderr())
        self.assertEqual(printrun.journal_lines(self.journal), before)
        self.assertEqual(len(printrun.streams(self.taps)), 2)

    def test_a_printer_that_does_not_answer_stops_the_run_first(self):
        inputs = printrun.write_inputs(self.work, 2)
        run = printrun.run(self.work, inputs, self.printers + ["ipp://127.0.0.1:1/ipp/print"],
                           self.journal)
        self.assertEqual(run.proc.returncode, 1, run.stderr())
        self.assertIn("ipp://127.0.0.1:1/ipp/print", run.stderr())
        self.assertEqual(printrun.streams(self.taps), {})
        self.assertFalse(os.path.exists(self.journal))

    def test_progress_on_a_terminal(self):
        """One line redrawn: cards printed of the total, a minute, time left."""
        import pty
        inputs = printrun.write_inputs(self.work, 12)
        master, slave = pty.openpty()
        args = [printrun.BATCH, "print"] + inputs + ["--journal", self.journal]
        for p in self.printers:
            args += ["--printer", p]
        proc = tovapp.subprocess.Popen(args, stdout=tovapp.subprocess.DEVNULL, stderr=slave,
                                       env=printrun.batch_env())
        os.close(slave)
        text = b""
        while True:
            try:
                chunk = os.read(master, 4096)
            except OSError:
                break
            if not chunk:
                break
            text += chunk
        os.close(master)
        self.assertEqual(proc.wait(timeout=300), 0, text)
        self.assertIn(b"\r\x1b[K", text)
        self.assertRegex(text, rb"12 of 12 cards printed, [0-9.]+ a minute, 0:00 left")

    def test_a_second_sigterm_leaves_the_job_to_the_next_run(self):
        printrun.slow(self.taps, 6)
        inputs = printrun.write_inputs(self.work, 4)
        run = printrun.start(self.work, inputs, self.printers[:1], self.journal)
        sent = run.wait_for(lambda e: e["event"] == "submitted")
        run.proc.send_signal(signal.SIGTERM)
        time.sleep(0.5)
        left = time.monotonic()
        run.proc.send_signal(signal.SIGTERM)
        self.assertEqual(run.wait(), 1, run.stderr())
        self.assertLess(time.monotonic() - left, 4, "it waited for the job")
        self.assertNotIn(" end row=%d " % sent["row"], "\n".join(
            printrun.journal_lines(self.journal)))
        # The next run asks the printer and prints every card once.
        printrun.slow(self.taps, 0)
        again = printrun.run(self.work, inputs, self.printers[:1], self.journal)
        self.assertEqual(again.proc.returncode, 0, again.stderr())
        resumed = [e for e in again.events() if e["event"] == "resumed"]
        # Asked (still on the printer, or already done), then its end.
        self.assertEqual({(e["row"], e["job"]) for e in resumed}, {(sent["row"], sent["job"])})
        self.assertEqual(resumed[-1]["verdict"], "done")
        self.assertEqual(resumed[-1]["state"], "completed")
        self.assertEqual(self.printed_once(), [printrun.number(r) for r in range(1, 5)])

    def test_sigterm_lets_the_job_in_flight_end(self):
        printrun.slow(self.taps, 1)
        inputs = printrun.write_inputs(self.work, 10)
        run = printrun.start(self.work, inputs, self.printers[:1], self.journal)
        sent = run.wait_for(lambda e: e["event"] == "submitted")
        run.proc.send_signal(signal.SIGTERM)
        self.assertEqual(run.wait(), 1, run.stderr())
        events = run.events()
        done = [e for e in events if e["event"] == "done"]
        # The job in flight ended and is in the journal; nothing followed it.
        self.assertIn(sent["row"], [e["row"] for e in done])
        self.assertEqual(len([e for e in events if e["event"] == "submitted"]), len(done))
        self.assertEqual(events[-1]["event"], "end")
        lines = printrun.journal_lines(self.journal)
        ended = [l for l in lines if " end " in l]
        self.assertEqual(len(ended), len(done))
        self.assertTrue(all("state=completed" in l for l in ended), ended)
        self.assertEqual(len([l for l in lines if " intent " in l]), len(done))
        self.assertEqual(len(printrun.streams(self.taps)), len(done))
        self.assertIn("Terminated", run.stderr())


if __name__ == "__main__":
    unittest.main()
