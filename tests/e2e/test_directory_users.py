"""Users from a real LDAP directory: a private slapd on loopback (directory.py) serves the
accounts, and `corvane serve`, `corvane deliver`, `user show` and `check` use them through
[Users] Sources : ldap. Logins with USER/PASS and AUTH PLAIN over TLS, delivery by name and by
a mail address, removed users and changed passwords (within Cache_Seconds), the directory
stopped mid-run (temporary failures, never password failures or "unknown user"), filter
injection, and the settings' TLS, failover and compare variants."""

import base64
import os
import shutil
import socket
import ssl
import subprocess
import tempfile
import time
import unittest

import directory
from harness import CORVANE, KEEP_MAILDROP, Client, Server, free_port, run_corvane

EX_NOUSER, EX_TEMPFAIL = 67, 75
CACHE_SECONDS = 2
WAIT_SECONDS = 15  # the longest a documented cache time is waited for, polling

WHY_NOT = directory.available()


def tls_client(port):
    ctx = ssl.create_default_context()
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    raw = socket.create_connection(("127.0.0.1", port), timeout=10)
    return Client(port, sock=ctx.wrap_socket(raw, server_hostname="localhost"))


def plain_response(user, password):
    return base64.b64encode(b"\0" + user.encode() + b"\0" + password.encode()).decode()


def make_server_certificate(path):
    key, crt = path + ".key", path + ".crt"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", crt,
                    "-subj", "/CN=localhost", "-days", "2"], check=True, capture_output=True, timeout=60)
    with open(path, "wb") as out, open(crt, "rb") as c, open(key, "rb") as k:
        out.write(c.read() + k.read())
    os.chmod(path, 0o600)


@unittest.skipIf(WHY_NOT, WHY_NOT)
class DirectoryBase(unittest.TestCase):
    """One slapd per class with alice (two mail addresses), carol and dave; a server per test."""

    PEOPLE = None

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="corvane-ldap-")
        cls.slapd = directory.Slapd(cls.dir, free_port(), free_port(), [
            directory.person("alice", "alice-pw", ["alice.smith@example.com", "a.smith@example.com"]),
            directory.person("carol", "carol-pw"),
            directory.person("dave", "dave-pw"),
            directory.person("crypt", "", password_value="{CRYPT}" + _crypt_hash("crypt-pw")),
        ]).start()

    @classmethod
    def tearDownClass(cls):
        cls.slapd.cleanup()

    def ldap_lines(self, uri=None, extra=()):
        secret = os.path.join(self.server.dir, "bind.secret")
        with open(secret, "w") as f:
            f.write(directory.SERVICE_PASSWORD + "\n")
        os.chmod(secret, 0o600)
        return ["[Users]", "Sources : ldap", f"Cache_Seconds : {CACHE_SECONDS}",
                "[LDAP]", f"URI : {uri or self.slapd.ldaps_uri}", f"Base : {directory.PEOPLE}",
                "Filter : (&(objectClass=inetOrgPerson)(uid=%u))", f"Bind_DN : {directory.SERVICE_DN}",
                f"Bind_Password_File : {secret}", f"TLS_CA_File : {self.slapd.cert}", "Timeout : 3", *extra]

    def start_server(self, uri=None, extra=(), settings=(), sources=None):
        self.server = Server(profile=KEEP_MAILDROP)
        self.addCleanup(self.server.cleanup)
        lines = self.ldap_lines(uri, extra)
        if sources:
            lines[1] = "Sources : " + sources
        self.configure(settings, lines)
        self.server.start()
        return self.server

    def configure(self, settings, lines):
        self.server.write_ini(settings)
        with open(self.server.path("CORVANE.INI"), "a") as f:
            f.write("\n".join(lines) + "\n")

    def login(self, user, password, client=None):
        """The reply to PASS (after USER) on a new connection."""
        c = client or Client(self.server.port)
        self.addCleanup(c.close)
        c.line()
        self.assertTrue(c.command(f"USER {user}").startswith("+OK"))
        reply = c.command(f"PASS {password}")
        if reply.startswith("+OK"):
            c.command("QUIT")
        return reply

    def wait_for(self, condition, what):
        deadline = time.monotonic() + WAIT_SECONDS
        while time.monotonic() < deadline:
            if condition():
                return
            time.sleep(0.3)
        self.fail(f"{what} did not happen within {WAIT_SECONDS} s")

    def deliver(self, user, subject):
        return subprocess.run([CORVANE, "deliver", user, "--base", self.server.base],
                              input=f"From: x@example.org\r\nSubject: {subject}\r\n\r\nhi\r\n",
                              capture_output=True, text=True, timeout=60)


