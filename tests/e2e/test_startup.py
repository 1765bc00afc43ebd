"""Start-up fails loud: a listener that cannot open or a certificate that cannot be loaded is
named with the system's reason and `serve` exits 1; numbers that are not numbers are reported;
once everything is served one line says what listens; a reopen that fails while the server
runs shows in `ctl state`."""

import os
import re
import socket
import subprocess
import time
import unittest

from harness import CORVANE, Server, free_port
from test_tls import make_certificate


def occupied(port):
    s = socket.socket()
    s.bind(("127.0.0.1", port))
    s.listen()
    return s


def serve_until_exit(server, timeout=30):
    """Runs `serve` to its end; returns (exit code, console)."""
    result = subprocess.run([CORVANE, "serve", "--base", server.base], capture_output=True, text=True,
                            timeout=timeout)
    return result.returncode, result.stdout + result.stderr


class StartupFailures(unittest.TestCase):
    def setUp(self):
        self.server = Server()
        self.addCleanup(self.server.cleanup)
        self.cert = self.server.path("SERVER.PEM")
        make_certificate(self.cert)
        self.tls_port = free_port()

    def tls(self, cert=None, interface="127.0.0.1"):
        return ["SSL_Mode : 9", f"SSL_Certfile : {cert or self.cert}", f"SSLD_Port : {self.tls_port}",
                f"SSLD_Interface : {interface}"]

    def test_each_failure_is_named_with_its_reason(self):
        garbage = self.server.path("GARBAGE.PEM")
        with open(garbage, "w") as f:
            f.write("not a certificate\n")
        cases = [
            ("plain port in use", [], lambda: occupied(self.server.port),
             rf"Cannot listen on 127\.0\.0\.1:{self.server.port}: Address already in use"),
            ("direct-TLS port in use", self.tls(), lambda: occupied(self.tls_port),
             rf"Cannot listen on 127\.0\.0\.1:{self.tls_port}: Address already in use"),
            # 192.0.2.1 is a documentation address no machine has: the bind fails, nothing is sent.
            ("an address the machine lacks", self.tls(interface="192.0.2.1"), None,
             rf"Cannot listen on 192\.0\.2\.1:{self.tls_port}: Cannot assign requested address"),
            ("not an address at all", ["Interface : localhost"], None,
             rf"Cannot listen on localhost:{self.server.port}: not an IPv4 or IPv6 address"),
            ("missing certificate", self.tls(cert=self.server.path("NONE.PEM")), None,
             r"Cannot use the TLS certificate .*NONE\.PEM: No such file or directory"),
            ("certificate file that is none", self.tls(cert=garbage), None,
             r"Cannot use the TLS certificate .*GARBAGE\.PEM: no certificate: .*"),
            ("a session limit of no sessions", ["[Host]", "Max_Sessions : 0"], None,
             r"\[Host\] Max_Sessions '0' is not a number of sessions from 1 to 100000"),
            ("a session limit past any site", ["[Host]", "Max_Sessions : 1000000"], None,
             r"\[Host\] Max_Sessions '1000000' is not a number of sessions from 1 to 100000"),
            ("a session limit that is not a number", ["[Host]", "Max_Sessions : many"], None,
             r"\[Host\] Max_Sessions 'many' is not a number of sessions from 1 to 100000"),
            ("port that is not a number", ["Server_Port: abc"], None,
             r"Warning: value 'abc' of keyword 'Server_Port' in CORVANE\.INI is not a number; read as 0\.[\s\S]*"
             r"Not served: Server_Port 0 is not a port"),
        ]
        for what, settings, blocker, want in cases:
            with self.subTest(what):
                self.server.write_ini(settings)
                held = blocker() if blocker else None
                try:
                    code, console = serve_until_exit(self.server)
                finally:
                    if held:
                        held.close()
                self.assertEqual(code, 1, console)
                self.assertRegex(console, want)
                self.assertNotRegex(console, r"; ready")
                self.assertFalse(os.path.exists(self.server.path("corvane.ctl")), "control socket left behind")

    @unittest.skipUnless(os.geteuid() == 0, "needs root to act as another user")
    def test_port_110_as_an_unprivileged_user(self):
        with open("/proc/sys/net/ipv4/ip_unprivileged_port_start") as f:
            lowest = int(f.read())
        if lowest <= 110:
            self.skipTest("this machine lets every user bind port 110")
        self.server.write_ini(["Server_Port: 110"])
        # A user that may run the server but not bind low ports.
        subprocess.run(["chown", "-R", "nobody:nogroup", self.server.dir], check=True)
        result = subprocess.run(["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", CORVANE, "serve",
                                 "--base", self.server.base], capture_output=True, text=True, timeout=30)
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertRegex(result.stdout, r"Cannot listen on 127\.0\.0\.1:110: Permission denied")


