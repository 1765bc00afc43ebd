"""The web console against slow and weak clients: connections that trickle their headers are
held to a deadline and to a share per address, so they neither lock out other requests nor
keep their slots; HTTPS follows the POP3 listeners' TLS policy (no static RSA key exchange);
on a wildcard address the login link names the configured host names."""

import http.client
import os
import re
import shutil
import socket
import subprocess
import tempfile
import time
import unittest

from harness import CORVANE, Server, free_port, run_corvane
from test_tls import make_certificate

ATTACKER = "127.0.0.2"  # another address on the loopback network


def console_server(*console_lines, settings=()):
    server = Server(settings=settings)
    port = free_port()
    with open(server.path("CORVANE.INI"), "a") as f:
        f.write("[Console]\n" + "".join(line + "\n" for line in (f"Port : {port}", *console_lines)))
    return server, port


def trickler(port, source):
    """A connection from `source` that has sent the first line of a request, and no more."""
    s = socket.create_connection(("127.0.0.1", port), timeout=10, source_address=(source, 0))
    s.sendall(b"GET /console.css HTTP/1.1\r\n")
    return s


def closed_by_server(s):
    s.settimeout(0)
    try:
        return s.recv(4096) == b""
    except BlockingIOError:
        return False
    except OSError:
        return True


class SlowClients(unittest.TestCase):
    def setUp(self):
        self.server, self.port = console_server()
        self.addCleanup(self.server.cleanup)
        self.server.start()
        self.server.wait_console(r"web console on http://127\.0\.0\.1:\d+")
        self.sockets = []
        self.addCleanup(lambda: [s.close() for s in self.sockets])

    def get(self):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        try:
            conn.request("GET", "/console.css")
            reply = conn.getresponse()
            return reply.status, reply.read()
        finally:
            conn.close()

    def test_forty_slow_connections_from_one_address_lock_no_one_out(self):
        self.sockets = [trickler(self.port, ATTACKER) for _ in range(40)]
        for line in range(2):  # they go on sending header lines
            for s in self.sockets:
                try:
                    s.sendall(b"X-Slow-%d: 1\r\n" % line)
                except OSError:
                    pass  # refused beyond the address's share
            status, body = self.get()
            self.assertEqual(status, 200, body)

    def test_a_request_that_trickles_in_is_cut_off(self):
        # A header line a second, for at most 40 lines: the idle time-out of the HTTP server
        # alone (renewed by every line) would keep the connection open through all of them.
        s = trickler(self.port, ATTACKER)
        self.sockets = [s]
        for line in range(40):
            if closed_by_server(s):
                break
            try:
                s.sendall(b"X-Slow-%d: 1\r\n" % line)
            except OSError:
                break
            time.sleep(1)
        else:
            self.fail("the console kept a connection whose request never ended")
        self.assertEqual(self.get()[0], 200)


@unittest.skipIf(shutil.which("openssl") is None, "openssl not installed")
class TlsPolicy(unittest.TestCase):
    # (s_client options, accepted): the same answer from a POP3 TLS port and the console.
    CASES = [
        (["-tls1_2", "-cipher", "AES128-SHA"], False),  # static RSA: no forward secrecy
        (["-tls1_2", "-cipher", "AES256-GCM-SHA384"], False),  # static RSA too
        (["-tls1_2", "-cipher", "ECDHE-RSA-AES128-GCM-SHA256"], True),
        (["-tls1_2", "-cipher", "ECDHE-RSA-AES256-SHA"], True),
        (["-tls1_3"], True),
    ]

    def test_the_console_takes_what_the_pop3_port_takes(self):
        folder = tempfile.mkdtemp(prefix="corvane-e2e-cert-")
        self.addCleanup(shutil.rmtree, folder, True)
        cert = os.path.join(folder, "SERVER.PEM")
        make_certificate(cert)
        tls_port = free_port()
        server, console_port = console_server(f"Certificate : {cert}", settings=[
            "SSL_Mode : 9", f"SSL_Certfile : {cert}", f"SSLD_Port : {tls_port}", "SSLD_Interface : 127.0.0.1"])
        self.addCleanup(server.cleanup)
        server.start()
        server.wait_console(r"web console on https://127\.0\.0\.1:\d+")
        for options, accepted in self.CASES:
            for name, port in (("POP3", tls_port), ("console", console_port)):
                with self.subTest(name, options=options):
                    r = subprocess.run(["openssl", "s_client", "-connect", f"127.0.0.1:{port}", *options],
                                       input=b"", capture_output=True, timeout=60)
                    shook = re.search(rb"^New, TLSv[0-9.]+, Cipher is ", r.stdout, re.M) is not None
                    self.assertEqual(shook, accepted, (r.stdout + r.stderr)[-2000:])


def in_private_network(command):
    """`command` in a network namespace of its own with only the loopback interface, so that a
    wildcard address reaches no other network."""
    return ["unshare", "--net", "sh", "-c", 'ip link set lo up && exec "$@"', "sh", *command]


@unittest.skipIf(os.geteuid() != 0 or shutil.which("unshare") is None, "needs root for a private network")
class WildcardLink(unittest.TestCase):
    def test_links_name_the_configured_host_names(self):
        server = Server()
        self.addCleanup(server.cleanup)
        cert = server.path("CONSOLE.PEM")
        make_certificate(cert)
        port = free_port()
        with open(server.path("CORVANE.INI"), "a") as f:
            f.write(f"[Console]\nPort : {port}\nInterface : 0.0.0.0\nCertificate : {cert}\n"
                    "Host_Names : admin.test, mail.test\n")
        proc = subprocess.Popen(in_private_network([CORVANE, "serve", "--base", server.base]),
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait()))
        for _ in range(100):  # bounded: the control socket opens just after the start-up lines
            r = run_corvane("console", base=server.base, check=False)
            if r.returncode == 0:
                break
            time.sleep(0.05)
        self.assertRegex(r.stdout.strip(), rf"^https://admin\.test:{port}/login\?token=[0-9A-Za-z_-]+$", r.stderr)
        proc.terminate()
        out = proc.communicate(timeout=30)[0]
        self.assertIn(f"web console on https://admin.test:{port};", out)
        self.assertNotIn("https://0.0.0.0", out)

    def test_a_wildcard_address_without_host_names_is_refused(self):
        server = Server()
        self.addCleanup(server.cleanup)
        cert = server.path("CONSOLE.PEM")
        make_certificate(cert)
        with open(server.path("CORVANE.INI"), "a") as f:
            f.write(f"[Console]\nPort : {free_port()}\nInterface : 0.0.0.0\nCertificate : {cert}\n")
        r = subprocess.run(in_private_network([CORVANE, "serve", "--base", server.base]), capture_output=True,
                           text=True, timeout=30)
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("[Console] Interface 0.0.0.0 is every address of the machine: name the host names", r.stderr)


if __name__ == "__main__":
    unittest.main()
