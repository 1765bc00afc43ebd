"""XTND XMIT end to end: a logged-in client hands a message to the host's mail queue, which
delivers local recipients into their maildrops."""

import os
import time
import unittest

from harness import KEEP_MAILDROP, Client, Server


class Xmit(unittest.TestCase):
    def setUp(self):
        self.server = Server(users=[("bob", "secret"), ("carol", "pw")], profile=KEEP_MAILDROP)
        self.addCleanup(self.server.cleanup)
        self.server.start()

    def login(self, user, password):
        c = Client(self.server.port)
        self.addCleanup(c.close)
        c.line()
        c.command("USER " + user)
        self.assertTrue(c.command("PASS " + password).startswith("+OK Welcome!"))
        return c

    def carol_messages(self):
        folder = self.server.path("MAIL", "carol")
        return sorted(n for n in os.listdir(folder) if n.upper().endswith(".CNM"))

    def test_message_reaches_a_local_recipient(self):
        bob = self.login("bob", "secret")
        self.assertEqual(bob.command("XTND XMIT"), "+OK Send message now...\r\n")
        bob.send("From: bob@localhost\r\nTo: Carol <carol@localhost>\r\nSubject: via XMIT\r\n\r\n"
                 "..a line that starts with a dot\r\nbye\r\n.\r\n")
        self.assertEqual(bob.line(), "+OK Message accepted.\r\n")
        self.assertEqual(bob.command("NOOP"), "+OK - thumbs now twiddling.\r\n")
        bob.command("QUIT")
        deadline = time.time() + 10
        while not self.carol_messages() and time.time() < deadline:
            time.sleep(0.1)
        names = self.carol_messages()
        self.assertEqual(len(names), 1, names)
        with open(self.server.path("MAIL", "carol", names[0]), "rb") as f:
            text = f.read()
        self.assertIn(b"Subject: via XMIT\r\n", text)
        self.assertIn(b"\r\n..a line that starts with a dot\r\n", text, "stored as sent")
        carol = self.login("carol", "pw")
        self.assertEqual(carol.command("STAT").split()[1], "1")

    def test_unknown_xtnd_and_a_broken_transfer(self):
        bob = self.login("bob", "secret")
        self.assertEqual(bob.command("XTND FROB"), "-ERR Unimplemented XTND command\r\n")
        self.assertEqual(bob.command("XTND XMIT"), "+OK Send message now...\r\n")
        bob.send("To: carol@localhost\r\nSubject: never finished\r\n\r\nhalf")
        bob.close()
        time.sleep(0.5)
        self.assertEqual(self.carol_messages(), [])
        scratch = self.server.path("SCRATCH")
        if os.path.isdir(scratch):
            self.assertEqual([n for n in os.listdir(scratch) if n.startswith("P3")], [])


if __name__ == "__main__":
    unittest.main()
