"""IPv6 clients end to end over ::1: poplib, curl and fetchmail log in and retrieve over plain
POP3, STLS and direct TLS; the start-up line, the console, `ctl sessions` and the session log
show the client's IPv6 address; an ACL entry refuses an IPv6 range; three failed logins put
the client's /64 on the short-term blacklist; a trusted balancer's PROXY header may name an
IPv6 client (version 1 TCP6 and version 2 AF_INET6), and a balancer may itself be one."""

import glob
import os
import poplib
import shutil
import socket
import struct
import subprocess
import time
import unittest

from harness import CORVANE, KEEP_MAILDROP, Client, Server, free_port
from test_tls import client_context, make_certificate

FILTER = os.path.join(os.path.dirname(__file__), "..", "..", "docs", "fail2ban", "corvane.conf")
MESSAGE = b"From: a@example.org\r\nSubject: over six\r\n\r\n" + b"".join(
    b"line %04d of a message for an IPv6 client\r\n" % i for i in range(500))


def ipv6_loopback_usable():
    try:
        with socket.socket(socket.AF_INET6) as s:
            s.bind(("::1", 0))
        return True
    except OSError:
        return False


def v1_tcp6(client, port=40000):
    return f"PROXY TCP6 {client} ::1 {port} 110\r\n".encode()


def v2_tcp6(client, port=40000):
    sig = b"\r\n\r\n\x00\r\nQUIT\n"
    body = socket.inet_pton(socket.AF_INET6, client) + socket.inet_pton(socket.AF_INET6, "::1") + \
        struct.pack("!HH", port, 110)
    return sig + bytes([0x21, 0x21]) + struct.pack("!H", len(body)) + body


class Ipv6Server:
    """A server listening on ::1 only (plain port and direct-TLS port)."""

    def __init__(self, test, extra=(), host_lines=(), acl=None):
        self.s = Server(users=[("bob", "secret")], profile=KEEP_MAILDROP)
        test.addCleanup(self.s.cleanup)
        self.cert = self.s.path("SERVER.PEM")
        make_certificate(self.cert)
        self.tls_port = free_port()
        self.s.write_ini(["SSL_Mode : 9", f"SSL_Certfile : {self.cert}", f"SSLD_Port : {self.tls_port}",
                          "SSLD_Interface : [::1]", "Session_logging : base:SESSIONS", "Session_logmode : 1",
                          "Logfile : base:GENERAL.LOG", *extra])
        ini = self.s.path("CORVANE.INI")
        with open(ini) as f:
            text = f.read().replace("Interface : 127.0.0.1", "Interface : ::1")
        if host_lines:
            text += "[Host]\n" + "".join(line + "\n" for line in host_lines)
        with open(ini, "w") as f:
            f.write(text)
        if acl is not None:
            with open(self.s.path("CORVANEP.ACL"), "w") as f:
                f.write(acl)
        os.makedirs(self.s.path("SESSIONS"), exist_ok=True)
        r = subprocess.run([CORVANE, "deliver", "bob", "--base", self.s.base], input=MESSAGE, capture_output=True,
                           timeout=60)
        test.assertEqual(r.returncode, 0, r.stderr)
        # The harness probes 127.0.0.1, where this server does not listen.
        self.s.start(wait=False)
        self.s.wait_console(r"; ready", timeout=15)

    @property
    def port(self):
        return self.s.port

    def client(self, test):
        c = Client(self.port, host="::1")
        test.addCleanup(c.close)
        return c


