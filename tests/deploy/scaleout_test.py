"""Three `corvane serve` hosts behind HAProxy on one shared mail store, each host in its own
network namespace with its own address on a bridge this test makes (no traffic leaves the
namespaces: the bridge lives in a namespace of its own and nothing is routed out), HAProxy in
a fourth, the clients in a fifth. HAProxy speaks PROXY v2 to the hosts and checks their
health. Shows: logins spread over the hosts; each host sees the client's address, not the
balancer's; a refused range of the connection control list is refused at every host; a
maildrop open on one host is refused on another; mail delivered on one host (two hosts
delivering at once) is read through another; a host killed mid-session loses nothing and the
balancer sends new clients to the others. The same bridge carries a private IPv6 prefix: the
hosts listen on both families by default, HAProxy forwards IPv6 clients over IPv6 with
send-proxy-v2, every host logs the client's IPv6 address, and an IPv6 range of the control list
is refused.

Run as root: python3 tests/deploy/scaleout_test.py [path/to/corvane]. Everything it made
(namespaces, interfaces, processes, files) is removed at the end, also when it fails, and
leftovers of an earlier run that died are removed at the start.
"""

import os
import poplib
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import balancer  # noqa: E402
import netns  # noqa: E402
from netns import InNetns, run  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
CORVANE = os.environ.get("CORVANE_BIN") or os.path.join(HERE, "..", "..", "build", "bin", "corvane")
PREFIX = "cvso"
NET = "192.168.77."
BALANCER = NET + "10"
HOSTS = {"h1": NET + "11", "h2": NET + "12", "h3": NET + "13"}
CLIENT = NET + "100"
REFUSED_CLIENT = NET + "200"  # inside the refused range of CORVANEP.ACL
# The private IPv6 prefix on the same bridge (a unique local prefix: nothing routes it).
NET6 = "fd00:77::"
BALANCER6 = NET6 + "10"
HOSTS6 = {"h1": NET6 + "11", "h2": NET6 + "12", "h3": NET6 + "13"}
CLIENT6 = NET6 + "100"
REFUSED_CLIENT6 = NET6 + "2:1"  # inside the refused IPv6 range
PORT = 110


def leftover_cleanup():
    netns.leftover_cleanup(PREFIX)


