"""TLS end to end: STLS on the plain port and TLS from the first byte on the direct port,
with openssl s_client, curl and Python's poplib."""

import os
import poplib
import shutil
import socket
import ssl
import subprocess
import time
import unittest

from harness import CORVANE, KEEP_MAILDROP, Client, Server

MESSAGE = b"From: a@example.org\r\nSubject: secret\r\n\r\n" + b"".join(
    b"line %05d of a message that travels over TLS\r\n" % i for i in range(3000))


def make_certificate(path):
    key, crt = path + ".key", path + ".crt"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", crt,
                    "-subj", "/CN=localhost", "-days", "2"], check=True, capture_output=True, timeout=60)
    with open(path, "wb") as out, open(crt, "rb") as c, open(key, "rb") as k:
        out.write(c.read() + k.read())
    os.chmod(path, 0o600)


def client_context():
    ctx = ssl.create_default_context()
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    return ctx


class TlsBase(unittest.TestCase):
    EXTRA = ()
    CERT_SETTING = None  # SSL_Certfile as written; None: the certificate's full path

    def setUp(self):
        self.server = Server(users=[("bob", "secret")], profile=KEEP_MAILDROP)
        self.addCleanup(self.server.cleanup)
        self.cert = self.server.path("SERVER.PEM")
        make_certificate(self.cert)
        from harness import free_port
        self.tls_port = free_port()
        # A short time-out, so that clients that never finish a handshake are dropped quickly.
        self.server.write_ini(["SSL_Mode : 9", f"SSL_Certfile : {self.CERT_SETTING or self.cert}",
                               f"SSLD_Port : {self.tls_port}",
                               "SSLD_Interface : 127.0.0.1", "Timeout : 4", *self.EXTRA])
        result = subprocess.run([CORVANE, "deliver", "bob", "--base", self.server.base], input=MESSAGE,
                                capture_output=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.server.start()

    def stats(self):
        return self.server.ctl("stats").stdout


class Stls(TlsBase):
    def test_poplib_stls_and_direct_tls(self):
        p = poplib.POP3("127.0.0.1", self.server.port, timeout=20)
        self.assertIn("STLS", p.capa())
        p.stls(context=client_context())
        self.assertNotIn("STLS", p.capa())
        p.user("bob")
        p.pass_("secret")
        self.assertEqual(b"\r\n".join(p.retr(1)[1]) + b"\r\n", MESSAGE)
        p.quit()

        s = poplib.POP3_SSL("127.0.0.1", self.tls_port, timeout=20, context=client_context())
        with self.assertRaises(poplib.error_proto) as err:
            s._shortcmd("STLS")
        self.assertEqual(err.exception.args[0], b"-ERR Already secured.")
        s.user("bob")
        s.pass_("secret")
        self.assertEqual(b"\r\n".join(s.retr(1)[1]) + b"\r\n", MESSAGE)
        s.quit()
        self.assertRegex(self.stats(), r"2011 STLS connections successful: 1\b")
        self.assertRegex(self.stats(), r"2013 Direct TLS connections successful: 1\b")

    def test_stls_when_secured_and_pipelined_commands_are_discarded(self):
        c = Client(self.server.port)
        c.line()
        # A command pipelined after STLS must not be executed inside the secured session.
        c.send("STLS\r\nNOOP\r\n")
        self.assertEqual(c.line(), "+OK Begin SSL/TLS negotiation...\r\n")
        tls = client_context().wrap_socket(c.sock, server_hostname="localhost")
        tls.settimeout(10)
        secured = Client(0, sock=tls)
        self.assertEqual(secured.command("STLS"), "-ERR Already secured.\r\n")
        secured.close()

    def test_failed_handshake_counts_and_ends_the_session(self):
        c = Client(self.server.port)
        c.line()
        self.assertEqual(c.command("STLS"), "+OK Begin SSL/TLS negotiation...\r\n")
        # Sent after the +OK: either the handshake fails on it at once, or it counts as input
        # pipelined behind STLS and is discarded, and the handshake times out.
        c.send(b"this is not a TLS client hello\r\n" * 4)
        self.assertTrue(c.closed(timeout=15))
        c.close()
        deadline = time.time() + 10
        while "2010 STLS connections failed: 1" not in self.stats() and time.time() < deadline:
            time.sleep(0.1)
        self.assertRegex(self.stats(), r"2010 STLS connections failed: 1\b")

    def test_direct_port_handshake_failure_sends_no_pop3_text(self):
        with socket.create_connection(("127.0.0.1", self.tls_port), timeout=10) as s:
            s.sendall(b"USER bob\r\n")
            data = b""
            try:
                while True:
                    chunk = s.recv(4096)
                    if not chunk:
                        break
                    data += chunk
            except (ConnectionResetError, socket.timeout):
                pass
        self.assertNotIn(b"+OK", data)
        self.assertNotIn(b"-ERR", data)
        self.server.wait_console(r"SSL direct-connect failure from 127\.0\.0\.1")
        self.assertRegex(self.stats(), r"2012 Direct TLS connections failed: 1\b")

    def test_silent_client_is_dropped_and_frees_its_slot(self):
        silent = socket.create_connection(("127.0.0.1", self.tls_port), timeout=15)
        self.addCleanup(silent.close)
        self.assertEqual(silent.recv(100), b"")  # closed by the time-out, no POP3 text
        deadline = time.time() + 10
        while ", idle" not in self.server.ctl("state").stdout and time.time() < deadline:
            time.sleep(0.1)
        self.assertIn(", idle", self.server.ctl("state").stdout, "a session slot is still taken")

    def test_old_protocols_are_refused(self):
        ctx = client_context()
        ctx.minimum_version = ssl.TLSVersion.TLSv1
        ctx.maximum_version = ssl.TLSVersion.TLSv1_1
        try:
            ctx.set_ciphers("ALL:@SECLEVEL=0")
        except ssl.SSLError:
            pass
        with socket.create_connection(("127.0.0.1", self.tls_port), timeout=10) as raw:
            with self.assertRaises((ssl.SSLError, ConnectionResetError, OSError)):
                ctx.wrap_socket(raw, server_hostname="localhost").recv(100)

    @unittest.skipIf(shutil.which("openssl") is None, "openssl not installed")
    def test_openssl_s_client(self):
        for args in (["-starttls", "pop3", "-connect", f"127.0.0.1:{self.server.port}"],
                     ["-connect", f"127.0.0.1:{self.tls_port}"]):
            with self.subTest(args=args):
                script = b"USER bob\r\nPASS secret\r\nSTAT\r\nQUIT\r\n"
                result = subprocess.run(["openssl", "s_client", "-quiet", "-crlf", *args], input=script,
                                        capture_output=True, timeout=60)
                self.assertIn(b"+OK Welcome! 1 messages", result.stdout, result.stderr)

    @unittest.skipIf(shutil.which("curl") is None, "curl not installed")
    def test_curl_ssl_reqd_and_pop3s(self):
        for url, extra in ((f"pop3://127.0.0.1:{self.server.port}/1", ["--ssl-reqd"]),
                           (f"pop3s://127.0.0.1:{self.tls_port}/1", [])):
            with self.subTest(url=url):
                result = subprocess.run(["curl", "-s", "-S", "-k", "--max-time", "30", "-u", "bob:secret", *extra, url],
                                        capture_output=True, timeout=60)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout, MESSAGE)