@unittest.skipUnless(ipv6_loopback_usable(), "no IPv6 loopback")
class Ipv6Clients(unittest.TestCase):
    def setUp(self):
        self.server = Ipv6Server(self, acl="1 2001:db8:bad::/48; a refused range\n")

    def test_listening_line_and_poplib_over_plain_stls_and_direct_tls(self):
        s = self.server.s
        s.wait_console(rf"Listening on \[::1\]:{s.port} \(POP3, STLS offered\), "
                       rf"\[::1\]:{self.server.tls_port} \(POP3 over TLS\)")
        p = poplib.POP3("::1", s.port, timeout=20)
        p.user("bob")
        p.pass_("secret")
        self.assertEqual(b"\r\n".join(p.retr(1)[1]) + b"\r\n", MESSAGE)
        p.quit()
        p = poplib.POP3("::1", s.port, timeout=20)
        p.stls(context=client_context())
        p.user("bob")
        p.pass_("secret")
        self.assertEqual(b"\r\n".join(p.retr(1)[1]) + b"\r\n", MESSAGE)
        p.quit()
        p = poplib.POP3_SSL("::1", self.server.tls_port, timeout=20, context=client_context())
        p.user("bob")
        p.pass_("secret")
        self.assertEqual(b"\r\n".join(p.retr(1)[1]) + b"\r\n", MESSAGE)
        p.quit()
        stats = s.ctl("stats").stdout
        self.assertRegex(stats, r"2011 STLS connections successful: 1\b")
        self.assertRegex(stats, r"2013 Direct TLS connections successful: 1\b")
        # The console prefix and the module's lines name the client as it is.
        s.wait_console(r"\[session \d+ ::1\].*Connection from ::1, ")
        logs = glob.glob(os.path.join(s.base, "SESSIONS", "*"))
        self.assertTrue(any("Connection from ::1, " in open(name, errors="replace").read() for name in logs),
                        "no session log names the IPv6 client")
        with open(s.path("GENERAL.LOG"), errors="replace") as f:
            self.assertIn("Connection from ::1, ", f.read())

    def test_ctl_sessions_shows_the_ipv6_address(self):
        c = self.server.client(self)
        self.assertTrue(c.line().startswith("+OK"))
        deadline = time.time() + 10
        out = ""
        while time.time() < deadline and "address ::1 " not in out:
            out = self.server.s.ctl("sessions").stdout
            time.sleep(0.05)
        self.assertRegex(out, r"session \d+  user \S+  address ::1  since ")
        c.command("QUIT")

    @unittest.skipIf(shutil.which("curl") is None, "curl not installed")
    def test_curl_plain_stls_and_pop3s(self):
        port, tls = self.server.port, self.server.tls_port
        for url, extra in ((f"pop3://[::1]:{port}/1", []), (f"pop3://[::1]:{port}/1", ["--ssl-reqd"]),
                           (f"pop3s://[::1]:{tls}/1", [])):
            with self.subTest(url=url, extra=extra):
                r = subprocess.run(["curl", "-s", "-S", "-k", "--max-time", "30", "-u", "bob:secret", *extra, url],
                                   capture_output=True, timeout=60)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stdout, MESSAGE)

    @unittest.skipIf(shutil.which("fetchmail") is None, "fetchmail not installed")
    def test_fetchmail_plain_stls_and_direct_tls(self):
        home = self.server.s.dir
        port, tls = self.server.port, self.server.tls_port
        cases = (("plain", port, "", ["--sslproto", ""]),
                 ("stls", port, "sslproto tls1.2+ no sslcertck", []),
                 ("direct", tls, "ssl no sslcertck", []))
        for name, p, options, args in cases:
            with self.subTest(name):
                got = os.path.join(home, f"fetched-{name}.mbox")
                rc = os.path.join(home, f"fetchmailrc-{name}")
                with open(rc, "w") as f:
                    f.write(f'poll "::1" protocol POP3 port {p} auth password user "bob" password "secret" '
                            f'{options} keep fetchall mda "cat >> {got}"\n')
                os.chmod(rc, 0o600)
                r = subprocess.run(["fetchmail", "-f", rc, "--nosyslog", *args, "-i", os.path.join(home, "ids-" + name)],
                                   capture_output=True, text=True, timeout=60, env={**os.environ, "HOME": home})
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                with open(got, "rb") as f:
                    self.assertIn(b"Subject: over six", f.read())

    def test_three_failures_blacklist_the_slash_64(self):
        c = self.server.client(self)
        self.assertTrue(c.line().startswith("+OK"))
        for _ in range(3):
            self.assertEqual(c.command("USER bob"), "+OK bob is known here.\r\n")
            answer = c.command("PASS wrong")
        self.assertEqual(answer, "-ERR Too many login failures - try again later.\r\n")
        self.assertTrue(c.closed())
        self.server.s.wait_console(r"Host ::1 added to short-term blacklist")
        again = self.server.client(self)
        self.assertEqual(again.line(), "-ERR Your connection is temporarily blacklisted - try again later.\r\n")
        self.server.s.wait_console(r"Connection refused short-term from ::1, ")
        self.assertRegex(self.server.s.ctl("blacklist").stdout, r"(?m)^::/64 +\d+ s left$")

        # The fail2ban filter finds the IPv6 client in the console's lines as it finds an IPv4 one.
        if shutil.which("fail2ban-regex") is None:
            return
        log = os.path.join(self.server.s.dir, "console.log")
        with open(log, "w") as f:
            f.write(self.server.s.console())
        r = subprocess.run(["fail2ban-regex", "-o", "ip", log, FILTER], capture_output=True, text=True, timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout.split(), ["::1"] * 3, r.stdout + r.stderr)


