"""Signals: SIGHUP re-reads the certificate and CORVANEP.ACL and says so, and the server goes
on serving; SIGTERM says it shuts down, ends the live sessions (without their update, as a
broken connection does) and exits 0."""

import os
import signal
import subprocess
import unittest

from harness import CORVANE, Client, Server, free_port
from test_tls import make_certificate


class Reload(unittest.TestCase):
    def test_sighup_rereads_and_keeps_serving(self):
        server = Server()
        self.addCleanup(server.cleanup)
        cert = server.path("SERVER.PEM")
        make_certificate(cert)
        server.write_ini(["SSL_Mode : 1", f"SSL_Certfile : {cert}"])
        server.start()

        # The new certificate and the new ACL take effect without a restart.
        make_certificate(cert)
        with open(server.path("CORVANEP.ACL"), "w") as f:
            f.write("1 127.0.0.1 ; refused after the reload\n")
        server.proc.send_signal(signal.SIGHUP)
        server.wait_console(r"\[main\] Reload \(SIGHUP\)")
        server.wait_console(r"Reload done: TLS certificate .*SERVER\.PEM in use; CORVANEP\.ACL re-read")
        self.assertRegex(server.console(), r"TLS certificate .*SERVER\.PEM loaded[\s\S]*Reload done")
        self.assertIsNone(server.proc.poll())
        c = Client(server.port)
        self.addCleanup(c.close)
        self.assertEqual(c.line(), "-ERR Connection not accepted from this address.\r\n")

        # A broken certificate is reported; the copy loaded before stays in use.
        with open(cert, "w") as f:
            f.write("half a renewal\n")
        server.proc.send_signal(signal.SIGHUP)
        server.wait_console(r"Reload done: Cannot use the TLS certificate .*SERVER\.PEM: no certificate")
        self.assertRegex(server.console(), r"the loaded copy stays in use")
        self.assertIsNone(server.proc.poll())


class Shutdown(unittest.TestCase):
    def test_sigterm_ends_sessions_cleanly(self):
        server = Server(users=[("bob", "secret")])
        self.addCleanup(server.cleanup)
        subprocess.run([CORVANE, "deliver", "bob", "--base", server.base], input=b"Subject: x\r\n\r\nbody\r\n",
                       check=True, capture_output=True, timeout=30)
        server.start()
        c = Client(server.port)
        self.addCleanup(c.close)
        c.line()
        self.assertTrue(c.command("USER bob").startswith("+OK"))
        self.assertTrue(c.command("PASS secret").startswith("+OK"))
        self.assertTrue(c.command("DELE 1").startswith("+OK"))
        server.wait_console(r"User bob, \(\d+\) 1 messages")

        server.proc.send_signal(signal.SIGTERM)
        code = server.proc.wait(timeout=30)
        self.assertEqual(code, 0, server.console())
        self.assertTrue(c.closed(), "the session's connection was left open")
        server._reader.join(timeout=5)
        console = server.console()
        self.assertRegex(console, r"\[main\] Shutting down \(SIGTERM\): 1 session\(s\) to end")
        self.assertRegex(console, r"sec\. elapsed, connection closed[\s\S]*\[main\] Shut down")
        # No QUIT, so no update: the message marked for deletion is still there.
        drop = server.path("MAIL", "bob")
        self.assertEqual(len([n for n in os.listdir(drop) if n.endswith(".CNM")]), 1)
        self.assertFalse(os.path.exists(server.path("corvane.ctl")), "control socket left behind")


if __name__ == "__main__":
    unittest.main()
