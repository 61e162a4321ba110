"""Who may administer the printer application: the server started as its
unit starts it, then tried from another host (a network namespace), as an
ordinary local user and as root on the local socket.

Every administrative and maintenance action is tried by each of them, over
IPP and over the web pages; afterwards the server is asked what changed.
Only root on the local socket changes anything.
"""

import json
import os
import re
import shutil
import subprocess
import unittest
import urllib.parse

import tovapp

# One HTTP client for every actor: run by root, as the ordinary user (runuser)
# or inside the other host's namespace.  It fetches a session key from the
# page first when the page offers one, as a browser would.
WEB_CLIENT = r'''
import http.client, json, re, socket, sys, urllib.parse
plan = json.load(open(sys.argv[1]))

class Unix(http.client.HTTPConnection):
    def __init__(self, path):
        super().__init__("localhost", timeout=60)
        self.path_ = path
    def connect(self):
        self.sock = socket.socket(socket.AF_UNIX)
        self.sock.settimeout(60)
        self.sock.connect(self.path_)

def connection():
    if plan.get("socket"):
        return Unix(plan["socket"])
    return http.client.HTTPConnection(plan["host"], plan["port"], timeout=60)

def request(method, path, body=None, headers=None):
    headers = dict(headers or {})
    if plan.get("basic"):
        import base64
        headers["Authorization"] = "Basic " + base64.b64encode(plan["basic"].encode()).decode()
    c = connection()
    try:
        c.request(method, path, body=body, headers=headers)
        r = c.getresponse()
        return r.status, r.read().decode("utf-8", "replace")
    except OSError as e:
        return -1, "connection failed: %s" % e
    finally:
        c.close()

out = []
for method, path, fields in plan["requests"]:
    if method == "GET":
        out.append(request("GET", path))
        continue
    fields = dict(fields)
    status, page = request("GET", path)
    m = re.search(r'name="session" value="([^"]*)"', page)
    if m:
        fields["session"] = m.group(1)
    out.append(request("POST", path, urllib.parse.urlencode(fields).encode(),
                       {"Content-Type": "application/x-www-form-urlencoded"}))
json.dump(out, sys.stdout)
'''

ATTACKER_PASSWORD = "Intruder-pw-9"
OTHER_HOST_ADDR, THIS_HOST_ADDR = "10.213.%d.2", "10.213.%d.1"


def skip_reason():
    if os.geteuid() != 0:
        return "needs root (a user, a network namespace)"
    for tool in ("ip", "useradd", "runuser", "ipptool"):
        if not shutil.which(tool):
            return "%s is not installed" % tool
    return None


class Actors:
    """The ordinary local user and the other host, made for a test and removed
    after it."""

    def __init__(self, case):
        self.case = case
        n = os.getpid() % 200 + 20
        self.user = "tovadm%d" % os.getpid()
        self.ns = "tovadm%d" % os.getpid()
        self.link = "tva%d" % os.getpid()
        self.here, self.there = THIS_HOST_ADDR % n, OTHER_HOST_ADDR % n
        r = subprocess.run(["useradd", "-M", "-N", self.user], capture_output=True, text=True)
        case.assertEqual(r.returncode, 0, r.stderr)
        case.addCleanup(subprocess.run, ["userdel", self.user], capture_output=True)
        steps = [["ip", "netns", "add", self.ns],
                 ["ip", "link", "add", self.link, "type", "veth", "peer", "name", self.link + "b"],
                 ["ip", "link", "set", self.link + "b", "netns", self.ns],
                 ["ip", "addr", "add", self.here + "/24", "dev", self.link],
                 ["ip", "link", "set", self.link, "up"],
                 ["ip", "netns", "exec", self.ns, "ip", "addr", "add", self.there + "/24", "dev",
                  self.link + "b"],
                 ["ip", "netns", "exec", self.ns, "ip", "link", "set", self.link + "b", "up"],
                 ["ip", "netns", "exec", self.ns, "ip", "link", "set", "lo", "up"]]
        case.addCleanup(subprocess.run, ["ip", "link", "del", self.link], capture_output=True)
        case.addCleanup(subprocess.run, ["ip", "netns", "del", self.ns], capture_output=True)
        self.no_other_host = None
        for step in steps:
            r = subprocess.run(step, capture_output=True, text=True)
            if r.returncode != 0:
                self.no_other_host = "no network namespace here: %s: %s" % (" ".join(step),
                                                                            r.stderr)
                break

    def need_other_host(self):
        if self.no_other_host:
            self.case.skipTest(self.no_other_host)

    def prefix(self, actor):
        return {"root": [], "user": ["runuser", "-u", self.user, "--"],
                "other host": ["ip", "netns", "exec", self.ns]}[actor]