@unittest.skipUnless(ipv6_loopback_usable(), "no IPv6 loopback")
class Ipv6Acl(unittest.TestCase):
    def test_an_ipv6_range_refuses_and_an_ipv4_entry_does_not_reach_it(self):
        server = Ipv6Server(self, acl="0 0.0.0.0 255.255.255.255\n1 ::/127; loopback range\n")
        c = server.client(self)
        self.assertEqual(c.line(), "-ERR Connection not accepted from this address.\r\n")
        self.assertTrue(c.closed())
        server.s.wait_console(r"Connection from ::1 refused because of ACL entry\.")


@unittest.skipUnless(ipv6_loopback_usable(), "no IPv6 loopback")
class Ipv6BehindBalancer(unittest.TestCase):
    """The balancer itself connects over ::1 and is trusted by address; its headers name IPv6
    clients, whom the control list, the blacklist and the log see."""

    def setUp(self):
        self.server = Ipv6Server(self, extra=("Login_Failure_Delay : 0", "Address_Failure_Limit : 3"),
                                 host_lines=("Proxy_Trusted : 127.0.0.1, ::1/128", "Proxy_Timeout : 2"),
                                 acl="1 2001:db8:bad::/48\n")
        self.server.s.wait_console(r"PROXY headers accepted from 127\.0\.0\.1, ::1/128 only")

    def greeted(self, header):
        c = self.server.client(self)
        c.send(header)
        return c, c.line()

    def test_v1_and_v2_ipv6_clients(self):
        for name, header, client in (("v1", v1_tcp6("2001:db8::7"), "2001:db8::7"),
                                     ("v2", v2_tcp6("2001:db8:85a3:8d3:1319:8a2e:370:7348"),
                                      "2001:db8:85a3:8d3:1319:8a2e:370:7348")):
            with self.subTest(name):
                c, greeting = self.greeted(header)
                self.assertTrue(greeting.startswith("+OK"), greeting)
                self.assertEqual(c.command("USER bob"), "+OK bob is known here.\r\n")
                self.assertTrue(c.command("PASS secret").startswith("+OK"))
                self.assertTrue(c.command("QUIT").startswith("+OK"))
                self.server.s.wait_console(rf"\[session \d+ {client}\].*Connection from {client}, ")
        _, line = self.greeted(v2_tcp6("2001:db8:bad::1"))
        self.assertEqual(line, "-ERR Connection not accepted from this address.\r\n")
        self.server.s.wait_console(r"Connection from 2001:db8:bad::1 refused because of ACL entry\.")

        # Another interface identifier in the same /64 does not escape the blacklist.
        c, _ = self.greeted(v1_tcp6("2001:db8:5:6::1"))
        self.assertEqual(c.command("X" * 191), "-ERR Attempted script kiddie attack: terminating connection.\r\n")
        self.server.s.wait_console(r"Host 2001:db8:5:6::1 added to short-term blacklist")
        _, line = self.greeted(v2_tcp6("2001:db8:5:6:ffff::2"))
        self.assertEqual(line, "-ERR Your connection is temporarily blacklisted - try again later.\r\n")
        _, line = self.greeted(v2_tcp6("2001:db8:5:7::1"))
        self.assertTrue(line.startswith("+OK"), line)

    def test_a_refused_header_names_the_balancer_in_brackets(self):
        c = self.server.client(self)
        c.send(b"PROXY TCP6 2001:db8::g ::1 1 110\r\n")
        self.assertTrue(c.closed(timeout=8))
        self.server.s.wait_console(r"Connection from \[::1\]:\d+ refused: malformed PROXY header")

    def test_failures_across_sessions_count_for_the_slash_64(self):
        # One failure each from three interface identifiers of one /64: together they reach the
        # limit of 3, and the /64 is blacklisted; another /64 is not.
        for n in (1, 2, 3):
            c, greeting = self.greeted(v1_tcp6(f"2001:db8:9:9::{n}"))
            self.assertTrue(greeting.startswith("+OK"), greeting)
            self.assertEqual(c.command("USER bob"), "+OK bob is known here.\r\n")
            answer = c.command("PASS wrong")
            c.close()
        self.assertEqual(answer, "-ERR Too many login failures - try again later.\r\n")
        self.server.s.wait_console(r"Login failure 3 of 3 from 2001:db8:9:9::3 within \d+ sec\.")
        self.server.s.wait_console(r"Host 2001:db8:9:9::3 - 3 login failures within \d+ sec\.")
        _, line = self.greeted(v2_tcp6("2001:db8:9:9:abcd::77"))
        self.assertEqual(line, "-ERR Your connection is temporarily blacklisted - try again later.\r\n")
        _, line = self.greeted(v2_tcp6("2001:db8:9:a::1"))
        self.assertTrue(line.startswith("+OK"), line)


if __name__ == "__main__":
    unittest.main()
