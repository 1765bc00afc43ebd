"""Three `corvane serve` hosts on a replicated GlusterFS volume, behind HAProxy.

Seven machines, each a network namespace: three storage nodes, each running its own
`glusterd` (with a private state, run and log directory) and the `glusterfsd` of one brick;
three mail hosts, each with its own FUSE mount of the volume (its own `glusterfs` client), the
base directory on the volume and `Local_Dir` on local disk; HAProxy in front speaking PROXY v2;
the clients in a seventh. The storage nodes are on a network of their own, which the mail
hosts reach through a second interface, so a mail host can be cut off from the storage
while its clients still reach it.

Under a load of POP3 clients through the balancer (login, STAT, UIDL, RETR, DELE, QUIT) while
`corvane deliver` runs on all three mail hosts, it injects faults one after another: one
brick's server killed and brought back, one mail host killed, one mail host cut off from the
storage, the whole volume stopped and started. Then it checks that every message delivered is
in its maildrop byte for byte or was deleted by a QUIT that followed its DELE, that none is
there twice, that a UIDL always names the same message on every host, and that a maildrop
open on one host is refused on another. What the clients saw in each phase is printed, and
written as JSON to $CORVANE_GLUSTER_REPORT when that is set.

Run as root: python3 tests/deploy/glusterfs_test.py [path/to/corvane]. Everything it made
(namespaces, mounts, processes, files) is removed at the end, also when it fails, and
leftovers of an earlier run that died are removed at the start.
"""

import collections
import json
import os
import poplib
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import balancer  # noqa: E402
import netns  # noqa: E402
from netns import InNetns, run  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
CORVANE = os.environ.get("CORVANE_BIN") or os.path.join(HERE, "..", "..", "build", "bin", "corvane")
PROBE = os.path.join(HERE, "..", "..", "scripts", "store_probe.py")
PREFIX = "cvgl"
FRONT = "192.168.81."  # clients, balancer, mail hosts
STORE = "192.168.82."  # mail hosts and storage nodes
BALANCER = FRONT + "10"
CLIENT = FRONT + "100"
HOSTS = {"h1": 11, "h2": 12, "h3": 13}
NODES = {"s1": 21, "s2": 22, "s3": 23}
PORT = 110
VOLUME = "cvmail"
# Seconds a client waits for an unreachable brick before failing the call (GlusterFS's own
# default is 42): also how long a cut-off host's calls hang before they fail.
PING_TIMEOUT = 5
LOAD_USERS = [f"load{i}" for i in range(1, 9)]
USERS = LOAD_USERS + ["keeper", "keeper2", "shared"]
PASSWORD = "pw"


def gluster_missing():
    for tool in ("glusterd", "glusterfs", "gluster", "haproxy"):
        if shutil.which(tool) is None:
            return f"{tool} is not installed (scripts/setup.sh installs it)"
    if not os.path.exists("/dev/fuse"):
        return "/dev/fuse is missing: FUSE mounts are not possible here"
    return None


def wait_for(what, predicate, timeout, step=0.2):
    deadline = time.time() + timeout
    while time.time() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    raise AssertionError(f"timed out after {timeout} s waiting for {what}")


