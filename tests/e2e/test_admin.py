"""The administrator's commands: --version, help, --base at any level, config (offline),
mailbox, user del with and without --remove-mail, and on the running server ctl kick and the
blacklist and account locks (list and clear)."""

import os
import re
import subprocess
import time
import unittest

from harness import CORVANE, Client, Server, run_corvane


def corvane(*args, input_text=None):
    return subprocess.run([CORVANE, *args], input=input_text, capture_output=True, text=True, timeout=60)


def deliver(server, user, text):
    subprocess.run([CORVANE, "deliver", user, "--base", server.base], input=text.encode("latin-1"), check=True,
                   capture_output=True, timeout=30)


class Offline(unittest.TestCase):
    def setUp(self):
        self.server = Server(users=[("bob", "secret")])
        self.addCleanup(self.server.cleanup)

    def test_version_help_and_base_anywhere(self):
        result = corvane("--version")
        self.assertEqual(result.returncode, 0)
        self.assertRegex(result.stdout, r"^corvane, the Corvane mail server host, version \S+\n$")
        self.assertRegex(corvane("help").stdout, r"Subcommands:[\s\S]*serve[\s\S]*config[\s\S]*mailbox")
        self.assertRegex(corvane("help", "ctl", "kick").stdout, r"Usage: corvane ctl kick \[OPTIONS\] SESSION")
        self.assertEqual(corvane("help", "nosuch").returncode, 1)
        b = self.server.base
        for line in (["--base", b, "user", "list"], ["user", "--base", b, "list"], ["user", "list", "--base", b]):
            with self.subTest(line):
                result = corvane(*line)
                self.assertEqual((result.returncode, result.stdout), (0, "bob\n"), result.stderr)

    def test_every_new_command_has_help(self):
        for line in (["config"], ["mailbox"], ["user", "del"], ["ctl", "kick"], ["ctl", "blacklist"],
                     ["ctl", "locks"], ["help"]):
            with self.subTest(line):
                result = corvane(*line, "--help")
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn("Usage:", result.stdout)

    def test_config_shows_what_takes_effect(self):
        self.server.write_ini(["Timeout : 45", "Timeout : 3O", "SSL_Mode : 265", "Switch : 1", "Refuse : 10.0.0.1",
                               "Refuse : 10.0.0.2", "[Host]", "User : corvane"])
        result = run_corvane("config", base=self.server.base)
        out = result.stdout
        cases = [
            rf"^SERVER_PORT = {self.server.port}$",
            r"^INTERFACE = 127\.0\.0\.1$",
            r"^TIMEOUT = 3    # '3O' is not a number; set 2 times, the last counts$",
            r"^SSL_MODE = 9    # only the low 8 bits count$",
            r"^REFUSE = 10\.0\.0\.1\nREFUSE = 10\.0\.0\.2$",
            r"^# Switch: not a keyword of the POP3 module; ignored$",
            r"^\[Host\]\nUSER = corvane$",
            r"^MYNAME = pop\.test$",
        ]
        for want in cases:
            with self.subTest(want):
                self.assertRegex(out, re.compile(want, re.M))

    def test_config_shows_every_setting_and_with_n_those_not_at_their_default(self):
        self.server.write_ini(["Timeout : 45", "Max_Sessions_Per_Address : 20", "APOP_Disabled : 1",
                               "Session_logdays : 30", "Stack : 100", "[Console]", "Timeout : 120", "[Queue]",
                               "Retry : 60", "[EventDaemon]", "Extension : /opt/x.so"])
        every = run_corvane("config", base=self.server.base).stdout
        # Every keyword of the reference has its line, set in the file or not.
        reference = run_corvane("config", "--reference").stdout
        sections = re.split(r"^## ", reference, flags=re.M)[1:]
        for part in sections:
            section = re.match(r"\[(\w+)\]", part).group(1)
            for key, saved in re.findall(r"^\| `(\w+)` \|(?:[^|]*\|){3}([^|]*)\|", part, re.M):
                if "keyed name only" in saved:
                    continue
                with self.subTest(section=section, key=key):
                    if section != "GENERAL":
                        self.assertRegex(every, re.compile(rf"^\[{section}\]\n(?:[^\[].*\n)*{key.upper()} =", re.M))
        self.assertNotIn("not a keyword", every)
        changed = run_corvane("config", "-n", base=self.server.base).stdout
        for want in [rf"^SERVER_PORT = {self.server.port}    # default: 110$",
                     r"^TIMEOUT = 45    # default: 30$",
                     r"^MAX_SESSIONS_PER_ADDRESS = 20    # default: 10$",
                     r"^APOP_DISABLED = 1    # default: 0$",
                     r"^STACK = 16384    # below 16384 bytes; 16384 is used; default: 32768$",
                     r"^\[Console\]\nTIMEOUT = 120    # default: 900$",
                     r"^\[Queue\]\nRETRY = 60    # default: 300$",
                     r"^\[EventDaemon\]\nEXTENSION = /opt/x\.so$"]:
            with self.subTest(want):
                self.assertRegex(changed, re.compile(want, re.M))
        for unchanged in ("SESSION_LOGDAYS", "SSL_MODE", "[Host]", "PROXY_TIMEOUT", "SENDMAIL_TIMEOUT", "SCRATCH"):
            with self.subTest(unchanged):
                self.assertNotIn(unchanged, changed)
        defaults = run_corvane("config", "-d", base=self.server.base).stdout
        self.assertRegex(defaults, re.compile(r"^TIMEOUT = 30$", re.M))
        self.assertRegex(defaults, re.compile(r"^\[Console\]\n(?:.*\n)*TIMEOUT = 900$", re.M))
        # No configured value (Timeout 45) shows among the defaults; the base directory's random
        # name may hold "45", so only values are looked at.
        self.assertNotRegex(defaults, re.compile(r"= 45(\s|$)", re.M))

    def test_the_settings_reference_is_the_programs(self):
        path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs", "settings.md")
        with open(path) as f:
            written = f.read()
        generated = run_corvane("config", "--reference").stdout
        self.assertEqual(written, generated,
                         "docs/settings.md differs from the settings tables: regenerate it with "
                         "`corvane config --reference > docs/settings.md`")

    def test_mailbox_lists_size_read_and_attachments(self):
        deliver(self.server, "bob", "Subject: plain\r\n\r\nbody\r\n")
        deliver(self.server, "bob", "Subject: =?UTF-8?Q?Gr=C3=BC=C3=9Fe?=\r\nX-VZFLAGS: 128 0 0 x\r\n\r\nread\r\n")
        deliver(self.server, "bob", "Subject: \x1b[31mred\r\nX-FILE: NOTES.TXT\r\nX-FILE: ../../CORVANE.USR\r\n\r\nx\r\n")
        with open(self.server.path("MAIL", "bob", "NOTES.TXT"), "w") as f:
            f.write("notes\n")
        out = run_corvane("mailbox", "BOB", base=self.server.base).stdout
        lines = out.splitlines()
        self.assertRegex(lines[0], r"^maildrop .*/MAIL/bob: 3 messages, \d+ bytes$")
        rows = [l.split(None, 5) for l in lines[2:]]
        sizes = [os.path.getsize(self.server.path("MAIL", "bob", r[1])) for r in rows]
        self.assertEqual([int(r[2]) for r in rows], sizes)
        self.assertEqual([r[3] for r in rows], ["no", "yes", "no"])
        self.assertEqual(rows[1][5], "Grüße")
        self.assertIn("NOTES.TXT, ../../CORVANE.USR (missing)", lines[4])
        self.assertIn("?[31mred", lines[4])
        self.assertNotIn("\x1b", out)
        self.assertEqual(corvane("mailbox", "nobody", "--base", self.server.base).returncode, 1)

    def test_user_add_refuses_a_name_no_mail_address_carries(self):
        # Refused before a password is read: the command fails with stdin left unread.
        for name in ("john smith", "a@b", "x,y", ".dot"):
            result = run_corvane("user", "add", name, base=self.server.base, input_text="pw\n", check=False)
            self.assertEqual(result.returncode, 1, name)
            self.assertIn(f'unusable user name "{name}"', result.stderr)
            self.assertFalse(os.path.exists(self.server.path("MAIL", name)), name)
        self.assertNotIn("john", run_corvane("user", "list", base=self.server.base).stdout)

    def test_user_del_says_what_becomes_of_the_maildrop(self):
        deliver(self.server, "bob", "Subject: keep\r\n\r\nbody\r\n")
        result = run_corvane("user", "del", "bob", base=self.server.base)
        self.assertRegex(result.stdout, r"deleted user bob; the maildrop .*/MAIL/bob \(1 message, \d+ bytes\) is kept")
        self.assertTrue(os.path.isdir(self.server.path("MAIL", "bob")))
        # Added again, the user finds the mail.
        self.server.add_user("bob", "secret")
        self.assertRegex(run_corvane("mailbox", "bob", base=self.server.base).stdout, r": 1 message,")

        outside = os.path.join(self.server.dir, "outside.txt")
        with open(outside, "w") as f:
            f.write("not mail\n")
        os.symlink(self.server.dir, self.server.path("MAIL", "bob", "LINK"))
        result = run_corvane("user", "del", "bob", "--remove-mail", base=self.server.base)
        self.assertRegex(result.stdout, r"deleted user bob and the maildrop .*/MAIL/bob \(1 message, \d+ bytes\)")
        self.assertFalse(os.path.exists(self.server.path("MAIL", "bob")))
        self.assertTrue(os.path.exists(outside), "the removal followed a link out of the maildrop")
        self.assertEqual(run_corvane("user", "list", base=self.server.base).stdout, "")


