"""Login options end to end: selectors in the USER argument, checked against a maildrop filled
with `corvane deliver`, and login aliases from POPALIAS.COR in the base directory."""

import hashlib
import os
import re
import socket
import unittest

from harness import Client, Server, run_corvane

PASSWORDS = {"bob": "secret", "carol": "s3cret"}

# (key, header lines, body); delivered in this order, so the file names sort the same way.
FIXTURE = [
    ("plain", ["From: Alice Example <alice@example.org>", "To: bob@example.org", "Subject: Weekly report",
               "Date: Thu, 10 Dec 2026 10:00:00 +0000"], "The weekly report.\n"),
    ("encoded", ["From: =?UTF-8?B?SsO8cmdlbiBWZXJrYXVm?= <sales@shop.example>",  # Jürgen Verkauf
                 "Subject: =?UTF-8?B?R3LDvMOfZSBhdXMgTcO8bmNoZW4=?=",  # Grüße aus München
                 "Date: Sat, 12 Dec 2026 10:00:00 +0000"], "Encoded words.\n"),
    ("folded", ["From: Folded Sender <folded@example.net>", "Subject: a folded", " subject line",
                "X-Tag: first", "\tsecond-line-token", "Date: Mon, 14 Dec 2026 10:00:00 +0000"], "Folded.\n"),
    ("nodate", ["From: Carol Cole <carol@example.org>", "Subject: no date here", "Importance: High"],
     "No date.\n"),
    ("urgent", ["From: The Boss <boss@example.com>", "Subject: Urgent: server down", "X-Priority: 1",
                "Date: Wed, 16 Dec 2026 10:00:00 +0000"], "Now.\n"),
    # An X-VZFLAGS: header replaces what the priority headers before it said.
    ("read", ["From: Alice Example <alice@example.org>", "Subject: already read", "Priority: urgent",
              "X-VZFLAGS: 128 0 0 X.CNM", "Date: Fri, 18 Dec 2026 10:00:00 +0000"], "Read before.\n"),
]
# Delivered after a first session has written the cache: the only NEW message. Its X-FILE:
# header makes an attached-file entry ("file"), which has no header, flags or date of its own.
ATTACHED = "LATEFILE.TXT"
LATE = ("late", ["From: Dave Late <dave@example.net>", "Subject: Weekly report (late)",
                 f"X-FILE: {ATTACHED}", "Date: Sun, 20 Dec 2026 10:00:00 +0000"], "Late.\n")
ALL = {key for key, _, _ in FIXTURE} | {"late", "file"}


def date_key(year, month, day, hour=0, minute=0):
    """A Date: header as the scan's minute count: twelve 31-day months counted from 1990."""
    year %= 100
    year += 100 if year < 80 else 0
    return (year - 90) * 535680 + month * 44640 + day * 1440 + hour * 60 + minute


CUT = date_key(2026, 12, 15, 12, 0)  # 15 Dec 2026 12:00 UTC
URGENT_KEY = date_key(2026, 12, 16, 10, 0)