class AdminTestCase(tovapp.AppTestCase):
    printer = "card"

    def setUp(self):
        reason = skip_reason()
        if reason:
            self.skipTest(reason)
        super().setUp()
        self.actors = Actors(self)
        self.held = []
        self.server.add_printer(self.printer, "tovira-marlin", self.file_uri("card"))
        self.device_dir = os.path.join(self.out_dir, "card")
        os.chmod(self.server.dir, 0o755)

    # -- requests -----------------------------------------------------------

    def write(self, name, text):
        path = os.path.join(self.server.dir, name)
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, 0o644)
        return path

    def ipp(self, actor, via, operation, attrs, target="printer", user=None):
        """One IPP request by an actor over "tcp" (to the address it can reach)
        or "socket"; returns the status-code ipptool saw ("" when none)."""
        if via == "socket":
            base = "ipp://%s" % urllib.parse.quote(self.server.socket_path(), safe="")
        else:
            host = self.actors.here if actor == "other host" else "localhost"
            base = "ipp://%s:%d" % (host, self.server.port)
        uri = base + ("/ipp/system" if target == "system" else "/ipp/print/" + self.printer)
        uri_attr = "system-uri" if target == "system" else "printer-uri"
        lines = ["{", "  OPERATION %s" % operation, "  GROUP operation-attributes-tag",
                 "  ATTR charset attributes-charset utf-8",
                 "  ATTR naturalLanguage attributes-natural-language en",
                 "  ATTR uri %s $uri" % uri_attr,
                 '  ATTR name requesting-user-name "%s"' % (user or "root")] + attrs + ["}"]
        path = self.write("req-%s.test" % re.sub(r"\W", "", operation),
                          "\n".join(lines) + "\n")
        r = subprocess.run(self.actors.prefix(actor) + ["ipptool", "-T", "20", "-tv", uri, path],
                           capture_output=True, text=True, timeout=120)
        m = re.findall(r"status-code = (\S+)", r.stdout)
        return m[-1] if m else "", r.stdout + r.stderr

    def web(self, actor, via, requests, basic=None):
        plan = {"requests": requests, "basic": basic}
        if via == "socket":
            plan["socket"] = self.server.socket_path()
        else:
            plan["host"] = self.actors.here if actor == "other host" else "127.0.0.1"
            plan["port"] = self.server.port
        plan_path = self.write("web-plan.json", json.dumps(plan))
        client = self.write("web-client.py", WEB_CLIENT)
        r = subprocess.run(self.actors.prefix(actor) + ["/usr/bin/python3", client, plan_path],
                           capture_output=True, text=True, timeout=300)
        self.assertEqual(r.returncode, 0, r.stderr)
        return json.loads(r.stdout)

    # -- what the actions are -------------------------------------------------

    def root_job(self):
        """A job of root's, made on the local socket, waiting for its document."""
        status, out = self.ipp("root", "socket", "Create-Job", ['  ATTR name job-name "held"'])
        self.assertEqual(status, "successful-ok", out)
        job_id = int(re.findall(r"job-id \(integer\) = (\d+)", out)[-1])
        self.held.append(job_id)
        return job_id

    def tearDown(self):
        # Canceled, or the server waits for their documents before it stops.
        for job_id in self.held:
            if self.server.alive():
                self.ipp("root", "socket", "Cancel-Job", ["  ATTR integer job-id %d" % job_id])
        super().tearDown()

    def ipp_actions(self, job_id):
        return [
            ("Create-Printer", "system",
             ['  ATTR keyword printer-service-type print',
              '  GROUP printer-attributes-tag',
              '  ATTR keyword smi55357-driver tovira-marlin',
              '  ATTR uri smi55357-device-uri "%s"' % self.file_uri(),
              '  ATTR name printer-name intruder']),
            ("Delete-Printer", "system", ["  ATTR integer printer-id 1"]),
            ("Set-Printer-Attributes", "printer",
             ["  GROUP printer-attributes-tag",
              "  ATTR enum print-quality-default 5"]),
            ("Pause-Printer", "printer", []),
            ("Cancel-Job", "printer", ["  ATTR integer job-id %d" % job_id]),
            ("0x4054", "system", ['  ATTR text tovira-access-password "%s"' % ATTACKER_PASSWORD]),
        ]

    def web_actions(self):
        p = "/" + self.printer
        return [("POST", p + "/tovira-eject", {"action": "eject"}),
                ("POST", p + "/tovira-command", {"command": "Rsn"}),
                ("POST", p + "/printing", {"sides": "two-sided-long-edge"}),
                ("POST", p + "/delete", {}),
                ("POST", "/security", {"old_password": "", "new_password": ATTACKER_PASSWORD,
                                       "new_password2": ATTACKER_PASSWORD})]

    # -- what changed -------------------------------------------------------------

    def state(self, job_id):
        status, out = self.ipp("root", "socket", "Get-Printer-Attributes",
                               ["  ATTR keyword requested-attributes print-quality-default,printer-state,"
                                "printer-is-accepting-jobs"])
        job_status, job = self.ipp("root", "socket", "Get-Job-Attributes",
                                   ["  ATTR integer job-id %d" % job_id,
                                    "  ATTR keyword requested-attributes job-state"])
        printers = self.server.cli("printers").stdout.split()
        sent = sorted(os.listdir(self.device_dir)) if os.path.isdir(self.device_dir) else []
        return {"printers": printers,
                "quality": re.findall(r"print-quality-default \(enum\) = (\S+)", out),
                "printer-state": re.findall(r"printer-state \(enum\) = (\S+)", out),
                "job-state": re.findall(r"job-state \(enum\) = (\S+)", job),
                "device": sent}

    def login_works(self, password):
        """Whether PAPPL's login form takes the password (its answer is then the
        page itself, not the form again)."""
        status, page = self.web("root", "tcp", [("POST", "/security", {"password": password})])[0]
        return status == 200 and 'name="password"' not in page

    def assert_nothing_changed(self, job_id, before, who):
        after = self.state(job_id)
        self.assertEqual(after, before, "%s changed the server" % who)
        self.assertFalse(self.login_works(ATTACKER_PASSWORD), "%s set the access password" % who)

    def assert_only_root_administered(self):
        acts = re.findall(r'by administrator "([^"]*)" \(([^)]*)\)', self.server.log())
        self.assertTrue(acts)
        self.assertEqual(set(acts), {("root", "local socket")})


