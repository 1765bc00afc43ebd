"""A real `corvane` for end-to-end tests: a temporary base directory, a free loopback port,
the server process with its console captured, and a small line-oriented POP3 client."""

import os
import random
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest

CORVANE = os.environ.get("CORVANE_BIN") or os.path.join(
    os.path.dirname(__file__), "..", "..", "build", "bin", "corvane")


_handed_out = set()
# Ports handed out by any test process of this machine in the last ten minutes: parallel
# tests each check that a port is free, and two of them could otherwise take the same one
# before either binds it.
_CLAIMS = os.path.join(tempfile.gettempdir(), "corvane-test-ports")
_CLAIM_SECONDS = 600


def claim_port(port):
    """True when no test process of this machine claimed `port` in the last ten minutes; the
    port is then claimed for the caller."""
    os.makedirs(_CLAIMS, exist_ok=True)
    path = os.path.join(_CLAIMS, str(port))
    try:
        os.close(os.open(path, os.O_CREAT | os.O_EXCL | os.O_WRONLY, 0o644))
        return True
    except FileExistsError:
        try:
            if time.time() - os.path.getmtime(path) < _CLAIM_SECONDS:
                return False
            os.utime(path)  # an old claim: the port is free again
            return True
        except OSError:
            return False


def _ephemeral_range():
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            low, high = (int(n) for n in f.read().split())
        return low, high
    except (OSError, ValueError):
        return 32768, 60999


def free_port():
    """A loopback port that is free now and claimed for this test, chosen outside the kernel's
    ephemeral range: a port that bind(0) hands out may be taken next by any test's client
    connection as its local port, and the server started in parallel then cannot listen on
    it."""
    low, high = _ephemeral_range()
    candidates = range(20000, low) if low > 21000 else range(high + 1, 65536)
    for _ in range(200):
        port = random.choice(candidates)
        if port in _handed_out:
            continue
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                continue
        if not claim_port(port):
            continue
        _handed_out.add(port)
        return port
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def run_corvane(*args, base=None, input_text=None, check=True):
    cmd = [CORVANE, *args]
    if base:
        cmd += ["--base", base]
    result = subprocess.run(cmd, input=input_text, capture_output=True, text=True, timeout=60)
    if check and result.returncode != 0:
        raise AssertionError(f"{cmd} failed ({result.returncode}): {result.stderr}")
    return result


def replace_in(server, name, old, new):
    """A hand edit of the base directory's file `name`: its first `old` becomes `new`; fails
    when `old` is not in the file."""
    with open(server.path(name), encoding="latin-1") as f:
        text = f.read()
    if old not in text:
        raise AssertionError(f"{old!r} not in {name}: {text!r}")
    with open(server.path(name), "w", encoding="latin-1") as f:
        f.write(text.replace(old, new, 1))