# (USER arguments in order, SHOW READ, visible messages)
SELECTOR_CASES = [
    ([""], True, ALL),
    ([""], False, ALL - {"read"}),
    (["(UNREAD)"], True, ALL - {"read"}),
    (["(unread)"], True, ALL - {"read"}),
    ([" (UNREAD)"], True, ALL - {"read"}),
    (["(UNREAD) ,NEW"], True, ALL - {"read"}),  # the list ends at ')'
    (["(NEW)"], True, {"late"}),  # the attached-file entry never counts as new
    (["(new, unread)"], True, {"late"}),
    (["(URGENT)"], True, {"nodate", "urgent"}),
    (["(FROM=Alice)"], True, {"plain", "read"}),
    (["(FROM=Alice)"], False, {"plain"}),
    (["(FROM = Alice)"], True, {"plain", "read"}),
    (["(FROMX=Alice)"], True, {"plain", "read"}),  # four characters of the keyword count
    (["(FROM=)"], True, ALL),  # an empty value selects nothing
    (["(FROM=Ali*ple)"], True, {"plain", "read"}),  # '*' matches any run inside the pattern
    (["(FROM=Verkauf)"], True, {"encoded"}),  # the name form, encoded words decoded
    (["(FROM=@shop.example)"], True, {"encoded"}),
    (["(FROM=@example.org)"], True, {"plain", "nodate", "read"}),  # with '@': the address form
    (["(FROM=@example)"], True, ALL - {"encoded", "file"}),  # wrapped as *@example*
    (["(FROM=*@example.net)"], True, {"folded", "late"}),  # a leading '*': used as it stands
    (["(FROM=*@example)"], True, set()),
    (["(SUBJECT=Weekly)"], True, {"plain", "late"}),
    (["(SUBJECT=*report)"], True, {"plain"}),
    (["(SUBJECT=aus)"], True, {"encoded"}),
    (["(SUBJECT=München)"], True, {"encoded"}),
    (["(SUBJECT=folded)"], True, {"folded"}),
    (["(SUBJECT=subject line)"], True, set()),  # only the first line of a folded Subject:
    (["(SHOW=subject line)"], True, {"folded"}),  # SHOW tests every physical line
    (["(SHOW=X-Priority)"], True, {"urgent"}),
    (["(SHOW=Verkauf)"], True, {"encoded"}),
    (["(OMIT=Alice)"], True, ALL - {"plain", "read"}),
    (["(OMIT=second-line-token)"], True, ALL - {"folded"}),
    (["(SINCE=15 Dec 2026 12:00:00 +0000)"], True, {"urgent", "read", "late"}),
    (["(SINCE=16 Dec 2026 06:00:00 -0500)"], True, {"read", "late"}),  # 11:00 UTC
    (["(SINCE=16 Dec 2026 04:00:00 -0500)"], True, {"urgent", "read", "late"}),  # 09:00 UTC
    (["(SINCE=16 Dec 2026 11:00:00 +0200)"], True, {"urgent", "read", "late"}),  # 09:00 UTC
    (["(SINCE=15 December 2026 12:00:00 +0000)"], True, ALL),  # 30 characters or more: ignored
    ([f"(SINCE=#{CUT})"], True, {"urgent", "read", "late"}),
    ([f"(SINCE=#{URGENT_KEY})"], True, {"read", "late"}),  # strictly later
    (["(SINCE=#abc)"], True, ALL - {"nodate", "file"}),  # number 0: every message with a Date:
    (["(UNREAD, FROM=Alice)"], True, {"plain"}),
    (["(URGENT, SINCE=15 Dec 2026 12:00:00 +0000)"], True, {"urgent"}),
    (["(SUBJECT=Weekly, NEW)"], True, {"late"}),
    ([f"(OMIT=Alice, UNREAD, SINCE=#{CUT})"], True, {"urgent", "late"}),
    (["(FROM=Alice)", "(UNREAD)"], True, {"plain"}),  # selectors of two USER commands add up
]


def greeted(test, port):
    c = Client(port)
    test.addCleanup(c.close)
    greeting = c.line()
    test.assertTrue(greeting.startswith("+OK <"), greeting)
    return c, greeting.split()[1].rstrip(",")


def command(c, text):
    """A command line sent as UTF-8 (selectors may hold non-ASCII text); the reply as text."""
    c.send(text.encode("utf-8") + b"\r\n")
    return c.line()


def end_without_commit(test, c):
    """Breaks the connection without QUIT, so that the session writes no cache, and waits
    (bounded) until the server has ended the session and released the maildrop."""
    c.sock.shutdown(socket.SHUT_WR)
    test.assertTrue(c.closed(timeout=10), "server did not end the session")
    c.close()


class LoginSelectors(unittest.TestCase):
    def setUp(self):
        self.server = Server(users=list(PASSWORDS.items()))
        self.addCleanup(self.server.cleanup)
        self.maildrop = self.server.path("MAIL", "bob")
        self.names = {}  # fixture key -> file name
        for entry in FIXTURE:
            self.deliver(*entry)
        self.set_show_read(True)
        self.server.start()
        # A first session writes the cache; the message delivered after it is the only new one.
        c, _ = greeted(self, self.server.port)
        command(c, "USER bob")
        self.assertTrue(command(c, "PASS secret").startswith("+OK Welcome! 6 messages"))
        self.assertEqual(command(c, "QUIT"), "+OK pop.test Server closing down.\r\n")
        self.assertTrue(c.closed())
        self.deliver(*LATE)
        with open(os.path.join(self.maildrop, ATTACHED), "wb") as f:
            f.write(b"attached text\n" * 10)
        self.names["file"] = ATTACHED

    def deliver(self, key, headers, body):
        before = set(os.listdir(self.maildrop)) if os.path.isdir(self.maildrop) else set()
        run_corvane("deliver", "bob", base=self.server.base, input_text="\n".join(headers) + "\n\n" + body)
        new = [n for n in set(os.listdir(self.maildrop)) - before if n.upper().endswith(".CNM")]
        self.assertEqual(len(new), 1, f"deliver made {new}")
        self.names[key] = new[0]

    def set_show_read(self, on):
        with open(self.server.path("POP3.PRO"), "w") as f:
            f.write(f"Mark read: Y\nShow read: {'Y' if on else 'N'}\n")

    def visible(self, user_args):
        c, _ = greeted(self, self.server.port)
        for arg in user_args:
            self.assertEqual(command(c, "USER bob" + arg), "+OK bob is known here.\r\n")
        welcome = command(c, "PASS secret")
        m = re.fullmatch(r"\+OK Welcome! (\d+) messages \((\d+) bytes\)\r\n", welcome)
        self.assertIsNotNone(m, welcome)
        self.assertEqual(command(c, "UIDL"), "+OK unique IDs follow...\r\n")
        keys = []
        for line in c.multiline():
            uid = line.split()[1]
            found = [k for k, n in self.names.items() if uid.startswith(n[1:])
                     and re.fullmatch(r"[0-9A-F]+", uid[len(n) - 1:])]
            self.assertEqual(len(found), 1, f"unique ID {uid!r}")
            keys.append(found[0])
        end_without_commit(self, c)
        sizes = sum(os.path.getsize(os.path.join(self.maildrop, self.names[k])) * (4 if k == "file" else 3) // 3
                    for k in keys)
        self.assertEqual((int(m.group(1)), int(m.group(2))), (len(keys), sizes), "welcome totals")
        # Files in name order, an attached-file entry right after its message.
        order = sorted(self.names, key=lambda k: self.names[k] if k != "file" else self.names["late"] + "~")
        self.assertEqual(keys, [k for k in order if k in keys], "listing order")
        return set(keys)

    def test_selectors_choose_the_visible_messages(self):
        for user_args, show_read, want in SELECTOR_CASES:
            with self.subTest(user=user_args, show_read=show_read):
                self.set_show_read(show_read)
                got = self.visible(user_args)
                self.assertEqual(got, want, f"got {sorted(got)}, want {sorted(want)}")


