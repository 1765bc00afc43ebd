"""Behind a load balancer: with [Host] Proxy_Trusted naming 127.0.0.1, the client address of
a PROXY header (versions 1 and 2) is the one the connection control list, the short-term
blacklist, the console and the session see; a connection from the balancer without a header
is refused and logged, and so is a header from anyone when no balancer is trusted; a
direct-TLS port takes the header before the handshake."""

import os
import signal
import socket
import struct
import unittest

from harness import Client, Server, free_port, run_corvane
from test_tls import client_context, make_certificate


def v1(client, port=40000):
    return f"PROXY TCP4 {client} 127.0.0.1 {port} 110\r\n".encode()


def v2(client, port=40000):
    sig = b"\r\n\r\n\x00\r\nQUIT\n"
    body = socket.inet_aton(client) + socket.inet_aton("127.0.0.1") + struct.pack("!HH", port, 110)
    return sig + bytes([0x21, 0x11]) + struct.pack("!H", len(body)) + body


def greeted(test, port, header):
    c = Client(port)
    test.addCleanup(c.close)
    c.send(header)
    return c, c.line()


class BehindBalancer(unittest.TestCase):
    def setUp(self):
        self.server = Server(users=[("bob", "secret")])
        self.addCleanup(self.server.cleanup)
        self.cert = self.server.path("SERVER.PEM")
        make_certificate(self.cert)
        self.tls_port = free_port()
        self.server.write_ini(["SSL_Mode : 9", f"SSL_Certfile : {self.cert}", f"SSLD_Port : {self.tls_port}",
                               "SSLD_Interface : 127.0.0.1"])
        with open(self.server.path("CORVANE.INI"), "a") as f:
            f.write("[Host]\nProxy_Trusted : 127.0.0.1, 10.0.0.0/8\nProxy_Timeout : 2\n")
        with open(self.server.path("CORVANEP.ACL"), "w") as f:
            f.write("1 192.0.2.66 ; refused range\n")
        self.server.start()
        self.server.wait_console(r"PROXY headers accepted from 127\.0\.0\.1, 10\.0\.0\.0/8 only")

    def test_the_header_address_is_the_peer_everywhere(self):
        for name, header in (("v1", v1("192.0.2.7")), ("v2", v2("198.51.100.7"))):
            with self.subTest(name):
                c, greeting = greeted(self, self.server.port, header)
                self.assertTrue(greeting.startswith("+OK"), greeting)
                self.assertEqual(c.command("USER bob"), "+OK bob is known here.\r\n")
                self.assertTrue(c.command("PASS secret").startswith("+OK"))
                self.assertTrue(c.command("QUIT").startswith("+OK"))
                c.close()
        self.server.wait_console(r"\[session \d+ 192\.0\.2\.7\].*Connection from 192\.0\.2\.7")
        self.server.wait_console(r"\[session \d+ 198\.51\.100\.7\].*Connection from 198\.51\.100\.7")
        self.assertNotRegex(self.server.console(), r"Connection from 127\.0\.0\.1,")

        # The control list refuses the client's address, not the balancer's.
        c, line = greeted(self, self.server.port, v2("192.0.2.66"))
        self.assertEqual(line, "-ERR Connection not accepted from this address.\r\n")
        self.server.wait_console(r"Connection from 192\.0\.2\.66 refused because of ACL entry\.")

        # The blacklist holds the client, not the balancer that carries everyone.
        c, line = greeted(self, self.server.port, v1("192.0.2.8"))
        self.assertEqual(c.command("X" * 191), "-ERR Attempted script kiddie attack: terminating connection.\r\n")
        c.close()
        self.server.wait_console(r"Host 192\.0\.2\.8 added to short-term blacklist")
        _, line = greeted(self, self.server.port, v2("192.0.2.8"))
        self.assertEqual(line, "-ERR Your connection is temporarily blacklisted - try again later.\r\n")
        _, line = greeted(self, self.server.port, v2("192.0.2.9"))
        self.assertTrue(line.startswith("+OK"), line)

    def test_refused_headers_and_missing_ones(self):
        cases = [
            ("no header", b"USER bob\r\n", "no PROXY header from a trusted balancer"),
            ("malformed", b"PROXY TCP4 192.0.2.700 127.0.0.1 1 110\r\n", "malformed PROXY header"),
            ("late", b"PROXY TCP4 192.0.2", "truncated PROXY header within 2 s"),
        ]
        for name, sent, reason in cases:
            with self.subTest(name):
                c = Client(self.server.port)
                self.addCleanup(c.close)
                c.send(sent)
                self.assertTrue(c.closed(timeout=8))
                self.assertEqual(c.buffer, b"", "nothing is sent to a refused connection")
                c.close()
                self.server.wait_console(r"Connection from 127\.0\.0\.1:\d+ refused: " + reason)

    def test_direct_tls_takes_the_header_before_the_handshake(self):
        raw = socket.create_connection(("127.0.0.1", self.tls_port), timeout=10)
        raw.sendall(v2("203.0.113.44"))
        with client_context().wrap_socket(raw) as tls:
            c = Client(0, sock=tls)
            self.assertTrue(c.line().startswith("+OK"))
            self.assertTrue(c.command("QUIT").startswith("+OK"))
        self.server.wait_console(r"Connection from 203\.0\.113\.44")


