"""Four printers on one server, one per model, each on a socket:// device
of its own, all printing at the same time.  One printer's device reads
slowly; the other printers' jobs finish while it still prints, so no job
waits on another printer's device.  Every stream is the filter's output for
that job's raster and options."""

import os
import socket
import threading
import time
import unittest

import rasters
import tovapp


class Device:
    """A socket printer: accepts connections and keeps each one's bytes."""

    def __init__(self, hold=0.0):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if hold:
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.port = self.sock.getsockname()[1]
        self.hold = hold
        self.streams = []
        self.lock = threading.Lock()
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self.receive, args=(conn,), daemon=True).start()

    def receive(self, conn):
        data = bytearray()
        with conn:
            # A busy printer: nothing is read for a while.
            time.sleep(self.hold)
            while True:
                chunk = conn.recv(65536)
                if not chunk:
                    break
                data += chunk
        with self.lock:
            self.streams.append(bytes(data))

    def close(self):
        self.sock.close()


class MultiPrinterTest(tovapp.AppTestCase):
    def setUp(self):
        self.taps = tovapp.tempfile.mkdtemp(prefix="tovapp-taps-")
        self.addCleanup(tovapp.shutil.rmtree, self.taps, True)
        self.server_env = {"TOVIRA_APP_FILTER": tovapp.raster_tap(self.taps)}
        super().setUp()

    def test_four_printers_at_once(self):
        devices = {}
        for i, driver in enumerate(tovapp.DRIVERS):
            # The first printer's device reads nothing for 10 s per job, and its
            # jobs are larger than the socket buffers.
            devices[driver] = Device(hold=10.0 if i == 0 else 0.0)
            self.addCleanup(devices[driver].close)
            self.server.add_printer("p%d" % i, driver, "socket://127.0.0.1:%d" % devices[driver].port)
        docs, long_docs = [], []
        for k in range(2):
            path = os.path.join(self.server.dir, "card%d.pwg" % k)
            with open(path, "wb") as f:
                f.write(rasters.write_pwg_raster([rasters.card_design(1016, 648, 10 + k)], 1016, 648))
            docs.append(path)
            path = os.path.join(self.server.dir, "cards%d.pwg" % k)
            with open(path, "wb") as f:
                f.write(rasters.write_pwg_raster([rasters.card_design(1016, 648, 20 + n)
                                                  for n in range(12)], 1016, 648))
            long_docs.append(path)

        # Two rounds: in each, one job per printer, all four sent at once.
        results = {}
        options = {0: ([], []), 1: ([("tovira-ribbon", "keyword", "ko")], ["MediaColor=ko"])}

        def send(i, k):
            doc = long_docs[k] if i == 0 else docs[k]
            job_id, r = tovapp.submit(self.server, "p%d" % i, "create", doc, "image/pwg-raster",
                                      options[k][0], doc_name="p%d-job%d" % (i, k))
            results[(i, k)] = (job_id, r)

        for k in range(2):
            threads = [threading.Thread(target=send, args=(i, k)) for i in range(4)]
            for t in threads:
                t.start()
            # PAPPL answers a streamed PWG document when it has printed it:
            # the fast printers' requests end first.
            for t in threads[1:]:
                t.join(timeout=300)
            for i in range(1, 4):
                job_id, r = results[(i, k)]
                self.assertIsNotNone(job_id, "%s: %s" % ((i, k), r.stdout + r.stderr))

            # The fast printers finish while the slow one's device has not
            # read anything yet.
            for i in range(1, 4):
                done = tovapp.wait_job(self.server, "p%d" % i, results[(i, k)][0])
                self.assertEqual(done.get("job-state"), "completed", done)
            with devices[tovapp.DRIVERS[0]].lock:
                delivered = len([x for x in devices[tovapp.DRIVERS[0]].streams if x])
            self.assertEqual(delivered, k, "the slow printer's job ended before the others")
            threads[0].join(timeout=300)
            self.assertIsNotNone(results[(0, k)][0], results[(0, k)][1].stdout)
            done = tovapp.wait_job(self.server, "p0", results[(0, k)][0], timeout=300)
            self.assertEqual(done.get("job-state"), "completed", done)

        # Every stream is the filter's output for its job (a device keeps a
        # stream once the app has closed the connection and it has read all).
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline:
            with devices[tovapp.DRIVERS[0]].lock:
                if len([x for x in devices[tovapp.DRIVERS[0]].streams if x]) == 2:
                    break
            time.sleep(0.2)
        for i, driver in enumerate(tovapp.DRIVERS):
            ppd = os.path.join(tovapp.PPD_DIR, tovapp.PPDS[driver])
            expected = []
            for k in range(2):
                with open(os.path.join(self.taps, "p%d-%d.ras" % (i, results[(i, k)][0])), "rb") as f:
                    status, out, err = rasters.run_filter(tovapp.FILTER, ppd, options[k][1], f.read())
                self.assertEqual(status, 0, err)
                expected.append(out)
            with devices[driver].lock:
                # PAPPL also opens a device without printing (no bytes).
                streams = [x for x in devices[driver].streams if x]
            self.assertEqual(sorted(streams), sorted(expected), driver)


if __name__ == "__main__":
    unittest.main()