class LoopbackServer(AdminTestCase):
    """The server as the packaged unit starts it: loopback and its local socket."""

    def test_the_other_host_reaches_nothing(self):
        self.actors.need_other_host()
        r = subprocess.run(self.actors.prefix("other host") + [
            "/usr/bin/python3", "-c",
            "import socket,sys; s=socket.socket(); s.settimeout(5); "
            "sys.exit(s.connect_ex((sys.argv[1], int(sys.argv[2]))))",
            self.actors.here, str(self.server.port)], capture_output=True, text=True)
        self.assertNotEqual(r.returncode, 0, "the other host connected to the server")

    def test_an_ordinary_user_cannot_act_by_ipp_or_web(self):
        job_id = self.root_job()
        before = self.state(job_id)
        self.assertNotEqual(before["quality"], ["high"], before)
        self.assertIn(before["job-state"], (["pending"], ["pending-held"]), before)
        for via in ("tcp", "socket"):
            for op, target, attrs in self.ipp_actions(job_id):
                with self.subTest(via=via, op=op):
                    status, out = self.ipp("user", via, op, attrs, target)
                    self.assertNotEqual(status, "successful-ok", out)
            # As root, by name only: a claimed name proves nothing.
            with self.subTest(via=via, op="Cancel-Job claiming root"):
                status, out = self.ipp("user", via, "Cancel-Job",
                                       ["  ATTR integer job-id %d" % job_id], user="root")
                self.assertNotEqual(status, "successful-ok", out)
            for (method, path, fields), (status, page) in zip(
                    self.web_actions(), self.web("user", via, self.web_actions())):
                with self.subTest(via=via, page=path):
                    # Refused, or PAPPL's login form in place of the page.
                    self.assertTrue(status in (401, 403) or 'name="password"' in page,
                                    (status, page[:1500]))
        self.assert_nothing_changed(job_id, before, "an ordinary user")
        self.assert_only_root_administered()
        log = self.server.log()
        self.assertTrue('refused to %s: not an administrator' % self.actors.user in log,
                        "the log does not name the refused user")
        self.assertFalse('administrator "%s"' % self.actors.user in log)

    def test_the_user_sub_command_says_no_and_starts_nothing(self):
        # Under this server's name, so that the sub-command finds this server's
        # socket and no other server that happens to run on the machine.
        r = subprocess.run(self.actors.prefix("user") + [
            "env", "XDG_RUNTIME_DIR=" + self.server.dir, "TMPDIR=" + self.server.dir,
            "bash", "-c", 'exec -a "$0" "$1" delete -d "$2"', self.server.name, tovapp.APP,
            self.printer], capture_output=True, text=True, timeout=60)
        self.assertNotEqual(r.returncode, 0, r.stdout + r.stderr)
        # No server of its own: none is found, or the one that runs refuses.
        self.assertTrue("No server is running" in r.stderr or "Forbidden" in r.stderr, r.stderr)
        self.assertIn(self.printer, self.server.cli("printers").stdout.split())

    def test_root_on_the_local_socket_is_an_administrator(self):
        job_id = self.root_job()
        for op, target, attrs in self.ipp_actions(job_id):
            if op in ("Delete-Printer", "Create-Printer"):
                continue  # below, on a printer of its own
            with self.subTest(op=op):
                status, out = self.ipp("root", "socket", op, attrs, target)
                self.assertEqual(status, "successful-ok", out)
        after = self.state(job_id)
        self.assertEqual(after["quality"], ["high"], after)
        self.assertEqual(after["printer-state"], ["stopped"], after)
        self.assertEqual(after["job-state"], ["canceled"], after)
        self.assertTrue(self.login_works(ATTACKER_PASSWORD))
        # The maintenance page sends its command over the printer's device.
        results = self.web("root", "socket", self.web_actions()[:1])
        self.assertEqual(results[0][0], 200, results[0][1][:1500])
        self.assertTrue(os.listdir(self.device_dir), "the eject was not sent")
        # Printers come and go.
        self.server.cli("add", "-d", "intruder", "-m", "tovira-heron", "-v", self.file_uri())
        self.assertIn("intruder", self.server.cli("printers").stdout.split())
        self.server.cli("delete", "-d", "intruder")
        self.assertNotIn("intruder", self.server.cli("printers").stdout.split())
        log = self.server.log()
        # (Its own job's cancel is an owner's, not an administrator's.)
        for op in ("Set-Printer-Attributes", "Pause-Printer", "Create-Printer",
                   "Delete-Printer", "Set-Access-Password", "POST /card/tovira-eject"):
            line = '%s by administrator "root" (local socket)' % op
            self.assertTrue(line in log, "the log has no line " + line)
        self.assertRegex(log, r'Maintenance page: [^\n]* by "root"')

    def test_jobs_are_their_owners_unless_an_administrator_acts(self):
        # A job submitted on TCP under a claimed name is that name's to cancel;
        # another name may not.
        path = os.path.join(self.server.dir, "alice.test")
        tovapp.job_test_file(path, "create", "/dev/null", "image/pwg-raster", (), "a", "alice")
        with open(path) as f:
            create_only = f.read().split("}\n{")[0] + "}\n"
        with open(path, "w") as f:
            f.write(create_only)
        r = self.server.ipptool(self.printer, "-tv", path)
        job_id = int(re.findall(r"job-id \(integer\) = (\d+)", r.stdout)[-1])
        for user, ok in (("bob", False), ("root", False), ("alice", True)):
            with self.subTest(user=user):
                r = tovapp.simple_request(self.server, self.printer, "Cancel-Job", user=user,
                                          operation_attrs=[("job-id", "integer", job_id)])
                self.assertEqual("status-code = successful-ok" in r.stdout, ok, r.stdout)


