"""`corvane check` on a base directory, one breakage at a time: wrong owners, what the server
trusts that other users can change, secrets and mail every local user can read, certificates
that cannot be read or parsed."""

import os
import pwd
import shutil
import tempfile
import unittest

from harness import run_corvane
from test_tls import make_certificate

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

        def setting(section, line):
            with open(self.path("CORVANE.INI"), "a") as f:
                f.write(f"[{section}]\n{line}\n")

        def extension_writable_by_all():
            folder = os.path.join(self.dir, "extensions")
            os.mkdir(folder, 0o755)
            library = os.path.join(folder, "ext.so")
            with open(library, "wb") as f:
                f.write(b"\x7fELF")
            os.chmod(library, 0o666)
            setting("EventDaemon", f"Extension : {library}")

        def local_dir_open_to_all():
            os.mkdir(self.path("LOCAL"), 0o755)
            setting("Host", "Local_Dir : LOCAL")

        def message_readable_by_all():
            drop = self.path("MAIL", "demo")
            os.chmod(os.path.join(drop, sorted(n for n in os.listdir(drop) if n.endswith(".CNM"))[0]), 0o644)

        def key_of_another_certificate():
            other = os.path.join(self.dir, "OTHER.PEM")
            make_certificate(other)
            with open(self.pem) as f:
                mine = f.read()
            with open(other) as f:
                theirs = f.read()
            cert = mine[:mine.index("-----END CERTIFICATE-----") + len("-----END CERTIFICATE-----")]
            with open(self.pem, "w") as f:
                f.write(cert + "\n" + theirs[theirs.index("-----BEGIN PRIVATE KEY-----"):])

        def module_setting(line):
            with open(self.path("CORVANE.INI"), "a") as f:
                f.write(f"{line}\n")  # the last section is [CorvaneP]; its last line of a keyword counts

        cases = [
            ("certificate with another's key", key_of_another_certificate,
             "CORVANEP.PEM: the private key does not match the certificate (the server refuses it)"),
            # Values the server cannot use, with what it makes of them.
            ("port that is no number", lambda: module_setting("Server_Port: abc"),
             "CORVANE.INI: [CorvaneP] Server_Port : abc: 'abc' is not a number (read as 0)"),
            ("port out of range", lambda: module_setting("Server_Port : 70000"),
             "CORVANE.INI: [CorvaneP] Server_Port : 70000: 70000 is not a port (1 to 65535)"),
            ("direct-TLS port out of range", lambda: module_setting("SSLD_Port : 65536"),
             "[CorvaneP] SSLD_Port : 65536: 65536 is not a port (1 to 65535, or 0 for no POP3 over TLS listener)"),
            ("negative time-out", lambda: module_setting("Timeout : -5"),
             "CORVANE.INI: [CorvaneP] Timeout : -5: -5 is outside 1 to 86400 seconds"),
            ("TLS mode that is no number", lambda: module_setting("SSL_Mode : yes"),
             "CORVANE.INI: [CorvaneP] SSL_Mode : yes: 'yes' is not a number (read as 0): TLS is not offered"),
            ("user list readable by all", lambda: os.chmod(self.path("CORVANE.USR"), 0o604),
             "CORVANE.USR: is readable by every local user, but holds the users' passwords"),
            ("private key readable by all", lambda: os.chmod(self.pem, 0o644),
             "CORVANEP.PEM: is readable by every local user, but holds the private key"),
            ("certificate not parseable", lambda: garbage(self.pem), "CORVANEP.PEM: holds no PEM certificate"),
            ("certificate missing", lambda: point_certificate_at(self.path("NONE.PEM")),
             "NONE.PEM: the certificate cannot be read: No such file or directory"),
            ("no sendmail for the queue",
             lambda: queue_setting(f"Remote : Y\nSendmail : {self.path('NO-SENDMAIL')}"),
             "NO-SENDMAIL: the MTA's sendmail (XMIT to remote recipients) cannot be run: No such file"),
            # What the server trusts, changed or read by other local users.
            ("maildrops' directory writable by all", lambda: os.chmod(self.path("MAIL"), 0o777),
             "MAIL: can be written by any user (mode 0777); remove that with chmod o-rwx"),
            ("a maildrop writable by all", lambda: os.chmod(self.path("MAIL", "demo"), 0o777),
             "MAIL/demo: can be written by any user (mode 0777)"),
            ("queue writable by all", lambda: os.chmod(self.path("QUEUE"), 0o777),
             "QUEUE: can be written by any user (mode 0777)"),
            ("settings writable by all", lambda: os.chmod(self.path("CORVANE.INI"), 0o646),
             "CORVANE.INI: can be written by any user (mode 0646); remove that with chmod o-w"),
            ("an extension writable by all", extension_writable_by_all,
             "extensions/ext.so: can be written by any user (mode 0666)"),
            ("user list writable by its group, readable by all", lambda: os.chmod(self.path("CORVANE.USR"), 0o664),
             "CORVANE.USR: is readable by every local user, but holds the users' passwords"),
            ("base directory open to all", lambda: os.chmod(self.base, 0o755),
             "base: is open to every local user (mode 0755), but holds the server's files"),
            ("a maildrop open to all", lambda: os.chmod(self.path("MAIL", "demo"), 0o755),
             "MAIL/demo: is open to every local user (mode 0755), but holds mail"),
            ("a message readable by all", message_readable_by_all,
             ".CNM: is readable by every local user, but holds mail"),
            ("local directory open to all", local_dir_open_to_all,
             "LOCAL: is open to every local user (mode 0755), but holds the console's login link and the logs"),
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

    def test_warnings_that_do_not_fail_the_check(self):
        # TLS asked for without a certificate: the server starts without TLS, and says so.
        with open(self.path("CORVANE.INI"), "a") as f:
            f.write("SSL_Certfile :\n")
        r = self.check()
        self.assertEqual(r.returncode, 0, r.stdout)
        self.assertIn("warning: " + self.path("CORVANE.INI") + ": [CorvaneP] SSL_Mode 9 asks for TLS, but no "
                      "SSL_Certfile is set: STLS is not offered and no POP3 over TLS listener is opened", r.stdout)
        self.assertIn("but 1 warning", r.stdout)

        # A Stack below the smallest the threads accept: serve raises it, and check says so.
        for value, want in (("8192", "8192 is below 16384 bytes; serve uses 16384"),
                            ("99999999", "99999999 is above 16777216 bytes; serve uses 16777216")):
            with self.subTest(value):
                self.setUp()
                with open(self.path("CORVANE.INI"), "a") as f:
                    f.write(f"Stack : {value}\n")
                r = self.check()
                self.assertEqual(r.returncode, 0, r.stdout)
                self.assertIn("warning: " + self.path("CORVANE.INI") + f": [CorvaneP] Stack : {value}: {want}", r.stdout)

        # A certificate that expires soon.
        self.setUp()
        make_certificate(self.pem)  # valid for two days
        r = self.check()
        self.assertEqual(r.returncode, 0, r.stdout)
        self.assertRegex(r.stdout, r"warning: .*CORVANEP\.PEM: the certificate expires on \S+ \S+ UTC \(in [12] days?\)")


if __name__ == "__main__":
    unittest.main()
