"""The server as it starts: on loopback and its local socket unless told
otherwise, on the network only with an authentication service, never a
server that a sub-command starts by itself, no core files, and files for the
app's user only whatever umask it was started with."""

import os
import socket
import subprocess
import time
import unittest

import rasters
import tovapp


def listening(pid):
    """The local addresses on which process pid listens for TCP, from
    /proc (the sockets among its descriptors that are in the LISTEN state)."""
    inodes = set()
    try:
        for fd in os.listdir("/proc/%d/fd" % pid):
            try:
                target = os.readlink("/proc/%d/fd/%s" % (pid, fd))
            except OSError:
                continue
            if target.startswith("socket:["):
                inodes.add(target[8:-1])
    except OSError:
        return []
    found = []
    for table, family in (("/proc/net/tcp", 4), ("/proc/net/tcp6", 6)):
        try:
            with open(table) as f:
                rows = f.read().splitlines()[1:]
        except OSError:
            continue
        for row in rows:
            fields = row.split()
            if len(fields) < 10 or fields[3] != "0A" or fields[9] not in inodes:
                continue
            address, port = fields[1].split(":")
            raw = bytes.fromhex(address)
            if family == 4:
                host = socket.inet_ntop(socket.AF_INET, raw[::-1])
            else:
                host = socket.inet_ntop(socket.AF_INET6, b"".join(
                    raw[i:i + 4][::-1] for i in range(0, 16, 4)))
            found.append("%s:%d" % (host if family == 4 else "[%s]" % host, int(port, 16)))
    return found