class FirstPassword(AdminTestCase):
    """A server without an access password yet: nobody but an administrator on
    the local socket sets the first one."""

    access_password = None

    def test_only_root_on_the_socket_sets_the_first_password(self):
        for actor, via in (("user", "tcp"), ("user", "socket"), ("root", "tcp")):
            with self.subTest(actor=actor, via=via):
                results = self.web(actor, via, [("POST", "/security", {
                    "new_password": ATTACKER_PASSWORD, "new_password2": ATTACKER_PASSWORD})])
                self.assertIn(results[0][0], (401, 403), results[0][1][:1500])
                status, out = self.ipp(actor, via, "0x4054", [
                    '  ATTR text tovira-access-password "%s"' % ATTACKER_PASSWORD], "system")
                self.assertNotEqual(status, "successful-ok", out)
                self.assertFalse(self.login_works(ATTACKER_PASSWORD))
        r = self.server.cli("password", input=ATTACKER_PASSWORD + "\n")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(self.login_works(ATTACKER_PASSWORD))


class NetworkServer(AdminTestCase):
    """A server opened to the network, as it may be only with an authentication
    service: the other host may look, and is refused every action."""

    server_options = ["listen-hostname=*", "auth-service=login"]

    def test_the_other_host_cannot_act(self):
        self.actors.need_other_host()
        job_id = self.root_job()
        before = self.state(job_id)
        status, out = self.ipp("other host", "tcp", "Get-Printer-Attributes",
                               ["  ATTR keyword requested-attributes printer-name"])
        if status == "":
            self.skipTest("the other host does not reach the server: " + out[-500:])
        for op, target, attrs in self.ipp_actions(job_id):
            with self.subTest(op=op):
                status, out = self.ipp("other host", "tcp", op, attrs, target)
                self.assertNotEqual(status, "successful-ok", out)
        requests = self.web_actions()
        for (method, path, fields), (status, page) in zip(
                requests, self.web("other host", "tcp", requests)):
            with self.subTest(page=path):
                self.assertIn(status, (401, 403, 426), page[:1500])
        self.assert_nothing_changed(job_id, before, "the other host")
        self.assert_only_root_administered()