class SilentBalancerConnections(unittest.TestCase):
    """PROXY headers are read off the accepting thread: connections from the balancer that send
    nothing wait for their header on their own, while every other client on either port is
    greeted, long before their time-out (30 s) refuses them."""

    def test_silent_connections_delay_no_one(self):
        server = Server(users=[("bob", "secret")])
        self.addCleanup(server.cleanup)
        cert = server.path("SERVER.PEM")
        make_certificate(cert)
        tls_port = free_port()
        server.write_ini(["SSL_Mode : 9", f"SSL_Certfile : {cert}", f"SSLD_Port : {tls_port}",
                          "SSLD_Interface : 127.0.0.1"])
        with open(server.path("CORVANE.INI"), "a") as f:
            f.write("[Host]\nProxy_Trusted : 127.0.0.1\nProxy_Timeout : 30\n")
        server.start(wait=False)  # the harness's probe would be one more silent connection
        server.wait_console(r"; ready")
        silent = []
        for port in (server.port, server.port, tls_port):
            s = socket.create_connection(("127.0.0.1", port), timeout=10)
            self.addCleanup(s.close)
            silent.append(s)
        # A client of the balancer, on each port, and one from elsewhere.
        _, line = greeted(self, server.port, v1("192.0.2.31"))
        self.assertTrue(line.startswith("+OK"), line)
        raw = socket.create_connection(("127.0.0.1", tls_port), timeout=10)
        raw.sendall(v2("192.0.2.32"))
        with client_context().wrap_socket(raw) as tls:
            self.assertTrue(Client(0, sock=tls).line().startswith("+OK"))
        other = socket.socket()
        other.settimeout(10)
        other.bind(("127.0.0.2", 0))
        other.connect(("127.0.0.1", server.port))
        c = Client(server.port, sock=other)
        self.addCleanup(c.close)
        self.assertTrue(c.line().startswith("+OK"))
        self.assertNotRegex(server.console(), r"no PROXY header from a trusted balancer within",
                            "served while the silent ones still wait")
        for s in silent:
            s.close()
        for _ in range(3):
            server.wait_console(r"no PROXY header from a trusted balancer \(the connection was closed\)")


EXTENSION = os.environ.get("CORVANE_TEST_EXTENSION_SO", "")


@unittest.skipUnless(EXTENSION and os.path.exists(EXTENSION), "test extension not built")
class EventDaemonBehindBalancer(unittest.TestCase):
    def test_the_event_block_carries_the_client(self):
        os.environ["CORVANE_TEST_EXTENSION"] = "name-peer"
        self.addCleanup(os.environ.pop, "CORVANE_TEST_EXTENSION", None)
        server = Server()
        self.addCleanup(server.cleanup)
        with open(server.path("CORVANE.INI"), "a") as f:
            f.write(f"[EventDaemon]\nExtension: {EXTENSION}\n[Host]\nProxy_Trusted : 127.0.0.1\n")
        server.start()
        _, line = greeted(self, server.port, v2("203.0.113.9"))
        self.assertEqual(line, "-ERR peer 203.0.113.9\r\n")


class BalancerSettings(unittest.TestCase):
    def test_a_bad_list_stops_start_up_and_a_reload_keeps_the_list_in_use(self):
        server = Server()
        self.addCleanup(server.cleanup)
        ini = server.path("CORVANE.INI")
        with open(ini) as f:
            plain = f.read()
        for bad, said in (("Proxy_Trusted : 10.0.0.0/8, balancer.example", "'balancer.example' is not an IPv4"),
                          ("Proxy_Timeout : 0", "Proxy_Timeout '0' is not a number of seconds")):
            with self.subTest(bad):
                with open(ini, "w") as f:
                    f.write(plain + "[Host]\n" + bad + "\n")
                r = run_corvane("serve", base=server.base, check=False)
                self.assertEqual(r.returncode, 1)
                self.assertIn(said, r.stderr)
        with open(ini, "w") as f:
            f.write(plain + "[Host]\nProxy_Trusted : 127.0.0.1\n")
        server.start()
        with open(ini, "w") as f:
            f.write(plain + "[Host]\nProxy_Trusted : nonsense\n")
        server.proc.send_signal(signal.SIGHUP)
        server.wait_console(r"trusted balancers unchanged: \[Host\] Proxy_Trusted: 'nonsense'")
        _, line = greeted(self, server.port, v1("192.0.2.5"))
        self.assertTrue(line.startswith("+OK"), line)
        server.wait_console(r"Connection from 192\.0\.2\.5")
        # A good list takes effect: now no balancer is trusted, and the header is refused.
        with open(ini, "w") as f:
            f.write(plain)
        server.proc.send_signal(signal.SIGHUP)
        server.wait_console(r"no PROXY balancer trusted")
        c = Client(server.port)
        self.addCleanup(c.close)
        c.send(v1("192.0.2.6"))
        self.assertTrue(c.closed())


class NoBalancerTrusted(unittest.TestCase):
    def test_a_header_is_refused_and_a_client_served(self):
        server = Server()
        self.addCleanup(server.cleanup)
        server.start()
        c = Client(server.port)
        self.addCleanup(c.close)
        c.send(v2("192.0.2.7"))  # at accept, or as the first bytes read after the greeting
        self.assertTrue(c.closed())
        server.wait_console(r"Connection from 127\.0\.0\.1:\d+ refused: PROXY header from an address that is not "
                            r"a trusted balancer")
        plain = Client(server.port)
        self.addCleanup(plain.close)
        self.assertTrue(plain.line().startswith("+OK"))


if __name__ == "__main__":
    unittest.main()
