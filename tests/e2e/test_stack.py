"""Session and listener threads at the smallest accepted `Stack` and at the default, with an
Event Daemon extension that uses 16 KiB of stack at every event: every path (logins of every
kind, AUTH PLAIN among them, STLS and direct TLS with retrieval, listings, XMIT, attached
files, deletions, the commit) runs without the server crashing. A setting too small to run is refused, at start-up
and live, with a message."""

import base64
import hashlib
import os
import poplib
import socket
import ssl
import subprocess
import time
import unittest

from harness import CORVANE, Client, Server, free_port
from test_tls import client_context, make_certificate

EXTENSION = os.environ.get("CORVANE_STACK_EXTENSION_SO", "")
EVENTS = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 20}


def message(n, extra=()):
    head = [f"From: sender{n}@example.org", "To: bob@localhost", f"Subject: message {n}",
            "Date: Tue, 3 Jan 1995 10:30:00 +0100", *extra]
    body = [f"line {i} of message {n}" for i in range(200)]
    return ("\r\n".join(head) + "\r\n\r\n" + "\r\n".join(body) + "\r\n").encode()


@unittest.skipUnless(EXTENSION and os.path.exists(EXTENSION), "stack extension not built")
class EveryPathAtSmallStacks(unittest.TestCase):
    def start(self, stack_lines, extension_bytes):
        os.environ["CORVANE_STACK_EXTENSION_BYTES"] = str(extension_bytes)
        self.addCleanup(os.environ.pop, "CORVANE_STACK_EXTENSION_BYTES", None)
        server = Server(users=[("bob", "secret"), ("al", "sesame", True)])
        self.addCleanup(server.cleanup)
        cert = server.path("SERVER.PEM")
        make_certificate(cert)
        self.tls_port = free_port()
        server.write_ini(["SSL_Mode : 9", f"SSL_Certfile : {cert}", f"SSLD_Port : {self.tls_port}",
                          "SSLD_Interface : 127.0.0.1", *stack_lines])
        with open(server.path("CORVANE.INI"), "a") as f:
            f.write(f"[EventDaemon]\nExtension: {EXTENSION}\n")
        server.write_profile(["Mark read : Y", "Show read : Y"], user="bob")
        drop = server.path("MAIL", "bob")
        for n in range(1, 6):
            extra = {1: ["X-FILE: ATTACH01.DAT"], 5: ["Reply-To: =?UTF-8?B?SsO2cmc=?= <j@example.de>",
                                                     "Subject: =?ISO-8859-1?Q?Caf=E9?= folded", " second line"]}
            extra = extra.get(n, [])
            with open(os.path.join(drop, f"MSG{n:05d}.CNM"), "wb") as f:
                f.write(message(n, extra))
        with open(os.path.join(drop, "ATTACH01.DAT"), "wb") as f:
            f.write(bytes(range(256)) * 8)
        server.start()
        return server

    def login(self, c, user="bob", password="secret"):
        self.assertTrue(c.command("USER " + user).startswith("+OK"))
        welcome = c.command("PASS " + password)
        self.assertTrue(welcome.startswith("+OK Welcome!"), welcome)

    def transaction(self, c):
        """Every transaction command once, the message sent through the connection as it is."""
        self.assertTrue(c.command("STAT").startswith("+OK"))
        for listing in ("LIST", "UIDL", "XTND XLST Subject"):
            self.assertTrue(c.command(listing).startswith("+OK"), listing)
            c.multiline()
        for command in ("TOP 2 5", "RETR 1", "RETR 2", "RETR 6"):
            self.assertTrue(c.command(command).startswith("+OK"), command)
            c.multiline()
        self.assertTrue(c.command("LAST").startswith("+OK"))
        self.assertTrue(c.command("DELE 3").startswith("+OK"))
        self.assertTrue(c.command("RSET").startswith("+OK"))
        self.assertTrue(c.command("FROB").startswith("-ERR"))
        self.assertTrue(c.command("NOOP").startswith("+OK"))

    def every_path(self, server):
        # Failed logins: an unknown user and a wrong password pay the full hash.
        c = Client(server.port)
        c.line()
        c.command("USER nobody")
        self.assertTrue(c.command("PASS wrong").startswith("-ERR"))
        c.command("USER bob")
        self.assertTrue(c.command("PASS wrong").startswith("-ERR"))
        self.assertTrue(c.command("CAPA").startswith("+OK"))
        c.multiline()
        c.command("QUIT")
        c.close()

        # Plain USER/PASS with every transaction command, XMIT, and a commit with deletions.
        c = Client(server.port)
        c.line()
        self.login(c)
        self.transaction(c)
        self.assertEqual(c.command("XTND XMIT"), "+OK Send message now...\r\n")
        c.send("From: bob@localhost\r\nTo: bob@localhost, al@localhost\r\nSubject: via XMIT\r\n\r\nhello\r\n.\r\n")
        self.assertEqual(c.line(), "+OK Message accepted.\r\n")
        self.assertTrue(c.command("DELE 4").startswith("+OK"))
        self.assertTrue(c.command("QUIT").startswith("+OK"))
        c.close()

        # Selectors: headers read, encoded words decoded, dates parsed.
        c = Client(server.port)
        c.line()
        self.assertTrue(c.command("USER bob(FROM=sender*, SUBJECT=Caf, SHOW=second, "
                                  "SINCE=1 Jan 1990 00:00:00 +0000)").startswith("+OK"))
        self.assertTrue(c.command("PASS secret").startswith("+OK Welcome!"))
        self.assertTrue(c.command("LIST").startswith("+OK"))
        c.multiline()
        c.command("QUIT")
        c.close()

        # APOP.
        c = Client(server.port)
        timestamp = c.line().split()[1].rstrip(",")
        digest = hashlib.md5((timestamp + "sesame").encode()).hexdigest()
        reply = c.command(f"APOP al {digest}")
        self.assertTrue(reply.startswith("+OK Welcome!"), reply)
        c.command("QUIT")
        c.close()

        # AUTH PLAIN: the continued response over direct TLS, an initial response in clear.
        response = base64.b64encode(b"\0bob\0secret").decode()
        s = poplib.POP3_SSL("127.0.0.1", self.tls_port, timeout=20, context=client_context())
        self.assertEqual(s._shortcmd("AUTH PLAIN"), b"+ ")
        self.assertTrue(s._shortcmd(response).startswith(b"+OK Welcome!"))
        s.quit()
        c = Client(server.port)
        c.line()
        reply = c.command("AUTH PLAIN " + response)
        self.assertTrue(reply.startswith("+OK Welcome!"), reply)
        c.command("QUIT")
        c.close()

        # The extension logs the user in.
        c = Client(server.port)
        c.line()
        self.assertTrue(c.command("XSTACK LOGIN bob").startswith("+OK Welcome!"))
        c.command("QUIT")
        c.close()

        # STLS, then everything over TLS.
        p = poplib.POP3("127.0.0.1", server.port, timeout=20)
        p.stls(context=client_context())
        p.user("bob")
        p.pass_("secret")
        self.assertTrue(p.retr(1)[0].startswith(b"+OK"))
        p.top(2, 3)
        p.uidl()
        p.dele(2)
        p.quit()

        # Direct TLS.
        s = poplib.POP3_SSL("127.0.0.1", self.tls_port, timeout=20, context=client_context())
        s.user("bob")
        s.pass_("secret")
        self.assertTrue(s.retr(1)[0].startswith(b"+OK"))
        s.list()
        s.quit()

        # A client that never finishes its handshake, and one that sends garbage.
        with socket.create_connection(("127.0.0.1", self.tls_port), timeout=10) as raw:
            raw.sendall(b"\x16\x03\x01\x00\x05hello")
        with socket.create_connection(("127.0.0.1", self.tls_port), timeout=10) as raw:
            raw.sendall(b"USER bob\r\n")
            raw.recv(100)

        c = Client(server.port)
        self.assertTrue(c.line().startswith("+OK"), "still serving")
        c.close()
        self.assertIsNone(server.proc.poll(), server.console())

    def test_every_path_with_an_extension_using_16_kib_at_every_event(self):
        cases = [
            ("the smallest accepted setting", ["Stack : 16384"]),
            ("the default setting", []),
        ]
        for name, lines in cases:
            with self.subTest(name):
                server = self.start(lines, 16384)
                self.every_path(server)
                server.wait_console(r"stack extension saw events ((\d+) )*20 \(0\)")
                seen = server.console().split("stack extension saw events")[-1].split("(")[0].split()
                self.assertEqual(set(int(e) for e in seen), EVENTS, server.console())
                self.assertEqual(server.stop(), 0, server.console())


