"""The console an administrator reads: every line with its time and window, a session's lines
with the client's address; priorities for the journal; and the fail2ban filter in docs/
matching what the server really prints (fail2ban-regex only, no fail2ban service)."""

import os
import re
import subprocess
import tempfile
import time
import unittest

from harness import CORVANE, Client, Server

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


if __name__ == "__main__":
    unittest.main()