class Cluster:
    def __init__(self):
        self.tag = f"{PREFIX}{os.getpid()}"
        self.dir = tempfile.mkdtemp(prefix="corvane-glusterfs-")
        self.procs = {}
        self.mounts = {}
        self.net = None

    # -- machines ----------------------------------------------------------------------------
    def make_network(self):
        self.net = netns.Network(self.tag)
        self.net.bridge("front")
        self.net.bridge("store")
        self.net.machine("lb", {"front": [BALANCER]})
        self.net.machine("cl", {"front": [CLIENT]})
        for h, n in HOSTS.items():
            self.net.machine(h, {"front": [FRONT + str(n)], "store": [STORE + str(n)]})
        for s, n in NODES.items():
            self.net.machine(s, {"store": [STORE + str(n)]})

    def ns(self, role):
        return self.net.ns(role)

    # -- storage -----------------------------------------------------------------------------
    def node_dir(self, node, what):
        return os.path.join(self.dir, node, what)

    def node_shell(self, node, command):
        """`command` on a storage node, which sees its own glusterd state, run and log
        directories in place of the machine's (`ip netns exec` gives it a mount namespace of
        its own, so the binds are seen by it and its children only)."""
        binds = " && ".join(f"mount --bind {self.node_dir(node, d)} {target}"
                            for d, target in (("lib", "/var/lib/glusterd"), ("run", "/run"),
                                              ("log", "/var/log/glusterfs")))
        return ["ip", "netns", "exec", self.ns(node), "sh", "-c", f"{binds} && {command}"]

    def gluster(self, node, args, check=True, timeout=60):
        r = subprocess.run(self.node_shell(node, "gluster --mode=script " + args), capture_output=True,
                           text=True, timeout=timeout)
        if check and r.returncode != 0:
            raise AssertionError(f"gluster {args} on {node}: {r.stdout}{r.stderr}")
        return r

    def start_storage(self):
        for node in NODES:
            for d in ("lib", "run", "log", "brick"):
                os.makedirs(self.node_dir(node, d))
            out = open(os.path.join(self.dir, f"glusterd-{node}.txt"), "w")
            self.procs["glusterd-" + node] = subprocess.Popen(self.node_shell(node, "exec glusterd -N"), stdout=out,
                                                              stderr=subprocess.STDOUT)
            out.close()
        for node in NODES:
            wait_for(f"glusterd on {node}", lambda: self.gluster(node, "peer status", check=False).returncode == 0, 30)
        for node, n in NODES.items():
            if node != "s1":
                self.gluster("s1", f"peer probe {STORE}{n}")
        wait_for("the storage pool", lambda: self.gluster("s1", "peer status").stdout.count("(Connected)") == 2, 30)
        bricks = " ".join(f"{STORE}{n}:{self.node_dir(node, 'brick')}" for node, n in NODES.items())
        self.gluster("s1", f"volume create {VOLUME} replica 3 {bricks} force")
        # Every cache that would let one host see another's change late is off.
        # The bricks notice a lost client (and let go of its locks) after keepalive-time +
        # count x interval seconds of silence, or tcp-user-timeout seconds of unanswered data.
        for option, value in (("network.ping-timeout", PING_TIMEOUT), ("server.keepalive-time", 5),
                              ("server.keepalive-interval", 1), ("server.keepalive-count", 3),
                              ("server.tcp-user-timeout", 8), ("cluster.heal-timeout", 10),
                              ("performance.stat-prefetch", "off"),
                              ("performance.quick-read", "off"), ("performance.io-cache", "off"),
                              ("performance.read-ahead", "off"), ("performance.readdir-ahead", "off"),
                              ("performance.open-behind", "off"), ("performance.write-behind", "off")):
            self.gluster("s1", f"volume set {VOLUME} {option} {value}")
        self.gluster("s1", f"volume start {VOLUME}")

    def brick_pid(self, node):
        for pid in run("ip", "netns", "pids", self.ns(node), check=False).stdout.split():
            try:
                with open(f"/proc/{pid}/comm") as f:
                    if f.read().strip() == "glusterfsd":
                        return int(pid)
            except OSError:
                pass
        return None

    def heal_pending(self):
        r = self.gluster("s1", f"volume heal {VOLUME} info", check=False)
        counts = [int(n) for n in re.findall(r"Number of entries: (\d+)", r.stdout)]
        if r.returncode != 0 or len(counts) != len(NODES):
            return None
        return sum(counts)

    def brick_views(self, listing):
        """Each brick's own view of the entries a heal that does not finish is waiting on: for
        every path the heal info lists, its gfid and AFR marks on every brick."""
        paths = sorted(set(re.findall(r"^(/\S+)\s*$", listing, re.M)))
        out = []
        for node in NODES:
            brick = self.node_dir(node, "brick")
            for path in paths[:10]:
                r = subprocess.run(["getfattr", "-d", "-m", ".", "-e", "hex", brick + path],
                                   capture_output=True, text=True)
                marks = [l for l in r.stdout.splitlines() if "gfid=" in l or "afr" in l]
                out.append(f"{node} {path}: {' '.join(marks) or r.stderr.strip() or 'no marks'}")
        return "\n".join(out)

    def wait_healed(self, timeout=180):
        """Seconds until no brick has entries left to heal. The heal is asked for again every
        10 s: one asked for while the self-heal daemons were still reconnecting to the bricks
        (after the volume started, say) does nothing. After 60 s a full heal is asked for
        instead, every 30 s: it crawls every brick rather than the index of pending entries,
        which on a heavily loaded machine was seen to leave entries pending for minutes."""
        start = time.time()
        asked = 0.0
        while time.time() - start < timeout:
            waited = time.time() - start
            if waited < 60 and time.time() - asked >= 10:
                self.gluster("s1", f"volume heal {VOLUME}", check=False)
                asked = time.time()
            elif waited >= 60 and time.time() - asked >= 30:
                self.gluster("s1", f"volume heal {VOLUME} full", check=False)
                asked = time.time()
            if self.heal_pending() == 0:
                return time.time() - start
            time.sleep(1.0)
        info = self.gluster("s1", f"volume heal {VOLUME} info", check=False)
        split = self.gluster("s1", f"volume heal {VOLUME} info split-brain", check=False)
        raise AssertionError(f"the volume did not heal within {timeout} s:\n{info.stdout}{info.stderr}"
                             f"split-brain:\n{split.stdout}{split.stderr}{self.brick_views(info.stdout)}")

    # -- mounts and hosts --------------------------------------------------------------------
    def mount_point(self, host):
        return os.path.join(self.dir, "mnt", host)

    def base(self, host):
        return os.path.join(self.mount_point(host), "store")

    def local(self, host):
        return os.path.join(self.dir, "local", host)

    def mount(self, host, entry_timeout=0, extra=()):
        """The host's own FUSE client. Attribute and negative-entry caching stay off: a host
        must see another's change to a maildrop directory's times and its new names at once."""
        point = self.mount_point(host)
        os.makedirs(point, exist_ok=True)
        servers = [f"--volfile-server={STORE}{n}" for n in NODES.values()]
        self.procs["fuse-" + host] = subprocess.Popen(
            ["glusterfs", "--no-daemon", *servers, f"--volfile-id={VOLUME}", "--attribute-timeout=0",
             f"--entry-timeout={entry_timeout}", "--negative-timeout=0", *extra,
             f"--log-file={self.dir}/fuse-{host}.log", point],
            preexec_fn=netns.enter(self.ns(host)), stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)
        self.mounts[host] = point
        wait_for(f"the mount of {host}", lambda: os.path.ismount(point), 30)

    def make_store(self):
        base = self.base("h1")
        run(CORVANE, "init", base)
        with open(os.path.join(base, "CORVANE.INI"), "w") as f:
            f.write("[GENERAL]\nMYNAME: pop.example\n[CorvaneP]\n"
                    f"Server_Port: {PORT}\nLogfile : local:GENERAL.LOG\nMax_Sessions_Per_Address : 0\n"
                    f"[Host]\nProxy_Trusted : {BALANCER}\nProxy_Timeout : 3\n")
        for user in USERS:
            run(CORVANE, "user", "add", user, "--base", base, input=PASSWORD + "\n")
        # Reading changes nothing, so that every host shows the same messages.
        with open(os.path.join(base, "POP3.PRO"), "w") as f:
            f.write("Mark read : N\nShow read : Y\n")

    def console_path(self, host):
        return os.path.join(self.dir, f"console-{host}.txt")

    def console(self, host):
        with open(self.console_path(host), errors="replace") as f:
            return f.read()

    def start_host(self, host):
        os.makedirs(self.local(host), exist_ok=True)
        out = open(self.console_path(host), "a")
        self.procs[host] = subprocess.Popen(
            [CORVANE, "serve", "--base", self.base(host), "--local-dir", self.local(host)],
            preexec_fn=netns.enter(self.ns(host)), stdout=out, stderr=subprocess.STDOUT)
        out.close()
        ready = self.console(host).count("; ready")
        wait_for(f"{host} to start", lambda: self.console(host).count("; ready") > ready
                 or self.procs[host].poll() is not None, 30)
        if self.procs[host].poll() is not None:
            raise AssertionError(f"{host} did not start:\n{self.console(host)}")

    def kill_host(self, host):
        self.procs[host].send_signal(signal.SIGKILL)
        self.procs[host].wait(timeout=10)

    def deliver(self, host, user, message):
        return subprocess.run([CORVANE, "deliver", user, "--base", self.base(host)], input=message,
                              capture_output=True, timeout=120, preexec_fn=netns.enter(self.ns(host)))

    def start_balancer(self):
        cfg = os.path.join(self.dir, "haproxy.cfg")
        with open(cfg, "w") as f:
            f.write(balancer.haproxy_config({"pop3": (f"{BALANCER}:{PORT}", "corvane")},
                                            {"corvane": [(h, f"{FRONT}{n}:{PORT}") for h, n in HOSTS.items()]}))
        out = open(self.balancer_log(), "w")
        self.procs["haproxy"] = subprocess.Popen(["haproxy", "-db", "-f", cfg], stdout=out, stderr=subprocess.STDOUT,
                                                 preexec_fn=netns.enter(self.ns("lb")))
        out.close()

    def balancer_log(self):
        return os.path.join(self.dir, "haproxy.txt")

    def balancer_says(self, text):
        with open(self.balancer_log(), errors="replace") as f:
            return text in f.read()

    # -- clean-up ----------------------------------------------------------------------------
    def cleanup(self):
        for name, proc in self.procs.items():
            if proc.poll() is None and not name.startswith("fuse-"):
                proc.send_signal(signal.SIGTERM)
        for name, proc in self.procs.items():
            if name.startswith("fuse-"):
                continue
            try:
                proc.wait(timeout=15)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        for point in self.mounts.values():
            run("umount", "-l", point, check=False)
        for name, proc in self.procs.items():
            if proc.poll() is None:
                proc.kill()
            proc.wait()
        if self.net:
            self.net.remove()
        if os.environ.get("CORVANE_GLUSTER_KEEP"):
            print(f"kept {self.dir} (consoles, logs)")
            return
        shutil.rmtree(self.dir, ignore_errors=True)


