"""Reading mail with real clients: Python's poplib and curl against the running server,
every message compared byte for byte with what was delivered."""

import hashlib
import os
import poplib
import shutil
import subprocess
import time
import unittest

from harness import CORVANE, KEEP_MAILDROP, Client, Server

MESSAGES = [
    b"From: Alice <alice@example.org>\r\nTo: bob@example.org\r\nSubject: plain\r\n"
    b"Date: Tue, 22 Dec 2026 10:00:00 +0000\r\n\r\nHello Bob.\r\n",
    b"From: carol@example.org\r\nSubject: dots\r\n\r\nline one\r\n.\r\n..two dots\r\n.end\r\n",
    b"Subject: no body separator\r\nX-Header: only headers\r\n",
    b"From: big@example.org\r\nSubject: big\r\n\r\n" + b"".join(
        b"%06d the quick brown fox jumps over the lazy dog 0123456789\r\n" % i for i in range(40000)),
]


MAILDROP_BUSY = "-ERR Sorry - mailbox error (2)."


def deliver(server, user, data):
    result = subprocess.run([CORVANE, "deliver", user, "--base", server.base],
                            input=data, capture_output=True, timeout=60)
    if result.returncode != 0:
        raise AssertionError(result.stderr.decode())
    return result.stdout.decode().strip()