class Running(unittest.TestCase):
    def setUp(self):
        self.server = Server(users=[("bob", "secret"), ("carol", "pw")])
        self.addCleanup(self.server.cleanup)
        deliver(self.server, "bob", "Subject: x\r\n\r\nbody\r\n")
        self.server.start()

    def logged_in(self, user="bob", password="secret"):
        c = Client(self.server.port)
        self.addCleanup(c.close)
        c.line()
        self.assertTrue(c.command("USER " + user).startswith("+OK"))
        self.assertTrue(c.command("PASS " + password).startswith("+OK"))
        return c

    def test_kick_ends_one_session(self):
        c = self.logged_in()
        self.assertTrue(c.command("DELE 1").startswith("+OK"))
        sessions = self.server.ctl("sessions").stdout
        number = re.search(r"session (\d+)  user bob  address 127\.0\.0\.1", sessions).group(1)
        result = self.server.ctl("kick", number)
        self.assertEqual(result.stdout, f"session {number} (bob from 127.0.0.1) ended\n")
        self.assertTrue(c.closed())
        self.server.wait_console(rf"Session {number} \(bob from 127\.0\.0\.1\) ended by the administrator")
        # No update without QUIT: the message is still there, and the maildrop is free again.
        self.logged_in().command("QUIT")
        self.assertEqual(len([n for n in os.listdir(self.server.path("MAIL", "bob")) if n.endswith(".CNM")]), 1)
        bad = self.server.ctl("kick", "999", check=False)
        self.assertEqual(bad.returncode, 1)
        self.assertIn("no session 999", bad.stderr)

    def test_user_del_refuses_a_maildrop_in_use(self):
        self.logged_in()
        result = run_corvane("user", "del", "bob", "--remove-mail", base=self.server.base, check=False)
        self.assertEqual(result.returncode, 1)
        self.assertIn("in use by a session; nothing deleted", result.stderr)
        self.assertIn("bob", run_corvane("user", "list", base=self.server.base).stdout)

    def test_blacklist_and_locks_listed_and_cleared(self):
        self.assertEqual(self.server.ctl("blacklist").stdout, "no address is listed\n")
        c = Client(self.server.port)
        self.addCleanup(c.close)
        c.line()
        for _ in range(3):
            c.command("USER carol")
            reply = c.command("PASS wrong")
        self.assertTrue(reply.startswith("-ERR Too many"), reply)
        self.server.wait_console(r"Host 127\.0\.0\.1 added to short-term blacklist")

        listed = self.server.ctl("blacklist").stdout
        seconds = int(re.fullmatch(r"127\.0\.0\.1  (\d+) s left\n", listed).group(1))
        self.assertTrue(1790 <= seconds <= 1800, listed)
        locks = self.server.ctl("locks").stdout
        self.assertRegex(locks, r"^carol  (29\d|300) s left\n$")
        refused = Client(self.server.port)
        self.addCleanup(refused.close)
        self.assertTrue(refused.line().startswith("-ERR Your connection is temporarily blacklisted"))

        self.assertRegex(self.server.ctl("blacklist", "clear").stdout, r"^removed 1 address\n  127\.0\.0\.1  \d+ s left\n$")
        self.assertEqual(self.server.ctl("blacklist").stdout, "no address is listed\n")
        admitted = Client(self.server.port)
        self.addCleanup(admitted.close)
        self.assertTrue(admitted.line().startswith("+OK"))
        self.assertEqual(admitted.command("USER carol"), "-ERR Account is temporarily locked because of abuse.\r\n")
        self.assertRegex(self.server.ctl("locks", "clear").stdout, r"^removed 1 account lock\n  carol  ")
        again = Client(self.server.port)
        self.addCleanup(again.close)
        again.line()
        self.assertTrue(again.command("USER carol").startswith("+OK"))
        self.server.wait_console(r"\[main\] Account locks cleared by the administrator \(1 removed\)")
        self.assertNotEqual(self.server.ctl("blacklist", "nonsense", check=False).returncode, 0)


if __name__ == "__main__":
    unittest.main()
