"""The console an administrator reads: every line with its time and window, a session's lines
with the client's address; priorities for the journal; the fail2ban filter in docs/
matching what the server really prints (fail2ban-regex only, no fail2ban service); and the
web console's login link, shown on a terminal only."""

import os
import pty
import re
import select
import subprocess
import tempfile
import time
import unittest
import http.client
import urllib.parse

from harness import CORVANE, Client, Server, free_port, run_corvane

FILTER = os.path.join(os.path.dirname(__file__), "..", "..", "docs", "fail2ban", "corvane.conf")
LINE = re.compile(r"^(<\d>)?\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ \[(main|session \d+ (\d+\.\d+\.\d+\.\d+|-))\] \S")


def fail_logins(port, user, times):
    c = Client(port)
    try:
        c.line()
        for _ in range(times):
            c.command("USER " + user)
            if c.command("PASS wrong").startswith("-ERR Too many"):
                break
    finally:
        c.close()


class ConsoleLines(unittest.TestCase):
    def test_lines_carry_time_window_and_address_and_match_the_fail2ban_filter(self):
        server = Server(users=[("bob", "secret")])
        self.addCleanup(server.cleanup)
        server.start()
        # The user name tries to forge another address into the line: it must not count.
        fail_logins(server.port, "[session 1 10.9.9.9] * User x", 3)
        server.wait_console(r"Excessive Password Failures")
        server.stop()

        lines = server.console().splitlines()
        for line in lines:
            self.assertRegex(line, LINE)
        failures = [l for l in lines if "username or password failure" in l]
        self.assertEqual(len(failures), 2, lines)
        for line in failures:
            self.assertRegex(line, r"\[session \d+ 127\.0\.0\.1\] \* User \[session 1 10\.9\.9\.9\] \* User x, ")

        with tempfile.NamedTemporaryFile("w", suffix=".log", delete=False) as log:
            log.write(server.console())
        self.addCleanup(os.unlink, log.name)
        result = subprocess.run(["fail2ban-regex", "-o", "ip", log.name, FILTER], capture_output=True, text=True,
                                timeout=120)
        self.assertEqual(result.returncode, 0, result.stderr)
        # Two failures within the limit and the excessive one, all from the real address.
        self.assertEqual(result.stdout.split(), ["127.0.0.1"] * 3, result.stdout + result.stderr)


class JournalPriorities(unittest.TestCase):
    def test_priority_prefixes_when_stdout_is_the_journal(self):
        server = Server(users=[("bob", "secret")], settings=["Switch : 1"])
        self.addCleanup(server.cleanup)
        # The journal is recognised by the device and inode of the stream in $JOURNAL_STREAM;
        # a file stands in for it here.
        path = os.path.join(server.dir, "journal.out")
        out = open(path, "a")  # the server's stream; read through a file of our own
        self.addCleanup(out.close)
        st = os.fstat(out.fileno())
        env = dict(os.environ, JOURNAL_STREAM=f"{st.st_dev}:{st.st_ino}")
        proc = subprocess.Popen([CORVANE, "serve", "--base", server.base], stdout=out, stderr=out, env=env)
        self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait()))

        def wait_for(part):
            for _ in range(300):
                with open(path) as f:
                    if part in f.read():
                        return
                time.sleep(0.05)
            self.fail(part + " never written")

        wait_for("; ready")
        fail_logins(server.port, "bob", 1)
        wait_for("username or password failure")
        proc.terminate()
        proc.wait(timeout=30)
        with open(path) as f:
            text = f.read()
        cases = [
            (r"Warning: unknown keyword 'Switch'", "4"),
            (r"Listening on 127\.0\.0\.1", "6"),
            (r"Connection from 127\.0\.0\.1", "6"),
            (r"\* User bob, username or password failure \(1 of 2\)", "4"),
            (r"Shutting down \(SIGTERM\)", "5"),
        ]
        for pattern, priority in cases:
            with self.subTest(pattern):
                self.assertRegex(text, re.compile(rf"^<{priority}>\S+ \[[^]]*\] {pattern}", re.M))
        for line in text.splitlines():
            self.assertRegex(line, LINE)
        # The filter reads these lines too (a journal export keeps the prefixes when it is bypassed).
        result = subprocess.run(["fail2ban-regex", "-o", "ip", path, FILTER], capture_output=True, text=True,
                                timeout=120)
        self.assertEqual(result.stdout.split(), ["127.0.0.1"], result.stdout + result.stderr)