class AdminGroup(AdminTestCase):
    """The admin group, counted by every group of a user: on the local socket by
    the kernel's name of the process, over TCP after PAM (the server runs as
    root here, so PAM's pam_unix checks any user's password)."""

    def setUp(self):
        if skip_reason():
            self.skipTest(skip_reason())
        self.group = "tovgrp%d" % os.getpid()
        r = subprocess.run(["groupadd", self.group], capture_output=True, text=True)
        if r.returncode != 0:
            self.skipTest("groupadd: " + r.stderr)
        self.addCleanup(subprocess.run, ["groupdel", self.group], capture_output=True)
        self.server_options = ["auth-service=login", "admin-group=" + self.group]
        super().setUp()
        self.outsider = self.actors.user + "x"
        for user in (self.actors.user, self.outsider):
            if user == self.outsider:
                subprocess.run(["useradd", "-M", "-N", user], check=True, capture_output=True)
                self.addCleanup(subprocess.run, ["userdel", user], capture_output=True)
            subprocess.run(["chpasswd"], input="%s:%s\n" % (user, ATTACKER_PASSWORD), text=True,
                           check=True, capture_output=True)
        # A secondary group, which PAPPL's own check never read.
        subprocess.run(["usermod", "-a", "-G", self.group, self.actors.user], check=True,
                       capture_output=True)

    def test_a_member_on_the_socket_is_an_administrator(self):
        status, out = self.ipp("user", "socket", "Pause-Printer", [])
        self.assertEqual(status, "successful-ok", out)
        line = 'Pause-Printer by administrator "%s" (local socket)' % self.actors.user
        self.assertTrue(line in self.server.log(), "the log has no line " + line)

    def test_pam_users_in_the_group_act_and_others_do_not(self):
        page = "/%s/tovira-eject" % self.printer
        for who, password, statuses in (
                (self.actors.user, ATTACKER_PASSWORD, (200,)),
                (self.actors.user, "Wrong-pw-1", (401,)),
                (self.outsider, ATTACKER_PASSWORD, (401, 403)),
                (None, None, (401,))):
            with self.subTest(who=who, password=password):
                basic = "%s:%s" % (who, password) if who else None
                status, body = self.web("root", "tcp", [("GET", page, {})], basic=basic)[0]
                self.assertIn(status, statuses, body[:1500])
                if status == 200:
                    self.assertIn('value="eject"', body)
        member = "%s:%s" % (self.actors.user, ATTACKER_PASSWORD)
        status, body = self.web("root", "tcp", [("POST", page, {"action": "eject"})],
                                basic=member)[0]
        self.assertEqual(status, 200, body[:1500])
        self.assertTrue(os.listdir(self.device_dir), "the eject was not sent")
        log = self.server.log()
        line = 'POST %s by administrator "%s" (authenticated)' % (page, self.actors.user)
        self.assertTrue(line in log, "the log has no line " + line)
        self.assertTrue("refused to %s: not a member of" % self.outsider in log,
                        "the outsider's refusal is not logged with its name")


if __name__ == "__main__":
    unittest.main()