class Deployment:
    def __init__(self):
        self.tag = f"{PREFIX}{os.getpid()}"
        self.namespaces = []
        self.procs = {}
        self.dir = tempfile.mkdtemp(prefix="corvane-scaleout-")
        self.base = os.path.join(self.dir, "store")  # the shared mail store

    def ns(self, role):
        return f"{self.tag}-{role}"

    # -- network -------------------------------------------------------------------------
    def make_network(self):
        bridge_ns = self.ns("sw")
        self.add_namespace(bridge_ns)
        run("ip", "-n", bridge_ns, "link", "add", "br0", "type", "bridge")
        run("ip", "-n", bridge_ns, "link", "set", "br0", "up")
        members = {"lb": [BALANCER, BALANCER6], "cl": [CLIENT, REFUSED_CLIENT, CLIENT6, REFUSED_CLIENT6],
                   **{h: [a, HOSTS6[h]] for h, a in HOSTS.items()}}
        for i, (role, addresses) in enumerate(members.items()):
            name = self.ns(role)
            self.add_namespace(name)
            outer, inner = f"cv{os.getpid() % 100000}x{i}", f"cv{os.getpid() % 100000}y{i}"
            run("ip", "link", "add", outer, "netns", bridge_ns, "type", "veth", "peer", "name", inner, "netns", name)
            run("ip", "-n", bridge_ns, "link", "set", outer, "master", "br0", "up")
            run("ip", "-n", name, "link", "set", inner, "name", "eth0")
            for a in addresses:
                if ":" in a:  # no duplicate address detection: usable at once
                    # The refused client's address is deprecated, so that only a socket bound to
                    # it uses it (the kernel would otherwise pick it as a source now and then).
                    lifetime = ["preferred_lft", "0"] if a == REFUSED_CLIENT6 else []
                    run("ip", "-n", name, "addr", "add", a + "/64", "dev", "eth0", "nodad", *lifetime)
                else:
                    run("ip", "-n", name, "addr", "add", a + "/24", "dev", "eth0")
            run("ip", "-n", name, "link", "set", "eth0", "up")
            run("ip", "-n", name, "link", "set", "lo", "up")

    def add_namespace(self, name):
        run("ip", "netns", "add", name)
        self.namespaces.append(name)

    # -- store and processes ---------------------------------------------------------------
    def make_store(self, users):
        run(CORVANE, "init", self.base)
        with open(os.path.join(self.base, "CORVANE.INI"), "w") as f:
            f.write("[GENERAL]\nMYNAME: pop.example\n[CorvaneP]\n"
                    f"Server_Port: {PORT}\nLogfile : local:GENERAL.LOG\n"
                    f"[Host]\nProxy_Trusted : {BALANCER}, {BALANCER6}/128\nProxy_Timeout : 3\n")
        with open(os.path.join(self.base, "CORVANEP.ACL"), "w") as f:
            f.write(f"1 {NET}192 {NET}254 ; refused range\n1 {NET6}2:0/112 ; refused IPv6 range\n")
        for user, password in users:
            run(CORVANE, "user", "add", user, "--base", self.base, input=password + "\n")
        # Reading changes nothing, so that every host shows the same messages.
        with open(os.path.join(self.base, "POP3.PRO"), "w") as f:
            f.write("Mark read : N\nShow read : Y\n")

    def local(self, host):
        return os.path.join(self.dir, "local", host)

    def console_path(self, host):
        return os.path.join(self.dir, f"console-{host}.txt")

    def start_host(self, host):
        os.makedirs(self.local(host), exist_ok=True)
        out = open(self.console_path(host), "a")
        self.procs[host] = subprocess.Popen(
            ["ip", "netns", "exec", self.ns(host), CORVANE, "serve", "--base", self.base, "--local-dir",
             self.local(host)], stdout=out, stderr=subprocess.STDOUT)
        out.close()

    def console(self, host):
        with open(self.console_path(host), errors="replace") as f:
            return f.read()

    def wait_console(self, host, pattern, timeout=15):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if re.search(pattern, self.console(host)):
                return
            time.sleep(0.05)
        raise AssertionError(f"{host} console never showed {pattern!r}:\n{self.console(host)}")

    def start_balancer(self):
        cfg = os.path.join(self.dir, "haproxy.cfg")
        with open(cfg, "w") as f:
            f.write(balancer.haproxy_config(
                {"pop3": (f"{BALANCER}:{PORT}", "corvane"), "pop3v6": (f"[{BALANCER6}]:{PORT}", "corvane6")},
                {"corvane": [(h, f"{a}:{PORT}") for h, a in HOSTS.items()],
                 "corvane6": [(h, f"[{a}]:{PORT}") for h, a in HOSTS6.items()]}))
        out = open(os.path.join(self.dir, "haproxy.txt"), "w")
        self.procs["haproxy"] = subprocess.Popen(["ip", "netns", "exec", self.ns("lb"), "haproxy", "-db", "-f", cfg],
                                                 stdout=out, stderr=subprocess.STDOUT)
        out.close()

    def cleanup(self):
        for name, proc in self.procs.items():
            if proc.poll() is None:
                proc.send_signal(signal.SIGTERM)
        for name, proc in self.procs.items():
            try:
                proc.wait(timeout=15)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        for name in reversed(self.namespaces):
            netns.kill_namespace_processes(name)
            run("ip", "netns", "del", name, check=False)
        shutil.rmtree(self.dir, ignore_errors=True)


USERS = [(f"user{i}", f"pw{i}") for i in range(1, 10)] + [("carol", "c"), ("dave", "d"), ("erin", "e")]
PASSWORDS = dict(USERS)


