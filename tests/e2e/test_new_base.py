"""What a new base directory serves: `corvane init` keeps the plain defaults and explains the
profile and the queue's remote rule in its files; `corvane init --secure` serves STLS and
direct TLS with a self-signed certificate and plaintext logins only on secured connections;
`corvane check` warns where plaintext passwords can come from other machines."""

import os
import poplib
import re
import socket
import ssl
import subprocess
import unittest

from harness import Client, Server, free_port, run_corvane


def client_context():
    ctx = ssl.create_default_context()
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    return ctx


def new_base(test, *flags):
    """A server whose base comes from `corvane init FLAGS`, moved to free ports on loopback."""
    server = Server(init=False)
    test.addCleanup(server.cleanup)
    os.unlink(server.path("CORVANE.INI"))
    run_corvane("init", *flags, server.base)
    return server


def move_to_loopback(server, tls_port=None):
    with open(server.path("CORVANE.INI")) as f:
        text = f.read()
    lines = f"Server_Port : {server.port}\nInterface : 127.0.0.1\n"
    if tls_port:
        text = text.replace("SSLD_Port : 995\n", f"SSLD_Port : {tls_port}\nSSLD_Interface : 127.0.0.1\n")
    text = text.replace("[CorvaneP]\n", "[CorvaneP]\n" + lines, 1)
    with open(server.path("CORVANE.INI"), "w") as f:
        f.write(text)


class PlainInit(unittest.TestCase):
    def test_defaults_as_specified_with_their_files_explained(self):
        server = new_base(self)
        with open(server.path("CORVANE.INI")) as f:
            ini = f.read()
        # No TLS and no login rule unless asked for: the module's own defaults.
        for keyword in ("SSL_Mode", "Login_Disabled", "SSLD_Port"):
            self.assertNotIn(keyword, ini)
        # Remote recipients of XMIT start refused, with a comment that says so.
        self.assertRegex(ini, r"\[Queue\]\n(#.*\n)+Remote : N\n")
        self.assertIn("A section without a Remote line means Y.", ini)

        with open(server.path("POP3.PRO")) as f:
            profile = f.read()
        settings = [l for l in profile.splitlines() if l and not l.startswith("#")]
        self.assertEqual(settings, ["Mark read : Y", "Show read : N", "Show status : N", "No delete : N",
                                    "Delete is final : N"])
        for line in settings:
            keyword = line.split(" :")[0]
            self.assertRegex(profile, rf"# {keyword}: .+\n{re.escape(line)}\n", keyword)
        self.assertIn("Several devices per user", profile)

        # The comments survive the server's save of the profile, which writes the new value.
        move_to_loopback(server)
        server.start()
        server.ctl("set", "MARK_READ", "0")
        server.ctl("save")
        with open(server.path("POP3.PRO")) as f:
            saved = f.read()
        self.assertIn("Mark read: N\n", saved)
        self.assertEqual([l for l in saved.splitlines() if l.startswith("#")],
                         [l for l in profile.splitlines() if l.startswith("#")])
        # ... and the comment in [Queue] survives the save of [CorvaneP].
        with open(server.path("CORVANE.INI")) as f:
            self.assertIn("A section without a Remote line means Y.", f.read())

    def test_xmit_to_a_remote_recipient_refused_in_a_new_base(self):
        server = new_base(self)
        move_to_loopback(server)
        server.add_user("bob", "secret")
        server.add_user("carol", "secret")
        server.start()
        c = Client(server.port)
        self.addCleanup(c.close)
        c.line()
        c.command("USER bob")
        self.assertTrue(c.command("PASS secret").startswith("+OK"))
        self.assertEqual(c.command("XTND XMIT"), "+OK Send message now...\r\n")
        c.send("To: carol, far@remote.test\r\nSubject: out\r\n\r\nbody\r\n.\r\n")
        self.assertEqual(c.line(), "-ERR File creation error.\r\n")
        server.wait_console(r"refused: remote recipient far@remote\.test")
        self.assertEqual(os.listdir(server.path("MAIL", "carol")), [])