class Server:
    """One running server. `settings` are extra [CorvaneP] lines ("Keyword : value")."""

    def __init__(self, settings=(), users=(), general=("MYNAME: pop.test",), init=True, profile=None):
        self.dir = tempfile.mkdtemp(prefix="corvane-e2e-")
        self.base = os.path.join(self.dir, "base")
        self.port = free_port()
        if init:
            run_corvane("init", self.base)
        self.write_ini(settings, general)
        if profile is not None:
            self.write_profile(profile)
        for name, password, *apop in users:
            self.add_user(name, password, bool(apop and apop[0]))
        self.proc = None
        self.output = []
        self._reader = None

    # -- configuration ---------------------------------------------------------------
    def write_ini(self, settings=(), general=("MYNAME: pop.test",)):
        lines = ["[GENERAL]", *general, "[CorvaneP]", f"Server_Port: {self.port}",
                 "Interface : 127.0.0.1", *settings]
        os.makedirs(self.base, exist_ok=True)
        with open(os.path.join(self.base, "CORVANE.INI"), "w") as f:
            f.write("\n".join(lines) + "\n")

    def write_profile(self, lines, user=None):
        """POP3.PRO lines, globally or (with user) in the user's maildrop."""
        folder = self.path("MAIL", user) if user else self.base
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "POP3.PRO"), "w") as f:
            f.write("".join(line + "\n" for line in lines))

    def add_user(self, name, password, apop=False):
        args = ["user", "add", name] + (["--apop"] if apop else [])
        run_corvane(*args, base=self.base, input_text=password + "\n")

    def path(self, *parts):
        return os.path.join(self.base, *parts)

    # -- process ---------------------------------------------------------------------
    def start(self, wait=True, prefix=()):
        """`prefix`: a command that runs the server (it must exec it, keeping the pid)."""
        self.proc = subprocess.Popen([*prefix, CORVANE, "serve", "--base", self.base], stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, text=True, errors="replace")
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        if wait:
            self.wait_listening()
        return self

    def _read(self):
        for line in self.proc.stdout:
            self.output.append(line)

    def wait_listening(self, timeout=15):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if self.proc.poll() is not None:
                raise AssertionError("server exited: " + self.console())
            # Probed only once this server says it listens: a program of another test on the
            # same port must not pass for it.
            if "; ready" not in self.console():
                time.sleep(0.05)
                continue
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=1) as s:
                    s.settimeout(5)
                    s.recv(512)  # the greeting (consumes one session)
                return
            except OSError:
                time.sleep(0.05)
        raise AssertionError("server not listening: " + self.console())

    def console(self):
        return "".join(self.output)

    def wait_console(self, pattern, timeout=10):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if re.search(pattern, self.console()):
                return True
            time.sleep(0.05)
        raise AssertionError(f"console never showed {pattern!r}:\n{self.console()}")

    def ctl(self, *args, check=True):
        return run_corvane("ctl", *args, base=self.base, check=check)

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                code = self.proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
                raise AssertionError("server did not stop on SIGTERM")
            if self._reader:
                self._reader.join(timeout=5)
            self.proc.stdout.close()
            return code
        if self.proc and not self.proc.stdout.closed:
            if self._reader:
                self._reader.join(timeout=5)
            self.proc.stdout.close()
        return self.proc.returncode if self.proc else None

    def cleanup(self):
        try:
            self.stop()
            self.check_sanitizers()
        finally:
            shutil.rmtree(self.dir, ignore_errors=True)

    def check_sanitizers(self):
        """A sanitizer's report (the server's stderr is in the console) fails the test, also
        when the clients were served correctly: a data race rarely shows in the replies."""
        report = re.search(r"(WARNING|ERROR): \w*Sanitizer", self.console())
        if report:
            raise AssertionError("sanitizer report from the server:\n" + self.console()[report.start():][:20000])


# A profile under which retrieving changes nothing: every test sees the same messages.
KEEP_MAILDROP = ("Mark read : N", "Show read : Y")


class Client:
    """A raw POP3 client speaking lines over TCP."""

    def __init__(self, port, host="127.0.0.1", timeout=10, sock=None):
        self.sock = sock or socket.create_connection((host, port), timeout=timeout)
        self.sock.settimeout(timeout)
        self.buffer = b""

    def send(self, data):
        if isinstance(data, str):
            data = data.encode("latin-1")
        self.sock.sendall(data)

    def line(self):
        while b"\n" not in self.buffer:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError("connection closed; pending: %r" % self.buffer)
            self.buffer += chunk
        line, _, self.buffer = self.buffer.partition(b"\n")
        return (line + b"\n").decode("latin-1")

    def command(self, text):
        self.send(text + "\r\n")
        return self.line()

    def multiline(self):
        """Lines up to the terminating "." (dot-unstuffed), after a +OK line already read."""
        lines = []
        while True:
            line = self.line()
            if line == ".\r\n":
                return lines
            lines.append(line[1:] if line.startswith("..") else line)

    def closed(self, timeout=5):
        """True when the server closes the connection (nothing more arrives)."""
        self.sock.settimeout(timeout)
        try:
            while True:
                chunk = self.sock.recv(65536)
                if not chunk:
                    return True
                self.buffer += chunk
        except (ConnectionResetError, BrokenPipeError):
            return True
        except socket.timeout:
            return False

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass


class ServerTest(unittest.TestCase):
    """A test case with one server per test; subclasses set SETTINGS / USERS."""

    SETTINGS = ()
    USERS = ()

    def setUp(self):
        self.server = Server(settings=self.SETTINGS, users=self.USERS)
        self.addCleanup(self.server.cleanup)
        self.server.start()

    def client(self):
        c = Client(self.server.port)
        self.addCleanup(c.close)
        return c

    def greeted_client(self):
        c = self.client()
        greeting = c.line()
        self.assertRegex(greeting, r"^\+OK <\d+\.\d+@pop\.test>, POP3 server ready\.\r\n$")
        return c
