"""A session's maildrop is free again the moment its end is announced: a client that saw +OK to
QUIT, or an administrator whose `ctl kick` answered, may log in again at once (RFC 1939 section
6) and must not be told that the maildrop is still in use."""

import os
import re
import unittest

from harness import KEEP_MAILDROP, Client, Server

ROUNDS = 50
# Enough messages that giving the session's lists back takes a noticeable moment.
MESSAGES = 5000
WELCOME = re.compile(r"^\+OK Welcome! %d messages" % MESSAGES)


class LoginAfterSessionEnd(unittest.TestCase):
    def setUp(self):
        self.server = Server(users=[("bob", "secret")], profile=KEEP_MAILDROP)
        self.addCleanup(self.server.cleanup)
        maildrop = self.server.path("MAIL", "bob")
        for i in range(MESSAGES):
            with open(os.path.join(maildrop, "M%07d.CNM" % i), "wb") as f:
                f.write(b"From: sender%d@example.org\r\nSubject: number %d\r\n\r\nbody\r\n" % (i, i))
        self.server.start()

    def waiting_for_password(self):
        """A new session that has sent USER: only PASS is left, so it is sent without delay."""
        c = Client(self.server.port)
        self.addCleanup(c.close)
        self.assertTrue(c.line().startswith("+OK"))
        self.assertTrue(c.command("USER bob").startswith("+OK"))
        return c

    def logged_in(self):
        c = self.waiting_for_password()
        welcome = c.command("PASS secret")
        self.assertRegex(welcome, WELCOME)
        return c

    def test_login_right_after_quit_finds_the_maildrop_free(self):
        current = self.logged_in()
        for round in range(ROUNDS):
            following = self.waiting_for_password()
            self.assertEqual(current.command("QUIT"), "+OK pop.test Server closing down.\r\n")
            welcome = following.command("PASS secret")  # at once upon the +OK
            self.assertRegex(welcome, WELCOME, f"login {round + 1} after QUIT")
            self.assertTrue(current.closed())
            current.close()
            current = following

    def test_login_right_after_kick_finds_the_maildrop_free(self):
        current = self.logged_in()
        for round in range(ROUNDS):
            following = self.waiting_for_password()
            sessions = self.server.ctl("sessions").stdout
            number = re.search(r"session (\d+)  user bob  address", sessions).group(1)
            self.assertEqual(self.server.ctl("kick", number).stdout, f"session {number} (bob from 127.0.0.1) ended\n")
            welcome = following.command("PASS secret")  # at once upon the answer
            self.assertRegex(welcome, WELCOME, f"login {round + 1} after kick")
            self.assertTrue(current.closed())
            current.close()
            current = following


if __name__ == "__main__":
    unittest.main()