def _crypt_hash(password):
    return subprocess.run(["openssl", "passwd", "-6", password], check=True, capture_output=True, text=True,
                          timeout=30).stdout.strip()


class Logins(DirectoryBase):
    def setUp(self):
        self.start_server(settings=["SSL_Mode : 9", f"SSL_Certfile : {self.certificate()}",
                                    f"SSLD_Port : {self.tls_port}", "SSLD_Interface : 127.0.0.1"])

    def certificate(self):
        self.tls_port = free_port()
        self.cert_dir = tempfile.mkdtemp(prefix="corvane-cert-")
        self.addCleanup(shutil.rmtree, self.cert_dir, True)
        path = os.path.join(self.cert_dir, "SERVER.PEM")
        make_server_certificate(path)
        return path

    def test_user_pass_and_auth_plain_over_tls(self):
        self.assertTrue(self.login("alice", "alice-pw").startswith("+OK Welcome!"))
        c = tls_client(self.tls_port)
        self.addCleanup(c.close)
        c.line()
        self.assertTrue(c.command("AUTH PLAIN " + plain_response("carol", "carol-pw")).startswith("+OK Welcome!"))
        self.assertTrue(self.login("alice", "wrong").startswith("-ERR Username or password is invalid"))
        self.assertTrue(self.login("nobody", "alice-pw").startswith("-ERR Username or password is invalid"))

    def test_delivery_by_name_and_by_mail_address_arrives(self):
        cases = [("login name", "alice", "by name"), ("mail attribute", "alice.smith@example.com", "by address"),
                 ("second mail value", "a.smith@example.com", "by second address")]
        for label, recipient, subject in cases:
            with self.subTest(label):
                r = self.deliver(recipient, subject)
                self.assertEqual(r.returncode, 0, r.stderr)
        r = self.deliver("nobody@example.com", "lost")
        self.assertEqual(r.returncode, EX_NOUSER, r.stderr)
        c = Client(self.server.port)
        self.addCleanup(c.close)
        c.line()
        c.command("USER alice")
        self.assertEqual(c.command("PASS alice-pw"), "+OK Welcome! 3 messages (%d bytes)\r\n" % self.maildrop_bytes())
        for n, subject in enumerate(["by name", "by address", "by second address"], 1):
            self.assertTrue(c.command(f"RETR {n}").startswith("+OK"))
            self.assertIn(f"Subject: {subject}\r\n", "".join(c.multiline()))

    def maildrop_bytes(self):
        folder = self.server.path("MAIL", "alice")
        return sum(os.path.getsize(os.path.join(folder, n)) for n in os.listdir(folder) if n.endswith(".CNM"))

    def test_a_login_name_with_filter_syntax_matches_nothing(self):
        # Unescaped, "*)(uid=*" would make the filter match every entry; carol's password
        # would then log in as whichever entry came first.
        for name in ["*)(uid=*", "*", "alice)(|(uid=*", "al*"]:
            with self.subTest(name):
                self.assertTrue(self.login(name, "alice-pw").startswith("-ERR Username or password is invalid"))
                r = self.deliver(name, "x")
                self.assertEqual(r.returncode, EX_NOUSER, r.stderr)

    def test_user_show_says_which_source_answered(self):
        r = run_corvane("user", "show", "alice.smith@example.com", base=self.server.base)
        self.assertIn("user: alice\n", r.stdout)
        self.assertIn("source: ldap\n", r.stdout)
        self.assertIn(f"entry: uid=alice,{directory.PEOPLE}\n", r.stdout)
        self.assertIn("maildrop: " + self.server.path("MAIL", "alice") + "\n", r.stdout)
        self.assertIn("addresses: alice.smith@example.com, a.smith@example.com\n", r.stdout)
        r = run_corvane("user", "show", "nobody", base=self.server.base, check=False)
        self.assertEqual((r.returncode, r.stderr), (1, "corvane: no such user: nobody\n"))


