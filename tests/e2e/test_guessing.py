"""Password guessing slowed and stopped across connections: a failed login is answered only
after Login_Failure_Delay, which holds no other session; failures from one address are counted
across its sessions and the address ends on the short-term blacklist at Address_Failure_Limit,
while a user from another address logs in as before."""

import select
import unittest

from harness import Client, Server, run_corvane
from test_connection import client_from

INVALID = "-ERR Username or password is invalid or incorrect.\r\n"
TOO_MANY = "-ERR Too many login failures - try again later.\r\n"
BLACKLISTED = "-ERR Your connection is temporarily blacklisted - try again later.\r\n"


def pending(client):
    """True when nothing has arrived on the client's connection yet."""
    readable, _, _ = select.select([client.sock], [], [], 0)
    return not readable and not client.buffer


class Guessing(unittest.TestCase):
    # A delay long enough that the other address's whole login fits into it many times over.
    SETTINGS = ("Login_Failure_Delay : 5", "Address_Failure_Limit : 3", "Address_Failure_Window : 600")

    def setUp(self):
        self.server = Server(settings=self.SETTINGS, users=(("alice", "secret"),))
        self.addCleanup(self.server.cleanup)
        self.server.start()

    def connect(self, source):
        c = client_from(self.server.port, source)
        self.addCleanup(c.close)
        return c

    def login(self, source):
        c = self.connect(source)
        self.assertTrue(c.line().startswith("+OK <"))
        self.assertEqual(c.command("USER alice"), "+OK alice is known here.\r\n")
        self.assertRegex(c.command("PASS secret"), r"^\+OK Welcome! \d+ messages")
        self.assertRegex(c.command("QUIT"), r"^\+OK ")
        c.close()

    def test_guesses_from_one_address_end_on_the_blacklist(self):
        # Three guessers on three connections, one guess each, all waiting for their answer.
        guessers = []
        for _ in range(3):
            c = self.connect("127.0.0.1")
            self.assertTrue(c.line().startswith("+OK <"))
            self.assertEqual(c.command("USER alice"), "+OK alice is known here.\r\n")
            c.send("PASS guess\r\n")
            guessers.append(c)
        self.server.wait_console(r"\*\*\*\*\* Host 127\.0\.0\.1 - 3 login failures within 600 sec\.")
        # Meanwhile a user of another address logs in, twice, while the guesses wait.
        self.login("127.0.0.2")
        self.login("127.0.0.2")
        self.assertTrue(all(pending(c) for c in guessers), "the guesses are answered only after the delay")
        answers = sorted(c.line() for c in guessers)
        self.assertEqual(answers, sorted([INVALID, INVALID, TOO_MANY]))
        # The address is refused before it can guess again; the other one is not.
        for _ in range(5):
            c = self.connect("127.0.0.1")
            self.assertEqual(c.line(), BLACKLISTED)
            self.assertTrue(c.closed())
        self.login("127.0.0.2")

        console = self.server.console()
        for n in (1, 2, 3):
            self.assertRegex(console, rf"Login failure {n} of 3 from 127\.0\.0\.1 within 600 sec\.")
        self.assertRegex(console, r"Host 127\.0\.0\.1 added to short-term blacklist")
        self.assertNotRegex(console, r"127\.0\.0\.2\].*Login failure")
        stats = self.server.ctl("stats").stdout
        self.assertRegex(stats, r"2014 Login failures delayed: 3\b")
        self.assertRegex(stats, r"2015 Addresses blacklisted for login failures: 1\b")
        self.assertRegex(stats, r"2008 Connections refused short-term: 5\b")
        self.assertIn("127.0.0.1", self.server.ctl("blacklist").stdout)
        self.assertNotIn("127.0.0.2", self.server.ctl("blacklist").stdout)
        self.assertIn("no account is listed", self.server.ctl("locks").stdout)

    def test_shut_down_ends_a_waiting_guess(self):
        server = Server(settings=("Login_Failure_Delay : 30",), users=(("alice", "secret"),))
        self.addCleanup(server.cleanup)
        server.start()
        c = Client(server.port)
        self.addCleanup(c.close)
        c.line()
        self.assertEqual(c.command("USER alice"), "+OK alice is known here.\r\n")
        c.send("PASS guess\r\n")
        server.wait_console(r"Login failure 1 of 10 from 127\.0\.0\.1 within 600 sec\.")
        self.assertEqual(server.stop(), 0)
        # The host gives its sessions 10 s to end; the waiting one ended at once.
        self.assertNotIn("Sessions still running", server.console())
        self.assertIn("Shut down", server.console())

    def test_settings_are_keyed_saved_and_listed(self):
        for key, value in (("login_failure_delay", "1"), ("address_failure_limit", "7"),
                           ("address_failure_window", "120")):
            with self.subTest(key=key):
                self.server.ctl("set", key, value)
                self.assertIn(value, self.server.ctl("get", key).stdout)
        refused = self.server.ctl("set", "login_failure_delay", "31", check=False)
        self.assertNotEqual(refused.returncode, 0, "a delay past 30 seconds is refused")
        self.server.ctl("save")
        with open(self.server.path("CORVANE.INI")) as f:
            ini = f.read()
        for line in ("Login_Failure_Delay : 1", "Address_Failure_Limit : 7", "Address_Failure_Window : 120"):
            self.assertIn(line + "\n", ini)
        listed = run_corvane("config", base=self.server.base).stdout
        for line in ("LOGIN_FAILURE_DELAY = 1", "ADDRESS_FAILURE_LIMIT = 7", "ADDRESS_FAILURE_WINDOW = 120"):
            self.assertIn(line + "\n", listed)
        self.assertNotIn("not a keyword", listed)


if __name__ == "__main__":
    unittest.main()
