"""Kernel TLS: the server says at start-up whether the kernel may take over TLS records, the
CORVANE_KTLS=off switch keeps every connection in user space, and either way STLS and direct
TLS carry a message byte for byte."""

import poplib
import subprocess
import unittest

from harness import CORVANE, KEEP_MAILDROP, Server, free_port
from test_tls import MESSAGE, client_context, make_certificate


def kernel_offers_tls():
    try:
        with open("/proc/sys/net/ipv4/tcp_available_ulp") as f:
            return "tls" in f.read().split()
    except OSError:
        return False


class KernelTlsSwitch(unittest.TestCase):
    def start(self, prefix):
        server = Server(users=[("bob", "secret")], profile=KEEP_MAILDROP)
        self.addCleanup(server.cleanup)
        cert = server.path("SERVER.PEM")
        make_certificate(cert)
        tls_port = free_port()
        server.write_ini(["SSL_Mode : 9", f"SSL_Certfile : {cert}", f"SSLD_Port : {tls_port}",
                          "SSLD_Interface : 127.0.0.1", "Timeout : 4"])
        result = subprocess.run([CORVANE, "deliver", "bob", "--base", server.base], input=MESSAGE,
                                capture_output=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        server.start(prefix=prefix)
        return server, tls_port

    def test_start_up_line_and_both_tls_kinds(self):
        cases = [("switched off", ("env", "CORVANE_KTLS=off"), "kernel TLS: not available"),
                 ("as the kernel offers", (),
                  "kernel TLS: available" if kernel_offers_tls() else "kernel TLS: not available")]
        for name, prefix, line in cases:
            with self.subTest(name):
                server, tls_port = self.start(prefix)
                server.wait_console(line + "\n")
                p = poplib.POP3("127.0.0.1", server.port, timeout=20)
                p.stls(context=client_context())
                p.user("bob")
                p.pass_("secret")
                self.assertEqual(b"\r\n".join(p.retr(1)[1]) + b"\r\n", MESSAGE)
                p.quit()
                s = poplib.POP3_SSL("127.0.0.1", tls_port, timeout=20, context=client_context())
                s.user("bob")
                s.pass_("secret")
                self.assertEqual(b"\r\n".join(s.retr(1)[1]) + b"\r\n", MESSAGE)
                s.quit()


if __name__ == "__main__":
    unittest.main()