class SmallStack(DirectoryBase):
    def test_directory_logins_at_the_smallest_session_stack(self):
        # The directory client (TLS to the directory included) runs off the session's thread.
        self.start_server(settings=["Stack : 16384"], extra=["StartTLS : yes"], uri=self.slapd.ldap_uri)
        self.assertTrue(self.login("alice", "alice-pw").startswith("+OK Welcome!"))
        self.assertTrue(self.login("carol", "wrong").startswith("-ERR Username or password is invalid"))
        c = Client(self.server.port)
        self.addCleanup(c.close)
        c.line()
        self.assertTrue(c.command("AUTH PLAIN " + plain_response("dave", "dave-pw")).startswith("+OK Welcome!"))


class EmptyPassword(DirectoryBase):
    def test_an_empty_password_never_binds(self):
        # A simple bind without a password is an anonymous bind, which servers accept.
        self.start_server(settings=["No_Nul_Passwords : 0"])
        c = Client(self.server.port)
        self.addCleanup(c.close)
        c.line()
        c.command("USER alice")
        self.assertTrue(c.command("PASS").startswith("-ERR Username or password is invalid"))


class Changes(DirectoryBase):
    """The directory changes while the server runs: the cache keeps nothing longer than
    Cache_Seconds."""

    def test_removed_user_and_changed_password(self):
        self.start_server()
        self.slapd.add(directory.person("erin", "erin-pw"))
        self.assertTrue(self.login("erin", "erin-pw").startswith("+OK Welcome!"))
        self.assertTrue(self.login("dave", "dave-pw").startswith("+OK Welcome!"))

        self.slapd.set_password("dave", "dave-new")
        self.assertTrue(self.login("dave", "dave-new").startswith("+OK Welcome!"), "the new password works at once")
        self.wait_for(lambda: self.login("dave", "dave-pw").startswith("-ERR Username or password"),
                      "the old password stopping")

        self.slapd.delete("erin")
        self.wait_for(lambda: self.login("erin", "erin-pw").startswith("-ERR Username or password"),
                      "the removed user's login failing")
        r = self.deliver("erin", "late")
        self.assertEqual(r.returncode, EX_NOUSER, r.stderr)


class Outage(DirectoryBase):
    """slapd stopped mid-run: temporary failures everywhere, then recovery."""

    def tearDown(self):
        if self.slapd.proc is None:
            self.slapd.start()

    def test_directory_down_is_temporary_and_recovers(self):
        self.start_server(extra=["Timeout : 2"])
        self.assertTrue(self.login("carol", "carol-pw").startswith("+OK Welcome!"))
        self.slapd.stop()
        # The cached entry and proof serve for at most Cache_Seconds.
        self.wait_for(lambda: self.login("carol", "carol-pw") == "-ERR Sorry - mailbox error (2).\r\n",
                      "the login failing for now")
        # More attempts than the failure limit (2): none is a password failure, none blacklists.
        for attempt in range(4):
            with self.subTest(attempt=attempt):
                self.assertEqual(self.login("carol", "carol-pw"), "-ERR Sorry - mailbox error (2).\r\n")
        self.assertEqual(self.login("newcomer", "whatever"), "-ERR Sorry - mailbox error (2).\r\n")
        r = self.deliver("carol", "while down")
        self.assertEqual(r.returncode, EX_TEMPFAIL, r.stderr)
        r = self.deliver("nobody", "while down")
        self.assertEqual(r.returncode, EX_TEMPFAIL, "never unknown while the directory is down: " + r.stderr)
        console = self.server.console()
        self.assertNotIn("username or password failure", console)
        self.assertNotIn("Excessive Password Failures", console)
        self.assertIn("user source unavailable", console)
        self.assertIn("login of carol refused for now (not a password failure)", console)

        self.slapd.start()
        self.wait_for(lambda: self.login("carol", "carol-pw").startswith("+OK Welcome!"), "the login recovering")
        r = self.deliver("carol", "after")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("user source reachable again", self.server.console())


