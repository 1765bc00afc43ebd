"""Keeping a maildrop's state across sessions: deletions and read marks committed by QUIT (and by
a broken connection only under DELETE IS FINAL), the X-VZFLAGS: rewrite, the POP3 profiles, the
listing cache CORVANEP.CAC, and a server killed with SIGKILL in the middle of a commit."""

import calendar
import os
import random
import re
import socket
import struct
import time
import unittest

from harness import Client, Server, free_port

PASSWORDS = {"bob": "secret", "carol": "s3cret"}
FIXED_MTIME = 1_700_000_000  # an even second in the past: any file-time representation keeps it
CACHE = "CORVANEP.CAC"
HOST_FILES = re.compile(r"CORVANE\.[A-Z]{3}")  # the host's own maildrop files (lock, name sequence)
DEFAULT_PROFILE = "Mark read: Y\nShow read: N\nShow status : N\nNo delete : N\nDelete is final : N\n"


def message(headers, body=b"Hello.\r\n"):
    """A message file: header lines joined with CRLF, the empty line, then the body bytes."""
    return "".join(h + "\r\n" for h in headers).encode("latin-1") + b"\r\n" + body


def plain(n, extra=()):
    return message([f"From: Sender {n} <sender{n}@example.org>", "To: bob@example.org",
                    f"Subject: message {n}", "Date: Tue, 22 Dec 2026 10:00:00 +0000", *extra],
                   b"Body of message %d.\r\n.leading dot\r\n\r\nX-VZFLAGS: 999 0 0 NOT.HDR\r\nend\r\n" % n)


# -- a POP3 session -----------------------------------------------------------------------------
def login(test, port, user="bob", selectors=""):
    """A logged-in client; returns (client, message count, bytes) from the welcome line."""
    c = Client(port)
    test.addCleanup(c.close)
    test.assertTrue(c.line().startswith("+OK <"))
    test.assertEqual(c.command(f"USER {user}{selectors}"), f"+OK {user} is known here.\r\n")
    welcome = c.command(f"PASS {PASSWORDS[user]}")
    m = re.fullmatch(r"\+OK Welcome! (\d+) messages \((\d+) bytes\)\r\n", welcome)
    test.assertIsNotNone(m, f"login of {user}: got {welcome!r}")
    return c, int(m.group(1)), int(m.group(2))


def quit_session(test, c):
    test.assertEqual(c.command("QUIT"), "+OK pop.test Server closing down.\r\n")
    test.assertTrue(c.closed(), "server did not close after QUIT")
    c.close()


def drop(test, c):
    """Breaks the connection without QUIT and waits (bounded) until the server has ended the
    session, so that its effects (or their absence) can be looked at."""
    c.sock.shutdown(socket.SHUT_WR)
    test.assertTrue(c.closed(timeout=10), "server did not end the session after the drop")
    c.close()


def retr(test, c, n):
    test.assertEqual(c.command(f"RETR {n}"), "+OK Here it comes...\r\n")
    return "".join(c.multiline()).encode("latin-1")


def uidl_names(test, c, names):
    """The visible messages as file names: a unique ID is the name from its second character on,
    followed by a hexadecimal key."""
    test.assertEqual(c.command("UIDL"), "+OK unique IDs follow...\r\n")
    found = []
    for line in c.multiline():
        uid = line.split()[1]
        match = [n for n in names if uid.startswith(n[1:]) and re.fullmatch(r"[0-9A-F]+", uid[len(n) - 1:])]
        test.assertEqual(len(match), 1, f"unique ID {uid!r} names none of {names}")
        found.append(match[0])
    return found


class MaildropTest(unittest.TestCase):
    """One server per test with users bob and carol; messages are put into the maildrops as
    files, and the global POP3.PRO starts as the default profile (MARK READ only)."""

    SETTINGS = ()

    def setUp(self):
        self.server = Server(users=list(PASSWORDS.items()), settings=self.SETTINGS)
        self.addCleanup(self.server.cleanup)
        for user in PASSWORDS:
            os.makedirs(self.maildrop(user), exist_ok=True)
        self.profile(DEFAULT_PROFILE)
        self.server.start()

    def maildrop(self, user="bob", *name):
        return self.server.path("MAIL", user, *name)

    def put(self, name, data, user="bob"):
        path = self.maildrop(user, name)
        with open(path, "wb") as f:
            f.write(data)
        os.utime(path, (FIXED_MTIME, FIXED_MTIME))
        return path

    def read(self, name, user="bob"):
        with open(self.maildrop(user, name), "rb") as f:
            return f.read()

    def profile(self, text, user=None):
        path = self.maildrop(user, "POP3.PRO") if user else self.server.path("POP3.PRO")
        with open(path, "w") as f:
            f.write(text)

    def files(self, user="bob"):
        """The maildrop's mail and cache files (not the host's files nor the user's profile)."""
        return sorted(n for n in os.listdir(self.maildrop(user)) if not HOST_FILES.fullmatch(n) and n != "POP3.PRO")

    def clear(self, user="bob"):
        for name in self.files(user) + ["POP3.PRO"] * os.path.exists(self.maildrop(user, "POP3.PRO")):
            os.remove(self.maildrop(user, name))

    def login(self, user="bob", selectors=""):
        return login(self, self.server.port, user, selectors)

    def visible(self, names, user="bob", selectors=""):
        c, count, _ = self.login(user, selectors)
        got = uidl_names(self, c, names)
        self.assertEqual(len(got), count)
        quit_session(self, c)
        return got


