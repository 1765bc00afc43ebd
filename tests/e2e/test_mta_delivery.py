"""`corvane deliver` as the delivery agent of a real MTA: a private Postfix instance on
loopback hands mail for pop.test to `corvane deliver` through a pipe transport, and acts on
its exit codes: delivered, returned for an unknown user, deferred (not returned) while the
maildrop cannot be written and delivered once it can."""

import os
import shutil
import subprocess
import tempfile
import unittest

import postfix
from harness import CORVANE, run_corvane

EX_DATAERR, EX_NOINPUT, EX_NOUSER, EX_TEMPFAIL = 65, 66, 67, 75


def message(subject, to):
    return f"From: ann@example.org\r\nTo: {to}\r\nSubject: {subject}\r\n\r\nhello\r\n"


class ExitCodes(unittest.TestCase):
    """What an MTA is told, case by case, through the exit code and standard error."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="corvane-deliver-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.base = os.path.join(self.dir, "base")
        run_corvane("init", self.base)
        run_corvane("user", "add", "bob", base=self.base, input_text="pw\n")

    def test_exit_codes(self):
        empty = os.path.join(self.dir, "empty.eml")
        open(empty, "w").close()
        cases = [
            ("delivered", ["bob"], "Subject: x\n\nhi\n", 0, ""),
            ("unknown user", ["nobody"], "Subject: x\n\nhi\n", EX_NOUSER, "no such user: nobody"),
            ("empty message", ["bob", empty], None, EX_DATAERR, "empty message"),
            ("missing file", ["bob", os.path.join(self.dir, "none.eml")], None, EX_NOINPUT,
             "No such file or directory"),
            ("line break in the sender", ["bob", "--sender", "a@b\nX-Evil: 1"], "x\n", EX_DATAERR,
             "control characters"),
        ]
        for label, args, text, code, reason in cases:
            with self.subTest(label):
                r = run_corvane("deliver", *args, base=self.base, input_text=text, check=False)
                self.assertEqual(r.returncode, code, r.stderr)
                self.assertIn(reason, r.stderr)
        r = run_corvane("deliver", "bob", base=self.dir, input_text="x\n", check=False)
        self.assertEqual(r.returncode, EX_TEMPFAIL, "a base directory that cannot be used is temporary")
        self.assertIn("no CORVANE.INI", r.stderr)

    def test_sender_given_in_angle_brackets_is_one_path(self):
        for sender, want in [("<>", b"Return-Path: <>\r\n"), ("", b"Return-Path: <>\r\n"),
                             ("<ann@example.org>", b"Return-Path: <ann@example.org>\r\n"),
                             ("ann@example.org", b"Return-Path: <ann@example.org>\r\n")]:
            with self.subTest(sender=sender):
                r = run_corvane("deliver", "bob", "--sender", sender, base=self.base, input_text="Subject: x\n\nhi\n")
                with open(os.path.join(self.base, "MAIL", "bob", r.stdout.strip()), "rb") as f:
                    self.assertTrue(f.read().startswith(want + b"Subject: x\r\n"))


@unittest.skipIf(os.geteuid() != 0, "needs root to run the delivery as another user")
class AsTheServersUser(unittest.TestCase):
    """The causes an MTA's delivery user meets, named as they are (the server's user is nobody)."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="corvane-deliver-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        os.chmod(self.dir, 0o755)
        self.program = postfix.runnable_copy(CORVANE, os.path.join(self.dir, "bin"))
        self.base = os.path.join(self.dir, "base")
        run_corvane("init", self.base, "--owner", "nobody")
        run_corvane("user", "add", "bob", base=self.base, input_text="pw\n")

    def deliver_as_nobody(self, user="nobody", group="nogroup"):
        return subprocess.run(["setpriv", f"--reuid={user}", f"--regid={group}", "--clear-groups", self.program,
                               "deliver", "bob", "--base", self.base], input="Subject: x\n\nhi\n",
                              capture_output=True, text=True, timeout=60)

    def test_a_message_the_server_could_not_read_is_not_left(self):
        # Another user may write into the maildrop, but its private file would be lost to the
        # server: refused, to be tried again once delivery runs as the server's user.
        drop = os.path.join(self.base, "MAIL", "bob")
        for path in (self.base, os.path.join(self.base, "MAIL"), drop):
            os.chmod(path, 0o777)
        shutil.chown(os.path.join(self.base, "CORVANE.USR"), group="daemon")
        os.chmod(os.path.join(self.base, "CORVANE.USR"), 0o640)
        r = self.deliver_as_nobody("daemon", "daemon")
        self.assertEqual(r.returncode, EX_TEMPFAIL, r.stderr)
        self.assertIn("the server's user nobody could not read it", r.stderr)
        self.assertEqual([n for n in os.listdir(drop) if n.endswith((".CNM", ".TMP"))], [])

    def test_environment_failures_are_temporary_and_named(self):
        def close_base(base):
            shutil.chown(base, "root", "root")
            os.chmod(base, 0o700)

        cases = [
            ("user list left to root", lambda base: shutil.chown(os.path.join(base, "CORVANE.USR"), "root", "root"),
             "cannot read the user list {base}/CORVANE.USR: Permission denied"),
            ("base directory closed", close_base, "cannot open the base directory {base}: Permission denied"),
            ("maildrop closed", lambda base: os.chmod(os.path.join(base, "MAIL", "bob"), 0o500),
             "cannot create a file in {base}/MAIL/bob: Permission denied"),
        ]
        self.assertEqual(self.deliver_as_nobody().returncode, 0, "delivers while nothing is broken")
        for label, breakage, reason in cases:
            with self.subTest(label):
                self.setUp()
                breakage(self.base)
                r = self.deliver_as_nobody()
                self.assertEqual(r.returncode, EX_TEMPFAIL, r.stderr)
                self.assertIn(reason.format(base=self.base), r.stderr)
                self.assertNotIn("no such user", r.stderr)
                self.assertNotIn("not a Corvane base directory", r.stderr)