def servers_named(name):
    """Processes of the app running under the program name given."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                argv = f.read().split(b"\0")
        except OSError:
            continue
        if argv and argv[0] == name.encode():
            found.append(int(entry))
    return found


def is_loopback(address):
    host = address.rsplit(":", 1)[0].strip("[]")
    return host.startswith("127.") or host == "::1"


class Start:
    """The app run as `server` with the options given and no others but a
    port, a spool, a log and a state file of its own."""

    def __init__(self, options, umask=None):
        self.dir = tovapp.tempfile.mkdtemp(prefix="tovapp-safety-")
        os.chmod(self.dir, 0o755)
        self.name = "tovapp-safety-%d-%d" % (os.getpid(), next(tovapp._counter))
        self.port = tovapp.free_port()
        self.state = os.path.join(self.dir, "state")
        env = dict(os.environ, TOVIRA_APP_FILTER=tovapp.FILTER, TOVIRA_APP_PPD_DIR=tovapp.PPD_DIR,
                   XDG_RUNTIME_DIR=self.dir, HOME=self.dir)
        self.env = env
        args = [self.name, "server", "-o", "server-port=%d" % self.port,
                "-o", "spool-directory=" + os.path.join(self.dir, "spool"),
                "-o", "log-file=" + os.path.join(self.dir, "log"),
                "-o", "state-file=" + self.state]
        for o in options:
            args += ["-o", o]
        os.mkdir(os.path.join(self.dir, "spool"))
        old = os.umask(umask) if umask is not None else None
        try:
            self.proc = subprocess.Popen(args, executable=tovapp.APP, env=env, cwd=self.dir,
                                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                         text=True)
        finally:
            if old is not None:
                os.umask(old)

    def wait_listening(self, timeout=60):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline and self.proc.poll() is None:
            addresses = listening(self.proc.pid)
            if addresses:
                return addresses
            time.sleep(0.2)
        return []

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=60)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(timeout=30)
        tovapp.shutil.rmtree(self.dir, ignore_errors=True)


class ListeningTest(unittest.TestCase):
    def start(self, options, umask=None):
        s = Start(options, umask)
        self.addCleanup(s.stop)
        return s

    def test_where_the_server_listens(self):
        cases = [
            ("by default, loopback only", [], True),
            ("localhost", ["listen-hostname=localhost"], True),
            ("127.0.0.1", ["listen-hostname=127.0.0.1"], True),
            ("every address without authentication", ["listen-hostname=*"], False),
            ("0.0.0.0 without authentication", ["listen-hostname=0.0.0.0"], False),
            ("every address with authentication", ["listen-hostname=*", "auth-service=login"],
             True),
        ]
        for name, options, starts in cases:
            with self.subTest(case=name):
                s = self.start(options)
                if starts:
                    addresses = s.wait_listening()
                    self.assertTrue(addresses, "the server did not listen")
                    network = "listen-hostname=*" in options
                    self.assertEqual(all(is_loopback(a) for a in addresses), not network,
                                     addresses)
                else:
                    out, _ = s.proc.communicate(timeout=60)
                    self.assertNotEqual(s.proc.returncode, 0, out)
                    self.assertIn("needs -o auth-service=", out)
                    self.assertEqual(listening(s.proc.pid), [])
                s.stop()

    def test_a_sub_command_starts_no_server(self):
        s = self.start([])
        self.assertTrue(s.wait_listening())
        s.stop()
        # No server runs for this name any more: "delete" and "jobs" say so.
        for args in (["delete", "-d", "card"], ["jobs"], ["autoadd"]):
            with self.subTest(command=args[0]):
                t0 = time.monotonic()
                r = subprocess.run([s.name] + args, executable=tovapp.APP, env=s.env,
                                   capture_output=True, text=True, timeout=120, cwd="/")
                self.assertNotEqual(r.returncode, 0, r.stdout + r.stderr)
                self.assertIn("No server is running", r.stderr)
                self.assertLess(time.monotonic() - t0, 30)
                self.assertEqual(servers_named(s.name), [])

    def test_no_core_files_and_private_files(self):
        s = self.start([], umask=0o022)
        self.assertTrue(s.wait_listening())
        with open("/proc/%d/limits" % s.proc.pid) as f:
            core = [line for line in f if line.startswith("Max core file size")]
        self.assertEqual(core[0].split()[4:6], ["0", "0"], core)
        # A printer and a job: the state file and the device's output are the app's own.
        out = os.path.join(s.dir, "out")
        os.mkdir(out)
        r = subprocess.run([s.name, "add", "-d", "card", "-m", "tovira-marlin", "-v",
                            "file://" + out], executable=tovapp.APP, env=s.env,
                           capture_output=True, text=True, timeout=120)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        doc = os.path.join(s.dir, "card.pwg")
        with open(doc, "wb") as f:
            f.write(rasters.write_pwg_raster([rasters.card_design(1016, 648, 1)], 1016, 648))
        r = subprocess.run([s.name, "submit", "-d", "card", doc], executable=tovapp.APP,
                           env=s.env, capture_output=True, text=True, timeout=120)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline and not os.listdir(out):
            time.sleep(0.2)
        s.proc.terminate()
        s.proc.wait(timeout=60)
        files = [os.path.join(out, n) for n in os.listdir(out)] + [s.state]
        for path in files:
            with self.subTest(path=os.path.basename(path)):
                self.assertTrue(os.path.exists(path), path)
                self.assertEqual(os.stat(path).st_mode & 0o077, 0, oct(os.stat(path).st_mode))


class FileDeviceTest(tovapp.AppTestCase):
    """A file:// device only on an existing directory, and never made from
    the web interface."""

    def test_file_devices(self):
        here = self.file_uri("ok")
        cases = [
            ("an existing directory", here, True),
            ("a directory that does not exist", here + "/missing/deeper", False),
            ("a file", "file:///etc/passwd", False),
            ("a file to be made", "file://" + os.path.join(self.server.dir, "out.prn"), False),
        ]
        for name, uri, made in cases:
            with self.subTest(case=name):
                printer = "p%d" % (cases.index((name, uri, made)))
                r = self.server.cli("add", "-d", printer, "-m", "tovira-marlin", "-v", uri,
                                    check=False)
                self.assertEqual(r.returncode == 0, made, r.stdout + r.stderr)
                listed = self.server.cli("printers").stdout.split()
                self.assertEqual(printer in listed, made, listed)
        self.assertFalse(os.path.exists(os.path.join(self.server.dir, "out.prn")))

    def test_no_file_device_from_the_web(self):
        from test_usb_maintenance import WebSession
        web = WebSession(self.server)
        status, page = web.post("/addprinter", {"printer_name": "web",
                                                "driver_name": "tovira-marlin",
                                                "device_uri": self.file_uri("web")})
        self.assertNotIn("web", self.server.cli("printers").stdout.split())
        self.assertIn("a file:// device is not made from the web interface", self.server.log())


if __name__ == "__main__":
    unittest.main()
