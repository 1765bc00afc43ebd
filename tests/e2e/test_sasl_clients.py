"""Logins that the common clients make with their default settings, for a user whose password is
stored hashed (the default of `corvane user add`): AUTH PLAIN (RFC 5034, RFC 4616) with mpop, curl
and Python's poplib, over STLS and direct TLS; and, with APOP_Disabled, a greeting without APOP
timestamp, after which s-nail and Perl's Mail::POP3Client log in with USER and PASS."""

import base64
import glob
import hashlib
import os
import poplib
import re
import shutil
import subprocess
import tempfile
import unittest

from harness import Client
from test_tls import MESSAGE, TlsBase, client_context

LF_MESSAGE = MESSAGE.replace(b"\r\n", b"\n")  # mpop hands its MDA local line ends
WELCOME = b"+OK Welcome! 1 messages (%d bytes)" % len(MESSAGE)


def plain(authzid, authcid, password):
    return base64.b64encode(f"{authzid}\0{authcid}\0{password}".encode()).decode()


def need(program):
    path = shutil.which(program)
    if not path:
        raise AssertionError(f"{program} is missing: run scripts/setup.sh")
    return path


class ClientBase(TlsBase):
    """bob (hashed password) with one message, STLS on the plain port, direct TLS, session logs."""

    def setUp(self):
        self.EXTRA = (*self.EXTRA, "Session_logging : base:LOGS", "Session_logmode : 1")
        super().setUp()
        os.makedirs(self.server.path("LOGS"), exist_ok=True)
        self.tmp = tempfile.mkdtemp(prefix="corvane-clients-")
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def mpop(self, port, starttls):
        """Fetches with mpop's default `auth on`; what its MDA received."""
        out = os.path.join(self.tmp, f"delivered-{port}")
        result = subprocess.run(
            [need("mpop"), "--host=127.0.0.1", f"--port={port}", "--tls=on", f"--tls-starttls={starttls}",
             "--tls-certcheck=off", "--auth=on", "--user=bob", "--passwordeval=echo secret",
             f"--delivery=mda,cat > {out}", "--keep=on", "--only-new=off", "--received-header=off",
             f"--uidls-file={os.path.join(self.tmp, 'uidls')}"],
            capture_output=True, timeout=60, env={**os.environ, "HOME": self.tmp})
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(out, "rb") as f:
            return f.read()

    def session_logs(self):
        text = ""
        for name in sorted(glob.glob(self.server.path("LOGS", "*.LOG"))):
            with open(name, errors="replace") as f:
                text += f.read()
        return text

    def assert_no_secret_logged(self):
        logs = self.session_logs()
        self.assertNotIn("secret", logs)
        self.assertNotIn(plain("", "bob", "secret"), logs)


class AuthPlain(ClientBase):
    def test_the_password_is_stored_hashed_so_apop_cannot_work(self):
        c = Client(self.server.port)
        self.addCleanup(c.close)
        timestamp = re.match(r"\+OK (<[^>]+>)", c.line()).group(1)
        digest = hashlib.md5((timestamp + "secret").encode()).hexdigest()
        self.assertEqual(c.command(f"APOP bob {digest}"), "-ERR Username or password is invalid or incorrect.\r\n")

    def test_mpop_auth_on_over_stls_and_direct_tls(self):
        for port, starttls in ((self.server.port, "on"), (self.tls_port, "off")):
            self.assertEqual(self.mpop(port, starttls), LF_MESSAGE, f"port {port}")
        logs = self.session_logs()
        self.assertEqual(logs.count("C: AUTH PLAIN\n"), 2, logs)
        self.assertEqual(logs.count("C: ****\n"), 2, "the response after the challenge is masked")
        self.assertNotIn("C: PASS", logs)
        self.assert_no_secret_logged()

    def test_poplib_auth_plain_continued_and_initial(self):
        p = poplib.POP3("127.0.0.1", self.server.port, timeout=20)
        p.stls(context=client_context())
        self.assertEqual(p.capa()["SASL"], ["PLAIN"])
        self.assertEqual(p._longcmd("AUTH")[:2], (b"+OK List of SASL mechanisms follows", [b"PLAIN"]))
        self.assertEqual(p._shortcmd("AUTH PLAIN"), b"+ ")
        self.assertEqual(p._shortcmd(plain("", "bob", "secret")), WELCOME)
        self.assertNotIn("SASL", p.capa(), "AUTH belongs to the AUTHORIZATION state")
        self.assertEqual(b"\r\n".join(p.retr(1)[1]) + b"\r\n", MESSAGE)
        p.quit()

        s = poplib.POP3_SSL("127.0.0.1", self.tls_port, timeout=20, context=client_context())
        self.assertEqual(s._shortcmd("AUTH PLAIN"), b"+ ")
        with self.assertRaises(poplib.error_proto) as err:
            s._shortcmd("*")
        self.assertEqual(err.exception.args[0], b"-ERR Authentication cancelled.")
        with self.assertRaises(poplib.error_proto) as err:
            s._shortcmd("AUTH PLAIN " + plain("", "bob", "wrong"))
        self.assertEqual(err.exception.args[0], b"-ERR Username or password is invalid or incorrect.")
        self.assertEqual(s._shortcmd("AUTH PLAIN " + plain("bob", "bob", "secret")), WELCOME)
        s.quit()
        stats = self.server.ctl("stats").stdout
        self.assertRegex(stats, r"2004 Password failures: 1\b", "a failed AUTH counts as PASS's do")
        self.assert_no_secret_logged()

    def test_three_failed_auths_end_the_session_and_blacklist_the_peer(self):
        c = Client(self.server.port)
        self.addCleanup(c.close)
        c.line()
        invalid = "-ERR Username or password is invalid or incorrect.\r\n"
        for want in (invalid, invalid, "-ERR Too many login failures - try again later.\r\n"):
            self.assertEqual(c.command("AUTH PLAIN " + plain("", "bob", "wrong")), want)
        self.assertTrue(c.closed())
        again = Client(self.server.port)
        self.addCleanup(again.close)
        self.assertEqual(again.line(), "-ERR Your connection is temporarily blacklisted - try again later.\r\n")
        self.assertRegex(self.server.ctl("stats").stdout, r"2005 Multiple password failures: 1\b")

    def test_curl_login_options_auth_plain(self):
        for extra, url in (([], f"pop3s://127.0.0.1:{self.tls_port}/1"),
                           (["--ssl-reqd"], f"pop3://127.0.0.1:{self.server.port}/1"),
                           (["--sasl-ir"], f"pop3s://127.0.0.1:{self.tls_port}/1")):
            result = subprocess.run([need("curl"), "-sS", "-k", *extra, "--login-options", "AUTH=PLAIN",
                                     "-u", "bob:secret", url], capture_output=True, timeout=60)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(result.stdout, MESSAGE, url)
        logs = self.session_logs()
        self.assertEqual(logs.count("C: AUTH PLAIN\n"), 2, logs)
        self.assertEqual(logs.count("C: AUTH PLAIN ****\n"), 1, "the initial response (--sasl-ir)")
        self.assert_no_secret_logged()