def leftover_mounts_cleanup():
    """FUSE mounts of an earlier run that died (their test process is gone)."""
    with open("/proc/self/mounts") as f:
        for line in f:
            point = line.split()[1]
            if "/corvane-glusterfs-" in point and line.split()[2].startswith("fuse"):
                run("umount", "-l", point, check=False)


def message_for(token, size):
    filler = "".join(random.choice("abcdefghij .") for _ in range(size))
    lines = [filler[i:i + 70] for i in range(0, len(filler), 70)]
    # A line with a leading dot exercises the dot-stuffing on the way out.
    return (f"Subject: {token}\nX-Size: {size}\n\n.dot {token}\n" + "\n".join(lines) + "\n").encode()


def reply_text(error):
    reply = error.args[0]
    return reply.decode(errors="replace") if isinstance(reply, bytes) else str(reply)


TOKEN = re.compile(rb"^Subject: (h\d-\d+)$", re.M)


class Ledger:
    """What the load did and saw: every message delivered, every deletion confirmed by QUIT,
    every UIDL's message, and what each session's client saw, counted by phase."""

    def __init__(self):
        self.lock = threading.Lock()
        self.delivered = {}     # token -> (user, message bytes)
        self.failed = {}        # token -> (user, message bytes, exit code): deliver said no
        self.deleted = set()    # DELE answered +OK and then QUIT answered +OK
        self.uncertain = set()  # DELE sent, but the QUIT's answer never came
        self.uid_token = {}     # (user, uid) -> token
        self.faults = []        # invariant violations seen while the load ran
        self.phase = "steady"
        self.outcomes = collections.defaultdict(collections.Counter)
        self.stop = threading.Event()

    def count(self, what):
        with self.lock:
            self.outcomes[self.phase][what] += 1

    def fault(self, text):
        with self.lock:
            self.faults.append(f"[{self.phase}] {text}")

    def check_message(self, user, uid, lines):
        """A retrieved message: its UIDL always names it, and its bytes are what was
        delivered (after the headers the server adds)."""
        text = b"\n".join(lines)
        found = TOKEN.findall(text)
        if len(found) != 1:
            self.fault(f"{user} {uid}: a message without one token: {text[:120]!r}")
            return None
        token = found[0].decode()
        with self.lock:
            known = self.uid_token.setdefault((user, uid), token)
            sent = self.delivered.get(token) or self.failed.get(token)
        if known != token:
            self.fault(f"{user}: UIDL {uid} named {known} and then {token}")
        if sent is not None:
            original = sent[1].rstrip(b"\n")
            if sent[0] != user or not text.endswith(original):
                self.fault(f"{user} {uid}: {token} is not the message delivered")
        return token