class Connections(DirectoryBase):
    """The ways of reaching the directory, each checked with a login and with `corvane check`."""

    def check(self):
        return run_corvane("check", base=self.server.base, check=False)

    def test_variants_that_work(self):
        closed = f"ldaps://127.0.0.1:{free_port()}"
        cases = [
            ("ldaps", None, ()),
            ("StartTLS", self.slapd.ldap_uri, ("StartTLS : yes",)),
            ("failover to the second URI", f"{closed} {self.slapd.ldaps_uri}", ()),
            ("compare {SSHA}", None, ("Auth : compare",)),
        ]
        for label, uri, extra in cases:
            with self.subTest(label):
                self.start_server(uri=uri, extra=extra)
                self.assertTrue(self.login("alice", "alice-pw").startswith("+OK Welcome!"))
                self.assertTrue(self.login("alice", "nope").startswith("-ERR Username or password"))
                r = self.check()
                self.assertIn("directory: reachable at 127.0.0.1 port", r.stdout)
                self.assertIn(f"service bind as {directory.SERVICE_DN} accepted", r.stdout)
                self.assertIn("sample search (uid=*) under " + directory.PEOPLE + " returns uid=", r.stdout)
                self.server.stop()

    def test_compare_crypt(self):
        self.start_server(extra=("Auth : compare",))
        self.assertTrue(self.login("crypt", "crypt-pw").startswith("+OK Welcome!"))
        self.assertTrue(self.login("crypt", "crypt-pX").startswith("-ERR Username or password"))

    def test_a_certificate_that_does_not_check_out_is_refused(self):
        other = os.path.join(self.dir, "other")
        os.makedirs(other, exist_ok=True)
        wrong_ca, _ = directory.make_certificate(other)
        self.start_server(extra=(f"TLS_CA_File : {wrong_ca}",))
        # The last TLS_CA_File line counts.
        self.assertEqual(self.login("alice", "alice-pw"), "-ERR Sorry - mailbox error (2).\r\n")
        r = self.check()
        self.assertEqual(r.returncode, 1, r.stdout)
        self.assertIn("[LDAP] " + self.slapd.ldaps_uri + ": ", r.stdout)

    def test_plain_ldap_binds_are_warned_about(self):
        self.start_server(uri=self.slapd.ldap_uri)
        self.assertTrue(self.login("alice", "alice-pw").startswith("+OK Welcome!"))
        self.assertIn("passwords cross the network in clear", self.check().stdout)

    def test_file_users_first_keep_working_while_the_directory_is_away(self):
        self.start_server(uri=f"ldaps://127.0.0.1:{free_port()}", sources="file, ldap")
        self.server.add_user("bob", "bob-pw")
        self.assertTrue(self.login("bob", "bob-pw").startswith("+OK Welcome!"))
        self.assertEqual(self.login("alice", "alice-pw"), "-ERR Sorry - mailbox error (2).\r\n")


class BindPasswordFile(DirectoryBase):
    def test_a_file_others_may_read_is_refused(self):
        self.server = Server()
        self.addCleanup(self.server.cleanup)
        lines = self.ldap_lines()
        secret = os.path.join(self.server.dir, "bind.secret")
        cases = [("group readable", 0o640, "may be read or written by others (mode 0640)"),
                 ("world readable", 0o604, "may be read or written by others (mode 0604)")]
        for label, mode, why in cases:
            with self.subTest(label):
                self.configure((), lines)
                os.chmod(secret, mode)
                r = self.deliver("alice", "x")
                self.assertEqual(r.returncode, EX_TEMPFAIL, r.stderr)
                self.assertIn(why, r.stderr)
                self.assertNotIn(directory.SERVICE_PASSWORD, r.stderr)
        os.unlink(secret)
        os.symlink(os.path.join(self.server.dir, "elsewhere"), secret)
        r = self.deliver("alice", "x")
        self.assertIn("is a symbolic link", r.stderr)


if __name__ == "__main__":
    unittest.main()
