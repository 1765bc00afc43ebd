"""XTND XMIT end to end: a logged-in client hands a message to the host's mail queue, which
delivers local recipients into their maildrops."""

import os
import subprocess
import time
import unittest

from harness import KEEP_MAILDROP, Client, Server, run_corvane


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


def private_tmpfs_prefix(directory, size="16k"):
    """A command prefix that runs a program with a tmpfs of `size` mounted on `directory`,
    visible to that program only (a mount namespace of its own); None where the system
    allows no such namespace."""
    script = 'mount -t tmpfs -o size=%s,mode=0777 tmpfs "$0" && exec "$@"' % size
    for prefix in (["unshare", "--mount", "--propagation", "private"],
                   ["unshare", "--user", "--map-root-user", "--mount", "--propagation", "private"]):
        command = prefix + ["sh", "-c", script, directory]
        try:
            probe = subprocess.run(command + ["true"], capture_output=True, timeout=10)
        except (OSError, subprocess.TimeoutExpired):
            continue
        if probe.returncode == 0:
            return command
    return None


class XmitFullScratch(unittest.TestCase):
    """The scratch file system fills while a message arrives."""

    def setUp(self):
        self.server = Server(users=[("bob", "secret")])
        self.addCleanup(self.server.cleanup)
        self.scratch = os.path.join(self.server.dir, "tiny-scratch")
        os.makedirs(self.scratch)
        prefix = private_tmpfs_prefix(self.scratch)
        if prefix is None:
            self.skipTest("no mount namespace for a small tmpfs")
        self.server.write_ini(settings=["Scratch : " + self.scratch])
        run_corvane("deliver", "bob", base=self.server.base, input_text="Subject: the only one\n\nkeep me\n")
        self.server.start(prefix=prefix)

    def login(self):
        c = Client(self.server.port)
        self.addCleanup(c.close)
        c.line()
        c.command("USER bob")
        self.assertTrue(c.command("PASS secret").startswith("+OK Welcome! 1 messages"))
        return c

    def test_the_rest_of_the_message_is_never_run_as_commands(self):
        bob = self.login()
        self.assertEqual(bob.command("XTND XMIT"), "+OK Send message now...\r\n")
        body = "".join("line %05d of a message larger than the scratch file system\r\n" % i for i in range(2000))
        bob.send("To: bob@localhost\r\nSubject: too large\r\n\r\n" + body + "DELE 1\r\nQUIT\r\n" +
                 ("L" * 3000 + "\r\n") * 5 + ".\r\n")
        self.assertEqual(bob.line(), "-ERR File creation error.\r\n")
        self.assertEqual(bob.command("NOOP"), "+OK - thumbs now twiddling.\r\n", "still in the session")
        self.assertEqual(bob.command("LIST 1"), "+OK 1 %d\r\n" % len("Subject: the only one\r\n\r\nkeep me\r\n"),
                         "the body's DELE was not run")
        self.assertEqual(bob.command("QUIT"), "+OK pop.test Server closing down.\r\n")
        again = self.login()
        self.assertEqual(again.command("STAT"), "+OK 1 %d\r\n" % len("Subject: the only one\r\n\r\nkeep me\r\n"))
        again.command("QUIT")
        # The scratch file system as the server sees it: the temporary file is gone.
        inside = "/proc/%d/root%s" % (self.server.proc.pid, self.scratch)
        if os.path.isdir(inside):
            self.assertEqual([n for n in os.listdir(inside) if n.startswith("P3")], [])


if __name__ == "__main__":
    unittest.main()