class CertificateNamedInTheBaseDirectory(TlsBase):
    # "base:" names a file in the base directory, as for the other file settings.
    CERT_SETTING = "Base:SERVER.PEM"

    def test_stls_and_direct_tls_use_it(self):
        self.server.wait_console(r"TLS certificate .* loaded")
        p = poplib.POP3("127.0.0.1", self.server.port, timeout=20)
        p.stls(context=client_context())
        p.user("bob")
        p.pass_("secret")
        p.quit()
        s = poplib.POP3_SSL("127.0.0.1", self.tls_port, timeout=20, context=client_context())
        s.user("bob")
        s.pass_("secret")
        self.assertEqual(b"\r\n".join(s.retr(1)[1]) + b"\r\n", MESSAGE)
        s.quit()
        self.assertRegex(self.stats(), r"2011 STLS connections successful: 1\b")


class LoginNeedsTls(TlsBase):
    EXTRA = ("Login_Disabled : 1",)

    def test_user_refused_until_stls(self):
        c = Client(self.server.port)
        c.line()
        self.assertEqual(c.command("USER bob"), "-ERR USER not allowed until STLS has been issued.\r\n")
        c.send("CAPA\r\n")
        self.assertEqual(c.line(), "+OK Capability list follows\r\n")
        capabilities = c.multiline()
        self.assertNotIn("USER\r\n", capabilities)
        self.assertIn("STLS\r\n", capabilities)
        self.assertEqual(c.command("STLS"), "+OK Begin SSL/TLS negotiation...\r\n")
        tls = Client(0, sock=client_context().wrap_socket(c.sock, server_hostname="localhost"))
        self.assertEqual(tls.command("USER bob"), "+OK bob is known here.\r\n")
        tls.close()


class RefusalOnTheDirectPort(TlsBase):
    """A client the listener refuses on the direct-TLS port expects TLS from the first byte: it
    gets no plaintext line (which its TLS library would report as a wrong protocol version),
    only the close, which it reports as the end of the connection during the handshake."""

    def test_blacklisted_client_gets_no_plaintext(self):
        c = Client(self.server.port)
        c.line()
        self.assertEqual(c.command("X" * 191), "-ERR Attempted script kiddie attack: terminating connection.\r\n")
        c.close()
        self.server.wait_console(r"Host 127\.0\.0\.1 added to short-term blacklist")
        # The plain port still says why.
        plain = Client(self.server.port)
        self.assertEqual(plain.line(), "-ERR Your connection is temporarily blacklisted - try again later.\r\n")
        plain.close()
        # The direct-TLS port sends nothing at all and closes.
        with socket.create_connection(("127.0.0.1", self.tls_port), timeout=10) as raw:
            data = b""
            for _ in range(100):
                chunk = raw.recv(4096)
                if not chunk:
                    break
                data += chunk
        self.assertEqual(data, b"")
        # A TLS client sees the handshake end, not a record that is no TLS.
        with socket.create_connection(("127.0.0.1", self.tls_port), timeout=10) as raw:
            with self.assertRaises((ssl.SSLError, ConnectionResetError, BrokenPipeError)) as raised:
                client_context().wrap_socket(raw, server_hostname="localhost")
        self.assertNotIn("WRONG_VERSION_NUMBER", str(raised.exception))
        self.assertNotIn("record layer failure", str(raised.exception))
        refusals = 3
        if shutil.which("openssl"):
            refusals += 1
            result = subprocess.run(["openssl", "s_client", "-connect", f"127.0.0.1:{self.tls_port}"], input=b"",
                                    capture_output=True, timeout=60)
            self.assertNotEqual(result.returncode, 0)
            self.assertNotIn(b"-ERR", result.stdout)
            self.assertNotIn(b"wrong version number", result.stderr)
        # Each refusal is logged and counted as on the plain port.
        self.assertRegex(self.stats(), rf"2008 Connections refused short-term: {refusals}\b")
        self.assertRegex(self.server.console(), r"Connection refused short-term from 127\.0\.0\.1, ")

if __name__ == "__main__":
    unittest.main()
