"""`corvane check` on a base directory, one breakage at a time: wrong owners, secrets every
local user can read, certificates that cannot be read or parsed."""

import os
import pwd
import shutil
import tempfile
import unittest

from harness import run_corvane

SERVER = "nobody"


class Check(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="corvane-check-")
        os.chmod(self.dir, 0o755)  # the server's user must reach the base directory
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.base = os.path.join(self.dir, "base")
        owner = ["--owner", SERVER] if os.geteuid() == 0 else []
        run_corvane("init", "--demo", self.base, *owner)
        self.pem = os.path.join(self.base, "CORVANEP.PEM")
        # The queue's sendmail: one that is there whether or not an MTA is installed.
        with open(self.path("CORVANE.INI"), "a") as f:
            f.write("[Queue]\nSendmail : /bin/true\n[CorvaneP]\n")

    def path(self, *parts):
        return os.path.join(self.base, *parts)

    def check(self):
        return run_corvane("check", base=self.base, check=False)

    def test_a_fresh_base_has_no_problems(self):
        if os.geteuid() == 0:
            # `init --owner` left everything to the server's user.
            for root, dirs, files in os.walk(self.base):
                for name in [root, *(os.path.join(root, n) for n in dirs + files)]:
                    self.assertEqual(os.stat(name).st_uid, pwd.getpwnam(SERVER).pw_uid, name)
        r = self.check()
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("no problems found", r.stdout)

    @unittest.skipIf(os.geteuid() != 0, "needs root to own files as another user")
    def test_the_user_the_server_runs_as_decides(self):
        # [Host] User names the server's user; a base left to root is then wrongly owned.
        base = os.path.join(self.dir, "rootbase")
        run_corvane("init", base)
        with open(os.path.join(base, "CORVANE.INI"), "a") as f:
            f.write(f"[Host]\nUser : {SERVER}\n[Queue]\nSendmail : /bin/true\n")
        r = run_corvane("check", base=base, check=False)
        self.assertEqual(r.returncode, 1, r.stdout)
        self.assertIn(f"server's user: {SERVER} ([Host] User)", r.stdout)
        self.assertIn(f"CORVANE.USR: owned by root, not by the server's user {SERVER}", r.stdout)

    def test_each_breakage_is_reported(self):
        def garbage(path):
            with open(path, "w") as f:
                f.write("not a certificate\n")

        def queue_setting(line):
            with open(self.path("CORVANE.INI"), "a") as f:
                f.write(f"[Queue]\n{line}\n")

        def point_certificate_at(name):
            with open(self.path("CORVANE.INI"), "a") as f:
                f.write(f"SSL_Certfile : {name}\n")

        cases = [
            ("user list readable by all", lambda: os.chmod(self.path("CORVANE.USR"), 0o604),
             "CORVANE.USR: is readable by every local user, but holds the users' passwords"),
            ("private key readable by all", lambda: os.chmod(self.pem, 0o644),
             "CORVANEP.PEM: is readable by every local user, but holds the private key"),
            ("certificate not parseable", lambda: garbage(self.pem), "CORVANEP.PEM: holds no PEM certificate"),
            ("certificate missing", lambda: point_certificate_at(self.path("NONE.PEM")),
             "NONE.PEM: the certificate cannot be read: No such file or directory"),
            ("no sendmail for the queue", lambda: queue_setting(f"Sendmail : {self.path('NO-SENDMAIL')}"),
             "NO-SENDMAIL: the MTA's sendmail (XMIT to remote recipients) cannot be run: No such file"),
        ]
        if os.geteuid() == 0:
            cases += [
                ("user list left to root", lambda: shutil.chown(self.path("CORVANE.USR"), "root", "root"),
                 f"CORVANE.USR: owned by root, not by the server's user {SERVER}"),
                ("user list unreadable for the server", lambda: shutil.chown(self.path("CORVANE.USR"), "root", "root"),
                 f"CORVANE.USR: the server's user {SERVER} cannot read it"),
                ("maildrop left to root", lambda: shutil.chown(self.path("MAIL", "demo"), "root", "root"),
                 f"MAIL/demo: owned by root"),
                ("certificate unreadable for the server", lambda: shutil.chown(self.pem, "root", "root"),
                 f"CORVANEP.PEM: the server's user {SERVER} cannot read the certificate"),
            ]
        for label, breakage, want in cases:
            with self.subTest(label):
                self.setUp()
                breakage()
                r = self.check()
                self.assertEqual(r.returncode, 1, r.stdout)
                self.assertIn(want, r.stdout)


if __name__ == "__main__":
    unittest.main()