class TooSmallSettings(unittest.TestCase):
    def test_start_up_brings_a_stack_outside_the_range_into_it(self):
        # A saved configuration always starts: the nearest accepted size is used, with a warning,
        # and sessions are served with it.
        for value, used, side in (("16383", "16384", "below"), ("8192", "16384", "below"), ("0", "16384", "below"),
                                  ("-1", "16384", "below"), ("16777217", "16777216", "above")):
            with self.subTest(value):
                server = Server(users=[("bob", "secret")], settings=[f"Stack : {value}"])
                self.addCleanup(server.cleanup)
                server.start()
                server.wait_console(rf"Warning: Stack {value} in CORVANE\.INI is {side} {used} bytes; {used} is used\.")
                self.assertEqual(server.ctl("get", "stack").stdout.strip(), used)
                c = Client(server.port)
                c.line()
                c.command("USER bob")
                self.assertTrue(c.command("PASS secret").startswith("+OK Welcome!"))
                c.command("QUIT")
                c.close()
                self.assertEqual(server.stop(), 0, server.console())

    def test_ctl_set_refuses_a_stack_too_small_and_keeps_serving(self):
        server = Server(users=[("bob", "secret")])
        self.addCleanup(server.cleanup)
        server.start()
        # Each refused value leaves the setting as it was; sessions are served throughout.
        cases = [("8192", "32768"), ("16383", "32768"), ("16777217", "32768"), ("16384", "16384"),
                 ("-1", "16384")]
        for value, after in cases:
            with self.subTest(value):
                result = server.ctl("set", "stack", value, check=False)
                if value == after:
                    self.assertEqual(result.returncode, 0, result.stderr)
                else:
                    self.assertNotEqual(result.returncode, 0)
                    self.assertIn("value out of range (-45)", result.stdout + result.stderr)
                self.assertIn(after, server.ctl("get", "stack").stdout)
                c = Client(server.port)
                c.line()
                c.command("USER bob")
                self.assertTrue(c.command("PASS secret").startswith("+OK Welcome!"))
                c.command("QUIT")
                c.close()


if __name__ == "__main__":
    unittest.main()
