"""Every refusal is logged with its reason and the client's address, on the console and in the
general log file; a log file the server cannot write is said at start-up, by `ctl state` and
by `corvane check`, instead of being skipped in silence."""

import re
import time
import unittest

from harness import Server, run_corvane
from test_connection import client_from

BLACKLISTED = "-ERR Your connection is temporarily blacklisted - try again later.\r\n"


class RefusalsLogged(unittest.TestCase):
    def setUp(self):
        self.server = Server(settings=("Login_Failure_Delay : 0", "Max_Sessions_Per_Address : 1",
                                       "Logfile : base:CORVANEP.LOG"),
                             users=(("alice", "secret"), ("bob", "secret")))
        self.addCleanup(self.server.cleanup)
        self.server.start()

    def greeted(self, source):
        c = client_from(self.server.port, source)
        self.addCleanup(c.close)
        self.assertTrue(c.line().startswith("+OK <"))
        return c

    def log_file(self):
        with open(self.server.path("CORVANEP.LOG"), errors="replace") as f:
            return f.read()

    def test_each_refusal_names_its_reason_and_the_address(self):
        # Mailbox in use: a second login while a session of 127.0.0.2 holds bob's maildrop.
        holder = self.greeted("127.0.0.2")
        holder.command("USER bob")
        self.assertRegex(holder.command("PASS secret"), r"^\+OK Welcome!")
        second = self.greeted("127.0.0.3")
        second.command("USER bob")
        self.assertEqual(second.command("PASS secret"), "-ERR Sorry - mailbox error (2).\r\n")

        # Account locked: three failures in one session of 127.0.0.4 lock alice, whose next
        # USER from 127.0.0.5 is refused.
        guesser = self.greeted("127.0.0.4")
        for _ in range(3):
            guesser.command("USER alice")
            last = guesser.command("PASS wrong")
        self.assertEqual(last, "-ERR Too many login failures - try again later.\r\n")
        locked = self.greeted("127.0.0.5")
        self.assertEqual(locked.command("USER alice"), "-ERR Account is temporarily locked because of abuse.\r\n")

        # Blacklist: 127.0.0.4 is refused now.
        refused = client_from(self.server.port, "127.0.0.4")
        self.addCleanup(refused.close)
        self.assertEqual(refused.line(), BLACKLISTED)

        # Per-address limit: past half of the slots an address holds only its share (1 here).
        for _ in range(100):
            c = client_from(self.server.port, "127.0.0.6")
            self.addCleanup(c.close)
            if not c.line().startswith("+OK <"):
                break
        else:
            self.fail("127.0.0.6 was never refused")

        want = [
            r"Mailbox of bob in use or unavailable - refusing login from 127\.0\.0\.3\.",
            r"Account alice is temporarily locked - refusing login from 127\.0\.0\.5\.",
            r"Connection refused short-term from 127\.0\.0\.4, ",
            r"Host 127\.0\.0\.4 added to short-term blacklist",
            r"Session limit per address \(1\) reached - refusing connection from 127\.0\.0\.6\.",
        ]
        for pattern in want:
            with self.subTest(line=pattern):
                self.server.wait_console(pattern)
                deadline = time.time() + 10
                while not re.search(pattern, self.log_file()) and time.time() < deadline:
                    time.sleep(0.05)
                self.assertRegex(self.log_file(), pattern)
        self.assertNotRegex(self.server.console(), r"Cannot write the (general )?log file")


class UnwritableLogFile(unittest.TestCase):
    def test_reported_at_start_up_by_ctl_state_and_by_check(self):
        server = Server(settings=("Logfile : /nonexistent-corvane-dir/CORVANEP.LOG",))
        self.addCleanup(server.cleanup)
        server.start()
        why = "the general log file /nonexistent-corvane-dir/CORVANEP.LOG cannot be created: " \
              "/nonexistent-corvane-dir: No such file or directory"
        server.wait_console("Cannot write " + why + "; its lines reach the console only")
        state = server.ctl("state").stdout
        self.assertIn("NOT LOGGED " + why + "\n", state)
        checked = run_corvane("check", base=server.base, check=False)
        self.assertEqual(checked.returncode, 1, checked.stdout)
        self.assertIn("/nonexistent-corvane-dir/CORVANEP.LOG: the general log file cannot be created: "
                      "/nonexistent-corvane-dir: No such file or directory\n", checked.stdout)
        # The module says so too when a line cannot be written, once.
        c = client_from(server.port, "127.0.0.1")
        self.addCleanup(c.close)
        c.line()
        server.wait_console(r"Cannot write the log file /nonexistent-corvane-dir/CORVANEP\.LOG: No such file or "
                            r"directory; its lines reach the console only\.")

    def test_a_writable_log_file_is_not_reported(self):
        server = Server(settings=("Logfile : base:CORVANEP.LOG",))
        self.addCleanup(server.cleanup)
        server.start()
        self.assertNotIn("NOT LOGGED", server.ctl("state").stdout)
        checked = run_corvane("check", base=server.base, check=False)
        self.assertNotIn("log file", checked.stdout)
        self.assertNotIn("Cannot write", server.console())


if __name__ == "__main__":
    unittest.main()