class Deletions(MaildropTest):
    def test_dele_then_quit_removes_messages_and_their_attached_files(self):
        # Listing: 1 MSG00001.CNM, 2 its attached file ATTACH01.DAT, 3 MSG00002.CNM. The second
        # X-FILE: climbs out of the maildrop and must never make an entry nor lose that file.
        cases = [
            ("the message with its attached file", ["DELE 1"], {"MSG00001.CNM", "ATTACH01.DAT"}),
            ("the attached-file entry alone", ["DELE 2"], {"ATTACH01.DAT"}),
            ("a plain message", ["DELE 3"], {"MSG00002.CNM"}),
            ("everything", ["DELE 1", "DELE 2", "DELE 3"], {"MSG00001.CNM", "ATTACH01.DAT", "MSG00002.CNM"}),
        ]
        outside = self.server.path("SECRET.TXT")
        absolute = os.path.join(self.server.dir, "ABS.TXT")  # also outside the maildrop
        for title, commands, gone in cases:
            with self.subTest(title):
                self.clear()
                for path in (outside, absolute):
                    with open(path, "wb") as f:
                        f.write(b"not mail\n")
                first = self.put("MSG00001.CNM", plain(1, ["X-FILE: ATTACH01.DAT", "X-FILE: ../../SECRET.TXT",
                                                           f"X-FILE: {absolute}"]))
                self.put("ATTACH01.DAT", bytes(range(256)) + b"x" * 44)
                self.put("MSG00002.CNM", plain(2))
                before = set(self.files())
                c, count, total = self.login()
                self.assertEqual(count, 3)
                self.assertEqual(c.command("LIST"), f"+OK 3 messages, {total} bytes\r\n")
                self.assertEqual(c.multiline(), [f"1 {os.path.getsize(first)}\r\n", "2 400\r\n",
                                                 f"3 {len(plain(2))}\r\n"])
                for command in commands:
                    self.assertEqual(c.command(command), "+OK Message deleted.\r\n")
                quit_session(self, c)
                after = set(self.files()) - {CACHE}
                self.assertEqual(before - after, gone, f"got removed {before - after}, want {gone}")
                for path in (outside, absolute):
                    self.assertTrue(os.path.exists(path), f"{path}, outside the maildrop, was deleted")

    def test_a_selected_session_changes_only_what_it_shows(self):
        for i in (1, 2, 3, 4):
            self.put(f"MSG0000{i}.CNM", plain(i))
        names = self.files()
        # Visible: 1 = MSG00002, 2 = MSG00003, 3 = MSG00004.
        c, count, _ = self.login(selectors="(OMIT=message 1)")
        self.assertEqual(count, 3)
        self.assertEqual(c.command("DELE 1"), "+OK Message deleted.\r\n")
        self.assertEqual(retr(self, c, 2), plain(3))
        quit_session(self, c)
        self.assertEqual(self.files(), [CACHE, "MSG00001.CNM", "MSG00003.CNM", "MSG00004.CNM"])
        self.assertEqual(self.read("MSG00001.CNM"), plain(1))
        self.assertIn(b"\r\nX-VZFLAGS: 128 0 0 MSG00003.CNM", self.read("MSG00003.CNM"))
        self.assertEqual(self.read("MSG00004.CNM"), plain(4))
        # The cache lists the hidden message too: nothing is new.
        self.assertEqual(self.visible(names, selectors="(NEW)"), [])
        self.assertEqual(self.visible(names), ["MSG00001.CNM", "MSG00004.CNM"])

    def test_quit_before_login_commits_nothing(self):
        self.put("MSG00001.CNM", plain(1))
        c = Client(self.server.port)
        self.addCleanup(c.close)
        c.line()
        self.assertEqual(c.command("DELE 1"), "-ERR Please login with USER and PASS first.\r\n")
        quit_session(self, c)
        self.assertEqual(self.files(), ["MSG00001.CNM"])

    def test_no_delete_ignores_dele(self):
        for i in (1, 2, 3):
            self.put(f"MSG0000{i}.CNM", plain(i))
        self.profile(DEFAULT_PROFILE.replace("No delete : N", "No delete : Y"))
        names = self.files()
        c, _, _ = self.login()
        retr(self, c, 1)
        for n in (1, 2):
            self.assertEqual(c.command(f"DELE {n}"), "+OK Message deleted.\r\n")
        self.assertEqual(c.command("RETR 2"), "-ERR Deleted message.\r\n")
        quit_session(self, c)
        self.assertEqual(self.files(), [CACHE, *names])
        # The deleted message that was read is still marked read.
        self.assertIn(b"\r\nX-VZFLAGS: 128 0 0 MSG00001.CNM", self.read("MSG00001.CNM"))
        self.assertEqual(self.read("MSG00002.CNM"), plain(2))
        # Deleted entries stay out of the cache, so message 2 is new again; 1 is read, 3 was cached.
        self.assertEqual(self.visible(names, selectors="(NEW)"), ["MSG00002.CNM"])
        self.assertEqual(self.visible(names), ["MSG00002.CNM", "MSG00003.CNM"])


