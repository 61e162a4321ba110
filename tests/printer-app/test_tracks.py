"""Magnetic track data: job-only attributes that reach the printer in the
job's track commands and nowhere else.  Neither the submitting user nor any
other user reads them back through Get-Job-Attributes or Get-Jobs, while the
job waits for its document or after it has printed; the log, the spool
directory and the state file never hold them; a value with a control byte,
too long a value or one that is not text fails its job with a message, and
the server goes on printing."""

import os
import re
import unittest

import rasters
import tovapp

TRACKS = ["%B4111111111111111^DOE/JOHN Q^2512101000?",
          ";4111111111111111=25121010000?",
          "0123 'quoted' \"dq\" {x},y\\z"]


class TrackDataTest(tovapp.AppTestCase):
    def setUp(self):
        self.taps = tovapp.tempfile.mkdtemp(prefix="tovapp-taps-")
        self.addCleanup(tovapp.shutil.rmtree, self.taps, True)
        self.server_env = {"TOVIRA_APP_FILTER": tovapp.raster_tap(self.taps)}
        super().setUp()
        self.doc = os.path.join(self.server.dir, "card.pwg")
        with open(self.doc, "wb") as f:
            f.write(rasters.write_pwg_raster([rasters.card_design(1016, 648, 1)], 1016, 648))
        self.server.add_printer("card", "tovira-marlin", self.file_uri("card"))

    def assert_nowhere(self, text):
        for t in TRACKS:
            for piece in (t, t[5:25]):
                self.assertNotIn(piece, text)

    @staticmethod
    def response(ipptool_output):
        """The response part of an ipptool -tv listing (the request is echoed first)."""
        for mark in ("[PASS]", "[FAIL]"):
            if mark in ipptool_output:
                return ipptool_output.split(mark, 1)[1]
        return ipptool_output

    def assert_not_stored(self):
        """Not in the spool directory, the state file, the logs or the raster copies."""
        for t in TRACKS:
            for root in (self.server.spool, self.taps):
                self.assertEqual(tovapp.files_containing(root, t.encode()), [])
            for path in (self.server.state, self.server.log_path, self.server.stdout_path):
                if os.path.exists(path):
                    with open(path, "rb") as f:
                        self.assertNotIn(t.encode(), f.read(), path)

    def job_views(self, job_id):
        views = []
        for user in ("alice", "bob"):
            views.append(self.response(
                tovapp.job_attributes(self.server, "card", job_id, user=user).stdout))
            views.append(self.response(tovapp.simple_request(
                self.server, "card", "Get-Jobs", user=user,
                operation_attrs=[("which-jobs", "keyword", "all"),
                                 ("requested-attributes", "keyword", "all")]).stdout))
        return views

    def test_track_data_reaches_only_the_printer(self):
        attrs = [("tovira-coercivity", "keyword", "hico")]
        attrs += [("tovira-track%d-data" % (i + 1), "text", t) for i, t in enumerate(TRACKS)]
        path = os.path.join(self.server.dir, "create.test")
        tovapp.job_test_file(path, "create", self.doc, "image/pwg-raster", attrs, "tracks",
                             "alice")
        # Create-Job alone: the job waits for its document.
        with open(path) as f:
            create_only = f.read().split("}\n{")[0] + "}\n"
        with open(path, "w") as f:
            f.write(create_only)
        r = self.server.ipptool("card", "-tv", path)
        job_id = int(tovapp.parse_attrs(self.response(r.stdout))["job-id"])
        self.assert_nowhere(self.response(r.stdout))

        # While the job waits: nobody reads the data back, nothing stores it.
        for view in self.job_views(job_id):
            self.assertIn("job-id", view)
            self.assert_nowhere(view)
        self.assert_not_stored()
        self.assert_nowhere(self.server.log())

        send = os.path.join(self.server.dir, "send.test")
        with open(send, "w") as f:
            f.write("\n".join([
                "{", "  OPERATION Send-Document", "  GROUP operation-attributes-tag",
                "  ATTR charset attributes-charset utf-8",
                "  ATTR naturalLanguage attributes-natural-language en",
                "  ATTR uri printer-uri $uri", '  ATTR name requesting-user-name "alice"',
                "  ATTR integer job-id %d" % job_id, "  ATTR boolean last-document true",
                "  ATTR mimeMediaType document-format image/pwg-raster",
                '  FILE "%s"' % self.doc, "  STATUS successful-ok", "}"]) + "\n")
        r = self.server.ipptool("card", "-tv", send)
        self.assertEqual(r.returncode, 0, r.stdout)
        done = tovapp.wait_job(self.server, "card", job_id)
        self.assertEqual(done.get("job-state"), "completed", done)

        # The printer got the track commands, as from the filter with these options.
        with open(os.path.join(self.out_dir, "card", os.listdir(os.path.join(self.out_dir, "card"))[0]), "rb") as f:
            device = f.read()
        for i, t in enumerate(TRACKS):
            self.assertIn(b"\x1bDm;%d;%s\r" % (i + 1, t.encode()), device)
        options = ["Coercivity=HiCo"] + [tovapp.filter_option_text("Track%dData" % (i + 1), t)
                                         for i, t in enumerate(TRACKS)]
        with open(os.path.join(self.taps, "card-%d.ras" % job_id), "rb") as f:
            status, out, err = rasters.run_filter(tovapp.FILTER, os.path.join(
                tovapp.PPD_DIR, "tovmarl.ppd"), options, f.read())
        self.assertEqual(status, 0, err)
        self.assertEqual(device, out)

        # After the job: still nowhere but on the printer.
        for view in self.job_views(job_id):
            self.assert_nowhere(view)
        self.assert_not_stored()
        log = self.server.log()
        self.assert_nowhere(log)
        self.assertIn("(track data not shown)", log)
        # The harness asks for log-level=debug, which would log request attributes.
        self.assertIn("log-level=debug is not used", log)

    def test_bad_track_data_fails_the_request(self):
        """A value the track command cannot carry fails the request itself,
        naming the attribute; no job is made and nothing is printed."""
        cases = [
            ("escape byte", "tovira-track2-data", "text", ";12\x1b34?",
             "tovira-track2-data holds a control"),
            ("line feed", "tovira-track1-data", "text", "AB\nCD",
             "tovira-track1-data holds a control"),
            ("carriage return", "tovira-track1-data", "name", "AB\rCD",
             "tovira-track1-data holds a control"),
            ("not ASCII", "tovira-track1-data", "text", "J\u00d6HN",
             "tovira-track1-data holds a control or non-ASCII"),
            ("too long", "tovira-track3-data", "text", "7" * 1017,
             "tovira-track3-data longer than 1016"),
            ("not a text form", "tovira-track1-data", "boolean", "true",
             "tovira-track1-data must be text"),
            ("two values", "tovira-track2-data", "integer", "12,34",
             "tovira-track2-data must have one value"),
        ]
        for op in ("print", "create"):
            for name, attr, syntax, value, message in cases:
                with self.subTest(op=op, case=name):
                    job_id, r = tovapp.submit(
                        self.server, "card", op, self.doc, "image/pwg-raster",
                        [(attr, syntax, value)], doc_name="bad",
                        expect="client-error-attributes-or-values-not-supported")
                    self.assertFalse(job_id, r.stdout)  # no job (a Create-Job test echoes 0)
                    self.assertIn("[PASS]", r.stdout.split("Send-Document")[0], r.stdout + r.stderr)
                    self.assertIn(message, r.stdout)
                    # The unsupported group names the attribute, without its value.
                    self.assertIn("%s (unsupported) =" % attr, self.response(r.stdout)
                                  .replace("(unsupported)  =", "(unsupported) ="))
                    self.server.check_alive()
        # Nothing reached the printer.
        card = os.path.join(self.out_dir, "card")
        self.assertEqual([n for n in os.listdir(card) if os.path.getsize(os.path.join(card, n))],
                         [])

        # The server goes on printing.
        job_id, r = tovapp.submit(self.server, "card", "print", self.doc, "image/pwg-raster",
                                  [("tovira-track2-data", "text", TRACKS[1])], doc_name="good")
        self.assertEqual(tovapp.wait_job(self.server, "card", job_id).get("job-state"),
                         "completed")
        self.assert_nowhere(self.server.log())

    def test_every_value_form_prints_the_exact_characters(self):
        """Text, name, keyword, octetString and integer values are the
        track's characters; the stream carries them and the job's attributes
        show nothing of them."""
        cases = [
            ("text", "tovira-track1-data", "text", "%B41^DOE/JOHN Q^25?", b"%B41^DOE/JOHN Q^25?"),
            ("name", "tovira-track1-data", "name", "JOHN SMITH", b"JOHN SMITH"),
            ("keyword", "tovira-track3-data", "keyword", "0123456789", b"0123456789"),
            ("octetString", "tovira-track2-data", "octetString", ";4242=99?", b";4242=99?"),
            ("integer", "tovira-track2-data", "integer", "4242424", b"4242424"),
        ]
        card = os.path.join(self.out_dir, "card")
        for name, attr, syntax, value, expected in cases:
            with self.subTest(case=name):
                for n in os.listdir(card):
                    os.unlink(os.path.join(card, n))
                job_id, r = tovapp.submit(self.server, "card", "print", self.doc,
                                          "image/pwg-raster", [(attr, syntax, value)],
                                          doc_name="form-" + name)
                self.assertIsNotNone(job_id, r.stdout + r.stderr)
                done = tovapp.wait_job(self.server, "card", job_id)
                self.assertEqual(done.get("job-state"), "completed", done)
                new = os.listdir(card)
                self.assertEqual(len(new), 1, new)
                with open(os.path.join(card, new[0]), "rb") as f:
                    stream = f.read()
                track = int(attr[len("tovira-track")])
                command = b"\x1bDm;%d;%s\r" % (track, expected)
                self.assertTrue(command in stream, "%r is not in the stream; its track "
                                "commands: %r" % (command, re.findall(rb"\x1bDm;[^\r]*", stream)))
                for view in self.job_views(job_id):
                    self.assertNotIn(value, view)


    def test_track_data_never_on_a_command_line_or_in_an_environment(self):
        """While a job with track data prints, no process on the machine has
        it in its command line or its environment: the filter reads it from a
        pipe the app hands it."""
        import test_cancel
        pdf = os.path.join(self.server.dir, "long.pdf")
        with open(pdf, "wb") as f:
            f.write(test_cancel.many_page_pdf(40))
        secret = ";5555666677778888=31129990000?"
        job_id, r = tovapp.submit(self.server, "card", "print", pdf, "application/pdf",
                                  [("tovira-track2-data", "text", secret)], doc_name="proc")
        self.assertIsNotNone(job_id, r.stdout + r.stderr)
        seen_filter, looks = False, 0
        deadline = tovapp.time.monotonic() + 300
        while tovapp.time.monotonic() < deadline:
            if test_cancel.filter_children(self.server.proc.pid):
                seen_filter = True
            for entry in os.listdir("/proc"):
                if not entry.isdigit():
                    continue
                for part in ("cmdline", "environ"):
                    try:
                        with open("/proc/%s/%s" % (entry, part), "rb") as f:
                            data = f.read()
                    except OSError:
                        continue
                    self.assertNotIn(secret.encode(), data, "/proc/%s/%s" % (entry, part))
                    self.assertNotIn(secret[1:17].encode(), data, "/proc/%s/%s" % (entry, part))
            looks += 1
            attrs = tovapp.parse_attrs(tovapp.job_attributes(self.server, "card", job_id).stdout)
            if tovapp.JOB_STATES.get(attrs.get("job-state"), 0) >= 7:
                break
        self.assertEqual(attrs.get("job-state"), "completed", attrs)
        self.assertTrue(seen_filter, "the filter was never seen running (%d looks)" % looks)
        # The track reached the printer all the same.
        card = os.path.join(self.out_dir, "card")
        streams = [open(os.path.join(card, n), "rb").read() for n in os.listdir(card)]
        self.assertTrue(any(b"\x1bDm;2;" + secret.encode() + b"\r" in s for s in streams))


if __name__ == "__main__":
    unittest.main()