class ScaleOut(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0:
            raise unittest.SkipTest("needs root for network namespaces")
        if shutil.which("haproxy") is None:
            raise unittest.SkipTest("haproxy is not installed (scripts/setup.sh installs it)")
        leftover_cleanup()
        why = netns.can_make_namespaces(PREFIX)
        if why:
            raise unittest.SkipTest(why)
        cls.d = Deployment()
        try:
            cls.d.make_network()
            cls.d.make_store(USERS)
            for h in HOSTS:
                cls.d.start_host(h)
            for h in HOSTS:
                cls.d.wait_console(h, r"; ready")
            cls.d.start_balancer()
            cls.wait_all_up()
        except BaseException:
            cls.d.cleanup()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.d.cleanup()

    @classmethod
    def wait_all_up(cls, timeout=20):
        # Up once each host has answered a health check (a LOCAL header: the balancer's own).
        deadline = time.time() + timeout
        while time.time() < deadline:
            if all(re.search(r"Connection from " + re.escape(BALANCER) + ",", cls.d.console(h)) and
                   re.search(r"Connection from " + re.escape(BALANCER6) + ",", cls.d.console(h)) for h in HOSTS):
                time.sleep(1.0)  # rise 2 at 300 ms
                return
            time.sleep(0.1)
        raise AssertionError("the balancer's health checks did not reach every host")

    def pop(self, user=None, source=CLIENT):
        with InNetns(self.d.ns("cl")):
            p = poplib.POP3(BALANCER, PORT, timeout=15)
        self.addCleanup(self.close_quietly, p)
        if user:
            p.user(user)
            p.pass_(PASSWORDS[user])
        return p

    @staticmethod
    def close_quietly(p):
        try:
            if p.sock is not None:
                p.sock.close()
        except OSError:
            pass

    def raw(self, source):
        import socket
        with InNetns(self.d.ns("cl")):
            s = socket.socket()
            s.settimeout(15)
            s.bind((source, 0))
            s.connect((BALANCER, PORT))
        self.addCleanup(s.close)
        return s

    def client_connections(self, host, address=CLIENT):
        return len(re.findall(r"Connection from " + re.escape(address) + r",", self.d.console(host)))

    def counts(self):
        return {h: self.client_connections(h) for h in HOSTS}

    def new_host(self, before):
        deadline = time.time() + 10
        while time.time() < deadline:
            now = self.counts()
            grown = [h for h in HOSTS if now[h] > before[h]]
            if grown:
                return grown[0]
            time.sleep(0.05)
        self.fail("no host logged the connection")

    def deliver(self, host, user, body):
        return subprocess.run(["ip", "netns", "exec", self.d.ns(host), CORVANE, "deliver", user, "--base",
                               self.d.base], input=body, capture_output=True, timeout=30)

    # -- the tests, in the order they run ---------------------------------------------------
    def test_1_logins_spread_and_each_host_sees_the_client(self):
        for user, _ in USERS[:9]:
            p = self.pop(user)
            self.assertEqual(p.stat()[0], 0)
            p.quit()
        for h in HOSTS:
            with self.subTest(host=h):
                self.assertGreaterEqual(self.client_connections(h), 2, self.d.console(h))
                # Every session of a user carries the client's address in its console prefix.
                sessions = re.findall(r"\[session \d+ ([\d.]+)\][^\n]*Connection from", self.d.console(h))
                self.assertIn(CLIENT, sessions)
                for line in self.d.console(h).splitlines():
                    if re.search(r"user\d", line) and "[session" in line:
                        self.assertIn(f" {CLIENT}]", line)
                with open(os.path.join(self.d.local(h), "GENERAL.LOG"), errors="replace") as f:
                    self.assertIn(f"Connection from {CLIENT}", f.read())
        # curl through the balancer as well.
        r = run("ip", "netns", "exec", self.d.ns("cl"), "curl", "-s", "-u", "user1:pw1", f"pop3://{BALANCER}/",
                check=False)
        self.assertEqual(r.returncode, 0, r.stderr)

    def test_1b_ipv6_clients_through_the_balancer(self):
        # The hosts listen with the default interface: on IPv6 as well as IPv4.
        for h in HOSTS:
            self.d.wait_console(h, rf"Listening on \*:{PORT} \(POP3\)")
        for user, _ in USERS[:2 * len(HOSTS)]:
            with InNetns(self.d.ns("cl")):
                p = poplib.POP3(BALANCER6, PORT, timeout=15)
            self.addCleanup(self.close_quietly, p)
            p.user(user)
            p.pass_(PASSWORDS[user])
            self.assertEqual(p.stat()[0], 0)
            p.quit()
        for h in HOSTS:
            with self.subTest(host=h):
                console = self.d.console(h)
                self.assertRegex(console, rf"\[session \d+ {re.escape(CLIENT6)}\][^\n]*Connection from "
                                 rf"{re.escape(CLIENT6)},")
                with open(os.path.join(self.d.local(h), "GENERAL.LOG"), errors="replace") as f:
                    self.assertIn(f"Connection from {CLIENT6}", f.read())
        r = run("ip", "netns", "exec", self.d.ns("cl"), "curl", "-s", "-u", "user1:pw1", f"pop3://[{BALANCER6}]/",
                check=False)
        self.assertEqual(r.returncode, 0, r.stderr)
        # The refused IPv6 range is refused at every host, by the client's address.
        import socket
        for _ in range(2 * len(HOSTS)):
            with InNetns(self.d.ns("cl")):
                s = socket.socket(socket.AF_INET6)
                s.settimeout(15)
                s.bind((REFUSED_CLIENT6, 0))
                s.connect((BALANCER6, PORT))
            self.addCleanup(s.close)
            self.assertEqual(s.recv(512), b"-ERR Connection not accepted from this address.\r\n")
        for h in HOSTS:
            with self.subTest(host=h):
                self.d.wait_console(h, r"Connection from " + re.escape(REFUSED_CLIENT6) + " refused because of ACL")

    def test_2_refused_range_is_refused_at_every_host(self):
        for _ in range(2 * len(HOSTS)):
            s = self.raw(REFUSED_CLIENT)
            got = s.recv(512)
            self.assertEqual(got, b"-ERR Connection not accepted from this address.\r\n")
        for h in HOSTS:
            with self.subTest(host=h):
                self.d.wait_console(h, r"Connection from " + re.escape(REFUSED_CLIENT) + " refused because of ACL")

    def test_3_maildrop_open_on_another_host(self):
        before = self.counts()
        first = self.pop("dave")
        first_host = self.new_host(before)
        before = self.counts()
        second = self.pop()
        second_host = self.new_host(before)
        self.assertNotEqual(first_host, second_host, "round robin sent both to one host")
        second.user("dave")
        with self.assertRaises(poplib.error_proto) as e:
            second.pass_(PASSWORDS["dave"])
        self.assertEqual(str(e.exception), "b'-ERR Sorry - mailbox error (2).'")
        first.quit()

    def test_4_delivered_on_two_hosts_at_once_read_through_a_third(self):
        n = 25
        script = ("for i in $(seq 1 %d); do printf 'Subject: %%s-%%d\\n\\nbody %%s %%d\\n' %s $i %s $i | "
                  "%s deliver carol --base %s || exit 1; done")
        procs = [subprocess.Popen(["ip", "netns", "exec", self.d.ns(h), "sh", "-c",
                                   script % (n, h, h, CORVANE, self.d.base)], stdout=subprocess.DEVNULL) for h in ("h1", "h2")]
        for p in procs:
            self.assertEqual(p.wait(timeout=120), 0)
        found = set()
        for _ in range(3):  # whichever host the balancer picks
            p = self.pop("carol")
            count, _ = p.stat()
            self.assertEqual(count, 2 * n)
            uids = [line.split()[1] for line in p.uidl()[1]]
            self.assertEqual(len(set(uids)), 2 * n, "a name was reused")
            for i in range(1, count + 1):
                text = b"\n".join(p.retr(i)[1])
                m = re.search(rb"Subject: (h\d-\d+)", text)
                found.add(m.group(1))
            p.quit()
        self.assertEqual(found, {f"{h}-{i}".encode() for h in ("h1", "h2") for i in range(1, n + 1)})

        # fetchmail through the balancer too: every message, handed to a delivery command.
        if shutil.which("fetchmail") is None:
            return
        rc = os.path.join(self.d.dir, "fetchmailrc")
        got = os.path.join(self.d.dir, "fetched.mbox")
        with open(rc, "w") as f:
            f.write(f'poll {BALANCER} protocol POP3 port {PORT} auth password user "carol" password "c" '
                    f'keep fetchall mda "cat >> {got}"\n')
        os.chmod(rc, 0o600)
        r = run("ip", "netns", "exec", self.d.ns("cl"), "fetchmail", "-f", rc, "--nosyslog", "--sslproto", "",
                "-i", os.path.join(self.d.dir, "fetchids"), check=False, timeout=60,
                env={**os.environ, "HOME": self.d.dir})
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        with open(got, "rb") as f:
            self.assertEqual(len(re.findall(rb"Subject: h\d-\d+", f.read())), 2 * n)

    def test_5_a_killed_host_loses_nothing(self):
        for i in range(3):
            self.assertEqual(self.deliver("h1", "erin", b"Subject: keep %d\n\nkeep\n" % i).returncode, 0)
        before = self.counts()
        p = self.pop("erin")
        victim = self.new_host(before)
        self.assertEqual(p.stat()[0], 3)
        p.retr(1)
        p.dele(1)
        p.dele(2)  # marked, never committed: the host dies before QUIT
        self.d.procs[victim].send_signal(signal.SIGKILL)
        self.d.procs[victim].wait(timeout=10)
        with self.assertRaises((poplib.error_proto, OSError, EOFError)):
            p.noop()
            p.quit()
        # New clients go to the others (connect failures are redispatched; the health check
        # then marks the host down).
        time.sleep(1.0)
        served = set()
        for _ in range(4):
            before = self.counts()
            q = self.pop("erin")
            served.add(self.new_host(before))
            self.assertEqual(q.stat()[0], 3, "a message was lost")
            q.quit()
        self.assertNotIn(victim, served)
        self.assertEqual(len(served), 2)
        with open(os.path.join(self.d.dir, "haproxy.txt")) as f:
            self.assertIn(f"Server corvane/{victim} is DOWN", f.read())


if __name__ == "__main__":
    # A SIGTERM (a CI time-out) becomes an error of the running test, so the class clean-up
    # still removes every namespace and process.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("terminated"))
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        CORVANE = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