class BrokenConnections(MaildropTest):
    SETTINGS = ("Timeout : 2",)

    def wait_released(self):
        """Waits (bounded) until a new session gets the maildrop, so the broken one has ended;
        the probing session ends without a commit of its own."""
        deadline = time.monotonic() + 15
        while True:
            c = Client(self.server.port)
            try:
                c.line()
                c.command("USER bob")
                if c.command("PASS secret").startswith("+OK Welcome!"):
                    drop(self, c)
                    return
            finally:
                c.close()
            self.assertLess(time.monotonic(), deadline, "the maildrop was never released")
            time.sleep(0.05)

    def test_a_broken_connection_keeps_deletions_unless_delete_is_final(self):
        def half_close(c):
            drop(self, c)

        def reset(c):
            c.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            c.close()
            self.wait_released()

        def time_out(c):
            self.assertTrue(c.closed(timeout=15), "the session did not time out")
            c.close()

        # (how the connection breaks, where DELETE IS FINAL is set: nowhere, globally, for bob)
        cases = [(way, where) for way in (half_close, reset, time_out) for where in (None, "global", "user")]
        for way, where in cases:
            with self.subTest(way=way.__name__, delete_is_final=where):
                self.clear()
                for i in (1, 2, 3):
                    self.put(f"MSG0000{i}.CNM", plain(i))
                self.profile(DEFAULT_PROFILE.replace("final : N", "final : Y") if where == "global" else DEFAULT_PROFILE)
                if where == "user":
                    self.profile("Delete is final: yes\n", user="bob")
                c, count, _ = self.login()
                self.assertEqual(count, 3)
                self.assertEqual(c.command("DELE 1"), "+OK Message deleted.\r\n")
                self.assertEqual(c.command("DELE 3"), "+OK Message deleted.\r\n")
                retr(self, c, 2)
                way(c)
                if where:
                    self.assertEqual(self.files(), [CACHE, "MSG00002.CNM"])
                    self.assertIn(b"\r\nX-VZFLAGS: 128 0 0 MSG00002.CNM", self.read("MSG00002.CNM"))
                else:
                    # Nothing of the session reached the disk: files, read mark, cache.
                    self.assertEqual(self.files(), ["MSG00001.CNM", "MSG00002.CNM", "MSG00003.CNM"])
                    self.assertEqual(self.read("MSG00002.CNM"), plain(2))