class SecureInit(unittest.TestCase):
    def setUp(self):
        self.server = new_base(self, "--secure")
        self.tls_port = free_port()
        move_to_loopback(self.server, self.tls_port)
        self.server.add_user("bob", "secret")

    def test_files_certificate_and_check(self):
        with open(self.server.path("CORVANE.INI")) as f:
            ini = f.read()
        pem = self.server.path("CORVANEP.PEM")
        for line in ("SSL_Mode : 9", f"SSL_Certfile : {pem}", "Login_Disabled : 1", "Remote : N"):
            self.assertIn(line + "\n", ini)
        self.assertEqual(os.stat(pem).st_mode & 0o777, 0o600)
        subject = subprocess.run(["openssl", "x509", "-in", pem, "-noout", "-subject", "-ext", "subjectAltName"],
                                 capture_output=True, text=True, check=True).stdout
        self.assertIn(f"CN = {socket.gethostname()}", subject)
        self.assertIn(f"DNS:{socket.gethostname()}", subject)
        r = run_corvane("check", base=self.server.base, check=False)
        self.assertNotIn("warning", r.stdout)

    def test_plaintext_refused_before_stls_then_stls_and_direct_tls_log_in(self):
        self.server.start()
        c = Client(self.server.port)
        self.addCleanup(c.close)
        c.line()
        self.assertEqual(c.command("USER bob"), "-ERR USER not allowed until STLS has been issued.\r\n")
        self.assertTrue(c.command("CAPA").startswith("+OK"))
        capabilities = [l.strip() for l in c.multiline()]
        self.assertIn("STLS", capabilities)
        self.assertNotIn("USER", capabilities)
        c.command("QUIT")

        p = poplib.POP3("127.0.0.1", self.server.port, timeout=10)
        p.stls(context=client_context())
        p.user("bob")
        self.assertTrue(p.pass_("secret").startswith(b"+OK"))
        p.quit()
        p = poplib.POP3_SSL("127.0.0.1", self.tls_port, timeout=10, context=client_context())
        p.user("bob")
        self.assertTrue(p.pass_("secret").startswith(b"+OK"))
        p.quit()


class CheckWarnsOfPlaintextLogins(unittest.TestCase):
    def test_plaintext_open_to_other_machines_is_a_warning(self):
        server = Server(init=False)
        self.addCleanup(server.cleanup)
        os.chmod(server.base, 0o750)  # as init makes it: only the plaintext rule is looked at
        pem = server.path("CORVANEP.PEM")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=pop.test",
                        "-days", "365", "-keyout", pem, "-out", pem + ".crt"], capture_output=True, check=True)
        with open(pem + ".crt") as crt, open(pem, "a") as key:
            key.write(crt.read())
        os.chmod(pem, 0o600)
        secured = ["SSL_Mode : 1", f"SSL_Certfile : {pem}", "Login_Disabled : 1"]
        plain = "plaintext logins (USER/PASS, AUTH PLAIN) are open without TLS on port 110 of "
        cases = [
            ("all addresses, no TLS", ["Server_Port : 110"], "", [plain + "every address"]),
            ("a public address", ["Interface : 192.0.2.7"], "", [plain + "192.0.2.7"]),
            ("TLS offered, plaintext not held back", ["Interface : 0.0.0.0", "SSL_Mode : 9",
                                                      f"SSL_Certfile : {pem}"], "", [plain + "0.0.0.0"]),
            ("held back without a certificate", ["SSL_Mode : 1", "Login_Disabled : 1"], "",
             ["SSL_Mode 1 asks for TLS, but no SSL_Certfile is set: STLS is not offered", plain + "every address"]),
            ("loopback only", ["Interface : 127.0.0.1"], "", []),
            ("held back until STLS", secured, "", []),
            ("held back, an ACL opens a network", secured, "2 10.0.0.0 10.255.255.255; office\n4 192.0.2.1\n",
             ["CORVANEP.ACL allows plaintext logins without TLS from 10.0.0.0 to 10.255.255.255 (flag 2)"]),
            ("held back, an ACL opens loopback only", secured, "2 127.0.0.1\n3 192.0.2.9\n", []),
            ("IPv6 loopback only", ["Interface : ::1"], "", []),
            ("IPv6 loopback in brackets", ["Interface : [::1]"], "", []),
            ("an IPv6 address", ["Interface : 2001:db8::7"], "", [plain + "2001:db8::7"]),
            ("every address of both families", ["Interface : ::"], "", [plain + "::"]),
            ("held back, an ACL opens IPv6 loopback only", secured, "2 ::1\n2 ::1/128\n", []),
            ("held back, an ACL opens an IPv6 prefix", secured, "2 2001:db8::/32; office\n",
             ["CORVANEP.ACL allows plaintext logins without TLS from 2001:db8::/32 (flag 2)"]),
        ]
        for name, settings, acl, want in cases:
            with self.subTest(name):
                lines = ["[GENERAL]", "MYNAME: pop.test", "[CorvaneP]", *settings, "[Queue]", "Remote : N"]
                with open(server.path("CORVANE.INI"), "w") as f:
                    f.write("\n".join(lines) + "\n")
                with open(server.path("CORVANEP.ACL"), "w") as f:
                    f.write(acl)
                r = run_corvane("check", base=server.base, check=False)
                warnings = [l for l in r.stdout.splitlines() if l.startswith("warning: ")]
                self.assertEqual(len(warnings), len(want), r.stdout)
                for line, text in zip(warnings, want):
                    self.assertIn(text, line)
                # A warning is the administrator's to weigh: the check still passes.
                self.assertEqual(r.returncode, 0, r.stdout)
                self.assertIn("no problems found", r.stdout)
                if want:
                    self.assertRegex(r.stdout, rf"but {len(want)} warnings?\n")


if __name__ == "__main__":
    unittest.main()