class StartupReports(unittest.TestCase):
    def test_ready_line_names_every_listener(self):
        server = Server()
        self.addCleanup(server.cleanup)
        cert = server.path("SERVER.PEM")
        make_certificate(cert)
        tls_port = free_port()
        server.write_ini(["SSL_Mode : 9", f"SSL_Certfile : {cert}", f"SSLD_Port : {tls_port}",
                          "SSLD_Interface : 127.0.0.1", "Timeout : 3O"])
        server.start()
        server.wait_console(rf"\[main\] Listening on 127\.0\.0\.1:{server.port} \(POP3, STLS offered\), "
                            rf"127\.0\.0\.1:{tls_port} \(POP3 over TLS\); ready")
        # A number with a typo is reported; the server still runs with what was read.
        self.assertRegex(server.console(), r"Warning: value '3O' of keyword 'Timeout' in CORVANE\.INI is not a number")
        self.assertIn(f"listening  127.0.0.1:{tls_port} (POP3 over TLS)", server.ctl("state").stdout)

    def test_tls_asked_for_without_a_certificate_starts_without_tls(self):
        # A saved configuration always starts: TLS is then not offered, and the console says so.
        server = Server()
        self.addCleanup(server.cleanup)
        tls_port = free_port()
        server.write_ini(["SSL_Mode : 9", f"SSLD_Port : {tls_port}", "SSLD_Interface : 127.0.0.1"])
        server.start()
        server.wait_console(r"Warning: SSL_Mode 9 asks for TLS, but no SSL_Certfile is set: STLS is not offered "
                            r"and no POP3 over TLS listener is opened until one is set")
        server.wait_console(rf"Listening on 127\.0\.0\.1:{server.port} \(POP3\); ready")
        c = socket.create_connection(("127.0.0.1", server.port), timeout=10)
        self.addCleanup(c.close)
        f = c.makefile("rb")
        f.readline()
        c.sendall(b"CAPA\r\n")
        capa = []
        for _ in range(20):
            line = f.readline()
            if line in (b".\r\n", b""):
                break
            capa.append(line)
        self.assertNotIn(b"STLS\r\n", capa)
        c.sendall(b"STLS\r\n")
        self.assertTrue(f.readline().startswith(b"-ERR"))
        with self.assertRaises(ConnectionRefusedError):
            socket.create_connection(("127.0.0.1", tls_port), timeout=10).close()
        self.assertNotIn("NOT SERVED", server.ctl("state").stdout)
        # A certificate set later: STLS is offered at once, and `ctl state` says so.
        cert = server.path("SERVER.PEM")
        make_certificate(cert)
        server.ctl("set", "ssl_certfile", cert)
        self.assertIn(f"listening  127.0.0.1:{server.port} (POP3, STLS offered)", server.ctl("state").stdout)
        c.sendall(b"STLS\r\n")
        self.assertTrue(f.readline().startswith(b"+OK"))

    def test_an_expiring_certificate_is_served_with_a_warning(self):
        server = Server()
        self.addCleanup(server.cleanup)
        cert = server.path("SERVER.PEM")
        make_certificate(cert)  # valid for two days
        server.write_ini(["SSL_Mode : 1", f"SSL_Certfile : {cert}"])
        server.start()
        server.wait_console(rf"Warning: the TLS certificate {re.escape(cert)} expires on \S+ \S+ UTC \(in [12] days?\)")
        server.wait_console(r"\(POP3, STLS offered\); ready")

    def test_reopen_that_fails_while_running_is_shown(self):
        server = Server()
        self.addCleanup(server.cleanup)
        server.start()
        server.ctl("disable")
        deadline = time.time() + 10
        while "listening " in server.ctl("state").stdout and time.time() < deadline:
            time.sleep(0.05)
        blocker = occupied(server.port)
        self.addCleanup(blocker.close)
        server.ctl("enable")
        server.wait_console(rf"Cannot listen on 127\.0\.0\.1:{server.port}: Address already in use")
        server.wait_console(r"Not served: nothing is listening")
        state = server.ctl("state").stdout
        self.assertIn(f"NOT SERVED 127.0.0.1:{server.port}: Address already in use", state)
        self.assertNotIn("listening ", state)

    def test_certificate_that_fails_while_running_is_shown_until_it_serves_again(self):
        server = Server()
        self.addCleanup(server.cleanup)
        cert = server.path("SERVER.PEM")
        make_certificate(cert)
        with open(cert) as f:
            good = f.read()
        server.write_ini(["SSL_Mode : 1", f"SSL_Certfile : {cert}"])
        server.start()
        # Half a renewal: the file turns unusable; the copy loaded before still serves.
        with open(cert, "w") as f:
            f.write("not a certificate\n")
        c = socket.create_connection(("127.0.0.1", server.port), timeout=10)
        self.addCleanup(c.close)
        c.recv(512)
        c.sendall(b"STLS\r\n")
        self.assertTrue(c.recv(512).startswith(b"+OK"))
        c.sendall(b"\x16\x03\x01\x00\x05hello")  # a handshake that the server cannot answer
        server.wait_console(rf"Cannot use the TLS certificate {re.escape(cert)}: no certificate: .*"
                            r"\(the loaded copy stays in use\)")
        self.assertIn(f"NOT SERVED TLS certificate {cert}: no certificate", server.ctl("state").stdout)
        # The right certificate set back: served again, and `ctl state` says so.
        with open(cert, "w") as f:
            f.write(good)
        server.ctl("set", "ssl_certfile", cert)
        self.assertNotIn("NOT SERVED", server.ctl("state").stdout)
        self.assertIn(f"listening  127.0.0.1:{server.port} (POP3, STLS offered)", server.ctl("state").stdout)


if __name__ == "__main__":
    unittest.main()