class ReadMarks(MaildropTest):
    def test_retr_then_quit_writes_the_x_vzflags_header(self):
        body = b"First body line.\r\n.\r\n..two\r\nX-VZFLAGS: 5 0 0 BODY.CNM\r\n\r\nlast line without end"
        long_flags = "X-VZFLAGS: 4 5 777 KEEP.CNM" + " " * 30
        placeholder = "X-VZ-PLACEHOLDER:" + " " * 50
        # (headers, headers after the commit, rewritten as a copy rather than in place)
        head = ["From: Alice <alice@example.org>", "Subject: state"]
        cases = [
            (head, head + ["X-VZFLAGS: 128 0 0 MSG00001.CNM".ljust(60)], True),
            (head[:1] + ["X-VZFLAGS: 4 0 0 A"] + head[1:],
             head + ["X-VZFLAGS: 132 0 0 A".ljust(60)], True),
            (head[:1] + [long_flags] + head[1:],
             head[:1] + ["X-VZFLAGS: 132 5 768 KEEP.CNM      ".ljust(len(long_flags))] + head[1:], False),
            (head[:1] + [placeholder] + head[1:],
             head[:1] + ["X-VZFLAGS: 128 0 0 MSG00004.CNM".ljust(len(placeholder))] + head[1:], False),
            (["Received: from a by b; Tue, 22 Dec 2026 10:00:00 +0000"] + head,
             ["Received: from a by b; Tue, 22 Dec 2026 10:00:00 +0000"] + head
             + ["X-VZFLAGS: 33554560 0 0 MSG00005.CNM".ljust(60)], True),
            (head + ["X-Priority: 1", "MIME-Version: 1.0"],
             head + ["X-Priority: 1", "MIME-Version: 1.0", "X-VZFLAGS: 4718720 0 0 MSG00006.CNM".ljust(60)], True),
            # The last X-VZFLAGS: line counts; it is too short and there is no placeholder.
            (head[:1] + ["X-VZFLAGS: 0 0 0 A" + " " * 50, "X-VZFLAGS: 0 0 0 B"] + head[1:],
             head + ["X-VZFLAGS: 128 0 0 B".ljust(60)], True),
            # Too short an X-VZFLAGS: line, a long enough placeholder after it.
            (head[:1] + ["X-VZFLAGS: 4 0 0 A", placeholder] + head[1:],
             head[:1] + ["X-VZFLAGS: 4 0 0 A", "X-VZFLAGS: 132 0 0 A".ljust(len(placeholder))] + head[1:], False),
            (head + ["Content-Type: multipart/alternative;", ' boundary="b"'],
             head + ["Content-Type: multipart/alternative;", ' boundary="b"',
                     "X-VZFLAGS: 536871296 0 0 MSG00009.CNM".ljust(60)], True),
            # Header names compare without case; the line is written in the usual spelling.
            (head[:1] + ["x-vzflags: 4 0 0 KEEP.CNM" + " " * 30] + head[1:],
             head[:1] + ["X-VZFLAGS: 132 0 0 KEEP.CNM      ".ljust(55)] + head[1:], False),
        ]
        for i, (headers, _, _) in enumerate(cases, start=1):
            self.put(f"MSG{i:05d}.CNM", message(headers, body))
        c, count, _ = self.login()
        self.assertEqual(count, len(cases))
        for i in range(1, len(cases) + 1):
            # The last body line has no line end in the file; it is sent with one.
            self.assertEqual(retr(self, c, i), message(cases[i - 1][0], body) + b"\r\n")
        quit_session(self, c)
        self.assertEqual([f for f in self.files() if not f.endswith(".CNM")], [CACHE], "temporary files left")
        for i, (headers, want, copied) in enumerate(cases, start=1):
            with self.subTest(headers=headers):
                name = f"MSG{i:05d}.CNM"
                self.assertEqual(self.read(name), message(want, body))
                if copied:
                    self.assertEqual(int(os.stat(self.maildrop("bob", name)).st_mtime), FIXED_MTIME,
                                     "the rewritten file lost its modification time")

    def test_the_read_mark_carries_the_message_classification(self):
        lines = [b"line %d" % i for i in range(1, 25)]

        def body(at, text):
            return b"".join(line + b"\r\n" for line in lines[:at] + [text] + lines[at:])

        head = ["From: Alice <alice@example.org>", "Subject: kinds"]
        # (extra header lines, body, want the X-VZFLAGS: values)
        cases = [
            ([], body(2, b"begin 644 file.txt"), "134217858 0 0 MSG00001.CNM"),  # uuencoded enclosure
            ([], body(2, b"Begin 644 file.txt"), "128 0 0 MSG00002.CNM"),
            ([], body(20, b"begin 644 file.txt"), "128 0 0 MSG00003.CNM"),  # after the 20 lines looked at
            ([], body(0, b"(This file must be converted with BinHex 4.0)"), "142606464 0 0 MSG00004.CNM"),
            ([], body(5, b"{\\rtf1 text}"), "65664 0 0 MSG00005.CNM"),
            (["Content-Type: multipart/mixed; boundary=x"], body(2, b"begin 644 file.txt"),
             "536871040 0 0 MSG00006.CNM"),  # multipart: the body is not read
            (["X-Confirm-Reading-To: alice@example.org"], body(0, b""), "8320 0 0 MSG00007.CNM"),
            (["X-Confirm-Reading-To: alice@example.org", "Resent-From: carol@example.org"], body(0, b""),
             "128 0 0 MSG00008.CNM"),
            (["X-VZFLAGS: 4 0 0 ABC.CNM", "MIME-Version: 1.0"], body(0, b""), "524420 0 0 ABC.CNM"),
            (["MIME-Version: 1.0", "X-VZFLAGS: 4 0 0 ABC.CNM"], body(0, b""), "132 0 0 ABC.CNM"),
            (["Content-Type: text/html; charset=utf-8", "X-FILE: NOTHERE.DAT"], body(0, b""),
             "641 0 0 MSG00011.CNM"),
        ]
        for i, (extra, text, _) in enumerate(cases, start=1):
            self.put(f"MSG{i:05d}.CNM", message(head + extra, text))
        c, count, _ = self.login()
        self.assertEqual(count, len(cases))
        for i in range(1, len(cases) + 1):
            retr(self, c, i)
        quit_session(self, c)
        for i, (extra, text, want) in enumerate(cases, start=1):
            with self.subTest(message=i, headers=extra):
                data = self.read(f"MSG{i:05d}.CNM")
                self.assertTrue(data.endswith(b"\r\n\r\n" + text), "body changed")
                got = re.findall(rb"\r\nX-VZFLAGS: (.*)\r\n", data.partition(b"\r\n\r\n")[0] + b"\r\n")
                self.assertEqual(got, [want.ljust(49).encode()])

    def test_long_header_lines_survive_the_rewrite(self):
        # Header lines longer than any read buffer stay whole; text inside a line that looks
        # like an X-VZFLAGS: header is not one.
        inside = "X-Long: " + "a" * 8182 + "X-VZFLAGS: 0 0 0 " + " " * 60
        cases = [["X-Long: " + "a" * 9000], [inside], ["X-Long: " + "b" * 20000, "X-VZFLAGS: 0 0 0 A"]]
        for i, extra in enumerate(cases, start=1):
            self.put(f"MSG0000{i}.CNM", plain(i, extra))
        c, count, _ = self.login()
        self.assertEqual(count, len(cases))
        for i in range(1, len(cases) + 1):
            retr(self, c, i)
        quit_session(self, c)
        for i, extra in enumerate(cases, start=1):
            with self.subTest(line_lengths=[len(line) for line in extra]):
                head, _, body = plain(i, extra).partition(b"\r\n\r\n")
                kept = [line for line in head.decode().split("\r\n") if not line.startswith("X-VZFLAGS")]
                self.assertEqual(self.read(f"MSG0000{i}.CNM"),
                                 message(kept + [f"X-VZFLAGS: 128 0 0 {'A' if i == 3 else f'MSG0000{i}.CNM'}".ljust(60)],
                                         body))

    def test_a_large_binary_body_is_copied_byte_for_byte(self):
        body = random.Random(7).randbytes(3 * 1024 * 1024 + 4321)  # NUL, bare CR and LF, 8-bit bytes
        path = self.put("MSG00001.CNM", plain(1)[:plain(1).index(b"\r\n\r\n") + 4] + body)
        c, _, _ = self.login()
        retr(self, c, 1)
        quit_session(self, c)
        head = plain(1)[:plain(1).index(b"\r\n\r\n")]
        self.assertEqual(self.read("MSG00001.CNM"),
                         head + b"\r\n" + b"X-VZFLAGS: 128 0 0 MSG00001.CNM".ljust(60) + b"\r\n\r\n" + body)
        self.assertEqual(int(os.stat(path).st_mtime), FIXED_MTIME)

    def test_an_unclassifiable_message_is_not_marked_and_the_failure_is_logged(self):
        smf = b"SMF-71 stored form\r\nSubject: old\r\n\r\nbody\r\n"
        self.put("MSG00001.CNM", smf)
        self.put("MSG00002.CNM", plain(2))
        c, _, _ = self.login()
        retr(self, c, 1)
        retr(self, c, 2)
        quit_session(self, c)
        self.assertEqual(self.read("MSG00001.CNM"), smf)
        self.assertIn(b"\r\nX-VZFLAGS: 128 0 0 MSG00002.CNM", self.read("MSG00002.CNM"))
        self.server.wait_console(r"\* ERROR: unable to mark message read \(.*MSG00001\.CNM\)\.")

    def test_a_message_swapped_for_a_link_is_neither_sent_nor_rewritten(self):
        # After the scan, message files are replaced by links to a file outside the maildrop:
        # RETR must not send the target, and the read mark at QUIT must not rewrite it.
        secret = os.path.join(self.server.dir, "outside.txt")
        target = plain(9)
        with open(secret, "wb") as f:
            f.write(target)
        self.put("MSG00001.CNM", plain(1))
        self.put("MSG00002.CNM", plain(2))
        c, count, _ = self.login()
        self.assertEqual(count, 2)
        retr(self, c, 1)  # read: QUIT will mark it
        for name in ("MSG00001.CNM", "MSG00002.CNM"):
            os.remove(self.maildrop("bob", name))
            os.symlink(secret, self.maildrop("bob", name))
        self.assertEqual(c.command("RETR 2"), "-ERR file error.\r\n")
        self.assertEqual(c.command("TOP 1 0"), "-ERR file error.\r\n")
        quit_session(self, c)
        self.server.wait_console(r"\* ERROR: unable to mark message read \(.*MSG00001\.CNM\)\.")
        with open(secret, "rb") as f:
            self.assertEqual(f.read(), target)
        for name in ("MSG00001.CNM", "MSG00002.CNM"):
            self.assertTrue(os.path.islink(self.maildrop("bob", name)), name)

    def test_top_does_not_mark_read(self):
        path = self.put("MSG00001.CNM", plain(1))
        for _ in range(2):
            c, count, _ = self.login()
            self.assertEqual(count, 1)
            for command in ("TOP 1 0", "TOP 1 2"):
                self.assertEqual(c.command(command), "+OK Here it comes...\r\n")
                c.multiline()
            quit_session(self, c)
        self.assertEqual(self.read("MSG00001.CNM"), plain(1))
        self.assertEqual(int(os.stat(path).st_mtime), FIXED_MTIME)

    def test_read_messages_are_hidden_at_the_next_login_unless_show_read(self):
        self.put("!READ001.CNM", plain(0))
        for i in (1, 2, 3):
            self.put(f"MSG0000{i}.CNM", plain(i))
        self.put("MSG00004.CNM", plain(4, ["X-VZFLAGS: 128 0 0 X.CNM"]))
        names = self.files()
        self.assertEqual(self.visible(names), ["MSG00001.CNM", "MSG00002.CNM", "MSG00003.CNM"])
        c, _, _ = self.login()
        retr(self, c, 2)
        quit_session(self, c)
        self.assertEqual(self.visible(names), ["MSG00001.CNM", "MSG00003.CNM"])
        self.profile(DEFAULT_PROFILE.replace("Show read: N", "Show read: Y"))
        self.assertEqual(self.visible(names), names)

    def test_without_mark_read_the_cache_still_hides_a_retrieved_message(self):
        self.profile(DEFAULT_PROFILE.replace("Mark read: Y", "Mark read: N"))
        self.put("MSG00001.CNM", plain(1))
        self.put("MSG00002.CNM", plain(2))
        names = self.files()
        c, _, _ = self.login()
        retr(self, c, 1)
        quit_session(self, c)
        self.assertEqual(self.read("MSG00001.CNM"), plain(1), "marked read without MARK READ")
        self.assertEqual(self.visible(names), ["MSG00002.CNM"])
        # A file of another size is no longer the cached one: it is unread again.
        self.put("MSG00001.CNM", plain(1) + b"one more line\r\n")
        self.assertEqual(self.visible(names), names)

    def test_rset_takes_back_the_read_marks(self):
        self.put("MSG00001.CNM", plain(1))
        c, _, _ = self.login()
        retr(self, c, 1)
        self.assertTrue(c.command("RSET").startswith("+OK 1 messages"))
        quit_session(self, c)
        self.assertEqual(self.read("MSG00001.CNM"), plain(1))
        self.assertEqual(self.visible(self.files()), ["MSG00001.CNM"])

    def test_show_status_adds_status_r_to_read_messages(self):
        read_before = plain(1, ["X-VZFLAGS: 128 0 0 X.CNM"])
        self.put("MSG00001.CNM", read_before)
        self.put("MSG00002.CNM", plain(2))

        def with_status(data):
            head, sep, body = data.partition(b"\r\n\r\n")
            return head + b"\r\nStatus: R" + sep + body

        # (profile, RETR sequence, want each text)
        cases = [
            ("Show read: Y\nShow status: Y\n", [1, 2, 2], [with_status(read_before), plain(2), with_status(plain(2))]),
            ("Show read: Y\nShow status: N\n", [1, 2, 2], [read_before, plain(2), plain(2)]),
        ]
        for profile, numbers, wants in cases:
            with self.subTest(profile=profile):
                self.profile(profile)
                c, count, _ = self.login()
                self.assertEqual(count, 2)
                for n, want in zip(numbers, wants):
                    self.assertEqual(retr(self, c, n), want, f"RETR {n}")
                drop(self, c)  # keep the files as they are for the next case
        # TOP shows the status line too; RSET takes the read mark of this session back.
        self.profile("Show read: Y\nShow status: Y\n")
        c, _, _ = self.login()
        self.assertEqual(c.command("TOP 1 0"), "+OK Here it comes...\r\n")
        self.assertEqual(c.multiline()[-2:], ["Status: R\r\n", "\r\n"])
        retr(self, c, 2)
        c.command("RSET")
        self.assertEqual(retr(self, c, 2), plain(2))
        drop(self, c)


