"""System accounts as users through PAM ([Users] Sources : pam): a throwaway account made with
useradd and given a password with chpasswd, a PAM service file like the documented sample
(pam_unix), logins, delivery into MAIL/<account>, and the accounts that must never be users.
Needs root (accounts, /etc/pam.d, and pam_unix reading /etc/shadow); skipped otherwise."""

import os
import random
import subprocess
import unittest

from harness import CORVANE, Client, Server, run_corvane

WHY_NOT = None
if os.geteuid() != 0:
    WHY_NOT = "needs root: it makes a system account and a PAM service file"
elif not os.path.exists("/usr/sbin/useradd") or not os.path.exists("/usr/sbin/chpasswd"):
    WHY_NOT = "useradd and chpasswd are missing"

# The documented sample (docs/users.md), as /etc/pam.d/<service>.
PAM_SAMPLE = "auth     required pam_unix.so\naccount  required pam_unix.so\n"


@unittest.skipIf(WHY_NOT, WHY_NOT)
class SystemAccounts(unittest.TestCase):
    def setUp(self):
        tag = f"{os.getpid()}{random.randrange(10000)}"
        self.account = f"cvt{tag}"[:30]
        self.service = f"corvane-e2e-{tag}"
        subprocess.run(["/usr/sbin/useradd", "-M", "-N", "-s", "/usr/sbin/nologin", self.account], check=True,
                       capture_output=True, timeout=30)
        self.addCleanup(subprocess.run, ["/usr/sbin/userdel", self.account], capture_output=True, timeout=30)
        subprocess.run(["/usr/sbin/chpasswd"], input=f"{self.account}:pam-secret\n", text=True, check=True,
                       capture_output=True, timeout=30)
        self.pam_file = f"/etc/pam.d/{self.service}"
        with open(self.pam_file, "w") as f:
            f.write(PAM_SAMPLE)
        self.addCleanup(os.unlink, self.pam_file)
        self.server = Server()
        self.addCleanup(self.server.cleanup)
        self.server.write_ini()
        with open(self.server.path("CORVANE.INI"), "a") as f:
            f.write(f"[Users]\nSources : file, pam\n[PAM]\nService : {self.service}\n")
        self.server.start()

    def login(self, user, password):
        c = Client(self.server.port)
        self.addCleanup(c.close)
        c.line()
        c.command(f"USER {user}")
        return c.command(f"PASS {password}")

    def test_a_system_account_logs_in_and_gets_mail(self):
        r = subprocess.run([CORVANE, "deliver", self.account, "--base", self.server.base],
                           input="Subject: to the account\r\n\r\nhi\r\n", capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(os.listdir(self.server.path("MAIL", self.account)), "the maildrop is named after the account")
        self.assertTrue(self.login(self.account, "pam-secret").startswith("+OK Welcome! 1 messages"))
        self.assertTrue(self.login(self.account, "wrong").startswith("-ERR Username or password is invalid"))
        r = run_corvane("user", "show", self.account, base=self.server.base)
        self.assertIn("source: pam\n", r.stdout)
        self.assertIn("maildrop: " + self.server.path("MAIL", self.account) + "\n", r.stdout)

    def test_root_and_system_accounts_are_no_users(self):
        for name in ["root", "daemon", "nobody-here"]:
            with self.subTest(name):
                r = run_corvane("user", "show", name, base=self.server.base, check=False)
                self.assertEqual(r.returncode, 1, r.stdout)
                self.assertIn("no such user", r.stderr)
        self.assertTrue(self.login("root", "x").startswith("-ERR Username or password is invalid"))

    def test_check_finds_the_service_file(self):
        self.assertNotIn("/etc/pam.d", run_corvane("check", base=self.server.base, check=False).stdout)
        os.rename(self.pam_file, self.pam_file + ".away")
        self.addCleanup(os.rename, self.pam_file + ".away", self.pam_file)
        self.assertIn(f"{self.pam_file} does not exist", run_corvane("check", base=self.server.base, check=False).stdout)


if __name__ == "__main__":
    unittest.main()
