"""Recipients checked while the sender is still connected: a private Postfix asks `corvane
serve`'s recipient map (socketmap) at RCPT, so an unknown recipient is refused with 550 there
and nothing is bounced afterwards; a user added or removed a moment ago, and a login alias,
are answered at once, without a reload of either program. The map answers only the MTA's
user (and root and the server's own), and a user list it cannot read defers (451), never
refuses."""

import os
import re
import shutil
import smtplib
import socket
import subprocess
import unittest

import postfix
from harness import CORVANE, Server, run_corvane


def message(subject, to):
    return f"From: ann@example.org\r\nTo: {to}\r\nSubject: {subject}\r\n\r\nhello\r\n"


@unittest.skipIf(postfix.available(), postfix.available())
class RecipientMap(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Server(users=[("bob", "pw")])
        os.chmod(cls.server.dir, 0o755)
        cls.base = cls.server.base
        # As the package's /run/corvane: the server's user's, open to the MTA's user, while the
        # base directory stays closed to it (0750, as `corvane init` makes it).
        run = os.path.join(cls.server.dir, "run")
        os.mkdir(run, 0o755)
        shutil.chown(run, "nobody", "nogroup")
        cls.socket = os.path.join(run, "recipients.sock")
        with open(os.path.join(cls.base, "POPALIAS.COR"), "w") as f:
            f.write("sales = bob\nghost = nobody-here\n")
        with open(os.path.join(cls.base, "CORVANE.INI"), "a") as f:
            f.write(f"[Host]\nUser : nobody\n[Recipients]\nSocket : {cls.socket}\nClients : postfix\n"
                    "Delimiter : +\n")
        for root, dirs, files in os.walk(cls.base):
            for name in [root, *(os.path.join(root, n) for n in dirs + files)]:
                shutil.chown(name, "nobody", "nogroup")
        assert os.stat(cls.base).st_mode & 0o007 == 0
        cls.server.start()
        argv = (f"{{program}} deliver --base {cls.base} "
                "--sender ${sender} --recipient ${original_recipient} ${user}")
        # The README's recipe: Postfix's proxymap asks the map (smtpd may be chrooted).
        cls.mta = postfix.Postfix(["pop.test"], argv, CORVANE, pipe_user="nobody", attributes="flags=q null_sender=",
                                  settings=[f"local_recipient_maps = proxy:socketmap:unix:{cls.socket}:recipient",
                                            "proxy_read_maps = $local_recipient_maps",
                                            "recipient_delimiter = +"])
        try:
            cls.mta.start()
        except Exception:
            cls.mta.cleanup()
            cls.server.cleanup()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.mta.cleanup()
        cls.server.cleanup()

    def rcpt(self, *recipients, data=None):
        """The RCPT replies, one (code, text) per recipient; with `data`, the message is sent
        to those accepted."""
        with smtplib.SMTP("127.0.0.1", self.mta.port, timeout=30) as s:
            s.ehlo("client.test")
            s.mail("ann@example.org")
            replies = [s.rcpt(r) for r in recipients]
            replies = [(code, text.decode(errors="replace")) for code, text in replies]
            if data is not None and any(code == 250 for code, _ in replies):
                code, text = s.data(data)
                self.assertEqual(code, 250, text)
            return replies

    def stored(self, user):
        folder = os.path.join(self.base, "MAIL", user)
        texts = []
        for n in sorted(n for n in os.listdir(folder) if n.endswith(".CNM")):
            with open(os.path.join(folder, n), "rb") as f:
                texts.append(f.read())
        return texts

    def assert_refused(self, reply, address):
        code, text = reply
        self.assertEqual(code, 550, text)
        self.assertIn(f"5.1.1 <{address}>", text)
        self.assertIn("User unknown in local recipient table", text)

    def test_unknown_refused_at_rcpt_and_nothing_bounced(self):
        replies = self.rcpt("nosuch@pop.test", "ghost@pop.test", "bob@pop.test", data=message("one", "bob@pop.test"))
        self.assert_refused(replies[0], "nosuch@pop.test")
        self.assert_refused(replies[1], "ghost@pop.test")  # an alias whose user does not exist
        self.assertEqual(replies[2][0], 250, replies[2])
        self.mta.wait_log(r"to=<bob@pop\.test>, relay=corvane.*status=sent")
        self.assertTrue(any(b"Subject: one\r\n" in t for t in self.stored("bob")))
        self.assertNotRegex(self.mta.maillog(), r"status=bounced")
        self.assertNotRegex(self.mta.maillog(), r"nosuch@pop\.test.*status=")

    def test_a_login_alias_receives_its_users_mail(self):
        replies = self.rcpt("sales@pop.test", data=message("for sales", "sales@pop.test"))
        self.assertEqual(replies[0][0], 250, replies)
        self.mta.wait_log(r"to=<sales@pop\.test>, relay=corvane.*status=sent")
        self.assertTrue(any(b"Delivered-To: sales@pop.test\r\n" in t and b"Subject: for sales\r\n" in t
                            for t in self.stored("bob")))

    def test_an_address_extension_is_its_users(self):
        replies = self.rcpt("bob+news@pop.test", "nosuch+news@pop.test", data=message("tagged", "bob+news@pop.test"))
        self.assertEqual(replies[0][0], 250, replies)
        self.assert_refused(replies[1], "nosuch+news@pop.test")
        self.mta.wait_log(r"to=<bob\+news@pop\.test>, relay=corvane.*status=sent")
        self.assertTrue(any(b"Subject: tagged\r\n" in t for t in self.stored("bob")))

    def test_users_added_and_removed_are_answered_at_once(self):
        self.assert_refused(self.rcpt("carol@pop.test")[0], "carol@pop.test")
        run_corvane("user", "add", "carol", base=self.base, input_text="pw\n")
        # Within the proxymap's and smtpd's connections already open: no reload of anything.
        replies = self.rcpt("carol@pop.test", data=message("welcome", "carol@pop.test"))
        self.assertEqual(replies[0][0], 250, replies)
        self.mta.wait_log(r"to=<carol@pop\.test>, relay=corvane.*status=sent")
        self.assertTrue(any(b"Subject: welcome\r\n" in t for t in self.stored("carol")))
        run_corvane("user", "del", "carol", base=self.base)
        self.assert_refused(self.rcpt("carol@pop.test")[0], "carol@pop.test")
        self.assertNotRegex(self.mta.maillog(), r"status=bounced")

    def test_a_user_list_that_cannot_be_read_defers(self):
        users = os.path.join(self.base, "CORVANE.USR")
        os.chmod(users, 0)
        try:
            code, text = self.rcpt("nobody-else@pop.test")[0]
        finally:
            os.chmod(users, 0o600)
        self.assertEqual(code, 451, text)
        self.assertIn("4.3.0", text)
        self.assertEqual(self.rcpt("bob@pop.test")[0][0], 250)

    def test_only_the_mta_may_ask(self):
        request = b"15:recipient zed@x,"  # any request: to the wrong asker, no answer
        probe = ("import socket,sys\n"
                 "s=socket.socket(socket.AF_UNIX); s.settimeout(10); s.connect(sys.argv[1])\n"
                 "try:\n"
                 "    s.sendall(b'%s'); print(repr(s.recv(100)))\n"
                 "except (BrokenPipeError, ConnectionResetError): print(repr(b''))\n" % request.decode())
        asked = {}
        for user, group in (("daemon", "daemon"), ("postfix", "postfix")):
            r = subprocess.run(["setpriv", f"--reuid={user}", f"--regid={group}", "--clear-groups", "python3", "-c",
                                probe, self.socket], capture_output=True, text=True, timeout=60)
            asked[user] = (r.stdout.strip(), r.stderr)
        self.assertEqual(asked["daemon"][0], "b''", asked["daemon"])
        self.assertEqual(asked["postfix"][0], "b'9:NOTFOUND ,'", asked["postfix"])
        uid = int(subprocess.run(["id", "-u", "daemon"], capture_output=True, text=True).stdout)
        self.server.wait_console(rf"\[recipients\] refused a recipient map connection from uid {uid} ")

    def test_start_up_says_where_it_answers(self):
        self.assertRegex(self.server.console(), r"Recipient lookups \(socketmap \"recipient\"\) on " +
                         re.escape(self.socket) + r" for root, nobody, postfix\n")
        self.assertEqual(os.stat(self.socket).st_mode & 0o777, 0o666)


class StartUp(unittest.TestCase):
    """A map that cannot be served stops the start with the path and the reason."""

    def test_failures_are_reported(self):
        cases = [
            ("not a socket", "recipients.sock", "postfix",
             lambda base: open(os.path.join(base, "recipients.sock"), "w").close(),
             r"Cannot serve recipient lookups on .*/recipients\.sock: it exists and is not a socket"),
            ("no such directory", "/nonexistent-corvane/r.sock", "postfix", lambda base: None,
             r"Cannot serve recipient lookups on /nonexistent-corvane/r\.sock: No such file or directory"),
            ("unknown client", "recipients.sock", "no-such-user-here", lambda base: None,
             r"\[Recipients\] Clients names no-such-user-here, who is not a user of this system"),
        ]
        for label, where, clients, prepare, pattern in cases:
            with self.subTest(label):
                server = Server()
                try:
                    with open(os.path.join(server.base, "CORVANE.INI"), "a") as f:
                        f.write(f"[Recipients]\nSocket : {where}\nClients : {clients}\n")
                    prepare(server.base)
                    server.start(wait=False)
                    self.assertEqual(server.proc.wait(timeout=30), 1, server.console())
                    server.stop()
                    self.assertRegex(server.console(), pattern)
                    self.assertNotIn("; ready", server.console())
                finally:
                    server.cleanup()


if __name__ == "__main__":
    unittest.main()