class ReadingMail(unittest.TestCase):
    def setUp(self):
        self.server = Server(users=[("bob", "secret"), ("apopuser", "tanstaaf", True)], profile=KEEP_MAILDROP)
        self.addCleanup(self.server.cleanup)
        for data in MESSAGES:
            deliver(self.server, "bob", data)
        self.server.start()

    def pop(self):
        p = poplib.POP3("127.0.0.1", self.server.port, timeout=20)
        self.addCleanup(lambda: p.close())
        return p

    def pop_logged_in(self, user, password):
        """A poplib session after USER and PASS; a login that finds the maildrop still held by
        the session that just quit is tried again, for at most 5 s."""
        for _ in range(100):
            p = self.pop()
            p.user(user)
            try:
                p.pass_(password)
                return p
            except poplib.error_proto as refused:
                if not refused.args[0].startswith(MAILDROP_BUSY.encode()):
                    raise
            time.sleep(0.05)
        self.fail("the maildrop stayed busy")

    def test_poplib_user_pass_and_every_command(self):
        p = self.pop()
        self.assertTrue(p.getwelcome().startswith(b"+OK <"))
        self.assertEqual(p.user("bob"), b"+OK bob is known here.")
        welcome = p.pass_("secret")
        total = sum(len(m) for m in MESSAGES)
        self.assertEqual(welcome, b"+OK Welcome! %d messages (%d bytes)" % (len(MESSAGES), total))
        self.assertEqual(p.stat(), (len(MESSAGES), total))
        resp, listing, _ = p.list()
        self.assertEqual(resp, b"+OK %d messages, %d bytes" % (len(MESSAGES), total))
        self.assertEqual(listing, [b"%d %d" % (i + 1, len(m)) for i, m in enumerate(MESSAGES)])
        for i, data in enumerate(MESSAGES, start=1):
            with self.subTest(message=i):
                resp, lines, _ = p.retr(i)
                self.assertEqual(resp, b"+OK Here it comes...")
                self.assertEqual(b"\r\n".join(lines) + b"\r\n", data)
        uids = p.uidl()[1]
        self.assertEqual(len(uids), len(MESSAGES))
        resp, lines, _ = p.top(1, 0)
        self.assertEqual(lines[-1], b"")
        self.assertIn(b"Subject: plain", lines)
        self.assertNotIn(b"Hello Bob.", lines)
        self.assertEqual(p.noop(), b"+OK - thumbs now twiddling.")
        self.assertEqual(p.dele(2), b"+OK Message deleted.")
        self.assertEqual(p._shortcmd("LAST"), b"+OK 4")
        with self.assertRaises(poplib.error_proto) as err:
            p.retr(2)
        self.assertEqual(err.exception.args[0], b"-ERR Deleted message.")
        self.assertEqual(p.rset(), b"+OK %d messages, %d bytes" % (len(MESSAGES), total))
        self.assertEqual(p._shortcmd("LAST"), b"+OK 0")
        self.assertEqual(p.quit(), b"+OK pop.test Server closing down.")

    def test_unique_ids_are_stable_across_sessions(self):
        first = self.pop_logged_in("bob", "secret")
        uids = first.uidl()[1]
        first.quit()
        second = self.pop_logged_in("bob", "secret")
        self.assertEqual(second.uidl()[1], uids)
        second.quit()

    def test_unusual_file_names_keep_valid_stable_ids(self):
        # Names the directory search lists but that hold a backslash, a blank, a control byte
        # or a byte above 0x7E: each unique-id is valid (RFC 1939: 0x21-0x7E), stays the same,
        # and the cache keeps every one of them, so none is new in the next session.
        maildrop = os.fsencode(self.server.path("MAIL", "bob"))
        for name in (b"ZA\\B.CNM", b"Zsp ace.CNM", b"Zt\x01ab.CNM", b"Z\xe9t\xe9.CNM", b"Z%20.CNM"):
            with open(os.path.join(maildrop, name), "wb") as f:
                f.write(b"Subject: " + name + b"\r\n\r\nbody\r\n")
        sessions = []
        for user in ("bob", "bob(NEW)", "bob"):
            p = self.pop_logged_in(user, "secret")
            sessions.append(p.uidl()[1])
            p.quit()
        first, new, again = sessions
        self.assertEqual(len(first), len(MESSAGES) + 5)
        ids = [line.split(b" ", 1)[1] for line in first]
        self.assertEqual(len(set(ids)), len(ids), ids)
        for uid in ids:
            self.assertTrue(1 <= len(uid) <= 70 and all(0x21 <= b <= 0x7E for b in uid), uid)
        self.assertEqual(new, [], "every message was cached by the first session")
        self.assertEqual(again, first)

    def test_long_lines_arrive_whole_and_as_large_as_listed(self):
        # Lines longer than any read buffer of the server, one with a dot at its start, one
        # with dots and tabs inside: RETR and TOP give the stored bytes, without a line
        # end added inside a line, and what RETR sends is the size LIST gave.
        long_lines = [b"x" * 8190, b"." + b"y" * 28220, (b"z" * 8188 + b".\t") * 12, b"w" * 100000]
        data = b"From: long@example.org\r\nX-Long: " + b"h" * 9000 + b"\r\n\r\n" + \
            b"".join(line + b"\r\n" for line in long_lines)
        deliver(self.server, "bob", data)
        poplib._MAXLINE = 1 << 20  # the module's own limit is 2,048 characters a line
        p = self.pop_logged_in("bob", "secret")
        number = len(MESSAGES) + 1
        self.assertEqual(p.list(number), b"+OK %d %d" % (number, len(data)))
        resp, lines, _ = p.retr(number)
        self.assertEqual(b"\r\n".join(lines) + b"\r\n", data)
        header, _, body = data.partition(b"\r\n\r\n")
        body_lines = body.split(b"\r\n")[:-1]
        for count in (0, 1, 2, 4):
            with self.subTest(top=count):
                resp, lines, _ = p.top(number, count)
                self.assertEqual(b"\r\n".join(lines) + b"\r\n",
                                 header + b"\r\n\r\n" + b"".join(line + b"\r\n" for line in body_lines[:count]))
        p.quit()
        # On the wire: the octets between the +OK line and the "." line, the stuffing dot
        # taken out, are as many as LIST said.
        for _ in range(100):  # the last session may still hold the maildrop for a moment
            c = Client(self.server.port)
            self.addCleanup(c.close)
            c.line()
            c.command("USER bob")
            if not c.command("PASS secret").startswith(MAILDROP_BUSY):
                break
            c.close()
            time.sleep(0.05)
        size = int(c.command("LIST %d" % number).split()[2])
        self.assertEqual(c.command("RETR %d" % number), "+OK Here it comes...\r\n")
        wire, c.buffer = c.buffer, b""
        while not wire.endswith(b"\r\n.\r\n"):  # each recv waits at most the socket's time-out
            chunk = c.sock.recv(1 << 20)
            self.assertTrue(chunk, "connection closed")
            wire += chunk
        stuffed = 1  # the dot put in front of the line that begins with one
        self.assertEqual(len(wire) - len(b".\r\n") - stuffed, size)
        c.command("QUIT")

    def test_a_message_grown_in_place_is_listed_as_large_as_it_is(self):
        # Sessions one after the other on a quiet maildrop are answered from the server's
        # memo of its listing; a message file appended to in place (the directory unchanged)
        # must still be listed with the size RETR sends.
        def session():
            return self.pop_logged_in("bob", "secret")
        for _ in range(3):
            session().quit()
            time.sleep(0.2)  # longer than the settle time of a local file system
        folder = self.server.path("MAIL", "bob")
        name = sorted(n for n in os.listdir(folder) if n.endswith(".CNM"))[0]
        with open(os.path.join(folder, name), "ab") as f:
            f.write(b"a line added in place\r\n")
        p = session()
        grown = MESSAGES[0] + b"a line added in place\r\n"
        self.assertEqual(p.list(1), b"+OK 1 %d" % len(grown))
        self.assertEqual(b"\r\n".join(p.retr(1)[1]) + b"\r\n", grown)
        p.quit()

    def test_large_maildrop_lists_every_file_in_order(self):
        # Enough messages that their headers are read on helper threads: the list must still
        # follow the names, each message followed by its attached file, with the read marks
        # and sizes the files give, and the next session must find every one in the cache.
        maildrop = self.server.path("MAIL", "bob")
        for name in os.listdir(maildrop):
            if name.upper().endswith(".CNM"):
                os.unlink(os.path.join(maildrop, name))
        expected = []
        for i in range(700):
            lines = [b"From: sender%d@example.org" % i, b"Subject: number %d" % i]
            if i % 10 == 3:
                lines.append(b"X-VZFLAGS: 128 0 0")
            attached = None
            if i % 97 == 5:
                attached = b"F%d.DAT" % i
                with open(os.path.join(maildrop, attached.decode()), "wb") as f:
                    f.write(b"x" * (30 + i))
                lines.append(b"X-FILE: " + attached)
            data = b"\r\n".join(lines) + b"\r\n\r\nbody %d\r\n" % i
            name = "M%07d.CNM" % (6999 - i * 10)  # written in the opposite order to the names
            with open(os.path.join(maildrop, name), "wb") as f:
                f.write(data)
            expected.append((name, len(data), attached and (30 + i) * 4 // 3))
        expected.sort()
        sizes = []
        for _, size, attached_size in expected:
            sizes.append(size)
            if attached_size:
                sizes.append(attached_size)
        sessions = []
        for user in ("bob", "bob(NEW)", "bob"):
            p = self.pop_logged_in(user, "secret")
            listing = p.list()[1]
            sessions.append((listing, p.uidl()[1]))
            if user == "bob":
                self.assertEqual([int(line.split()[1]) for line in listing], sizes)
                first = expected[0][0]
                with open(os.path.join(maildrop, first), "rb") as f:
                    self.assertEqual(b"\r\n".join(p.retr(1)[1]) + b"\r\n", f.read())
            p.quit()
        self.assertEqual(sessions[1], ([], []), "every message was cached by the first session")
        self.assertEqual(sessions[2], sessions[0])

    def test_apop_rfc1939_style(self):
        p = self.pop()
        timestamp = p.getwelcome().split(b" ")[1].rstrip(b",")
        digest = hashlib.md5(timestamp + b"tanstaaf").hexdigest()
        self.assertTrue(p._shortcmd("APOP apopuser " + digest.upper()).startswith(b"+OK Welcome!"))
        p.quit()

    def test_wrong_passwords(self):
        c = Client(self.server.port)
        c.line()
        c.command("USER nosuch")
        self.assertEqual(c.command("PASS x"), "-ERR Username or password is invalid or incorrect.\r\n")
        self.assertEqual(c.command("PASS x"), "-ERR Please tell me who you are first.\r\n")
        c.close()

    def test_attached_file_arrives_uuencoded(self):
        maildrop = self.server.path("MAIL", "bob")
        payload = bytes(range(256)) * 40
        with open(os.path.join(maildrop, "REPORT.BIN"), "wb") as f:
            f.write(payload)
        deliver(self.server, "bob", b"From: x@example.org\r\nSubject: with a file\r\nMessage-ID: <m1@example.org>\r\n"
                                    b"X-FILE: REPORT.BIN\r\nX-FILE: ../../CORVANE.USR\r\n\r\nSee the file.\r\n")
        p = self.pop()
        p.user("bob")
        count, _ = p.pass_("secret") and p.stat()
        self.assertEqual(count, len(MESSAGES) + 2, "the message and one attached-file entry")
        self.assertEqual(p.list(count).split()[2], b"%d" % (len(payload) * 4 // 3))
        lines = p.retr(count)[1]
        self.assertIn(b"begin 660 REPORT.BIN", lines)
        self.assertIn(b"X-vzuue: REPORT.BIN", lines)
        self.assertIn(b"Message-ID: <REPORT.BIN@pop.test>", lines)
        self.assertEqual(lines[-1], b"end")
        self.assertNotIn(b"CORVANE.USR", b"\n".join(lines))
        p.quit()
        scratch = self.server.path("SCRATCH")
        leftovers = [n for n in os.listdir(scratch)] if os.path.isdir(scratch) else []
        self.assertEqual([n for n in leftovers if n.startswith("POP")], [])

    @unittest.skipIf(shutil.which("curl") is None, "curl not installed")
    def test_curl_dele(self):
        url = f"pop3://127.0.0.1:{self.server.port}/"
        result = subprocess.run(["curl", "-s", "-S", "--max-time", "30", "-u", "bob:secret", "-X", "DELE", url + "1",
                                 "-I"], capture_output=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        p = self.pop_logged_in("bob", "secret")
        self.assertEqual(p.stat()[0], len(MESSAGES) - 1)
        p.quit()

    @unittest.skipIf(shutil.which("curl") is None, "curl not installed")
    def test_curl_list_retrieve_uidl(self):
        url = f"pop3://127.0.0.1:{self.server.port}/"
        base = ["curl", "-s", "-S", "--max-time", "30", "-u", "bob:secret"]
        listing = subprocess.run(base + [url], capture_output=True, timeout=60)
        self.assertEqual(listing.returncode, 0, listing.stderr)
        self.assertIn(b"1 %d" % len(MESSAGES[0]), listing.stdout)
        one = subprocess.run(base + [url + "1"], capture_output=True, timeout=60)
        self.assertEqual(one.stdout, MESSAGES[0])
        big = subprocess.run(base + [url + "4"], capture_output=True, timeout=60)
        self.assertEqual(big.stdout, MESSAGES[3])
        uidl = subprocess.run(base + ["-X", "UIDL", url], capture_output=True, timeout=60)
        self.assertEqual(uidl.returncode, 0, uidl.stderr)
        self.assertEqual(len(uidl.stdout.splitlines()), len(MESSAGES))


if __name__ == "__main__":
    unittest.main()
