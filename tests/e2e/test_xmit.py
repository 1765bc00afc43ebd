"""XTND XMIT end to end: a logged-in client hands a message to the host's mail queue, which
delivers local recipients into their maildrops; every copy names the user and the client's
address in a trace line and has a Date: and a Message-ID:."""

import os
import re
import shutil
import subprocess
import tempfile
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


class XmitTraceHeaders(unittest.TestCase):
    """The copy delivered here and the copy handed to the MTA both carry what the queue adds."""

    # Copies compared with LF line ends: the MTA is handed LF lines, the maildrop keeps CR LF.
    RECEIVED = re.compile(rb"^Received: from \[127\.0\.0\.1\] \(authenticated user bob\)\n"
                          rb"\tby pop\.test \(Corvane\) with POP3-XMIT id ([0-9A-Z]{8});\n"
                          rb"\t\w{3}, \d\d \w{3} \d{4} \d\d:\d\d:\d\d \+0000\n")

    def setUp(self):
        tools = tempfile.mkdtemp(prefix="corvane-sendmail-")
        os.chmod(tools, 0o755)  # a Sendmail that others could replace would not run as root
        self.addCleanup(shutil.rmtree, tools, True)
        self.handed = os.path.join(tools, "handed")
        sendmail = os.path.join(tools, "sendmail")
        with open(sendmail, "w") as f:
            f.write(f"#!/bin/sh\ncat >> {self.handed}\nexit 0\n")
        os.chmod(sendmail, 0o755)
        # No Remote line in [Queue]: remote recipients are taken, as they always were.
        self.server = Server(users=[("bob", "secret"), ("carol", "pw")], profile=KEEP_MAILDROP,
                             settings=("[Queue]", f"Sendmail : {sendmail}"))
        self.addCleanup(self.server.cleanup)
        self.server.start()

    def submit(self, header):
        c = Client(self.server.port)
        self.addCleanup(c.close)
        c.line()
        c.command("USER bob")
        self.assertTrue(c.command("PASS secret").startswith("+OK"))
        self.assertEqual(c.command("XTND XMIT"), "+OK Send message now...\r\n")
        c.send(header + "\r\nbody\r\nDate: in the body\r\n.\r\n")
        self.assertEqual(c.line(), "+OK Message accepted.\r\n")
        c.command("QUIT")

    def copies(self, count):
        folder = self.server.path("MAIL", "carol")
        for _ in range(200):
            names = sorted(n for n in os.listdir(folder) if n.endswith(".CNM"))
            if len(names) == count and os.path.exists(self.handed):
                with open(self.handed, "rb") as f:
                    handed = f.read()
                if handed.count(b"\nbody\n") == count:
                    break
            time.sleep(0.05)
        local = []
        for n in names:
            with open(os.path.join(folder, n), "rb") as f:
                text = f.read()
            self.assertNotIn(b"\n", text.replace(b"\r\n", b""), "a maildrop copy keeps CR LF")
            local.append(text.replace(b"\r\n", b"\n"))
        self.assertEqual(len(local), count)
        remote = [b"Received: from [" + part for part in re.split(rb"(?m)^Received: from \[", handed) if part]
        return local, remote

    def header_of(self, text):
        return text.split(b"\n\n", 1)[0] + b"\n"

    def test_every_copy_names_the_user_and_address_and_gets_date_and_message_id(self):
        self.submit("From: Carol's boss <boss@example.test>\r\nTo: carol, far@remote.test\r\n"
                    "Received: from forged.example (forged)\r\nSubject: no date\r\n")
        local, remote = self.copies(1)
        for name, copy in (("local copy", local[0]), ("MTA copy", remote[0])):
            with self.subTest(name):
                m = self.RECEIVED.match(copy)
                self.assertIsNotNone(m, copy[:400])
                header = self.header_of(copy)
                self.assertEqual(len(re.findall(rb"(?m)^Date: ", header)), 1, header)
                self.assertRegex(header, rb"\nDate: \w{3}, \d\d \w{3} \d{4} [\d:]{8} \+0000\n")
                self.assertRegex(header, rb"\nMessage-ID: <" + m.group(1) + rb"\.\d+@pop\.test>\n")
                # The client's own trace line stays, below the server's.
                self.assertLess(header.index(b"POP3-XMIT"), header.index(b"Received: from forged.example"))
                self.assertTrue(copy.endswith(b"\n\nbody\nDate: in the body\n"), copy[-80:])

    def test_a_date_and_message_id_the_client_sent_are_kept(self):
        self.submit("To: carol, far@remote.test\r\nDATE : Fri, 01 Jan 2027 10:00:00 +0100\r\n"
                    "message-id:\r\n <own@example.test>\r\nSubject: dated\r\n")
        local, remote = self.copies(1)
        for copy in (local[0], remote[0]):
            self.assertIsNotNone(self.RECEIVED.match(copy), copy[:400])
            header = self.header_of(copy)
            self.assertEqual(re.findall(rb"(?mi)^date\s*:.*", header), [b"DATE : Fri, 01 Jan 2027 10:00:00 +0100"])
            self.assertEqual(len(re.findall(rb"(?mi)^message-id", header)), 1, header)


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
        for _ in range(100):  # the session that just quit may still hold the maildrop a moment
            c = Client(self.server.port)
            self.addCleanup(c.close)
            c.line()
            c.command("USER bob")
            welcome = c.command("PASS secret")
            if not welcome.startswith("-ERR Sorry - mailbox error (2)."):
                break
            c.close()
            time.sleep(0.05)
        self.assertTrue(welcome.startswith("+OK Welcome! 1 messages"), welcome)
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