def load_client(cluster, ledger, seed):
    rng = random.Random(seed)
    netns.setns(cluster.ns("cl"))  # this thread only
    for _ in range(100000):
        if ledger.stop.is_set():
            return
        user = rng.choice(LOAD_USERS)
        try:
            p = poplib.POP3(BALANCER, PORT, timeout=30)
        except poplib.error_proto as e:
            ledger.count("greeting: " + reply_text(e)[:40])
            time.sleep(0.1)
            continue
        except (OSError, EOFError):
            ledger.count("connect failed")
            time.sleep(0.1)
            continue
        marked = []
        try:
            p.user(user)
            p.pass_(PASSWORD)
        except poplib.error_proto as e:
            ledger.count("maildrop busy" if "mailbox error (2)" in reply_text(e) else "login refused: " + reply_text(e)[:60])
            p.close()
            time.sleep(0.05)
            continue
        except (OSError, EOFError):
            ledger.count("dropped before login")
            p.close()
            continue
        try:
            count, _ = p.stat()
            uids = [line.split() for line in p.uidl()[1]]
            if len(uids) != count:
                ledger.fault(f"{user}: STAT says {count}, UIDL lists {len(uids)}")
            picks = rng.sample(uids, min(2, len(uids)))
            for number, uid in picks:
                token = ledger.check_message(user, uid.decode(), p.retr(int(number))[1])
                if token and rng.random() < 0.4:
                    p.dele(int(number))
                    marked.append(token)
            p.quit()
            with ledger.lock:
                ledger.deleted.update(marked)
            ledger.count("served")
        except poplib.error_proto as e:
            with ledger.lock:
                ledger.uncertain.update(marked)
            ledger.count("error: " + reply_text(e)[:40])
            p.close()
        except (OSError, EOFError):
            with ledger.lock:
                ledger.uncertain.update(marked)
            ledger.count("dropped after login")
            p.close()


