"""Logins end to end: the failure limit with its blacklist and account lock, one session per
maildrop, unsafe user names, session logs that never hold a password, and APOP timestamps that
never repeat."""

import glob
import os
import re
import socket
import threading
import unittest

from harness import Client, Server


def read(path):
    with open(path, "rb") as f:
        return f.read()


class Logins(unittest.TestCase):
    def server(self, settings=(), acl=None):
        server = Server(settings=settings, users=[("bob", "secret")])
        self.addCleanup(server.cleanup)
        if acl is not None:
            with open(server.path("CORVANEP.ACL"), "w") as f:
                f.write("".join(line + "\n" for line in acl))
        server.start()
        return server

    def login(self, server, user, password):
        c = Client(server.port)
        self.addCleanup(c.close)
        c.line()
        return c, c.command("USER " + user), c.command("PASS " + password)

    def test_third_failure_ends_blacklists_and_locks(self):
        server = self.server()
        c = Client(server.port)
        self.addCleanup(c.close)
        c.line()
        for _ in range(2):
            self.assertEqual(c.command("USER bob"), "+OK bob is known here.\r\n")
            self.assertEqual(c.command("PASS wrong"), "-ERR Username or password is invalid or incorrect.\r\n")
        c.command("USER bob")
        self.assertEqual(c.command("PASS wrong"), "-ERR Too many login failures - try again later.\r\n")
        self.assertTrue(c.closed())
        server.wait_console(r"\*\*\*\*\* User bob - Excessive Password Failures\.")
        again = Client(server.port)
        self.addCleanup(again.close)
        self.assertEqual(again.line(), "-ERR Your connection is temporarily blacklisted - try again later.\r\n")
        stats = server.ctl("stats").stdout
        self.assertRegex(stats, r"2004 Password failures: 2\b")
        self.assertRegex(stats, r"2005 Multiple password failures: 1\b")

    def test_control_bytes_of_a_user_name_never_reach_the_log_or_console(self):
        # C1 controls: CSI as a raw byte and as UTF-8. The module's own alarm line keeps its bell.
        server = self.server(settings=["Logfile : base:GENERAL.LOG"])
        c = Client(server.port)
        self.addCleanup(c.close)
        c.line()
        for name in ["eve\xc2\x9b2J", "eve\xc2\x9b2J", "eve\x9b2J"]:
            c.command("USER " + name)
            c.command("PASS wrong")
        self.assertTrue(c.closed())
        server.wait_console(r"\*\*\*\*\* User eve\?2J - Excessive Password Failures\.")
        server.wait_console(r"\* User eve\?2J, username or password failure \(2 of \d\)")
        console = server.console()
        self.assertNotIn("\x9b", console)
        self.assertNotIn("\ufffd", console, "a raw byte that is no UTF-8")
        log = read(server.path("GENERAL.LOG"))
        self.assertIn(b"\a***** User eve?2J - Excessive Password Failures.\n", log)
        self.assertNotIn(b"\x9b", log)

    def test_locked_account_from_a_whitelisted_address(self):
        server = self.server(acl=["4 127.0.0.1"])
        c = Client(server.port)
        self.addCleanup(c.close)
        c.line()
        for _ in range(3):
            c.command("USER bob")
            c.command("PASS wrong")
        self.assertTrue(c.closed())
        # Whitelisted: the address is served again, but the account is locked for any case.
        for name in ("bob", "BOB", "Bob"):
            d = Client(server.port)
            self.addCleanup(d.close)
            self.assertTrue(d.line().startswith("+OK <"))
            self.assertEqual(d.command("USER " + name), "-ERR Account is temporarily locked because of abuse.\r\n")
            self.assertTrue(d.closed())

    def test_one_session_per_maildrop(self):
        server = self.server()
        first, _, welcome = self.login(server, "bob", "secret")
        self.assertTrue(welcome.startswith("+OK Welcome! "), welcome)
        second, _, refused = self.login(server, "bob", "secret")
        self.assertEqual(refused, "-ERR Sorry - mailbox error (2).\r\n")
        self.assertEqual(first.command("STAT"), "+OK 0 0\r\n")
        first.command("QUIT")
        self.assertTrue(first.closed())
        third, _, welcome = self.login(server, "bob", "secret")
        self.assertTrue(welcome.startswith("+OK Welcome! "), welcome)

    def test_unsafe_names_are_unknown_users(self):
        server = self.server()
        for name in ("../bob", "bob/..", "..", "/etc/passwd", "a/b"):
            with self.subTest(name=name):
                c, user, password = self.login(server, name, "secret")
                self.assertEqual(password, "-ERR Username or password is invalid or incorrect.\r\n")

    def test_apop_timestamps_never_repeat(self):
        # Greetings as fast as four clients can take them: sessions that start in the same
        # millisecond must still get timestamps of their own, or a captured APOP login could
        # be replayed in the other session.
        server = self.server()
        timestamps, errors = [], []

        def greet(count):
            try:
                for _ in range(count):
                    with socket.create_connection(("127.0.0.1", server.port), timeout=10) as s:
                        greeting = b""
                        while not greeting.endswith(b"\r\n"):
                            chunk = s.recv(512)
                            if not chunk:
                                break
                            greeting += chunk
                    match = re.match(rb"\+OK (<\d+\.\d+@pop\.test>), POP3 server ready\.\r\n$", greeting)
                    if not match:
                        errors.append(greeting)
                        return
                    timestamps.append(match.group(1))
            except OSError as e:
                errors.append(repr(e))

        threads = [threading.Thread(target=greet, args=(150,)) for _ in range(4)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(timeout=120)
        self.assertEqual(errors, [])
        self.assertEqual(len(timestamps), 600)
        self.assertEqual(len(set(timestamps)), len(timestamps), "a greeting timestamp was repeated")

    def test_session_log_never_holds_a_password(self):
        server = Server(users=[("bob", "hunter2"), ("al", "sesame", True)])
        self.addCleanup(server.cleanup)
        logs = server.path("SESSIONS")
        os.makedirs(logs)
        server.write_ini(["Session_logging : base:SESSIONS", "Session_logmode : 1", "Logfile : base:GENERAL.LOG"])
        server.start()
        c, _, welcome = self.login(server, "bob", "hunter2")
        self.assertTrue(welcome.startswith("+OK Welcome!"))
        c.command("QUIT")
        d = Client(server.port)
        self.addCleanup(d.close)
        greeting = d.line()
        import hashlib
        timestamp = greeting.split(" ")[1].rstrip(",")
        digest = hashlib.md5((timestamp + "sesame").encode()).hexdigest()
        self.assertTrue(d.command(f"APOP al {digest}").startswith("+OK Welcome!"))
        d.command("QUIT")
        d.close()
        server.stop()
        texts = [read(p) for p in glob.glob(os.path.join(logs, "*"))]
        self.assertTrue(texts, "no session log was written")
        everything = b"".join(texts) + read(server.path("GENERAL.LOG")) + server.console().encode()
        self.assertIn(b"PASS ****", b"".join(texts))
        for secret in (b"hunter2", b"sesame", digest.encode()):
            self.assertNotIn(secret, everything)


if __name__ == "__main__":
    unittest.main()