class AuthPlainNeedsTls(ClientBase):
    EXTRA = ("Login_Disabled : 1",)

    def test_not_before_stls(self):
        c = Client(self.server.port)
        self.addCleanup(c.close)
        c.line()
        self.assertEqual(c.command("CAPA"), "+OK Capability list follows\r\n")
        capabilities = c.multiline()
        self.assertNotIn("SASL PLAIN\r\n", capabilities)
        self.assertNotIn("USER\r\n", capabilities)
        self.assertEqual(c.command("AUTH PLAIN " + plain("", "bob", "secret")),
                         "-ERR AUTH not allowed until STLS has been issued.\r\n")
        self.assertEqual(c.command("AUTH"), "+OK List of SASL mechanisms follows\r\n")
        self.assertEqual(c.multiline(), [])
        # mpop secures the connection first and then finds PLAIN.
        self.assertEqual(self.mpop(self.server.port, "on"), LF_MESSAGE)


class ApopDisabled(ClientBase):
    EXTRA = ("APOP_Disabled : 1",)

    def test_greeting_without_timestamp_and_apop_unknown(self):
        c = Client(self.server.port)
        self.addCleanup(c.close)
        self.assertEqual(c.line(), "+OK POP3 server ready.\r\n")
        self.assertEqual(c.command("APOP bob 0123456789abcdef0123456789abcdef"),
                         "-ERR Unrecognized command (try HELP).\r\n")
        self.assertEqual(c.command("CAPA"), "+OK Capability list follows\r\n")
        self.assertEqual(c.multiline(), ["USER\r\n", "SASL PLAIN\r\n", "STLS\r\n", "TOP\r\n", "UIDL\r\n",
                                         "EXPIRE NEVER\r\n"])

    def test_keyed_setting(self):
        self.assertEqual(self.server.ctl("get", "apop_disabled").stdout.strip(), "1")
        self.server.ctl("save")
        with open(self.server.path("CORVANE.INI")) as f:
            self.assertIn("APOP_Disabled : 1\n", f.read())
        self.server.ctl("set", "apop_disabled", "0")
        c = Client(self.server.port)
        self.addCleanup(c.close)
        self.assertRegex(c.line(), r"^\+OK <\d+\.\d+@pop\.test>, POP3 server ready\.\r\n$")

    def test_s_nail_logs_in_with_user_and_pass(self):
        port = self.server.port
        result = subprocess.run(
            [need("s-nail"), "-:/", "-#", "-Sv15-compat", f"-Spassword-bob@127.0.0.1:{port}=secret",
             "-f", f"pop3://bob@127.0.0.1:{port}"],
            input=b"print 1\nquit\n", capture_output=True, timeout=60, env={**os.environ, "HOME": self.tmp})
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(b"Subject: secret\n", result.stdout)
        self.assertIn(b"line 02999 of a message that travels over TLS\n", result.stdout)
        logs = self.session_logs()
        self.assertIn("C: USER bob\n", logs)
        self.assertIn("C: PASS ****\n", logs)
        self.assertNotIn("APOP", logs)

    def test_mail_pop3client_logs_in_with_user_and_pass(self):
        out = os.path.join(self.tmp, "message")
        script = ('use Mail::POP3Client; '
                  'my $p = Mail::POP3Client->new(USER => "bob", PASSWORD => "secret", HOST => "127.0.0.1", '
                  'PORT => $ARGV[0], TIMEOUT => 20); '
                  'die "login: " . $p->Message() . "\\n" unless $p->Count() == 1; '
                  'my $m = $p->HeadAndBody(1); '
                  'open(my $f, ">:raw", $ARGV[1]) or die; print $f $m; close($f); $p->Close();')
        result = subprocess.run([need("perl"), "-e", script, str(self.server.port), out], capture_output=True,
                                timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(out, "rb") as f:
            self.assertEqual(f.read(), MESSAGE)
        logs = self.session_logs()
        self.assertIn("C: PASS ****\n", logs)
        self.assertNotIn("APOP", logs)


if __name__ == "__main__":
    unittest.main()