def load_deliverer(cluster, ledger, host, seed):
    rng = random.Random(seed)
    for n in range(1, 100000):
        if ledger.stop.is_set():
            return
        token, user = f"{host}-{n}", rng.choice(LOAD_USERS)
        message = message_for(token, rng.choice((200, 2000, 30000)))
        try:
            r = cluster.deliver(host, user, message)
            code = r.returncode
        except subprocess.TimeoutExpired:
            code = "timed out"
        with ledger.lock:
            if code == 0:
                ledger.delivered[token] = (user, message)
            else:
                ledger.failed[token] = (user, message, code)
        ledger.count("delivered" if code == 0 else f"deliver exit {code}")
        time.sleep(0.05)


class GlusterScaleOut(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0:
            raise unittest.SkipTest("needs root for network namespaces and FUSE mounts")
        why = gluster_missing()
        if why:
            raise unittest.SkipTest(why)
        netns.leftover_cleanup(PREFIX)
        leftover_mounts_cleanup()
        why = netns.can_make_namespaces(PREFIX)
        if why:
            raise unittest.SkipTest(why)
        cls.c = Cluster()
        try:
            cls.c.make_network()
            cls.c.start_storage()
            for h in HOSTS:
                cls.c.mount(h)
            cls.c.make_store()
            for h in HOSTS:
                cls.c.start_host(h)
            cls.c.start_balancer()
            wait_for("every host up in the balancer",
                     lambda: all(re.search(r"Connection from " + re.escape(BALANCER) + ",", cls.c.console(h))
                                 for h in HOSTS), 20)
            time.sleep(1.0)  # rise 2 at 300 ms
        except BaseException:
            cls.c.cleanup()
            raise
        cls.report = {}

    @classmethod
    def tearDownClass(cls):
        path = os.environ.get("CORVANE_GLUSTER_REPORT")
        if path and cls.report:
            with open(path, "w") as f:
                json.dump(cls.report, f, indent=2, sort_keys=True)
        cls.c.cleanup()

    # -- clients -------------------------------------------------------------------------------
    def direct(self, host, user):
        """A session straight to one host (the client's address is not a balancer's, so no
        PROXY header is wanted)."""
        with InNetns(self.c.ns("cl")):
            p = poplib.POP3(FRONT + str(HOSTS[host]), PORT, timeout=30)
        try:
            p.user(user)
            p.pass_(PASSWORD)
        except BaseException:
            p.close()
            raise
        self.addCleanup(self.close_quietly, p)
        return p

    @staticmethod
    def close_quietly(p):
        try:
            if p.sock is not None:
                p.close()
        except OSError:
            pass

    def login_works(self, host, user):
        try:
            p = self.direct(host, user)
            p.quit()
            return True
        except (poplib.error_proto, OSError, EOFError):
            return False

    def time_until_login(self, host, user, timeout):
        start = time.time()
        wait_for(f"{user} to log in on {host}", lambda: self.login_works(host, user), timeout, step=0.1)
        return round(time.time() - start, 2)

    # -- the tests, in the order they run ----------------------------------------------------
    def test_1_the_store_keeps_its_promises_on_the_volume(self):
        # The probe that docs/scaleout tells administrators to run against their own store.
        r = run(sys.executable, PROBE, self.c.base("h1"), self.c.base("h2"), check=False, timeout=120)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.report["probe"] = r.stdout.splitlines()
        print("\n" + r.stdout)

    def test_2_a_maildrop_open_on_one_host_is_refused_on_another(self):
        first = self.direct("h1", "shared")
        for other in ("h2", "h3"):
            with self.subTest(host=other), self.assertRaises(poplib.error_proto) as e:
                self.direct(other, "shared")
            self.assertEqual(str(e.exception), "b'-ERR Sorry - mailbox error (2).'")
        first.quit()
        self.assertTrue(self.login_works("h2", "shared"))

    def test_3_load_with_faults_loses_nothing(self):
        ledger = Ledger()
        threads = [threading.Thread(target=load_client, args=(self.c, ledger, i), daemon=True) for i in range(4)]
        threads += [threading.Thread(target=load_deliverer, args=(self.c, ledger, h, 100 + i), daemon=True)
                    for i, h in enumerate(HOSTS)]
        for t in threads:
            t.start()
        figures = {}
        try:
            self.run_phases(ledger, figures)
        finally:
            ledger.stop.set()
            for t in threads:
                t.join(timeout=150)
        self.assertFalse(any(t.is_alive() for t in threads), "a load thread did not stop")
        figures["heal after the load (s)"] = round(self.c.wait_healed(), 1)
        self.report["phases"] = {phase: dict(counts) for phase, counts in ledger.outcomes.items()}
        self.report["figures"] = figures
        print("\nwhat the clients saw, by phase:")
        for phase, counts in ledger.outcomes.items():
            print(f"  {phase}: " + ", ".join(f"{k} {v}" for k, v in sorted(counts.items())))
        print("figures:", json.dumps(figures))
        self.assertEqual(ledger.faults, [])
        self.check_inventory(ledger)

    def phase(self, ledger, name, seconds):
        with ledger.lock:
            if ledger.phase != name:
                print(f"{time.strftime('%H:%M:%S')} {name}", flush=True)
            ledger.phase = name
        time.sleep(seconds)

    def run_phases(self, ledger, figures):
        c = self.c
        self.phase(ledger, "steady", 8)
        wait_for("sessions served under load", lambda: ledger.outcomes["steady"]["served"] > 0, 30)

        # One brick's server dies; the two others carry the volume; it comes back and heals.
        pid = c.brick_pid("s2")
        self.assertIsNotNone(pid, "no brick server on s2")
        os.kill(pid, signal.SIGKILL)
        self.phase(ledger, "brick s2 down", 8)
        c.gluster("s1", f"volume start {VOLUME} force")
        wait_for("the brick on s2 back", lambda: c.brick_pid("s2"), 30)
        self.phase(ledger, "brick s2 back", 3)
        figures["heal after the brick came back (s)"] = round(c.wait_healed(), 1)

        # A mail host dies holding a maildrop: the balancer moves its clients, and the other
        # hosts may open that maildrop once the dead host's FUSE client has let its lock go.
        self.direct("h3", "keeper")
        c.kill_host("h3")
        self.phase(ledger, "host h3 killed", 0)
        figures["maildrop grant of a killed host released after (s)"] = self.time_until_login("h1", "keeper", 30)
        self.phase(ledger, "host h3 killed", 6)
        self.assertTrue(c.balancer_says("Server corvane/h3 is DOWN"))
        c.start_host("h3")
        wait_for("h3 up in the balancer", lambda: c.balancer_says("Server corvane/h3 is UP"), 20)

        # A mail host cut off from the storage: its sessions fail, the others go on.
        self.direct("h2", "keeper2")
        c.net.link("h2", 1, up=False)
        self.phase(ledger, "h2 cut off from storage", 0)
        start = time.time()
        released = None
        for _ in range(200):  # about a minute
            if self.login_works("h1", "keeper2"):
                released = round(time.time() - start, 2)
                break
            time.sleep(0.2)
        figures["maildrop grant of a cut-off host released after (s)"] = released or "not within 60 s"
        self.phase(ledger, "h2 cut off from storage", 4)
        c.net.link("h2", 1, up=True)
        wait_for("h2's mount back", lambda: self.mount_answers("h2"), 60, step=1.0)
        self.phase(ledger, "h2 back", 4)
        figures["heal after the cut-off host came back (s)"] = round(c.wait_healed(), 1)
        self.assertIsNotNone(released, "the cut-off host's maildrop grant was never released")

        # The whole volume stopped and started.
        c.gluster("s1", f"volume stop {VOLUME}")
        self.phase(ledger, "volume stopped", 6)
        c.gluster("s1", f"volume start {VOLUME}")
        start = time.time()
        for h in HOSTS:
            wait_for(f"{h}'s mount back", lambda: self.mount_answers(h), 90, step=1.0)
            wait_for(f"logins on {h}", lambda: self.login_works(h, "keeper"), 60, step=0.5)
        figures["service back after the volume started (s)"] = round(time.time() - start, 1)
        self.phase(ledger, "volume back", 6)

    def mount_answers(self, host):
        try:
            os.listdir(os.path.join(self.c.base(host), "MAIL"))
            return True
        except OSError:
            return False

    def inventory(self, host, user):
        """The maildrop as one host serves it: UIDL -> (token, bytes)."""
        p = self.direct(host, user)
        listing = {}
        for line in p.uidl()[1]:
            number, uid = line.split()
            lines = p.retr(int(number))[1]
            text = b"\n".join(lines)
            found = TOKEN.findall(text)
            listing[uid.decode()] = (found[0].decode() if len(found) == 1 else None, text)
        p.quit()
        return listing

    def check_inventory(self, ledger):
        stored_after_failure = 0
        for user in LOAD_USERS:
            views = {h: self.inventory(h, user) for h in HOSTS}
            with self.subTest(user=user):
                # Every host serves the same maildrop under the same UIDLs.
                self.assertEqual({h: sorted(v) for h, v in views.items()}["h2"], sorted(views["h1"]))
                self.assertEqual(sorted(views["h3"]), sorted(views["h1"]))
                listing = views["h1"]
                tokens = [token for token, _ in listing.values()]
                self.assertNotIn(None, tokens, "a message without its token")
                self.assertEqual(len(tokens), len(set(tokens)), "a message is there twice")
                for uid, (token, text) in listing.items():
                    known = ledger.uid_token.get((user, uid))
                    self.assertIn(known, (None, token), f"UIDL {uid} changed its message")
                    self.assertNotIn(token, ledger.deleted, f"{token} was deleted by a QUIT and is back")
                    sent = ledger.delivered.get(token)
                    if sent is None:
                        failed = ledger.failed.get(token)
                        self.assertIsNotNone(failed, f"{token} was never delivered")
                        sent = failed
                        stored_after_failure += 1
                    self.assertEqual(sent[0], user)
                    self.assertTrue(text.endswith(sent[1].rstrip(b"\n")), f"{token} is not what was delivered")
                for token, (owner, _) in ledger.delivered.items():
                    if owner == user and token not in ledger.deleted and token not in ledger.uncertain:
                        self.assertIn(token, tokens, f"{token} was delivered and is lost")
        self.report["messages"] = {
            "delivered": len(ledger.delivered), "deliveries refused": len(ledger.failed),
            "stored although deliver failed": stored_after_failure, "deleted by QUIT": len(ledger.deleted),
            "DELE without QUIT answer": len(ledger.uncertain)}
        print("messages:", json.dumps(self.report["messages"]))
        self.assertGreater(len(ledger.delivered), 0)
        self.assertGreater(len(ledger.deleted), 0)


if __name__ == "__main__":
    # A SIGTERM (a CI time-out) becomes an error of the running test, so the class clean-up
    # still removes every namespace, mount and process.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("terminated"))
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        CORVANE = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