class Profiles(MaildropTest):
    def test_a_user_profile_overrides_the_global_one_line_by_line(self):
        self.profile("Mark read: Y\nShow read: Y\nShow status : Y\nNo delete : Y\n")
        self.profile("# bob may delete\nno delete : no\n", user="bob")
        for user in PASSWORDS:
            self.put("MSG00001.CNM", plain(1, ["X-VZFLAGS: 128 0 0 X.CNM"]), user=user)
            self.put("MSG00002.CNM", plain(2), user=user)
        # (user, files left after DELE 2 and QUIT)
        cases = [("bob", ["MSG00001.CNM"]), ("carol", ["MSG00001.CNM", "MSG00002.CNM"])]
        for user, left in cases:
            with self.subTest(user=user):
                c, count, _ = self.login(user)
                self.assertEqual(count, 2, "SHOW READ of the global file")
                self.assertIn(b"\r\nStatus: R\r\n\r\n", retr(self, c, 1), "SHOW STATUS of the global file")
                self.assertEqual(c.command("DELE 2"), "+OK Message deleted.\r\n")
                quit_session(self, c)
                self.assertEqual([f for f in self.files(user) if f.endswith(".CNM")], left)


    def session_profile(self, user="bob"):
        """The profile flags of one session, as its login line on the console reports them."""
        pattern = re.compile(rf"User {user}, \((\d+)\) \d+ messages")
        before = len(pattern.findall(self.server.console()))
        c, _, _ = self.login(user)
        quit_session(self, c)
        deadline = time.monotonic() + 10
        while len(pattern.findall(self.server.console())) == before:
            self.assertLess(time.monotonic(), deadline, "no login line on the console")
            time.sleep(0.05)
        return int(pattern.findall(self.server.console())[-1])

    def test_profile_files_are_applied_global_first_then_the_users(self):
        # The server started with the five-line default file, so flags that no file names now
        # keep MARK READ only (0x2). Bits: 1 SHOW READ, 2 MARK READ, 4 SHOW STATUS,
        # 8 NO DELETE, 16 DELETE IS FINAL.
        cases = [
            (None, None, 2),
            ("No delete : Y\n", None, 10),
            ("No delete : Y\nShow read: Y\n", "no delete : no\n", 3),
            ("No delete : Y\n", "Show read: Y\n", 11),  # the user's file names only SHOW READ
            ("Mark read: N\n", "Show statistics: Y\n", 4),  # nine characters of a keyword count
            (None, " Mark read: N\n", 2),  # a line that begins with a blank is skipped
            (None, "Delete is final = Y\n", 2),  # no colon: skipped
            ("Delete is final: 1\n", None, 18),
            ("Mark read: yes\nMark read: no\n", None, 0),  # the last line wins
            ("Mark read:\n", "Show read: Yes please\n", 1),  # nothing after the colon is off
        ]
        for global_text, user_text, want in cases:
            with self.subTest(global_file=global_text, user_file=user_text):
                for text, path, user in [(global_text, self.server.path("POP3.PRO"), None),
                                         (user_text, self.maildrop("bob", "POP3.PRO"), "bob")]:
                    if text is not None:
                        self.profile(text, user=user)
                    elif os.path.exists(path):
                        os.remove(path)
                self.assertEqual(self.session_profile(), want)