@unittest.skipIf(postfix.available(), postfix.available())
class ThroughPostfix(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="corvane-mta-")
        os.chmod(cls.dir, 0o755)
        cls.base = os.path.join(cls.dir, "base")
        run_corvane("init", cls.base)
        for user in ("bob", "carol"):
            run_corvane("user", "add", user, base=cls.base, input_text="pw\n")
        # Delivery runs as an unprivileged user that owns the base directory, as in production.
        for root, dirs, files in os.walk(cls.base):
            for name in [root, *(os.path.join(root, n) for n in dirs + files)]:
                shutil.chown(name, "nobody", "nogroup")
        argv = (f"{{program}} deliver --base {cls.base} "
                "--sender ${sender} --recipient ${original_recipient} ${user}")
        # null_sender= passes a bounce's empty sender as it is (not as MAILER-DAEMON).
        cls.mta = postfix.Postfix(["pop.test"], argv, CORVANE, pipe_user="nobody", attributes="flags=q null_sender=")
        try:
            cls.mta.start()
        except Exception:
            cls.mta.cleanup()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.mta.cleanup()
        shutil.rmtree(cls.dir, ignore_errors=True)

    def messages(self, user):
        folder = os.path.join(self.base, "MAIL", user)
        names = sorted(n for n in os.listdir(folder) if n.endswith(".CNM"))
        texts = []
        for n in names:
            with open(os.path.join(folder, n), "rb") as f:
                texts.append(f.read())
        return texts

    def test_delivery_adds_the_envelope(self):
        self.assertEqual(self.mta.send("ann@example.org", ["bob@pop.test"], message("first", "bob@pop.test")), {})
        self.mta.wait_log(r"to=<bob@pop\.test>, relay=corvane.*status=sent")
        texts = self.messages("bob")
        self.assertEqual(len(texts), 1)
        self.assertTrue(texts[0].startswith(b"Return-Path: <ann@example.org>\r\nDelivered-To: bob@pop.test\r\n"),
                        texts[0][:200])
        self.assertIn(b"Subject: first\r\n", texts[0])

    def test_unknown_user_is_returned(self):
        self.mta.send("ann@example.org", ["zed@pop.test"], message("lost", "zed@pop.test"))
        m = self.mta.wait_log(r"to=<zed@pop\.test>, relay=corvane.*")
        self.assertRegex(m.group(0), r"dsn=5\.1\.1, status=bounced .*no such user: zed")

    def test_unwritable_maildrop_defers_then_delivers(self):
        folder = os.path.join(self.base, "MAIL", "carol")
        os.chmod(folder, 0o500)
        try:
            self.mta.send("ann@example.org", ["carol@pop.test"], message("later", "carol@pop.test"))
            m = self.mta.wait_log(r"to=<carol@pop\.test>, relay=corvane.*")
            self.assertRegex(m.group(0), r"dsn=4\.3\.0, status=deferred .*Permission denied")
            self.assertEqual(self.messages("carol"), [])
        finally:
            os.chmod(folder, 0o700)
        self.mta.flush()
        self.mta.wait_log(r"to=<carol@pop\.test>, relay=corvane.*status=sent")
        self.assertNotRegex(self.mta.maillog(), r"to=<carol@pop\.test>.*status=bounced")
        texts = self.messages("carol")
        self.assertEqual(len(texts), 1)
        self.assertIn(b"Subject: later\r\n", texts[0])


if __name__ == "__main__":
    unittest.main()