ALIASES = """# login aliases
;pop = carol
*pop = carol
#pop = carol
sales = bob   
SALES = carol
boss = sales
  indented = carol
climb = ../x
trick = bob/../bob
blank =
no equals sign bob
"""

# (USER argument, name in the reply, password, logged in)
ALIAS_CASES = [
    ("sales", "bob", "secret", True),
    ("SALES", "bob", "secret", True),  # names compare without case; the first line wins
    ("sales(UNREAD)", "bob", "secret", True),
    ("boss", "sales", "secret", False),  # no chaining: sales is not a local user
    ("bob", "bob", "secret", True),
    ("#pop", "#pop", "s3cret", False),  # comment lines map nothing
    ("indented", "indented", "s3cret", False),  # leading blanks belong to the login name
    (";pop", ";pop", "s3cret", False),
    ("*pop", "*pop", "s3cret", False),
    ("climb", "../x", "secret", False),  # names that leave the maildrop are unknown users
    ("trick", "bob/../bob", "secret", False),
]


class LoginAliases(unittest.TestCase):
    def setUp(self):
        self.server = Server(users=[("bob", "secret"), ("carol", "s3cret", True), ("x", "secret")])
        self.addCleanup(self.server.cleanup)
        self.write_aliases(ALIASES)
        self.server.start()

    def write_aliases(self, text):
        with open(self.server.path("POPALIAS.COR"), "w") as f:
            f.write(text)

    def test_user_names_are_replaced_by_their_alias(self):
        for arg, name, password, ok in ALIAS_CASES:
            with self.subTest(user=arg):
                c, _ = greeted(self, self.server.port)
                self.assertEqual(command(c, "USER " + arg), f"+OK {name} is known here.\r\n")
                reply = command(c, "PASS " + password)
                if ok:
                    self.assertTrue(reply.startswith("+OK Welcome!"), reply)
                else:
                    self.assertEqual(reply, "-ERR Username or password is invalid or incorrect.\r\n")
                self.assertEqual(command(c, "QUIT"), "+OK pop.test Server closing down.\r\n")
                self.assertTrue(c.closed())

    def test_an_alias_to_nothing_leaves_no_name(self):
        c, _ = greeted(self, self.server.port)
        self.assertEqual(command(c, "USER blank"), "+OK  is known here.\r\n")
        self.assertEqual(command(c, "PASS secret"), "-ERR Please tell me who you are first.\r\n")

    def test_the_file_is_read_at_every_user_command(self):
        c, _ = greeted(self, self.server.port)
        self.assertEqual(command(c, "USER sales"), "+OK bob is known here.\r\n")
        self.write_aliases("sales = carol\n")
        self.assertEqual(command(c, "USER sales"), "+OK carol is known here.\r\n")
        self.assertTrue(command(c, "PASS s3cret").startswith("+OK Welcome!"))
        os.remove(self.server.path("POPALIAS.COR"))
        c, _ = greeted(self, self.server.port)
        self.assertEqual(command(c, "USER sales"), "+OK sales is known here.\r\n")

    def test_apop_ignores_aliases(self):
        self.write_aliases(ALIASES + "cc = carol\n")
        # (APOP name, logged in)
        for name, ok in [("cc", False), ("carol", True)]:
            with self.subTest(apop=name):
                c, timestamp = greeted(self, self.server.port)
                digest = hashlib.md5((timestamp + "s3cret").encode()).hexdigest()
                reply = command(c, f"APOP {name} {digest}")
                if ok:
                    self.assertTrue(reply.startswith("+OK Welcome!"), reply)
                else:
                    self.assertEqual(reply, "-ERR Username or password is invalid or incorrect.\r\n")
                self.assertEqual(command(c, "QUIT"), "+OK pop.test Server closing down.\r\n")
                self.assertTrue(c.closed())


if __name__ == "__main__":
    unittest.main()