class Cache(MaildropTest):
    def cache_lines(self):
        with open(self.maildrop("bob", CACHE), "r", newline=None) as f:
            return f.read().splitlines()

    def test_cache_written_by_quit_and_removed_for_an_empty_maildrop(self):
        # An empty maildrop: no cache appears.
        c, count, _ = self.login()
        self.assertEqual(count, 0)
        quit_session(self, c)
        self.assertNotIn(CACHE, self.files())

        first = self.put("MSG00001.CNM", plain(1, ["X-FILE: ATTACH01.DAT"]))
        self.put("ATTACH01.DAT", b"x" * 30)
        second = self.put("MSG00002.CNM", plain(2))
        # A broken connection writes no cache.
        c, count, _ = self.login()
        self.assertEqual(count, 3)
        drop(self, c)
        self.assertNotIn(CACHE, self.files())

        c, _, _ = self.login()
        quit_session(self, c)
        lines = self.cache_lines()
        self.assertTrue(lines[0].startswith("# CorvaneP maildrop cache, generated "), lines[0])
        self.assertEqual(lines[1:3], ["", "0,3,0"])
        entries = [line.split(",") for line in lines[3:]]
        self.assertEqual(len(entries), 3, lines)
        unquote = lambda field: field.strip('"')
        # (file name, parent, size, flags)
        want = [("MSG00001.CNM", "", os.path.getsize(first), 8), ("ATTACH01.DAT", "MSG00001.CNM", 40, 4),
                ("MSG00002.CNM", "", os.path.getsize(second), 0)]
        for fields, (name, parent, size, flags) in zip(entries, want):
            with self.subTest(entry=name):
                self.assertEqual(len(fields), 8, fields)
                self.assertEqual(fields[0], "1")
                self.assertEqual((unquote(fields[1]), unquote(fields[2]), int(fields[3]), int(fields[5])),
                                 (name, parent, size, flags))

        # Deleting every message leaves a cache of the three header lines.
        c, _, _ = self.login()
        for n in (1, 2, 3):
            self.assertEqual(c.command(f"DELE {n}"), "+OK Message deleted.\r\n")
        quit_session(self, c)
        self.assertEqual(self.files(), [CACHE])
        self.assertEqual(len(self.cache_lines()), 3)
        # The next session finds an empty maildrop and removes the cache.
        c, count, _ = self.login()
        self.assertEqual(count, 0)
        quit_session(self, c)
        self.assertEqual(self.files(), [])

    def test_the_cache_is_read_only_where_it_is_sound(self):
        one = self.put("MSG00001.CNM", plain(1))
        two = self.put("MSG00002.CNM", plain(2))
        size1, size2 = os.path.getsize(one), os.path.getsize(two)
        names = self.files()
        outside = self.server.path("SECRET.TXT")
        with open(outside, "wb") as f:
            f.write(b"the administrator's secret\n")
        read1 = f'1,"MSG00001.CNM",,{size1},4660,2,128,0'  # cached as read, key 0x1234
        # (cache text after its comment lines, visible messages, unique ID of message 1 when shown)
        cases = [
            (f"0,3,0\n{read1}\n", ["MSG00002.CNM"], None),
            (f"0,2,0\n{read1}\n", names, None),  # another version: the whole file is ignored
            (f"0,3,9\n{read1}\n", ["MSG00002.CNM"], None),
            (f"{read1}\n", ["MSG00002.CNM"], None),  # no version line: used as it reads
            (f'0,3,0\n1,"MSG00001.CNM",,{size1},4660,2,128\n1,"MSG00002.CNM",,{size2},0,2,128,0\n',
             ["MSG00001.CNM"], None),  # seven fields: that line alone is ignored
            (f'0,3,0\n1,"MSG00001.CNM",,{size1 + 1},4660,2,128,0\n', names, None),  # another size
            (f'0,3,0\n1,"MSG00001.CNM",,{size1},4660,0,0,0\n', names, "SG00001.CNM1234"),
            # An attached-file entry of the cache that names a file outside the maildrop.
            (f'0,3,0\n1,"MSG00001.CNM",,{size1},4660,8,0,0\n1,"../../SECRET.TXT","MSG00001.CNM",36,0,4,0,0\n'
             f'1,"MSG00002.CNM",,{size2},0,0,0,0\n', None, "SG00001.CNM1234"),
        ]
        for text, want, uid in cases:
            with self.subTest(cache=text):
                with open(self.maildrop("bob", CACHE), "w") as f:
                    f.write("# CorvaneP maildrop cache, generated by hand\n\n" + text)
                c, count, _ = self.login()
                self.assertEqual(c.command("UIDL"), "+OK unique IDs follow...\r\n")
                uids = [line.split()[1] for line in c.multiline()]
                if want is not None:
                    self.assertEqual(len(uids), len(want))
                    for got_uid, name in zip(uids, want):
                        self.assertTrue(got_uid.startswith(name[1:]), f"got {uids}, want {want}")
                if uid:
                    self.assertEqual(uids[0], uid)
                if want is None:
                    # Whatever is listed, nothing outside the maildrop is sent or deleted.
                    for n in range(1, count + 1):
                        c.send(f"RETR {n}\r\n")
                        if c.line().startswith("+OK"):
                            self.assertNotIn("secret", "".join(c.multiline()))
                    for n in range(1, count + 1):
                        self.assertEqual(c.command(f"DELE {n}"), "+OK Message deleted.\r\n")
                    quit_session(self, c)
                    self.assertTrue(os.path.exists(outside), "a file outside the maildrop was deleted")
                else:
                    drop(self, c)

    def test_unique_ids_from_file_times_survive_the_cache(self):
        # The key is the DOS date word times 65535 plus the DOS time word of the file's time
        # (UTC); a time in 2050 gives a key of 2^31 or more, stored in the cache as a negative
        # number and read back unchanged.
        times = {"MSG00001.CNM": (2026, 12, 22, 10, 30, 58), "MSG00002.CNM": (2050, 6, 15, 12, 34, 56)}
        want = {}
        for name, (y, mo, d, h, mi, sec) in times.items():
            path = self.put(name, plain(int(name[3:8])))
            t = calendar.timegm((y, mo, d, h, mi, sec))
            os.utime(path, (t, t))
            key = (((y - 1980) << 9) | (mo << 5) | d) * 65535 + ((h << 11) | (mi << 5) | (sec // 2))
            want[name] = f"{name[1:]}{key:X}"
        self.assertGreaterEqual(int(want["MSG00002.CNM"][11:], 16), 1 << 31)
        listings = []
        for _ in range(3):  # from the files, then twice from the cache
            c, _, _ = self.login()
            self.assertEqual(c.command("UIDL"), "+OK unique IDs follow...\r\n")
            listings.append(c.multiline())
            self.assertEqual(c.command("UIDL 2"), f"+OK 2 {want['MSG00002.CNM']}\r\n")
            quit_session(self, c)
        for listing in listings:
            self.assertEqual(listing, [f"1 {want['MSG00001.CNM']}\r\n", f"2 {want['MSG00002.CNM']}\r\n"])
        keys = [int(line.split(",")[4]) for line in self.cache_lines()[3:]]
        self.assertEqual([k & 0xFFFFFFFF for k in keys], [int(want[n][11:], 16) for n in sorted(want)])

    def test_a_message_new_since_the_last_session(self):
        self.put("MSG00001.CNM", plain(1))
        names = ["MSG00001.CNM", "MSG00002.CNM"]
        self.assertEqual(self.visible(names, selectors="(NEW)"), ["MSG00001.CNM"])
        self.put("MSG00002.CNM", plain(2))
        self.assertEqual(self.visible(names, selectors="(NEW)"), ["MSG00002.CNM"])
        self.assertEqual(self.visible(names, selectors="(NEW)"), [])
        self.assertEqual(self.visible(names), names)


# -- a server killed in the middle of a commit --------------------------------------------------
KILL_RUNS = 15
KILL_MESSAGES = 200


def kill_fixture(i):
    """Message i of the kill test: a third without X-VZFLAGS (a new line is added), a third with a
    short one (the file is rewritten), a third with a long one (rewritten in place)."""
    flags = [[], ["X-VZFLAGS: 0 0 0 A"], ["X-VZFLAGS: 0 0 0 LONG.CNM" + " " * 40]][i % 3]
    body = b"".join(b"%04d line %03d of a body that must survive byte for byte\r\n" % (i, j) for j in range(30))
    return message([f"From: sender{i}@example.org", f"Subject: kill test {i}", *flags], body)


def split_message(data):
    head, sep, body = data.partition(b"\r\n\r\n")
    lines = head.split(b"\r\n")
    keep = [line for line in lines if not re.match(rb"(?i)X-VZ(FLAGS|-PLACEHOLDER)", line)]
    vz = [line for line in lines if re.match(rb"(?i)X-VZFLAGS", line)]
    return keep, vz, sep, body


class KilledDuringCommit(unittest.TestCase):
    def run_once(self, rng, kill_window):
        """One server, one session that reads every message, deletes every tenth and QUITs; with
        a kill window, the server is killed with SIGKILL that long (at most) after QUIT. Returns
        the seconds the commit took when the server was not killed."""
        server = Server(users=[("bob", PASSWORDS["bob"])])
        self.addCleanup(server.cleanup)
        maildrop = server.path("MAIL", "bob")
        os.makedirs(maildrop, exist_ok=True)
        with open(server.path("POP3.PRO"), "w") as f:
            f.write(DEFAULT_PROFILE)
        fixtures = {f"K{i:07d}.CNM": kill_fixture(i) for i in range(KILL_MESSAGES)}
        doomed = {f"K{i:07d}.CNM" for i in range(5, KILL_MESSAGES, 10)}
        for name, data in fixtures.items():
            with open(os.path.join(maildrop, name), "wb") as f:
                f.write(data)
        server.start()
        c, count, _ = login(self, server.port)
        self.assertEqual(count, KILL_MESSAGES)
        c.send("".join(f"RETR {n}\r\n" for n in range(1, KILL_MESSAGES + 1)))
        for _ in range(KILL_MESSAGES):
            self.assertEqual(c.line(), "+OK Here it comes...\r\n")
            c.multiline()
        for name in sorted(doomed):
            self.assertEqual(c.command(f"DELE {sorted(fixtures).index(name) + 1}"), "+OK Message deleted.\r\n")
        started = time.monotonic()
        c.send("QUIT\r\n")
        took = None
        if kill_window is None:
            self.assertEqual(c.line(), "+OK pop.test Server closing down.\r\n")
            took = time.monotonic() - started
            self.assertTrue(c.closed())
            self.assertEqual(server.stop(), 0)
        else:
            time.sleep(rng.uniform(0, kill_window))
            server.proc.kill()
            server.proc.wait(timeout=20)
            server.stop()  # collects the console reader of the killed process
        c.close()

        names = sorted(n for n in os.listdir(maildrop) if n.upper().endswith(".CNM"))
        self.assertEqual(set(fixtures) - doomed - set(names), set(), "messages lost or renamed")
        self.assertEqual(set(names) - set(fixtures), set(), "messages made up")
        if kill_window is None:
            self.assertEqual(set(names), set(fixtures) - doomed)
        for name in names:
            original = fixtures[name]
            with open(os.path.join(maildrop, name), "rb") as f:
                now = f.read()
            keep, vz, sep, body = split_message(now)
            want_keep, _, want_sep, want_body = split_message(original)
            self.assertEqual((keep, sep, body), (want_keep, want_sep, want_body), f"{name} damaged")
            self.assertLessEqual(len(vz), 1, f"{name}: {vz}")
            for line in vz:
                self.assertRegex(line, rb"^X-VZFLAGS: (0|128) 0 0 \S+ *$", name)

        # The server starts again on the same base directory, serves every message, and marks
        # read those that the killed commit did not reach (whatever it left behind).
        with open(server.path("POP3.PRO"), "w") as f:
            f.write(DEFAULT_PROFILE.replace("Show read: N", "Show read: Y"))
        server.port = free_port()
        server.write_ini()
        server.start()
        c, count, _ = login(self, server.port)
        self.assertEqual(count, len(names))
        for n, name in enumerate(names, start=1):
            if name in doomed:
                self.assertEqual(c.command(f"DELE {n}"), "+OK Message deleted.\r\n")
                continue
            with open(os.path.join(maildrop, name), "rb") as f:
                if b"\r\nX-VZFLAGS: 128 " not in f.read():
                    retr(self, c, n)
        quit_session(self, c)
        self.assertEqual(sorted(n for n in os.listdir(maildrop) if n.upper().endswith(".CNM")),
                         sorted(set(fixtures) - doomed))
        for name in set(fixtures) - doomed:
            with open(os.path.join(maildrop, name), "rb") as f:
                self.assertIn(b"\r\nX-VZFLAGS: 128 0 0 ", f.read(), f"{name} not marked read after the restart")
        server.cleanup()
        return took

    def test_sigkill_during_the_commit_loses_no_message(self):
        seed = random.randrange(1 << 30)
        rng = random.Random(seed)
        took = self.run_once(rng, None)
        for run in range(KILL_RUNS):
            with self.subTest(run=run, seed=seed):
                self.run_once(rng, took * 1.2)


if __name__ == "__main__":
    unittest.main()
