"""Network namespaces for the deployment tests: machines on bridges, made and removed by the
test. Each machine is a namespace with one interface per network it is on; the bridges live in
a namespace of their own and nothing is routed out, so no traffic leaves the test.

Processes are put into a machine with `enter(name)` as a preexec function: it changes the
network namespace only, so all machines share the test's mount namespace and a FUSE mount
made by one machine's client is seen by that machine's server. (`ip netns exec` also gives
the process a mount namespace of its own, whose mounts no other process sees.)
"""

import ctypes
import os
import re
import signal
import subprocess

CLONE_NEWNET = 0x40000000

libc = ctypes.CDLL(None, use_errno=True)


def run(*cmd, check=True, timeout=30, **kw):
    return subprocess.run(list(cmd), check=check, capture_output=True, text=True, timeout=timeout, **kw)


def setns(name):
    fd = os.open(f"/run/netns/{name}", os.O_RDONLY)
    try:
        if libc.setns(fd, CLONE_NEWNET) != 0:
            raise OSError(ctypes.get_errno(), "setns " + name)
    finally:
        os.close(fd)


def enter(name):
    """A preexec_fn for subprocess: the child runs in namespace `name`'s network."""
    return lambda: setns(name)


class InNetns:
    """Runs the calling thread in a network namespace for the block: sockets made inside
    stay in it."""

    def __init__(self, name):
        self.name = name

    def __enter__(self):
        self.home = os.open("/proc/self/ns/net", os.O_RDONLY)
        setns(self.name)

    def __exit__(self, *exc):
        libc.setns(self.home, CLONE_NEWNET)
        os.close(self.home)


def kill_namespace_processes(name):
    for pid in run("ip", "netns", "pids", name, check=False).stdout.split():
        try:
            os.kill(int(pid), signal.SIGKILL)
        except OSError:
            pass


def leftover_cleanup(prefix):
    """Namespaces of earlier runs (named prefix<pid>-...) whose test process is gone: their
    processes, then them."""
    listing = run("ip", "netns", "list", check=False).stdout
    for line in listing.splitlines():
        name = line.split()[0] if line.split() else ""
        m = re.match(re.escape(prefix) + r"(\d+)-", name)
        if not m or os.path.exists(f"/proc/{m.group(1)}"):
            continue
        kill_namespace_processes(name)
        run("ip", "netns", "del", name, check=False)


def can_make_namespaces(prefix):
    """None, or why network namespaces cannot be made here."""
    probe = f"{prefix}{os.getpid()}-probe"
    made = run("ip", "netns", "add", probe, check=False)
    if made.returncode != 0:
        return "network namespaces cannot be created here: " + made.stderr.strip()
    run("ip", "netns", "del", probe, check=False)
    return None


class Network:
    """Machines on bridges. `machine(role, {"front": ["10.0.0.1"], ...})` makes namespace
    <tag>-<role> with one interface per bridge named, eth0, eth1, ... in the order given."""

    def __init__(self, tag):
        self.tag = tag
        self.namespaces = []
        self.links = 0
        self.switch = self.ns("sw")
        self._add(self.switch)
        self.bridges = []

    def ns(self, role):
        return f"{self.tag}-{role}"

    def _add(self, name):
        run("ip", "netns", "add", name)
        self.namespaces.append(name)

    def bridge(self, name):
        run("ip", "-n", self.switch, "link", "add", name, "type", "bridge")
        run("ip", "-n", self.switch, "link", "set", name, "up")
        self.bridges.append(name)

    def machine(self, role, networks):
        name = self.ns(role)
        self._add(name)
        for index, (bridge, addresses) in enumerate(networks.items()):
            self.links += 1
            outer, inner = f"cv{os.getpid() % 100000}x{self.links}", f"cv{os.getpid() % 100000}y{self.links}"
            run("ip", "link", "add", outer, "netns", self.switch, "type", "veth", "peer", "name", inner, "netns", name)
            run("ip", "-n", self.switch, "link", "set", outer, "master", bridge, "up")
            run("ip", "-n", name, "link", "set", inner, "name", f"eth{index}")
            for a in addresses:
                run("ip", "-n", name, "addr", "add", a + "/24", "dev", f"eth{index}")
            run("ip", "-n", name, "link", "set", f"eth{index}", "up")
        run("ip", "-n", name, "link", "set", "lo", "up")
        return name

    def link(self, role, index, up):
        run("ip", "-n", self.ns(role), "link", "set", f"eth{index}", "up" if up else "down")

    def remove(self):
        for name in reversed(self.namespaces):
            kill_namespace_processes(name)
            run("ip", "netns", "del", name, check=False)
        self.namespaces = []