class LoginLink(unittest.TestCase):
    """The one-time login link opens the web console to whoever reads it: the terminal that
    runs `serve` and `corvane console` show it; the journal, a pipe and the log file never do."""

    TOKEN = re.compile(r"http://127\.0\.0\.1:\d+/login\?token=[0-9A-Za-z_-]+")

    def setUp(self):
        self.server = Server(users=[("bob", "secret")])
        self.addCleanup(self.server.cleanup)
        self.log = self.server.path("CORVANEP.LOG")
        self.console_port = free_port()
        with open(self.server.path("CORVANE.INI"), "a") as f:
            f.write(f"Logfile : {self.log}\n[Console]\nPort : {self.console_port}\n")

    def assert_logs_in(self, link):
        url = urllib.parse.urlsplit(link)
        conn = http.client.HTTPConnection(url.hostname, url.port, timeout=10)
        try:
            conn.request("GET", url.path + "?" + url.query)
            reply = conn.getresponse()
            self.assertIn(reply.status, (302, 303), reply.read())
            self.assertIn("HttpOnly", reply.getheader("Set-Cookie", ""))
        finally:
            conn.close()

    def assert_log_without_link(self):
        # One session, so that the log file has lines.
        c = Client(self.server.port)
        c.line()
        c.command("QUIT")
        c.close()
        for _ in range(100):
            if os.path.exists(self.log):
                break
            time.sleep(0.05)
        with open(self.log, errors="replace") as f:
            text = f.read()
        self.assertIn("127.0.0.1", text)
        self.assertNotIn("token=", text)

    def console_link(self):
        # Bounded: the control socket opens just after the start-up lines.
        for _ in range(100):
            r = run_corvane("console", base=self.server.base, check=False)
            if r.returncode == 0:
                return r.stdout.strip()
            time.sleep(0.05)
        self.fail("corvane console never answered: " + r.stderr)

    def test_not_in_the_output_of_a_server_on_a_pipe_or_the_journal(self):
        for journal in (False, True):
            with self.subTest(journal=journal):
                path = os.path.join(self.server.dir, f"out-{journal}.txt")
                out = open(path, "w")
                self.addCleanup(out.close)
                env = dict(os.environ)
                if journal:
                    st = os.fstat(out.fileno())
                    env["JOURNAL_STREAM"] = f"{st.st_dev}:{st.st_ino}"
                proc = subprocess.Popen([CORVANE, "serve", "--base", self.server.base], stdout=out,
                                        stderr=subprocess.STDOUT, env=env)
                try:
                    link = self.console_link()
                    self.assertRegex(link, self.TOKEN)
                    self.assert_logs_in(link)
                    self.assert_log_without_link()
                finally:
                    proc.terminate()
                    proc.wait(timeout=30)
                with open(path) as f:
                    text = f.read()
                self.assertIn(f"web console on http://127.0.0.1:{self.console_port}; `corvane console` prints a "
                              "one-time login link", text)
                self.assertNotIn("token=", text)
                self.assertNotIn(link.split("token=")[1], text)

    def test_shown_on_the_terminal_serve_runs_in(self):
        master, slave = pty.openpty()
        proc = subprocess.Popen([CORVANE, "serve", "--base", self.server.base], stdin=subprocess.DEVNULL,
                                stdout=slave, stderr=slave)
        os.close(slave)
        self.addCleanup(os.close, master)
        self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait()))
        seen = b""
        deadline = time.time() + 20
        while b"token=" not in seen or b"\n" not in seen.split(b"token=")[1]:
            self.assertLess(time.time(), deadline, seen)
            if select.select([master], [], [], 0.2)[0]:
                try:
                    seen += os.read(master, 4096)
                except OSError:
                    break
        text = seen.decode(errors="replace")
        link = self.TOKEN.search(text)
        self.assertIsNotNone(link, text)
        self.assertRegex(text, r"\[console\] web console: " + re.escape(link.group(0)) + r" \(one-time link")
        self.assert_logs_in(link.group(0))
        self.assert_log_without_link()
        proc.terminate()
        proc.wait(timeout=30)


if __name__ == "__main__":
    unittest.main()
